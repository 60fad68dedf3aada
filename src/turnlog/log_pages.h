// The log browser's two pages: the list of detailed logs and one log's summary.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velmora::turnlog {

// The key as it came in the request (the text after "which=" up to the first
// dot), form-decoded as the list page encodes it ("%hh", "+" for a blank) and
// accepted only in the form of a listed key: a name without "/" or NUL, a hyphen
// and digits. Raises a UserError otherwise; the message shows the key encoded
// again, so it is safe in any page.
std::string decode_log_key(std::string_view raw);

// No key: the list page of every detailed log, grouped by character. A key: the
// summary page of that log, read from its compressed file when there is one.
// Raises when the key is refused or its log cannot be read or summarised.
std::string render_custom_logs(const std::optional<std::string>& which);

}  // namespace velmora::turnlog
