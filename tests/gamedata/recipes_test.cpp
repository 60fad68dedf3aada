/*
 * Checks which rows of concoctions.txt update_recipes turns into entries, and in what form.
 * Cocktail rows give a numbered ingredient list and still rows give a single ingredient; the
 * remaining rows are skipped without failing the update.
 */
#include "gamedata/recipes.h"

#include <gtest/gtest.h>

#include "data_sources.h"
#include "orv/types.h"

namespace velmora::gamedata::test {
namespace {

class Recipes : public DataSources {};

TEST_F(Recipes, CocktailAndStillRowsBecomeEntries) {
  mirror_file("concoctions.txt",
              "first\tACOCK\tnever read\n"
              "ice tea\tACOCK\ttea\tice\n"
              "plain\tACOCK\n"
              "pour\tSCOCK\ta\t\n"
              "mixed\tMIX\t\"q\"\n"
              "spirit\tBSTILL\tmash\n"
              "empty still\tMSTILL\t\n"
              "two\tMSTILL\ta\tb\n"
              "none\tBSTILL\n"
              "lower\tacock\tx\n"
              "other\tSMITH\tx\n"
              "onlyname\n"
              "ice tea\tACOCK\ttea\tice\n");
  update_recipes(settings_);

  // Ingredients are numbered from 1, and an empty field after a final tab counts, so "pour" has
  // two. A still row needs exactly one ingredient field: "two" and "none" are dropped, "empty
  // still" stays. Types are matched by case, and the repeated "ice tea" appears twice.
  EXPECT_EQ(cache("recipes"),
            R"x([("ice tea",[("type","cocktailcrafting"),("ingredients","[(1,\"tea\"),(2,\"ice\")]")]),)x"
            R"x(("plain",[("type","cocktailcrafting"),("ingredients","[]")]),)x"
            R"x(("pour",[("type","cocktailcrafting"),("ingredients","[(1,\"a\"),(2,\"\")]")]),)x"
            R"x(("mixed",[("type","cocktailcrafting"),("ingredients","[(1,\"\\\"q\\\"\")]")]),)x"
            R"x(("spirit",[("type","still"),("ingredient","\"mash\"")]),)x"
            R"x(("empty still",[("type","still"),("ingredient","\"\"")]),)x"
            R"x(("ice tea",[("type","cocktailcrafting"),("ingredients","[(1,\"tea\"),(2,\"ice\")]")])])x");
}

TEST_F(Recipes, AnUnrelatedPageGivesTheEmptyListAndAnEmptyBodyFails) {
  mirror_file("concoctions.txt", "<html>\n<body>not a table</body>\n</html>\n");
  update_recipes(settings_);
  EXPECT_EQ(cache("recipes"), "[]");

  mirror_file("concoctions.txt", "");
  EXPECT_THROW(update_recipes(settings_), orv::UserError);
  // The list written by the first update is still there, so the failed one did not touch it.
  EXPECT_EQ(cache("recipes"), "[]");
}

}  // namespace
}  // namespace velmora::gamedata::test
