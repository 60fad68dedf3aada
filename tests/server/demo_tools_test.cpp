// What `make demo` and `make run` start besides the proxy: the fake game that
// the demo plays against, with the data mirror its proxy downloads from, the
// port check of tools/proxy-port.sh, and the lock that keeps a demo's folder to
// one demo.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <arpa/inet.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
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
#include "server/velmora_process.h"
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

// A socket listening on this test's behalf, of the given family and address,
// on the port given (0: one the system picks).
struct Listening {
  orv::UniqueFd fd;
  int port = 0;
};

Listening listen_on(int family, const char* v6_address, bool v6_only, int port = 0) {
  Listening l;
  l.fd.reset(::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0));
  int one = 1, only = v6_only ? 1 : 0;
  ::setsockopt(l.fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (family == AF_INET6) {
    ::setsockopt(l.fd.get(), IPPROTO_IPV6, IPV6_V6ONLY, &only, sizeof only);
    sockaddr_in6 addr{};
    addr.sin6_family = AF_INET6;
    addr.sin6_port = htons(static_cast<std::uint16_t>(port));
    if (inet_pton(AF_INET6, v6_address, &addr.sin6_addr) != 1) return {};
    if (::bind(l.fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return {};
  } else {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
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

// A shell command that calls one function of tools/proxy-port.sh.
std::string port_tool(const std::string& call) {
  return "sh -c '. \"" VELMORA_SOURCE_DIR "/tools/proxy-port.sh\" && " + call + "'";
}

bool port_taken(const std::string& port) {
  int status = std::system(port_tool("port_taken " + port).c_str());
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
    EXPECT_EQ(port_taken(std::to_string(l.port)), c.taken);
    // The proxy reads the port in base 10 whatever zeros lead it.
    EXPECT_EQ(port_taken("0" + std::to_string(l.port)), c.taken) << "written with a leading zero";
  }
}

Listening listen_on_loopback(int port) { return listen_on(AF_INET, nullptr, false, port); }

// Listeners of this test on `count` ports in a row of 127.0.0.1, or none.
std::vector<Listening> listen_in_a_row(int count) {
  for (int tries = 0; tries < 20; ++tries) {
    std::vector<Listening> row;
    row.push_back(listen_on_loopback(0));
    while (row.back().port != 0 && static_cast<int>(row.size()) < count && row.back().port < 65535)
      row.push_back(listen_on_loopback(row.back().port + 1));
    if (row.back().port != 0 && static_cast<int>(row.size()) == count) return row;
  }
  return {};
}

// What the demo prints, and its status, when the port asked is taken.
std::pair<int, std::string> taken_port_refusal(int port) {
  std::string command = port_tool("refuse_taken_port demo " + std::to_string(port)) + " 2>&1";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return {-1, ""};
  std::string text;
  char buffer[256];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) text.append(buffer, n);
  int status = ::pclose(pipe);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, text};
}

// The port suggested is one found free above the port asked, past every port
// in a row that is taken too; with none above, the message names no number.
TEST(DemoPortCheck, ATakenPortIsRefusedSuggestingAFreeOneAboveIt) {
  for (int taken : {1, 2}) {
    SCOPED_TRACE(std::to_string(taken) + " taken in a row");
    std::vector<Listening> row = listen_in_a_row(taken);
    ASSERT_FALSE(row.empty()) << "cannot listen on ports in a row";
    const int asked = row.front().port;
    auto [status, text] = taken_port_refusal(asked);
    EXPECT_EQ(status, 1);
    const std::string head = "demo: port " + std::to_string(asked) +
                             " of 127.0.0.1 is in use; set VELMORA_PORT to a free port (VELMORA_PORT=";
    ASSERT_EQ(text.rfind(head, 0), 0u) << text;
    std::size_t digits = 0;
    int suggested = std::stoi(text.substr(head.size()), &digits);
    EXPECT_EQ(text.substr(head.size() + digits), " make demo)\n");
    EXPECT_GT(suggested, row.back().port);
    EXPECT_NE(listen_on_loopback(suggested).port, 0) << "port " << suggested << " is not free";
  }
  Listening last = listen_on_loopback(65535);
  if (last.port == 0) GTEST_SKIP() << "port 65535 is in use";
  EXPECT_EQ(taken_port_refusal(65535),
            std::make_pair(1, std::string("demo: port 65535 of 127.0.0.1 is in use; set VELMORA_PORT to a free port\n")));
}

// tools/demo in a tree of its own under dir, whose build folder links the two
// programs of this build: it plays in dir/demo/.
void make_demo_tree(const std::string& dir) {
  namespace fs = std::filesystem;
  fs::create_directories(dir + "/tools");
  fs::create_directories(dir + "/build");
  for (const char* tool : {"demo", "proxy-port.sh"})
    fs::copy_file(fs::path(VELMORA_SOURCE_DIR) / "tools" / tool, dir + "/tools/" + tool);
  fs::create_symlink(VELMORA_BINARY, dir + "/build/velmora");
  fs::create_symlink(VELMORA_FAKE_GAME_BINARY, dir + "/build/fake_game_server");
}

struct StartedDemo {
  std::unique_ptr<VelmoraProcess> process;
  bool listening = false;
};

// A demo started on a port free a moment ago; another test may take the port
// first, and the demo then starts again on another.
StartedDemo start_demo(const std::string& dir) {
  StartedDemo demo;
  for (int tries = 0; tries < 3; ++tries) {
    int port = free_port();
    demo.process = std::make_unique<VelmoraProcess>(
        dir, EnvSettings{{"VELMORA_PORT", std::to_string(port)}, {"HOME", dir}, {"BUILD", std::nullopt}},
        std::vector<ResourceLimit>{}, std::vector<std::string>{"/bin/sh", dir + "/tools/demo"});
    demo.listening = demo.process->wait_listening(port);
    if (demo.listening || demo.process->error_text().find(" of 127.0.0.1 is in use") == std::string::npos) break;
  }
  return demo;
}

std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// A second demo on the folder of a running one would share its state and
// truncate its fake-game.txt: it is refused before it writes anything. The lock
// goes with the first's proxy however it ends, though its file stays.
TEST(DemoFolderLock, ASecondDemoOnAFolderInUseIsRefusedUntilTheFirstEnds) {
  TempEnv env;
  make_demo_tree(env.dir());
  const std::string game_log = env.dir() + "/demo/fake-game.txt";
  StartedDemo first = start_demo(env.dir());
  ASSERT_TRUE(first.listening) << first.process->error_text();
  const std::string first_log = read_file(game_log);
  ASSERT_EQ(count_of(first_log, "fake game server on "), 1u) << first_log;

  StartedDemo second = start_demo(env.dir());
  EXPECT_EQ(second.process->wait_exit(), 1);
  EXPECT_EQ(second.process->error_text(), "demo: demo/ is in use by another demo (process " +
                                              std::to_string(first.process->pid()) +
                                              "); stop it first, or go on playing in it\n");
  EXPECT_EQ(second.process->lines(), std::vector<std::string>{});
  // The first's fake game may have logged requests since, never anyone else.
  const std::string after = read_file(game_log);
  EXPECT_EQ(after.rfind(first_log, 0), 0u) << after;
  EXPECT_EQ(count_of(after, "fake game server on "), 1u) << after;

  // At once: the fake game, which outlives the proxy a moment, holds no lock.
  ::kill(first.process->pid(), SIGKILL);
  ASSERT_TRUE(first.process->wait_exit());
  StartedDemo third = start_demo(env.dir());
  EXPECT_TRUE(third.listening) << third.process->error_text();
}

}  // namespace
}  // namespace velmora::testing
