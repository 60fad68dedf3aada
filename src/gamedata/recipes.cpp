/*
 * Turns each row of concoctions.txt into one recipe entry and joins the entries into one list.
 * fetch_data_table is handed recipe_row to judge the rows. The list is complete before
 * write_data_file is called, so an exception during the fetch means nothing is written.
 */
#include "gamedata/recipes.h"

#include <string>
#include <vector>

#include "gamedata/data_files.h"
#include "gamedata/download.h"
#include "gamedata/source_text.h"
#include "orv/types.h"
#include "orv/value_text.h"

namespace velmora::gamedata {

const char* const kRecipesFile = "recipes";

namespace {

bool one_of(const std::string& method, std::initializer_list<std::string_view> methods) {
  for (std::string_view m : methods)
    if (method == m) return true;
  return false;
}

}  // namespace

// The ingredient values are value text themselves.
std::optional<std::string> recipe_row(const Row& row) {
  if (row.size() < 2) return std::nullopt;
  const std::string& method = row[1];
  orv::Params fields;
  if (one_of(method, {"ACOCK", "SCOCK", "MIX"})) {
    std::vector<std::string> ingredients;
    // Ingredients start at the third column and are numbered from 1, so columns 2 and 3 get
    // numbers 1 and 2. A row with no ingredients gives an empty list.
    for (std::size_t i = 2; i < row.size(); ++i)
      ingredients.push_back("(" + std::to_string(i - 1) + "," + orv::vt::show_string(row[i]) + ")");
    fields = {{"type", "cocktailcrafting"}, {"ingredients", show_list(ingredients)}};
  } else if (one_of(method, {"MSTILL", "BSTILL"}) && row.size() == 3) {
    // A still row with no ingredient or with several fails the size test and is rejected below.
    fields = {{"type", "still"}, {"ingredient", orv::vt::show_string(row[2])}};
  } else {
    return std::nullopt;
  }
  return "(" + orv::vt::show_string(row[0]) + "," + orv::vt::show_pairs(fields) + ")";
}

void update_recipes(const Settings& settings) {
  write_data_file(kRecipesFile, show_list(fetch_data_table(settings, "concoctions.txt", recipe_row)));
}

}  // namespace velmora::gamedata
