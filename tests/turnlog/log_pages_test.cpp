/*
 * Renders pages with render_custom_logs from a directory of log files and checks the HTML, along
 * with decode_log_key, which turns the raw request text into a log's key. The fixture builds a
 * temporary directory, each test puts plain or bzip2 files in it, and page() asks for the list (no
 * key) or for one log. Failures caught while console output is captured are thrown again as
 * orv::UserError, so a failing page and a direct decode_log_key call go through the same helper.
 * Expected log pages follow the summary's rules: the last turn is left out, and turn n is shown as
 * n+1.
 */
#include "turnlog/log_pages.h"

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "orv/types.h"
#include "support/temp_env.h"
#include "turnlog_support.h"

namespace velmora::turnlog {
namespace {

using test::page_line;

// Failures may reach a page: their text never carries the key's own characters.
template <class F>
void expect_failure_without_markup(F&& f) {
  // Only orv::UserError is caught, so another exception type leaves the helper and fails the test
  // through gtest.
  try {
    f();
    ADD_FAILURE() << "no failure";
  } catch (const orv::UserError& e) {
    EXPECT_EQ(std::string(e.what()).find('<'), std::string::npos) << e.what();
  }
}

class LogPages : public ::testing::Test {
 protected:
  LogPages() { std::filesystem::create_directories(dir_); }
  void plain(const std::string& name, const std::string& text = "") { testing::write_file(dir_ + name, text); }
  void compressed(const std::string& name, const std::string& text) { test::write_bz2_file(dir_ + name, text); }
  // The page, with the console lines of the summary swallowed.
  std::string page(const std::optional<std::string>& which) {
    std::string out;
    auto printed = test::printed_by([&] { out = render_custom_logs(which); });
    // printed_by hands a failure back as text instead of letting it through. Without this rethrow
    // a failed page would return an empty string and the tests that expect an exception could not
    // see it.
    if (printed.error) throw orv::UserError(*printed.error);
    return out;
  }

  // Must stay declared before dir_: members are built in declaration order, and dir_'s initialiser
  // calls env_.base().
  testing::TempEnv env_;
  std::string dir_ = env_.base() + "logs/detailed/";
};

TEST_F(LogPages, ListPageGroupsSortsAndEscapes) {
  // The list is built from file names alone, so empty files will do. Neither the Dan files nor
  // notes.txt may show: each has a wrong ending or lacks the number.
  for (const char* name : {"Bob-1-detailed.txt", "Alice-2-detailed.txt", "a-b-5-detailed.txt", "Alice-10-detailed.txt",
                           "Carol-4-detailed.txt", "<x>-1-detailed.txt", "Ann Lee-7-detailed.txt",
                           "a.b-1-detailed.txt", "Alice-007-detailed.txt", "Dan-1-detailed.log",
                           "Dan-1-detailed.txt.gz", "Dan-detailed.txt", "notes.txt"})
    plain(name);
  compressed("Carol-3-detailed.txt.bz2", "");
  // Names sort by byte value, which puts "<x>" before the capitals and "a-b" before "a.b". Numbers
  // within a name run from high to low as numbers, so 10 precedes 7, and 007 is shown as 7. The
  // last hyphen splits name from number, as "a-b-5" shows, and a compressed log's link sits in
  // small tags.
  EXPECT_EQ(page(std::nullopt),
            "<html><table>\n"
            "<tr><td>&lt;x&gt;</td><td><a href=\"custom-logs?which=%3Cx%3E-1\">1</a></td></tr>\n"
            "<tr><td>Alice</td><td><a href=\"custom-logs?which=Alice-10\">10</a>, "
            "<a href=\"custom-logs?which=Alice-7\">7</a>, <a href=\"custom-logs?which=Alice-2\">2</a></td></tr>\n"
            "<tr><td>Ann Lee</td><td><a href=\"custom-logs?which=Ann+Lee-7\">7</a></td></tr>\n"
            "<tr><td>Bob</td><td><a href=\"custom-logs?which=Bob-1\">1</a></td></tr>\n"
            "<tr><td>Carol</td><td><a href=\"custom-logs?which=Carol-4\">4</a>, "
            "<small><a href=\"custom-logs?which=Carol-3\">3</a></small></td></tr>\n"
            "<tr><td>a-b</td><td><a href=\"custom-logs?which=a-b-5\">5</a></td></tr>\n"
            "<tr><td>a.b</td><td><a href=\"custom-logs?which=a%2Eb-1\">1</a></td></tr>\n"
            "</table></html>");
}

TEST_F(LogPages, ListPageOfAnEmptyDirectory) {
  EXPECT_EQ(page(std::nullopt), "<html><table>\n</table></html>");
  std::filesystem::remove_all(env_.base() + "logs");
  EXPECT_EQ(page(std::nullopt), "<html><table>\n</table></html>");  // the directory is made again
}

// Turn 9 is the only finished turn, so the page holds the single label [10]. Its location name
// carries markup characters to show that the summary is escaped on its way into the page.
const std::string kLog = page_line(9, "/adventure.php?snarfblat=15", std::nullopt, "<b>Spooky</b> & 'x'") + "\n" +
                         page_line(10, "/main.php") + "\n";
const std::string kLogPage = "<html><pre>[10] &lt;b&gt;Spooky&lt;/b&gt; &amp; &#39;x&#39;</pre></html>";

TEST_F(LogPages, LogPageFromAPlainOrACompressedLog) {
  plain("Ann Lee-7-detailed.txt", kLog);
  EXPECT_EQ(page("Ann+Lee-7"), kLogPage);

  compressed("Bob-2-detailed.txt.bz2", kLog);
  EXPECT_EQ(page("Bob-2"), kLogPage);

  // With both forms present the compressed one is read.
  plain("Bob-2-detailed.txt", page_line(1, "/main.php") + "\n" + page_line(2, "/x.php") + "\n");
  // The plain file would have given a [2] line for /main.php, so an unchanged page proves which
  // file was read.
  EXPECT_EQ(page("Bob-2"), kLogPage);
  // The list still shows both files, the plain one first, though their links carry the same key.
  auto list = page(std::nullopt);
  EXPECT_NE(list.find("<a href=\"custom-logs?which=Bob-2\">2</a>, <small>"), std::string::npos) << list;

  // A log with one turn has no finished turn, which leaves an empty page rather than a failure.
  plain("Eve-1-detailed.txt", page_line(1, "/main.php") + "\n");
  EXPECT_EQ(page("Eve-1"), "<html><pre></pre></html>");
}

TEST_F(LogPages, LogsThatCannotBeReadFailTheRequest) {
  plain("Ann-1-detailed.txt", kLog);
  // The readable plain Ann-1 log must not be used as a fallback when its compressed form is
  // broken.
  testing::write_file(dir_ + "Ann-1-detailed.txt.bz2", "not bzip2 at all");
  compressed("whole", kLog);
  std::string whole = testing::read_file(dir_ + "whole");
  // A bzip2 stream ends with a 48-bit marker and a 32-bit checksum, ten bytes in all, so this cut
  // leaves the stream without its proper end.
  testing::write_file(dir_ + "Bob-1-detailed.txt.bz2", whole.substr(0, whole.size() - 10));
  // A status the game answered with a turn count the JSON reader takes as infinity.
  plain("Cid-1-detailed.txt", kLog + orv::vt::show_pairs(test::page_pairs(test::status_json("10000000000e300"),
                                                                          "/adventure.php?snarfblat=15")) + "\n");
  // Nobody-1 has no file at all. The last key decodes to a name with '<' in it, which is what
  // gives the check on the message text something to find.
  for (const char* key : {"Ann-1", "Bob-1", "Cid-1", "Nobody-1", "%3Cscript%3E-1"}) {
    SCOPED_TRACE(key);
    expect_failure_without_markup([&] { page(key); });
  }
}

// A compressed log may be bzip2 streams joined one after another (files joined,
// a compressor that writes several): every one is read, as bzip2 -d reads them.
// Anything after the last that is not a whole stream fails the page.
TEST_F(LogPages, ACompressedLogIsReadThroughEveryStream) {
  // Each call overwrites the same scratch file and returns its bytes. The name "part" lacks the
  // form of a log name.
  auto bz = [&](const std::string& text) {
    compressed("part", text);
    return testing::read_file(dir_ + "part");
  };
  // If the reader ended a line where a stream ends, both halves would be broken records and the
  // page would fail.
  const std::size_t cut = kLog.size() / 2 + 3;  // the second stream begins inside a line
  const std::string first = bz(kLog.substr(0, cut)), second = bz(kLog.substr(cut)), empty = bz("");
  struct Case {
    const char* what;
    std::string bytes;
    bool readable;
  } cases[] = {
      {"two streams", first + second, true},
      {"empty streams around them", empty + first + empty + second + empty, true},
      {"text after the last stream", first + second + "tail", false},
      {"zero bytes after the last stream", first + second + std::string(4, '\0'), false},
      {"a cut stream after the first", first + second.substr(0, second.size() - 6), false},
      {"only the magic of a stream after the first", first + "BZh9", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing::write_file(dir_ + "Ann-3-detailed.txt.bz2", c.bytes);
    if (c.readable) EXPECT_EQ(page("Ann-3"), kLogPage);
    else expect_failure_without_markup([&] { page("Ann-3"); });
  }
}

TEST_F(LogPages, KeysNotInTheFormOfAListedKeyAreRefused) {
  plain("Ann-1-detailed.txt", kLog);
  // The form is checked after decoding: %2F, %00 and %0A are refused as the characters they stand
  // for. The others lack a name, lack a number, or have something after the number.
  for (const char* key : {"Ann/x-1", "..%2Fstate%2Fx-1", "Ann%2F-1", "Ann%00-1", "Ann", "Ann-", "-1", "Ann-1a",
                          "", "Ann-1%0A", "%3Cscript%3E"}) {
    SCOPED_TRACE(key);
    expect_failure_without_markup([&] { decode_log_key(key); });
    EXPECT_THROW(page(key), orv::UserError);
  }
  // A percent sign not followed by two hex digits stays as it is, so "100%-1" is its own key. Dots
  // are allowed in a name because a slash is not: "..-2" cannot lead out of the directory.
  struct Accepted {
    const char* raw;
    const char* key;
  } accepted[] = {{"Ann-1", "Ann-1"}, {"Ann%20Lee-7", "Ann Lee-7"}, {"Ann+Lee-7", "Ann Lee-7"}, {"a%2Eb-1", "a.b-1"}, {"a-b-5", "a-b-5"},
                  {"100%-1", "100%-1"}, {"..-2", "..-2"}};
  for (const auto& a : accepted) EXPECT_EQ(decode_log_key(a.raw), a.key);
}

}  // namespace
}  // namespace velmora::turnlog
