// Reading one request from a browser connection, writing the one response to it,
// and closing it.
#pragma once

#include <cstddef>
#include <string>
#include <variant>
#include <vector>

#include "orv/http.h"
#include "orv/stream.h"
#include "orv/uri.h"

namespace velmora::orv {

// Bounds on what a browser may send; going over one is a read failure.
constexpr std::size_t kMaxRequestLine = 64 * 1024;         // any one line
constexpr std::size_t kMaxRequestHead = 256 * 1024;        // the head, or the trailers
constexpr std::size_t kMaxRequestBody = 64 * 1024 * 1024;  // the body (chunked: as sent, framing included)

// How long closing waits for the browser's unread input before the socket goes.
constexpr int kCloseDrainMs = 300;

struct RequestHead {
  std::string method;
  Uri uri;
  Headers headers;
};

// The head lines without their line ends: the request line first, then the
// header lines; the empty line that ends the head is not among them. The target
// keeps a "%" that begins no escape; a header name with a blank before its colon
// fails the head with a bad-request failure (as it fails the trailers).
HttpResult<RequestHead> parseRequestHead(const std::vector<std::string>& lines);

// Reads one request (head and body). Neither writes to nor closes the stream.
HttpResult<Request> receiveHTTP(Stream& stream);

// Writes the head, then the body. The result is that of the body write; a failed
// head write is not reported. CR and LF never reach the wire inside the head.
HttpResult<std::monostate> write_response(Stream& stream, const Response& response);

// Ends the answer and closes the socket without letting unread input reset it.
void close_stream(Stream& stream);

}  // namespace velmora::orv
