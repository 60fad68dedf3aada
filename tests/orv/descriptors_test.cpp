#include "orv/descriptors.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <future>
#include <iterator>
#include <thread>
#include <vector>

#include "orv/connection.h"

namespace velmora::orv {
namespace {

std::size_t open_descriptors() {
  return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                                                std::filesystem::directory_iterator{}));
}

// The process's descriptor table filled up to a lowered limit for as long as it
// lives; the limit and the descriptors are given back after.
class FullDescriptorTable {
 public:
  FullDescriptorTable() {
    ::getrlimit(RLIMIT_NOFILE, &saved_);
    rlimit lowered = saved_;
    lowered.rlim_cur = std::min<rlim_t>(saved_.rlim_cur, open_descriptors() + 64);
    ::setrlimit(RLIMIT_NOFILE, &lowered);
    for (;;) {
      UniqueFd fd(::open("/dev/null", O_RDONLY | O_CLOEXEC));
      if (!fd) break;
      fillers_.push_back(std::move(fd));
    }
  }
  ~FullDescriptorTable() {
    fillers_.clear();
    ::setrlimit(RLIMIT_NOFILE, &saved_);
  }
  FullDescriptorTable(const FullDescriptorTable&) = delete;
  FullDescriptorTable& operator=(const FullDescriptorTable&) = delete;

 private:
  rlimit saved_{};
  std::vector<UniqueFd> fillers_;
};

// Another thread that has put off the closes of two sockets and holds them
// until it is let go.
class ThreadPuttingOff {
 public:
  ThreadPuttingOff()
      : thread_([this] {
          for (int i = 0; i < 2; ++i) put_off_close(UniqueFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)));
          ready_.set_value();
          go_.get_future().wait();
        }) {
    ready_.get_future().wait();
  }
  ~ThreadPuttingOff() {
    go_.set_value();
    thread_.join();
  }
  ThreadPuttingOff(const ThreadPuttingOff&) = delete;
  ThreadPuttingOff& operator=(const ThreadPuttingOff&) = delete;

 private:
  std::promise<void> ready_;
  std::promise<void> go_;
  std::thread thread_;
};

TEST(PutOffSockets, AShortageClosesThoseOfEveryThreadBeforeAnythingFails) {
  const struct {
    const char* what;
    std::function<UniqueFd()> make;
  } cases[] = {
      {"a file", [] { return open_descriptor("/dev/null", O_RDONLY | O_CLOEXEC); }},
      {"a game socket", [] { return new_tcp_socket(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    drain_deferred_work();  // what earlier tests on this thread left
    ThreadPuttingOff other;
    ASSERT_EQ(put_off_socket_count(), 2u);
    FullDescriptorTable full;
    UniqueFd made = c.make();
    EXPECT_TRUE(made.valid());
    EXPECT_EQ(put_off_socket_count(), 0u);
  }
}

TEST(PutOffSockets, AShortageWithNothingPutOffFailsAsTheCallDid) {
  drain_deferred_work();
  {
    FullDescriptorTable full;
    errno = 0;
    EXPECT_FALSE(open_descriptor("/dev/null", O_RDONLY | O_CLOEXEC).valid());
    EXPECT_EQ(errno, EMFILE);
  }
  EXPECT_FALSE(open_descriptor("/nonexistent/velmora", O_RDONLY | O_CLOEXEC).valid());
  EXPECT_EQ(errno, ENOENT);
}

}  // namespace
}  // namespace velmora::orv
