#include "orv/http_lowlevel.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <limits>
#include <optional>

#include "orv/chars.h"

namespace velmora::orv {

namespace {

constexpr std::string_view kVersionHeader = "X-HTTP-Version";

// Raised inside the reader for failures that carry their own result.
struct ReadFailure {
  ConnError error;
};

std::string escape_brackets(std::string_view target) {
  std::string out;
  out.reserve(target.size());
  for (char c : target) {
    if (c == '[') out += "%5B";
    else if (c == ']') out += "%5D";
    else out += c;
  }
  return out;
}

// A whole number at the start of the text (blanks and one minus sign may lead);
// nothing when none is there or it does not fit.
std::optional<std::int64_t> leading_number(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size() && is_ascii_space(s[i])) ++i;
  bool negative = i < s.size() && s[i] == '-';
  if (negative) ++i;
  if (i >= s.size() || !std::isdigit(static_cast<unsigned char>(s[i]))) return std::nullopt;
  std::int64_t n = 0;
  for (; i < s.size() && std::isdigit(static_cast<unsigned char>(s[i])); ++i) {
    int d = s[i] - '0';
    if (n > (std::numeric_limits<std::int64_t>::max() - d) / 10) return std::nullopt;
    n = n * 10 + d;
  }
  return negative ? -n : n;
}

// Reads lines with their CR LF or LF end removed, counting bytes against a limit
// shared by a group of lines (a head, or the trailers).
class LineReader {
 public:
  LineReader(Stream& stream, std::size_t budget, const char* what) : stream_(stream), budget_(budget), what_(what) {}

  std::optional<std::string> next() {
    auto line = stream_.read_line(kMaxRequestLine);
    if (!line) return std::nullopt;
    std::size_t used = line->size() + 1;
    if (used > budget_) throw ReadFailure{ConnError::misc(std::string("receiveHTTP ") + what_ + " too large")};
    budget_ -= used;
    if (!line->empty() && line->back() == '\r') line->pop_back();
    return line;
  }

 private:
  Stream& stream_;
  std::size_t budget_;
  const char* what_;
};

// The most of a header name that the failure's text shows.
constexpr std::size_t kShownNameLength = 256;

// A name with a blank before its colon ("Host : x"), in the head or the trailers.
ConnError blank_in_name(const char* where, std::string_view name) {
  return ConnError::bad_request(std::string(where) + " header name holds a blank: [" +
                                std::string(name.substr(0, kShownNameLength)) + "]");
}

ConnError cut_short() { return ConnError::misc("receiveHTTP request body cut short"); }
ConnError body_too_large() { return ConnError::misc("receiveHTTP request body too large"); }

std::string read_exact(Stream& stream, std::size_t n) {
  std::string bytes = stream.read_block(n);
  if (bytes.size() < n) throw ReadFailure{cut_short()};
  return bytes;
}

// The chunked form as sent (size lines with their extensions, the chunks and the
// line ends after them) counts against the body limit, so a peer cannot make the
// read go on without end behind a small body.
std::string read_chunked(Stream& stream, Headers& added) {
  std::string body;
  std::size_t budget = kMaxRequestBody;
  auto spend = [&budget](std::size_t n) {
    if (n > budget) throw ReadFailure{body_too_large()};
    budget -= n;
  };
  auto framing_line = [&] {
    auto line = stream.read_line(kMaxRequestLine);
    if (!line) throw ReadFailure{cut_short()};
    spend(line->size() + 1);
    return std::move(*line);
  };
  for (;;) {
    std::string size_line = framing_line();
    // A size past the limit is held just above it, which spend refuses.
    std::size_t n = leading_hex_value(size_line, kMaxRequestBody + 1);
    if (n == 0) break;
    spend(n);
    body += read_exact(stream, n);
    framing_line();
  }
  LineReader trailers(stream, kMaxRequestHead, "request trailer");
  std::vector<std::string> lines;
  while (auto line = trailers.next()) {
    if (line->empty()) break;
    lines.push_back(std::move(*line));
  }
  if (auto name = blank_in_header_name(lines)) throw ReadFailure{blank_in_name("receiveHTTP trailer", *name)};
  added.push_back({"Content-Length", std::to_string(body.size())});
  for (auto& h : parse_header_lines(lines)) added.push_back(std::move(h));
  return body;
}

Request read_request(Stream& stream) {
  LineReader head_reader(stream, kMaxRequestHead, "request head");
  std::vector<std::string> lines;
  std::optional<std::string> line;
  while ((line = head_reader.next()) && line->empty()) {
  }
  while (line && !line->empty()) {
    lines.push_back(std::move(*line));
    line = head_reader.next();
  }

  auto head = parseRequestHead(lines);
  if (auto* err = std::get_if<ConnError>(&head)) throw ReadFailure{std::move(*err)};
  auto& [method, uri, headers] = std::get<RequestHead>(head);

  Request request{std::move(uri), std::move(method), std::move(headers), {}};
  if (auto te = find_header(request.headers, "Transfer-Encoding")) {
    if (ascii_lower(trim_ascii_space(*te)) != "chunked") throw ReadFailure{ConnError::parse("receiveHTTP Unknown Transfer-Encoding")};
    Headers added;
    request.body = read_chunked(stream, added);
    for (auto& h : added) request.headers.push_back(std::move(h));
  } else if (auto cl = find_header(request.headers, "Content-Length")) {
    auto n = leading_number(*cl);
    // A negative length cannot be read, so it counts as an unusable value.
    if (!n || *n < 0) throw ReadFailure{ConnError::parse("unrecognized Content-Length value " + *cl)};
    if (static_cast<std::uint64_t>(*n) > kMaxRequestBody) throw ReadFailure{body_too_large()};
    request.body = read_exact(stream, static_cast<std::size_t>(*n));
  }
  return request;
}

// Header names and values may hold anything; a line break inside would split the
// head, so CR and LF are dropped.
std::string strip_line_breaks(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s)
    if (c != '\r' && c != '\n') out += c;
  return out;
}

}  // namespace

HttpResult<RequestHead> parseRequestHead(const std::vector<std::string>& lines) {
  if (lines.empty() || lines.front().empty()) return ConnError::closed();
  const std::string& request_line = lines.front();
  auto fail = [&] { return ConnError::parse("parseRequestHead Request command line parse failure: " + request_line); };

  auto words = split_words(request_line);
  if (words.size() < 2) return fail();
  auto uri = Uri::parse_reference(escape_brackets(words[1]));
  if (!uri) return fail();

  // Standard and custom methods alike are held as the word sent (the comparison
  // is case-sensitive, so "get" is a custom method).
  RequestHead head{words[0], std::move(*uri), {}};
  std::vector<std::string> header_lines(lines.begin() + 1, lines.end());
  if (auto name = blank_in_header_name(header_lines)) return blank_in_name("parseRequestHead", *name);
  Headers parsed = parse_header_lines(header_lines);
  if (words.size() > 2 && words[2] != "HTTP/1.1") head.headers.push_back({std::string(kVersionHeader), words[2]});
  for (auto& h : parsed) head.headers.push_back(std::move(h));
  return head;
}

HttpResult<Request> receiveHTTP(Stream& stream) {
  try {
    return read_request(stream);
  } catch (ReadFailure& f) {
    return std::move(f.error);
  } catch (const StreamError& e) {
    return ConnError::misc(e.what());
  }
}

HttpResult<std::monostate> write_response(Stream& stream, const Response& response) {
  std::string version = "HTTP/1.1";
  for (const auto& h : response.headers)
    if (h.name == kVersionHeader) {
      version = strip_line_breaks(h.value);
      break;
    }

  std::string head = version + " ";
  for (int d : response.code) head += std::to_string(d);
  head += " " + strip_line_breaks(response.reason) + "\r\n";
  for (const auto& h : response.headers) {
    if (h.name == kVersionHeader) continue;
    head += strip_line_breaks(h.name) + ": " + strip_line_breaks(h.value) + "\r\n";
  }
  head += "\r\n";

  try {
    stream.write(head);
  } catch (const StreamError&) {
    // The body write below fails the same way and is what the caller sees.
  }
  try {
    stream.write(response.body);
  } catch (const StreamError& e) {
    return ConnError::misc(e.what());
  }
  return std::monostate{};
}

void close_stream(Stream& stream) { stream.shutdown_and_close(kCloseDrainMs); }

}  // namespace velmora::orv
