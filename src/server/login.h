// A login through the proxy: only the game's hash-based login form is let
// through; with the game's new session cookie the session is registered, its
// state prepared and automate.lua run once, then the browser follows the game's
// redirect.
#pragma once

#include <string_view>

#include "orv/http.h"
#include "orv/records.h"
#include "orv/types.h"
#include "orv/uri.h"
#include "server/background.h"
#include "server/services.h"

namespace velmora::server {

inline constexpr std::string_view kNonSecureLogin =
    "Non-secure login rejected. Non-secure login sends your password in cleartext and is a really bad idea, "
    "especially for proxy connections. Enable javascript to use Orv's safer hash-based login system!";
inline constexpr std::string_view kLoginStateFailure =
    "Error: Failed to read state. This can happen if you try to log in for the first time in a day while in combat, "
    "in a choice adventure or in valhalla.";

// The compression of the character's earlier detailed logs goes to compression.
orv::Response handle_login(const Services& services, Background& compression, const orv::RefType& ref,
                           const orv::Uri& uri, const orv::OptParams& params, const orv::Params& allparams);

// The refusal of a login form that carries a password in clear.
orv::Response reject_plaintext_login();

// Whether the form may go to the game: it holds a "password" field, and no
// "password" among the query and form pairs holds anything.
bool is_hashed_login(const orv::OptParams& params, const orv::Params& allparams);

}  // namespace velmora::server
