/*
 * Cuts downloaded text into lines and blocks, and assembles list text for the cache files.
 * split_lines and block_between return views into the caller's text, so that text must outlive
 * them.
 */
#include "gamedata/source_text.h"

#include "orv/chars.h"
#include "orv/patterns.h"
#include "orv/value_text.h"

namespace velmora::gamedata {

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  // "a\n\nb\n" gives "a", "" and "b": after the last line feed start equals the size and the loop
  // ends. Empty text gives no lines.
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

bool holds_match(std::string_view pattern, std::string_view text) { return !orv::getMatches(pattern, text).empty(); }

std::vector<std::string_view> block_between(std::string_view text, std::string_view start, std::string_view end) {
  std::vector<std::string_view> lines = split_lines(text);
  std::vector<std::string_view> block;
  std::size_t i = 0;
  while (i < lines.size() && !holds_match(start, lines[i])) ++i;
  // The index still stands on the start line, so a line matching both patterns gives an empty
  // block. Without an end match the block runs to the last line.
  for (; i < lines.size() && !holds_match(end, lines[i]); ++i) block.push_back(lines[i]);
  return block;
}

std::string show_list(const std::vector<std::string>& shown_elements) {
  std::string out = "[";
  for (std::size_t i = 0; i < shown_elements.size(); ++i) {
    if (i > 0) out += ',';
    out += shown_elements[i];
  }
  return out + "]";
}

std::optional<std::string> read_integer_text(std::string_view text) { return orv::vt::read_integer_text(text); }

std::string lower_case(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    // Where char is signed, bytes from 0x80 up are negative and would miss the Latin-1 range
    // below.
    auto byte = static_cast<unsigned char>(c);
    // A-Z and the Latin-1 capitals (without the multiplication sign) are 32 below
    // their small letters.
    if ((byte >= 'A' && byte <= 'Z') || (byte >= 0xC0 && byte <= 0xDE && byte != 0xD7))
      c = static_cast<char>(byte + 32);
  }
  return out;
}

}  // namespace velmora::gamedata
