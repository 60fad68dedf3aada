// The client side of the wire: requests to a game server (or any web server) in
// the one form they are sent in, and the reading of the answers.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "orv/form_encoding.h"
#include "orv/http.h"
#include "orv/stream.h"
#include "orv/types.h"
#include "orv/uri.h"

namespace velmora::orv {

// Bounds on what a server may answer; going over one is a read failure.
constexpr std::size_t kMaxResponseLine = 64 * 1024;
constexpr std::size_t kMaxResponseHead = 256 * 1024;
constexpr std::size_t kMaxResponseBody = 64 * 1024 * 1024;  // chunked: as sent, framing included

extern const char* const kNoLengthWarning;  // "WARNING! No content-length header!"

// A GET without parameters, a form POST with them (even an empty list). The
// request holds the relative target and a "Host" header first; the URI given
// back is the absolute one the request was made for.
std::pair<Uri, Request> make_request(const std::string& userAgent, const std::optional<std::string>& cookie,
                                     const Uri& uri, const OptParams& params);

// The request line, the header lines and the empty line, each ended by CR LF.
std::string request_head_text(const Request& request);
// request_head_text and then the body.
std::string wire_form(const Request& request);

// The lines of one head, each with a line feed appended, up to and including its
// empty line (CR LF or a bare LF). The end of the stream before the empty line
// raises a StreamError.
std::vector<std::string> read_head_lines(Stream& stream);

struct ResponseHead {
  std::string codeText;                     // the status code word as sent
  std::optional<std::array<int, 3>> code;   // when codeText is three digits
  std::string reason;
  Headers headers;
};

HttpResult<ResponseHead> read_response_head(Stream& stream);

// What a body that ends before its Content-Length gives: a page is served as far
// as it came, but a download taken as whole would replace a good file with a
// piece, so there it fails as a broken connection does.
enum class ShortBody { Served, Fails };

// From a read head to the whole response: skips interim answers, sends the
// request again once after a 417, and reads the body by chunks, by length or to
// the end of the stream (printing kNoLengthWarning when warn_no_length is set).
// A chunked body cut short always fails.
HttpResult<Response> switchResponse(Stream& stream, bool retryAllowed, HttpResult<ResponseHead> head,
                                    const Request& request, bool warn_no_length = true,
                                    ShortBody short_body = ShortBody::Served);

}  // namespace velmora::orv
