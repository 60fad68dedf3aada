// A one-slot mailbox: it holds at most one value; a sender waits while it is
// full and a receiver while it is empty.
#pragma once

#include <condition_variable>
#include <mutex>
#include <optional>
#include <utility>

namespace velmora::server {

template <class T>
class Mailbox {
 public:
  void put(T value) {
    std::unique_lock<std::mutex> guard(mutex_);
    changed_.wait(guard, [this] { return !slot_.has_value(); });
    slot_.emplace(std::move(value));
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

 private:
  std::mutex mutex_;  // guards slot_
  std::condition_variable changed_;
  std::optional<T> slot_;
};

}  // namespace velmora::server
