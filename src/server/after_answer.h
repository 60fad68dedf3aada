// Work a request leaves for its connection thread to do once the answer has been
// written: whatever it costs, and the wake-ups of other threads it makes, are not
// charged to the answer.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace velmora::server {

class AfterAnswer {
 public:
  // Keeps the work for run(); the work must not raise. With a key, work whose
  // key is already kept takes the kept work's place, so that what runs is what
  // was left last (a status refresh after a login asks with the cookie the game
  // has just given, not the one it replaced). Work left once run() has begun
  // runs at once, on the caller's thread.
  void add(std::function<void()> work, const void* key = nullptr);
  // Runs the kept work in the order it was left, then runs whatever comes later at once.
  void run();

  // add on the holder; without one the work runs at once.
  static void leave(const std::shared_ptr<AfterAnswer>& after, std::function<void()> work,
                    const void* key = nullptr);

 private:
  struct Item {
    std::function<void()> work;
    const void* key;
  };
  std::mutex mutex_;  // guards items_ and ran_
  std::vector<Item> items_;
  bool ran_ = false;
};

}  // namespace velmora::server
