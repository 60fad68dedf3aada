// The last step of every road that answers with a game page or a page that
// printer.lua builds, and the two small steps that lead into it.
#pragma once

#include <string>

#include "orv/http.h"
#include "orv/records.h"
#include "orv/types.h"
#include "orv/uri.h"
#include "server/services.h"

namespace velmora::server {

inline constexpr std::string_view kCantReadStateNotice = "Error: velmora can't read state!";

// (page text, final URI, extra response headers).
struct PageTriple {
  std::string text;
  orv::Uri uri;
  orv::HeaderPairs headers;
};

// Saves the state (when readable), runs printer.lua, saves again, answers 200.
orv::Response handlereq(const Services& services, const orv::RefType& ref, const orv::Uri& uri,
                        const orv::Uri& final_uri, const orv::HeaderPairs& headers, const orv::OptParams& params,
                        const std::string& text);

// The page through processPage, without intercept.lua and automate.lua.
PageTriple fetch_page_plain(const orv::RefType& ref, const orv::Uri& uri, const orv::OptParams& params);

// The answer while the state cannot be read: a page that ends on a fight or a
// choice gets a red notice instead of printer.lua.
orv::Response answer_without_state(const Services& services, const orv::RefType& ref, const orv::Uri& uri,
                                   const orv::OptParams& params);

}  // namespace velmora::server
