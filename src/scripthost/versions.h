// The version texts scripts can show: the running release and the latest one.
#pragma once

#include <string>

#include "scripthost/settings.h"

namespace velmora::scripthost {

// "v" followed by the release version that is built.
std::string get_current_velmora_version();

// The settings' latest-version reader, asked anew on every call; its failure
// passes to the caller. Raises a UserError when the settings hold no reader.
std::string get_latest_velmora_version(const ScriptHostSettings& settings);

}  // namespace velmora::scripthost
