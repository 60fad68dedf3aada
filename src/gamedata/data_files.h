// The game-data cache under "cache/data/" in the working directory: its files
// are replaced whole, so a reader sees the old or the new content, never half.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velmora::gamedata {

extern const char* const kDataDirectory;  // "cache/data/"

std::string data_file_path(std::string_view name);

// Replaces the file with exactly the text (no line feed is added). Raises when it
// cannot, for instance when "cache/data/" is missing; the old file then stays.
void write_data_file(std::string_view name, std::string_view text);

// The whole file; nothing when it does not exist. A file that exists but cannot
// be read raises.
std::optional<std::string> read_data_file(std::string_view name);

}  // namespace velmora::gamedata
