/*
 * Drives receiveHTTP with literal request bytes and compares the parsed request, or the text of
 * the error, with what each case expects. The helper receive writes the bytes from a second thread
 * into one end of a socket pair, parses at the other end and then collects what the parser left
 * behind; ok unwraps a successful result for the table loops. The test of endless chunk framing
 * builds its own socket pair, because it also measures the stream's buffer and counts what was
 * sent. The tests at the end call the error texts, the header name helpers and the hex reader
 * directly, without a socket.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "orv/http_lowlevel.h"
#include "orv/unique_fd.h"

namespace velmora::orv {
namespace {

// The browser's bytes arrive over a real socket pair; the browser side stops
// sending (end of stream) after them unless told to stay open.
struct Received {
  HttpResult<Request> result;
  std::string unread;  // what receiveHTTP left on the stream
};

// Runs one request through receiveHTTP and returns the outcome by value, with both descriptors
// closed and the writer thread ended. With end_stream false the writing end stays open, so a
// parser that wants more input runs into the read timeout.
Received receive(const std::string& bytes, bool end_stream = true) {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) throw std::runtime_error("socketpair failed");
  // The writer needs its own thread: a socket buffers only a limited amount, so writing a body of
  // megabytes from this thread would block before receiveHTTP had begun to read.
  std::thread browser([&] {
    write_all(fds[1], bytes, FdKind::Socket);  // fails only when the reader gave up and closed
    // A shutdown of the write side gives the reader its end of stream while the descriptor stays
    // open until after the join.
    if (end_stream) ::shutdown(fds[1], SHUT_WR);
  });
  Stream stream(fds[0]);
  // Without a timeout, a read on the connection that stays open would wait forever.
  if (!end_stream) stream.set_read_timeout_ms(100);
  Received out{receiveHTTP(stream), {}};
  // read_to_end needs an end of stream to finish, hence the condition. After a failed parse
  // nothing is collected, so unread stays empty and says nothing about the bytes left over.
  if (std::holds_alternative<Request>(out.result) && end_stream) out.unread = stream.read_to_end(1 << 20);
  // Must come before the join: when receiveHTTP gives up early, the writer may be blocked on a
  // full socket, and only closing this end makes its write fail and the thread finish.
  stream.close();
  browser.join();
  ::close(fds[1]);
  return out;
}

// Returns a reference into r, so r must outlive it. On an error it records a non-fatal failure and
// hands out an empty static request, which lets the caller's comparisons go on instead of
// throwing.
const Request& ok(const Received& r) {
  if (auto* e = std::get_if<ConnError>(&r.result)) ADD_FAILURE() << e->show();
  static const Request empty;
  return std::holds_alternative<Request>(r.result) ? std::get<Request>(r.result) : empty;
}

struct HeadCase {
  const char* what;
  std::string bytes;
  std::string method;
  // The target in its text form after escaping, which can differ from the bytes sent: [] becomes
  // %5B%5D.
  std::string uri;
  Headers headers;
};

// Brackets are escaped but stray percents are not: in %[%5[ the first % stays, [ becomes %5B, %5
// stays and the last [ becomes %5B, giving %%5B%5%5B. A line that starts with a blank continues
// the header before it, joined by a single space; ahead of the first header there is nothing to
// join, so it is dropped.
TEST(ReceiveHttpTest, ParsesRequestHeads) {
  const HeadCase cases[] = {
      {"plain GET", "GET /inventory.php?which=2 HTTP/1.1\r\nHost: localhost:8080\r\n\r\n", "GET",
       "/inventory.php?which=2", {{"Host", "localhost:8080"}}},
      {"brackets escaped", "GET /multiuse.php?whichitem[]=1 HTTP/1.1\r\n\r\n", "GET",
       "/multiuse.php?whichitem%5B%5D=1", {}},
      {"custom method", "FETCH /x HTTP/1.1\r\n\r\n", "FETCH", "/x", {}},
      {"lower-case method is custom", "get /x HTTP/1.1\r\n\r\n", "get", "/x", {}},
      {"HTTP/1.0 noted first", "GET / HTTP/1.0\r\nAccept: */*\r\n\r\n", "GET", "/",
       {{"X-HTTP-Version", "HTTP/1.0"}, {"Accept", "*/*"}}},
      {"no version", "POST /login.php\r\nAccept: */*\r\n\r\n", "POST", "/login.php", {{"Accept", "*/*"}}},
      {"blank lines skipped, LF ends", "\r\n\n\r\nGET /a HTTP/1.1\nHost: h\n\n", "GET", "/a", {{"Host", "h"}}},
      {"continuation lines", "GET / HTTP/1.1\r\nX-Long: one\r\n  two\r\n\tthree \r\nCookie: c=1\r\n\r\n", "GET",
       "/", {{"X-Long", "one two three"}, {"Cookie", "c=1"}}},
      {"known names canonical, others kept", "GET / HTTP/1.1\r\nuser-agent:  b \r\nX-odd: v\r\nwww-authenticate: w\r\n\r\n",
       "GET", "/", {{"User-Agent", "b"}, {"X-odd", "v"}, {"WWW-Authenticate", "w"}}},
      {"line without colon dropped", "GET / HTTP/1.1\r\nnonsense\r\nHost: h\r\n: nameless\r\nno colon here\r\n\r\n",
       "GET", "/", {{"Host", "h"}}},
      {"value keeps later colons, tab is a blank", "GET / HTTP/1.1\r\nReferer:\thttp://h:1/a\r\n\r\n", "GET", "/",
       {{"Referer", "http://h:1/a"}}},
      {"head cut off by end of stream", "GET /late HTTP/1.1\r\nHost: h", "GET", "/late", {{"Host", "h"}}},
      {"bare percent kept", "GET /main.php?q=100% HTTP/1.1\r\n\r\n", "GET", "/main.php?q=100%", {}},
      {"percent before letters kept", "GET /main.php?a=%zz&b=%4&c=%41 HTTP/1.1\r\n\r\n", "GET",
       "/main.php?a=%zz&b=%4&c=%41", {}},
      {"percent before a bracket", "GET /m.php?a=%[%5[ HTTP/1.1\r\n\r\n", "GET", "/m.php?a=%%5B%5%5B", {}},
      {"folded line with a blank before a later colon", "GET / HTTP/1.1\r\nX-A: 1\r\n Host : h\r\n\r\n", "GET", "/",
       {{"X-A", "1 Host : h"}}},
      {"blank line start before the first header dropped", "GET / HTTP/1.1\r\n Host : evil\r\nHost: h\r\n\r\n", "GET",
       "/", {{"Host", "h"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = receive(c.bytes);
    const Request& req = ok(r);
    EXPECT_EQ(req.method, c.method);
    EXPECT_EQ(req.uri.to_string(), c.uri);
    EXPECT_EQ(req.headers, c.headers);
    // None of these heads declares a length or a transfer coding, so no body may be read.
    EXPECT_EQ(req.body, "");
  }
}

struct BodyCase {
  const char* what;
  std::string bytes;
  std::string body;
  // For a chunked body this includes what receiveHTTP appends: a Content-Length with the decoded
  // size, then the trailers. A Content-Length the client sent stays in place as well, so the name
  // can occur twice.
  Headers headers;
  // Shows that reading stops exactly at the end of the body.
  std::string unread;
};

TEST(ReceiveHttpTest, ReadsBodies) {
  const std::string post = "POST /login.php HTTP/1.1\r\n";
  // In the case with extensions the sizes are hexadecimal: 5 bytes and B, or 11, make the
  // Content-Length of 16. The binary strings are built with an explicit length of 4, since a plain
  // literal would end at its leading zero byte. In the last case the stream ends right after the
  // zero chunk's line, and that still counts as a complete body.
  const BodyCase cases[] = {
      {"content length", post + "Content-Length: 12\r\n\r\na=1&b=2&c=34", "a=1&b=2&c=34",
       {{"Content-Length", "12"}}, ""},
      {"length read from its start", post + "content-length: 12abc\r\n\r\na=1&b=2&c=34rest", "a=1&b=2&c=34",
       {{"Content-Length", "12abc"}}, "rest"},
      {"zero length", post + "Content-Length: 0\r\n\r\nafter", "", {{"Content-Length", "0"}}, "after"},
      {"no length leaves input unread", post + "Host: h\r\n\r\na=1", "", {{"Host", "h"}}, "a=1"},
      {"binary bytes kept", post + "Content-Length: 4\r\n\r\n" + std::string("\0\r\n\xff", 4),
       std::string("\0\r\n\xff", 4), {{"Content-Length", "4"}}, ""},
      {"chunked", post + "Transfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n", "hello",
       {{"Transfer-Encoding", "chunked"}, {"Content-Length", "5"}}, ""},
      {"chunked with extensions and trailers",
       post + "Host: h\r\nTransfer-Encoding: Chunked \r\n\r\n5;x=y\r\nhello\r\nB\r\n world, too\r\n0\r\n"
              "X-Trailer: t\r\nexpires:  never\r\n\r\nnext",
       "hello world, too",
       {{"Host", "h"}, {"Transfer-Encoding", "Chunked"}, {"Content-Length", "16"}, {"X-Trailer", "t"},
        {"Expires", "never"}},
       "next"},
      {"chunked wins over length", post + "Content-Length: 99\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nab\r\n0\r\n",
       "ab", {{"Content-Length", "99"}, {"Transfer-Encoding", "chunked"}, {"Content-Length", "2"}}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = receive(c.bytes);
    const Request& req = ok(r);
    EXPECT_EQ(req.body, c.body);
    EXPECT_EQ(req.headers, c.headers);
    EXPECT_EQ(r.unread, c.unread);
  }
}

TEST(ReceiveHttpTest, BodyOfSeveralMegabytes) {
  std::string body(3 * 1024 * 1024 + 7, 'x');
  // Puts values that depend on the position every 4099 bytes, so a lost, repeated or swapped piece
  // changes the comparison where a run of equal letters would hide it.
  for (std::size_t i = 0; i < body.size(); i += 4099) body[i] = static_cast<char>(i % 251);
  auto r = receive("POST / HTTP/1.1\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
  // Compared inside EXPECT_TRUE so that a mismatch does not print two strings of three megabytes.
  EXPECT_TRUE(ok(r).body == body);
}

struct FailureCase {
  const char* what;
  std::string bytes;
  // The exact text of ConnError::show, which covers both the kind of error and its message.
  std::string shown;
};

TEST(ReceiveHttpTest, Failures) {
  const std::string post = "POST / HTTP/1.1\r\n";
  const std::size_t over_body = kMaxRequestBody + 1;
  // Each filler line adds 1012 bytes, and the loop stops at the first size above the head limit.
  // The single lines have to stay below the line limit, or the case would fail with the wrong
  // error.
  std::string big_head = "GET / HTTP/1.1\r\n";
  while (big_head.size() <= kMaxRequestHead) big_head += "X-Filler: " + std::string(1000, 'f') + "\r\n";
  // The length over the limit comes with no body at all, so the declared number alone must be
  // refused; waiting for data would end as a body cut short. The chunk size of twenty f digits
  // does not fit in 64 bits and must still count as too large instead of wrapping round to a small
  // number.
  const FailureCase cases[] = {
      {"nothing sent", "", "ErrorClosed"},
      {"only empty lines", "\r\n\n\r\n", "ErrorClosed"},
      {"one word", "GET\r\n\r\n", "ErrorParse \"parseRequestHead Request command line parse failure: GET\""},
      {"one word, bare LF", "GET\n\n", "ErrorParse \"parseRequestHead Request command line parse failure: GET\""},
      {"target not a reference", "GET /a<b> HTTP/1.1\r\n\r\n",
       "ErrorParse \"parseRequestHead Request command line parse failure: GET /a<b> HTTP/1.1\""},
      {"unknown transfer coding", post + "Transfer-Encoding: gzip\r\nContent-Length: 1\r\n\r\nx",
       "ErrorParse \"receiveHTTP Unknown Transfer-Encoding\""},
      {"length not a number", post + "Content-Length: x\r\n\r\n", "ErrorParse \"unrecognized Content-Length value x\""},
      {"negative length", post + "Content-Length: -5\r\n\r\nabcde",
       "ErrorParse \"unrecognized Content-Length value -5\""},
      {"overflowing length", post + "Content-Length: 99999999999999999999\r\n\r\n",
       "ErrorParse \"unrecognized Content-Length value 99999999999999999999\""},
      {"body cut short", post + "Content-Length: 10\r\n\r\nabc", "ErrorMisc \"receiveHTTP request body cut short\""},
      {"chunk cut short", post + "Transfer-Encoding: chunked\r\n\r\n5\r\nhel",
       "ErrorMisc \"receiveHTTP request body cut short\""},
      {"chunks never ended", post + "Transfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n",
       "ErrorMisc \"receiveHTTP request body cut short\""},
      {"length over the limit", post + "Content-Length: " + std::to_string(over_body) + "\r\n\r\n",
       "ErrorMisc \"receiveHTTP request body too large\""},
      {"chunk over the limit", post + "Transfer-Encoding: chunked\r\n\r\nffffffffffffffffffff\r\n",
       "ErrorMisc \"receiveHTTP request body too large\""},
      {"line over the limit", "GET /" + std::string(kMaxRequestLine + 10, 'a') + " HTTP/1.1\r\n\r\n",
       "ErrorMisc \"read: line too long\""},
      {"head over the limit", big_head + "\r\n", "ErrorMisc \"receiveHTTP request head too large\""},
      {"chunk extension over the line limit",
       post + "Transfer-Encoding: chunked\r\n\r\n5;" + std::string(kMaxRequestLine, 'e') + "\r\nhello\r\n0\r\n\r\n",
       "ErrorMisc \"read: line too long\""},
      {"trailers over the limit",
       post + "Transfer-Encoding: chunked\r\n\r\n0\r\n" + big_head.substr(big_head.find('\n') + 1) + "\r\n",
       "ErrorMisc \"receiveHTTP request trailer too large\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = receive(c.bytes);
    // A fatal check, because std::get on the next line would throw if the request had been
    // accepted; the remaining cases are then not run.
    ASSERT_TRUE(std::holds_alternative<ConnError>(r.result));
    EXPECT_EQ(std::get<ConnError>(r.result).show(), c.shown);
  }
}

// A blank or tab between a header's name and its colon makes the request one
// that another server could read differently: it fails as a bad request, which
// the browser is told of, and nothing after the head is read.
TEST(ReceiveHttpTest, ABlankInAHeaderNameIsABadRequest) {
  const std::string get = "GET /main.php HTTP/1.1\r\n";
  // Ends after the zero chunk's line, so whatever a case appends is read as a trailer.
  const std::string chunked = "POST /x HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n1\r\na\r\n0\r\n";
  // The expected texts show a tab as a space, and a name only up to 256 characters: of 300 letters
  // and a blank, the first 256 letters remain.
  const FailureCase cases[] = {
      {"blank before the colon", get + "Host : evil.example\r\n\r\n",
       "ErrorParse \"parseRequestHead header name holds a blank: [Host ]\""},
      {"tab before the colon", get + "Host\t: evil.example\r\n\r\n",
       "ErrorParse \"parseRequestHead header name holds a blank: [Host ]\""},
      {"after a good Host", get + "Host: 127.0.0.1\r\nCookie  : a=1\r\n\r\n",
       "ErrorParse \"parseRequestHead header name holds a blank: [Cookie  ]\""},
      {"a blank inside the name", get + "Content Length: 5\r\n\r\nhello",
       "ErrorParse \"parseRequestHead header name holds a blank: [Content Length]\""},
      {"a long name is shown cut", get + std::string(300, 'n') + " : v\r\n\r\n",
       "ErrorParse \"parseRequestHead header name holds a blank: [" + std::string(256, 'n') + "]\""},
      {"in a trailer", chunked + "Host : evil.example\r\n\r\n",
       "ErrorParse \"receiveHTTP trailer header name holds a blank: [Host ]\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = receive(c.bytes);
    ASSERT_TRUE(std::holds_alternative<ConnError>(r.result));
    const ConnError& error = std::get<ConnError>(r.result);
    EXPECT_EQ(error.show(), c.shown);
    EXPECT_TRUE(error.badRequest);
  }
  // Other failures leave the browser without an answer, as before.
  auto r = receive("GET\r\n\r\n");
  ASSERT_TRUE(std::holds_alternative<ConnError>(r.result));
  // This is an ErrorParse too, so the flag and not the kind of error tells a bad request apart.
  EXPECT_FALSE(std::get<ConnError>(r.result).badRequest);
}

// Chunk-size lines with long extensions and one byte of data each: the body
// stays small while the peer sends without end. Every byte of the chunked form
// counts against the body limit, and the stream holds no more than a line and a
// read chunk at a time.
TEST(ReceiveHttpTest, ChunkFramingCountsAgainstTheBodyLimitAndMemoryStaysBounded) {
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  // 60007 bytes on the wire for one byte of data. The size line must stay below kMaxRequestLine,
  // or the request would fail for its line length before the body limit matters.
  const std::string piece = "1;" + std::string(60000, 'a') + "\r\nx\r\n";
  // The 32 MiB beyond the limit leave room for bytes that the socket buffers accept but the reader
  // never takes, so sent can stay below offered once the reader stops.
  const std::size_t offered = kMaxRequestBody + 32 * 1024 * 1024;
  // Not atomic: the browser thread alone changes it, and this thread reads it only after the join.
  std::size_t sent = 0;
  std::thread browser([&] {
    if (!write_all(fds[1], "POST /x.php HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n", FdKind::Socket)) return;
    while (sent < offered && write_all(fds[1], piece, FdKind::Socket)) sent += piece.size();
    ::shutdown(fds[1], SHUT_WR);
  });
  Stream stream(fds[0]);
  HttpResult<Request> result = receiveHTTP(stream);
  std::size_t held = stream.buffer_capacity();
  stream.close();
  browser.join();
  ::close(fds[1]);

  // The fatal check waits until the thread is joined, since leaving the test with a joinable
  // std::thread would terminate the whole program.
  ASSERT_TRUE(std::holds_alternative<ConnError>(result));
  EXPECT_EQ(std::get<ConnError>(result).show(), "ErrorMisc \"receiveHTTP request body too large\"");
  EXPECT_LT(sent, offered);  // the reader stopped at the limit, not at the end
  // This bounds the capacity, not the length, and the factor of two allows for spare room in a
  // buffer that has grown.
  EXPECT_LE(held, 2 * (kMaxRequestLine + Stream::kReadChunk));
}

TEST(ReceiveHttpTest, SocketErrorIsMiscFailure) {
  // The head lacks its closing blank line, so the parser asks for another line and times out. The
  // same cut followed by an end of stream would be accepted as a complete head.
  auto r = receive("GET / HTTP/1.1\r\nHost: h\r\n", /*end_stream=*/false);
  ASSERT_TRUE(std::holds_alternative<ConnError>(r.result));
  EXPECT_EQ(std::get<ConnError>(r.result).show(), "ErrorMisc \"read: timeout\"");
}

TEST(ConnErrorTest, TextForms) {
  EXPECT_EQ(ConnError::closed().show_left(), "Left ErrorClosed");
  // The extra parentheses keep the macro from splitting its argument at the comma inside the
  // braces.
  EXPECT_EQ((ConnError{ConnError::Kind::Reset, {}}).show_left(), "Left ErrorReset");
  EXPECT_EQ(ConnError::parse("bad \"x\"\n").show_left(), "Left (ErrorParse \"bad \\\"x\\\"\\n\")");
  EXPECT_EQ(ConnError::misc("read: timeout").show_left(), "Left (ErrorMisc \"read: timeout\")");
}

TEST(HeadersTest, FindHeaderIgnoresCaseOfKnownNamesOnly) {
  // Two spellings of one known name: the lookup matches both and returns the first, so the value
  // is a.
  Headers hs{{"content-type", "a"}, {"Content-Type", "b"}, {"X-Mine", "c"}};
  EXPECT_EQ(find_header(hs, "Content-Type"), "a");
  EXPECT_EQ(find_header(hs, "X-Mine"), "c");
  EXPECT_EQ(find_header(hs, "x-mine"), std::nullopt);
  // The spelling is specific to the name: capitalising the first letter of each word would give
  // Content-Md5.
  EXPECT_EQ(canonical_header_name("CONTENT-md5"), "Content-MD5");
  EXPECT_EQ(canonical_header_name("te"), "TE");
  EXPECT_EQ(canonical_header_name("x-http-version"), "x-http-version");
}

// Digits are read up to the first character that is not hexadecimal, so 1a; ext gives 1 * 16 + 10
// = 26, and text without a leading digit gives 0. With a cap of 100, hexadecimal 64 is exactly 100
// and 65, which is 101, is held there. A 1 with sixteen zeros is 2 to the power of 64; in a 64-bit
// size it would wrap to 0, the size that ends a chunked body.
TEST(LeadingHexValueTest, ReadsTheLeadingDigitsAndHoldsLargeValuesAtTheCap) {
  constexpr std::size_t kMax = std::numeric_limits<std::size_t>::max();
  struct Case {
    std::string text;
    std::size_t cap;
    std::size_t value;
  };
  const Case cases[] = {
      {"1a; ext", 1000, 26},
      {"FFff\r", kMax, 65535},
      {"", 1000, 0},
      {" 5", 1000, 0},  // no blank may lead
      {"64", 100, 100},
      {"65", 100, 100},
      {"fffffffffff", 100, 100},
      {std::string(40, 'f'), kMax, kMax},  // would wrap many times over
      {"1" + std::string(16, '0'), kMax, kMax},  // one digit past what fits
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(leading_hex_value(c.text, c.cap), c.value);
  }
}

}  // namespace
}  // namespace velmora::orv
