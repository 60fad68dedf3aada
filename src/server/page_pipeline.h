// The page pipeline: the one road by which a page that the player or a script
// asks for is fetched and becomes part of the game's history (turn log,
// process-page.lua, state save).
#pragma once

#include "orv/records.h"
#include "orv/types.h"
#include "orv/uri.h"
#include "server/services.h"

namespace velmora::server {

inline constexpr std::string_view kSnapshotFailure = "setup logdata connection error: ";
inline constexpr std::string_view kPageLoadFailure = "log page load error: ";
inline constexpr std::string_view kProcessPageFailure = "Error processing page: ";

// The query pairs of the requested URI, then those of the final URI, then the
// posted parameters; each part only when present.
orv::Params page_params(const orv::Uri& requested, const orv::Uri& final_uri, const orv::OptParams& params);

// Always the success form: the page after process-page.lua (or as fetched, with
// a red notice when the script failed) and the URI it finally came from.
orv::PageOutcome proxy_process_page(const Services& services, const orv::RefType& ref, const orv::Uri& uri,
                                    const orv::OptParams& params);

}  // namespace velmora::server
