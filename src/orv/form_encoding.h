// Form encoding (application/x-www-form-urlencoded) both ways, for form posts,
// the chat commands the proxy sends and the query parameters of a URI.
#pragma once

#include <string>
#include <string_view>

#include "orv/types.h"
#include "orv/uri.h"

namespace velmora::orv {

// A blank becomes "+"; unreserved and reserved URI characters other than "&",
// "=", "+" and "%" stay as they are unless also_escape names them; every other
// byte is "%" and two upper-case hex digits.
std::string form_escape(std::string_view text, std::string_view also_escape = {});

// Form-urlencoded pairs: "name=value" joined by "&".
std::string form_encode(const Params& params, std::string_view also_escape = {});

// The pairs of a chat command's query. "#" is escaped as well (raw, it would end
// the query at a fragment), and so are "[" and "]", which a query may not hold raw.
std::string chat_form_encode(const Params& pairs);

// Decodes one form-urlencoded component: "+" is a blank, "%hh" a byte.
std::string form_decode(std::string_view text);

// Form-urlencoded pairs: split at "&", each at its first "=" (a piece without
// one has an empty value), both parts decoded.
Params form_decode_pairs(std::string_view text);

// The query's form fields; nothing when the URI has no query.
OptParams get_uri_params(const Uri& uri);

}  // namespace velmora::orv
