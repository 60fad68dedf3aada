/*
 * Joins three downloaded tables into one list of item records and stores it. Costs are matched to
 * items by lower-cased name, while the record keeps the item's own spelling. All downloads come
 * before the write, so one that throws leaves the cached file alone, and so does a list in which
 * the guard item was not seen.
 */
#include "gamedata/items.h"

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "gamedata/data_files.h"
#include "gamedata/download.h"
#include "gamedata/source_text.h"
#include "orv/console.h"
#include "orv/types.h"
#include "orv/value_text.h"

namespace velmora::gamedata {

const char* const kItemsFile = "items";
const char* const kItemsGuardName = "Orcish Frat House blueprints";

// The order is turned round: a row "12", "a", "b", "Name" gives {"Name", "12"}. Short rows, such
// as remarks, are dropped without an error.
std::optional<NamedNumber> item_row(const Row& row) {
  if (row.size() < 4) return std::nullopt;
  std::optional<std::string> id = read_integer_text(row[0]);
  if (!id) return std::nullopt;
  return NamedNumber{row[3], *id};
}

std::optional<NamedNumber> amount_row(const Row& row) {
  if (row.size() < 2) return std::nullopt;
  std::optional<std::string> amount = read_integer_text(row[1]);
  if (!amount) return std::nullopt;
  // update_items looks names up through the same lower_case; both sides must fold alike or costs
  // go missing.
  return NamedNumber{lower_case(row[0]), *amount};
}

namespace {

// Keyed by lower-cased name; the first row of a name wins.
std::map<std::string, std::string> by_name(const std::vector<NamedNumber>& rows) {
  std::map<std::string, std::string> table;
  for (const auto& [name, amount] : rows) table.emplace(name, amount);
  return table;
}

void print_error_block(std::size_t count, const std::string& shown) {
  orv::print_line("  ---   ");
  orv::print_line("Error parsing item names!");
  orv::print_line("  ---   ");
  orv::print_line("  " + std::to_string(count) + " items, data:");
  orv::print_line("      " + shown);
  orv::print_line("  ---   ");
  orv::print_line("Error parsing item names!");
  orv::print_line("  ---   ");
}

}  // namespace

void update_items(const Settings& settings) {
  std::vector<NamedNumber> items = fetch_data_table(settings, "itemdescs.txt", item_row);
  std::map<std::string, std::string> fullness = by_name(fetch_data_table(settings, "fullness.txt", amount_row));
  std::map<std::string, std::string> spleen = by_name(fetch_data_table(settings, "spleenhit.txt", amount_row));

  std::vector<std::string> records;
  bool guard_found = false;
  for (const auto& [name, id] : items) {
    orv::Params record{{"name", name}, {"id", id}};
    std::string key = lower_case(name);
    // An item without a cost gets no "fullness" pair at all, rather than a zero; the same holds
    // for "spleen".
    if (auto it = fullness.find(key); it != fullness.end()) record.emplace_back("fullness", it->second);
    if (auto it = spleen.find(key); it != spleen.end()) record.emplace_back("spleen", it->second);
    records.push_back(orv::vt::show_pairs(record));
    // This compares the original spelling, not the lower-cased key.
    guard_found = guard_found || name == kItemsGuardName;
  }
  std::string shown = show_list(records);
  if (!guard_found) {
    print_error_block(records.size(), shown);
    // The caller sees a normal return; only the printed block tells that nothing was written.
    return;
  }
  write_data_file(kItemsFile, shown);
}

}  // namespace velmora::gamedata
