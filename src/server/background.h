// Work that runs beside the request that starts it, in a thread of its own.
#pragma once

#include <functional>
#include <string>

namespace velmora::server {

// Starts body in a detached thread. Whatever it raises ends only that thread,
// printed on the error output as failure_prefix and the error's text.
void start_background(std::string failure_prefix, std::function<void()> body);

}  // namespace velmora::server
