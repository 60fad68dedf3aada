// The request handler of `mseq`'s jobs: it logs the request, checks the game
// data, loads the character's state for this request and picks the road by path.
#pragma once

#include <memory>

#include "orv/http.h"
#include "orv/records.h"
#include "orv/types.h"
#include "orv/uri.h"
#include "server/handler.h"
#include "server/services.h"

namespace velmora::server {

inline constexpr std::string_view kLoadStateFailure = "loadstate exception: ";
inline constexpr std::string_view kCantReadState =
    "Error: Can't read state! Don't log in for the first time in a day while in a fight or choice noncombat, and "
    "don't log in while in valhalla!";

// What a road is given; each road takes what it needs of it.
struct RoadRequest {
  const Services& services;
  const orv::RefType& ref;
  const orv::Uri& uri;
  const orv::OptParams& params;
  const orv::Params& allparams;  // the query pairs of the URI, then the posted ones
  bool canread;                  // whether the state could be read before dispatch
  BackgroundLanes& background;
};

orv::Response proxy_handler(const std::shared_ptr<const Services>& services, const orv::Uri& uri,
                            const orv::OptParams& params, const RequestSession& session);

// The request's record, its state holder filled when the status and the state
// could be read ("loadstate exception: " otherwise).
orv::RefType load_request_state(const std::shared_ptr<const Services>& services, const orv::Uri& uri,
                                const RequestSession& session);

// The query pairs of the URI followed by the request parameters.
orv::Params all_params(const orv::Uri& uri, const orv::OptParams& params);

}  // namespace velmora::server
