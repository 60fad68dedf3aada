#include "server/connection_threads.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

namespace velmora::server {

struct ConnectionThreads::Shared {
  Serve serve;
  Limits limits;
  std::mutex mutex;  // guards everything below
  std::condition_variable handed;
  // Connections handed over and not yet taken; there are never more of them
  // than threads waiting.
  std::deque<orv::UniqueFd> pending;
  int waiting = 0;  // threads waiting for a connection, those about to take a pending one included
  bool stopping = false;
};

// A thread's life: its first connection, then whatever is handed to it while it
// waits, until it waits in vain or the threads are stopped.
void ConnectionThreads::run(const std::shared_ptr<Shared>& shared, orv::UniqueFd socket) {
  for (;;) {
    Serve serve;
    {
      std::lock_guard<std::mutex> guard(shared->mutex);
      serve = shared->serve;
    }
    // Stopped before the connection was taken: it is closed unserved.
    if (serve) serve(std::move(socket));
    socket.reset();
    // A waiting thread keeps nothing that serving holds (the server's context).
    serve = nullptr;

    std::unique_lock<std::mutex> guard(shared->mutex);
    if (shared->stopping || shared->waiting >= shared->limits.maxWaiting) return;
    ++shared->waiting;
    bool handed = shared->handed.wait_for(guard, shared->limits.idleTime,
                                          [&] { return shared->stopping || !shared->pending.empty(); });
    --shared->waiting;
    // A connection handed over is taken whatever else happened: it was counted
    // against this thread's wait.
    if (!shared->pending.empty()) {
      socket = std::move(shared->pending.front());
      shared->pending.pop_front();
      continue;
    }
    if (!handed || shared->stopping) return;
  }
}

ConnectionThreads::ConnectionThreads(Serve serve, Limits limits) : shared_(std::make_shared<Shared>()) {
  shared_->serve = std::move(serve);
  shared_->limits = limits;
}

ConnectionThreads::~ConnectionThreads() {
  Serve dropped;  // released here, on the owner's thread, unless a connection still runs
  {
    std::lock_guard<std::mutex> guard(shared_->mutex);
    shared_->stopping = true;
    dropped = std::move(shared_->serve);
    shared_->serve = nullptr;
  }
  shared_->handed.notify_all();
}

void ConnectionThreads::start(orv::UniqueFd socket) {
  {
    std::lock_guard<std::mutex> guard(shared_->mutex);
    if (shared_->waiting > static_cast<int>(shared_->pending.size())) {
      shared_->pending.push_back(std::move(socket));
      shared_->handed.notify_one();
      return;
    }
  }
  std::thread(run, shared_, std::move(socket)).detach();
}

int ConnectionThreads::waiting() const {
  std::lock_guard<std::mutex> guard(shared_->mutex);
  return shared_->waiting - static_cast<int>(shared_->pending.size());
}

}  // namespace velmora::server
