/*
 * Answers a chat path with one fetch, made through a reference whose page processing is little
 * more than the raw fetch. chat_handler() builds that reference from the session, passes new chat
 * messages through the chat script, and sends the text as a plain response with the URI the fetch
 * returned.
 */
#include "server/chat_road.h"

#include "orv/api.h"
#include "orv/console.h"
#include "server/page_pipeline.h"
#include "server/request_record.h"
#include "server/response_builders.h"

namespace velmora::server {

bool is_chat_path(std::string_view path) {
  return path == "/favicon.ico" || path == "/newchatmessages.php" || path == "/submitnewchat.php";
}

orv::RefType make_chat_ref(const RequestSession& session) {
  orv::RefType ref;
  ref.processPage = [](const orv::RefType& r, const orv::Uri& uri, const orv::OptParams& params) {
    orv::FetchResult fetched = r.rawRetrievePage(r, uri, params);
    return orv::PageOutcome::success(std::move(fetched.text), std::move(fetched.uri));
  };
  ref.rawRetrievePage = session_server_fetch;
  ref.nochangeRawRetrievePage = session_server_fetch;
  ref.readstatus = orv::fetch_api_status;
  ref.refreshstatus = [](const orv::RefType& r) { orv::fetch_api_status(r); };
  ref.connection = session.connection;
  // A new cell at each call, so what one request stores in it does not reach the next.
  ref.state = orv::make_cell<std::optional<orv::StateMaps>>();
  ref.sessionData = session.sessionData;
  ref.logChan = session.logChan;
  return ref;
}

orv::Response chat_handler(const Services& services, const orv::Uri& uri, const orv::OptParams& params,
                           const RequestSession& session) {
  orv::RefType ref = make_chat_ref(session);
  orv::PageOutcome fetched = ref.processPage(ref, uri, params);
  // A copy, as the script is still given fetched.text. It remains the answer on the other paths
  // and when the script fails, so a script error costs a console line and not the messages.
  std::string answer = fetched.text;
  if (uri.path() == "/newchatmessages.php") {
    ScriptOutcome<std::string> chatted =
        services.run_chat_script(ref, uri, fetched.uri, fetched.text, page_params(uri, fetched.uri, params));
    if (auto* text = std::get_if<std::string>(&chatted)) {
      answer = std::move(*text);
    } else {
      const ScriptError& error = std::get<ScriptError>(chatted);
      orv::print_line(std::string(kChatFailure) + error.message + "\n" + error.detail);
    }
  }
  return make_response_plain(answer, fetched.uri, {});
}

}  // namespace velmora::server
