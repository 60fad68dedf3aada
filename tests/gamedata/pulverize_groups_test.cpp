/*
 * Tests the parser behind update_pulverize_groups, which reads three JavaScript declarations from
 * a userscript: the group names, a list mapping ids to group indexes, and the worthless ids.
 * Missing lists leave their groups empty, whereas a missing or repeated names line makes the
 * update throw and keeps the old file.
 */
#include "gamedata/pulverize_groups.h"

#include <gtest/gtest.h>

#include "data_sources.h"
#include "orv/types.h"

namespace velmora::gamedata::test {
namespace {

class PulverizeGroups : public DataSources {
 protected:
  void serve(const std::string& source) { mirror_file(kPulverizeGroupsScript, source); }
};

TEST_F(PulverizeGroups, GroupsTakeTheirEntriesAndWorthlessItsIds) {
  serve("// ==UserScript==\n"
        "var worthless = ({12:1,\n"
        "34:1, 7:12,\n"
        "56:1});\n"
        "var groupList = ({100:[0],200:[2,5],\n"
        "300:[0],0500:[1],\n"
        "600:[9]\n"
        "});\n"
        "var groupNames = [\"Worthless\", \"Gems\", \"Powders\", \"worthless\", \"Empty\"];\n");
  update_pulverize_groups(settings_);
  // An index counts from 0 in groupNames: 200:[2,5] puts 200 under Powders, and 5 and 9 have no
  // name and vanish. The worthless ids follow the list's own entries in "Worthless" only, matched
  // by case. 56 is missing because it shares the closing line of its block, and 0500 becomes 500.
  EXPECT_EQ(cache("pulverize-groups"),
            R"x([("Worthless",[100,300,12,34,7]),("Gems",[500]),("Powders",[200]),("worthless",[]),("Empty",[])])x");
}

TEST_F(PulverizeGroups, MissingDeclarationsGiveEmptyParts) {
  struct Case {
    const char* what;
    std::string source;
    std::string expected;
  };
  const Case cases[] = {
      {"only names", "var groupNames = [\"A\", \"B\"];", R"x([("A",[]),("B",[])])x"},
      {"names line without quoted names", "var groupNames = [];\n", "[]"},
      {"block closed on its marker line", "var groupList = ({1:[0]});\nvar groupNames = [\"A\"];\n",
       R"x([("A",[])])x"},
      {"names read as they stand", "var groupNames = [\"a\\\\b\", \"\\u00e9\"];\n",
       R"x([("a\\\\b",[]),("\\u00e9",[])])x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    serve(c.source);
    update_pulverize_groups(settings_);
    EXPECT_EQ(cache("pulverize-groups"), c.expected);
  }
}

TEST_F(PulverizeGroups, ShapesItsParserNeedsFailTheUpdater) {
  // These are no names line, two names lines, an index list with a gap, and an unrelated page. All
  // download without error, so the exception comes from the parsing.
  const std::string cases[] = {
      "no names at all\n",
      "var groupNames = [\"A\"];\nvar groupNames = [\"B\"];\n",
      "var groupList = ({1:[,3],\n});\nvar groupNames = [\"A\"];\n",
      "<html>error page</html>",
  };
  for (const std::string& source : cases) {
    SCOPED_TRACE(source);
    write_file("cache/data/pulverize-groups", "old");
    serve(source);
    EXPECT_THROW(update_pulverize_groups(settings_), orv::UserError);
    EXPECT_EQ(cache("pulverize-groups"), "old");
  }
}

}  // namespace
}  // namespace velmora::gamedata::test
