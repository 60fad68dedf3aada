#include "server/deadline_watch.h"

#include <sys/socket.h>

#include <exception>

#include "orv/console.h"
#include "orv/types.h"

namespace velmora::server {

void DeadlineWatch::Armed::disarm() {
  if (watch_ != nullptr) watch_->disarm(id_);
  watch_ = nullptr;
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
  {
    std::lock_guard<std::mutex> guard(mutex_);
    id = next_id_++;
    entries_.emplace(id, Entry{Clock::now() + after, fd});
  }
  changed_.notify_all();
  return Armed(*this, id);
}

void DeadlineWatch::disarm(std::uint64_t id) {
  std::lock_guard<std::mutex> guard(mutex_);
  entries_.erase(id);
}

void DeadlineWatch::run() {
  try {
    std::unique_lock<std::mutex> guard(mutex_);
    while (!stopping_) {
      Clock::time_point now = Clock::now();
      Clock::time_point next = Clock::time_point::max();
      for (auto it = entries_.begin(); it != entries_.end();) {
        if (it->second.deadline <= now) {
          // Still armed, so the descriptor is still the connection's own.
          ::shutdown(it->second.fd, SHUT_RD);
          it = entries_.erase(it);
        } else {
          next = std::min(next, it->second.deadline);
          ++it;
        }
      }
      if (next == Clock::time_point::max()) changed_.wait(guard);
      else changed_.wait_until(guard, next);
    }
  } catch (const std::exception& e) {
    orv::print_line("deadline watch error: " + orv::show_exception(e));
  }
}

}  // namespace velmora::server
