// The executable's command line: no argument runs the proxy, "--help" asks for
// the usage, anything else is a misuse answered with the usage.
#pragma once

#include <optional>
#include <string>

namespace velmora::server {

// What the proxy does, where it listens, and every environment setting with
// its default, one line feed after each line.
std::string usage_text();

// Answers a command line that does not run the proxy: prints the usage (on
// standard error for a misuse) and gives the exit status: 0 for "--help" (1 when
// the usage could not be written), 2 for anything else. Gives nothing for a bare
// command line. It does no start-up work, so main asks it first.
std::optional<int> answer_command_line(int argc, const char* const* argv);

}  // namespace velmora::server
