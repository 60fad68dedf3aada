#include "orv/deferred_work.h"

#include <algorithm>
#include <deque>
#include <mutex>
#include <utility>
#include <vector>

namespace velmora::orv {

namespace {

struct Work {
  std::function<void()> run;
  const void* key;
};

// Leaves work on the list, in the place of the kept work of the same key.
void keep(std::vector<Work>& list, std::function<void()> work, const void* key) {
  if (key != nullptr)
    for (Work& kept : list)
      if (kept.key == key) {
        kept.run = std::move(work);
        return;
      }
  list.push_back({std::move(work), key});
}

// Runs what the list holds; what is left meanwhile waits on the list.
void run_all(std::vector<Work>& list) {
  std::vector<Work> taken = std::exchange(list, {});
  for (Work& work : taken) work.run();
}

// One thread's list. Only its own thread touches it, except for the sockets,
// which a shortage on any thread closes.
class ThreadList {
 public:
  ThreadList();
  // The objects first and the sockets next, as a drain would; work left
  // undone goes with them.
  ~ThreadList();
  ThreadList(const ThreadList&) = delete;
  ThreadList& operator=(const ThreadList&) = delete;

  std::vector<Work> work;
  std::vector<Work> refills;
  std::deque<std::unique_ptr<DeferredObject>> objects;  // the oldest first

  void put_off_close(UniqueFd socket) {
    UniqueFd oldest;  // closed outside the lock
    std::lock_guard<std::mutex> guard(socketsMutex_);
    if (sockets_.size() >= kPutOffCloses) {
      oldest = std::move(sockets_.front());
      sockets_.erase(sockets_.begin());
    }
    sockets_.push_back(std::move(socket));
  }
  // The sockets are closed by the caller, outside the lock.
  std::vector<UniqueFd> take_sockets() {
    std::lock_guard<std::mutex> guard(socketsMutex_);
    return std::exchange(sockets_, {});
  }
  std::size_t socket_count() {
    std::lock_guard<std::mutex> guard(socketsMutex_);
    return sockets_.size();
  }
  bool empty() { return work.empty() && refills.empty() && objects.empty() && socket_count() == 0; }
  // Off the list before its destructor runs, which may put off more.
  void destroy_oldest() {
    std::unique_ptr<DeferredObject> oldest = std::move(objects.front());
    objects.pop_front();
  }

 private:
  std::mutex socketsMutex_;  // guards sockets_
  std::vector<UniqueFd> sockets_;  // the oldest first
};

// Every thread's list, for a shortage to close the sockets of them all.
struct Registry {
  std::mutex mutex;  // guards threads; taken before a thread's own lock
  std::vector<ThreadList*> threads;
};

Registry& registry() {
  static Registry* all = new Registry;  // never destroyed: threads may end after static destruction
  return *all;
}

ThreadList::ThreadList() {
  Registry& all = registry();
  std::lock_guard<std::mutex> guard(all.mutex);
  all.threads.push_back(this);
}

ThreadList::~ThreadList() {
  {
    Registry& all = registry();
    std::lock_guard<std::mutex> guard(all.mutex);
    all.threads.erase(std::find(all.threads.begin(), all.threads.end(), this));
  }
  while (!objects.empty()) destroy_oldest();
  take_sockets();
}

ThreadList& this_thread() {
  thread_local ThreadList list;
  return list;
}

}  // namespace

void put_off_work(std::function<void()> work, const void* key) { keep(this_thread().work, std::move(work), key); }

void put_off_close(UniqueFd socket) { this_thread().put_off_close(std::move(socket)); }

void put_off_delete(std::unique_ptr<DeferredObject> object) {
  ThreadList& own = this_thread();
  own.objects.push_back(std::move(object));
  if (own.objects.size() > kPutOffDeletes) own.destroy_oldest();
}

void put_off_refill(std::function<void()> work, const void* key) {
  keep(this_thread().refills, std::move(work), key);
}

void drain_deferred_work() {
  ThreadList& own = this_thread();
  do {
    run_all(own.work);
    own.take_sockets();
    while (!own.objects.empty()) own.destroy_oldest();
    run_all(own.refills);
  } while (!own.empty());
}

void close_every_put_off_socket() {
  std::vector<UniqueFd> closed;
  Registry& all = registry();
  std::lock_guard<std::mutex> guard(all.mutex);
  for (ThreadList* list : all.threads)
    for (UniqueFd& socket : list->take_sockets()) closed.push_back(std::move(socket));
}

std::size_t put_off_socket_count() {
  std::size_t count = 0;
  Registry& all = registry();
  std::lock_guard<std::mutex> guard(all.mutex);
  for (ThreadList* list : all.threads) count += list->socket_count();
  return count;
}

}  // namespace velmora::orv
