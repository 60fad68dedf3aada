/*
 * Checks that a file is replaced as a whole through a temporary file, or else left as it was. The
 * tests work in a fresh directory, call write_file_atomically on a target there, then read the
 * target and list the directory. The listing matters as much as the content: an exact set of names
 * shows that no temporary file stays behind, on success or on failure.
 */
#include "platform/atomic_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "orv/types.h"
#include "support/file_size_limit.h"
#include "support/temp_env.h"

namespace velmora::platform {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempEnv;
using testing::write_file;

std::set<std::string> names_in(const std::string& dir) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename().string());
  return names;
}

// Builds a temporary name from this process's id: for process 812 it is temp-file812.tmp, and an
// offset of 1 gives temp-file813.tmp.
std::string pid_temp_name(long offset = 0) {
  return "temp-file" + std::to_string(static_cast<long>(::getpid()) + offset) + ".tmp";
}

TEST(AtomicFile, WritesTextAndOneLineFeedOwnerOnly) {
  TempEnv env;
  std::string target = env.dir() + "/a.state";
  write_file(target, "old content that is longer");

  // The old text is longer than the new one, so bytes left over from writing in place would show
  // up after abc.
  write_file_atomically(target, env.dir(), "abc");

  EXPECT_EQ(read_file(target), "abc\n");
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(names_in(env.dir()), std::set<std::string>{"a.state"});
}

TEST(AtomicFile, OmittedLineFeedLeavesTheTextExactly) {
  TempEnv env;
  std::string target = env.dir() + "/last_update";
  write_file(target, "a longer earlier content");

  write_file_atomically(target, env.dir(), "failed", FinalLineFeed::Omit);

  EXPECT_EQ(read_file(target), "failed");
  EXPECT_EQ(names_in(env.dir()), std::set<std::string>{"last_update"});
}

TEST(AtomicFile, SkipsLeftoverTemporaryFileAndLeavesIt) {
  TempEnv env;
  std::string leftover = env.dir() + "/" + pid_temp_name();
  // Occupies a name made from this process's own id, so the writer has to choose another one and
  // must not reuse or delete this file.
  write_file(leftover, "from an earlier run");

  // The directory given without a trailing slash must still be joined correctly.
  write_file_atomically(env.dir() + "/b.state", env.dir(), "text with \xe9 byte");

  EXPECT_EQ(read_file(env.dir() + "/b.state"), "text with \xe9 byte\n");
  EXPECT_EQ(read_file(leftover), "from an earlier run");
  // The parentheses keep the comma in the braces from splitting the macro's arguments.
  EXPECT_EQ(names_in(env.dir()), (std::set<std::string>{"b.state", pid_temp_name()}));
}

TEST(AtomicFile, MissingDirectoryFailsWithoutTouchingTarget) {
  TempEnv env;
  std::string target = env.dir() + "/c.state";
  write_file(target, "keep");

  EXPECT_THROW(write_file_atomically(target, env.dir() + "/no-such-dir/", "new"), std::exception);

  EXPECT_EQ(read_file(target), "keep");
  EXPECT_EQ(names_in(env.dir()), std::set<std::string>{"c.state"});
}

TEST(AtomicFile, FailedRenameRemovesTemporaryFile) {
  TempEnv env;
  // A non-empty directory in the target's place cannot be replaced by a file.
  std::string target = env.dir() + "/d.state";
  fs::create_directory(target);
  write_file(target + "/inside", "x");

  EXPECT_THROW(write_file_atomically(target, env.dir() + "/", "new"), std::exception);

  EXPECT_EQ(names_in(env.dir()), std::set<std::string>{"d.state"});
  EXPECT_EQ(read_file(target + "/inside"), "x");
}

TEST(AtomicFile, FailedWriteKeepsTargetAndRemovesTemporaryFile) {
  TempEnv env;
  std::string target = env.dir() + "/e.state";
  write_file(target, "keep");
  {
    // The limit also covers the temporary file, so a text of 5000 bytes cannot be written whole.
    // It ends with the block, before the files are checked.
    testing::FileSizeLimit limit(1000);
    EXPECT_THROW(write_file_atomically(target, env.dir(), std::string(5000, 'x')), orv::UserError);
  }
  EXPECT_EQ(read_file(target), "keep");
  EXPECT_EQ(names_in(env.dir()), std::set<std::string>{"e.state"});
}

TEST(AtomicFile, ConcurrentWritersLeaveOneWholeTextAndNoTemporaryFile) {
  TempEnv env;
  std::string target = env.dir() + "/f.state";
  // Length and letter identify the write: writer 2 in round 6 gives 4102 times c, which is 4103
  // bytes with the line feed.
  auto text_of = [](int writer, int round) { return std::string(4096 + round, static_cast<char>('a' + writer)); };
  std::vector<std::thread> writers;
  for (int w = 0; w < 4; ++w) {
    writers.emplace_back([&, w] {
      // The four threads share one process id, so a temporary name made from that id alone would
      // be the same for all of them.
      for (int round = 0; round < 100; ++round) write_file_atomically(target, env.dir(), text_of(w, round));
    });
  }
  for (auto& t : writers) t.join();

  std::string content = read_file(target);
  // Round 0 gives the shortest text, 4096 bytes and a line feed. Stopping here keeps content[0]
  // and the subtraction below valid.
  ASSERT_GE(content.size(), 4097u);
  int writer = content[0] - 'a';
  ASSERT_TRUE(writer >= 0 && writer < 4) << content.substr(0, 10);
  EXPECT_EQ(content, text_of(writer, static_cast<int>(content.size()) - 4097) + "\n");
  EXPECT_EQ(names_in(env.dir()), std::set<std::string>{"f.state"});
}

}  // namespace
}  // namespace velmora::platform
