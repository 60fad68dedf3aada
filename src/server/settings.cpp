#include "server/settings.h"

#include "orv/environment.h"
#include "orv/numbers.h"
#include "orv/types.h"
#include "orv/value_text.h"

namespace velmora::server {

ServerSettings ServerSettings::from_environment() {
  ServerSettings settings;
  settings.portText = orv::lookup_env("VELMORA_PORT");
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
