#include "server/settings.h"

#include <limits>

#include "orv/environment.h"
#include "orv/numbers.h"
#include "orv/types.h"
#include "orv/value_text.h"

namespace velmora::server {

ServerSettings ServerSettings::from_environment() {
  ServerSettings settings;
  settings.portText = orv::lookup_env("VELMORA_PORT");
  if (std::optional<std::string> idle = orv::lookup_env("VELMORA_GAME_TIMEOUT_MS")) {
    std::optional<std::int64_t> ms = orv::read_maybe_int(*idle);
    if (!ms || *ms < 1 || *ms > std::numeric_limits<int>::max())
      throw orv::UserError("VELMORA_GAME_TIMEOUT_MS is not a whole number of milliseconds from 1: " +
                           orv::vt::show_string(*idle));
    settings.gameTimeouts.idle_ms = static_cast<int>(*ms);
  }
  if (std::optional<std::string> memory = orv::lookup_env("VELMORA_SCRIPT_MEMORY_MB")) {
    std::optional<std::int64_t> mb = orv::read_maybe_int(*memory);
    if (!mb || *mb < 1 || *mb > std::numeric_limits<int>::max())
      throw orv::UserError("VELMORA_SCRIPT_MEMORY_MB is not a whole number of megabytes from 1: " +
                           orv::vt::show_string(*memory));
    settings.scriptMemoryMb = static_cast<int>(*mb);
  }
  return settings;
}

int listening_port(const ServerSettings& settings) {
  if (!settings.portText) return settings.defaultPort;
  std::optional<std::int64_t> port = orv::read_maybe_int(*settings.portText);
  if (!port) throw orv::UserError("VELMORA_PORT is not a whole number: " + orv::vt::show_string(*settings.portText));
  // Reduced modulo 65536, 70000 would quietly become another port.
  if (*port < 1 || *port > 65535)
    throw orv::UserError("VELMORA_PORT is outside 1 to 65535: " + *settings.portText);
  return static_cast<int>(*port);
}

}  // namespace velmora::server
