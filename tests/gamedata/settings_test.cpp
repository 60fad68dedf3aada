/*
 * Checks how Settings::from_environment lays environment variables over the defaults. An address
 * that is unset or empty keeps its default, while the download timeout must be a valid number
 * whenever it is set, or the call throws. EnvGuard sets each variable for the length of a scope.
 */
#include "gamedata/settings.h"

#include <gtest/gtest.h>

#include <string>

#include "orv/types.h"
#include "orv/value_text.h"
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

TEST(Settings, TheDownloadTimeoutIsAWholeNumberOfMillisecondsFromOne) {
  {
    // The inner scope ends this guard before the next one takes over the same variable.
    EnvGuard unset("VELMORA_DOWNLOAD_TIMEOUT_MS", std::nullopt);
    EXPECT_EQ(Settings::from_environment().downloadTimeouts.total_ms, 300 * 1000);
    EXPECT_EQ(Settings::defaults().downloadTimeouts.total_ms, 300 * 1000);
  }
  EnvGuard timeout("VELMORA_DOWNLOAD_TIMEOUT_MS", "250");
  orv::ClientTimeouts set = Settings::from_environment().downloadTimeouts;
  EXPECT_EQ(set.total_ms, 250);
  // Only the total limit comes from the variable; the idle limit keeps the client's default.
  EXPECT_EQ(set.idle_ms, orv::ClientTimeouts{}.idle_ms);
  // The empty value is refused here, although it means "keep the default" for the addresses. The
  // last value is a whole number but too large.
  for (const char* value : {"abc", "", "0", "-5", "1.5", "99999999999"}) {
    SCOPED_TRACE(value);
    timeout.set(value);
    try {
      Settings::from_environment();
      ADD_FAILURE() << "no failure";
    } catch (const orv::UserError& e) {
      EXPECT_EQ(std::string(e.what()), "VELMORA_DOWNLOAD_TIMEOUT_MS is not a whole number of milliseconds from 1: " +
                                           orv::vt::show_string(value));
    }
  }
}

}  // namespace
}  // namespace velmora::gamedata
