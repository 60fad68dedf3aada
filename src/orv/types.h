// Small types shared by every part of the proxy.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmora::orv {

// A (name, value) pair of texts: form fields, query parameters, header pairs.
using Pair = std::pair<std::string, std::string>;
using Params = std::vector<Pair>;
// Absent parameters mean a GET; present ones (even empty) mean a POST of that list.
using OptParams = std::optional<Params>;
using HeaderPairs = std::vector<Pair>;

// The value of the first pair of the name, inside params; null when no pair has it.
const std::string* first_value(const Params& params, std::string_view name);

// A failure raised with a text of its own. Console lines show it as
// "user error (" + text + ")"; see show_exception.
class UserError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The text a handler prints for a caught exception: "user error (text)" for a
// UserError, the rendering of a ConnectionException, what() for anything else.
std::string show_exception(const std::exception& e);

// Wall-clock time in seconds since the epoch, with the clock's resolution.
double wall_clock();

}  // namespace velmora::orv
