// What `make demo` and `make run` start besides the proxy: the fake game that
// the demo plays against, with the data mirror its proxy downloads from, and
// the port check of tools/proxy-port.sh.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <arpa/inet.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "gamedata/choice_spoilers.h"
#include "gamedata/items.h"
#include "gamedata/pulverize_groups.h"
#include "gamedata/recipes.h"
#include "gamedata/semirares.h"
#include "gamedata/settings.h"
#include "gamedata/update_driver.h"
#include "gamedata/version_texts.h"
#include "orv/unique_fd.h"
#include "support/console_capture.h"
#include "support/env_guard.h"
#include "support/fake_game_server.h"
#include "support/temp_env.h"

namespace velmora::testing {
namespace {

std::size_t mapping_count() {
  std::ifstream maps("/proc/self/maps");
  std::size_t lines = 0;
  for (std::string line; std::getline(maps, line);) ++lines;
  return lines;
}

// One request on a connection of its own, read to the server's close.
std::string fetch_once(int port) {
  orv::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return {};
  std::string request = "GET /main.php HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  if (::write(fd.get(), request.data(), request.size()) != static_cast<ssize_t>(request.size())) return {};
  std::string reply;
  char buffer[4096];
  for (ssize_t n; (n = ::read(fd.get(), buffer, sizeof buffer)) > 0;) reply.append(buffer, static_cast<std::size_t>(n));
  return reply;
}

// A demo played for long makes tens of thousands of game connections; a thread
// kept unjoined after its connection holds its stack until the server stops.
TEST(DemoFakeGame, KeepsNoStackOfAClosedConnection) {
  FakeGameServer game;
  game.on("GET", "/main.php", FakeResponse::ok("main"));
  ASSERT_NE(fetch_once(game.port()).find("main"), std::string::npos);
  std::size_t before = mapping_count();
  constexpr int kConnections = 300;
  for (int i = 0; i < kConnections; ++i) ASSERT_NE(fetch_once(game.port()).find("main"), std::string::npos) << i;
  EXPECT_LT(mapping_count(), before + kConnections / 3);
}

// The settings that tools/demo exports for its proxy when the fake game runs at
// game_base: its "export VELMORA_..." lines, run by sh. Each is NAME=VALUE.
std::vector<std::pair<std::string, std::string>> demo_exports(const std::string& game_base) {
  std::ifstream demo(VELMORA_SOURCE_DIR "/tools/demo");
  std::string script = "game='" + game_base + "'\n";
  std::vector<std::string> names;
  for (std::string line; std::getline(demo, line);) {
    if (!line.starts_with("export VELMORA_")) continue;
    script += line + "\n";
    names.push_back(line.substr(7, line.find('=') - 7));
  }
  for (const std::string& name : names) script += "printf '%s\\n' \"$" + name + "\"\n";
  std::vector<std::pair<std::string, std::string>> exports;
  std::unique_ptr<FILE, int (*)(FILE*)> shell(::popen(script.c_str(), "r"), ::pclose);
  if (!shell) return exports;
  char value[4096];
  for (const std::string& name : names)
    if (std::fgets(value, sizeof value, shell.get()) != nullptr)
      exports.emplace_back(name, std::string(value, ::strcspn(value, "\n")));
  return exports;
}

// The demo's proxy takes its game data from the fake game: the mirror, and the
// origins that each download falls back to, give every table that the guide's
// game-data example reads.
TEST(DemoFakeGame, ServesTheGameDataThatTheDemoDownloads) {
  TempEnv env;
  std::filesystem::create_directories("cache/data");
  FakeGameServer game;
  serve_data_mirror(game);
  FakeGameServer no_mirror;  // a 404 for everything

  std::vector<std::unique_ptr<EnvGuard>> exported;
  std::vector<std::string> names;
  for (const auto& [name, value] : demo_exports(game.base_uri())) {
    exported.push_back(std::make_unique<EnvGuard>(name, value));
    names.push_back(name);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"VELMORA_SITE_URL", "VELMORA_DATA_ORIGIN", "VELMORA_USERSCRIPTS_URL",
                                             "VELMORA_SEMIRARES_ORIGIN"}));
  const gamedata::Settings demo = gamedata::Settings::from_environment();
  gamedata::Settings origins = demo;
  origins.siteUrl = no_mirror.base_uri();

  const struct {
    const char* what;
    const gamedata::Settings& settings;
    std::size_t fallbacks;  // downloads that had to ask the origin
  } cases[] = {{"from the mirror", demo, 0}, {"from the origins, the mirror failing", origins, 7}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all("cache/data");
    std::filesystem::create_directories("cache/data");
    ConsoleCapture console;
    gamedata::update_data_files(c.settings);
    std::vector<std::string> lines = console.lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), "Updating data files... [Nothing]");
    EXPECT_EQ(lines.back(), "Data files updated.") << console.text();
    EXPECT_EQ(lines.size(), 2 + c.fallbacks) << console.text();

    auto cache = [](const char* name) { return read_file(std::string("cache/data/") + name); };
    EXPECT_EQ(cache(gamedata::kItemsFile),
              "[[(\"name\",\"fake potion\"),(\"id\",\"1\"),(\"spleen\",\"1\")],"
              "[(\"name\",\"pretend pebble\"),(\"id\",\"2\")],"
              "[(\"name\",\"Orcish Frat House blueprints\"),(\"id\",\"3\")],"
              "[(\"name\",\"fake bread\"),(\"id\",\"4\"),(\"fullness\",\"1\")]]");
    EXPECT_EQ(cache(gamedata::kRecipesFile),
              "[(\"fake tonic\",[(\"type\",\"cocktailcrafting\"),"
              "(\"ingredients\",\"[(1,\\\"fake potion\\\"),(2,\\\"pretend pebble\\\")]\")]),"
              "(\"fake spirit\",[(\"type\",\"still\"),(\"ingredient\",\"\\\"fake potion\\\"\")])]");
    EXPECT_EQ(cache(gamedata::kSemiraresFile), "[\"A Fake Treasure\",\"All The Rave\"]");
    EXPECT_EQ(cache(gamedata::kChoiceSpoilersFile),
              "[[(\"choice number\",\"5\"),(\"spoilers\",\"[\\\"Fight\\\",\\\"Flee\\\"]\")],"
              "[(\"choice number\",\"6\"),(\"spoilers\",\"[\\\"Open it\\\",\\\"Leave it\\\"]\")]]");
    EXPECT_EQ(cache(gamedata::kPulverizeGroupsFile), "[(\"Pebbles\",[2]),(\"Potions\",[1]),(\"Worthless\",[4])]");
  }
  EXPECT_EQ(gamedata::check_latest_version(demo), gamedata::current_version_text());
}

// A socket listening on this test's behalf, of the given family and address.
struct Listening {
  orv::UniqueFd fd;
  int port = 0;
};

Listening listen_on(int family, const char* v6_address, bool v6_only) {
  Listening l;
  l.fd.reset(::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0));
  int one = 1, only = v6_only ? 1 : 0;
  ::setsockopt(l.fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (family == AF_INET6) {
    ::setsockopt(l.fd.get(), IPPROTO_IPV6, IPV6_V6ONLY, &only, sizeof only);
    sockaddr_in6 addr{};
    addr.sin6_family = AF_INET6;
    if (inet_pton(AF_INET6, v6_address, &addr.sin6_addr) != 1) return {};
    if (::bind(l.fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return {};
  } else {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(l.fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return {};
  }
  if (::listen(l.fd.get(), 1) != 0) return {};
  sockaddr_storage bound{};
  socklen_t size = sizeof bound;
  ::getsockname(l.fd.get(), reinterpret_cast<sockaddr*>(&bound), &size);
  l.port = ntohs(family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port
                                   : reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
  return l;
}

bool port_taken(int port) {
  std::string command = "sh -c '. \"" VELMORA_SOURCE_DIR "/tools/proxy-port.sh\" && port_taken " +
                        std::to_string(port) + "'";
  int status = std::system(command.c_str());
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The port check runs before the demo writes anything: a port that the proxy
// could not bind on 127.0.0.1 must count as taken, and only such a port.
TEST(DemoPortCheck, CountsWhatHoldsThePortOf127001) {
  const struct {
    const char* what;
    int family;
    const char* v6_address;
    bool v6_only;
    bool taken;
  } cases[] = {
      {"127.0.0.1", AF_INET, nullptr, false, true},
      {"any IPv6 address, IPv4 included", AF_INET6, "::", false, true},
      {"127.0.0.1 written the IPv4-mapped way", AF_INET6, "::ffff:127.0.0.1", false, true},
      {"the IPv6 loopback alone", AF_INET6, "::1", true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Listening l = listen_on(c.family, c.v6_address, c.v6_only);
    if (l.port == 0) {
      ADD_FAILURE() << "cannot listen there";
      continue;
    }
    EXPECT_EQ(port_taken(l.port), c.taken);
  }
}

}  // namespace
}  // namespace velmora::testing
