#include "orv/deferred_work.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace velmora::orv {
namespace {

using Events = std::vector<std::string>;

// An object that notes its destruction.
class Noted final : public DeferredObject {
 public:
  Noted(Events& events, std::string name) : events_(events), name_(std::move(name)) {}
  ~Noted() override { events_.push_back(name_ + " destroyed"); }

 private:
  Events& events_;
  std::string name_;
};

// A connected pair: the near end is put off, the far end tells whether it closed.
struct SocketPair {
  SocketPair() {
    int fds[2];
    ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds);
    near = UniqueFd(fds[0]);
    far = UniqueFd(fds[1]);
  }
  bool near_closed() const {
    char byte;
    return ::recv(far.get(), &byte, 1, MSG_DONTWAIT) == 0;
  }
  UniqueFd near;
  UniqueFd far;
};

TEST(DeferredWork, ADrainDoesTheWorkThenTheClosesThenTheRefills) {
  drain_deferred_work();  // what earlier tests on this thread left
  Events events;
  SocketPair socket;
  const char key = 0;
  const char refill_key = 0;
  put_off_work([&] { events.push_back("refresh with the old cookie"); }, &key);
  put_off_delete(std::make_unique<Noted>(events, "state 1"));
  put_off_work([&] {
    events.push_back("update check");
    put_off_work([&] { events.push_back("work left while draining"); });
  });
  put_off_refill([&] { events.push_back("first refill"); }, &refill_key);
  put_off_close(std::move(socket.near));
  put_off_delete(std::make_unique<Noted>(events, "state 2"));
  put_off_refill([&] {
    events.push_back("second refill");
    EXPECT_TRUE(socket.near_closed());
  }, &refill_key);
  put_off_work([&] { events.push_back("refresh with the new cookie"); }, &key);
  EXPECT_TRUE(events.empty());
  EXPECT_FALSE(socket.near_closed());

  drain_deferred_work();
  EXPECT_EQ(events, (Events{"refresh with the new cookie", "update check", "state 1 destroyed", "state 2 destroyed",
                            "second refill", "work left while draining"}));
  EXPECT_TRUE(socket.near_closed());
  drain_deferred_work();
  EXPECT_EQ(events.size(), 6u);
}

TEST(DeferredWork, BeyondItsBoundTheOldestObjectIsDestroyedAtOnce) {
  drain_deferred_work();
  Events events;
  for (std::size_t i = 1; i <= kPutOffDeletes; ++i) put_off_delete(std::make_unique<Noted>(events, std::to_string(i)));
  EXPECT_TRUE(events.empty());
  put_off_delete(std::make_unique<Noted>(events, "newest"));
  EXPECT_EQ(events, (Events{"1 destroyed"}));
  drain_deferred_work();
  ASSERT_EQ(events.size(), kPutOffDeletes + 1);
  EXPECT_EQ(events.back(), "newest destroyed");
}

// A thread that ends undrained closes and destroys what it put off; its work
// never runs.
TEST(DeferredWork, AThreadsEndClosesAndDestroysButRunsNothing) {
  Events events;
  SocketPair socket;
  std::thread([&] {
    put_off_work([&] { events.push_back("work"); });
    put_off_refill([&] { events.push_back("refill"); }, &events);
    put_off_delete(std::make_unique<Noted>(events, "state"));
    put_off_close(std::move(socket.near));
  }).join();
  EXPECT_EQ(events, (Events{"state destroyed"}));
  EXPECT_TRUE(socket.near_closed());
}

}  // namespace
}  // namespace velmora::orv
