// Work that runs beside the request that starts it, on a few threads that are
// reused while work comes and end once none has come for a while.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

namespace velmora::server {

struct BackgroundLimits {
  int threads = 4;            // at most this many bodies run at once
  std::size_t queued = 256;   // at most this many wait to start; more are refused
  std::chrono::milliseconds idleTime{std::chrono::seconds(2)};  // a thread without work ends after this
};

class Background {
 public:
  using Limits = BackgroundLimits;
  // Starts a thread that runs the body; raises std::system_error when none can
  // be started.
  using StartThread = std::function<void(std::function<void()>)>;
  static void detached_thread(std::function<void()> body);

  explicit Background(Limits limits = Limits{}, StartThread start = detached_thread);
  // Work not yet started is dropped. Work that runs ends by itself and is not
  // waited for: it may be stuck on the game server's timeout.
  ~Background();
  Background(const Background&) = delete;
  Background& operator=(const Background&) = delete;

  // Queues the body; whatever it raises is printed on the error output as
  // failurePrefix and the error's text. With a key, nothing is queued while a
  // body of the same key waits to start: that one does the work. Raises
  // std::system_error when the body is refused (the queue is full, or no thread
  // runs and none can be started).
  void submit(std::string failurePrefix, std::function<void()> body, const void* key = nullptr);

  // Threads of this pool alive now (for tests and figures).
  int threads() const;
  // Whether no body runs or waits to start now.
  bool idle() const;

 private:
  struct Shared;
  static void run(const std::shared_ptr<Shared>& shared);

  std::shared_ptr<Shared> shared_;
};

// The server's background work: status refreshes, and in lanes of their own the
// game-data update, whose downloads may take long, and the compressions of
// detailed logs after logins, one at a time however many logins come.
struct BackgroundLanes {
  explicit BackgroundLanes(Background::StartThread start = Background::detached_thread)
      : general(BackgroundLimits{}, start), data(BackgroundLimits{1, 1}, start), logs(BackgroundLimits{1}, start) {}

  Background general;
  Background data;
  Background logs;
};

}  // namespace velmora::server
