/*
 * Each public builder hands its status digits and a flag to one shared helper, which copies the
 * caller's pairs in order, appends the default pairs when the flag is set and stores the text
 * unchanged as the body.
 */
#include "server/response_builders.h"

namespace velmora::server {

namespace {

// Names are taken as given: a caller's own "Content-Type" stays beside the default.
orv::Response build(std::array<int, 3> code, const std::string& text, const orv::HeaderPairs& extra,
                    bool with_defaults) {
  orv::Response response;
  // The status is held as three digits, so {3, 0, 2} stands for 302.
  response.code = code;
  for (const auto& [name, value] : extra) response.headers.push_back({name, value});
  if (with_defaults) {
    response.headers.push_back({"Content-Type", "text/html; charset=UTF-8"});
    response.headers.push_back({"Cache-Control", "no-cache"});
  }
  response.body = text;
  return response;
}

}  // namespace

orv::Response make_response(const std::string& text, const orv::Uri&, const orv::HeaderPairs& extra) {
  return build({2, 0, 0}, text, extra, true);
}

orv::Response make_response_plain(const std::string& text, const orv::Uri&, const orv::HeaderPairs& extra) {
  return build({2, 0, 0}, text, extra, false);
}

orv::Response make_redirect_response(const std::string& text, const orv::Uri&, const orv::HeaderPairs& extra) {
  return build({3, 0, 2}, text, extra, true);
}

}  // namespace velmora::server
