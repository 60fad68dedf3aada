// A request's road run in the test's own process: the request handler called
// directly with a request session on the fake game, the services stubbed.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "orv/connection.h"
#include "orv/deferred_work.h"
#include "orv/form_encoding.h"
#include "orv/http.h"
#include "orv/md5.h"
#include "orv/records.h"
#include "platform/logging.h"
#include "server/chat_road.h"
#include "server/dispatch.h"
#include "server/session_db.h"
#include "server/stub_services.h"
#include "server/velmora_process.h"
#include "support/console_capture.h"
#include "support/fake_game_server.h"
#include "support/temp_env.h"

namespace velmora::testing {

// "200\nName: value\n...\n\nbody": the response as a test compares it.
inline std::string show(const orv::Response& response) {
  std::string out = std::to_string(response.status()) + "\n";
  for (const auto& h : response.headers) out += h.name + ": " + h.value + "\n";
  return out + "\n" + response.body;
}

inline const std::string kDefaultHeaders = "Content-Type: text/html; charset=UTF-8\nCache-Control: no-cache\n";

class RoadTest : public ::testing::Test {
 protected:
  RoadTest() {
    game->session = "5e551011c00c1e";
    game->pwd_hash = "feedfacefeedfacefeedfacefeedface";
    game->character = "Bob";
    serve_tiny_game(server, game);
  }
  // Status refreshes run on in the background; they end before the game does.
  ~RoadTest() override { quiesce(); }

  // Does what the requests handled on this thread put off, as a connection
  // thread does once its answer is out, then waits until the game has seen no
  // new request for a while and no background work runs.
  void quiesce() {
    orv::drain_deferred_work();
    for (std::size_t seen = server.requests().size();;) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      std::size_t now = server.requests().size();
      if (now == seen && lanes->general.idle() && lanes->data.idle()) return;
      seen = now;
    }
  }

  std::string base() const { return server.base_uri() + "/"; }
  std::string cookie() const { return "PHPSESSID=" + game->session; }
  std::string session_id() const { return orv::get_md5(game->session); }
  std::string state_file(const std::string& name) const { return env.base() + "state/" + name; }

  server::RequestSession request_session(bool with_cookie = true) {
    server::RequestSession t;
    if (with_cookie) t.connection.cookie = cookie();
    t.connection.userAgent = "velmora-test";
    t.connection.serverUri = *orv::Uri::parse_absolute(base());
    t.connection.serverConnection = connection;
    t.connection.registerSession = [db = db](const std::string& id, const orv::Uri& uri, const std::string& name) {
      db->registerSession(id, uri, name);
    };
    t.sessionData = session;
    t.logChan = chan;
    t.background = lanes;
    return t;
  }

  // The request handler as a connection thread runs it: what the request put
  // off is done once it has answered, while the services still live.
  orv::Response serve(const StubServices& services, const std::string& uri, const orv::OptParams& params = std::nullopt,
                      bool with_cookie = true) {
    orv::Response response =
        server::proxy_handler(services.services(), orv::make_uri(uri), params, request_session(with_cookie));
    orv::drain_deferred_work();
    return response;
  }
  orv::Response handle(const std::string& uri, const orv::OptParams& params = std::nullopt, bool with_cookie = true) {
    return serve(stubs, uri, params, with_cookie);
  }
  orv::Response chat(const std::string& uri, const orv::OptParams& params = std::nullopt) {
    return server::chat_handler(*stubs.services(), orv::make_uri(uri), params, request_session());
  }

  // The session state file holds no map, so no state can be read.
  void break_session_state() {
    std::filesystem::create_directories(env.base() + "state");
    write_file(state_file("session-" + session_id() + ".state"), "not a state map");
  }

  std::string debug_log() {
    platform::drain_log_queue(chan);
    return read_file(env.dir() + "/debug-log.txt");
  }
  bool printed(const std::string& line) const {
    for (const std::string& l : console.lines())
      if (l == line) return true;
    return false;
  }
  bool printed_start(const std::string& prefix) const {
    for (const std::string& l : console.lines())
      if (l.rfind(prefix, 0) == 0) return true;
    return false;
  }
  int hits(const std::string& path) const { return server.hits(path); }

  // The game's action-bar store, read (or first replaced) over a connection of
  // the test's own.
  std::string game_bar(const std::optional<std::string>& bar = std::nullopt) {
    std::string raw = "GET /actionbar.php?action=fetch HTTP/1.1\r\nCookie: " + cookie() + "\r\n\r\n";
    if (bar) {
      std::string form = "action=set&bar=" + orv::form_escape(*bar);
      raw = "POST /actionbar.php HTTP/1.1\r\nCookie: " + cookie() + "\r\nContent-Length: " +
            std::to_string(form.size()) + "\r\n\r\n" + form;
    }
    std::string answer = exchange(server.port(), raw);
    return answer.substr(answer.find("\r\n\r\n") + 4);
  }

  TempEnv env;
  FakeGameServer server;
  std::shared_ptr<TinyGame> game = std::make_shared<TinyGame>();
  StubServices stubs;
  ConsoleCapture console;
  orv::LogChan chan = std::make_shared<orv::LogQueue>();
  std::shared_ptr<server::SessionDb> db = std::make_shared<server::SessionDb>();
  orv::ServerConnection connection = orv::make_server_connection(server.base_uri() + "/");
  orv::SessionDataType session = orv::make_session_data();
  // Last: work still queued, which may use the stubs and the game, goes first.
  std::shared_ptr<server::BackgroundLanes> lanes = std::make_shared<server::BackgroundLanes>();
};

}  // namespace velmora::testing
