// Compression of the detailed logs of a character's earlier ascensions.
#pragma once

#include <cstdint>
#include <string>

#include "orv/records.h"

namespace velmora::turnlog {

// For each ascension 1 .. ascension-1 with a plain log: writes "<log>.bz2" (a new
// file, never over an existing one), syncs it, checks that it decompresses to the
// end of its stream with the plain log's bytes, and only then removes the plain
// log. Runs first what the record's log queue holds, in queue order, so no
// queued record can re-create a removed log. Progress goes to the console. An
// I/O or bzip2 failure removes the compressed file it was writing and raises,
// ending the run there; a failed check only prints and goes on.
void compress_detailed_log(const orv::RefType& ref, const std::string& character, std::int64_t ascension);

}  // namespace velmora::turnlog
