/*
 * Feeds made-up userscript texts to update_choice_spoilers through the fake mirror and compares
 * the cache file it writes, character for character. The tests cover which lines of the advOptions
 * region become records, texts without a usable region, and a download that fails at both
 * addresses. The source is registered before the update is called, because the update fetches it
 * while it runs.
 */
#include "gamedata/choice_spoilers.h"

#include <gtest/gtest.h>

#include "data_sources.h"
#include "orv/types.h"

namespace velmora::gamedata::test {
namespace {

class ChoiceSpoilers : public DataSources {};

TEST_F(ChoiceSpoilers, TheRegionsChoicesWithoutTheirFirstText) {
  std::string nested = "31:" + std::string(250, '[') + "\"deep\"" + std::string(250, ']') + ",\n";
  mirror_file(kChoiceSpoilersScript,
              "// ==UserScript==\n"
              "5:[\"before\",\"x\"],\n"
              "var advOptions = {\n"
              "12:[\"Name\",\"B\",\"C\"],\n"
              "7:[\"Only\"],\n"
              "8:[],\n"
              "9:['A','B'],\n"
              "10:[\"A\",\"B\"]\n"
              "011:[\"Z\",\"Y\"],\n"
              "17:[\"Z\",\"\\u00e9\"],\n"
              "13:[\"a\"], 14:[\"b\"],\n" +
                  nested +
                  "  20:[\"Name\", \"with, comma\"],\r\n"
                  "15:[\"x\",\"y\"]};\n"
                  "16:[\"after\",\"y\"],\n");
  std::string out = console([&] { update_choice_spoilers(settings_); });
  EXPECT_EQ(out, "");
  // Row 12 drops "Name" and keeps B and C; row 7 has nothing left and gives an empty list. The
  // number stays text, so 011 keeps its zero. Rows 8, 9, 10, 17, 31 and the line holding 13 and 14
  // leave no record and no message.
  EXPECT_EQ(cache("choice-spoilers"),
            R"x([[("choice number","12"),("spoilers","[\"B\",\"C\"]")],)x"
            R"x([("choice number","7"),("spoilers","[]")],)x"
            R"x([("choice number","011"),("spoilers","[\"Y\"]")],)x"
            R"x([("choice number","20"),("spoilers","[\"with, comma\"]")]])x");
}

TEST_F(ChoiceSpoilers, NoRegionGivesTheEmptyList) {
  for (const char* source :
       {"12:[\"a\",\"b\"],\n", "var advOptions = { 12:[\"a\",\"b\"], };\n12:[\"a\",\"b\"],\n", ""}) {
    SCOPED_TRACE(source);
    // The old text shows that an empty result still overwrites the file, unlike a failed download.
    write_file("cache/data/choice-spoilers", "old");
    mirror_file(kChoiceSpoilersScript, source);
    update_choice_spoilers(settings_);
    EXPECT_EQ(cache("choice-spoilers"), "[]");
  }
}

TEST_F(ChoiceSpoilers, BothAddressesFailingLeavesTheFile) {
  write_file("cache/data/choice-spoilers", "old");
  // The mirror has no answer registered and gives 404, so the origin is asked and its 410 ends the
  // update.
  origin_.on("GET", std::string(kUserScriptPath) + kChoiceSpoilersScript, FakeResponse::status(410, "Gone"));
  console([&] { EXPECT_THROW(update_choice_spoilers(settings_), orv::UserError); });
  EXPECT_EQ(cache("choice-spoilers"), "old");
  EXPECT_EQ(origin_.hits(std::string(kUserScriptPath) + kChoiceSpoilersScript), 1);
}

}  // namespace
}  // namespace velmora::gamedata::test
