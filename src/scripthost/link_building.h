// Links to game pages with their parameters in the query, for make_href and for
// the GET requests that submit_page builds.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "orv/types.h"
#include "orv/uri.h"
#include "scripthost/host_functions.h"

namespace velmora::scripthost {

// Characters escaped in link queries beyond the form encoding's own: "#" (raw,
// it would end the query at a fragment) and "'" (raw, it would end the
// single-quoted attribute a script puts the link in).
inline constexpr std::string_view kLinkAlsoEscaped = "#'";

// path + "?" + the form-encoded parameters, with "[" and "]" escaped as well.
// A path that already carries a query gets the parameters after it, joined by
// "&" when both hold something.
std::string query_link_text(std::string_view path, const orv::Params& params);

// The URI text form of query_link_text, or nothing when that text is not a
// URI reference.
std::optional<std::string> query_link(std::string_view path, const orv::Params& params);

enum class UrlQuery { refused, kept };

// A URL argument that names a game page: a URI reference whose path begins
// with "/" and, unless query is kept, that has no query. Raises a UserError
// "<prefix> error: unknown url " + the URL as a value-text string (not a URI
// reference) or + its URI text form (another path or a refused query).
orv::Uri page_url(const std::string& url, std::string_view prefix, UrlQuery query = UrlQuery::refused);

// make_href(url [, params]) -> link text.
int make_href(scripting::LuaState L, const RunContext& ctx);

}  // namespace velmora::scripthost
