// Downloads of the game-data sources: one checked GET per address, the mirror
// asked before the origin it copies, and tab-separated data files as rows.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "gamedata/settings.h"
#include "orv/uri.h"

namespace velmora::gamedata {

// The folder on the program's own site that mirrors every source.
extern const char* const kMirrorPath;        // "/velmora/files/data-mirror/"
// The folder of published scripts on the user-script site.
extern const char* const kUserScriptPath;    // "/scripts/source/"

// The site's address (without a final "/") followed by the path.
std::string site_address(const Settings& settings, std::string_view path);
std::string mirror_address(const Settings& settings, std::string_view file_name);
std::string data_origin_address(const Settings& settings, std::string_view file_name);
std::string userscript_address(const Settings& settings, std::string_view file_name);

// The URI of an absolute address. A host under the reserved ".invalid" domain
// (the placeholder defaults) is refused here, before any name lookup, and so is
// any scheme but http: the client speaks plain HTTP only, and an https address
// must not quietly go out unencrypted to port 80.
orv::Uri download_uri(const std::string& address);

// One GET of the address through the client (the settings' download timeouts,
// the client's body bound). A reply whose status is not 2xx is a failure, like
// an exchange that fails, and so is a body shorter than its Content-Length.
std::string download_text(const Settings& settings, const std::string& address);

// The mirror's text, or, when asking the mirror fails in any way, the origin's
// (after a "load_data_file exception: " line). A failure at the origin raises.
std::string load_data_file(const Settings& settings, const std::string& origin, const std::string& mirror);

using Row = std::vector<std::string>;

// The rows of a tab-separated data file: its lines (split at line feeds, a
// carriage return kept) without the first, the empty ones and those that begin
// with "#", each split at every tab. A text without any line raises.
std::vector<Row> data_table_rows(std::string_view file_name, std::string_view text);

// The values the reader gives (an optional per row; nothing leaves the row out)
// for the rows of the data file, downloaded from the mirror or the data origin.
template <class Reader>
auto fetch_data_table(const Settings& settings, std::string_view file_name, Reader reader) {
  using Value = typename std::invoke_result_t<Reader&, const Row&>::value_type;
  std::string text =
      load_data_file(settings, data_origin_address(settings, file_name), mirror_address(settings, file_name));
  std::vector<Value> values;
  for (const Row& row : data_table_rows(file_name, text)) {
    if (std::optional<Value> value = reader(row)) values.push_back(std::move(*value));
  }
  return values;
}

}  // namespace velmora::gamedata
