// The summary of one ascension's detailed turn log: a line per run of turns
// spent at one location.
#pragma once

#include <string>
#include <vector>

#include "turnlog/byte_stream.h"

namespace velmora::turnlog {

// Reads the log line by line (so only the turns, not the pages, are held) and
// gives lines such as "[10-12] The Haunted Pantry" or "[5] /main.php ???    Nothing -- ???".
// Prints a progress line per log line, the number of records and the location
// table. Any failure of the reader ends it.
std::vector<std::string> summarize_turn_log(ByteSource& log);

}  // namespace velmora::turnlog
