// The settings start-up checks: the game server's address and the port.
#include "server/settings.h"

#include <gtest/gtest.h>

#include <string>

#include "orv/types.h"
#include "support/env_guard.h"

namespace velmora::server {
namespace {

using velmora::testing::EnvGuard;

// What the check lets through goes to the game as it is; the process test shows
// the lines of each refusal.
TEST(CheckGameServer, AnHttpAddressWithAHostIsUsedAndNothingElse) {
  // Near misses sit beside the accepted forms: an uppercase scheme, a port, a bracketed IPv6 host
  // and a user part pass, while one slash instead of two, an empty host before a path, or a single
  // blank at either end is refused. The https row shows that a different scheme fails even when
  // the host is good.
  const struct {
    std::string server;
    bool usable;
  } cases[] = {
      {"http://the-game.example/", true},
      {"http://the-game.example", true},
      {"HTTP://127.0.0.1:8080/", true},
      {"http://[::1]:8080/", true},
      {"http://user@the-game.example/", true},
      {"the-game.example", false},
      {"the-game.example:80", false},
      {"//the-game.example/", false},
      {"http:the-game.example", false},
      {"http:/the-game.example", false},
      {"http://", false},
      {"http:///main.php", false},
      {" http://the-game.example/", false},
      {"http://the-game.example/ ", false},
      {"", false},
      {"https://the-game.example/", false},
  };
  // Stays at its defaults for the whole loop; each address reaches the check through
  // VELMORA_SERVER alone.
  ServerSettings settings;
  for (const auto& c : cases) {
    SCOPED_TRACE("\"" + c.server + "\"");
    EnvGuard server("VELMORA_SERVER", c.server);
    if (c.usable) EXPECT_NO_THROW(check_game_server(settings));
    else EXPECT_THROW(check_game_server(settings), orv::UserError);
  }
}

TEST(ListeningPort, AWholeNumberFromOneTo65535WithNoBlank) {
  // An unset port and an empty one differ: nullopt falls back to 18481, while "" throws. The
  // bounds are tested from both sides, with 1 and 65535 accepted, 0 and 65536 refused.
  const struct {
    std::optional<std::string> text;
    std::optional<int> port;
  } cases[] = {
      {std::nullopt, 18481}, {"8080", 8080},        {"1", 1},           {"65535", 65535},
      {" 8080", std::nullopt}, {"8080 ", std::nullopt}, {"0", std::nullopt}, {"65536", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.value_or("<unset>"));
    ServerSettings settings;
    settings.portText = c.text;
    // A row without a port expects UserError.
    if (c.port) EXPECT_EQ(listening_port(settings), *c.port);
    else EXPECT_THROW(listening_port(settings), orv::UserError);
  }
}

}  // namespace
}  // namespace velmora::server
