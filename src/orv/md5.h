// The MD5 digest of a text.
#pragma once

#include <string>
#include <string_view>

namespace velmora::orv {

std::string get_md5(std::string_view text);  // 32 lower-case hex digits

}  // namespace velmora::orv
