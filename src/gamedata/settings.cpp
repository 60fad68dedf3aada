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
  std::optional<std::string> value = orv::lookup_env(name);
  if (!value) return;
  std::optional<std::int64_t> ms = orv::read_maybe_int(*value);
  if (!ms || *ms < 1 || *ms > std::numeric_limits<int>::max())
    throw orv::UserError(std::string(name) + " is not a whole number of milliseconds from 1: " +
                         orv::vt::show_string(*value));
  field = static_cast<int>(*ms);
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
  milliseconds_from("VELMORA_DOWNLOAD_TIMEOUT_MS", settings.downloadTimeouts.total_ms);
  return settings;
}

}  // namespace velmora::gamedata
