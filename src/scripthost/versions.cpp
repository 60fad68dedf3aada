/*
 * Supplies version texts to scripts, one from the build and one from a configurable reader.
 */
#include "scripthost/versions.h"

#include "orv/types.h"
#include "orv/version.h"

namespace velmora::scripthost {

std::string get_current_velmora_version() { return std::string("v") + orv::release_version; }

std::string get_latest_velmora_version(const ScriptHostSettings& settings) {
  // Calling an empty std::function would throw std::bad_function_call instead.
  if (!settings.latest_version) throw orv::UserError("get_latest_velmora_version: no version check available");
  return settings.latest_version();
}

}  // namespace velmora::scripthost
