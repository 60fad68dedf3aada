#include "server/connection_threads.h"

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "orv/console.h"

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
  // With serve_accepted: set before the first thread starts, then only read.
  Accept accept;
  int accepting = 0;  // threads waiting in accept, a started one on its way there included
  std::exception_ptr acceptFailure;  // set once accepting has ended
  std::condition_variable ended;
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

// A thread's life while threads accept themselves: it waits in accept, serves
// what it accepted and goes back, until it waits its idle time in vain (unless
// no other thread waits in accept), would wait beyond the limit, or accepting
// ends. It is counted in accepting by whoever starts it.
void ConnectionThreads::lead(const std::shared_ptr<Shared>& shared) {
  for (;;) {
    orv::UniqueFd socket;
    try {
      socket = shared->accept();
    } catch (...) {
      std::lock_guard<std::mutex> guard(shared->mutex);
      --shared->accepting;
      if (!shared->acceptFailure) {
        shared->acceptFailure = std::current_exception();
        shared->ended.notify_all();
      }
      return;
    }
    std::unique_lock<std::mutex> guard(shared->mutex);
    if (!socket) {
      // The count is kept across the two calls, so the last thread in accept
      // never looks gone.
      if (shared->accepting == 1 && !shared->stopping && !shared->acceptFailure) continue;
      --shared->accepting;
      return;
    }
    --shared->accepting;
    // Stopped before the connection was taken: it is closed unserved.
    if (shared->stopping) return;
    // With every other thread busy, one more must wait in accept before this
    // one serves, so that no connection waits for another to end.
    if (shared->accepting == 0 && !shared->acceptFailure) {
      ++shared->accepting;
      guard.unlock();
      // Running out of threads costs this one connection, not the server; the
      // count taken for the thread that did not start is this one's again.
      try {
        std::thread(lead, shared).detach();
      } catch (const std::system_error& e) {
        orv::print_line("proxyError Some: cannot start a connection thread: " + std::string(e.what()));
        continue;
      }
      guard.lock();
    }
    Serve serve = shared->serve;
    guard.unlock();
    if (serve) serve(std::move(socket));
    socket.reset();
    // A waiting thread keeps nothing that serving holds (the server's context).
    serve = nullptr;
    guard.lock();
    if (shared->stopping || shared->acceptFailure || shared->accepting >= shared->limits.maxWaiting) return;
    ++shared->accepting;
  }
}

void ConnectionThreads::serve_accepted(Accept accept) {
  {
    std::lock_guard<std::mutex> guard(shared_->mutex);
    shared_->accept = std::move(accept);
    ++shared_->accepting;
  }
  try {
    std::thread(lead, shared_).detach();
  } catch (...) {
    std::lock_guard<std::mutex> guard(shared_->mutex);
    --shared_->accepting;
    throw;
  }
  std::unique_lock<std::mutex> guard(shared_->mutex);
  shared_->ended.wait(guard, [&] { return shared_->acceptFailure != nullptr; });
  std::rethrow_exception(shared_->acceptFailure);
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
  return shared_->waiting - static_cast<int>(shared_->pending.size()) + shared_->accepting;
}

}  // namespace velmora::server
