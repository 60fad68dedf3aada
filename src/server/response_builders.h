// The three ways the proxy builds an answer for the browser. None does input or
// output; the URI argument is accepted for the callers and never used.
#pragma once

#include <string>

#include "orv/http.h"
#include "orv/types.h"
#include "orv/uri.h"

namespace velmora::server {

// 200: the extra pairs, then "Content-Type" and "Cache-Control".
orv::Response make_response(const std::string& text, const orv::Uri& uri, const orv::HeaderPairs& extra);
// 200: the extra pairs only.
orv::Response make_response_plain(const std::string& text, const orv::Uri& uri, const orv::HeaderPairs& extra);
// 302: the extra pairs (the target travels in a "Location" pair), then the defaults.
orv::Response make_redirect_response(const std::string& text, const orv::Uri& uri, const orv::HeaderPairs& extra);

}  // namespace velmora::server
