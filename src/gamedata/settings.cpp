/*
 * Builds the download settings in two layers: fixed defaults first, then environment variables
 * that replace single fields. The helpers write through a reference to the field, so an absent
 * variable leaves the default in place.
 */
#include "gamedata/settings.h"

#include <cstdint>
#include <limits>

#include "orv/environment.h"
#include "orv/numbers.h"
#include "orv/types.h"
#include "orv/value_text.h"

namespace velmora::gamedata {

namespace {

void override_from(const char* name, std::string& field) {
  std::optional<std::string> value = orv::lookup_env(name);
  if (value && !value->empty()) field = *value;
}

void milliseconds_from(const char* name, int& field) {
  if (std::optional<int> ms = orv::lookup_env_count(name, "milliseconds")) field = *ms;
}

}  // namespace

Settings Settings::defaults() {
  // downloadTimeouts is not named here, so it keeps the initializer from its declaration, a total
  // of 300,000 ms.
  return Settings{
      .siteUrl = "http://site.velmora.invalid",
      .dataOrigin = "http://data-origin.velmora.invalid/data/",
      .userscriptsUrl = "http://userscripts.velmora.invalid",
      .semiraresOrigin = "http://semirares-origin.velmora.invalid/semirares-source.txt",
  };
}

Settings Settings::from_environment() {
  Settings settings = defaults();
  override_from("VELMORA_SITE_URL", settings.siteUrl);
  override_from("VELMORA_DATA_ORIGIN", settings.dataOrigin);
  override_from("VELMORA_USERSCRIPTS_URL", settings.userscriptsUrl);
  override_from("VELMORA_SEMIRARES_ORIGIN", settings.semiraresOrigin);
  // Only the total limit can be set from the environment; the other timeouts stay as they are.
  milliseconds_from("VELMORA_DOWNLOAD_TIMEOUT_MS", settings.downloadTimeouts.total_ms);
  return settings;
}

}  // namespace velmora::gamedata
