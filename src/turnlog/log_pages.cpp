/*
 * Builds the HTML of the log browser: a table of the logs in the "detailed log" folder, or the
 * summary of one log. The two pages meet in the key, "character-ascension": the list writes it
 * encoded into each link, and decode_log_key has to accept it before it becomes part of a file
 * path. Nothing is kept between calls, so the folder is scanned anew for each list.
 */
#include "turnlog/log_pages.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <vector>

#include "orv/form_encoding.h"
#include "orv/html_text.h"
#include "orv/paths.h"
#include "orv/patterns.h"
#include "orv/types.h"
#include "turnlog/bzip2_stream.h"
#include "turnlog/detailed_log.h"
#include "turnlog/turn_summary.h"

namespace velmora::turnlog {

namespace {

constexpr const char* kLogNamePattern = "^(.+)-([0-9]+)-detailed(.txt|.txt.bz2)$";

struct LogEntry {
  std::string character;
  std::string ascension;  // decimal digits without leading zeros
  bool compressed = false;
};

// The key as a query value: besides what form encoding escapes, "#", "[", "]"
// and "'", and the dot, at which the request handling cuts the key. What is left
// holds nothing that HTML would read as markup.
std::string encode_key(std::string_view key) { return orv::form_escape(key, ".#[]'"); }

// Whole numbers of any length, compared by their canonical digits.
bool number_less(const std::string& a, const std::string& b) {
  // With no leading zeros the longer number is the larger, so "9" comes before "10"; only numbers
  // of equal length can be compared as text.
  return a.size() != b.size() ? a.size() < b.size() : a < b;
}

std::string canonical_digits(const std::string& digits) {
  // The minimum keeps the last digit when all are zeros: "007" gives "7" and "000" gives "0". The
  // text must not be empty, which the "+" in the pattern ensures.
  std::size_t first = std::min(digits.find_first_not_of('0'), digits.size() - 1);
  return digits.substr(first);
}

std::vector<LogEntry> list_logs() {
  std::vector<LogEntry> logs;
  for (const auto& item : std::filesystem::directory_iterator(orv::get_directory("detailed log"))) {
    std::string name = item.path().filename().string();
    auto matches = orv::getMatches(kLogNamePattern, name);
    if (matches.size() != 1) continue;
    const auto& groups = matches[0];
    // The pattern's dots match any character, so a name ending in "-3-detailedxtxt" gets this far
    // and is dropped here.
    if (groups[2] != ".txt" && groups[2] != ".txt.bz2") continue;
    logs.push_back({groups[0], canonical_digits(groups[1]), groups[2] == ".txt.bz2"});
  }
  // Brings each character's logs together, which the grouping in render_list_page relies on. The
  // swapped arguments put the highest ascension first: 12, 11, 2.
  std::stable_sort(logs.begin(), logs.end(), [](const LogEntry& a, const LogEntry& b) {
    if (a.character != b.character) return a.character < b.character;
    return number_less(b.ascension, a.ascension);
  });
  return logs;
}

std::string render_list_page() {
  std::vector<LogEntry> logs = list_logs();
  std::string page = "<html><table>\n";
  // Each round takes one character's run, from first up to end. The inner loop always passes at
  // least the entry at first, so the outer one moves on.
  for (std::size_t first = 0, end = 0; first < logs.size(); first = end) {
    const std::string& character = logs[first].character;
    while (end < logs.size() && logs[end].character == character) ++end;
    page += "<tr><td>" + orv::html_escape(character) + "</td><td>";
    for (std::size_t i = first; i < end; ++i) {
      if (i > first) page += ", ";
      std::string link = "<a href=\"custom-logs?which=" + encode_key(character + "-" + logs[i].ascension) +
                         "\">" + logs[i].ascension + "</a>";
      page += logs[i].compressed ? "<small>" + link + "</small>" : link;
    }
    page += "</td></tr>\n";
  }
  return page + "</table></html>";
}

bool file_exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// Failures name the log by its encoded key, never by its path: the request
// handling may show them in a page.
std::vector<std::string> summarize_log(const std::string& key) {
  std::string shown = "log " + encode_key(key);
  std::string compressed = orv::get_file_path("detailed log", key + std::string(kCompressedLogSuffix));
  // The compressed file gets this name only once it has been checked, so it can be read even while
  // the plain log still exists.
  if (file_exists(compressed)) {
    FileSource file(compressed, shown);
    BzSource text(file, BzSource::End::Required, shown);
    return summarize_turn_log(text);
  }
  FileSource file(orv::get_file_path("detailed log", key + std::string(kPlainLogSuffix)), shown);
  return summarize_turn_log(file);
}

std::string render_log_page(const std::string& key) {
  std::vector<std::string> lines = summarize_log(key);
  std::string page = "<html><pre>";
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) page += '\n';
    page += orv::html_escape(lines[i]);
  }
  return page + "</pre></html>";
}

}  // namespace

std::string decode_log_key(std::string_view raw) {
  std::string key = orv::form_decode(raw);
  // The last hyphen divides the key, since a name may hold hyphens itself: "a-b-12" is the name
  // "a-b" and ascension 12.
  std::size_t hyphen = key.rfind('-');
  bool digits = hyphen != std::string::npos && hyphen + 1 < key.size() &&
                key.find_first_not_of("0123456789", hyphen + 1) == std::string::npos;
  // A "/" could lead the path out of the log folder, and a NUL would end it early in C calls such
  // as stat.
  if (!digits || hyphen == 0 || key.find('/') != std::string::npos || key.find('\0') != std::string::npos)
    throw orv::UserError("custom-logs: refusing the log key " + encode_key(key) +
                         ": a key is a character name, a hyphen and an ascension number");
  return key;
}

std::string render_custom_logs(const std::optional<std::string>& which) {
  // Only an absent key selects the list; an empty one goes on to decode_log_key and is refused
  // there.
  if (!which) return render_list_page();
  return render_log_page(decode_log_key(*which));
}

}  // namespace velmora::turnlog
