// The log queue: an unbounded first-in first-out queue of log actions, the last
// field of every session record. Putting never blocks. Whichever threads run the
// actions (the log-writer thread, a drain), they run one at a time in the order
// in which they were put.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>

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

  // Waits for an action and runs it through run(action). False, without running
  // anything, once stop is requested.
  template <class Run>
  bool run_next(std::stop_token stop, Run&& run) {
    {
      std::unique_lock<std::mutex> guard(mutex_);
      if (!ready_.wait(guard, stop, [this] { return !actions_.empty(); })) return false;
    }
    if (stop.stop_requested()) return false;
    run_one(run);
    return true;
  }

  // Runs the actions queued at the moment of the call; those put meanwhile stay.
  template <class Run>
  void run_queued(Run&& run) {
    for (std::size_t n = size(); n > 0 && run_one(run); --n) {
    }
  }

  // Runs actions until the queue is empty, those put meanwhile included.
  template <class Run>
  void run_until_empty(Run&& run) {
    while (run_one(run)) {
    }
  }

  std::size_t size() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return actions_.size();
  }

 private:
  // Takes the oldest action and runs it under running_, so that no other runner
  // can take the next one before this one is done; false when the queue is empty.
  template <class Run>
  bool run_one(Run& run) {
    std::lock_guard<std::mutex> running(running_);
    LogAction action;
    {
      std::lock_guard<std::mutex> guard(mutex_);
      if (actions_.empty()) return false;
      action = std::move(actions_.front());
      actions_.pop_front();
    }
    run(action);
    return true;
  }

  std::mutex running_;  // held while one action is taken and run; taken before mutex_
  mutable std::mutex mutex_;  // guards actions_
  std::condition_variable_any ready_;
  std::deque<LogAction> actions_;
};

using LogChan = std::shared_ptr<LogQueue>;

}  // namespace velmora::orv
