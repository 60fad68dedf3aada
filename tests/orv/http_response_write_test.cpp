#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <future>
#include <string>
#include <thread>

#include "orv/http_lowlevel.h"

namespace velmora::orv {
namespace {

// Reads until the end of the stream; a reset or other error fails the test.
std::string read_all(int fd) {
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n == 0) return out;
    if (n < 0) {
      if (errno == EINTR) continue;
      ADD_FAILURE() << "recv failed after " << out.size() << " bytes: " << std::strerror(errno);
      return out;
    }
    out.append(buf, static_cast<std::size_t>(n));
  }
}

// Writes the response on one end of a socket pair and closes it; gives what the
// browser end received.
std::string written(const Response& response) {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) throw std::runtime_error("socketpair failed");
  std::thread proxy([&] {
    Stream stream(fds[0]);
    auto r = write_response(stream, response);
    EXPECT_TRUE(std::holds_alternative<std::monostate>(r));
    close_stream(stream);
  });
  std::string got = read_all(fds[1]);
  ::close(fds[1]);  // ends the proxy's wait for more input
  proxy.join();
  return got;
}

struct WriteCase {
  const char* what;
  Response response;
  std::string bytes;
};

TEST(WriteResponseTest, BytesOnTheWire) {
  const WriteCase cases[] = {
      {"bare", {{2, 0, 0}, "", {}, ""}, "HTTP/1.1 200 \r\n\r\n"},
      {"redirect with headers",
       {{3, 0, 2},
        "",
        {{"Location", "/main.php"}, {"Content-Type", "text/html; charset=UTF-8"}, {"Cache-Control", "no-cache"}},
        "<p>moved</p>"},
       "HTTP/1.1 302 \r\nLocation: /main.php\r\nContent-Type: text/html; charset=UTF-8\r\n"
       "Cache-Control: no-cache\r\n\r\n<p>moved</p>"},
      {"reason and version header",
       {{4, 0, 4}, "Not Found", {{"Server", "s"}, {"X-HTTP-Version", "HTTP/1.0"}, {"Via", "v"}}, "gone"},
       "HTTP/1.0 404 Not Found\r\nServer: s\r\nVia: v\r\n\r\ngone"},
      {"line breaks dropped from the head",
       {{2, 0, 0}, "O\r\nK", {{"X-A\r\n", "one\r\nSet-Cookie: evil"}, {"X-HTTP-Version", "HTTP/1.0\r\n"}}, "a\r\nb"},
       "HTTP/1.0 200 OK\r\nX-A: oneSet-Cookie: evil\r\n\r\na\r\nb"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(written(c.response), c.bytes);
  }
}

TEST(WriteResponseTest, BodyOfSeveralMegabytesArrivesWhole) {
  Response response{{2, 0, 0}, "", {{"Content-Type", "text/plain"}}, std::string(6 * 1024 * 1024, '\0')};
  for (std::size_t i = 0; i < response.body.size(); ++i) response.body[i] = static_cast<char>(i * 7 % 256);
  const std::string head = "HTTP/1.1 200 \r\nContent-Type: text/plain\r\n\r\n";
  std::string got = written(response);
  ASSERT_EQ(got.size(), head.size() + response.body.size());
  EXPECT_EQ(got.compare(0, head.size(), head), 0);
  EXPECT_TRUE(got.compare(head.size(), std::string::npos, response.body) == 0);
}

TEST(WriteResponseTest, BodyFailureIsTheResult) {
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  ::close(fds[1]);
  Stream stream(fds[0]);
  // The head fails too, but only the body's outcome is reported.
  EXPECT_TRUE(std::holds_alternative<std::monostate>(write_response(stream, {{2, 0, 0}, "", {}, ""})));
  auto r = write_response(stream, {{2, 0, 0}, "", {}, "body"});
  ASSERT_TRUE(std::holds_alternative<ConnError>(r));
  EXPECT_EQ(std::get<ConnError>(r).kind, ConnError::Kind::Misc);
  close_stream(stream);
  EXPECT_FALSE(stream.is_open());
}

// Over TCP, closing a socket whose input was never read sends a reset, which can
// destroy an answer the browser has not read yet. The browser here sends more
// after its request, which the proxy never reads.
TEST(CloseStreamTest, AnswerSurvivesUnreadInput) {
  int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(listener, 1), 0);
  socklen_t len = sizeof addr;
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len), 0);

  int browser = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_EQ(::connect(browser, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  int accepted = ::accept(listener, nullptr, nullptr);
  ASSERT_GE(accepted, 0);
  ::close(listener);

  const std::string head_bytes = "GET /main.php HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  ASSERT_EQ(::send(browser, head_bytes.data(), head_bytes.size(), MSG_NOSIGNAL), ssize_t(head_bytes.size()));

  Response response{{2, 0, 0}, "", {{"Content-Type", "text/html"}}, std::string(512 * 1024, 'p')};
  std::promise<void> request_read, more_sent;
  std::thread proxy([&] {
    Stream stream(accepted);
    auto req = receiveHTTP(stream);
    EXPECT_TRUE(std::holds_alternative<Request>(req));
    request_read.set_value();
    more_sent.get_future().wait();
    EXPECT_TRUE(std::holds_alternative<std::monostate>(write_response(stream, response)));
    close_stream(stream);
  });
  // Sent after the request was read, so it stays unread in the proxy's socket.
  request_read.get_future().wait();
  const std::string more(48 * 1024, 'j');
  ASSERT_EQ(::send(browser, more.data(), more.size(), MSG_NOSIGNAL), ssize_t(more.size()));
  more_sent.set_value();

  std::string got = read_all(browser);
  proxy.join();
  ::close(browser);
  const std::string head = "HTTP/1.1 200 \r\nContent-Type: text/html\r\n\r\n";
  EXPECT_EQ(got.size(), head.size() + response.body.size());
  EXPECT_TRUE(got == head + response.body);
}

}  // namespace
}  // namespace velmora::orv
