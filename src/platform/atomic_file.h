// Replacing a whole file so that a reader sees either the old or the new content.
#pragma once

#include <string>
#include <string_view>

namespace velmora::platform {

// What follows the text in the written file.
enum class FinalLineFeed { Append, Omit };

// Writes text and (unless omitted) one line feed to a fresh temporary file in
// directory (the target's own, so the rename stays on one file system), then
// renames it over target. Every failure raises; up to the rename the target keeps
// its old content, and the temporary file of a failed write is removed.
void write_file_atomically(const std::string& target, const std::string& directory, std::string_view text,
                           FinalLineFeed ending = FinalLineFeed::Append);

}  // namespace velmora::platform
