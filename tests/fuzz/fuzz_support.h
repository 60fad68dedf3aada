// What the fuzz targets share: a stream fed with the input over a socket pair, a
// console that swallows lines, and a check that stops the run with a report.
#pragma once

#include <sys/socket.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>

#include "orv/chars.h"
#include "orv/console.h"
#include "orv/http.h"
#include "orv/stream.h"
#include "orv/unique_fd.h"

// A broken invariant is a finding like a crash: libFuzzer keeps the input.
#define FUZZ_CHECK(condition)                                                        \
  do {                                                                               \
    if (!(condition)) {                                                              \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
      std::abort();                                                                  \
    }                                                                                \
  } while (0)

namespace velmora::fuzzing {

// The input as a string. The sanitizer's check of regexec reads the text up to a
// NUL byte whatever end offset it is given, and every text the proxy matches
// lives in a string, so a pattern reader is handed one too.
inline std::string input_text(const std::uint8_t* data, std::size_t size) {
  return std::string(reinterpret_cast<const char*>(data), size);
}

// Console lines (warnings of the readers) would flood the fuzzer's output.
inline void silence_console() {
  orv::set_console_sink([](orv::ConsoleStream, std::string_view) {});
}

// What parse_header_lines promises of every header it gives, in a request or a
// response: a name without blanks or colons, a trimmed value on one line.
inline void check_headers(const orv::Headers& headers) {
  for (const orv::Header& h : headers) {
    FUZZ_CHECK(!h.name.empty());
    for (char c : h.name) FUZZ_CHECK(!orv::is_ascii_space(c) && c != ':');
    FUZZ_CHECK(h.value.find_first_of("\r\n") == std::string::npos);
    FUZZ_CHECK(orv::trim_ascii_space(h.value) == h.value);
  }
}

// A stream whose peer sends exactly the bytes and then ends its side. What the
// stream writes back stays unread in the peer's buffer.
class FedStream {
 public:
  explicit FedStream(std::string_view bytes) {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) throw std::runtime_error("socketpair failed");
    stream_.emplace(fds[0]);
    peer_.reset(fds[1]);
    // Most inputs fit the socket's buffer at once; only a larger one needs a
    // sender that waits for the reader.
    std::string_view rest = send_some(bytes, MSG_DONTWAIT);
    if (rest.empty()) {
      ::shutdown(peer_.get(), SHUT_WR);
    } else {
      sender_ = std::thread([this, rest] {
        if (send_some(rest, 0).empty()) ::shutdown(peer_.get(), SHUT_WR);
      });
    }
  }
  ~FedStream() {
    stream_->close();  // a sender still blocked fails now and ends
    if (sender_.joinable()) sender_.join();
  }
  FedStream(const FedStream&) = delete;
  FedStream& operator=(const FedStream&) = delete;

  orv::Stream& stream() { return *stream_; }

 private:
  std::string_view send_some(std::string_view bytes, int flags) {
    while (!bytes.empty()) {
      ssize_t n = ::send(peer_.get(), bytes.data(), bytes.size(), flags | MSG_NOSIGNAL);
      if (n <= 0) break;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return bytes;
  }

  std::optional<orv::Stream> stream_;
  orv::UniqueFd peer_;
  std::thread sender_;
};

}  // namespace velmora::fuzzing
