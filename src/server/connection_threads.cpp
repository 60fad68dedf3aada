#include "server/connection_threads.h"

#include <condition_variable>
#include <exception>
#include <mutex>
#include <string_view>
#include <thread>
#include <utility>

#include "orv/thread_guard.h"

namespace velmora::server {

namespace {

constexpr std::string_view kThreadFailure = "proxyError Some: ";
constexpr std::string_view kStartFailure = "proxyError Some: cannot start a connection thread: ";

}  // namespace

struct ConnectionThreads::Shared {
  Serve serve;
  Limits limits;
  StartThread startThread;
  std::mutex mutex;  // guards serve and everything below but accept
  bool stopping = false;
  Accept accept;  // set before the first thread starts, then only read
  int accepting = 0;  // threads waiting in accept, a started one on its way there included
  int serving = 0;    // threads serving a connection they accepted
  std::exception_ptr acceptFailure;  // set once accepting has ended
  std::condition_variable ended;
};

void ConnectionThreads::detached_thread(std::function<void()> body) { std::thread(std::move(body)).detach(); }

// Serves the connection unless the threads were stopped before it was taken; it
// is closed either way, and whatever fails is printed: the thread goes on.
void ConnectionThreads::serve_one(Shared& shared, orv::UniqueFd socket) noexcept {
  orv::run_guarded(kThreadFailure, [&] {
    Serve serve;
    {
      std::lock_guard<std::mutex> guard(shared.mutex);
      serve = shared.serve;
    }
    // A waiting thread keeps nothing that serving holds (the server's context):
    // serve goes with this call.
    if (serve) serve(std::move(socket));
  });
}

// A thread's life: it waits in accept, serves what it accepted and goes back,
// until it waits its idle time in vain (unless no other thread waits in accept),
// would wait beyond the limit, or accepting ends. It is counted in accepting by
// whoever starts it.
void ConnectionThreads::lead(const std::shared_ptr<Shared>& shared) {
  orv::run_guarded(kThreadFailure, [&] {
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
      ++shared->serving;
      // With every other thread busy, one more must wait in accept before this
      // one serves, so that no connection waits for another to end; with as
      // many served as may be, the next waits for one of them to end instead.
      if (shared->accepting == 0 && !shared->acceptFailure && shared->serving < shared->limits.maxServing) {
        ++shared->accepting;
        guard.unlock();
        // Running out of threads or memory costs this one connection, not the
        // server; the count taken for the thread that did not start is this
        // one's again.
        try {
          shared->startThread([shared] { lead(shared); });
        } catch (...) {
          orv::print_caught(kStartFailure);
          guard.lock();
          --shared->serving;
          continue;
        }
        guard.lock();
      }
      guard.unlock();
      serve_one(*shared, std::move(socket));
      guard.lock();
      --shared->serving;
      if (shared->stopping || shared->acceptFailure || shared->accepting >= shared->limits.maxWaiting) return;
      ++shared->accepting;
    }
  });
}

void ConnectionThreads::serve_accepted(Accept accept) {
  {
    std::lock_guard<std::mutex> guard(shared_->mutex);
    shared_->accept = std::move(accept);
    ++shared_->accepting;
  }
  try {
    shared_->startThread([shared = shared_] { lead(shared); });
  } catch (...) {
    std::lock_guard<std::mutex> guard(shared_->mutex);
    --shared_->accepting;
    throw;
  }
  std::unique_lock<std::mutex> guard(shared_->mutex);
  shared_->ended.wait(guard, [&] { return shared_->acceptFailure != nullptr; });
  std::rethrow_exception(shared_->acceptFailure);
}

ConnectionThreads::ConnectionThreads(Serve serve, Limits limits, StartThread startThread)
    : shared_(std::make_shared<Shared>()) {
  shared_->serve = std::move(serve);
  shared_->limits = limits;
  shared_->startThread = std::move(startThread);
}

ConnectionThreads::~ConnectionThreads() {
  Serve dropped;  // released here, on the owner's thread, unless a connection still runs
  {
    std::lock_guard<std::mutex> guard(shared_->mutex);
    shared_->stopping = true;
    dropped = std::move(shared_->serve);
    shared_->serve = nullptr;
  }
}

int ConnectionThreads::waiting() const {
  std::lock_guard<std::mutex> guard(shared_->mutex);
  return shared_->accepting;
}

}  // namespace velmora::server
