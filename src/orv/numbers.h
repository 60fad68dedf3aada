// Reading whole numbers from their standard textual form.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace velmora::orv {

// A whole number in its standard textual form (see the reader's rules), or nothing.
// The result must fit in 64 bits; read_maybe_int32 also requires 32 bits.
std::optional<std::int64_t> read_maybe_int(std::string_view text);
std::optional<std::int32_t> read_maybe_int32(std::string_view text);
// Commas removed, then read_maybe_int; raises UserError when unreadable.
std::int64_t read_int_commas(std::string_view text);
// read_maybe_int, raising "read_e error: for type Int: " + text when unreadable.
std::int64_t read_e_int(std::string_view text);

}  // namespace velmora::orv
