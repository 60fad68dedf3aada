#include "orv/uri.h"

#include <uriparser/Uri.h>

#include <memory>

#include "orv/types.h"
#include "orv/value_text.h"

namespace velmora::orv {

namespace {

std::string range_text(const UriTextRangeA& range) {
  if (range.first == nullptr || range.afterLast == nullptr) return "";
  return std::string(range.first, range.afterLast);
}

bool range_present(const UriTextRangeA& range) { return range.first != nullptr; }

struct ParsedUri {
  UriUriA uri{};
  bool owned = false;
  ParsedUri() = default;
  ParsedUri(const ParsedUri&) = delete;
  ParsedUri& operator=(const ParsedUri&) = delete;
  ~ParsedUri() {
    if (owned) uriFreeUriMembersA(&uri);
  }
};

// Parses the whole text; false for anything that is not one URI reference.
bool parse_into(std::string_view text, ParsedUri& out) {
  static const char kEmpty[] = "";
  const char* first = text.empty() ? kEmpty : text.data();
  const char* error_pos = nullptr;
  if (uriParseSingleUriExA(&out.uri, first, first + text.size(), &error_pos) != URI_SUCCESS) return false;
  out.owned = true;
  return true;
}

// The user information with the password (after the first ":") written as three
// dots, whatever its length; an empty password stays empty.
std::string mask_userinfo(const std::string& userinfo) {
  auto colon = userinfo.find(':');
  if (colon == std::string::npos || colon + 1 == userinfo.size()) return userinfo;
  return userinfo.substr(0, colon + 1) + "...";
}

}  // namespace

class UriBuilder {
 public:
  static Uri from_parsed(const UriUriA& u) {
    Uri result;
    result.scheme_ = range_text(u.scheme);
    // uriparser sets the host text for every URI with an authority, even an empty one.
    result.has_authority_ = range_present(u.hostText);
    result.host_is_ipv6_ = u.hostData.ip6 != nullptr || range_present(u.hostData.ipFuture);
    result.userinfo_ = range_text(u.userInfo);
    result.host_ = range_text(u.hostText);
    result.port_ = range_text(u.portText);
    std::string path;
    bool leading_slash = u.absolutePath || (result.has_authority_ && u.pathHead != nullptr);
    for (const UriPathSegmentA* seg = u.pathHead; seg != nullptr; seg = seg->next) {
      if (seg != u.pathHead || leading_slash) path += '/';
      path += range_text(seg->text);
    }
    if (path.empty() && u.absolutePath) path = "/";
    result.path_ = std::move(path);
    if (range_present(u.query)) result.query_ = "?" + range_text(u.query);
    if (range_present(u.fragment)) result.fragment_ = "#" + range_text(u.fragment);
    return result;
  }

  static std::string write(const Uri& uri, bool mask_password) {
    std::string out;
    if (!uri.scheme_.empty()) out += uri.scheme_ + ":";
    if (uri.has_authority_) {
      out += "//";
      if (!uri.userinfo_.empty()) out += (mask_password ? mask_userinfo(uri.userinfo_) : uri.userinfo_) + "@";
      out += uri.host_is_ipv6_ ? "[" + uri.host_ + "]" : uri.host_;
      if (!uri.port_.empty()) out += ":" + uri.port_;
    } else if (uri.path_.starts_with("//")) {
      // Resolving can leave such a path without an authority ("g:/a/..//h"); written
      // as it stands it would read as one, so a "." segment leads it.
      out += "/.";
    }
    out += uri.path_;
    out += uri.query_;
    out += uri.fragment_;
    return out;
  }
};

std::optional<Uri> Uri::parse_reference(std::string_view text) {
  ParsedUri parsed;
  if (!parse_into(text, parsed)) return std::nullopt;
  return UriBuilder::from_parsed(parsed.uri);
}

std::optional<Uri> Uri::parse_absolute(std::string_view text) {
  auto uri = parse_reference(text);
  if (!uri || !uri->is_absolute()) return std::nullopt;
  return uri;
}

std::string Uri::host_and_port() const {
  std::string out = host_is_ipv6_ ? "[" + host_ + "]" : host_;
  if (!port_.empty()) out += ":" + port_;
  return out;
}

Uri Uri::resolve_against(const Uri& base) const {
  // Both sides come from parsed text, so writing them out unmasked parses again.
  std::string ref_text = UriBuilder::write(*this, false);
  std::string base_text = UriBuilder::write(base, false);
  ParsedUri ref, parsed_base, result;
  if (!parse_into(ref_text, ref) || !parse_into(base_text, parsed_base)) return *this;
  if (uriAddBaseUriExA(&result.uri, &ref.uri, &parsed_base.uri, URI_RESOLVE_STRICTLY) != URI_SUCCESS) {
    return *this;
  }
  result.owned = true;
  return UriBuilder::from_parsed(result.uri);
}

std::string Uri::to_string() const { return UriBuilder::write(*this, true); }

Uri make_uri(std::string_view text) {
  auto uri = Uri::parse_reference(text);
  if (!uri) throw UserError("make_uri: not a URI reference: " + vt::show_string(text));
  return *uri;
}

}  // namespace velmora::orv
