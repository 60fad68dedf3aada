// Cuts the reading side of a socket whose deadline passes, so that a blocked
// read returns at once. One thread watches every armed socket.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <thread>

namespace velmora::server {

class DeadlineWatch {
 public:
  using Clock = std::chrono::steady_clock;

  // Disarms on destruction: the socket is not touched afterwards, so its
  // descriptor may then be closed and reused.
  class Armed {
   public:
    Armed(DeadlineWatch& watch, std::uint64_t id) : watch_(&watch), id_(id) {}
    ~Armed() { disarm(); }
    Armed(const Armed&) = delete;
    Armed& operator=(const Armed&) = delete;
    // Whether the deadline had passed (and the socket was cut) before this.
    bool disarm();

   private:
    DeadlineWatch* watch_;
    std::uint64_t id_;
  };

  DeadlineWatch();
  ~DeadlineWatch();  // ends and joins the thread
  DeadlineWatch(const DeadlineWatch&) = delete;
  DeadlineWatch& operator=(const DeadlineWatch&) = delete;

  Armed arm(int fd, Clock::duration after);

 private:
  struct Entry {
    Clock::time_point deadline;
    int fd;
    bool cut = false;
  };
  void run();
  bool disarm(std::uint64_t id);

  std::mutex mutex_;  // guards everything below; held while a socket is cut
  std::condition_variable changed_;
  std::map<std::uint64_t, Entry> entries_;
  std::uint64_t next_id_ = 0;
  // When the watch wakes next by itself (max: not before it is told); a
  // disarmed entry leaves it as it was, so a wake may find nothing to do.
  Clock::time_point wake_at_ = Clock::time_point::max();
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace velmora::server
