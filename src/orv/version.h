// The release version and the User-Agent product name built from it.
#pragma once

namespace velmora::orv {

extern const char* const release_version;    // the release version text
extern const char* const user_agent_string;  // "velmora/" + release_version

}  // namespace velmora::orv
