// Small steps shared by the parsers of the downloaded sources and the writers of
// the cache files. Texts are bytes; a byte is one character.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::gamedata {

// The lines of a text split at line feeds; a final line feed makes no extra empty
// line and a carriage return stays part of its line.
std::vector<std::string_view> split_lines(std::string_view text);

// The lines from the first that holds a match of the start pattern up to, not
// including, the first from there on (that line too) that holds a match of the
// end pattern. Empty when no line holds the start.
std::vector<std::string_view> block_between(std::string_view text, std::string_view start, std::string_view end);

// Whether the POSIX extended pattern matches anywhere in the text.
bool holds_match(std::string_view pattern, std::string_view text);

// The value text of a list whose elements are given as value text already.
std::string show_list(const std::vector<std::string>& shown_elements);

// The decimal text of the whole number that the text holds as value text (white
// space before it, wrapping parentheses, a leading minus sign), of any size, with
// leading zeros dropped; nothing when the text holds anything else.
std::optional<std::string> read_integer_text(std::string_view text);

// Every byte mapped to its lower-case form as a Latin-1 character.
std::string lower_case(std::string_view text);

}  // namespace velmora::gamedata
