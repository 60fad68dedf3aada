#include "gamedata/version_texts.h"

#include <gtest/gtest.h>

#include "data_sources.h"
#include "orv/types.h"
#include "orv/version.h"

namespace velmora::gamedata::test {
namespace {

TEST(VersionTexts, CurrentIsTheReleaseAfterAV) {
  EXPECT_EQ(current_version_text(), std::string("v") + orv::release_version);
}

// White space goes first, also from the middle, so "version 12" passes as version12. What is left
// must start with a small v, have at least one more character and be no longer than 100 in all,
// the length of longest.
TEST(VersionTexts, LatestAcceptsOnlyTheVersionForm) {
  std::string longest = "v" + std::string(99, '1');
  struct Case {
    std::string body;
    std::string expected;
  };
  const Case cases[] = {
      {"v1.2.3\n", "v1.2.3"},
      {" v1.2 .3-beta\r\n", "v1.2.3-beta"},
      {"\tv2\v\f\xa0", "v2"},
      {"version 12", "version12"},
      {longest, longest},
      {longest + "1", "?"},
      {"12", "?"},
      {"v", "?"},
      {"", "?"},
      {"v1_2", "?"},
      {"v1/2", "?"},
      {"V1.2", "?"},
      {"<html><body>404</body></html>", "?"},
      {"v1\xc2\xa0", "?"},  // only the no-break byte itself is white space
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    EXPECT_EQ(latest_version_from(c.body), c.expected);
  }
}

class LatestVersion : public DataSources {};

TEST_F(LatestVersion, FetchesTheDocumentOnEveryCall) {
  mirror_.once("GET", kLatestVersionPath, FakeResponse::ok("v3.1\n"));
  mirror_.once("GET", kLatestVersionPath, FakeResponse::status(404, "Not Found", "v9"));
  // The two answers given with once are used up first, in order, and this one serves the third
  // call.
  mirror_.on("GET", kLatestVersionPath, FakeResponse::ok("garbage!"));
  EXPECT_EQ(check_latest_version(settings_), "v3.1");
  // The body is read whatever the status.
  EXPECT_EQ(check_latest_version(settings_), "v9");
  EXPECT_EQ(check_latest_version(settings_), "?");
  EXPECT_EQ(mirror_.hits(kLatestVersionPath), 3);
  EXPECT_EQ(mirror_.requests()[0].header("User-Agent"), orv::user_agent_string);
}

TEST_F(LatestVersion, AFailedFetchRaises) {
  FakeGameServer closed;
  Settings unreachable = settings_;
  // The address is taken while the server still runs; stopping it then leaves a port that answers
  // nothing.
  unreachable.siteUrl = closed.base_uri();
  closed.stop();
  console([&] { EXPECT_THROW(check_latest_version(unreachable), orv::UserError); });
  EXPECT_THROW(check_latest_version(Settings::defaults()), orv::UserError);
}

// A piece of the document is no version: cut short of its length, the check
// fails as a broken connection does.
TEST_F(LatestVersion, ADocumentCutShortRaises) {
  mirror_.on("GET", kLatestVersionPath, FakeResponse::raw_bytes("HTTP/1.1 200 OK\r\nContent-Length: 7\r\n\r\nv1.2"));
  std::string out = console([&] {
    try {
      check_latest_version(settings_);
      ADD_FAILURE() << "no failure";
    } catch (const orv::UserError& e) {
      EXPECT_STREQ(e.what(), R"(simpleHTTP [Left (ErrorMisc "read: response body cut short")])");
    }
  });
  EXPECT_EQ(lines_beginning(out, "simpleHTTP: ").size(), 1u) << out;
}

// A site that holds its answer back fails the check at the download deadline
// instead of holding the page that asked; an https site is not asked at all.
TEST_F(LatestVersion, ASlowOrHttpsSiteRaisesWithoutHoldingTheCaller) {
  mirror_.on("GET", kLatestVersionPath, FakeResponse::ok("v9").with_delay(5000));
  Settings hurried = settings_;
  hurried.downloadTimeouts.total_ms = 300;
  std::string out = console([&] { EXPECT_THROW(check_latest_version(hurried), orv::UserError); });
  EXPECT_EQ(out, R"(simpleHTTP: Left (ErrorMisc "read: deadline passed") while downloading )" + mirror_.base_uri() +
                     kLatestVersionPath + "\n");

  Settings https = settings_;
  https.siteUrl = "https://" + mirror_.host_and_port();
  // Forgets the slow fetch, so that the count below belongs to the https check alone.
  mirror_.clear_requests();
  EXPECT_THROW(check_latest_version(https), orv::UserError);
  EXPECT_EQ(mirror_.requests().size(), 0u);
}

}  // namespace
}  // namespace velmora::gamedata::test
