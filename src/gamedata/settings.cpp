#include "gamedata/settings.h"

#include "orv/environment.h"

namespace velmora::gamedata {

namespace {

void override_from(const char* name, std::string& field) {
  std::optional<std::string> value = orv::lookup_env(name);
  if (value && !value->empty()) field = *value;
}

}  // namespace

Settings Settings::defaults() {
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
  return settings;
}

}  // namespace velmora::gamedata
