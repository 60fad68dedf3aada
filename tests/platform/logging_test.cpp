#include "platform/logging.h"

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_env.h"

namespace velmora::platform {
namespace {

using testing::lines_of;
using testing::read_file;

// A logging-only record over a fresh queue, in a fresh working directory; the
// queue is drained on the test's thread before files are read.
class LogWriters : public ::testing::Test {
 protected:
  std::string file(const std::string& name) {
    drain_log_queue(chan_);
    return read_file(env_.dir() + "/" + name);
  }

  testing::TempEnv env_;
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

  ASSERT_GE(text.size(), 38u);
  EXPECT_EQ(text[0], '[');
  EXPECT_EQ(text.substr(36), "] first\nsecond line\n");
  // The time text of the moment of the call, padded on the right.
  std::string time = text.substr(1, 35);
  std::string trimmed = time.substr(0, time.find_last_not_of(' ') + 1);
  EXPECT_TRUE(trimmed.ends_with(" UTC")) << trimmed;
  EXPECT_EQ(trimmed.substr(0, 10), debug_time_text(before).substr(0, 10));
  ASSERT_GE(trimmed.size(), 23u);
  EXPECT_EQ(trimmed.substr(10, 1) + trimmed.substr(13, 1) + trimmed.substr(16, 1), " ::") << trimmed;
}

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
  for (size_t i = 0; i < debug.size(); ++i) EXPECT_EQ(debug[i].substr(36), std::string("] lua-log: ") + cases[i].line);
}

TEST_F(LogWriters, LuaLogLineGivesTheActionsResultAndTimesIt) {
  int calls = 0;
  int result = lua_log_line(ref_, "timed", [&] {
    ++calls;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return 42;
  });
  lua_log_line(ref_, "nothing", [] {});
  EXPECT_EQ(result, 42);
  EXPECT_EQ(calls, 1);

  auto lines = lines_of(file(kLuaLogFile));
  ASSERT_EQ(lines.size(), 2u);
  double ms = std::stod(lines[0].substr(1, 8));
  EXPECT_GE(ms, 20.0);
  EXPECT_EQ(lines[0].substr(9), "ms] timed");
  EXPECT_EQ(lines[1].substr(9), "ms] nothing");
}

TEST_F(LogWriters, RetrievalWritesStartThenWaitAndLoadLines) {
  auto cell = orv::make_cell<std::optional<double>>();

  std::string page = log_retrieval_timing(ref_, "http://h/a.php", cell, [] { return std::string("page"); });
  EXPECT_EQ(page, "page");
  ASSERT_TRUE(cell->get().has_value());

  // A pause of 250 ms since the previous retrieval of the session ended.
  cell->set(orv::wall_clock() - 0.25);
  log_retrieval_timing(ref_, "http://h/b.php", cell, [] { return 0; });

  auto http = lines_of(file(kHttpLogFile));
  ASSERT_EQ(http.size(), 4u);
  EXPECT_EQ(http[0], "[          start]   ... doing http://h/a.php");
  EXPECT_TRUE(http[1].starts_with("[")) << http[1];
  EXPECT_EQ(http[1].substr(9), "ms load] http://h/a.php");
  EXPECT_TRUE(http[2].starts_with("[   250.")) << http[2];
  EXPECT_EQ(http[2].substr(9), "ms wait]   ... doing http://h/b.php");
  EXPECT_EQ(http[3].substr(9), "ms load] http://h/b.php");

  // Each http line is echoed through the lua log, and the steps to the debug log.
  auto lua = lines_of(file(kLuaLogFile));
  ASSERT_EQ(lua.size(), 4u);
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(lua[i].substr(12), " " + http[i]);
  auto debug = lines_of(file(kDebugLogFile));
  std::vector<std::string> steps;
  for (const auto& line : debug) steps.push_back(line.substr(38));
  ASSERT_EQ(steps.size(), 10u);
  EXPECT_EQ(steps[0], "log-retrieval/start: http://h/a.php");
  EXPECT_EQ(steps[1], "lua-log: " + lua[0]);
  EXPECT_EQ(steps[2], "log-retrieval/action: " + http[0]);
  EXPECT_EQ(steps[3], "lua-log: " + lua[1]);
  EXPECT_EQ(steps[4], "log-retrieval/done: " + http[1]);
}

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

TEST_F(LogWriters, TimingLineGoesUnchangedToTimingLog) {
  log_timing_line(ref_, "logtime url: /x", "request: /x");
  log_timing_line(ref_, "second", "  [    1.0ms] step");
  EXPECT_EQ(file(kTimingLogFile), "request: /x\n  [    1.0ms] step\n");
  auto debug = lines_of(file(kDebugLogFile));
  ASSERT_EQ(debug.size(), 2u);
  EXPECT_EQ(debug[0].substr(36), "] logtime url: /x");
}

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
  append_detailed_log(ref_, true, "Hero-ascension-3.txt", "record one");
  append_detailed_log(ref_, true, "Hero-ascension-3.txt", "record two");
  append_detailed_log(ref_, false, "plain.txt", "x");
  drain_log_queue(chan_);
  EXPECT_EQ(read_file(env_.base() + "logs/detailed/Hero-ascension-3.txt"), "record one\nrecord two\n");
  EXPECT_EQ(read_file(env_.base() + "logs/plain.txt"), "x\n");
  EXPECT_EQ(lines_of(file(kDebugLogFile))[0].substr(36), "] writing log: Hero-ascension-3.txt");

  EXPECT_THROW(append_detailed_log(ref_, true, "../escape.txt", "x"), std::exception);
  drain_log_queue(chan_);
  EXPECT_FALSE(std::filesystem::exists(env_.base() + "logs/escape.txt"));
}

TEST_F(LogWriters, UnopenableDebugLogPrintsItsOwnErrorAndOthersGoOn) {
  std::filesystem::create_directory(env_.dir() + "/" + kDebugLogFile);
  log_debug_msg(ref_, "one");
  log_timing_line(ref_, "two", "timing line");

  ::testing::internal::CaptureStdout();
  drain_log_queue(chan_);
  auto out = lines_of(::testing::internal::GetCapturedStdout());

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
  log_retrieval_timing(ref_, "/a", nullptr, [] { return 1; });
  enqueue_log_action(ref_, [] { throw orv::UserError("boom"); });
  bool ran = false;
  enqueue_log_action(ref_, [&] { ran = true; });

  ::testing::internal::CaptureStdout();
  drain_log_queue(chan_);
  auto out = lines_of(::testing::internal::GetCapturedStdout());

  ASSERT_EQ(out.size(), 3u);
  EXPECT_TRUE(out[0].starts_with("writelog error: ")) << out[0];
  EXPECT_NE(out[0].find("http-log.txt"), std::string::npos) << out[0];
  EXPECT_TRUE(out[1].starts_with("writelog error: ")) << out[1];
  EXPECT_EQ(out[2], "writelog error: user error (boom)");
  EXPECT_TRUE(ran);
  EXPECT_EQ(lines_of(file(kLuaLogFile)).size(), 2u);  // the other logs go on
}

TEST_F(LogWriters, WriterThreadRunsActionsInQueueOrder) {
  auto done = std::make_shared<std::promise<std::string>>();
  auto order = std::make_shared<std::string>();
  start_log_writer(chan_);
  enqueue_log_action(ref_, [order] { *order += "a"; });
  enqueue_log_action(ref_, [] { throw std::runtime_error("ignored"); });
  enqueue_log_action(ref_, [order] { *order += "b"; });
  enqueue_log_action(ref_, [order, done] { done->set_value(*order); });
  auto future = done->get_future();
  ASSERT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(future.get(), "ab");
}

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
      {"no secrets here", "no secrets here"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(mask_text(c.in), c.out) << c.in;
    EXPECT_EQ(mask_text(mask_text(c.in)), c.out) << c.in;
  }
  EXPECT_EQ(mask_cookie("Cookie: PHPSESSID=abc; pwd=1"), "Cookie: PHPSESSID=********; pwd=1");
}

TEST_F(LogWriters, EveryLogLineIsMasked) {
  log_debug_msg(ref_, "new_cookie: PHPSESSID=abc123; path=/");
  log_retrieval_timing(ref_, "/custom-settings?pwd=f00d", nullptr, [] { return 0; });
  EXPECT_EQ(file(kDebugLogFile).find("abc123"), std::string::npos);
  EXPECT_EQ(file(kDebugLogFile).find("f00d"), std::string::npos);
  EXPECT_EQ(file(kLuaLogFile).find("f00d"), std::string::npos);
  EXPECT_EQ(lines_of(file(kHttpLogFile))[0], "[          start]   ... doing /custom-settings?pwd=********");
}

}  // namespace
}  // namespace velmora::platform
