#include "gamedata/settings.h"

#include <gtest/gtest.h>

#include <string>

#include "support/env_guard.h"

namespace velmora::gamedata {
namespace {

using velmora::testing::EnvGuard;

TEST(Settings, EachVariableReplacesItsPlaceholderWhenSetAndNotEmpty) {
  EnvGuard site("VELMORA_SITE_URL", "http://127.0.0.1:1");
  EnvGuard origin("VELMORA_DATA_ORIGIN", "");
  EnvGuard scripts("VELMORA_USERSCRIPTS_URL", std::nullopt);
  EnvGuard semirares("VELMORA_SEMIRARES_ORIGIN", "http://127.0.0.1:2/s.txt");

  Settings settings = Settings::from_environment();
  Settings defaults = Settings::defaults();
  EXPECT_EQ(settings.siteUrl, "http://127.0.0.1:1");
  EXPECT_EQ(settings.dataOrigin, defaults.dataOrigin);
  EXPECT_EQ(settings.userscriptsUrl, defaults.userscriptsUrl);
  EXPECT_EQ(settings.semiraresOrigin, "http://127.0.0.1:2/s.txt");
}

}  // namespace
}  // namespace velmora::gamedata
