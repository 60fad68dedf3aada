// What `make demo` and `make run` start besides the proxy: the fake game that
// the demo plays against, and the port check of tools/proxy-port.sh.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <arpa/inet.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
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
