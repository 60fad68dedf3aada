/*
 * Checks logging end to end: a call such as log_timing_line() puts actions on a queue, a runner
 * takes them off and appends text to files, and the test then reads those files from a temporary
 * directory. The helper file() drains the queue on the test's own thread before reading; at() only
 * reads, so tests with a running writer thread first wait with settle() or stop the writer. Log
 * names are relative paths, so the working directory of the whole process decides where a line
 * lands. Many checks cut lines at fixed offsets, which hold only as long as the padded prefixes
 * keep their widths. Two further tests call the time rendering and the masking directly, without a
 * queue.
 */
#include "platform/logging.h"

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "orv/masking.h"
#include "support/console_capture.h"
#include "support/file_size_limit.h"
#include "support/temp_env.h"

namespace velmora::platform {
namespace {

using testing::lines_of;
using testing::read_file;

// A logging-only record over a fresh queue, in a fresh working directory; the
// queue is drained on the test's thread before files are read.
class LogWriters : public ::testing::Test {
 protected:
  // Draining first makes the read see everything queued so far, and errors raised by the actions
  // are printed during this call, on the calling thread. With nothing queued it simply reads the
  // file again.
  std::string file(const std::string& name) {
    drain_log_queue(chan_);
    return read_file(env_.dir() + "/" + name);
  }

  testing::TempEnv env_;
  // Must stay above ref_: members are initialized in declaration order, and ref_ is built from
  // this queue.
  orv::LogChan chan_ = std::make_shared<orv::LogQueue>();
  orv::RefType ref_ = orv::logging_only_record(chan_);
};

TEST(DebugTimeText, UtcWithTrimmedMicrosecondFraction) {
  struct Case {
    double time;
    const char* text;
  } cases[] = {
      {0.0, "1970-01-01 00:00:00 UTC"},
      {1299215167.0891, "2011-03-04 05:06:07.0891 UTC"},
      {1299215167.5, "2011-03-04 05:06:07.5 UTC"},
      {1299215167.000001, "2011-03-04 05:06:07.000001 UTC"},
      {1299215167.9999996, "2011-03-04 05:06:08 UTC"},  // rounds to the next whole second
  };
  for (const auto& c : cases) EXPECT_EQ(debug_time_text(c.time), c.text) << c.time;
}

TEST_F(LogWriters, DebugLineIsPaddedTimeThenMessageUnchanged) {
  double before = orv::wall_clock();
  log_debug_msg(ref_, "first\nsecond line");
  std::string text = file(kDebugLogFile);

  // The prefix is '[' at 0, the time padded to 35 columns at 1 to 35, then "] " at 36 and 37, so
  // 38 characters precede the message. Other tests cut debug lines at 36 or 38 for this reason.
  ASSERT_GE(text.size(), 38u);
  EXPECT_EQ(text[0], '[');
  EXPECT_EQ(text.substr(36), "] first\nsecond line\n");
  // The time text of the moment of the call, padded on the right.
  std::string time = text.substr(1, 35);
  std::string trimmed = time.substr(0, time.find_last_not_of(' ') + 1);
  EXPECT_TRUE(trimmed.ends_with(" UTC")) << trimmed;
  EXPECT_EQ(trimmed.substr(0, 10), debug_time_text(before).substr(0, 10));
  // 23 is the shortest time text: 19 characters of date and time plus " UTC", with no fraction.
  // Below it, the separators checked next at 10, 13 and 16 could lie outside the string.
  ASSERT_GE(trimmed.size(), 23u);
  EXPECT_EQ(trimmed.substr(10, 1) + trimmed.substr(13, 1) + trimmed.substr(16, 1), " ::") << trimmed;
}

// The number is the difference in milliseconds with one decimal, right-aligned in eight columns:
// 10.25 - 10.0 gives 250.0 after three spaces, and 123456.8 fills the field exactly. An end before
// the start is not clamped, so 9.9985 - 10.0 shows as -1.5.
TEST_F(LogWriters, LuaLineHasElapsedMillisecondsAndEchoesToDebugLog) {
  struct Case {
    double start, end;
    const char* line;
  } cases[] = {
      {10.0, 10.25, "[   250.0ms] step"},
      {10.0, 10.0, "[     0.0ms] step"},
      {0.0, 123.45678, "[123456.8ms] step"},
      {10.0, 9.9985, "[    -1.5ms] step"},
  };
  std::string expected_lua, expected_echoes;
  for (const auto& c : cases) {
    log_lua_elapsed(ref_, "step", c.start, c.end);
    expected_lua += std::string(c.line) + "\n";
  }
  EXPECT_EQ(file(kLuaLogFile), expected_lua);
  auto debug = lines_of(file(kDebugLogFile));
  ASSERT_EQ(debug.size(), 4u);
  // Each echo carries the complete lua line, elapsed time included, behind the debug prefix and
  // "lua-log: ".
  for (size_t i = 0; i < debug.size(); ++i) EXPECT_EQ(debug[i].substr(36), std::string("] lua-log: ") + cases[i].line);
}

TEST_F(LogWriters, LuaLogLineGivesTheActionsResultAndTimesIt) {
  int calls = 0;
  int result = lua_log_line(ref_, "timed", [&] {
    ++calls;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return 42;
  });
  // An action that returns void must work as well; it still gets its own timed line.
  lua_log_line(ref_, "nothing", [] {});
  EXPECT_EQ(result, 42);
  EXPECT_EQ(calls, 1);

  auto lines = lines_of(file(kLuaLogFile));
  ASSERT_EQ(lines.size(), 2u);
  // Columns 1 to 8 hold the padded number, and stod skips the leading spaces. Only a lower bound
  // is checked, because sleep_for may sleep longer than asked but not less.
  double ms = std::stod(lines[0].substr(1, 8));
  EXPECT_GE(ms, 20.0);
  EXPECT_EQ(lines[0].substr(9), "ms] timed");
  EXPECT_EQ(lines[1].substr(9), "ms] nothing");
}

TEST_F(LogWriters, RetrievalWritesStartThenWaitAndLoadLines) {
  // Holds the time at which the session's last retrieval ended. It starts empty, so the first
  // retrieval has no wait to measure and writes "start" in that place.
  auto cell = orv::make_cell<std::optional<double>>();

  std::string page = log_retrieval_timing(ref_, "http://h/a.php", cell, [] { return std::string("page"); });
  EXPECT_EQ(page, "page");
  // The first retrieval stored its end time here, which the next one needs to work out its wait.
  ASSERT_TRUE(cell->get().has_value());

  // A pause of 250 ms since the previous retrieval of the session ended.
  cell->set(orv::wall_clock() - 0.25);
  log_retrieval_timing(ref_, "http://h/b.php", cell, [] { return 0; });

  auto http = lines_of(file(kHttpLogFile));
  ASSERT_EQ(http.size(), 4u);
  EXPECT_EQ(http[0], "[          start]   ... doing http://h/a.php");
  EXPECT_TRUE(http[1].starts_with("[")) << http[1];
  EXPECT_EQ(http[1].substr(9), "ms load] http://h/a.php");
  // The digit after the point is left open, since a little time passes between setting the cell
  // and the call.
  EXPECT_TRUE(http[2].starts_with("[   250.")) << http[2];
  EXPECT_EQ(http[2].substr(9), "ms wait]   ... doing http://h/b.php");
  EXPECT_EQ(http[3].substr(9), "ms load] http://h/b.php");

  // Each http line is echoed through the lua log, and the steps to the debug log.
  auto lua = lines_of(file(kLuaLogFile));
  ASSERT_EQ(lua.size(), 4u);
  // A lua prefix is 12 characters long: '[', eight columns of number and "ms]". The http line
  // follows after one space, with its own bracketed prefix intact.
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(lua[i].substr(12), " " + http[i]);
  auto debug = lines_of(file(kDebugLogFile));
  std::vector<std::string> steps;
  for (const auto& line : debug) steps.push_back(line.substr(38));
  // Five debug lines for each of the two retrievals: start, the lua echo of the first http line,
  // action, the echo of the load line, done. Cutting at 38 removes the time and "] ".
  ASSERT_EQ(steps.size(), 10u);
  EXPECT_EQ(steps[0], "log-retrieval/start: http://h/a.php");
  EXPECT_EQ(steps[1], "lua-log: " + lua[0]);
  EXPECT_EQ(steps[2], "log-retrieval/action: " + http[0]);
  EXPECT_EQ(steps[3], "lua-log: " + lua[1]);
  EXPECT_EQ(steps[4], "log-retrieval/done: " + http[1]);
}

// The first http line is queued before the fetch runs, while the load line and the new end time
// follow only a fetch that returns. The exception passes through to the caller, and the cell keeps
// 5.0, so the next wait is still counted from the last retrieval that succeeded.
TEST_F(LogWriters, FailingFetchLeavesOnlyTheFirstHttpLine) {
  auto cell = orv::make_cell<std::optional<double>>(std::optional<double>(5.0));
  EXPECT_THROW(log_retrieval_timing(ref_, "/fail.php", cell,
                                    []() -> std::string { throw orv::UserError("connection refused"); }),
               orv::UserError);
  auto http = lines_of(file(kHttpLogFile));
  ASSERT_EQ(http.size(), 1u);
  EXPECT_TRUE(http[0].ends_with("ms wait]   ... doing /fail.php")) << http[0];
  EXPECT_EQ(cell->get(), std::optional<double>(5.0));
}

// The second argument goes to the debug log and the third, without any prefix, to the timing log.
// The leading spaces of the second line must therefore survive.
TEST_F(LogWriters, TimingLineGoesUnchangedToTimingLog) {
  log_timing_line(ref_, "logtime url: /x", "request: /x");
  log_timing_line(ref_, "second", "  [    1.0ms] step");
  EXPECT_EQ(file(kTimingLogFile), "request: /x\n  [    1.0ms] step\n");
  auto debug = lines_of(file(kDebugLogFile));
  ASSERT_EQ(debug.size(), 2u);
  EXPECT_EQ(debug[0].substr(36), "] logtime url: /x");
}

// A parsed address is written bare, whereas a string subject is quoted with its inner quotes
// escaped. The parameters keep three states apart: a list, an empty list as "Just []", and none at
// all as "Nothing".
TEST_F(LogWriters, FileDownloadRendersSubjectAndMaskedParameters) {
  auto uri = orv::Uri::parse_absolute("http://data.example/items.txt?v=2");
  ASSERT_TRUE(uri);
  log_file_download(ref_, *uri, orv::Params{{"a", "1"}, {"pwd", "0123abcd"}});
  log_file_download(ref_, "proxy:/main.php?x=\"q\"", std::nullopt);
  log_file_download(ref_, "proxy:/inv.php PHPSESSID=secret1", orv::Params{});

  EXPECT_EQ(file(kFilesDownloadedFile),
            "http://data.example/items.txt?v=2  Just [(\"a\",\"1\"),(\"pwd\",\"********\")]\n"
            "\"proxy:/main.php?x=\\\"q\\\"\"  Nothing\n"
            "\"proxy:/inv.php PHPSESSID=********\"  Just []\n");
  auto debug = lines_of(file(kDebugLogFile));
  ASSERT_EQ(debug.size(), 3u);
  EXPECT_EQ(debug[0].substr(36), "] retrieve file: http://data.example/items.txt?v=2");
  EXPECT_EQ(debug[1].substr(36), "] retrieve file: \"proxy:/main.php?x=\\\"q\\\"\"");
}

TEST_F(LogWriters, DetailedLogGoesUnderBaseDirectory) {
  // The flag chooses the directory: true appends under logs/detailed/, false directly under logs/.
  // Two records for one name end up in the same file, in call order.
  append_detailed_log(ref_, true, "Hero-ascension-3.txt", "record one");
  append_detailed_log(ref_, true, "Hero-ascension-3.txt", "record two");
  append_detailed_log(ref_, false, "plain.txt", "x");
  drain_log_queue(chan_);
  EXPECT_EQ(read_file(env_.base() + "logs/detailed/Hero-ascension-3.txt"), "record one\nrecord two\n");
  EXPECT_EQ(read_file(env_.base() + "logs/plain.txt"), "x\n");
  EXPECT_EQ(lines_of(file(kDebugLogFile))[0].substr(36), "] writing log: Hero-ascension-3.txt");

  // The bad name is rejected in the call itself, so the caller gets the exception instead of the
  // queue's runner. From logs/detailed/ this name would lead to logs/escape.txt, and the drain
  // makes sure that no queued action creates it.
  EXPECT_THROW(append_detailed_log(ref_, true, "../escape.txt", "x"), std::exception);
  drain_log_queue(chan_);
  EXPECT_FALSE(std::filesystem::exists(env_.base() + "logs/escape.txt"));
}

TEST_F(LogWriters, UnopenableDebugLogPrintsItsOwnErrorAndOthersGoOn) {
  // A directory under the log's name makes every attempt to open the file for appending fail.
  std::filesystem::create_directory(env_.dir() + "/" + kDebugLogFile);
  log_debug_msg(ref_, "one");
  log_timing_line(ref_, "two", "timing line");

  testing::ConsoleCapture console;
  drain_log_queue(chan_);
  auto out = console.lines();

  // Two errors, because log_timing_line() also sends a debug line. Its timing line is written all
  // the same.
  ASSERT_EQ(out.size(), 2u);
  for (const auto& line : out) {
    EXPECT_TRUE(line.starts_with("log_debug_msg error:")) << line;
    EXPECT_NE(line.find("debug-log.txt"), std::string::npos) << line;
  }
  EXPECT_EQ(file(kTimingLogFile), "timing line\n");
}

TEST_F(LogWriters, WriterHandlerPrintsErrorAndRunsTheNextAction) {
  // An http-log append has no handler of its own: its failure reaches the writer's.
  std::filesystem::create_directory(env_.dir() + "/" + kHttpLogFile);
  // A null cell is accepted for a retrieval outside a session. The call queues two http lines,
  // start and load, and each fails on its own, giving the first two errors; the thrown "boom" is
  // the third.
  log_retrieval_timing(ref_, "/a", nullptr, [] { return 1; });
  enqueue_log_action(ref_, [] { throw orv::UserError("boom"); });
  bool ran = false;
  enqueue_log_action(ref_, [&] { ran = true; });

  testing::ConsoleCapture console;
  drain_log_queue(chan_);
  auto out = console.lines();

  ASSERT_EQ(out.size(), 3u);
  EXPECT_TRUE(out[0].starts_with("writelog error: ")) << out[0];
  EXPECT_NE(out[0].find("http-log.txt"), std::string::npos) << out[0];
  EXPECT_TRUE(out[1].starts_with("writelog error: ")) << out[1];
  EXPECT_EQ(out[2], "writelog error: user error (boom)");
  EXPECT_TRUE(ran);
  EXPECT_EQ(lines_of(file(kLuaLogFile)).size(), 2u);  // the other logs go on
}

TEST_F(LogWriters, WriterThreadRunsActionsInQueueOrder) {
  // Shared ownership lets the actions outlive this function's locals, should the wait below time
  // out and the test return early. The string needs no lock: the writer thread alone changes it,
  // and the test sees just the copy handed over through the promise.
  auto done = std::make_shared<std::promise<std::string>>();
  auto order = std::make_shared<std::string>();
  LogWriter writer;
  writer.start(chan_);
  enqueue_log_action(ref_, [order] { *order += "a"; });
  // An exception in one action must neither end the writer thread nor hold back those behind it.
  enqueue_log_action(ref_, [] { throw std::runtime_error("ignored"); });
  enqueue_log_action(ref_, [order] { *order += "b"; });
  enqueue_log_action(ref_, [order, done] { done->set_value(*order); });
  auto future = done->get_future();
  ASSERT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(future.get(), "ab");
}

// Names are matched whole, so pwdx, mypwd and apwd keep their values. The replacement has the same
// length for every value, so the text does not show how long the value was. An empty value stays
// empty after PHPSESSID= but is masked between quotes. Values also have to be found inside string
// renderings, where each further level adds backslashes before the quotes.
TEST(Masking, SecretPairsAndCookieValues) {
  orv::Params params{{"user", "Hero"}, {"password", "hunter2"}, {"pwd", "abc"}, {"pwdx", "keep"}};
  EXPECT_EQ(show_masked_pairs(params),
            "[(\"user\",\"Hero\"),(\"password\",\"********\"),(\"pwd\",\"********\"),(\"pwdx\",\"keep\")]");
  EXPECT_EQ(show_masked_opt_pairs(std::nullopt), "Nothing");
  EXPECT_EQ(params[1].second, "hunter2");  // the caller's list keeps the real values

  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"PHPSESSID=abc123; path=/", "PHPSESSID=********; path=/"},
      {"a=1; PHPSESSID=x1; PHPSESSID=y2", "a=1; PHPSESSID=********; PHPSESSID=********"},
      {"PHPSESSID=", "PHPSESSID="},
      {"/custom-settings?pwd=0a1b&x=2", "/custom-settings?pwd=********&x=2"},
      {"/p.php?a=1&password=s3cret#top", "/p.php?a=1&password=********#top"},
      {"/p.php?mypwd=visible&apwd=x", "/p.php?mypwd=visible&apwd=x"},
      {"[(\"pwd\",\"a\\\"b\"),(\"x\",\"pwd=1\")]", "[(\"pwd\",\"********\"),(\"x\",\"pwd=********\")]"},
      {"fromList [(\"password\",\"\")]", "fromList [(\"password\",\"********\")]"},
      // The game's status JSON, raw and inside a string rendering of a record.
      {"{\"playerid\":\"7\",\"pwd\":\"0a1b2c\",\"pwdx\":\"keep\"}",
       "{\"playerid\":\"7\",\"pwd\":\"********\",\"pwdx\":\"keep\"}"},
      {"\"{\\\"pwd\\\": \\\"0a1b\\\"}\"", "\"{\\\"pwd\\\": \\\"********\\\"}\""},
      // A turn-log record renders the status rendering once more.
      {R"(("status","\"{\\\"pwd\\\":\\\"0a1b\\\",\\\"x\\\":\\\"1\\\"}\""))",
       R"(("status","\"{\\\"pwd\\\":\\\"********\\\",\\\"x\\\":\\\"1\\\"}\""))"},
      {"no secrets here", "no secrets here"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(mask_text(c.in), c.out) << c.in;
    // Masking masked text must change nothing, because a line can pass through it more than once:
    // an http line is echoed to the lua log and from there to the debug log.
    EXPECT_EQ(mask_text(mask_text(c.in)), c.out) << c.in;
  }
  // mask_cookie() covers the session cookie alone: the pwd pair, which mask_text() would mask,
  // stays as it is.
  EXPECT_EQ(mask_cookie("Cookie: PHPSESSID=abc; pwd=1"), "Cookie: PHPSESSID=********; pwd=1");
}

// The values a request carries mask the lines it made, written after it ended
// too, and no line of any other request; secret names match in any case.
TEST_F(LogWriters, ARequestsValuesMaskOnlyItsOwnLines) {
  {
    // The scope covers this thread until the closing brace. Nothing is drained inside it, so the
    // values have to travel with the queued lines in order to mask them when they are written
    // later.
    orv::RequestSecretsScope request(
        std::make_shared<const orv::SecretSet>(std::vector<std::string>{"lastadv", "w0rdOfTheRequest"}));
    log_debug_msg(ref_, "own: lastadv w0rdOfTheRequest");
    log_file_download(ref_, "proxy:/a.php", orv::Params{{"q", "lastadv"}});
    // Joined at once, so this is always the third debug line, after the message and the download
    // echo. The new thread is outside the scope and its line stays unmasked.
    std::thread([&] { log_debug_msg(ref_, "other thread: lastadv"); }).join();
  }
  log_debug_msg(ref_, "later: lastadv w0rdOfTheRequest");
  log_file_download(ref_, "proxy:/b.php?Password=f00dbar&NewPASSWORD=f00dbar",
                    orv::Params{{"Password", "f00dbar"}, {"q", "lastadv"}});
  std::vector<std::string> debug = lines_of(file(kDebugLogFile));
  ASSERT_EQ(debug.size(), 5u);
  EXPECT_TRUE(debug[0].ends_with("] own: ******** ********")) << debug[0];
  EXPECT_TRUE(debug[2].ends_with("] other thread: lastadv")) << debug[2];
  EXPECT_TRUE(debug[3].ends_with("] later: lastadv w0rdOfTheRequest")) << debug[3];
  EXPECT_EQ(lines_of(file(kFilesDownloadedFile)),
            (std::vector<std::string>{"\"proxy:/a.php\"  Just [(\"q\",\"********\")]",
                                      "\"proxy:/b.php?Password=********&NewPASSWORD=********\"  "
                                      "Just [(\"Password\",\"********\"),(\"q\",\"lastadv\")]"}));
}

TEST_F(LogWriters, EveryLogLineIsMasked) {
  log_debug_msg(ref_, "new_cookie: PHPSESSID=abc123; path=/");
  log_retrieval_timing(ref_, "/custom-settings?pwd=f00d", nullptr, [] { return 0; });
  EXPECT_EQ(file(kDebugLogFile).find("abc123"), std::string::npos);
  EXPECT_EQ(file(kDebugLogFile).find("f00d"), std::string::npos);
  EXPECT_EQ(file(kLuaLogFile).find("f00d"), std::string::npos);
  EXPECT_EQ(lines_of(file(kHttpLogFile))[0], "[          start]   ... doing /custom-settings?pwd=********");

  // The other writers, and an action's own append, mask on the way into the file too.
  log_timing_line(ref_, "logtime url: /a.php?pwd=f00d", "request: /a.php?pwd=f00d");
  log_file_download(ref_, "proxy:/b.php?password=f00d", orv::Params{{"password", "f00d"}});
  append_detailed_log(ref_, true, "Hero-1-detailed.txt", "[(\"requested url\",\"/c.php?pwd=f00d\")]");
  // The action appends by itself without passing through a log function, which shows that
  // append_log_line() masks too.
  enqueue_log_action(ref_, [] { append_log_line("own.txt", "PHPSESSID=f00d", LogFileUse::KeepOpen); });
  drain_log_queue(chan_);
  const std::string files[] = {env_.dir() + "/" + kDebugLogFile, env_.dir() + "/" + kTimingLogFile,
                               env_.dir() + "/" + kFilesDownloadedFile, env_.dir() + "/own.txt",
                               env_.base() + "logs/detailed/Hero-1-detailed.txt"};
  for (const std::string& path : files) {
    std::string text = read_file(path);
    // Finding the mask proves that the line arrived; without this, an empty or missing file would
    // satisfy the next check.
    EXPECT_NE(text.find(kMask), std::string::npos) << path;
    EXPECT_EQ(text.find("f00d"), std::string::npos) << path << ": " << text;
  }
}

TEST_F(LogWriters, ALineThatCannotBeWrittenWholeLeavesNoPartOfItBehind) {
  log_timing_line(ref_, "", "first");
  // Called for its drain: "first" has to be on disk before the size limit applies.
  file(kTimingLogFile);
  testing::ConsoleCapture console;
  {
    // "first" and its newline take 6 bytes, so 58 of the next line's 101 would still fit under 64.
    // That partial write has to be taken back, or "third" would be glued to a row of x. The drain
    // stays inside this block because the limit matters when the action runs, not when it is
    // queued.
    testing::FileSizeLimit limit(64);
    log_timing_line(ref_, "", std::string(100, 'x'));
    drain_log_queue(chan_);
  }
  log_timing_line(ref_, "", "third");
  EXPECT_EQ(file(kTimingLogFile), "first\nthird\n");
  // Searched for in the whole output and not counted, since the debug log meets the limit as well:
  // with an empty message each of its lines takes 39 bytes, and two make 78.
  EXPECT_NE(console.text().find("writelog error: cannot append to timing-log.txt: File too large\n"), std::string::npos)
      << console.text();
}

// The files of the process's open descriptors.
std::set<std::string> open_files() {
  std::set<std::string> paths;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    auto target = std::filesystem::read_symlink(entry.path(), ec);
    if (!ec) paths.insert(target.string());
  }
  return paths;
}

// The same records and files, with a running writer thread.
class WriterThread : public LogWriters {
 protected:
  void SetUp() override { writer_.start(chan_); }

  // Waits until the writer thread has run every action queued before.
  void settle(const orv::RefType& ref) {
    // Queues a marker behind everything else and waits for it. The promise is shared so that a
    // marker running after a timeout still has something to set. A failed ASSERT leaves only this
    // helper, and the test goes on.
    auto done = std::make_shared<std::promise<void>>();
    auto future = done->get_future();
    enqueue_log_action(ref, [done] { done->set_value(); });
    ASSERT_EQ(future.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  }
  void settle() { settle(ref_); }
  std::string at(const std::string& relative) { return read_file(env_.dir() + "/" + relative); }

  // Being a member of the derived class, it is destroyed before the queue and the temporary
  // directory of the base class.
  LogWriter writer_;
};

TEST_F(WriterThread, KeepsItsFilesOpenWithEveryLineOnDiskAndClosesThemAtStop) {
  log_timing_line(ref_, "debug one", "timing one");
  settle();
  // On disk while the writer still runs, through descriptors it keeps.
  EXPECT_EQ(at(kTimingLogFile), "timing one\n");
  // The links in /proc show resolved paths, so the directory has to be resolved too before they
  // are compared.
  std::string dir = std::filesystem::canonical(env_.dir()).string();
  EXPECT_TRUE(open_files().contains(dir + "/" + kTimingLogFile));
  EXPECT_TRUE(open_files().contains(dir + "/" + kDebugLogFile));

  writer_.stop();
  EXPECT_FALSE(writer_.running());
  EXPECT_FALSE(open_files().contains(dir + "/" + kTimingLogFile));
  EXPECT_FALSE(open_files().contains(dir + "/" + kDebugLogFile));
}

TEST_F(WriterThread, StopRunsWhatWasQueuedAndLeavesLaterActionsQueued) {
  std::string expected;
  for (int i = 0; i < 2000; ++i) {
    log_timing_line(ref_, "", "line " + std::to_string(i));
    expected += "line " + std::to_string(i) + "\n";
  }
  // stop() must finish the backlog, two actions per call and thus up to 4000 here, before it
  // returns; the file is read straight afterwards. settle() would time out at this point, as no
  // thread is left to run its marker.
  writer_.stop();
  EXPECT_EQ(at(kTimingLogFile), expected);

  log_timing_line(ref_, "", "after the stop");
  EXPECT_EQ(chan_->size(), 2u);  // its debug line and its timing line wait
  writer_.start(chan_);
  // Starting a writer that is already running is an error for the caller, and the running thread
  // carries on: the lines below are still written.
  EXPECT_THROW(writer_.start(chan_), std::logic_error);
  settle();
  EXPECT_EQ(at(kTimingLogFile), expected + "after the stop\n");
}

// With a thread that keeps adding actions the queue may never be empty, so stop() has to end at
// what was queued before it and not wait for emptiness. It runs in a task of its own so that the
// test can put a time limit on it.
TEST_F(WriterThread, StopEndsWhileAnotherThreadKeepsLogging) {
  std::atomic<bool> done{false};
  std::thread chatter([&] {
    while (!done) log_timing_line(ref_, "", "chatter");
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  auto stopped = std::async(std::launch::async, [&] { writer_.stop(); });
  bool ended = stopped.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  // The result is kept and checked only after the join: returning from a failed ASSERT with the
  // thread still joinable would terminate the process. Ending the chatter also gives a stuck
  // stop() the chance to finish, which the destructor of the async future waits for.
  done = true;
  chatter.join();
  ASSERT_TRUE(ended);
  stopped.get();
  for (const std::string& line : lines_of(at(kTimingLogFile))) ASSERT_EQ(line, "chatter");
}

// The writer keeps its descriptor between lines, and a descriptor follows the file, not the name.
// Before each line it therefore has to notice that the path now leads elsewhere; otherwise
// "second" would go to a deleted file, to old.txt, or to the directory left behind.
TEST_F(WriterThread, AFileMeddledWithMeanwhileGetsTheNextLineWhereItsPathNowPoints) {
  namespace fs = std::filesystem;
  struct Case {
    const char* name;
    std::function<void()> meddle;        // run in the case's own directory
    std::vector<std::pair<const char*, const char*>> files;  // afterwards: path, content
  };
  const Case cases[] = {
      {"removed", [] { fs::remove(kTimingLogFile); }, {{kTimingLogFile, "second\n"}}},
      {"replaced",
       [] {
         testing::write_file("new.txt", "other\n");
         fs::rename("new.txt", kTimingLogFile);
       },
       {{kTimingLogFile, "other\nsecond\n"}}},
      {"moved away", [] { fs::rename(kTimingLogFile, "old.txt"); },
       {{kTimingLogFile, "second\n"}, {"old.txt", "first\n"}}},
      {"another working directory",
       [] {
         fs::create_directory("elsewhere");
         fs::current_path("elsewhere");
       },
       {{kTimingLogFile, "first\n"}, {"elsewhere/timing-log.txt", "second\n"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path dir = fs::path(env_.dir()) / c.name;
    fs::create_directory(dir);
    fs::current_path(dir);
    log_timing_line(ref_, "", "first");
    // "first" must be written, and the file open in the writer, before the meddling begins.
    settle();
    c.meddle();
    log_timing_line(ref_, "", "second");
    // Needed before the next round too: the working directory belongs to the whole process, and a
    // line still queued would land in the next case's directory.
    settle();
    for (const auto& [path, content] : c.files) EXPECT_EQ(read_file((dir / path).string()), content) << path;
  }

  // A detailed log removed between two records, as the log compression does.
  append_detailed_log(ref_, true, "Hero-2-detailed.txt", "one");
  settle();
  fs::remove(env_.base() + "logs/detailed/Hero-2-detailed.txt");
  append_detailed_log(ref_, true, "Hero-2-detailed.txt", "two");
  settle();
  EXPECT_EQ(read_file(env_.base() + "logs/detailed/Hero-2-detailed.txt"), "two\n");
}

TEST_F(WriterThread, TwoThreadsOnOneFileKeepEachLineWholeAndInTheirOrder) {
  // Each thread's lines in its own order, none lost, none torn: with a test
  // drain running beside the writer thread, and with two queues and two writers.
  constexpr int kLines = 2000;
  for (bool two_writers : {false, true}) {
    SCOPED_TRACE(two_writers ? "two writers" : "a drain beside the writer");
    std::string dir = env_.dir() + (two_writers ? "/two" : "/drain");
    std::filesystem::create_directory(dir);
    std::filesystem::current_path(dir);

    // In the first round both threads share one queue, which the writer thread and this thread
    // empty together. In the second each thread has its own queue and writer, and the two meet
    // only at the file.
    orv::LogChan other_chan = two_writers ? std::make_shared<orv::LogQueue>() : chan_;
    orv::RefType other = orv::logging_only_record(other_chan);
    LogWriter other_writer;
    if (two_writers) other_writer.start(other_chan);

    std::atomic<int> running{2};
    auto write_lines = [&](const orv::RefType& ref, const std::string& name) {
      for (int i = 0; i < kLines; ++i) log_timing_line(ref, "", name + " " + std::to_string(i));
      --running;
    };
    std::thread a(write_lines, std::cref(ref_), "a");
    std::thread b(write_lines, std::cref(other), "b");
    // This thread acts as the second runner until both threads have queued their last line; in the
    // round with two writers the loop merely waits.
    while (running > 0)
      if (!two_writers) drain_log_queue(chan_);
    a.join();
    b.join();
    // One marker for each queue; in the round with a shared queue the second just follows the
    // first.
    settle(ref_);
    settle(other);

    // Holds the number expected next from each thread. The threads may interleave freely, but a
    // lost, repeated or swapped line breaks the count: after "a 0" the next line from a has to be
    // "a 1".
    std::map<std::string, int> next{{"a", 0}, {"b", 0}};
    auto lines = lines_of(read_file(dir + "/" + kTimingLogFile));
    EXPECT_EQ(lines.size(), 2u * kLines);
    for (const std::string& line : lines) {
      std::string name = line.substr(0, line.find(' '));
      ASSERT_TRUE(next.contains(name)) << line;
      ASSERT_EQ(line, name + " " + std::to_string(next[name]++));
    }
  }
}

TEST_F(WriterThread, AHugeLineGoesWholeAndMasked) {
  std::string huge(32 << 20, 'x');
  // Both insertions replace as many characters as they bring, 11 and 18, so the length stays at 32
  // MiB. The second ends two characters before the end, which puts one value near each end of the
  // text.
  huge.replace(1000, 11, "?pwd=secret");
  huge.replace(huge.size() - 20, 18, "&password=hunter2&");
  log_timing_line(ref_, "huge: " + huge, huge);
  log_timing_line(ref_, "", "next");
  settle();

  std::string masked = orv::mask_text(huge);
  EXPECT_EQ(masked.find("secret"), std::string::npos);
  EXPECT_EQ(masked.find("hunter2"), std::string::npos);
  // Compared inside EXPECT_TRUE so that a mismatch does not print texts that may be many megabytes
  // long.
  EXPECT_TRUE(at(kTimingLogFile) == masked + "\nnext\n");
  auto debug = lines_of(at(kDebugLogFile));
  ASSERT_EQ(debug.size(), 2u);
  EXPECT_TRUE(debug[0].substr(36) == "] huge: " + masked);
}

}  // namespace
}  // namespace velmora::platform
