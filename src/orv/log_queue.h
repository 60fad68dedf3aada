// The log queue: an unbounded first-in first-out queue of log actions, the last
// field of every session record. Putting never blocks. Whichever threads run the
// actions (the log-writer thread, a drain), they run one at a time in the order
// in which they were put.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <utility>

namespace velmora::orv {

using LogAction = std::function<void()>;

// How the runner waits for actions: it looks by itself every period, so that a
// put in a busy time calls nobody (waking another thread costs the caller, and
// every request puts lines), and only after that many looks in vain it sleeps
// until the next put calls it. No looks: it always sleeps until called.
struct LogPolling {
  std::chrono::milliseconds period{0};
  int looks = 0;
};

class LogQueue {
 public:
  void put(LogAction action) {
    bool wake = false;
    {
      std::lock_guard<std::mutex> guard(mutex_);
      actions_.push_back(std::move(action));
      // Only a runner asleep in wait_for_actions needs the call; one that is
      // awake finds the action before it waits again.
      wake = std::exchange(sleeping_, false);
    }
    if (wake) ready_.notify_one();
  }

  // Waits until an action is queued. False once stop is requested. One runner
  // (the log-writer thread) waits here.
  bool wait_for_actions(std::stop_token stop, LogPolling polling = {}) {
    std::unique_lock<std::mutex> guard(mutex_);
    auto queued = [this] { return !actions_.empty(); };
    for (int look = 0; look < polling.looks && !queued() && !stop.stop_requested(); ++look)
      ready_.wait_for(guard, stop, polling.period, queued);
    // Asked again before every sleep: a drain may have taken the action that
    // the put woke this runner for, and the next put must wake it again.
    bool found = ready_.wait(guard, stop, [this] {
      if (!actions_.empty()) return true;
      sleeping_ = true;
      return false;
    });
    sleeping_ = false;
    return found && !stop.stop_requested();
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

  // Sees every action queued at the moment of the call run, here or by another
  // runner: true once they all have. False once the deadline has passed first,
  // the rest left queued; an action another runner has under way is waited for
  // no longer than that.
  template <class Run>
  bool run_queued_until(Run&& run, std::chrono::steady_clock::time_point deadline) {
    std::unique_lock<std::mutex> guard(mutex_);
    const std::uint64_t end = taken_ + actions_.size();
    while (done_ < end) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      const std::uint64_t seen = done_;
      guard.unlock();
      if (running_.try_lock()) {
        std::lock_guard<std::mutex> running(running_, std::adopt_lock);
        run_front(run);
      } else {
        guard.lock();
        if (!finished_.wait_until(guard, deadline, [&] { return done_ != seen; })) return false;
        guard.unlock();
      }
      guard.lock();
    }
    return true;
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
    return run_front(run);
  }

  // run_one's work once running_ is held.
  template <class Run>
  bool run_front(Run& run) {
    LogAction action;
    {
      std::lock_guard<std::mutex> guard(mutex_);
      if (actions_.empty()) return false;
      action = std::move(actions_.front());
      actions_.pop_front();
      ++taken_;
    }
    run(action);
    {
      std::lock_guard<std::mutex> guard(mutex_);
      ++done_;
    }
    finished_.notify_all();
    return true;
  }

  std::mutex running_;  // held while one action is taken and run; taken before mutex_
  mutable std::mutex mutex_;  // guards actions_, sleeping_, taken_ and done_
  std::condition_variable_any ready_;
  std::condition_variable finished_;  // an action has run: done_ has grown
  std::deque<LogAction> actions_;
  bool sleeping_ = false;  // a runner waits in wait_for_actions and has not been called
  // Actions taken from the queue so far, and those of them that have run: one
  // at a time in queue order, so the first done_ actions ever put have run.
  std::uint64_t taken_ = 0;
  std::uint64_t done_ = 0;
};

using LogChan = std::shared_ptr<LogQueue>;

}  // namespace velmora::orv
