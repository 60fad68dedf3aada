/*
 * Turns a script's method, URL and optional parameter table into one page request and returns two
 * Lua results. Arguments are read off the stack and checked first, so a wrong argument type raises
 * a UserError before the request begins; the method's spelling is judged only in fetch, after the
 * URL has been resolved.
 */
#include "scripthost/page_submission.h"

#include <optional>
#include <string>
#include <utility>

#include "orv/page_access.h"
#include "orv/value_text.h"
#include "platform/logging.h"
#include "scripthost/link_building.h"
#include "scripthost/params_table.h"
#include "scripting/lua_api.h"
#include "scripting/stack_value.h"

namespace velmora::scripthost {

using namespace velmora::scripting;

namespace {

// The URL's query is sent as it was written: a GET's parameters follow it, a
// POST's go in the body.
std::pair<std::string, orv::Uri> fetch(const std::string& method, const orv::Uri& uri,
                                       const std::optional<orv::Params>& params, const orv::RefType& ref) {
  const std::string target = uri.path() + uri.query();
  if (method == "GET") {
    // Without a table the target goes out unchanged; an empty table still counts as parameters and
    // takes the query_link path below.
    if (!params) return orv::getpage_nocheck(target, ref);
    std::optional<std::string> link = query_link(target, *params);
    if (!link)
      throw orv::UserError("submit_page error: uri " + orv::vt::show_string(query_link_text(target, *params)) +
                           " not recognized.");
    return orv::getpage_nocheck(*link, ref);
  }
  if (method == "POST") {
    // A POST needs a table, though an empty one passes: nil or a missing third argument ends here.
    if (!params) throw orv::UserError("submit_page error: parameters Nothing not recognized.");
    return orv::postpage_nocheck(target, *params, ref);
  }
  throw orv::UserError("submit_page error: unknown method " + orv::vt::show_string(method) +
                       ", should be GET or POST");
}

}  // namespace

int submit_page(LuaState L, const RunContext& ctx) {
  const orv::RefType& ref = ctx.ref;
  platform::lua_log_line(ref, "> submit_page_func", [] {});
  int n = gettop(L);
  if (n < 2) throw orv::UserError("Not enough parameters to submit_page");
  std::optional<std::string> method = StackValue<std::string>::peek(L, 1);
  std::optional<std::string> url = StackValue<std::string>::peek(L, 2);
  if (!method || !url) throw orv::UserError("Wrong parameters to submit_page");
  std::optional<orv::Params> params;
  // An explicit nil as third argument makes n 3, so the isnil test is what treats it like an
  // omitted one.
  if (n >= 3 && !isnil(L, 3)) {
    if (!istable(L, 3)) throw orv::UserError("submit_page parameter 3 is not a table");
    params = read_params_table(L, 3);
  }
  auto [text, final_uri] = platform::lua_log_line(ref, "submit_page", [&] {
    orv::Uri uri = page_url(*url, "submit_page", UrlQuery::kept);
    return fetch(*method, uri, params, ref);
  });
  std::string final_url = final_uri.to_string();
  // Lua takes the top two values as results, so the text must be pushed before the URL.
  pushstring(L, text);
  pushstring(L, final_url);
  platform::lua_log_line(ref, "< submit_page_func " + final_url, [] {});
  return 2;
}

}  // namespace velmora::scripthost
