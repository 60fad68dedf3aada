/*
 * Turns environment variables into start-up settings and refuses values the proxy cannot run with.
 * from_environment fills a ServerSettings; check_game_server examines its built-in URLs when
 * VELMORA_SERVER is unset, and listening_port turns its port text into a number. A bad port or
 * server address raises a UserError that names the variable.
 */
#include "server/settings.h"

#include <limits>

#include "orv/chars.h"
#include "orv/environment.h"
#include "orv/types.h"
#include "orv/uri.h"
#include "orv/value_text.h"

namespace velmora::server {

const char* const kSetServerHint =
    "Set VELMORA_SERVER to the game's base URL before starting, for example: "
    "VELMORA_SERVER=http://the-game.example/ make run";

namespace {

// The built-in servers are placeholders under the reserved ".invalid" domain,
// which never resolves.
bool is_placeholder(const std::string& url) {
  std::optional<orv::Uri> uri = orv::Uri::parse_absolute(url);
  if (!uri) return false;
  std::string host = orv::ascii_lower(uri->host());
  return host == "invalid" || host.ends_with(".invalid");
}

}  // namespace

ServerSettings ServerSettings::from_environment() {
  ServerSettings settings;
  settings.portText = orv::lookup_env("VELMORA_PORT");
  // An unset variable gives nothing here, so the default written in the struct stays; the same
  // holds for the two limits below.
  if (std::optional<int> ms = orv::lookup_env_count("VELMORA_GAME_TIMEOUT_MS", "milliseconds"))
    settings.gameTimeouts.idle_ms = *ms;
  if (std::optional<int> mb = orv::lookup_env_count("VELMORA_SCRIPT_MEMORY_MB", "megabytes"))
    settings.scriptMemoryMb = *mb;
  if (std::optional<int> s = orv::lookup_env_count("VELMORA_SCRIPT_TIME_LIMIT_S", "seconds"))
    settings.scriptTimeLimitS = *s;
  return settings;
}

void check_game_server(const ServerSettings& settings) {
  std::optional<std::string> forced = orv::lookup_env("VELMORA_SERVER");
  if (!forced) {
    // Both built-in servers are tested, and the first placeholder found ends the check.
    for (const std::string* url : {&settings.mainServer, &settings.devServer})
      if (is_placeholder(*url))
        throw orv::UserError("VELMORA_SERVER is not set, and the built-in game server " + *url +
                             " is a placeholder that never resolves");
    return;
  }
  // Every request goes to this address: one that names no scheme or no host
  // would fail each page, so start-up refuses it as it refuses a placeholder.
  std::optional<orv::Uri> uri = orv::Uri::parse_absolute(*forced);
  if (!uri) throw orv::UserError("VELMORA_SERVER is not an absolute URL: " + orv::vt::show_string(*forced));
  if (orv::ascii_lower(uri->scheme()) != "http")
    throw orv::UserError("VELMORA_SERVER is not an http address: " + orv::vt::show_string(*forced) +
                         "; the proxy speaks plain HTTP to the game, never TLS");
  if (!uri->has_authority() || uri->host().empty())
    throw orv::UserError("VELMORA_SERVER names no host: " + orv::vt::show_string(*forced));
}

int listening_port(const ServerSettings& settings) {
  // With VELMORA_PORT unset the default is used as it is, without the range check below.
  if (!settings.portText) return settings.defaultPort;
  std::optional<std::int64_t> port = orv::read_setting_number(*settings.portText);
  if (!port) throw orv::UserError("VELMORA_PORT is not a whole number: " + orv::vt::show_string(*settings.portText));
  // Reduced modulo 65536, 70000 would quietly become another port.
  if (*port < 1 || *port > 65535)
    throw orv::UserError("VELMORA_PORT is outside 1 to 65535: " + *settings.portText);
  // The range check above makes this narrowing from 64 bits lossless.
  return static_cast<int>(*port);
}

}  // namespace velmora::server
