// A one-slot mailbox: it holds at most one value; a sender waits while it is
// full and a receiver while it is empty. Waiting senders are served in the
// order they came, so jobs reach the worker in the order they were sent.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <utility>

namespace velmora::server {

template <class T>
class Mailbox {
 public:
  void put(T value) {
    std::unique_lock<std::mutex> guard(mutex_);
    // A condition variable wakes its waiters in no set order; the ticket keeps
    // a later sender from overtaking one that already waits.
    const std::uint64_t ticket = next_ticket_++;
    changed_.wait(guard, [&] { return !slot_.has_value() && ticket == now_serving_; });
    slot_.emplace(std::move(value));
    ++now_serving_;
    changed_.notify_all();
  }

  T take() {
    std::unique_lock<std::mutex> guard(mutex_);
    changed_.wait(guard, [this] { return slot_.has_value(); });
    T value = std::move(*slot_);
    slot_.reset();
    changed_.notify_all();
    return value;
  }

  // Senders inside put() that have not yet filled the slot.
  std::size_t senders_waiting() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return static_cast<std::size_t>(next_ticket_ - now_serving_);
  }

 private:
  mutable std::mutex mutex_;  // guards everything below
  std::condition_variable changed_;
  std::optional<T> slot_;
  std::uint64_t next_ticket_ = 0;  // given to the next sender
  std::uint64_t now_serving_ = 0;  // the ticket whose sender may fill the slot next
};

}  // namespace velmora::server
