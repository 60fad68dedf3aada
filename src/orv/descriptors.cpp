#include "orv/descriptors.h"

#include <fcntl.h>

namespace velmora::orv {

UniqueFd open_descriptor(const std::string& path, int flags, mode_t mode) {
  return UniqueFd(new_descriptor([&] { return ::open(path.c_str(), flags, mode); }));
}

}  // namespace velmora::orv
