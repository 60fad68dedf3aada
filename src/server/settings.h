// What the proxy server is started with: read once from the environment at
// start-up and passed to what needs it. VELMORA_SERVER is not here: it is looked
// up anew for every request.
#pragma once

#include <optional>
#include <string>

#include "orv/client_timeouts.h"

namespace velmora::server {

struct ServerSettings {
  // The game's two servers, each an absolute URL with the root path. The real
  // addresses are not built in: the placeholders under ".invalid" never resolve,
  // so a player sets VELMORA_SERVER.
  std::string mainServer = "http://www.game.invalid/";
  std::string devServer = "http://dev.game.invalid/";

  // VELMORA_PORT as set (nothing: the default port); it is read as a number only
  // when the listening socket is bound.
  std::optional<std::string> portText;
  int defaultPort = 18481;

  // A browser connection that sends nothing for this long, or whose request has
  // not arrived whole after this long, is closed.
  int browserIdleMs = 120 * 1000;
  int browserRequestMs = 120 * 1000;

  // The game-server connections' timeouts: a game server that stops sending
  // fails the fetch after the idle one (VELMORA_GAME_TIMEOUT_MS when set)
  // instead of holding `mseq`'s turn, and every page queued behind it, for ever.
  orv::ClientTimeouts gameTimeouts;

  // What one script run may allocate, in megabytes (VELMORA_SCRIPT_MEMORY_MB).
  int scriptMemoryMb = 1024;
  // How long one script run may spend running Lua, in seconds
  // (VELMORA_SCRIPT_TIME_LIMIT_S).
  int scriptTimeLimitS = 10;

  // Raises a UserError when VELMORA_GAME_TIMEOUT_MS is not a whole number of
  // milliseconds from 1, VELMORA_SCRIPT_MEMORY_MB not one of megabytes from 1,
  // or VELMORA_SCRIPT_TIME_LIMIT_S not one of seconds from 1.
  static ServerSettings from_environment();
};

// What start-up prints after the failure of check_game_server.
extern const char* const kSetServerHint;

// Whether the game server that requests would go to can be used, checked once at
// start-up: with VELMORA_SERVER unset, neither built-in server may be a
// placeholder; a VELMORA_SERVER must be an absolute URL with the scheme "http"
// (the proxy speaks no TLS, so an https address would quietly go out in clear
// to port 80) and a host. Raises a UserError otherwise.
void check_game_server(const ServerSettings& settings);

// The port that the text names: a whole number from 1 to 65535, with no white
// space (orv::read_setting_number). Raises a UserError for anything else.
int listening_port(const ServerSettings& settings);

}  // namespace velmora::server
