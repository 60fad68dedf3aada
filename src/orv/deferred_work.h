// Deferred work: what a thread puts off until its answer is out, on one list of
// its own, and the one drain that does it.
//
// What goes on a thread's list, by kind, and what bounds each:
//  - work (put_off_work): what the answer need not wait for, such as the status
//    refresh a page fetch starts and the check for a due game-data update. With
//    a key, a newer work under a kept key takes the kept one's place, so that
//    what runs is what was left last (a status refresh after a login asks with
//    the cookie the game has just given, not the one it replaced). The list is
//    drained after every request, so it holds what one request leaves: one work
//    per key and a few without.
//  - sockets (put_off_close): game sockets that were answered; their close
//    makes the kernel finish the TCP connection there and then, which no answer
//    needs to wait for. At most kPutOffCloses; a newer one closes the oldest at
//    once. Another thread may close them: a descriptor shortage on any thread
//    closes those of every thread (close_every_put_off_socket).
//  - objects (put_off_delete): objects whose destruction costs time and runs
//    nothing anyone could tell the time of, such as a script state whose close
//    runs nothing of its script's. At most kPutOffDeletes; a newer one destroys
//    the oldest at once.
//  - refills (put_off_refill): work that makes ahead what the thread's next
//    requests take (ready script states), one per key; it runs after the
//    objects are destroyed, so that it reuses what they gave back.
//
// Who drains: every thread that serves work calls drain_deferred_work, a
// connection thread once its answer has been written and its writing side
// ended, or once its failure has closed the browser's connection, and a
// background lane after each body. A thread's end closes its sockets and
// destroys its objects; work it left and never drained (a thread that serves
// nothing) is dropped with them.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>

#include "orv/unique_fd.h"

namespace velmora::orv {

inline constexpr std::size_t kPutOffCloses = 4;
inline constexpr std::size_t kPutOffDeletes = 8;

// An object whose destruction may be put off.
class DeferredObject {
 public:
  virtual ~DeferredObject() = default;
};

// Each puts its entry on this thread's list; the work must not raise.
void put_off_work(std::function<void()> work, const void* key = nullptr);
void put_off_close(UniqueFd socket);
void put_off_delete(std::unique_ptr<DeferredObject> object);
void put_off_refill(std::function<void()> work, const void* key);

// Does what this thread put off: the work in the order it was left, then closes
// the sockets, destroys the objects, the oldest first, and runs the refills.
// What is put off meanwhile is done in the same drain.
void drain_deferred_work();

// Closes the put-off sockets of every thread: what a descriptor shortage on any
// one of them gives up first.
void close_every_put_off_socket();
// How many sockets wait to be closed on all threads now (for tests).
std::size_t put_off_socket_count();

}  // namespace velmora::orv
