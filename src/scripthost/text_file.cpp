/*
 * Reads whole files through a descriptor, and keeps script texts in one process-wide map. A script
 * lookup stats the file, returns the kept text if the identity matches, and otherwise reads the
 * file anew.
 */
#include "scripthost/text_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <ctime>
#include <map>
#include <mutex>
#include <system_error>

#include "orv/descriptors.h"
#include "orv/file_identity.h"
#include "orv/unique_fd.h"

namespace velmora::scripthost {

std::string read_text_file(const std::string& path) {
  orv::UniqueFd fd = orv::open_descriptor(path, O_RDONLY | O_CLOEXEC);
  if (!fd) throw std::system_error(errno, std::generic_category(), path);
  std::string text;
  char buffer[64 * 1024];
  for (;;) {
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      // A signal came before any byte was read, so nothing is lost by retrying.
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category(), path);
    }
    if (n == 0) return text;
    text.append(buffer, static_cast<std::size_t>(n));
  }
}

namespace {

using orv::FileIdentity;

struct KeptScript {
  FileIdentity identity;
  // Shared, so a run still holding this text keeps it when a newer one replaces the entry.
  std::shared_ptr<const std::string> text;
};

struct ScriptTexts {
  std::mutex lock;  // guards byPath
  std::map<std::string, KeptScript, std::less<>> byPath;
};

ScriptTexts& script_texts() {
  static ScriptTexts* texts = new ScriptTexts;  // never destroyed: runs may outlive static destruction
  return *texts;
}

}  // namespace

std::shared_ptr<const std::string> read_script_file(const std::string& path) {
  std::int64_t looked = orv::now_ns();
  struct stat st {};
  // A failed stat leaves the error to the read; should that succeed after all, its text is not
  // kept.
  if (::stat(path.c_str(), &st) != 0) return std::make_shared<const std::string>(read_text_file(path));
  // Taken before the read: a change during it shows at the next look.
  FileIdentity identity = orv::identity_of(st);
  ScriptTexts& texts = script_texts();
  {
    std::lock_guard<std::mutex> guard(texts.lock);
    auto kept = texts.byPath.find(path);
    if (kept != texts.byPath.end() && kept->second.identity == identity) return kept->second.text;
  }
  // Read outside the lock, so a slow file holds up no other lookup; two threads may both read it,
  // and the later store wins.
  auto text = std::make_shared<const std::string>(read_text_file(path));
  if (orv::settled(identity, looked)) {
    std::lock_guard<std::mutex> guard(texts.lock);
    texts.byPath[path] = {identity, text};
  }
  return text;
}

}  // namespace velmora::scripthost
