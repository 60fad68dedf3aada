#include "orv/http_client.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "orv/numbers.h"
#include "orv/form_encoding.h"
#include "orv/console.h"

namespace velmora::orv {

const char* const kNoLengthWarning = "WARNING! No content-length header!";

namespace {

constexpr const char* kResponseBodyTooLarge = "read: response body too large";
constexpr const char* kResponseBodyCutShort = "read: response body cut short";

std::string strip_line_end(std::string line) {
  if (!line.empty() && line.back() == '\n') line.pop_back();
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

// The chunked form as sent (size lines with their extensions, the chunks and the
// line ends after them) counts against the body limit, so a server cannot make
// the read go on without end behind a small body.
std::string read_chunked(Stream& stream) {
  std::string body;
  std::size_t budget = kMaxResponseBody;
  auto spend = [&budget](std::size_t n) {
    if (n > budget) throw StreamError(kResponseBodyTooLarge);
    budget -= n;
  };
  for (;;) {
    std::optional<std::string> line = stream.read_line(kMaxResponseLine);
    // Without its last chunk and trailer a body is never whole, for a page either.
    if (!line) throw StreamError(kResponseBodyCutShort);
    spend(line->size() + 1);
    // A size past the limit is held just above it, which spend refuses.
    std::size_t size = leading_hex_value(*line, kMaxResponseBody + 1);
    if (size == 0) {
      read_head_lines(stream);  // the trailer, dropped
      return body;
    }
    spend(size);
    std::string chunk = stream.read_block(size);
    if (chunk.size() < size) throw StreamError(kResponseBodyCutShort);
    body += chunk;
    if (std::optional<std::string> end = stream.read_line(kMaxResponseLine)) spend(end->size() + 1);
  }
}

enum class Step { Continue, Retry, Done, Body, Die };

Step next_step(const ResponseHead& head, const std::string& method, bool retryAllowed) {
  if (!head.code) return Step::Die;
  const auto& c = *head.code;
  bool head_request = method == "HEAD";
  switch (c[0]) {
    case 1:
      return c[1] == 0 && c[2] == 1 ? Step::Done : Step::Continue;
    case 2:
      if (c[1] == 0 && (c[2] == 4 || c[2] == 5)) return Step::Done;
      return head_request ? Step::Done : Step::Body;
    case 3:
      if (c[1] == 0 && (c[2] == 4 || c[2] == 5)) return Step::Done;
      return head_request ? Step::Done : Step::Body;
    case 4:
      // One retry only; a server that keeps answering 417 gets its answer read.
      if (c[1] == 1 && c[2] == 7 && retryAllowed) return Step::Retry;
      return head_request ? Step::Done : Step::Body;
    case 5:
      return head_request ? Step::Done : Step::Body;
    default:
      return Step::Die;
  }
}

Response response_of(const ResponseHead& head, std::string body) {
  Response r;
  r.code = *head.code;
  r.reason = head.reason;
  r.headers = head.headers;
  r.body = std::move(body);
  return r;
}

}  // namespace

std::pair<Uri, Request> make_request(const std::string& userAgent, const std::optional<std::string>& cookie,
                                     const Uri& uri, const OptParams& params) {
  Request request;
  request.headers.push_back({"Host", uri.host_and_port()});
  if (cookie) request.headers.push_back({"Cookie", *cookie});
  request.headers.push_back({"User-Agent", userAgent});
  if (params) {
    request.method = "POST";
    request.body = form_encode(*params);
    request.headers.push_back({"Content-Type", "application/x-www-form-urlencoded"});
    request.headers.push_back({"Content-Length", std::to_string(request.body.size())});
  } else {
    request.method = "GET";
  }
  // A path that begins with "//" does not survive as a relative reference (it
  // would read as an authority); the absolute URI then stands in, and the
  // request line takes only its path and query all the same.
  std::optional<Uri> target = Uri::parse_reference(uri.path() + uri.query() + uri.fragment());
  request.uri = target && !target->has_authority() && target->path() == uri.path() ? *target : uri;
  return {uri, std::move(request)};
}

std::string request_head_text(const Request& request) {
  std::string out = request.method + " ";
  const std::string& path = request.uri.path();
  if (path.empty() || path.front() != '/') out += '/';
  out += path;
  out += request.uri.query();
  out += " HTTP/1.1\r\n";
  for (const auto& h : request.headers) out += h.name + ": " + h.value + "\r\n";
  out += "\r\n";
  return out;
}

std::string wire_form(const Request& request) { return request_head_text(request) + request.body; }

std::vector<std::string> read_head_lines(Stream& stream) {
  std::vector<std::string> lines;
  std::size_t total = 0;
  for (;;) {
    std::optional<std::string> line = stream.read_line(kMaxResponseLine);
    if (!line || !stream.last_line_terminated())
      throw StreamError("read_head_lines: end of file before the end of the head");
    total += line->size() + 1;
    if (total > kMaxResponseHead) throw StreamError("read: response head too large");
    bool empty = line->empty() || *line == "\r";
    lines.push_back(std::move(*line) + "\n");
    if (empty) return lines;
  }
}

HttpResult<ResponseHead> read_response_head(Stream& stream) {
  std::vector<std::string> lines = read_head_lines(stream);
  if (lines.empty()) return ConnError::closed();
  std::string status_line = strip_line_end(lines.front());
  std::vector<std::string> words = split_words(status_line);
  if (words.size() < 2)
    return ConnError::parse("parseResponseHead Response status line parse failure: " + status_line);

  ResponseHead head;
  head.codeText = words[1];
  if (head.codeText.size() == 3 && std::all_of(head.codeText.begin(), head.codeText.end(),
                                                [](char c) { return c >= '0' && c <= '9'; }))
    head.code = std::array<int, 3>{head.codeText[0] - '0', head.codeText[1] - '0', head.codeText[2] - '0'};
  for (std::size_t i = 2; i < words.size(); ++i) {
    if (i > 2) head.reason += ' ';
    head.reason += words[i];
  }
  std::vector<std::string> header_lines;
  for (std::size_t i = 1; i + 1 < lines.size(); ++i) header_lines.push_back(strip_line_end(lines[i]));
  head.headers = parse_header_lines(header_lines);
  if (words[0] != "HTTP/1.1") head.headers.insert(head.headers.begin(), Header{"X-HTTP-Version", words[0]});
  return head;
}

HttpResult<Response> switchResponse(Stream& stream, bool retryAllowed, HttpResult<ResponseHead> head,
                                    const Request& request, bool warn_no_length, ShortBody short_body) {
  for (;;) {
    if (auto* failed = std::get_if<ConnError>(&head)) return *failed;
    const ResponseHead& h = std::get<ResponseHead>(head);
    switch (next_step(h, request.method, retryAllowed)) {
      case Step::Continue:
        head = read_response_head(stream);
        continue;
      case Step::Retry:
        stream.write(wire_form(request));
        retryAllowed = false;
        head = read_response_head(stream);
        continue;
      case Step::Done:
        return response_of(h, {});
      case Step::Die:
        return ConnError::parse("Invalid response: Response code " + h.codeText + " not recognised");
      case Step::Body:
        break;
    }
    if (auto te = find_header(h.headers, "Transfer-Encoding")) {
      std::string squeezed;
      for (char c : *te)
        if (std::isalnum(static_cast<unsigned char>(c))) squeezed += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (squeezed != "chunked") return ConnError::parse("switchResponse Unknown Transfer-Encoding");
      return response_of(h, read_chunked(stream));
    }
    if (auto cl = find_header(h.headers, "Content-Length")) {
      std::optional<std::int64_t> length = read_maybe_int(*cl);
      if (!length || *length < 0) return ConnError::parse("unrecognized content-length value " + *cl);
      if (static_cast<std::uint64_t>(*length) > kMaxResponseBody) throw StreamError(kResponseBodyTooLarge);
      std::string body = stream.read_block(static_cast<std::size_t>(*length));
      if (short_body == ShortBody::Fails && body.size() < static_cast<std::size_t>(*length))
        throw StreamError(kResponseBodyCutShort);
      return response_of(h, std::move(body));
    }
    if (warn_no_length) print_line(kNoLengthWarning);
    return response_of(h, stream.read_to_end(kMaxResponseBody));
  }
}

}  // namespace velmora::orv
