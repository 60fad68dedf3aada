#include "turnlog/turn_summary.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <tuple>
#include <utility>

#include "orv/console.h"
#include "orv/form_encoding.h"
#include "orv/value_text.h"
#include "turnlog/page_interpretation.h"
#include "turnlog/turn_log_reader.h"

namespace velmora::turnlog {

namespace {

struct Location {
  bool known = false;
  std::string text;  // the name, or the unmatched text
  friend bool operator==(const Location&, const Location&) = default;
};

struct TableEntry {
  orv::Uri uri;
  std::string name;
};

// Consecutive turns whose pages asked for the same address with the same
// parameters: they can only have the same location, so they are held once.
struct TurnSpan {
  LogTurnRecord page;  // the first turn's page
  TurnCount firstTurns;
  TurnCount lastTurns;
  bool several = false;
};

// A link resolved against the root reference "/". The URI library resolves only
// against an absolute base, so a stand-in scheme is put on and taken off again.
orv::Uri resolve_against_root(const std::string& link) {
  auto not_a_uri = [&] {
    return orv::UserError("summarize_turn_log: the last adventure's link is not a URI: " + orv::vt::show_string(link));
  };
  auto reference = orv::Uri::parse_reference(link);
  if (!reference) throw not_a_uri();
  if (reference->is_absolute()) return reference->resolve_against(*reference);
  static const orv::Uri kBase = *orv::Uri::parse_absolute("x:/");
  std::string text = reference->resolve_against(kBase).to_string();
  std::optional<orv::Uri> resolved;
  if (text.starts_with("x:")) resolved = orv::Uri::parse_reference(std::string_view(text).substr(2));
  if (!resolved) throw not_a_uri();
  return *std::move(resolved);
}

// The number a query value begins with, as a canonical decimal text (any length).
std::optional<std::string> leading_number(std::string_view value) {
  std::size_t i = 0;
  while (i < value.size() && std::isspace(static_cast<unsigned char>(value[i]))) ++i;
  bool negative = i < value.size() && value[i] == '-';
  if (negative) ++i;
  std::size_t start = i;
  while (i < value.size() && value[i] >= '0' && value[i] <= '9') ++i;
  if (i == start) return std::nullopt;
  std::string_view digits = value.substr(start, i - start);
  digits.remove_prefix(std::min(digits.find_first_not_of('0'), digits.size() - 1));
  return (negative && digits != "0" ? "-" : "") + std::string(digits);
}

// The adventure number of a URI with extra pairs: the first "snarfblat", else the
// first "adv", of its query pairs followed by the extra ones.
std::optional<std::string> adventure_number(const orv::Uri& uri, const orv::Params& extra) {
  orv::Params pairs = orv::get_uri_params(uri).value_or(orv::Params{});
  pairs.insert(pairs.end(), extra.begin(), extra.end());
  for (const char* name : {"snarfblat", "adv"})
    for (const auto& [k, v] : pairs)
      if (k == name) return leading_number(v);
  return std::nullopt;
}

// The location table, with the first entry for each path and for each adventure
// number at "/adventure.php" looked up directly: the same first match as a scan.
class LocationTable {
 public:
  // An entry that equals an earlier distinct one (URI and name) is left out.
  void add_distinct(orv::Uri uri, std::string name) {
    if (seen_.insert({key_of(uri), name}).second) add(std::move(uri), std::move(name));
  }
  void add(orv::Uri uri, std::string name) {
    std::size_t index = entries_.size();
    by_path_.emplace(uri.path(), index);
    if (uri.path() == "/adventure.php")
      if (auto number = adventure_number(uri, {})) by_adventure_.emplace(*number, index);
    entries_.push_back({std::move(uri), std::move(name)});
  }
  const std::vector<TableEntry>& entries() const { return entries_; }

  Location locate(const LogTurnRecord& page) const {
    const std::string& path = page.requestedUri.path();
    const std::size_t* found = nullptr;
    if (path == "/adventure.php") {
      if (auto number = adventure_number(page.requestedUri, page.parameters.value_or(orv::Params{})))
        found = find(by_adventure_, *number);
    } else if (path != "/main.php") {
      found = find(by_path_, path);
    }
    if (found) return {true, entries_[*found].name};
    return {false, page.requestedUri.to_string() + " ???    " + orv::vt::show_opt_pairs(page.parameters)};
  }

 private:
  using UriKey = std::tuple<std::string, bool, std::string, std::string, std::string, std::string, std::string,
                            std::string>;
  static UriKey key_of(const orv::Uri& u) {
    return {u.scheme(), u.has_authority(), u.userinfo(), u.host(), u.port(), u.path(), u.query(), u.fragment()};
  }
  static const std::size_t* find(const std::map<std::string, std::size_t>& index, const std::string& key) {
    auto it = index.find(key);
    return it == index.end() ? nullptr : &it->second;
  }

  std::vector<TableEntry> entries_;
  std::set<std::pair<UriKey, std::string>> seen_;
  std::map<std::string, std::size_t> by_path_;       // emplace keeps the first entry
  std::map<std::string, std::size_t> by_adventure_;  // of the "/adventure.php" entries
};

void add_turn_page(std::vector<TurnSpan>& spans, LogTurnRecord page) {
  if (!spans.empty()) {
    TurnSpan& last = spans.back();
    if (last.page.requestedUri == page.requestedUri && last.page.parameters == page.parameters) {
      last.lastTurns = page.turnsThisRun;
      last.several = true;
      return;
    }
  }
  TurnCount turns = page.turnsThisRun;
  spans.push_back({std::move(page), turns, turns, false});
}

// The shown turn number: the stored count plus one.
std::string shown_turn(const TurnCount& stored) { return stored.plus_one().decimal(); }

LocationTable build_location_table(const std::vector<std::pair<std::string, std::string>>& adventures) {
  LocationTable table;
  for (const auto& [name, link] : adventures) table.add_distinct(resolve_against_root(link), name);
  table.add(*orv::Uri::parse_reference("/hiddencity.php"), "The Hidden City");
  return table;
}

}  // namespace

std::vector<std::string> summarize_turn_log(ByteSource& log) {
  LineReader lines(log);
  std::string line;
  std::int64_t number = 0;
  std::int64_t kept = 0;
  // Last adventures as logged, each distinct one once, in order of first appearance.
  std::vector<std::pair<std::string, std::string>> adventures;
  std::set<std::pair<std::string, std::string>> seen;
  std::optional<TurnCount> turn;
  std::optional<LogTurnRecord> turn_page;
  std::vector<TurnSpan> spans;

  while (lines.next(line)) {
    std::optional<LogTurnRecord> record = read_log_turn(++number, line);
    if (!record) continue;
    ++kept;
    if (seen.insert(record->lastAdventure).second) adventures.push_back(record->lastAdventure);
    if (turn && *turn != record->turnsThisRun) {
      if (turn_page) add_turn_page(spans, std::move(*turn_page));
      turn_page.reset();
    }
    turn = record->turnsThisRun;
    // Picking from the turn's records latest first takes its latest page that may
    // stand for it, so each such page replaces the one before.
    if (auto page = pick_turn_page({&*record, 1})) turn_page = std::move(page);
  }
  // The turn still open when the log ends is the one being played: never shown.

  orv::print_line("parsed length OK: " + std::to_string(kept));
  orv::print_line("lastadvstuff:");
  LocationTable table = build_location_table(adventures);
  for (const auto& entry : table.entries())
    orv::print_line("  (" + entry.uri.to_string() + "," + orv::vt::show_string(entry.name) + ")");

  struct Run {
    Location location;
    TurnCount first, last;
    bool several;
  };
  std::vector<Run> runs;
  for (const auto& span : spans) {
    Location location = table.locate(span.page);
    if (!runs.empty() && runs.back().location == location) {
      runs.back().last = span.lastTurns;
      runs.back().several = true;
    } else {
      runs.push_back({std::move(location), span.firstTurns, span.lastTurns, span.several});
    }
  }

  std::vector<std::string> summary;
  for (const auto& run : runs) {
    std::string range = run.several ? shown_turn(run.first) + "-" + shown_turn(run.last) : shown_turn(run.first);
    summary.push_back("[" + range + "] " + run.location.text + (run.location.known ? "" : " -- ???"));
  }
  return summary;
}

}  // namespace velmora::turnlog
