// The turn-log reader: the input is a detailed log as the log page reads it,
// line by line into records and then its summary. An input that begins as a
// bzip2 stream is read through the decompressor, every stream of it, as a
// compressed log is.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "support/text_source.h"
#include "turnlog/byte_stream.h"
#include "turnlog/bzip2_stream.h"
#include "turnlog/turn_summary.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  velmora::fuzzing::silence_console();  // a progress line per log line
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace velmora::turnlog;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  // A line that is not a record, a status without what a record needs, or a
  // corrupt compressed stream ends the summary with a runtime_error naming it;
  // anything else escaping is a finding.
  try {
    velmora::testing::TextSource source(text);
    if (text.starts_with("BZh")) {
      BzSource plain(source, BzSource::End::Required, "fuzz log");
      summarize_turn_log(plain);
    } else {
      summarize_turn_log(source);
    }
  } catch (const std::runtime_error&) {
  }
  return 0;
}
