// The console: every line the proxy prints goes through one sink, masked on its
// way out (passwords, pwd values, the session cookie), one write per line so that
// the lines of different threads never mix. Tests swap the sink to read lines.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace velmora::orv {

enum class ConsoleStream { Out, Err };

// Receives each line already masked and without its line feed.
using ConsoleSink = std::function<void(ConsoleStream, std::string_view)>;

// One line on standard output (print_error_line: standard error), flushed.
void print_line(std::string_view line);
void print_error_line(std::string_view line);

// A text from the game as a console line shows it: each control byte escaped
// as a string rendering writes it ("line1\nFAKE LINE"), every other byte kept,
// so that no game text can write a console line of its own.
std::string escape_controls(std::string_view text);

// Installs the sink and gives back the one it replaces; an empty sink restores
// the process's standard output and error.
ConsoleSink set_console_sink(ConsoleSink sink);

}  // namespace velmora::orv
