#include "orv/uri.h"

#include <uriparser/Uri.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

#include "orv/chars.h"
#include "orv/types.h"
#include "orv/value_text.h"

namespace velmora::orv {

namespace {

bool is_hex_digit(char c) { return digit_value(c, 16) >= 0; }

// A text given to uriparser, with every "%" that begins no "%hh" escape written
// as "%25" (uriparser refuses such a "%"), and where each of those escapes stands,
// so that the components read back as written.
class ParseText {
 public:
  explicit ParseText(std::string_view text) {
    text_.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
      text_ += text[i];
      if (text[i] == '%' && !(i + 2 < text.size() && is_hex_digit(text[i + 1]) && is_hex_digit(text[i + 2]))) {
        escapes_.push_back(text_.size() - 1);
        text_ += "25";
      }
    }
  }
  ParseText(const ParseText&) = delete;
  ParseText& operator=(const ParseText&) = delete;

  const std::string& text() const { return text_; }
  // The places of the escapes put in, as pointers into text().
  void add_escapes_to(std::vector<const char*>& out) const {
    for (std::size_t at : escapes_) out.push_back(text_.data() + at);
  }

 private:
  std::string text_;
  std::vector<std::size_t> escapes_;
};

// Escapes put in by ParseText, sorted; a component that holds one gives back a
// bare "%" there.
using PutInEscapes = std::vector<const char*>;

std::string range_text(const UriTextRangeA& range, const PutInEscapes& escapes) {
  if (range.first == nullptr || range.afterLast == nullptr) return "";
  if (escapes.empty()) return std::string(range.first, range.afterLast);
  std::string out;
  for (const char* p = range.first; p < range.afterLast; ++p) {
    out += *p;
    if (*p == '%' && std::binary_search(escapes.begin(), escapes.end(), p, std::less<const char*>())) p += 2;
  }
  return out;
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

// Parses the whole text; false for anything that is not one URI reference. The
// parsed ranges point into the text, which must outlive them.
bool parse_into(const std::string& text, ParsedUri& out) {
  const char* first = text.c_str();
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
  static Uri from_parsed(const UriUriA& u, const PutInEscapes& escapes = {}) {
    Uri result;
    result.scheme_ = range_text(u.scheme, escapes);
    // uriparser sets the host text for every URI with an authority, even an empty one.
    result.has_authority_ = range_present(u.hostText);
    result.host_is_ipv6_ = u.hostData.ip6 != nullptr || range_present(u.hostData.ipFuture);
    result.userinfo_ = range_text(u.userInfo, escapes);
    result.host_ = range_text(u.hostText, escapes);
    result.port_ = range_text(u.portText, escapes);
    std::string path;
    bool leading_slash = u.absolutePath || (result.has_authority_ && u.pathHead != nullptr);
    for (const UriPathSegmentA* seg = u.pathHead; seg != nullptr; seg = seg->next) {
      if (seg != u.pathHead || leading_slash) path += '/';
      path += range_text(seg->text, escapes);
    }
    if (path.empty() && u.absolutePath) path = "/";
    result.path_ = std::move(path);
    if (range_present(u.query)) result.query_ = "?" + range_text(u.query, escapes);
    if (range_present(u.fragment)) result.fragment_ = "#" + range_text(u.fragment, escapes);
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
  ParseText prepared(text);
  ParsedUri parsed;
  if (!parse_into(prepared.text(), parsed)) return std::nullopt;
  PutInEscapes escapes;
  prepared.add_escapes_to(escapes);
  return UriBuilder::from_parsed(parsed.uri, escapes);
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
  ParseText ref_text(UriBuilder::write(*this, false));
  ParseText base_text(UriBuilder::write(base, false));
  ParsedUri ref, parsed_base, result;
  if (!parse_into(ref_text.text(), ref) || !parse_into(base_text.text(), parsed_base)) return *this;
  if (uriAddBaseUriExA(&result.uri, &ref.uri, &parsed_base.uri, URI_RESOLVE_STRICTLY) != URI_SUCCESS) {
    return *this;
  }
  result.owned = true;
  // The resolved ranges point into either text.
  PutInEscapes escapes;
  ref_text.add_escapes_to(escapes);
  base_text.add_escapes_to(escapes);
  std::sort(escapes.begin(), escapes.end(), std::less<const char*>());
  return UriBuilder::from_parsed(result.uri, escapes);
}

std::string Uri::to_string() const { return UriBuilder::write(*this, true); }

Uri make_uri(std::string_view text) {
  auto uri = Uri::parse_reference(text);
  if (!uri) throw UserError("make_uri: not a URI reference: " + vt::show_string(text));
  return *uri;
}

}  // namespace velmora::orv
