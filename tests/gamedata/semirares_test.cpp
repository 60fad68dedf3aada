/*
 * Covers update_semirares, which picks quoted names out of C source text line by line and writes
 * them as a list. The tests check the line pattern, the fallback to the origin, and the guard name
 * "All The Rave", without which the old file is kept and the other updaters still run.
 */
#include "gamedata/semirares.h"

#include <gtest/gtest.h>

#include "data_sources.h"
#include "gamedata/update_driver.h"
#include "orv/types.h"

namespace velmora::gamedata::test {
namespace {

class Semirares : public DataSources {
 protected:
  std::string mirror_path() { return std::string(kMirrorPath) + kSemiraresMirrorName; }
};

TEST_F(Semirares, EveryEntryLineGivesItsNameUnchanged) {
  mirror_file(kSemiraresMirrorName,
              "static const struct adventure table[] = {\n"
              "  { \"All The Rave\", SEMIRARE },\n"
              "  {\"Double\",SEMIRARE},\n"
              "  {   \"Double\",   SEMIRARE   },\n"
              "  { \"Blank before comma\" , SEMIRARE },\n"
              "  { \"Ordinary\", NORMAL },\n"
              "  { \"Quote \\\"inside\\\"\", SEMIRARE },\n"
              "  { \"Greedy\", SEMIRARE }, { \"Second\", SEMIRARE },\n"
              "  { \"Kept CR\", SEMIRARE }\r\n");
  std::string out = console([&] { update_semirares(settings_); });
  EXPECT_EQ(out, "");
  // The backslashes of the source are kept and escaped again in the output. On the line with two
  // entries the name runs to the last quote followed by the marker, so both become one long name.
  // A blank before the comma or another marker gives no name, and duplicates stay.
  EXPECT_EQ(cache("semirares"), R"x(["All The Rave","Double","Double","Quote \\\"inside\\\"",)x"
                                R"x("Greedy\", SEMIRARE }, { \"Second","Kept CR"])x");
}

TEST_F(Semirares, TheOriginServesWhenTheMirrorFails) {
  // The only entry stands on the first line, which is read here, unlike in the data tables.
  origin_.on("GET", kSemiraresOriginPath, FakeResponse::ok("{ \"All The Rave\", SEMIRARE }"));
  std::string out = console([&] { update_semirares(settings_); });
  EXPECT_EQ(out, "load_data_file exception: user error (download of " + mirror_.base_uri() + mirror_path() +
                     " answered with status 404)\n");
  EXPECT_EQ(cache("semirares"), "[\"All The Rave\"]");
}

// Without the guard name the file stays and the sequence goes on.
TEST_F(Semirares, WithoutTheGuardTheOldFileStays) {
  serve_good_sources();
  mirror_file(kSemiraresMirrorName, "{ \"all the rave\", SEMIRARE }\n{ \"Other\", SEMIRARE }\n");
  write_file("cache/data/semirares", "old");
  std::string out = console([&] { run_data_updaters(settings_); });
  EXPECT_EQ(out, "Error parsing semirares!\n");
  EXPECT_EQ(cache("semirares"), "old");
  // These files come later in the sequence, so their presence shows that the missing guard did not
  // end it.
  EXPECT_TRUE(cached("choice-spoilers"));
  EXPECT_TRUE(cached("pulverize-groups"));
}

}  // namespace
}  // namespace velmora::gamedata::test
