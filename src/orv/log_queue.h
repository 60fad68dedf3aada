// The log queue: an unbounded first-in first-out queue of log actions that one
// log-writer thread drains. Putting never blocks.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace velmora::orv {

using LogAction = std::function<void()>;

class LogQueue {
 public:
  void put(LogAction action) {
    {
      std::lock_guard<std::mutex> guard(mutex_);
      actions_.push_back(std::move(action));
    }
    ready_.notify_one();
  }

  // Waits while the queue is empty.
  LogAction take() {
    std::unique_lock<std::mutex> guard(mutex_);
    ready_.wait(guard, [this] { return !actions_.empty(); });
    LogAction action = std::move(actions_.front());
    actions_.pop_front();
    return action;
  }

  // Takes an action when one is queued; false when the queue is empty.
  bool try_take(LogAction& out) {
    std::lock_guard<std::mutex> guard(mutex_);
    if (actions_.empty()) return false;
    out = std::move(actions_.front());
    actions_.pop_front();
    return true;
  }

 private:
  std::mutex mutex_;  // guards actions_
  std::condition_variable ready_;
  std::deque<LogAction> actions_;
};

using LogChan = std::shared_ptr<LogQueue>;

}  // namespace velmora::orv
