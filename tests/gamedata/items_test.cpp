/*
 * Checks how update_items joins three tab-separated tables into the items cache file:
 * itemdescs.txt gives names and ids, and fullness.txt and spleenhit.txt add numbers looked up by
 * name. The tests compare the written text exactly, then cover the integer format, the guard item
 * without which nothing is written, and a table that fails to load. The serve helper must run
 * before the update.
 */
#include "gamedata/items.h"

#include <gtest/gtest.h>

#include "data_sources.h"
#include "orv/types.h"

namespace velmora::gamedata::test {
namespace {

class Items : public DataSources {
 protected:
  // The default tables hold just a first line, which is dropped: valid but without rows. An empty
  // body would make the update throw.
  void serve(const std::string& itemdescs, const std::string& fullness = "f\n", const std::string& spleen = "s\n") {
    mirror_file("itemdescs.txt", itemdescs);
    mirror_file("fullness.txt", fullness);
    mirror_file("spleenhit.txt", spleen);
  }
};

TEST_F(Items, JoinsTheThreeTablesIntoRecords) {
  serve("99\td\tp\tFirst line, never an item\n"
        "# a comment\n"
        "12\tdesc\tpic\tOrcish Frat House blueprints\textra\n"
        "007\td\tp\tMelon\n"
        " 12\td\tp\tSpaced\n"
        "12 \td\tp\tBlank after\n"
        "12a\td\tp\tLetter after\n"
        "-3\td\tp\tNegative\n"
        "(4)\td\tp\tWrapped\n"
        "5\td\tp\n"
        "123456789012345678901234567890\td\tp\tHuge\n"
        "8\td\tp\t\xc9" "clair\r\n"
        "12\td\tp\tMelon\n",
        "fullness\n"
        "MELON\t3\n"
        "melon\t9\n"
        "negative\t-1\n"
        "spaced\tx\n"
        "\xe9" "clair\r\t2\n",
        "spleen\n"
        "mElOn\t2\n"
        "huge\t 4\n");
  std::string out = console([&] { update_items(settings_); });

  EXPECT_EQ(out, "");
  // Names are matched without regard to case and the first row wins, so Melon gets 3 from MELON
  // and not 9 from melon. Case folding covers byte 0xC9 against 0xE9, and the carriage return
  // belongs to the name on both sides. Rows with a malformed id or fewer than four fields are left
  // out, a bad number only loses its own field, and repeated names and ids stay.
  EXPECT_EQ(cache("items"),
            "[[(\"name\",\"Orcish Frat House blueprints\"),(\"id\",\"12\")],"
            "[(\"name\",\"Melon\"),(\"id\",\"7\"),(\"fullness\",\"3\"),(\"spleen\",\"2\")],"
            "[(\"name\",\"Spaced\"),(\"id\",\"12\")],"
            "[(\"name\",\"Negative\"),(\"id\",\"-3\"),(\"fullness\",\"-1\")],"
            "[(\"name\",\"Wrapped\"),(\"id\",\"4\")],"
            "[(\"name\",\"Huge\"),(\"id\",\"123456789012345678901234567890\"),(\"spleen\",\"4\")],"
            "[(\"name\",\"\\201clair\\r\"),(\"id\",\"8\"),(\"fullness\",\"2\")],"
            "[(\"name\",\"Melon\"),(\"id\",\"12\"),(\"fullness\",\"3\"),(\"spleen\",\"2\")]]");
}

TEST_F(Items, IntegerFieldsReadAsValueText) {
  struct Case {
    const char* field;
    const char* id;  // nullptr: the row is left out
  };
  // Leading zeros, leading blanks and balanced parentheses are accepted and normalised, so
  // "((-6))" gives -6. A trailing blank, a plus sign, hexadecimal or a missing parenthesis drops
  // the row.
  const Case cases[] = {
      {"007", "7"},   {" 12", "12"}, {"-3", "-3"},   {"- 3", "-3"}, {"-0", "0"},
      {"( 5 )", "5"}, {"((-6))", "-6"}, {"12 ", nullptr}, {"12a", nullptr}, {"1.5", nullptr},
      {"0x1F", nullptr}, {"", nullptr}, {"+3", nullptr}, {"(5", nullptr}, {"1,000", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.field);
    // The guard item comes along in each case, since without it no file would be written to
    // compare.
    serve(std::string("ids\n1\td\tp\tOrcish Frat House blueprints\n") + c.field + "\td\tp\tX\n");
    console([&] { update_items(settings_); });
    std::string expected = "[[(\"name\",\"Orcish Frat House blueprints\"),(\"id\",\"1\")]";
    if (c.id) expected += std::string(",[(\"name\",\"X\"),(\"id\",\"") + c.id + "\")]";
    EXPECT_EQ(cache("items"), expected + "]");
  }
}

TEST_F(Items, WithoutTheGuardItemTheOldFileStaysAndTheBlockIsPrinted) {
  write_file("cache/data/items", "earlier items\n");
  // The guard name is in lower case here and does not count, although the fullness lookup ignores
  // case.
  serve("ids\n1\td\tp\torcish frat house blueprints\n2\td\tp\tMelon\n", "f\nmelon\t1\n");
  std::string out = console([&] { update_items(settings_); });

  std::string records = "[[(\"name\",\"orcish frat house blueprints\"),(\"id\",\"1\")],"
                        "[(\"name\",\"Melon\"),(\"id\",\"2\"),(\"fullness\",\"1\")]]";
  EXPECT_EQ(out, "  ---   \nError parsing item names!\n  ---   \n  2 items, data:\n      " + records +
                     "\n  ---   \nError parsing item names!\n  ---   \n");
  EXPECT_EQ(cache("items"), "earlier items\n");
}

TEST_F(Items, AnEmptyTableFailsBeforeAnythingIsWritten) {
  write_file("cache/data/items", "earlier items");
  serve("ids\n1\td\tp\tOrcish Frat House blueprints\n", "");
  console([&] { EXPECT_THROW(update_items(settings_), orv::UserError); });
  EXPECT_EQ(cache("items"), "earlier items");
  // The tables are fetched in order, so the failure at fullness.txt comes before spleenhit.txt is
  // requested.
  EXPECT_EQ(mirror_.hits(std::string(kMirrorPath) + "spleenhit.txt"), 0);
}

}  // namespace
}  // namespace velmora::gamedata::test
