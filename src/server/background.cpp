/*
 * Runs submitted bodies on a pool that grows on demand and shrinks when work stops. submit()
 * queues an item and starts a thread only when the idle ones cannot take all that waits; each
 * thread loops in run(), taking the oldest item first, and leaves once a wait ends with nothing
 * queued. The queue and the counts live in Shared, which each thread co-owns, so bodies may
 * outlast the pool object.
 */
#include "server/background.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <mutex>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include "orv/deferred_work.h"
#include "orv/thread_guard.h"

namespace velmora::server {

namespace {

constexpr std::string_view kThreadFailure = "background thread error: ";

// Nothing a body raises reaches the loop in run(), so the thread goes on to its next item and
// stays rightly counted in threads.
void run_body(const std::string& prefix, const std::function<void()>& body) noexcept {
  try {
    body();
  } catch (...) {
    orv::print_caught(prefix, true);
  }
}

}  // namespace

struct Background::Shared {
  struct Item {
    std::string prefix;
    std::function<void()> body;
    const void* key;
    std::uint64_t number;  // tells this item from others of the same key
  };

  Limits limits;
  StartThread start;
  std::mutex mutex;  // guards everything below
  std::condition_variable queued;
  std::deque<Item> items;
  int threads = 0;  // alive, idle or running a body
  int idle = 0;     // waiting for an item
  std::uint64_t submitted = 0;
  bool stopping = false;
};

void Background::detached_thread(std::function<void()> body) { std::thread(std::move(body)).detach(); }

Background::Background(Limits limits, StartThread start) : shared_(std::make_shared<Shared>()) {
  shared_->limits = limits;
  shared_->start = std::move(start);
}

Background::~Background() {
  std::deque<Shared::Item> dropped;  // freed outside the lock
  {
    std::lock_guard<std::mutex> guard(shared_->mutex);
    shared_->stopping = true;
    dropped.swap(shared_->items);
  }
  shared_->queued.notify_all();
}

void Background::submit(std::string failurePrefix, std::function<void()> body, const void* key) {
  std::uint64_t number;
  {
    std::lock_guard<std::mutex> guard(shared_->mutex);
    // Checked before the limit, so a repeated key is passed over without an error even when the
    // queue is full.
    if (key != nullptr)
      for (const Shared::Item& item : shared_->items)
        if (item.key == key) return;
    if (shared_->items.size() >= shared_->limits.queued)
      throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again),
                              "background work queue full");
    number = shared_->submitted++;
    shared_->items.push_back({std::move(failurePrefix), std::move(body), key, number});
    if (shared_->idle > 0) shared_->queued.notify_one();
    // A notified thread stays in idle until it has the lock again, so idle is weighed against the
    // whole queue: with one idle thread and two items, 1 >= 2 is false and another thread starts
    // if the limit allows.
    bool enough = static_cast<std::size_t>(shared_->idle) >= shared_->items.size();
    if (enough || shared_->threads >= shared_->limits.threads) return;
    // Counted before the lock is released, so that submits running at the same time cannot exceed
    // the limit together.
    ++shared_->threads;
  }
  try {
    shared_->start([shared = shared_] { run(shared); });
  } catch (...) {
    std::function<void()> refused;  // freed outside the lock
    {
      std::lock_guard<std::mutex> guard(shared_->mutex);
      --shared_->threads;
      // With a thread left, the item waits for it; with none, nothing would run it.
      if (shared_->threads > 0) return;
      // The queue may have changed while the lock was released, and items without a key share the
      // null one, so the number identifies this item.
      for (auto it = shared_->items.begin(); it != shared_->items.end(); ++it)
        if (it->number == number) {
          refused = std::move(it->body);
          shared_->items.erase(it);
          break;
        }
    }
    throw;
  }
}

int Background::threads() const {
  std::lock_guard<std::mutex> guard(shared_->mutex);
  return shared_->threads;
}

bool Background::idle() const {
  std::lock_guard<std::mutex> guard(shared_->mutex);
  return shared_->items.empty() && shared_->idle == shared_->threads;
}

void Background::run(const std::shared_ptr<Shared>& shared) {
  orv::run_guarded(kThreadFailure, [&] {
    for (;;) {
      Shared::Item item;
      {
        std::unique_lock<std::mutex> guard(shared->mutex);
        ++shared->idle;
        shared->queued.wait_for(guard, shared->limits.idleTime,
                                [&] { return shared->stopping || !shared->items.empty(); });
        --shared->idle;
        // Tested under the lock that guards the counts: an item that arrives just as the wait
        // times out is still taken, and submit() never relies on a thread that is leaving.
        if (shared->stopping || shared->items.empty()) {
          --shared->threads;
          return;
        }
        item = std::move(shared->items.front());
        shared->items.pop_front();
      }
      run_body(item.prefix, item.body);
      orv::drain_deferred_work();
    }
  });
}

}  // namespace velmora::server
