// Compression of the detailed logs of a character's earlier ascensions.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "orv/records.h"

namespace velmora::turnlog {

// What a compressed log is written as until it is complete and checked: the
// compressed log's path followed by this. No log page lists such a file.
inline constexpr std::string_view kUnfinishedSuffix = ".tmp";

// For each ascension 1 .. ascension-1 with a plain log and no "<log>.bz2" yet:
// writes the compressed stream to "<log>.bz2.tmp", syncs it, checks that it
// decompresses to the end of its stream with the plain log's bytes, renames it to
// "<log>.bz2" (never over an existing one), syncs the folder, and only then
// removes the plain log. A run holds a lock on its unfinished file, so one that
// nobody holds was left by a run that was stopped: it is removed and the log
// compressed again. Runs first what the record's log queue holds, in queue
// order, so no queued record can re-create a removed log. Progress goes to the
// console. An I/O or bzip2 failure removes the unfinished file and raises,
// ending the run there; a failed check only prints and goes on.
void compress_detailed_log(const orv::RefType& ref, const std::string& character, std::int64_t ascension);

}  // namespace velmora::turnlog
