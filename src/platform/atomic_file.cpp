/*
 * Builds the full content in memory, writes it to a newly created file and renames that over the
 * target. The steps run strictly as create, write, close, rename, and each throws on failure.
 * Unwinding then destroys the TempFile, which unlinks its path unless the rename has happened.
 */
#include "platform/atomic_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

#include "orv/descriptors.h"
#include "orv/types.h"
#include "orv/unique_fd.h"

namespace velmora::platform {

namespace {

constexpr const char* kTempStem = "temp-file";
constexpr const char* kTempSuffix = ".tmp";

orv::UserError failure(const std::string& what, const std::string& path, int error) {
  return orv::UserError("write_file_atomically: " + what + " " + path + ": " + std::strerror(error));
}

// A new temporary file, removed again unless it was renamed into place.
class TempFile {
 public:
  // The number starts at the pid so that concurrent processes rarely collide;
  // a name left over from an earlier run is skipped, not reused.
  explicit TempFile(const std::string& prefix) {
    for (long number = static_cast<long>(::getpid());;) {
      path_ = prefix + kTempStem + std::to_string(number) + kTempSuffix;
      // O_EXCL makes an existing name fail with EEXIST instead of opening it. The 0600 mode stays
      // with the file through the rename, whatever mode the old target had.
      fd_ = orv::open_descriptor(path_, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
      if (fd_) return;
      // A taken name moves on to the next number, while EINTR retries the same one.
      if (errno == EEXIST) ++number;
      else if (errno != EINTR) throw failure("cannot create", path_, errno);
    }
  }
  ~TempFile() {
    if (!renamed_) ::unlink(path_.c_str());
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  void write(std::string_view bytes) {
    if (!orv::write_all(fd_.get(), bytes)) throw failure("cannot write", path_, errno);
  }
  void close() {
    if (!fd_.close()) throw failure("cannot close", path_, errno);
  }
  void rename_to(const std::string& target) {
    if (::rename(path_.c_str(), target.c_str()) != 0) throw failure("cannot rename to", target, errno);
    // From here the temporary name is no longer ours, so the destructor must not unlink it.
    renamed_ = true;
  }

 private:
  std::string path_;
  orv::UniqueFd fd_;
  bool renamed_ = false;
};

}  // namespace

void write_file_atomically(const std::string& target, const std::string& directory, std::string_view text,
                           FinalLineFeed ending) {
  std::string prefix = directory;
  // With directory "out" and pid 812 the first name tried is "out/temp-file812.tmp"; an empty
  // directory gives a name relative to the working directory.
  if (!prefix.empty() && prefix.back() != '/') prefix += '/';

  std::string content;
  content.reserve(text.size() + 1);
  content.append(text);
  if (ending == FinalLineFeed::Append) content += '\n';

  TempFile temp(prefix);
  temp.write(content);
  // Closing before the rename lets an error reported only at close still leave the target
  // untouched.
  temp.close();
  temp.rename_to(target);
}

}  // namespace velmora::platform
