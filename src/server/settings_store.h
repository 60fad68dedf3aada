// The player's settings kept on the game server: the character, ascension and
// day maps, stored as the member "velmora state" of the character's action-bar
// store, beside whatever the game keeps there.
#pragma once

#include <string>
#include <string_view>

#include <rapidjson/document.h>

#include "orv/http.h"
#include "orv/records.h"
#include "orv/types.h"
#include "orv/uri.h"
#include "server/services.h"

namespace velmora::server {

inline constexpr std::string_view kInvalidPwd = "Invalid pwd field";
inline constexpr std::string_view kStoreMember = "velmora state";

// The first "pwd" of allparams equals the hash on the character pane; a pane
// without a hexadecimal hash never passes.
bool check_pwd_field(const orv::RefType& ref, const orv::Params& allparams);

orv::Response store_settings_on_server(const orv::RefType& ref, const orv::Uri& uri, const orv::Params& allparams);
orv::Response load_settings_from_server(const orv::RefType& ref, const orv::Uri& uri, const orv::Params& allparams);
orv::Response handle_custom_settings(const Services& services, const orv::RefType& ref, const orv::Uri& uri,
                                     const orv::OptParams& params, const orv::Params& allparams);

std::string actionbar_fetch_url();

// The fetched store with its members other than "velmora state" as the game
// wrote them (numbers keep their text), then "velmora state" holding the
// settings. Compact. Raises a UserError when the store is not a JSON object or
// nests deeper than orv::kMaxJsonDepth.
std::string merged_store(std::string_view fetched, const rapidjson::Value& settings);

// The settings as JSON text: every byte from 128 to 255 of their texts written
// as a \u00XX escape, so the text is ASCII and valid wherever UTF-8 is expected.
std::string settings_json_text(const rapidjson::Value& settings);

// The stored settings of the fetched store, their texts back as the bytes
// settings_json_text wrote (a character above 255 gives its UTF-8 bytes);
// nothing when the store has no such member. Raises a UserError when the store
// is not a JSON object or nests deeper than orv::kMaxJsonDepth.
std::optional<rapidjson::Document> stored_settings(std::string_view fetched);

}  // namespace velmora::server
