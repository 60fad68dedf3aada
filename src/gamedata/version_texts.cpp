/*
 * Gives the running release's version text and obtains the latest one from the site.
 * check_latest_version passes the fetched body to latest_version_from, which answers kNoVersion
 * for content of the wrong form.
 */
#include "gamedata/version_texts.h"

#include "gamedata/download.h"
#include "orv/network.h"
#include "orv/patterns.h"
#include "orv/version.h"

namespace velmora::gamedata {

const char* const kLatestVersionPath = "/velmora/latest-version";
const char* const kNoVersion = "?";

namespace {

constexpr std::size_t kMaxVersionLength = 100;

// Blank, tab, line feed, vertical tab, form feed, carriage return, no-break space.
bool is_white_byte(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r') || c == 0xA0; }

}  // namespace

std::string current_version_text() { return std::string("v") + orv::release_version; }

std::string latest_version_from(std::string_view body) {
  // White space is dropped inside the text too, not just at its ends, so "v1. 2\n" becomes "v1.2".
  std::string version;
  for (char c : body)
    if (!is_white_byte(static_cast<unsigned char>(c))) version += c;
  // The length is tested first, so an overlong body, such as an error page, never reaches the
  // pattern.
  if (version.size() > kMaxVersionLength) return kNoVersion;
  if (orv::getMatches("^v[0-9A-Za-z.-]+$", version).size() != 1) return kNoVersion;
  return version;
}

std::string check_latest_version(const Settings& settings) {
  orv::Uri uri = download_uri(site_address(settings, kLatestVersionPath));
  return latest_version_from(orv::http_get_uri(uri, settings.downloadTimeouts));
}

}  // namespace velmora::gamedata
