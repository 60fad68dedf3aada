// What `make demo` starts besides the proxy: the fake game that it plays against.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "orv/unique_fd.h"
#include "support/fake_game_server.h"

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

}  // namespace
}  // namespace velmora::testing
