/*
 * Shuts down armed sockets whose deadline passes, using one thread and a map keyed by id. Arming
 * adds an entry and wakes the thread only for a deadline earlier than its next wake; disarming
 * removes the entry and reports whether the cut came first. Both take the mutex that run holds
 * except while it waits, so no shutdown can follow a finished disarm.
 */
#include "server/deadline_watch.h"

#include <sys/socket.h>

#include <algorithm>

#include "orv/thread_guard.h"

namespace velmora::server {

bool DeadlineWatch::Armed::disarm() {
  bool cut = watch_ != nullptr && watch_->disarm(id_);
  watch_ = nullptr;
  return cut;
}

DeadlineWatch::DeadlineWatch() : thread_([this] { run(); }) {}

DeadlineWatch::~DeadlineWatch() {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

DeadlineWatch::Armed DeadlineWatch::arm(int fd, Clock::duration after) {
  std::uint64_t id;
  bool sooner = false;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    id = next_id_++;
    Clock::time_point deadline = Clock::now() + after;
    entries_.emplace(id, Entry{deadline, fd});
    // A watch that wakes before this deadline anyway finds it then; waking it
    // for every request would cost each one the wake-up of another thread.
    sooner = deadline < wake_at_;
    // Lowered at once, so that later arms compare with it: with a wake due in 30 s, an arm for 10
    // s notifies and a following one for 20 s does not.
    if (sooner) wake_at_ = deadline;
  }
  if (sooner) changed_.notify_all();
  return Armed(*this, id);
}

bool DeadlineWatch::disarm(std::uint64_t id) {
  std::lock_guard<std::mutex> guard(mutex_);
  auto it = entries_.find(id);
  if (it == entries_.end()) return false;
  bool cut = it->second.cut;
  entries_.erase(it);
  return cut;
}

void DeadlineWatch::run() {
  try {
    std::unique_lock<std::mutex> guard(mutex_);
    while (!stopping_) {
      Clock::time_point now = Clock::now();
      Clock::time_point next = Clock::time_point::max();
      for (auto& [id, entry] : entries_) {
        // A cut entry stays for disarm to report; counted in next, its past deadline would keep
        // the loop from sleeping.
        if (entry.cut) continue;
        if (entry.deadline <= now) {
          // Still armed, so the descriptor is still the connection's own.
          ::shutdown(entry.fd, SHUT_RDWR);
          entry.cut = true;
        } else {
          next = std::min(next, entry.deadline);
        }
      }
      wake_at_ = next;
      if (next == Clock::time_point::max()) changed_.wait(guard);
      else changed_.wait_until(guard, next);
    }
  } catch (...) {
    orv::print_caught("deadline watch error: ");
  }
}

}  // namespace velmora::server
