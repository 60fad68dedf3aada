/*
 * Checks how the client turns a URI and parameters into request bytes and how it reads answers
 * back. The request tests compare wire text directly. The ResponseReading tests script raw answers
 * on a fake server and fetch them through send_over_connection, with one server and one connection
 * shared by all fetches within a test. Failures are checked twice, as the exception the caller
 * gets and as the text printed on the console. The ResponseLimits tests set up their own server
 * and go past each size bound.
 */
#include "orv/http_client.h"

#include <gtest/gtest.h>

#include "orv/connection.h"
#include "orv/types.h"
#include "support/console_capture.h"
#include "support/fake_game_server.h"
#include "orv/form_encoding.h"

namespace velmora::orv {
namespace {

using testing::BodyMode;
using testing::FakeGameServer;
using testing::FakeResponse;

// The parse result is dereferenced unchecked, so the text must be a valid absolute URI.
Uri absolute(const std::string& text) { return *Uri::parse_absolute(text); }

TEST(MakeRequest, WireFormOfGetsAndPosts) {
  struct Case {
    const char* name;
    std::optional<std::string> cookie;
    std::string uri;
    // The parameters choose the method: nullopt gives a GET, while a list, even an empty one,
    // gives a POST with Content-Type and Content-Length.
    OptParams params;
    std::string wire;
  };
  // Content-Length counts the encoded form. For the form post, action=set is 10 bytes, the joining
  // & is 1, text= is 5 and a+b%26c is 7, which makes 23. A query already in the URI is not encoded
  // again, so %41+b goes out untouched.
  const Case cases[] = {
      {"get without cookie", std::nullopt, "http://game.test/main.php", std::nullopt,
       "GET /main.php HTTP/1.1\r\nHost: game.test\r\nUser-Agent: UA\r\n\r\n"},
      {"empty path and a port", std::nullopt, "http://game.test:8080", std::nullopt,
       "GET / HTTP/1.1\r\nHost: game.test:8080\r\nUser-Agent: UA\r\n\r\n"},
      {"path beginning with two slashes", std::nullopt, "http://game.test//a.php?x=1", std::nullopt,
       "GET //a.php?x=1 HTTP/1.1\r\nHost: game.test\r\nUser-Agent: UA\r\n\r\n"},
      {"query sent as written", "PHPSESSID=abc", "http://game.test/inv.php?which=2&x=%41+b", std::nullopt,
       "GET /inv.php?which=2&x=%41+b HTTP/1.1\r\nHost: game.test\r\nCookie: PHPSESSID=abc\r\nUser-Agent: UA\r\n\r\n"},
      {"form post", "PHPSESSID=abc", "http://game.test/actionbar.php", Params{{"action", "set"}, {"text", "a b&c"}},
       "POST /actionbar.php HTTP/1.1\r\nHost: game.test\r\nCookie: PHPSESSID=abc\r\nUser-Agent: UA\r\n"
       "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: 23\r\n\r\naction=set&text=a+b%26c"},
      {"empty form is still a post", std::nullopt, "http://game.test/a.php", Params{},
       "POST /a.php HTTP/1.1\r\nHost: game.test\r\nUser-Agent: UA\r\n"
       "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: 0\r\n\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto [uri, request] = make_request("UA", c.cookie, absolute(c.uri), c.params);
    // The request line holds only path and query, so the full URI has to come back beside the
    // request for the caller to know where to connect.
    EXPECT_EQ(uri, absolute(c.uri));
    EXPECT_EQ(wire_form(request), c.wire);
  }
}

TEST(FormEncode, EscapesAllButTheKeptCharacters) {
  // Names are escaped like values. A literal plus must become %2B because a bare plus stands for a
  // blank.
  EXPECT_EQ(form_encode({{"a&b=c+d", "x y%z"}}), "a%26b%3Dc%2Bd=x+y%25z");
  // Characters such as / ? # and ; pass through unescaped, which is looser than many form
  // encoders.
  EXPECT_EQ(form_encode({{"k", "-_.~:/?#[]!$'()*,;@"}}), "k=-_.~:/?#[]!$'()*,;@");
  // Escaping works byte by byte with upper-case hex digits: the single byte E9 becomes %E9,
  // whatever the text encoding.
  EXPECT_EQ(form_encode({{"e", "caf\xE9"}, {"nl", "\n\"<>"}}), "e=caf%E9&nl=%0A%22%3C%3E");
  EXPECT_EQ(form_encode({}), "");
}

// Answers read over a real connection to the fake server, one raw answer each.
class ResponseReading : public ::testing::Test {
 protected:
  // Serves the raw bytes at one fixed path and fetches them. Each call registers that path again,
  // so the case loops rely on the latest registration being the one served.
  ServerReply fetch(const std::string& raw, const std::string& method = "GET") {
    game_.on("*", "/page.php", FakeResponse::raw_bytes(raw));
    auto made = make_request("UA", std::nullopt, absolute(game_.base_uri() + "/page.php"), std::nullopt);
    // make_request yields only GET or POST here, so another method such as HEAD is put in
    // afterwards. The route is registered for "*" to match it.
    made.second.method = method;
    return send_over_connection(connection_, std::move(made));
  }
  // Gives the shown text of the exception. If nothing is thrown, the returned words match none of
  // the expected texts, so the calling test still fails.
  std::string failure(const std::string& raw) {
    try {
      fetch(raw);
    } catch (const std::exception& e) {
      return show_exception(e);
    }
    return "no failure";
  }

  // Must stay declared before connection_, whose initializer asks it for its address; members are
  // initialized in declaration order.
  FakeGameServer game_;
  ServerConnection connection_ = make_server_connection(game_.base_uri());
};

TEST_F(ResponseReading, BodiesByLengthChunksAndClose) {
  struct Case {
    const char* name;
    std::string raw;
    std::string body;
    // The status code as its three digits, so 204 is {2, 0, 4}.
    std::array<int, 3> code;
  };
  // The chunk size is hexadecimal: 1a is 1 * 16 + 10 = 26, the number of x bytes that follow. The
  // blanks and the capital in the coding name must not matter.
  const std::string chunked_26 = "HTTP/1.1 200 OK\r\nTransfer-Encoding:  Chunked \r\n\r\n1a; ext\r\n" +
                                 std::string(26, 'x') + "\r\n0\r\nX-Trailer: t\r\n\r\n";
  // Status comes before length: 204 ignores its Content-Length of 3. A body shorter than its
  // length is no failure; the 500 answer promises 10 bytes and yields the 5 that came.
  const Case cases[] = {
      {"length, extra bytes left unread", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhelloEXTRA", "hello", {2, 0, 0}},
      {"chunked with extension and trailer", chunked_26, std::string(26, 'x'), {2, 0, 0}},
      {"several chunks", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\nA\r\n0123456789\r\n0\r\n\r\n",
       "abc0123456789", {2, 0, 0}},
      {"interim 100 skipped", "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", "ok", {2, 0, 0}},
      {"204 reads no body", "HTTP/1.1 204 No Content\r\nContent-Length: 3\r\n\r\nabc", "", {2, 0, 4}},
      {"304 reads no body", "HTTP/1.1 304 Not Modified\r\n\r\nleftover", "", {3, 0, 4}},
      {"302 keeps its body", "HTTP/1.1 302 Found\r\nLocation: /x.php\r\nContent-Length: 4\r\n\r\nmove", "move", {3, 0, 2}},
      {"bare line feeds", "HTTP/1.1 404 Not Found\nContent-Length: 3\n\nnah", "nah", {4, 0, 4}},
      {"body cut short", "HTTP/1.1 500 Oops\r\nContent-Length: 10\r\n\r\nshort", "short", {5, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // All cases share one connection, so bytes left unread by one answer, such as EXTRA, must not
    // show up in the next.
    ServerReply reply = fetch(c.raw);
    EXPECT_EQ(reply.body, c.body);
    EXPECT_EQ(reply.code, c.code);
    // Trailer fields are read past and do not join the reply's headers, unlike in receiveHTTP,
    // which adds them to the request.
    for (const auto& [name, value] : reply.headers) EXPECT_NE(name, "X-Trailer");
  }
}

TEST_F(ResponseReading, BodyToTheCloseWarns) {
  // Has to exist before the fetch, since the warning is printed while the body is being read.
  testing::ConsoleCapture console;
  // With neither a length nor chunks, the body runs to the end of the stream, and line breaks
  // inside it are data.
  ServerReply reply = fetch("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n\r\nall of it\r\nuntil the end");
  std::string out = console.text();
  EXPECT_EQ(reply.body, "all of it\r\nuntil the end");
  EXPECT_NE(out.find("WARNING! No content-length header!\n"), std::string::npos);
}

TEST_F(ResponseReading, HeadersAndVersion) {
  ServerReply reply =
      fetch("HTTP/1.0 200 Fine By Me\r\nset-cookie: a=1\r\nX-Folded: one\r\n two\r\nContent-Length: 0\r\n\r\n");
  // The 1.0 version is recorded as a header put in front of the real ones. The folded line is
  // joined to its header with a single blank, and the order of arrival is kept.
  HeaderPairs expected{{"X-HTTP-Version", "HTTP/1.0"}, {"Set-Cookie", "a=1"}, {"X-Folded", "one two"},
                       {"Content-Length", "0"}};
  EXPECT_EQ(reply.headers, expected);
}

TEST_F(ResponseReading, HeadRequestGetsNoBody) {
  // The same answer to a GET would give "hello". The reader has to look at the request's method,
  // not just at the answer's head.
  ServerReply reply = fetch("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", "HEAD");
  EXPECT_EQ(reply.body, "");
}

TEST_F(ResponseReading, FailureTexts) {
  struct Case {
    std::string raw;
    std::string shown;
  };
  // The whole code and the whole length must be valid: 2000 is not cut to 200, and 12abc is
  // refused although receiveHTTP would read 12 from it.
  const Case cases[] = {
      {"HTTP/1.1 999 Huh\r\n\r\n",
       R"(user error (getresp: Left (ErrorParse "Invalid response: Response code 999 not recognised")))"},
      {"HTTP/1.1 2000 Long\r\n\r\n",
       R"(user error (getresp: Left (ErrorParse "Invalid response: Response code 2000 not recognised")))"},
      {"HTTP/1.1 200 OK\r\nContent-Length: 12abc\r\n\r\nhello",
       R"(user error (getresp: Left (ErrorParse "unrecognized content-length value 12abc")))"},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked, gzip\r\n\r\n",
       R"(user error (getresp: Left (ErrorParse "switchResponse Unknown Transfer-Encoding")))"},
      {"HTTP/1.1\r\n\r\n",
       R"(user error (getresp: Left (ErrorParse "parseResponseHead Response status line parse failure: HTTP/1.1")))"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.raw);
    testing::ConsoleCapture console;
    std::string shown = failure(c.raw);
    std::string out = console.text();
    EXPECT_EQ(shown, c.shown);
    // Takes off the 12 characters of "user error (" and then the closing parenthesis, leaving the
    // inner text that starts with "getresp:".
    std::string getresp = c.shown.substr(std::string("user error (").size());
    getresp.pop_back();
    // The console must show the inner text first and the full error on the very next line.
    EXPECT_NE(out.find(getresp + "\nconnchan error: " + c.shown + "\n"), std::string::npos) << out;
  }
}

TEST_F(ResponseReading, EndInsideTheHeadFailsTheJob) {
  testing::ConsoleCapture console;
  // An answer whose head breaks off is an error, whereas receiveHTTP accepts a request head ended
  // by the end of the stream.
  std::string shown = failure("HTTP/1.1 200 OK\r\nContent-Le");
  std::string out = console.text();
  EXPECT_NE(shown.find("end of file"), std::string::npos) << shown;
  EXPECT_NE(out.find("connchan error: " + shown), std::string::npos) << out;
}

TEST_F(ResponseReading, A417IsSentAgainOnceOnly) {
  FakeResponse expectation_failed = FakeResponse::status(417, "Expectation Failed");
  // The connection has to survive the 417, because the second attempt is expected on the same one.
  expectation_failed.keep_open = true;

  // The single-use answer is taken first and the standing one serves the repeat, so the client
  // sees 417 and then 200.
  game_.once("GET", "/once.php", expectation_failed);
  game_.on("GET", "/once.php", FakeResponse::ok("second time lucky"));
  ServerReply reply = send_over_connection(
      connection_, make_request("UA", std::nullopt, absolute(game_.base_uri() + "/once.php"), std::nullopt));
  EXPECT_EQ(reply.body, "second time lucky");
  auto sent = game_.requests();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].raw, sent[1].raw);
  EXPECT_EQ(sent[0].connection, sent[1].connection);

  game_.on("GET", "/always.php", expectation_failed);
  reply = send_over_connection(
      connection_, make_request("UA", std::nullopt, absolute(game_.base_uri() + "/always.php"), std::nullopt));
  // A second 417 is handed to the caller as an ordinary reply. Two hits mean one resend and no
  // loop.
  EXPECT_EQ(reply.code, (std::array<int, 3>{4, 1, 7}));
  EXPECT_EQ(game_.hits("/always.php"), 2);
}

// A chunked answer whose chunk-size lines carry long extensions and whose chunks
// hold one byte each: every byte of the chunked form counts against the body
// limit, and the stream holds no more than a line and a read chunk at a time.
TEST(ResponseLimits, ChunkFramingCountsAgainstTheBodyLimitAndMemoryStaysBounded) {
  FakeGameServer game;
  // One data byte costs 60007 bytes: 2 for the size and semicolon, 60000 of extension, 2 for the
  // line end, 1 of data and 2 more for its line end. The size line has to stay within
  // kMaxResponseLine, or the line bound would fail first.
  const std::string piece = "1;" + std::string(60000, 'a') + "\r\nx\r\n";
  // The division rounds down, so the offer ends less than one piece short of 32 MiB beyond the
  // limit.
  game.on("GET", "/big.php", FakeResponse::raw_bytes("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n")
                                 .then_repeat(piece, (kMaxResponseBody + 32 * 1024 * 1024) / piece.size()));
  auto [uri, request] = make_request("UA", std::nullopt, absolute(game.base_uri() + "/big.php"), std::nullopt);
  // Uses the stream directly instead of a ServerConnection, so its buffer can still be measured
  // after the failure.
  std::unique_ptr<Stream> stream = openTCPConnection(game.base_uri());
  stream->write(wire_form(request));
  try {
    switchResponse(*stream, true, read_response_head(*stream), request);
    ADD_FAILURE() << "no failure";
  } catch (const StreamError& e) {
    EXPECT_STREQ(e.what(), "read: response body too large");
  }
  EXPECT_LE(stream->buffer_capacity(), 2 * (kMaxResponseLine + Stream::kReadChunk));
}

// Past each bound the job fails with a text that names the bound.
TEST(ResponseLimits, EachBoundFailsTheJob) {
  FakeGameServer game;
  ServerConnection connection = make_server_connection(game.base_uri());
  // The line limit is already used up by the filler, so the name in front pushes the line over it.
  std::string long_header = "X-Long: " + std::string(kMaxResponseLine, 'h') + "\r\n";
  // Each line is 1012 bytes, and lines are added until their sum passes the head limit, so the
  // total is what fails and not a single line.
  std::string many_headers;
  while (many_headers.size() <= kMaxResponseHead) many_headers += "X-Filler: " + std::string(1000, 'f') + "\r\n";
  struct Case {
    const char* name;
    std::string raw;
    std::string error;
  };
  // The trailer is held to the same bound as the head. The length case sends no body at all, so
  // the declared number alone must cause the failure.
  const Case cases[] = {
      {"a header line", "HTTP/1.1 200 OK\r\n" + long_header + "Content-Length: 0\r\n\r\n", "read: line too long"},
      {"the head", "HTTP/1.1 200 OK\r\n" + many_headers + "Content-Length: 0\r\n\r\n", "read: response head too large"},
      {"a chunk-size line", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5;" +
                                std::string(kMaxResponseLine, 'e') + "\r\nhello\r\n0\r\n\r\n",
       "read: line too long"},
      {"the trailer", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n" + many_headers + "\r\n",
       "read: response head too large"},
      {"a length", "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(kMaxResponseBody + 1) + "\r\n\r\n",
       "read: response body too large"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    game.on("GET", "/limit.php", FakeResponse::raw_bytes(c.raw));
    testing::ConsoleCapture console;
    try {
      send_over_connection(connection, make_request("UA", std::nullopt, absolute(game.base_uri() + "/limit.php"),
                                                    std::nullopt));
      ADD_FAILURE() << "no failure";
    } catch (const StreamError& e) {
      EXPECT_EQ(e.what(), c.error);
    }
    // Exactly one line is printed. Parse failures print a getresp line before it, but stream
    // errors do not.
    EXPECT_EQ(console.lines(), std::vector<std::string>{"connchan error: " + c.error});
  }
}

}  // namespace
}  // namespace velmora::orv
