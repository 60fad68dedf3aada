// Where the game-data downloads and the latest-version document come from. Read
// once from the environment and passed to what downloads.
#pragma once

#include <string>

#include "orv/client_timeouts.h"

namespace velmora::gamedata {

struct Settings {
  // VELMORA_SITE_URL: the program's own site, which holds the data mirror and the
  // latest-version document (scheme, host and port; no path).
  std::string siteUrl;
  // VELMORA_DATA_ORIGIN: the folder the tab-separated data files come from; a file's
  // address is this text followed directly by its name.
  std::string dataOrigin;
  // VELMORA_USERSCRIPTS_URL: the user-script site (scheme, host and port).
  std::string userscriptsUrl;
  // VELMORA_SEMIRARES_ORIGIN: the whole address of the semirares source text.
  std::string semiraresOrigin;
  // Every download's timeouts. Besides the idle one, a whole download is bounded
  // (VELMORA_DOWNLOAD_TIMEOUT_MS), so a peer that trickles cannot hold start-up
  // or the one update in progress for ever.
  orv::ClientTimeouts downloadTimeouts{.total_ms = 300 * 1000};

  // The defaults: placeholders under ".invalid", from which every download fails
  // at once until the address is set.
  static Settings defaults();
  // The defaults, each address replaced by its variable when that is set and not
  // empty. Raises a UserError when VELMORA_DOWNLOAD_TIMEOUT_MS is set and not a
  // whole number of milliseconds from 1.
  static Settings from_environment();
};

}  // namespace velmora::gamedata
