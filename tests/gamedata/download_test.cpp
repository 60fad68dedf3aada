/*
 * Checks how a data file is downloaded: load_data_file asks the mirror first, prints one line when
 * that fails and then asks the origin, whose failure goes to the caller as a UserError. Each test
 * sets up answers on the fixture's two fake servers, runs the download with the console captured,
 * and compares the text, the printed lines and often the requests counted by the servers. The
 * addresses come from settings_, which the fixture points at those servers. Later tests call the
 * lower steps directly: the address builders, download_text and the splitting of a table into
 * rows.
 */
#include "gamedata/download.h"

#include <gtest/gtest.h>

#include <chrono>

#include "data_sources.h"
#include "orv/types.h"
#include "orv/version.h"
#include "support/trickling_peer.h"

namespace velmora::gamedata::test {
namespace {

class Download : public DataSources {
 protected:
  // Both helpers read settings_ at the time of the call, so a test that changes an address there
  // has to do so before it asks for one. Mind the order in load_data_file: the origin's address
  // comes before the mirror's.
  std::string mirror_address_of(const std::string& name) { return mirror_address(settings_, name); }
  std::string origin_address_of(const std::string& name) { return data_origin_address(settings_, name); }
};

TEST_F(Download, AnsweringMirrorIsTheTextAndTheOriginIsNotAsked) {
  mirror_file("fullness.txt", "from the mirror");
  // The two servers hold different texts, so the result itself tells which one was used.
  origin_.on("GET", kOriginDataPath + "fullness.txt", FakeResponse::ok("from the origin"));
  std::string text;
  std::string out =
      console([&] { text = load_data_file(settings_, origin_address_of("fullness.txt"), mirror_address_of("fullness.txt")); });

  EXPECT_EQ(text, "from the mirror");
  EXPECT_EQ(out, "");
  EXPECT_EQ(origin_.requests().size(), 0u);
  // A plain GET of its own: the host, a closed connection and the client's name.
  ASSERT_EQ(mirror_.requests().size(), 1u);
  // The raw bytes are compared as a whole, so an added header, another order or another spelling
  // in the client fails here.
  EXPECT_EQ(mirror_.requests()[0].raw, "GET /velmora/files/data-mirror/fullness.txt HTTP/1.1\r\nHost: " +
                                           mirror_.host_and_port() + "\r\nConnection: close\r\nUser-Agent: " +
                                           orv::user_agent_string + "\r\n\r\n");
}

// A mirror that fails in any way gives one line and then the origin's text; the
// origin is asked exactly once.
TEST_F(Download, FailingMirrorFallsBackToTheOrigin) {
  FakeGameServer closed;
  // The address is taken while the server still runs; after stop() it names a port that refuses
  // the connection.
  std::string closed_base = closed.base_uri();
  closed.stop();
  struct Case {
    const char* what;
    std::string mirror;
    std::string expected_line;
  };
  mirror_.on("GET", "/status500", FakeResponse::status(500, "Internal Server Error", "<html>error page</html>"));
  // The expected line reports status 302 for the first address, so a redirect counts as a failure
  // and is not followed. Nothing is registered for "/nothing-here", which gives the 404 of the
  // second case.
  mirror_.on("GET", "/redirected", FakeResponse::redirect("/elsewhere"));
  const Case cases[] = {
      {"error status", mirror_.base_uri() + "/status500",
       "load_data_file exception: user error (download of " + mirror_.base_uri() +
           "/status500 answered with status 500)\n"},
      {"missing file", mirror_.base_uri() + "/nothing-here",
       "load_data_file exception: user error (download of " + mirror_.base_uri() +
           "/nothing-here answered with status 404)\n"},
      {"redirect", mirror_.base_uri() + "/redirected",
       "load_data_file exception: user error (download of " + mirror_.base_uri() +
           "/redirected answered with status 302)\n"},
      {"placeholder host", "http://site.velmora.invalid/velmora/files/data-mirror/a.txt",
       "load_data_file exception: user error (no download from "
       "http://site.velmora.invalid/velmora/files/data-mirror/a.txt: its host is a placeholder under "
       "\".invalid\"; set the address in the environment)\n"},
  };
  origin_.on("GET", kOriginDataPath + "a.txt", FakeResponse::ok("origin text"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The origin's count is taken per case; without the reset the second case would already see
    // two hits.
    origin_.clear_requests();
    std::string text;
    std::string out = console([&] { text = load_data_file(settings_, origin_address_of("a.txt"), c.mirror); });
    EXPECT_EQ(text, "origin text");
    EXPECT_EQ(out, c.expected_line);
    EXPECT_EQ(origin_.hits(kOriginDataPath + "a.txt"), 1);
  }

  // An address nobody listens on: the client's own line, then ours.
  std::string text;
  // This case stays out of the table because the text of a refused connection comes from the
  // system. The checks below compare just the beginnings of the lines.
  std::string out = console([&] { text = load_data_file(settings_, origin_address_of("a.txt"), closed_base + "/a.txt"); });
  EXPECT_EQ(text, "origin text");
  // The client's own failure line comes first.
  EXPECT_EQ(out.rfind("simpleHTTP: ", 0), 0u) << out;
  EXPECT_EQ(lines_beginning(out, "load_data_file exception: user error (simpleHTTP [").size(), 1u) << out;
}

// A mirror that answers with something other than a reply cannot stall or break
// the download: each falls back to the origin.
TEST_F(Download, HostileMirrorAnswersFallBackToTheOrigin) {
  // One byte more than 64 MiB, that is 67108865 bytes. The two cases that use it announce no
  // length, so the excess shows only while the body arrives. The Content-Length case claims
  // 100000000 bytes, also more than that, and sends two.
  const std::string beyond_bound(64 * 1024 * 1024 + 1, 'x');
  const std::pair<const char*, FakeResponse> cases[] = {
      {"hangs up", FakeResponse::hang_up()},
      {"garbage", FakeResponse::raw_bytes("this is not HTTP\r\n\r\n")},
      {"claims a body past the bound",
       FakeResponse::raw_bytes("HTTP/1.1 200 OK\r\nContent-Length: 100000000\r\n\r\nab")},
      {"sends more than the bound without a length",
       FakeResponse::ok(beyond_bound).with_mode(velmora::testing::BodyMode::Close)},
      {"chunks past the bound", FakeResponse::ok(beyond_bound).with_mode(velmora::testing::BodyMode::Chunked, 1 << 20)},
  };
  origin_.on("GET", kOriginDataPath + "a.txt", FakeResponse::ok("origin text"));
  for (const auto& [what, answer] : cases) {
    SCOPED_TRACE(what);
    // Registering the same path again replaces the former answer; the loop depends on it, or later
    // cases would repeat the first one.
    mirror_.on("GET", std::string(kMirrorPath) + "a.txt", answer);
    std::string text;
    std::string out = console([&] { text = load_data_file(settings_, origin_address_of("a.txt"), mirror_address_of("a.txt")); });
    EXPECT_EQ(text, "origin text");
    // The failures differ in their text, so the check is that exactly one line reports a failed
    // exchange, whatever its reason.
    EXPECT_EQ(lines_beginning(out, "load_data_file exception: user error (simpleHTTP [").size(), 1u) << out;
  }
}

// A body that ends before it is whole is no file: a download cut short of its
// length, or a chunked one cut anywhere, fails as a broken connection does, and
// the origin is asked.
TEST_F(Download, ABodyCutShortFallsBackToTheOrigin) {
  const std::string ok_head = "HTTP/1.1 200 OK\r\n";
  const std::string chunked_head = ok_head + "Transfer-Encoding: chunked\r\n\r\n";
  const std::string cut_short = R"(Left (ErrorMisc "read: response body cut short"))";
  // The answers are raw bytes, because each must contradict its own framing. "5\r\nhel" promises
  // five bytes and gives three; "5\r\nhello\r\n" is a whole chunk with no size line after it; with
  // "0\r\n" the last chunk has come but not the empty line that closes the trailer, so the failure
  // is that of the head reader. The 503 page reports the short body and not its status: the body
  // is read to its end before the status is judged.
  const struct {
    const char* what;
    std::string answer;
    std::string failure;
  } cases[] = {
      {"three bytes of a hundred", ok_head + "Content-Length: 100\r\n\r\nabc", cut_short},
      {"nothing of the length", ok_head + "Content-Length: 100\r\n\r\n", cut_short},
      {"one byte short of a large file", ok_head + "Content-Length: 200000\r\n\r\n" + std::string(199999, 'x'),
       cut_short},
      {"an error page cut short", "HTTP/1.1 503 Busy\r\nContent-Length: 50\r\n\r\nbusy", cut_short},
      {"inside a chunk", chunked_head + "5\r\nhel", cut_short},
      {"before the next chunk", chunked_head + "5\r\nhello\r\n", cut_short},
      {"before the trailer's end", chunked_head + "5\r\nhello\r\n0\r\n",
       R"(Left (ErrorMisc "read_head_lines: end of file before the end of the head"))"},
  };
  origin_.on("GET", kOriginDataPath + "a.txt", FakeResponse::ok("origin text"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    mirror_.on("GET", std::string(kMirrorPath) + "a.txt", FakeResponse::raw_bytes(c.answer));
    origin_.clear_requests();
    std::string text;
    std::string out = console([&] { text = load_data_file(settings_, origin_address_of("a.txt"), mirror_address_of("a.txt")); });
    EXPECT_EQ(text, "origin text");
    // The same failure appears twice: first in the client's own line, which names the address,
    // then inside the line of load_data_file, which does not.
    EXPECT_EQ(out, "simpleHTTP: " + c.failure + " while downloading " + mirror_address_of("a.txt") + "\n" +
                       "load_data_file exception: user error (simpleHTTP [" + c.failure + "])\n");
    EXPECT_EQ(origin_.hits(kOriginDataPath + "a.txt"), 1);
  }
  // A whole body of the length given is the file, however it was sent.
  mirror_.on("GET", std::string(kMirrorPath) + "a.txt",
             FakeResponse::raw_bytes(ok_head + "Content-Length: 5\r\n\r\nwhole"));
  // The origin still offers "origin text" here, so "whole" can only have come from the mirror.
  EXPECT_EQ(load_data_file(settings_, origin_address_of("a.txt"), mirror_address_of("a.txt")), "whole");
  mirror_.on("GET", std::string(kMirrorPath) + "a.txt", FakeResponse::raw_bytes(chunked_head + "5\r\nwhole\r\n0\r\n\r\n"));
  EXPECT_EQ(load_data_file(settings_, origin_address_of("a.txt"), mirror_address_of("a.txt")), "whole");
}

// A download ends at its deadline however steadily the peer sends, and fails as
// a broken exchange does: the client's line naming the address, then the origin.
// The idle timeout still ends a download that stops within the deadline.
TEST_F(Download, ASlowMirrorFailsAtTheDeadlineOrTheIdleTimeout) {
  using velmora::testing::TricklingPeer;
  // Two seconds of one byte every 20 ms: past the deadline, never idle.
  TricklingPeer trickling(100, std::chrono::milliseconds(20));
  // Four of the ten promised bytes arrive and then nothing for a minute. With an idle limit of 200
  // ms and a deadline of 60 s, the idle limit is the one that ends it.
  mirror_.on("GET", std::string(kMirrorPath) + "a.txt",
             FakeResponse::raw_bytes("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nhalf").then_stall(60 * 1000));
  origin_.on("GET", kOriginDataPath + "a.txt", FakeResponse::ok("origin text"));
  // Each case sets the limit it is about. A byte every 20 ms restarts an idle wait each time, so
  // after about 15 of the 100 bytes the deadline of 300 ms has to stop the first download by
  // itself.
  const struct {
    const char* what;
    std::string mirror;
    orv::ClientTimeouts timeouts;
    std::string failure;
  } cases[] = {
      {"trickling past the deadline", trickling.base_uri() + "/a.txt", {.total_ms = 300},
       R"(Left (ErrorMisc "read: deadline passed"))"},
      {"stalled within the deadline", mirror_address_of("a.txt"), {.idle_ms = 200, .total_ms = 60 * 1000},
       R"(Left (ErrorMisc "read: timeout"))"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    settings_.downloadTimeouts = c.timeouts;
    std::string text;
    std::string out = console([&] { text = load_data_file(settings_, origin_address_of("a.txt"), c.mirror); });
    EXPECT_EQ(text, "origin text");
    EXPECT_EQ(out, "simpleHTTP: " + c.failure + " while downloading " + c.mirror + "\n" +
                       "load_data_file exception: user error (simpleHTTP [" + c.failure + "])\n");
  }
  // One connection means that a mirror which ran out of time is not tried a second time.
  EXPECT_EQ(trickling.connections(), 1);
}

// Only plain http is spoken: another scheme is refused before any connection,
// never sent in clear to the host's port 80.
TEST_F(Download, AddressesOtherThanHttpAreRefused) {
  mirror_.on("GET", "/a.txt", FakeResponse::ok("plain"));
  for (const std::string scheme : {"https", "HTTPS", "ftp", "file"}) {
    SCOPED_TRACE(scheme);
    // The address carries the mirror's real host and port, so a client that ignored the scheme
    // would reach "/a.txt" and get "plain" instead of failing.
    std::string address = scheme + "://" + mirror_.host_and_port() + "/a.txt";
    try {
      download_text(settings_, address);
      ADD_FAILURE() << "no failure";
    } catch (const orv::UserError& e) {
      // The message repeats the scheme as it was written: "HTTPS" is not turned into lower case.
      EXPECT_EQ(std::string(e.what()),
                "no download from " + address + ": its scheme is \"" + scheme + "\", and only plain http is spoken (no TLS)");
    }
  }
  // This count has to come before the next download, which does reach the mirror. That one shows
  // that "HTTP" in capitals is accepted as plain http.
  EXPECT_EQ(mirror_.requests().size(), 0u);
  EXPECT_EQ(download_text(settings_, "HTTP://" + mirror_.host_and_port() + "/a.txt"), "plain");
}

// Nothing is registered on the mirror, so its 404 is printed and swallowed. The origin's 503 is
// thrown and not printed by load_data_file; its text lacks the "user error (...)" that the printed
// line puts around a failure.
TEST_F(Download, OriginFailureAfterTheMirrorsRaises) {
  origin_.on("GET", kOriginDataPath + "a.txt", FakeResponse::status(503, "Service Unavailable", "busy"));
  std::string out = console([&] {
    try {
      load_data_file(settings_, origin_address_of("a.txt"), mirror_address_of("a.txt"));
      ADD_FAILURE() << "no failure";
    } catch (const orv::UserError& e) {
      EXPECT_EQ(std::string(e.what()), "download of " + origin_address_of("a.txt") + " answered with status 503");
    }
  });
  EXPECT_EQ(out, "load_data_file exception: user error (download of " + mirror_address_of("a.txt") +
                     " answered with status 404)\n");
}

// The placeholder defaults fail at once, before any name lookup could stall.
TEST_F(Download, PlaceholderDefaultsFailAtOnce) {
  Settings defaults = Settings::defaults();
  // The last two addresses widen the rule: the host is compared without regard to case, a final
  // dot does not hide the ending, and the bare name "invalid" counts as well.
  for (const std::string& address :
       {mirror_address(defaults, "items.txt"), data_origin_address(defaults, "items.txt"),
        userscript_address(defaults, "1.user.js"), defaults.semiraresOrigin,
        std::string("http://UPPER.INVALID./x"), std::string("http://invalid/x")}) {
    SCOPED_TRACE(address);
    auto started = std::chrono::steady_clock::now();
    EXPECT_THROW(download_text(defaults, address), orv::UserError);
    // A refusal made from the address alone takes far less than a second; one that waited for a
    // name server might not.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
  }
  // A name that merely contains the word is an ordinary host.
  EXPECT_EQ(download_uri("http://invalid.example.test/x").host(), "invalid.example.test");
}

TEST_F(Download, AddressesJoinTheSettingsAndTheFixedPaths) {
  Settings s{.siteUrl = "http://site.test:81/", .dataOrigin = "http://origin.test/data/",
             .userscriptsUrl = "http://scripts.test", .semiraresOrigin = "http://x.test/s.c"};
  EXPECT_EQ(mirror_address(s, "items.txt"), "http://site.test:81/velmora/files/data-mirror/items.txt");
  EXPECT_EQ(data_origin_address(s, "items.txt"), "http://origin.test/data/items.txt");
  EXPECT_EQ(userscript_address(s, "1.user.js"), "http://scripts.test/scripts/source/1.user.js");
  EXPECT_EQ(site_address(s, "/velmora/latest-version"), "http://site.test:81/velmora/latest-version");
}

TEST(DataTableRows, LinesAndFields) {
  struct Case {
    const char* what;
    std::string text;
    std::vector<Row> rows;
  };
  // The first line is dropped whatever it holds, then lines are split at tabs. In "head\n\n#c\n
  // #x\n" the empty line and "#c" go, but " #x" begins with a blank and so stays as a row of one
  // field. Empty fields are kept, so the column numbers hold.
  const Case cases[] = {
      {"only the first line", "a\tb\n", {}},
      {"first line dropped even when it looks like data", "1\tx\n2\ty", {{"2", "y"}}},
      {"empty and comment lines dropped, a blank before # kept", "head\n\n#c\n #x\n", {{" #x"}}},
      {"an empty middle field", "head\na\t\tb\n", {{"a", "", "b"}}},
      {"a final tab gives an empty last field", "head\na\t\n", {{"a", ""}}},
      {"a carriage return stays in the last field", "head\r\na\tb\r\n", {{"a", "b\r"}}},
      {"a single line feed is one empty first line", "\n", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(data_table_rows("t.txt", c.text), c.rows);
  }
  // An empty text has not even a first line to drop and is an error, unlike "\n" above, which is a
  // table without rows.
  EXPECT_THROW(data_table_rows("t.txt", ""), orv::UserError);
}

TEST_F(Download, FetchDataTableKeepsWhatTheReaderGives) {
  mirror_file("t.txt", "head\nkeep\t1\nskip\t2\nkeep\t3\n");
  // The reader sees one row at a time and drops it by returning nothing. Of the rows keep 1, skip
  // 2 and keep 3, the values "1" and "3" remain, in the order of the file.
  auto values = fetch_data_table(settings_, "t.txt", [](const Row& row) -> std::optional<std::string> {
    if (row[0] != "keep") return std::nullopt;
    return row[1];
  });
  EXPECT_EQ(values, (std::vector<std::string>{"1", "3"}));
}

}  // namespace
}  // namespace velmora::gamedata::test
