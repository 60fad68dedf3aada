/*
 * Builds link text from a page path and parameters. make_href checks its arguments, has page_url
 * vet the URL, then passes the bare path to query_link, which parses the assembled text again so
 * that only a valid URI reference gets out.
 */
#include "scripthost/link_building.h"

#include "orv/form_encoding.h"
#include "orv/value_text.h"
#include "scripthost/params_table.h"
#include "scripting/lua_api.h"
#include "scripting/stack_value.h"

namespace velmora::scripthost {

using namespace velmora::scripting;

std::string query_link_text(std::string_view path, const orv::Params& params) {
  std::string built(path);
  std::string fields = orv::form_encode(params, kLinkAlsoEscaped);
  // With b=2, "/a.php" becomes "/a.php?b=2", "/a.php?" the same, and "/a.php?x=1" becomes
  // "/a.php?x=1&b=2". The "?" is added even when there are no fields.
  if (built.find('?') == std::string::npos) built += '?';
  else if (!built.ends_with('?') && !fields.empty()) built += '&';
  built += fields;
  std::string text;
  text.reserve(built.size());
  // Runs over the whole text, so brackets in the path are escaped too.
  for (char c : built) {
    if (c == '[') text += "%5B";
    else if (c == ']') text += "%5D";
    else text += c;
  }
  return text;
}

std::optional<std::string> query_link(std::string_view path, const orv::Params& params) {
  std::optional<orv::Uri> uri = orv::Uri::parse_reference(query_link_text(path, params));
  if (!uri) return std::nullopt;
  return uri->to_string();
}

orv::Uri page_url(const std::string& url, std::string_view prefix, UrlQuery query) {
  std::string unknown = std::string(prefix) + " error: unknown url ";
  std::optional<orv::Uri> uri = orv::Uri::parse_reference(url);
  if (!uri) throw orv::UserError(unknown + orv::vt::show_string(url));
  // An empty path fails here as well, so "?x=1" is refused even when queries are kept.
  if (!uri->path().starts_with('/') || (query == UrlQuery::refused && !uri->query().empty()))
    throw orv::UserError(unknown + uri->to_string());
  return *uri;
}

int make_href(LuaState L, const RunContext&) {
  int n = gettop(L);
  if (n < 1) throw orv::UserError("Not enough parameters to make_href");
  std::optional<std::string> url = StackValue<std::string>::peek(L, 1);
  if (!url) throw orv::UserError("Wrong parameters to make_href");
  std::optional<orv::Params> params;
  // An explicit nil counts as no parameters and leaves the URL as it is; an empty table still goes
  // through query_link_text and gains a "?".
  if (n >= 2 && !isnil(L, 2)) {
    if (!istable(L, 2)) throw orv::UserError("make_href parameter 2 is not a table");
    params = read_params_table(L, 2);
  }
  orv::Uri uri = page_url(*url, "make_href");
  std::string link;
  if (!params) {
    link = uri.to_string();
  } else {
    std::optional<std::string> built = query_link(uri.path(), *params);
    if (!built)
      throw orv::UserError("make_href error: uri " + orv::vt::show_string(query_link_text(uri.path(), *params)) +
                           " not recognized.");
    link = std::move(*built);
  }
  pushstring(L, link);
  return 1;
}

}  // namespace velmora::scripthost
