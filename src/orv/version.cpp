/*
 * Holds two literals that carry the same version, changed together.
 */
#include "orv/version.h"

namespace velmora::orv {

const char* const release_version = "1.0.0";
const char* const user_agent_string = "velmora/1.0.0";

}  // namespace velmora::orv
