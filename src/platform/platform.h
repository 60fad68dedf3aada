// Start-up steps that depend on the operating system, and the platform name
// that the client identification carries.
#pragma once

namespace velmora::platform {

// The platform the User-Agent names.
extern const char* const platform_name;  // "macosx"

// Ignores SIGPIPE, so that a write to a socket whose peer has gone fails with an
// error instead of ending the process; then, when the executable's directory has
// a sibling "Resources" directory (an application bundle), makes that the working
// directory. Raises when the change of directory fails.
void setup_platform();

}  // namespace velmora::platform
