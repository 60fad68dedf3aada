#include "server/deadline_watch.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <chrono>
#include <future>

#include "orv/unique_fd.h"

namespace velmora::server {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

struct Pair {
  orv::UniqueFd ours, theirs;
  Pair() {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) == 0) {
      ours.reset(fds[0]);
      theirs.reset(fds[1]);
    }
  }
};

// How long a read of the socket stays blocked (the peer sends nothing).
std::future<Clock::duration> blocked_read(int fd) {
  return std::async(std::launch::async, [fd] {
    Clock::time_point start = Clock::now();
    char byte;
    (void)::recv(fd, &byte, 1, 0);
    return Clock::now() - start;
  });
}

TEST(DeadlineWatchTest, EachSocketIsCutAtItsOwnDeadlineWhateverTheOrderOfArming) {
  DeadlineWatch watch;
  Pair late, soon, second_soon;
  // A far deadline first: the watch sleeps towards it and must still be woken
  // for the nearer ones armed after it.
  DeadlineWatch::Armed far = watch.arm(late.ours.get(), 60s);
  DeadlineWatch::Armed near = watch.arm(soon.ours.get(), 100ms);
  std::future<Clock::duration> read = blocked_read(soon.ours.get());
  ASSERT_EQ(read.wait_for(10s), std::future_status::ready);
  EXPECT_GE(read.get(), 80ms);
  EXPECT_TRUE(near.disarm());

  DeadlineWatch::Armed next = watch.arm(second_soon.ours.get(), 100ms);
  std::future<Clock::duration> second = blocked_read(second_soon.ours.get());
  ASSERT_EQ(second.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(next.disarm());
  EXPECT_FALSE(far.disarm());
}

TEST(DeadlineWatchTest, ADisarmedSocketIsNeverCut) {
  DeadlineWatch watch;
  Pair pair;
  {
    DeadlineWatch::Armed armed = watch.arm(pair.ours.get(), 50ms);
    EXPECT_FALSE(armed.disarm());
  }
  std::this_thread::sleep_for(150ms);
  ASSERT_EQ(::send(pair.theirs.get(), "x", 1, 0), 1);
  char byte = 0;
  EXPECT_EQ(::recv(pair.ours.get(), &byte, 1, 0), 1);
  EXPECT_EQ(byte, 'x');
}

}  // namespace
}  // namespace velmora::server
