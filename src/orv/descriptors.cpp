#include "orv/descriptors.h"

#include <fcntl.h>

#include <algorithm>
#include <mutex>
#include <utility>
#include <vector>

namespace velmora::orv {

namespace {

// One thread's put-off sockets, oldest first.
struct PutOff {
  std::mutex mutex;  // guards sockets: a shortage on another thread closes them
  std::vector<UniqueFd> sockets;
};

// Every thread's put-off sockets, for a shortage to close them all.
struct Registry {
  std::mutex mutex;  // guards threads; taken before a thread's own lock
  std::vector<PutOff*> threads;
};

Registry& registry() {
  static Registry* all = new Registry;  // never destroyed: threads may end after static destruction
  return *all;
}

// Listed from a thread's first put-off close to its end.
class ThreadPutOff {
 public:
  ThreadPutOff() {
    Registry& all = registry();
    std::lock_guard<std::mutex> guard(all.mutex);
    all.threads.push_back(&own_);
  }
  ~ThreadPutOff() {
    Registry& all = registry();
    std::lock_guard<std::mutex> guard(all.mutex);
    all.threads.erase(std::find(all.threads.begin(), all.threads.end(), &own_));
  }
  ThreadPutOff(const ThreadPutOff&) = delete;
  ThreadPutOff& operator=(const ThreadPutOff&) = delete;

  PutOff& own() { return own_; }

 private:
  PutOff own_;
};

PutOff& this_thread() {
  thread_local ThreadPutOff put_off;
  return put_off.own();
}

// The sockets are closed by the caller, outside the locks.
std::vector<UniqueFd> take_all(PutOff& put_off) {
  std::lock_guard<std::mutex> guard(put_off.mutex);
  return std::exchange(put_off.sockets, {});
}

}  // namespace

void put_off_close(UniqueFd socket) {
  UniqueFd oldest;
  PutOff& own = this_thread();
  std::lock_guard<std::mutex> guard(own.mutex);
  if (own.sockets.size() >= kPutOffCloses) {
    oldest = std::move(own.sockets.front());
    own.sockets.erase(own.sockets.begin());
  }
  own.sockets.push_back(std::move(socket));
}

void close_put_off_sockets() { take_all(this_thread()); }

void close_every_put_off_socket() {
  std::vector<UniqueFd> closed;
  Registry& all = registry();
  std::lock_guard<std::mutex> guard(all.mutex);
  for (PutOff* put_off : all.threads)
    for (UniqueFd& socket : take_all(*put_off)) closed.push_back(std::move(socket));
}

std::size_t put_off_socket_count() {
  std::size_t count = 0;
  Registry& all = registry();
  std::lock_guard<std::mutex> guard(all.mutex);
  for (PutOff* put_off : all.threads) {
    std::lock_guard<std::mutex> own(put_off->mutex);
    count += put_off->sockets.size();
  }
  return count;
}

UniqueFd open_descriptor(const std::string& path, int flags, mode_t mode) {
  return UniqueFd(new_descriptor([&] { return ::open(path.c_str(), flags, mode); }));
}

}  // namespace velmora::orv
