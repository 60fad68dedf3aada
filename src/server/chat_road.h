// The chat paths and "/favicon.ico": one fetch over the session's chat
// connection, chat.lua over new chat messages, and no state, turn log or save.
#pragma once

#include "orv/http.h"
#include "orv/records.h"
#include "orv/types.h"
#include "orv/uri.h"
#include "server/handler.h"
#include "server/services.h"

namespace velmora::server {

inline constexpr std::string_view kChatFailure = "chat error: ";

// The paths whose jobs run in the turn of `msw`, not `mseq`.
bool is_chat_path(std::string_view path);

// Reads the status anew at every call and never touches the status cache.
orv::RefType make_chat_ref(const RequestSession& session);

orv::Response chat_handler(const Services& services, const orv::Uri& uri, const orv::OptParams& params,
                           const RequestSession& session);

}  // namespace velmora::server
