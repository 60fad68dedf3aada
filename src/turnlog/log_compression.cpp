#include "turnlog/log_compression.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#include "orv/console.h"
#include "orv/descriptors.h"
#include "orv/paths.h"
#include "orv/unique_fd.h"
#include "orv/value_text.h"
#include "platform/logging.h"
#include "turnlog/bzip2_stream.h"
#include "turnlog/byte_stream.h"
#include "turnlog/detailed_log.h"

namespace velmora::turnlog {

namespace {

constexpr std::size_t kChunk = 64 * 1024;

bool file_exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

[[noreturn]] void fail_errno(const std::string& doing, const std::string& path) {
  int error = errno;
  throw orv::UserError("cannot " + doing + " " + path + ": " + std::strerror(error));
}

void sync_directory(const std::string& directory) {
  orv::UniqueFd dir = orv::open_descriptor(directory, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (!dir || ::fsync(dir.get()) != 0) fail_errno("sync", directory);
}

// The unfinished file of one compressed log, locked by this run for as long as
// it holds it; removed when it goes unless it was published under its final name.
class UnfinishedFile {
 public:
  UnfinishedFile(std::string path, orv::UniqueFd fd) : path_(std::move(path)), fd_(std::move(fd)) {}
  ~UnfinishedFile() {
    if (!published_) ::unlink(path_.c_str());
  }
  UnfinishedFile(const UnfinishedFile&) = delete;
  UnfinishedFile& operator=(const UnfinishedFile&) = delete;

  const std::string& path() const { return path_; }
  int fd() const { return fd_.get(); }

  // Renames the file to final_path unless that exists; false when it does.
  bool publish(const std::string& final_path) {
    if (::renameat2(AT_FDCWD, path_.c_str(), AT_FDCWD, final_path.c_str(), RENAME_NOREPLACE) == 0) {
      published_ = true;
      return true;
    }
    if (errno == EEXIST) return false;
    if (errno != EINVAL && errno != ENOSYS) fail_errno("rename", path_);
    // A file system or kernel without the no-replace rename: a new link refuses the same way.
    if (::link(path_.c_str(), final_path.c_str()) != 0) {
      if (errno == EEXIST) return false;
      fail_errno("rename", path_);
    }
    published_ = true;
    if (::unlink(path_.c_str()) != 0) fail_errno("remove", path_);
    return true;
  }

  void close() { close_or_raise(fd_, path_); }

 private:
  std::string path_;
  orv::UniqueFd fd_;
  bool published_ = false;
};

// Whether path still names the file open as fd: another run may have removed it
// between the open and the lock.
bool still_named(int fd, const std::string& path) {
  struct stat held {}, named {};
  return ::fstat(fd, &held) == 0 && ::stat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
         held.st_ino == named.st_ino;
}

// Creates and locks the unfinished file; nothing when another run holds it. One
// that exists and that nobody holds was left by a run that was stopped before it
// finished (the lock goes with its process): it is removed and created again.
std::optional<UnfinishedFile> claim_unfinished(const std::string& path) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    orv::UniqueFd fd = orv::open_descriptor(path, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    bool created = fd.valid();
    if (!created) {
      if (errno != EEXIST) fail_errno("create", path);
      fd = orv::open_descriptor(path, O_RDWR | O_CLOEXEC);
      if (!fd) {
        if (errno == ENOENT) continue;
        fail_errno("open", path);
      }
    }
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
      if (errno == EWOULDBLOCK) return std::nullopt;
      fail_errno("lock", path);
    }
    // Taken away before the lock: whoever removed it writes the log.
    if (!still_named(fd.get(), path)) return std::nullopt;
    if (created) return std::optional<UnfinishedFile>(std::in_place, path, std::move(fd));
    orv::print_line("removing unfinished " + path);
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) fail_errno("remove", path);
  }
  return std::nullopt;
}

// Writes the compressed stream of the plain log and puts it on disk.
void write_compressed(const std::string& plain, UnfinishedFile& out) {
  FileSource source(plain);
  bz_compress(source, out.fd(), out.path());
  if (::fsync(out.fd()) != 0) fail_errno("sync", out.path());
}

// The check: the stream decompresses to its end, with nothing after it, and
// gives exactly the plain log's bytes.
bool same_as_plain(const std::string& plain, const std::string& compressed) {
  FileSource original(plain);
  FileSource packed(compressed);
  BzSource unpacked(packed, BzSource::End::Reported, compressed);
  std::vector<char> a(kChunk), b(kChunk);
  for (;;) {
    std::size_t n = read_full(original, a.data(), a.size());
    std::size_t m = read_full(unpacked, b.data(), b.size());
    if (n != m || std::memcmp(a.data(), b.data(), n) != 0) return false;
    if (n < a.size()) break;
  }
  return unpacked.finished() && !unpacked.bytes_follow();
}

}  // namespace

void compress_detailed_log(const orv::RefType& ref, const std::string& character, std::int64_t ascension) {
  if (ascension <= 1) return;
  // Records still queued for an earlier ascension are written first: after the
  // removal they would bring its plain log back.
  platform::drain_log_queue(ref.logChan);
  const std::string directory = orv::get_directory("detailed log");
  for (std::int64_t k = 1; k < ascension; ++k) {
    std::string plain = orv::get_file_path("detailed log", detailed_log_file_name(character, std::to_string(k)));
    std::string compressed = plain + ".bz2";
    if (!file_exists(plain)) continue;
    std::string exists_line = "Error: " + orv::vt::show_string(compressed) + " already exists.";
    if (file_exists(compressed)) {
      orv::print_line(exists_line);
      continue;
    }
    // Another run holds the unfinished file, or has just published it: reported
    // as a compressed log that exists, as a later login would find it.
    std::optional<UnfinishedFile> out = claim_unfinished(compressed + std::string(kUnfinishedSuffix));
    if (out && !file_exists(plain)) continue;
    if (!out || file_exists(compressed)) {
      orv::print_line(exists_line);
      continue;
    }
    orv::print_line("compressing " + plain);
    write_compressed(plain, *out);
    orv::print_line("compressed " + plain);
    if (!same_as_plain(plain, out->path())) {
      orv::print_line("Error: compressed file is different from the original.");
      continue;
    }
    if (!out->publish(compressed)) {
      orv::print_line(exists_line);
      continue;
    }
    sync_directory(directory);
    out->close();
    orv::print_line("compression ok, removing file " + plain);
    if (::unlink(plain.c_str()) != 0) fail_errno("remove", plain);
  }
}

}  // namespace velmora::turnlog
