#include "platform/platform.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <sys/stat.h>

#include "orv/types.h"

namespace velmora::platform {

const char* const platform_name = "macosx";

namespace {

constexpr const char* kResourcesSuffix = "/../Resources";

// The directory of the running executable, or empty when it cannot be found.
std::string executable_directory() {
  std::string path(4096, '\0');
  ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size());
  if (n <= 0 || static_cast<size_t>(n) >= path.size()) return {};
  path.resize(static_cast<size_t>(n));
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {};
  return slash == 0 ? std::string("/") : path.substr(0, slash);
}

bool is_directory(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

void setup_platform() {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  if (::sigaction(SIGPIPE, &ignore, nullptr) != 0)
    throw orv::UserError(std::string("setup_platform: cannot ignore SIGPIPE: ") + std::strerror(errno));

  // Outside an application bundle there is no resources directory, and the
  // working directory the program was started in stays in effect.
  std::string directory = executable_directory();
  if (directory.empty()) return;
  std::string resources = directory + kResourcesSuffix;
  if (!is_directory(resources)) return;
  if (::chdir(resources.c_str()) != 0)
    throw orv::UserError("setup_platform: cannot change to " + resources + ": " + std::strerror(errno));
}

}  // namespace velmora::platform
