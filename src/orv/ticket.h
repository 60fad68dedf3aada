// First come, first served: holders run one at a time in the order in which
// they asked, and a release hands the turn to the next in line only.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>

namespace velmora::orv {

class FifoTicket {
 public:
  // The turn, given back when it goes (on an exception too).
  class Turn {
   public:
    explicit Turn(FifoTicket& ticket) : ticket_(&ticket) {}
    ~Turn() {
      if (ticket_ != nullptr) ticket_->release();
    }
    Turn(Turn&& other) noexcept : ticket_(other.ticket_) { other.ticket_ = nullptr; }
    Turn(const Turn&) = delete;
    Turn& operator=(const Turn&) = delete;
    Turn& operator=(Turn&&) = delete;

   private:
    FifoTicket* ticket_;
  };

  FifoTicket() = default;
  FifoTicket(const FifoTicket&) = delete;
  FifoTicket& operator=(const FifoTicket&) = delete;

  // Waits until every earlier taker has given its turn back.
  [[nodiscard]] Turn take() {
    std::unique_lock<std::mutex> guard(mutex_);
    if (!held_ && waiting_.empty()) {
      held_ = true;
      return Turn(*this);
    }
    Waiter me;
    waiting_.push_back(&me);
    me.turn.wait(guard, [&me] { return me.handed; });
    return Turn(*this);
  }

  // Takers waiting for their turn now.
  std::size_t waiting() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return waiting_.size();
  }

 private:
  struct Waiter {
    std::condition_variable turn;
    bool handed = false;
  };

  // The turn passes straight to the first waiter, so nobody can slip in between.
  void release() {
    std::lock_guard<std::mutex> guard(mutex_);
    if (waiting_.empty()) {
      held_ = false;
      return;
    }
    Waiter* next = waiting_.front();
    waiting_.pop_front();
    next->handed = true;
    // Under the lock: the waiter's condition variable lives on its stack.
    next->turn.notify_one();
  }

  mutable std::mutex mutex_;  // guards held_ and waiting_
  bool held_ = false;
  std::deque<Waiter*> waiting_;  // in the order they came
};

}  // namespace velmora::orv
