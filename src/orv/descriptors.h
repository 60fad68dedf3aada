// The one way a descriptor is made, so that running out of descriptors gives up
// those the process keeps without needing them (the put-off game sockets of
// every thread, orv/deferred_work.h) before anything fails.
#pragma once

#include <sys/types.h>

#include <cerrno>
#include <string>

#include "orv/deferred_work.h"
#include "orv/unique_fd.h"

namespace velmora::orv {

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
