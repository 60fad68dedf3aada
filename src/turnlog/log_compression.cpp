#include "turnlog/log_compression.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "orv/console.h"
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
  orv::UniqueFd dir(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir || ::fsync(dir.get()) != 0) fail_errno("sync", directory);
}

// Writes the compressed file and puts it on disk; a failure removes what it wrote.
void write_compressed(const std::string& plain, const std::string& compressed, orv::UniqueFd out) {
  try {
    FileSource source(plain);
    bz_compress(source, out.get(), compressed);
    if (::fsync(out.get()) != 0) fail_errno("sync", compressed);
    close_or_raise(out, compressed);
    sync_directory(orv::get_directory("detailed log"));
  } catch (...) {
    out.reset();
    ::unlink(compressed.c_str());
    throw;
  }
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
  for (std::int64_t k = 1; k < ascension; ++k) {
    std::string plain = orv::get_file_path("detailed log", detailed_log_file_name(character, std::to_string(k)));
    std::string compressed = plain + ".bz2";
    if (!file_exists(plain)) continue;
    std::string exists_line = "Error: " + orv::vt::show_string(compressed) + " already exists.";
    if (file_exists(compressed)) {
      orv::print_line(exists_line);
      continue;
    }
    orv::print_line("compressing " + plain);
    // Created only when absent, so a second run at the same time never overwrites
    // what the first has written.
    orv::UniqueFd out(::open(compressed.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    if (!out) {
      if (errno != EEXIST) fail_errno("create", compressed);
      orv::print_line(exists_line);
      continue;
    }
    write_compressed(plain, compressed, std::move(out));
    orv::print_line("compressed " + plain);
    if (!same_as_plain(plain, compressed)) {
      orv::print_line("Error: compressed file is different from the original.");
      continue;
    }
    orv::print_line("compression ok, removing file " + plain);
    if (::unlink(plain.c_str()) != 0) fail_errno("remove", plain);
  }
}

}  // namespace velmora::turnlog
