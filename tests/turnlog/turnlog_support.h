// Helpers of the turn-log tests: console capture and hand-made log records.
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <time.h>

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "orv/types.h"
#include "orv/value_text.h"
#include "support/console_capture.h"
#include "support/env_guard.h"
#include "support/temp_env.h"
#include "support/text_source.h"
#include "turnlog/bzip2_stream.h"
#include "turnlog/byte_stream.h"

namespace velmora::turnlog::test {

// The console lines printed while f ran, and the text of what it raised.
struct Printed {
  std::vector<std::string> lines;
  std::optional<std::string> error;
};

template <class F>
Printed printed_by(F&& f) {
  Printed out;
  testing::ConsoleCapture console;
  try {
    f();
  } catch (const std::exception& e) {
    out.error = e.what();
  }
  out.lines = console.lines();
  return out;
}

// A status reply as the game's interface gives it, with the turn count's JSON
// and the last adventure.
inline std::string status_json(const std::string& turns, const std::string& name = "The Spooky Forest",
                               const std::string& link = "adventure.php?snarfblat=15") {
  return R"({"status":{"turnsthisrun":)" + turns + R"(,"lastadv":{"name":")" + name + R"(","link":")" + link +
         R"("}},"inventory":{}})";
}

// The pairs of a page record as the writer forms them (only what the reader uses).
inline orv::Params page_pairs(const std::string& status, const std::string& requested,
                              const orv::OptParams& parameters = std::nullopt, const std::string& page = "<html>") {
  return {
      {"time", "2011-03-04 05:06:07.25 UTC"},
      {"type", orv::vt::show_string("page load")},
      {"status", orv::vt::show_string(status)},
      {"requested url", requested},
      {"parameters", orv::vt::show_opt_pairs(parameters)},
      {"retrieved url", requested},
      {"page text", orv::vt::show_string(page)},
  };
}

// One log line of a page at that turn count and last adventure.
inline std::string page_line(int turns, const std::string& requested, const orv::OptParams& parameters = std::nullopt,
                             const std::string& name = "The Spooky Forest",
                             const std::string& link = "adventure.php?snarfblat=15") {
  return orv::vt::show_pairs(page_pairs(status_json(std::to_string(turns), name, link), requested, parameters));
}

// TZ set for the life of one test, so local times are fixed.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* tz) : tz_(std::in_place, "TZ", tz) { ::tzset(); }
  ~ScopedTimeZone() {
    tz_.reset();  // the old TZ back before the zone is read again
    ::tzset();
  }
  ScopedTimeZone(const ScopedTimeZone&) = delete;
  ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

 private:
  std::optional<testing::EnvGuard> tz_;
};

// The file at path holding the bzip2 stream of text.
inline void write_bz2_file(const std::string& path, const std::string& text) {
  testing::TextSource source(text);
  orv::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (!fd) throw std::runtime_error("cannot create " + path);
  bz_compress(source, fd.get(), path);
}

}  // namespace velmora::turnlog::test
