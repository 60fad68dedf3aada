/*
 * Builds the addresses of the data sources from the settings, fetches them and cuts tab-separated
 * text into rows. A load tries the mirror, then the origin, and both attempts pass the same
 * address check, single GET and status check. Failures travel as exceptions, which is how a failed
 * mirror hands over to the origin.
 */
#include "gamedata/download.h"

#include "gamedata/source_text.h"
#include "orv/chars.h"
#include "orv/console.h"
#include "orv/http_client.h"
#include "orv/network.h"
#include "orv/types.h"
#include "orv/version.h"

namespace velmora::gamedata {

const char* const kMirrorPath = "/velmora/files/data-mirror/";
const char* const kUserScriptPath = "/scripts/source/";

namespace {

std::string without_final_slash(std::string text) {
  while (!text.empty() && text.back() == '/') text.pop_back();
  return text;
}

// Compares without regard to case or one final dot: "Cache.INVALID." becomes "cache.invalid" and
// matches by its ending, "invalid" alone matches the first test, and "notinvalid" matches neither
// because the ending includes the dot.
bool placeholder_host(std::string host) {
  host = orv::ascii_lower(host);
  if (!host.empty() && host.back() == '.') host.pop_back();
  constexpr std::string_view kReserved = ".invalid";
  return host == kReserved.substr(1) || (host.size() > kReserved.size() && host.ends_with(kReserved));
}

}  // namespace

std::string site_address(const Settings& settings, std::string_view path) {
  return without_final_slash(settings.siteUrl) + std::string(path);
}

std::string mirror_address(const Settings& settings, std::string_view file_name) {
  return site_address(settings, kMirrorPath) + std::string(file_name);
}

// No slash is trimmed or added here, so the setting must bring its own: an origin ending in
// "/data" would turn "items.txt" into "/dataitems.txt".
std::string data_origin_address(const Settings& settings, std::string_view file_name) {
  return settings.dataOrigin + std::string(file_name);
}

std::string userscript_address(const Settings& settings, std::string_view file_name) {
  return without_final_slash(settings.userscriptsUrl) + kUserScriptPath + std::string(file_name);
}

orv::Uri download_uri(const std::string& address) {
  orv::Uri uri = orv::make_uri(address);
  if (!uri.is_absolute() || uri.host().empty())
    throw orv::UserError("not an absolute download address: " + address);
  if (orv::ascii_lower(uri.scheme()) != "http")
    throw orv::UserError("no download from " + address + ": its scheme is \"" + uri.scheme() +
                         "\", and only plain http is spoken (no TLS)");
  if (placeholder_host(uri.host()))
    throw orv::UserError("no download from " + address +
                         ": its host is a placeholder under \".invalid\"; set the address in the environment");
  return uri;
}

std::string download_text(const Settings& settings, const std::string& address) {
  orv::Uri uri = download_uri(address);
  orv::SimpleResult reply = orv::simple_fetch(orv::make_request(orv::user_agent_string, std::nullopt, uri, std::nullopt),
                                              settings.downloadTimeouts, orv::ShortBody::Fails);
  // The code is held as three separate digits, 404 as 4, 0, 4, so the first one decides; a 302
  // that arrives here fails too.
  if (reply.code[0] != 2) {
    std::string status{static_cast<char>('0' + reply.code[0]), static_cast<char>('0' + reply.code[1]),
                       static_cast<char>('0' + reply.code[2])};
    throw orv::UserError("download of " + uri.to_string() + " answered with status " + status);
  }
  return std::move(reply.body);
}

std::string load_data_file(const Settings& settings, const std::string& origin, const std::string& mirror) {
  // Only the mirror's attempt is inside the try. An address refused by download_uri lands in the
  // catch as well, so an unset mirror still leads to the origin, whose own failure reaches the
  // caller.
  try {
    return download_text(settings, mirror);
  } catch (const std::exception& e) {
    orv::print_line("load_data_file exception: " + orv::show_exception(e));
  }
  return download_text(settings, origin);
}

std::vector<Row> data_table_rows(std::string_view file_name, std::string_view text) {
  std::vector<std::string_view> lines = split_lines(text);
  if (lines.empty()) throw orv::UserError("data file " + std::string(file_name) + " is empty: it has no first line");
  std::vector<Row> rows;
  // Starts at 1 because the first line is dropped whatever it holds, so a text of one line gives
  // no rows.
  for (std::size_t i = 1; i < lines.size(); ++i) {
    std::string_view line = lines[i];
    // A line holding just a carriage return is not empty and becomes a row of one field.
    if (line.empty() || line.front() == '#') continue;
    // Every field ends at a tab, the last one at the end of the line, so a line
    // that ends in a tab has an empty last field.
    Row row;
    std::size_t field = 0;
    // For "a", tab, tab, "b" the tabs at 1 and 2 give "a" and an empty field, and the rest from 3
    // gives "b"; empty fields keep later columns in place.
    for (std::size_t tab; (tab = line.find('\t', field)) != std::string_view::npos; field = tab + 1)
      row.emplace_back(line.substr(field, tab - field));
    row.emplace_back(line.substr(field));
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace velmora::gamedata
