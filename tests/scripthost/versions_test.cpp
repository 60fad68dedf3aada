/*
 * Checks the two version functions that scripts can call: one gives the built release, the other
 * runs settings.latest_version anew on each call. A failure in that check must reach the script as
 * a "user error" that pcall can catch.
 */
#include "scripthost/versions.h"

#include <gtest/gtest.h>

#include "orv/connection.h"
#include "orv/network.h"
#include "orv/version.h"
#include "scripthost/function_sets.h"
#include "script_host_fixture.h"

namespace velmora::scripthost {
namespace {

using testing::FakeResponse;

TEST_F(ScriptHostTest, TheCurrentVersionIsTheBuiltRelease) {
  EXPECT_EQ(text(kKindWhenever, "return get_current_velmora_version()"), std::string("v") + orv::release_version);
}

TEST_F(ScriptHostTest, TheLatestVersionIsAskedForOnEveryCall) {
  int calls = 0;
  // The counter makes the calls tell themselves apart: a remembered answer would give "v1.1"
  // twice.
  settings.latest_version = [&calls] { return "v1." + std::to_string(++calls); };
  EXPECT_EQ(values(kKindPrinter, "return get_latest_velmora_version(), get_latest_velmora_version()"),
            (ReturnedValues{"v1.1", "v1.2"}));
}

TEST_F(ScriptHostTest, AFailedVersionCheckIsAScriptError) {
  // No check has been set in this test yet, so this is the default's failure. select(2, ...) skips
  // pcall's false and leaves the message.
  EXPECT_EQ(text(kKindPrinter, "return select(2, pcall(get_latest_velmora_version))"),
            "user error (get_latest_velmora_version: no version check available)");
  // The check goes through the client, whose idle timeout ends a silent server's wait.
  game.on("GET", "/velmora/latest-version", FakeResponse::ok("v9").with_delay(3000));
  std::string address = game.base_uri() + "/velmora/latest-version";
  // The server waits 3000 ms but the client gives up after 200 ms of silence, so "v9" never
  // arrives.
  settings.latest_version = [address] {
    return orv::http_get_uri(*orv::Uri::parse_absolute(address), {.connect_ms = 1000, .idle_ms = 200});
  };
  std::string got = text(kKindPrinter, "return select(2, pcall(get_latest_velmora_version))");
  EXPECT_TRUE(got.starts_with("user error (simpleHTTP [")) << got;
}

}  // namespace
}  // namespace velmora::scripthost
