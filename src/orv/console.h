// The console: every line the proxy prints goes through one sink, masked on its
// way out (passwords, pwd values, the session cookie), one write per line so that
// the lines of different threads never mix. Tests swap the sink to read lines.
#pragma once

#include <functional>
#include <string_view>

namespace velmora::orv {

enum class ConsoleStream { Out, Err };

// Receives each line already masked and without its line feed.
using ConsoleSink = std::function<void(ConsoleStream, std::string_view)>;

// One line on standard output (print_error_line: standard error), flushed.
void print_line(std::string_view line);
void print_error_line(std::string_view line);

// Installs the sink and gives back the one it replaces; an empty sink restores
// the process's standard output and error.
ConsoleSink set_console_sink(ConsoleSink sink);

}  // namespace velmora::orv
