// The bytes of a text as a byte stream, for feeding the log readers from memory.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

#include "turnlog/byte_stream.h"

namespace velmora::testing {

// The text must outlive the source.
class TextSource : public turnlog::ByteSource {
 public:
  explicit TextSource(std::string_view text) : rest_(text) {}
  explicit TextSource(const char* text) : rest_(text) {}
  explicit TextSource(std::string&&) = delete;
  std::size_t read(char* buffer, std::size_t size) override {
    std::size_t n = std::min(size, rest_.size());
    std::memcpy(buffer, rest_.data(), n);
    rest_.remove_prefix(n);
    return n;
  }

 private:
  std::string_view rest_;
};

}  // namespace velmora::testing
