// Collects the console lines printed while it lives, instead of writing them to
// standard output and error; the previous sink comes back afterwards.
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "orv/console.h"

namespace velmora::testing {

class ConsoleCapture {
 public:
  ConsoleCapture() {
    previous_ = orv::set_console_sink([this](orv::ConsoleStream stream, std::string_view line) {
      std::lock_guard<std::mutex> guard(mutex_);
      (stream == orv::ConsoleStream::Err ? err_ : out_).emplace_back(line);
    });
  }
  ~ConsoleCapture() { orv::set_console_sink(std::move(previous_)); }
  ConsoleCapture(const ConsoleCapture&) = delete;
  ConsoleCapture& operator=(const ConsoleCapture&) = delete;

  // The lines printed to standard output (error_lines: standard error) so far.
  std::vector<std::string> lines() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return out_;
  }
  std::vector<std::string> error_lines() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return err_;
  }
  // The standard-output lines joined, each followed by a line feed.
  std::string text() const {
    std::string all;
    for (const std::string& line : lines()) all += line + "\n";
    return all;
  }

 private:
  mutable std::mutex mutex_;  // guards out_ and err_: lines arrive from any thread
  std::vector<std::string> out_;
  std::vector<std::string> err_;
  orv::ConsoleSink previous_;
};

}  // namespace velmora::testing
