// The descriptors the process keeps without needing them (game sockets whose
// close is put off), and the one way a descriptor is made, so that running out
// of descriptors gives those up before anything fails.
#pragma once

#include <sys/types.h>

#include <cerrno>
#include <cstddef>
#include <string>

#include "orv/unique_fd.h"

namespace velmora::orv {

// A job's socket is not closed when its answer has been read but put off, on the
// thread that ran the job, until that thread calls close_put_off_sockets once
// its own request is answered: the close makes the kernel finish the TCP
// connection there and then, which no answer needs to wait for. At most
// kPutOffCloses wait on a thread; a newer one closes the oldest at once, and a
// thread's own end closes the rest.
inline constexpr std::size_t kPutOffCloses = 4;
void put_off_close(UniqueFd socket);
void close_put_off_sockets();
// Closes the put-off sockets of every thread: what a descriptor shortage on any
// one of them gives up first.
void close_every_put_off_socket();
// How many sockets wait to be closed on all threads now (for tests).
std::size_t put_off_socket_count();

inline bool is_descriptor_shortage(int err) { return err == EMFILE || err == ENFILE; }

// Calls make, which gives a new descriptor or -1 with errno set; when it fails
// for want of descriptors, every put-off socket is closed and make is called
// once more, whose result is final.
template <class Make>
int new_descriptor(Make&& make) {
  int fd = make();
  if (fd >= 0 || !is_descriptor_shortage(errno)) return fd;
  close_every_put_off_socket();
  return make();
}

// open(2) through new_descriptor; an empty descriptor with errno set on failure.
UniqueFd open_descriptor(const std::string& path, int flags, mode_t mode = 0);

}  // namespace velmora::orv
