// The game server's answer as the client reads it: the head, then what the head
// says follows (interim answers, one retry after a 417, a body by chunks, by
// length or to the end). The input is everything the server sends.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <variant>

#include "fuzz/fuzz_support.h"
#include "orv/http_client.h"

namespace velmora::fuzzing {
namespace {

void check_response(const orv::Response& response) {
  for (int digit : response.code) FUZZ_CHECK(digit >= 0 && digit <= 9);
  FUZZ_CHECK(response.body.size() <= orv::kMaxResponseBody);
  check_headers(response.headers);
}

const orv::Request& request() {
  static const orv::Request r = orv::make_request("fuzz", std::string("PHPSESSID=1"),
                                                  *orv::Uri::parse_absolute("http://127.0.0.1:8080/main.php"),
                                                  orv::Params{{"a", "1"}})
                                    .second;
  return r;
}

}  // namespace
}  // namespace velmora::fuzzing

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  velmora::fuzzing::silence_console();  // the warning of a body without a length
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace velmora;
  // As a page reads it (a body short of its length is served) and as a download
  // does (it fails); a download never gets a body that a page would not.
  std::optional<std::size_t> page_body;
  for (orv::ShortBody short_body : {orv::ShortBody::Served, orv::ShortBody::Fails}) {
    fuzzing::FedStream fed(std::string_view(reinterpret_cast<const char*>(data), size));
    try {
      orv::HttpResult<orv::ResponseHead> head = orv::read_response_head(fed.stream());
      orv::HttpResult<orv::Response> result =
          orv::switchResponse(fed.stream(), true, std::move(head), fuzzing::request(), true, short_body);
      if (auto* response = std::get_if<orv::Response>(&result)) {
        fuzzing::check_response(*response);
        if (short_body == orv::ShortBody::Served) page_body = response->body.size();
        else FUZZ_CHECK(page_body == response->body.size());
      }
    } catch (const orv::StreamError&) {
      // An answer cut short or too large: the fetch fails with this.
    }
  }
  return 0;
}
