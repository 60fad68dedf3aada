// The game's status interface: status and inventory as one JSON object.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <rapidjson/document.h>

#include "orv/records.h"

namespace velmora::orv {

// The query path of the status interface, naming the proxy in "for".
std::string api_status_uri();

// The reply text of the status interface, unchanged when it is one JSON object.
// Otherwise prints the reply between two "  ===" lines and raises
// PageErrorException("api returned: " + reply).
std::string fetch_api_status(const RefType& ref);

// The reply text parsed as a JSON object (first of duplicate members wins on
// lookup); raises a UserError naming the reader when it is not one.
rapidjson::Document parse_api_object(std::string_view text, const char* reader);

// The "status" member of the record's status text (from readstatus).
rapidjson::Document get_api_status(const RefType& ref);

// The (item id, count) pairs of the "inventory" member, in member order.
std::vector<std::pair<std::int64_t, std::int64_t>> get_api_inventory(const RefType& ref);

}  // namespace velmora::orv
