// Text put into an HTML page: element content and quoted attribute values.
#pragma once

#include <string>
#include <string_view>

namespace velmora::orv {

// "&", "<", ">", '"' and "'" as character references; every other byte as it is.
std::string html_escape(std::string_view text);

}  // namespace velmora::orv
