/*
 * Builds the help text and answers command lines that carry arguments. answer_command_line splits
 * the text from usage_text into lines, sends them to standard output or standard error, and
 * returns the exit status, or nothing when the proxy should run.
 */
#include "server/usage.h"

#include <fmt/format.h>

#include <cstdio>
#include <string_view>

#include "gamedata/settings.h"
#include "orv/console.h"
#include "server/settings.h"

namespace velmora::server {

namespace {

// Returned for any argument list other than a lone "--help".
constexpr int kMisuseStatus = 2;
// Replaces the 0 of "--help" when standard output reports a write error.
constexpr int kWriteFailedStatus = 1;

}  // namespace

// The defaults are the settings' own, so the usage cannot drift from them.
std::string usage_text() {
  // Default-constructed rather than read by from_environment, so the text shows the built-in port
  // 18481 even while VELMORA_PORT is set to something else.
  const ServerSettings server;
  const gamedata::Settings data = gamedata::Settings::defaults();
  // The numbered fields refer to the arguments by position, and {0} appears three times for the
  // port. An argument inserted in the middle shifts the numbers after it, so the text must be
  // changed with it.
  return fmt::format(
      "Usage: velmora [--help]\n"
      "\n"
      "A proxy between one player's browser and the game's server: it relays the\n"
      "game's pages, runs the Lua scripts of scripts/ over them, and keeps each\n"
      "character's state and turn log. It listens on 127.0.0.1, port VELMORA_PORT\n"
      "(default {0}): open http://127.0.0.1:{0}/login.php. The working directory\n"
      "holds scripts/, the game-data cache cache/data/ and the plain log files.\n"
      "\n"
      "Environment:\n"
      "  VELMORA_PORT                 the port to listen on, 1 to 65535 (default {0})\n"
      "  VELMORA_SERVER               the game server's base URL, an http:// address with a\n"
      "                               host (default: the built-in servers, placeholders that\n"
      "                               never resolve, so start-up ends until it is set)\n"
      "  VELMORA_DIRECTORY            the folder of state/ and logs/detailed/\n"
      "                               (default $HOME/.velmora)\n"
      "  VELMORA_GAME_TIMEOUT_MS      milliseconds one read from or write to the game may\n"
      "                               wait without progress (default {1})\n"
      "  VELMORA_SCRIPT_MEMORY_MB     megabytes one script run may allocate (default {2})\n"
      "  VELMORA_SCRIPT_TIME_LIMIT_S  seconds one script run may spend running Lua\n"
      "                               (default {3})\n"
      "  VELMORA_DOWNLOAD_TIMEOUT_MS  milliseconds one whole download may take\n"
      "                               (default {4})\n"
      "  VELMORA_SITE_URL             the program's site: the data mirror and the latest\n"
      "                               version (default {5})\n"
      "  VELMORA_DATA_ORIGIN          the folder of the data files when the mirror fails\n"
      "                               (default {6})\n"
      "  VELMORA_USERSCRIPTS_URL      the user-script site when the mirror fails\n"
      "                               (default {7})\n"
      "  VELMORA_SEMIRARES_ORIGIN     the semirares source when the mirror fails\n"
      "                               (default {8})\n"
      "  VELMORA_FAKE_LATENCY         testing aid: milliseconds of delay added to every\n"
      "                               game-server response (default none)\n",
      server.defaultPort, server.gameTimeouts.idle_ms, server.scriptMemoryMb, server.scriptTimeLimitS, data.downloadTimeouts.total_ms,
      data.siteUrl, data.dataOrigin, data.userscriptsUrl, data.semiraresOrigin);
}

std::optional<int> answer_command_line(int argc, const char* const* argv) {
  // argc counts the program name, so 1 means no arguments; 0 is covered as well, before argv[1] is
  // read.
  if (argc <= 1) return std::nullopt;
  // The count must be exactly 2, so "--help" followed by another word is a misuse.
  const bool help = argc == 2 && std::string_view(argv[1]) == "--help";
  const std::string usage = usage_text();
  // Line by line through the console, as every line the program prints.
  for (std::string_view rest = usage; !rest.empty();) {
    std::size_t end = rest.find('\n');
    // If no line feed is left, end is npos and substr takes the whole rest.
    std::string_view line = rest.substr(0, end);
    if (help) orv::print_line(line);
    else orv::print_error_line(line);
    // The extra 1 drops the line feed itself. "a\n\nb\n" gives "a", an empty line and "b", and
    // then rest is empty and the loop ends without printing another blank line.
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
  }
  // A usage that could not be written (a full disk, a closed pipe) is no answer.
  if (help && std::ferror(stdout)) return kWriteFailedStatus;
  return help ? 0 : kMisuseStatus;
}

}  // namespace velmora::server
