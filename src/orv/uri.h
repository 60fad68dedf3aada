// URIs and URI references (RFC 3986), parsed and resolved with liburiparser.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velmora::orv {

// A parsed URI or relative reference, held as its components. Components keep
// their percent-encoding as written. A "%" that begins no "%hh" escape
// ("?q=100%", "?a=%zz") is read as browsers read it, as a plain character, and
// kept as written too.
class Uri {
 public:
  Uri() = default;

  // Any URI reference: absolute ("http://host:8080/a?b") or relative ("/login.php",
  // "main.php", "?x=1", ""). Nothing when the text is not a URI reference.
  static std::optional<Uri> parse_reference(std::string_view text);
  // An absolute URI only (it must have a scheme).
  static std::optional<Uri> parse_absolute(std::string_view text);

  bool is_absolute() const { return !scheme_.empty(); }
  const std::string& scheme() const { return scheme_; }    // without ":"
  bool has_authority() const { return has_authority_; }
  const std::string& userinfo() const { return userinfo_; }
  const std::string& host() const { return host_; }        // IPv6 without brackets
  const std::string& port() const { return port_; }        // digits, empty when none
  const std::string& path() const { return path_; }        // "" or "/a/b"
  const std::string& query() const { return query_; }      // with its "?", "" when none
  const std::string& fragment() const { return fragment_; } // with its "#", "" when none

  // host, and ":" + port when a port is given (no user information).
  std::string host_and_port() const;

  // Standard reference resolution of this reference against an absolute base.
  Uri resolve_against(const Uri& base) const;

  // The URI written out whole (scheme, authority, path, query, fragment); a
  // password in the user information is written as three dots.
  std::string to_string() const;

  friend bool operator==(const Uri&, const Uri&) = default;

 private:
  friend class UriBuilder;
  std::string scheme_;
  bool has_authority_ = false;
  bool host_is_ipv6_ = false;
  std::string userinfo_;
  std::string host_;
  std::string port_;
  std::string path_;
  std::string query_;
  std::string fragment_;
};

// A URI reference; raises UserError for a text that is not one.
Uri make_uri(std::string_view text);

}  // namespace velmora::orv
