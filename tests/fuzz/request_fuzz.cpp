// The browser's request reader: the input is what a browser sends on one
// connection before it ends its side.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "orv/http_lowlevel.h"
#include "orv/masking.h"
#include "orv/uri.h"

namespace velmora::fuzzing {
namespace {

// A parsed target writes out as text that parses again, alone and resolved
// against the server's address, as the page road uses it; a bare "%" stays in
// both.
void check_uri(const orv::Uri& uri) {
  static const orv::Uri server = *orv::Uri::parse_absolute("http://127.0.0.1:8080/");
  std::string written = uri.to_string();
  FUZZ_CHECK(orv::Uri::parse_reference(written).has_value());
  orv::Uri resolved = uri.resolve_against(server);
  FUZZ_CHECK(orv::Uri::parse_reference(resolved.to_string()).has_value());
  if (!uri.is_absolute() && !uri.has_authority() && uri.fragment().empty())
    FUZZ_CHECK(resolved.query() == uri.query());
}

}  // namespace
}  // namespace velmora::fuzzing

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace velmora;
  fuzzing::FedStream fed(std::string_view(reinterpret_cast<const char*>(data), size));
  orv::HttpResult<orv::Request> result = orv::receiveHTTP(fed.stream());
  if (auto* request = std::get_if<orv::Request>(&result)) {
    FUZZ_CHECK(!request->method.empty());
    FUZZ_CHECK(request->body.size() <= orv::kMaxRequestBody);
    fuzzing::check_headers(request->headers);
    fuzzing::check_uri(request->uri);
    // The multipart reader that finds a request's passwords, and the masking of
    // a line that holds the whole request, by name and by the request's values.
    std::vector<std::string> values;
    if (std::optional<std::string> type = orv::find_header(request->headers, "Content-Type")) {
      for (std::string& value : orv::multipart_secret_values(*type, request->body)) {
        FUZZ_CHECK(value.size() <= request->body.size());
        values.push_back(std::move(value));
      }
    }
    std::string masked = orv::mask_text(request->body);
    FUZZ_CHECK(orv::mask_text(masked) == masked);
    for (std::size_t at = 0; at + orv::kMinSecretLength <= request->body.size() && values.size() < 40; at += 7)
      values.push_back(request->body.substr(at, orv::kMinSecretLength + at % 5));
    const orv::SecretSet secrets(values);
    std::string by_value = request->body;
    secrets.mask(by_value);
    // Each masked span is at least kMinSecretLength bytes long.
    FUZZ_CHECK(by_value.size() <= request->body.size() + request->body.size() / orv::kMinSecretLength * 2);
  }
  return 0;
}
