// Page parsing with POSIX extended patterns (glibc's regex, leftmost-longest).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace velmora::orv {

// Every non-overlapping match of a POSIX extended pattern (leftmost-longest,
// newline an ordinary character), each as the list of its group captures.
using Match = std::vector<std::string>;
std::vector<Match> getMatches(std::string_view pattern, std::string_view text);
// The one group of the one match, or "?" with a line on standard error.
std::string getMatchStr(std::string_view pattern, std::string_view text);

}  // namespace velmora::orv
