// Which file a path held when it was last stat'ed: a replacement (a new inode)
// or a change in place (size, modification or status change time) differs.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>

namespace velmora::orv {

struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  std::int64_t mtime_ns = 0;
  std::int64_t ctime_ns = 0;
  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

inline std::int64_t nanoseconds(const struct timespec& t) {
  return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

inline FileIdentity identity_of(const struct stat& st) {
  return {st.st_dev, st.st_ino, st.st_size, nanoseconds(st.st_mtim), nanoseconds(st.st_ctim)};
}

// File times move in clock ticks (a whole second on some file systems), so a
// change within the tick of an earlier look can leave the identity as it was.
// An identity whose times were older than this at the look cannot stay the same
// through a later change: the change time would move on.
constexpr std::int64_t kSettledNs = 1000000000;

inline std::int64_t now_ns() {
  struct timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return nanoseconds(now);
}

// Whether an identity taken at looked_ns (read from the clock before the stat)
// vouches for what was read after it, for as long as the identity stays.
inline bool settled(const FileIdentity& identity, std::int64_t looked_ns) {
  return looked_ns - identity.mtime_ns > kSettledNs && looked_ns - identity.ctime_ns > kSettledNs;
}

// Nothing when the path cannot be stat'ed.
inline std::optional<FileIdentity> identity_at(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return identity_of(st);
}

}  // namespace velmora::orv
