#include "orv/console.h"

#include <cstdio>
#include <mutex>
#include <string>
#include <utility>

#include "orv/masking.h"
#include "orv/value_text.h"

namespace velmora::orv {

namespace {

std::mutex& sink_mutex() {
  static std::mutex mutex;  // guards the sink; also keeps a swapped-in sink's lines whole
  return mutex;
}

ConsoleSink& current_sink() {
  static ConsoleSink sink;
  return sink;
}

void write_standard(ConsoleStream stream, std::string_view line) {
  std::string whole(line);
  whole += '\n';
  FILE* file = stream == ConsoleStream::Err ? stderr : stdout;
  std::fwrite(whole.data(), 1, whole.size(), file);
  std::fflush(file);
}

void emit(ConsoleStream stream, std::string_view line) {
  // Masked before the lock is taken, so only the output itself is serialised.
  std::string masked = mask_text(line);
  std::lock_guard<std::mutex> guard(sink_mutex());
  // The sink runs with the mutex held, so it must not print or replace the sink itself: the mutex
  // is not recursive.
  if (current_sink()) current_sink()(stream, masked);
  else write_standard(stream, masked);
}

}  // namespace

std::string escape_controls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    unsigned char byte = static_cast<unsigned char>(text[i]);
    if (byte >= 32 && byte != 127) {
      out += text[i];
      continue;
    }
    std::string shown = vt::show_string(text.substr(i, 1));
    out.append(shown, 1, shown.size() - 2);
    // "\SO" then "H" would read as "\SOH": the rendering parts them so.
    if (byte == 14 && i + 1 < text.size() && text[i + 1] == 'H') out += "\\&";
  }
  return out;
}

void print_line(std::string_view line) { emit(ConsoleStream::Out, line); }
void print_error_line(std::string_view line) { emit(ConsoleStream::Err, line); }

ConsoleSink set_console_sink(ConsoleSink sink) {
  std::lock_guard<std::mutex> guard(sink_mutex());
  return std::exchange(current_sink(), std::move(sink));
}

}  // namespace velmora::orv
