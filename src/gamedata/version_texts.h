// The current and the latest release as the version texts scripts show.
#pragma once

#include <string>
#include <string_view>

#include "gamedata/settings.h"

namespace velmora::gamedata {

// The latest-version document on the program's own site.
extern const char* const kLatestVersionPath;  // "/velmora/latest-version"
// What stands for a latest version that could not be read.
extern const char* const kNoVersion;          // "?"

// "v" followed by the release version.
std::string current_version_text();

// The body of the latest-version document with every white-space byte removed,
// when that is "v" and then up to 99 letters, digits, points or hyphens; else "?".
std::string latest_version_from(std::string_view body);

// Fetches the latest-version document (one GET on every call; the body is used
// whatever the status) and gives latest_version_from of it. A fetch that fails
// or outlasts the download timeouts raises.
std::string check_latest_version(const Settings& settings);

}  // namespace velmora::gamedata
