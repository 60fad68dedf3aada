// The one-slot mailbox between connection threads and a worker.
#include "server/mailbox.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

namespace velmora::server {
namespace {

// Waits until the mailbox has that many senders waiting; false after 10 s.
bool wait_for_senders(const Mailbox<int>& mailbox, std::size_t n) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (mailbox.senders_waiting() < n) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

TEST(MailboxTest, SendersThatWaitForTheSlotAreServedInTheOrderTheyCame) {
  // Pages asked for one after another while the worker is busy must reach it
  // in that order: several rounds, since a wrong order shows only sometimes.
  constexpr int kSenders = 8;
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    Mailbox<int> mailbox;
    mailbox.put(0);  // the slot is full: every sender below waits
    std::vector<std::thread> senders;
    for (int i = 1; i <= kSenders; ++i) {
      senders.emplace_back([&mailbox, i] { mailbox.put(i); });
      ASSERT_TRUE(wait_for_senders(mailbox, static_cast<std::size_t>(i)));
    }
    std::vector<int> taken;
    for (int i = 0; i <= kSenders; ++i) taken.push_back(mailbox.take());
    for (auto& t : senders) t.join();
    EXPECT_EQ(taken, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(mailbox.senders_waiting(), 0u);
  }
}

TEST(MailboxTest, AReceiverWaitsForTheNextValue) {
  Mailbox<int> mailbox;
  int got = 0;
  std::thread receiver([&] { got = mailbox.take(); });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  mailbox.put(42);
  receiver.join();
  EXPECT_EQ(got, 42);
}

}  // namespace
}  // namespace velmora::server
