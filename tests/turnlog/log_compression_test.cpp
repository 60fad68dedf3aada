#include "turnlog/log_compression.h"

#include <bzlib.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "orv/unique_fd.h"
#include "orv/uri.h"
#include "orv/value_text.h"
#include "platform/log_writer.h"
#include "platform/logging.h"
#include "support/file_size_limit.h"
#include "support/temp_env.h"
#include "support/text_source.h"
#include "turnlog/bzip2_stream.h"
#include "turnlog/byte_stream.h"
#include "turnlog/detailed_log.h"
#include "turnlog/log_pages.h"
#include "turnlog_support.h"

namespace velmora::turnlog {
namespace {

namespace fs = std::filesystem;
using testing::TextSource;

// Decompressed by the library's one-shot call, independently of the stream code.
std::string bunzip(const std::string& packed, std::size_t expected_size) {
  std::string out(expected_size + 1, '\0');
  unsigned size = static_cast<unsigned>(out.size());
  int rc = BZ2_bzBuffToBuffDecompress(out.data(), &size, const_cast<char*>(packed.data()),
                                      static_cast<unsigned>(packed.size()), 0, 0);
  EXPECT_EQ(rc, BZ_OK);
  out.resize(size);
  return out;
}

std::string noise(std::size_t size) {
  std::mt19937 gen(7);
  std::string out(size, '\0');
  for (auto& c : out) c = static_cast<char>(gen());
  return out;
}

class LogCompression : public ::testing::Test {
 protected:
  LogCompression() {
    fs::create_directories(dir_);
    writer_.start(chan_);
  }
  std::string path(int ascension) const { return dir_ + "Ann-" + std::to_string(ascension) + "-detailed.txt"; }
  test::Printed compress(std::int64_t ascension) {
    return test::printed_by([&] { compress_detailed_log(ref_, "Ann", ascension); });
  }
  std::vector<std::string> done_lines(int ascension) const {
    return {"compressing " + path(ascension), "compressed " + path(ascension),
            "compression ok, removing file " + path(ascension)};
  }

  testing::TempEnv env_;
  std::string dir_ = env_.base() + "logs/detailed/";
  orv::LogChan chan_ = std::make_shared<orv::LogQueue>();
  orv::RefType ref_ = orv::logging_only_record(chan_);
  platform::LogWriter writer_;  // as the proxy runs one: the run drains beside it
};

TEST_F(LogCompression, EarlierAscensionsAreCompressedCheckedAndRemoved) {
  const std::string first = "first log\n" + noise(300 * 1024);  // several chunks
  const std::string third = "third log\n";
  testing::write_file(path(1), first);
  testing::write_file(path(3), third);
  testing::write_file(path(4), "current\n");

  auto printed = compress(4);
  ASSERT_FALSE(printed.error) << *printed.error;
  std::vector<std::string> expected = done_lines(1);
  for (const auto& line : done_lines(3)) expected.push_back(line);
  EXPECT_EQ(printed.lines, expected);

  EXPECT_FALSE(fs::exists(path(1)));
  EXPECT_FALSE(fs::exists(path(3)));
  EXPECT_FALSE(fs::exists(path(2) + ".bz2"));
  EXPECT_EQ(testing::read_file(path(4)), "current\n");
  EXPECT_FALSE(fs::exists(path(4) + ".bz2"));
  EXPECT_EQ(bunzip(testing::read_file(path(1) + ".bz2"), first.size()), first);
  EXPECT_EQ(bunzip(testing::read_file(path(3) + ".bz2"), third.size()), third);
}

TEST_F(LogCompression, NothingBeforeTheSecondAscension) {
  testing::write_file(path(1), "log\n");
  for (std::int64_t current : {1, 0, -3}) {
    auto printed = compress(current);
    EXPECT_FALSE(printed.error);
    EXPECT_TRUE(printed.lines.empty());
  }
  EXPECT_TRUE(fs::exists(path(1)));
}

TEST_F(LogCompression, AnEmptyLogBecomesAnEmptyStream) {
  testing::write_file(path(1), "");
  auto printed = compress(2);
  ASSERT_FALSE(printed.error) << *printed.error;
  EXPECT_EQ(printed.lines, done_lines(1));
  EXPECT_FALSE(fs::exists(path(1)));
  EXPECT_EQ(bunzip(testing::read_file(path(1) + ".bz2"), 0), "");
}

TEST_F(LogCompression, AnExistingCompressedFileIsLeftAlone) {
  testing::write_file(path(1), "plain\n");
  testing::write_file(path(1) + ".bz2", "older");
  testing::write_file(path(2), "second\n");
  auto printed = compress(3);
  ASSERT_FALSE(printed.error) << *printed.error;
  std::vector<std::string> expected = {"Error: " + orv::vt::show_string(path(1) + ".bz2") + " already exists."};
  for (const auto& line : done_lines(2)) expected.push_back(line);
  EXPECT_EQ(printed.lines, expected);
  EXPECT_EQ(testing::read_file(path(1)), "plain\n");
  EXPECT_EQ(testing::read_file(path(1) + ".bz2"), "older");
}

// A disk that fills while the compressed file is written (here: the file size
// limit) ends the run; the broken file must not stay to shadow the plain log.
TEST_F(LogCompression, AFailureWhileWritingLeavesThePlainLogAndNoCompressedFile) {
  const std::string first = noise(256 * 1024);  // does not compress: the output passes the limit
  testing::write_file(path(1), first);
  testing::write_file(path(2), "second\n");

  test::Printed printed;
  {
    testing::FileSizeLimit limit(64 * 1024);
    printed = compress(3);
  }

  ASSERT_TRUE(printed.error);
  EXPECT_NE(printed.error->find(path(1) + ".bz2"), std::string::npos) << *printed.error;
  EXPECT_EQ(printed.lines, std::vector<std::string>{"compressing " + path(1)});
  EXPECT_EQ(testing::read_file(path(1)), first);
  EXPECT_FALSE(fs::exists(path(1) + ".bz2"));
  // The run ended there: the next ascension is untouched.
  EXPECT_TRUE(fs::exists(path(2)));
  EXPECT_FALSE(fs::exists(path(2) + ".bz2"));
}

// A record of an earlier ascension still in the queue is written before the run
// looks at the logs; otherwise it would come back as a plain log after the removal.
TEST_F(LogCompression, RecordsStillQueuedAreWrittenFirst) {
  platform::enqueue_log_action(ref_, [] { std::this_thread::sleep_for(std::chrono::milliseconds(200)); });
  orv::StateMaps maps;
  maps.session = {{"character", "Ann"}, {"ascension number", "1"}};
  orv::RefType ref = ref_;
  ref.state = orv::make_cell<std::optional<orv::StateMaps>>(maps);
  log_page_load(LogPre{ZonedTime{}, "{}", maps}, orv::make_uri("/a.php"), orv::make_uri("/a.php"), std::nullopt,
                "page", ref);

  auto printed = compress(2);
  ASSERT_FALSE(printed.error) << *printed.error;
  EXPECT_EQ(printed.lines, done_lines(1));
  EXPECT_FALSE(fs::exists(path(1)));
  EXPECT_TRUE(fs::exists(path(1) + ".bz2"));
}

// Two logins close together start two runs for one character: each log ends up
// compressed once and removed, and neither run fails or overwrites the other's file.
TEST_F(LogCompression, TwoRunsAtOnceShareTheWork) {
  std::vector<std::string> logs;
  for (int k = 1; k <= 4; ++k) {
    logs.push_back("log " + std::to_string(k) + "\n" + noise(100 * 1024 * k));
    testing::write_file(path(k), logs.back());
  }
  std::vector<std::string> errors;
  std::mutex errors_lock;
  auto run = [&] {
    try {
      compress_detailed_log(ref_, "Ann", 5);
    } catch (const std::exception& e) {
      std::lock_guard<std::mutex> guard(errors_lock);
      errors.push_back(e.what());
    }
  };
  auto printed = test::printed_by([&] {
    std::thread a(run), b(run);
    a.join();
    b.join();
  });
  EXPECT_TRUE(errors.empty()) << errors.front();
  for (int k = 1; k <= 4; ++k) {
    SCOPED_TRACE(k);
    EXPECT_FALSE(fs::exists(path(k)));
    EXPECT_EQ(bunzip(testing::read_file(path(k) + ".bz2"), logs[k - 1].size()), logs[k - 1]);
    EXPECT_EQ(std::count(printed.lines.begin(), printed.lines.end(), "compression ok, removing file " + path(k)), 1);
  }
}

// A run stopped by SIGKILL in the middle of writing (as Ctrl-C or a shutdown
// would stop it) leaves nothing under the compressed log's name: the list shows
// the ascension once, and the next run removes the unfinished file and compresses
// the log again. No writer thread runs here, so the child forked off has none to miss.
TEST(LogCompressionStopped, AKilledRunIsDoneAgainByTheNext) {
  testing::TempEnv env;
  const std::string dir = env.base() + "logs/detailed/";
  fs::create_directories(dir);
  const std::string plain = dir + "Ann-1-detailed.txt";
  const std::string log = noise(4 * 1024 * 1024);  // long enough to be caught while it is written
  testing::write_file(plain, log);
  testing::write_file(dir + "Ann-2-detailed.txt", "current\n");
  orv::LogChan chan = std::make_shared<orv::LogQueue>();
  orv::RefType ref = orv::logging_only_record(chan);

  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, STDOUT_FILENO);
    ::dup2(null, STDERR_FILENO);
    try {
      compress_detailed_log(ref, "Ann", 2);
    } catch (...) {
      ::_exit(1);
    }
    ::_exit(0);
  }
  // Killed as soon as some compressed bytes are on disk, under whatever name.
  auto written = [&] {
    std::error_code ec;
    for (const auto& item : fs::directory_iterator(dir))
      if (item.path().filename().string().starts_with("Ann-1-detailed.txt.bz2") && fs::file_size(item.path(), ec) > 0 &&
          !ec)
        return true;
    return false;
  };
  auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!written() && std::chrono::steady_clock::now() < give_up)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ::kill(child, SIGKILL);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status)) << "the run ended before it could be stopped";

  EXPECT_FALSE(fs::exists(plain + ".bz2"));
  EXPECT_EQ(testing::read_file(plain), log);
  const std::string listed_once =
      "<tr><td>Ann</td><td><a href=\"custom-logs?which=Ann-2\">2</a>, <a href=\"custom-logs?which=Ann-1\">1</a>"
      "</td></tr>\n";
  EXPECT_EQ(render_custom_logs(std::nullopt), "<html><table>\n" + listed_once + "</table></html>");

  auto printed = test::printed_by([&] { compress_detailed_log(ref, "Ann", 2); });
  ASSERT_FALSE(printed.error) << *printed.error;
  EXPECT_EQ(printed.lines, (std::vector<std::string>{
                               "removing unfinished " + plain + ".bz2" + std::string(kUnfinishedSuffix),
                               "compressing " + plain, "compressed " + plain, "compression ok, removing file " + plain}));
  EXPECT_FALSE(fs::exists(plain));
  EXPECT_FALSE(fs::exists(plain + ".bz2" + std::string(kUnfinishedSuffix)));
  EXPECT_EQ(bunzip(testing::read_file(plain + ".bz2"), log.size()), log);
  EXPECT_EQ(render_custom_logs(std::nullopt),
            "<html><table>\n<tr><td>Ann</td><td><a href=\"custom-logs?which=Ann-2\">2</a>, "
            "<small><a href=\"custom-logs?which=Ann-1\">1</a></small></td></tr>\n</table></html>");
}

// An unfinished file that a run still holds is that run's: another run leaves it
// and the plain log alone, and says so as for a compressed log that exists.
TEST_F(LogCompression, AnUnfinishedFileAnotherRunHoldsIsLeftAlone) {
  testing::write_file(path(1), "plain\n");
  const std::string unfinished = path(1) + ".bz2" + std::string(kUnfinishedSuffix);
  testing::write_file(unfinished, "BZh9");
  orv::UniqueFd held(::open(unfinished.c_str(), O_RDWR | O_CLOEXEC));
  ASSERT_TRUE(held);
  ASSERT_EQ(::flock(held.get(), LOCK_EX | LOCK_NB), 0);

  auto printed = compress(2);
  ASSERT_FALSE(printed.error) << *printed.error;
  EXPECT_EQ(printed.lines,
            std::vector<std::string>{"Error: " + orv::vt::show_string(path(1) + ".bz2") + " already exists."});
  EXPECT_EQ(testing::read_file(unfinished), "BZh9");
  EXPECT_EQ(testing::read_file(path(1)), "plain\n");
  EXPECT_FALSE(fs::exists(path(1) + ".bz2"));
}

TEST(BzSource, TheEndOfTheStreamIsRequiredOrReported) {
  const std::string text = "some log text\n";
  std::string packed;
  {
    testing::TempEnv env;
    test::write_bz2_file("packed", text);
    packed = testing::read_file("packed");
  }
  auto read_all = [](BzSource& s) {
    std::string out;
    char buffer[5];
    for (std::size_t n; (n = s.read(buffer, sizeof buffer)) > 0;) out.append(buffer, n);
    return out;
  };
  {
    const std::string followed = packed + "tail";
    TextSource whole(followed);
    BzSource s(whole, BzSource::End::Reported, "whole");
    EXPECT_EQ(read_all(s), text);
    EXPECT_TRUE(s.finished());
    EXPECT_TRUE(s.bytes_follow());
  }
  {
    TextSource exact(packed);
    BzSource s(exact, BzSource::End::Required, "exact");
    EXPECT_EQ(read_all(s), text);
    EXPECT_FALSE(s.bytes_follow());
  }
  const std::string cut = packed.substr(0, packed.size() - 4);
  {
    TextSource source(cut);
    BzSource s(source, BzSource::End::Reported, "cut");
    read_all(s);
    EXPECT_FALSE(s.finished());
  }
  {
    TextSource source(cut);
    BzSource s(source, BzSource::End::Required, "cut");
    EXPECT_THROW(read_all(s), orv::UserError);
  }
  {
    TextSource source("BZh9 is not enough");
    BzSource s(source, BzSource::End::Reported, "garbage");
    EXPECT_THROW(read_all(s), orv::UserError);
  }
}

}  // namespace
}  // namespace velmora::turnlog
