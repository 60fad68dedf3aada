/*
 * Checks that read_script_file gives a file's present content even though it may keep texts
 * between reads. Each case writes a file, lets its times settle, reads it twice so that a kept
 * text can come into play, changes it in one particular way and reads again. A removed file must
 * throw, kept text or not.
 */
#include "scripthost/text_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

namespace velmora::scripthost {
namespace {

namespace fs = std::filesystem;

void put(const std::string& path, const std::string& text) {
  // O_TRUNC rewrites the existing file, so its inode stays the same. Only the rename case below
  // brings in a new one.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  ::close(fd);
}

void set_mtime(const std::string& path, const struct timespec& mtime) {
  // The call sets access and modification time. The change time cannot be set this way; the kernel
  // moves it to now, so it still tells of the change.
  struct timespec times[2] = {mtime, mtime};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

struct timespec mtime_of(const std::string& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  return st.st_mtim;
}

// A script file kept from an earlier run is read again after any change, even
// one that leaves its size and modification time as they were.
TEST(ScriptFileTest, AnyChangeOfAKeptFileIsRead) {
  // The process id keeps test runs at the same time out of each other's folder.
  const fs::path dir = fs::temp_directory_path() / ("velmora-script-texts-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  struct Case {
    const char* name;
    std::function<void(const std::string&)> change;
  };
  const Case cases[] = {
      {"rewritten in place, same size", [](const std::string& p) { put(p, "return 'new'"); }},
      {"rewritten with its old modification time",
       [](const std::string& p) {
         struct timespec old = mtime_of(p);
         // Both texts are 12 bytes long, so with the old time put back neither size nor
         // modification time shows the change.
         put(p, "return 'new'");
         set_mtime(p, old);
       }},
      {"replaced by another file",
       [](const std::string& p) {
         struct timespec old = mtime_of(p);
         put(p + ".next", "return 'new'");
         set_mtime(p + ".next", old);
         ASSERT_EQ(std::rename((p + ".next").c_str(), p.c_str()), 0);
       }},
      {"grown", [](const std::string& p) { put(p, "return 'newer'"); }},
  };
  // All files are written before the one sleep, so a single wait settles every case.
  for (const Case& c : cases) put((dir / c.name).string(), "return 'old'");
  // Only files whose times have settled are kept.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = (dir / c.name).string();
    EXPECT_EQ(*read_script_file(path), "return 'old'");
    EXPECT_EQ(*read_script_file(path), "return 'old'");
    c.change(path);
    EXPECT_NE(*read_script_file(path), "return 'old'");
  }
  // A file that is gone raises as a read does.
  const std::string gone = (dir / cases[0].name).string();
  fs::remove(gone);
  // This file was read in the loop above, so text kept from then must not hide that it is gone.
  EXPECT_THROW(read_script_file(gone), std::system_error);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace velmora::scripthost
