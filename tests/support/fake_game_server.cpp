/*
 * Answers real HTTP requests on the loopback address from a table of routes that a test can change
 * at any time. One thread accepts connections and starts a worker for each; the worker reads a
 * request, records it, looks up its answer and writes it, until either side ends the connection.
 * One mutex guards the routes, the records and the bookkeeping of threads, and one condition
 * variable wakes whoever waits for requests or for the stop. At the end, two functions fill such a
 * server with a small playable game and with the data files it needs.
 */
#include "support/fake_game_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <iostream>
#include <stdexcept>

#include "orv/html_text.h"
#include "orv/unique_fd.h"
#include "orv/version.h"

namespace velmora::testing {

namespace {

constexpr int kReadTimeoutMs = 10000;  // a stuck client cannot hold a worker for long
// Limits how much may pile up without a line end: 1 MiB for one line, not for the whole head or
// the body.
constexpr std::size_t kMaxHead = 1 << 20;

// The casts are needed because tolower is undefined for negative values, which a plain char may
// have for bytes above 127.
bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

std::string trim(std::string_view s) {
  std::size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t' || s[b] == '\r')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r')) --e;
  return std::string(s.substr(b, e - b));
}

// Turns "a+b%21" into "a b!". A percent sign without two hex digits behind it is kept as it
// stands, so cut or malformed input neither throws nor loses bytes.
std::string form_unescape(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out += ' ';
    } else if (s[i] == '%' && i + 2 < s.size() &&
               std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
               std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
      out += static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// Order and repeated names are kept: "a=1&b&&c=x=y" gives a with "1", b with an empty value and c
// with "x=y". Only the first equals sign splits, and empty fields are skipped. Splitting comes
// before unescaping, so an escaped "&" stays part of its value.
HeaderList parse_form(std::string_view text) {
  HeaderList out;
  while (!text.empty()) {
    std::size_t amp = text.find('&');
    std::string_view field = text.substr(0, amp);
    std::size_t eq = field.find('=');
    if (!field.empty()) {
      if (eq == std::string_view::npos) out.emplace_back(form_unescape(field), "");
      else out.emplace_back(form_unescape(field.substr(0, eq)), form_unescape(field.substr(eq + 1)));
    }
    if (amp == std::string_view::npos) break;
    text.remove_prefix(amp + 1);
  }
  return out;
}

// Throws when the client has gone away; serve_connection catches that, so only this one connection
// ends.
void write_all(int fd, std::string_view bytes) {
  if (!orv::write_all(fd, bytes, orv::FdKind::Socket))
    throw std::runtime_error(std::string("fake server write: ") + std::strerror(errno));
}

// Reads requests off one connection; remembers every byte it consumed.
class ConnReader {
 public:
  // Only borrows the descriptor. The worker that made the reader closes it.
  explicit ConnReader(int fd) : fd_(fd) {}

  // A line with its line end, or nothing at the end of the stream.
  std::optional<std::string> line() {
    for (;;) {
      // The buffer is searched before any receive, because one receive may have brought several
      // lines or even the next request.
      std::size_t nl = buf_.find('\n', pos_);
      if (nl != std::string::npos) return take(nl + 1 - pos_);
      if (buf_.size() - pos_ > kMaxHead) throw std::runtime_error("fake server: line too long");
      if (!fill()) return std::nullopt;
    }
  }
  // Gives fewer than n bytes when the stream ends first, so a body that was cut short is recorded
  // as far as it arrived.
  std::string block(std::size_t n) {
    while (buf_.size() - pos_ < n)
      if (!fill()) break;
    return take(std::min(n, buf_.size() - pos_));
  }
  void start_request() { mark_ = pos_; }
  // Everything taken since start_request, line ends and chunk sizes included. Must be called
  // before compact, which resets the mark.
  std::string consumed() const { return buf_.substr(mark_, pos_ - mark_); }
  // Drops what was taken but keeps bytes that already belong to the next request; they move to the
  // front. Without it the buffer would grow for as long as the connection lives.
  void compact() {
    buf_.erase(0, pos_);
    pos_ = mark_ = 0;
  }

 private:
  std::string take(std::size_t n) {
    std::string out = buf_.substr(pos_, n);
    pos_ += n;
    return out;
  }
  // Appends whatever one receive brings and says whether there was anything. Both line and block
  // loop over it until they have enough.
  bool fill() {
    char chunk[16384];
    for (;;) {
      ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
      if (n > 0) {
        buf_.append(chunk, static_cast<std::size_t>(n));
        return true;
      }
      if (n == 0) return false;
      // A signal only interrupted the wait, so the receive is tried again.
      if (errno == EINTR) continue;
      return false;  // a timeout or a cut connection ends the read like a close
    }
  }
  int fd_;
  std::string buf_;
  std::size_t pos_ = 0;
  std::size_t mark_ = 0;
};

std::string strip_line_end(std::string line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  return line;
}

// One request, or nothing when the client closed before a request line.
std::optional<RecordedRequest> read_request(ConnReader& in) {
  // The mark is set before the blank lines are skipped, so they too show up in the raw bytes.
  in.start_request();
  std::optional<std::string> first;
  do {
    first = in.line();
    if (!first) return std::nullopt;
  } while (strip_line_end(*first).empty());

  RecordedRequest r;
  std::string request_line = strip_line_end(*first);
  std::vector<std::string> words;
  // Splits at runs of spaces, so "GET  /a HTTP/1.1" with two spaces still gives three words. If
  // words are missing, the fields for them keep their defaults and the request is recorded all the
  // same.
  for (std::size_t i = 0; i < request_line.size();) {
    while (i < request_line.size() && request_line[i] == ' ') ++i;
    std::size_t j = request_line.find(' ', i);
    if (j == std::string::npos) j = request_line.size();
    if (j > i) words.push_back(request_line.substr(i, j - i));
    i = j;
  }
  if (!words.empty()) r.method = words[0];
  if (words.size() > 1) r.target = words[1];
  if (words.size() > 2) r.version = words[2];
  // The target "/a?x=1" becomes path "/a" and query "x=1". Without a question mark the path is the
  // whole target and the query stays empty.
  std::size_t q = r.target.find('?');
  r.path = r.target.substr(0, q);
  if (q != std::string::npos) r.query = r.target.substr(q + 1);

  for (;;) {
    std::optional<std::string> raw_line = in.line();
    if (!raw_line) break;
    std::string line = strip_line_end(*raw_line);
    if (line.empty()) break;
    std::size_t colon = line.find(':');
    // A line without a colon is left out of the headers, though the raw bytes still have it.
    if (colon == std::string::npos) continue;
    r.headers.emplace_back(line.substr(0, colon), trim(std::string_view(line).substr(colon + 1)));
  }

  std::optional<std::string> te = r.header("Transfer-Encoding");
  std::optional<std::string> cl = r.header("Content-Length");
  // Chunked coding is checked first, so it wins when a request also carries a Content-Length.
  if (te && iequals(trim(*te), "chunked")) {
    for (;;) {
      std::optional<std::string> size_line = in.line();
      if (!size_line) break;
      // The conversion stops at the first character that is not a hex digit, so an extension or
      // the line end after the size does no harm: "1a;x" gives 26.
      std::size_t size = std::strtoul(size_line->c_str(), nullptr, 16);
      if (size == 0) {
        // Trailer lines are read up to the blank line; left in the buffer, they would be taken for
        // the start of the next request.
        while (auto t = in.line())
          if (strip_line_end(*t).empty()) break;
        break;
      }
      r.body += in.block(size);
      // Takes the line end that follows the data of each chunk, which its size does not count.
      in.line();
    }
  } else if (cl) {
    r.body = in.block(std::strtoul(cl->c_str(), nullptr, 10));
  }
  r.raw = in.consumed();
  return r;
}

std::string to_hex(std::size_t n) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%zx", n);
  return buf;
}

bool has_header(const HeaderList& headers, std::string_view name) {
  return std::any_of(headers.begin(), headers.end(), [&](const auto& h) { return iequals(h.first, name); });
}

}  // namespace

// ---- RecordedRequest -----------------------------------------------------

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  // The first header of that name wins, whatever its letter case; later ones can be found in the
  // list itself.
  for (const auto& [n, v] : headers)
    if (iequals(n, name)) return v;
  return std::nullopt;
}

HeaderList RecordedRequest::form(bool from_query) const { return parse_form(from_query ? query : body); }

// ---- FakeResponse --------------------------------------------------------

FakeResponse FakeResponse::ok(std::string body) {
  FakeResponse r;
  r.body = std::move(body);
  return r;
}

FakeResponse FakeResponse::status(int code, std::string reason, std::string body) {
  FakeResponse r;
  // Without a reason the line ends right after the code, with no trailing space.
  r.status_line = "HTTP/1.1 " + std::to_string(code) + (reason.empty() ? "" : " " + reason);
  r.body = std::move(body);
  return r;
}

FakeResponse FakeResponse::redirect(std::string location, int code) {
  FakeResponse r = status(code, code == 301 ? "Moved Permanently" : code == 303 ? "See Other" : "Found");
  r.headers.emplace_back("Location", std::move(location));
  return r;
}

// For answers that no other builder can express, such as malformed ones: wire returns these bytes
// as they are and ignores status line, headers and mode.
FakeResponse FakeResponse::raw_bytes(std::string bytes) {
  FakeResponse r;
  r.raw = std::move(bytes);
  return r;
}

// The request is still recorded, but the connection closes without a single byte of answer.
FakeResponse FakeResponse::hang_up() {
  FakeResponse r;
  r.close_without_answer = true;
  return r;
}

// Adds to the list and replaces nothing, so one answer can carry two Set-Cookie headers. Like the
// builders below, it returns the answer itself so that calls can be chained.
FakeResponse& FakeResponse::header(std::string name, std::string value) {
  headers.emplace_back(std::move(name), std::move(value));
  return *this;
}

// A chunk size of 0 puts the whole body into one chunk; the size is used in chunked mode only.
FakeResponse& FakeResponse::with_mode(BodyMode m, std::size_t chunk) {
  mode = m;
  chunk_size = chunk;
  return *this;
}

FakeResponse& FakeResponse::with_delay(int ms) {
  delay_ms = ms;
  return *this;
}

FakeResponse& FakeResponse::trailer(std::string name, std::string value) {
  trailers.emplace_back(std::move(name), std::move(value));
  return *this;
}

// The repeats are written one by one after the bytes of wire, so a huge answer need not be held in
// memory. They are not counted in the Content-Length that wire works out.
FakeResponse& FakeResponse::then_repeat(std::string piece, std::size_t times) {
  tail = std::move(piece);
  tail_times = times;
  return *this;
}

FakeResponse& FakeResponse::then_stall(int ms) {
  stall_ms = ms;
  return *this;
}

// Builds the answer up to its tail, which serve_connection sends separately.
std::string FakeResponse::wire() const {
  if (raw) return *raw;
  std::string out = status_line + "\r\n";
  for (const auto& [n, v] : headers) out += n + ": " + v + "\r\n";
  switch (mode) {
    case BodyMode::ContentLength:
      // A length the test has set itself is kept, even if it does not fit the body, so wrong
      // lengths can be tried out.
      if (!has_header(headers, "Content-Length")) out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
      out += "\r\n" + body;
      break;
    case BodyMode::Chunked: {
      if (!has_header(headers, "Transfer-Encoding")) out += "Transfer-Encoding: chunked\r\n";
      out += "\r\n";
      // A body of 10 bytes with chunk size 4 goes out as chunks of 4, 4 and 2. An empty body has
      // no chunk but the closing zero.
      std::size_t step = chunk_size == 0 ? std::max<std::size_t>(body.size(), 1) : chunk_size;
      for (std::size_t i = 0; i < body.size(); i += step) {
        std::string piece = body.substr(i, step);
        out += to_hex(piece.size()) + "\r\n" + piece + "\r\n";
      }
      out += "0\r\n";
      for (const auto& [n, v] : trailers) out += n + ": " + v + "\r\n";
      out += "\r\n";
      break;
    }
    // Nothing announces a length here, so the client learns where the body stops from the end of
    // the connection.
    case BodyMode::Close:
      out += "\r\n" + body;
      break;
  }
  return out;
}

// ---- FakeGameServer ------------------------------------------------------

FakeGameServer::FakeGameServer(int port) {
  // Must be in place before the acceptor starts, as a request may come in before the test has
  // added any route.
  fallback_ = [](const RecordedRequest&) { return FakeResponse::status(404, "Not Found", "not found"); };
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) throw std::runtime_error(std::string("fake server socket: ") + std::strerror(errno));
  // Lets a fixed port be bound again soon after an earlier server on it has stopped.
  int one = 1;
  ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listen_fd_, 128) != 0) {
    // The text is fetched before the close, which may change errno.
    std::string err = std::strerror(errno);
    ::close(listen_fd_);
    throw std::runtime_error("fake server bind/listen: " + err);
  }
  // With port 0 the system picks a free port, so the real number has to be asked for after the
  // bind.
  socklen_t len = sizeof addr;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  // The pipe exists to wake the accept loop from stop. The destructor does not run when a
  // constructor throws, so the failure paths here close the listening socket themselves.
  if (::pipe2(wake_pipe_, O_CLOEXEC) != 0) {
    ::close(listen_fd_);
    throw std::runtime_error("fake server pipe failed");
  }
  // Comes last because the new thread uses the socket, the pipe and the fallback at once.
  acceptor_ = std::thread([this] { accept_loop(); });
}

FakeGameServer::~FakeGameServer() { stop(); }

std::string FakeGameServer::base_uri() const { return "http://" + host_and_port(); }
std::string FakeGameServer::host_and_port() const { return "127.0.0.1:" + std::to_string(port_); }

void FakeGameServer::on(std::string method, std::string path, FakeResponse response) {
  // The handler keeps its own copy and hands out a new one per request, so a fixed answer can be
  // given any number of times.
  on(std::move(method), std::move(path), [response](const RecordedRequest&) { return response; });
}

void FakeGameServer::on(std::string method, std::string path, FakeHandler handler) {
  std::lock_guard<std::mutex> guard(mutex_);
  // Replaces an earlier handler for the same method and path but leaves its queued one-time
  // answers alone. Requests that arrive from now on see the change.
  routes_[{std::move(method), std::move(path)}].handler = std::move(handler);
}

// Queues an answer for a single request. Queued answers go out in the order they were added and
// come before the handler of the same route.
void FakeGameServer::once(std::string method, std::string path, FakeResponse response) {
  std::lock_guard<std::mutex> guard(mutex_);
  routes_[{std::move(method), std::move(path)}].once.push_back(std::move(response));
}

void FakeGameServer::otherwise(FakeHandler handler) {
  std::lock_guard<std::mutex> guard(mutex_);
  fallback_ = std::move(handler);
}

std::vector<RecordedRequest> FakeGameServer::requests() const {
  std::lock_guard<std::mutex> guard(mutex_);
  // Returns a copy, so the caller can walk through it while workers go on adding requests.
  return requests_;
}

std::optional<RecordedRequest> FakeGameServer::last_request() const {
  std::lock_guard<std::mutex> guard(mutex_);
  if (requests_.empty()) return std::nullopt;
  return requests_.back();
}

int FakeGameServer::hits(std::string_view path) const {
  std::lock_guard<std::mutex> guard(mutex_);
  return static_cast<int>(std::count_if(requests_.begin(), requests_.end(), [&](const auto& r) { return r.path == path; }));
}

void FakeGameServer::clear_requests() {
  std::lock_guard<std::mutex> guard(mutex_);
  requests_.clear();
  // The peak starts again from the requests still being answered, not from zero, so it is never
  // below the current number.
  max_in_flight_ = in_flight_;
}

// Returns at once if n requests are already there, and false if the time runs out first. A request
// counts from the moment it is read, so its answer may still be on the way.
bool FakeGameServer::wait_for_requests(std::size_t n, std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> guard(mutex_);
  return changed_.wait_for(guard, timeout, [&] { return requests_.size() >= n; });
}

int FakeGameServer::max_in_flight() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return max_in_flight_;
}

int FakeGameServer::connections_accepted() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return connection_count_;
}

// A worker looks at this once, when its connection starts, so it must be set before the client
// connects.
void FakeGameServer::never_read() { never_read_ = true; }

void FakeGameServer::stop() {
  // The first caller does the work and later ones return at once, so a test may stop the server
  // itself before the destructor does.
  if (stopping_.exchange(true)) return;
  char byte = 1;
  (void)!::write(wake_pipe_[1], &byte, 1);
  // The acceptor has to end first: after that no new worker can appear, and the list taken below
  // is complete.
  if (acceptor_.joinable()) acceptor_.join();
  std::map<int, std::thread> workers;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    // Ends blocked reads and writes without closing the descriptors; each worker still closes its
    // own.
    for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
    // The threads are moved out so that they can be joined without the mutex, which every worker
    // needs once more before it ends.
    workers.swap(workers_);
    ended_.clear();
  }
  // No waiter can miss this. The flag was set before the mutex was taken above, so a thread either
  // saw it in its check or was already waiting by now.
  changed_.notify_all();
  for (auto& [serial, t] : workers) t.join();
  ::close(listen_fd_);
  ::close(wake_pipe_[0]);
  ::close(wake_pipe_[1]);
}

void FakeGameServer::accept_loop() {
  for (;;) {
    // Waits for a new connection and for the wake-up byte together, with no time limit. An accept
    // alone would not notice the stop.
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_pipe_[0], POLLIN, 0}};
    int r = ::poll(fds, 2, -1);
    if (r < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents != 0 || stopping_) return;
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    // The client may have gone between the poll and the accept; the loop simply waits for the next
    // one.
    if (fd < 0) continue;
    // Gives 10 seconds. After that the receive fails, and the reader treats this like a closed
    // connection.
    timeval tv{kReadTimeoutMs / 1000, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    // Finished workers are collected whenever a new connection arrives, so a long run does not
    // pile up threads. They are joined after the lock is released, so the other workers are not
    // held up.
    std::vector<std::thread> ended;
    {
      std::lock_guard<std::mutex> guard(mutex_);
      for (int serial : ended_) {
        auto it = workers_.find(serial);
        ended.push_back(std::move(it->second));
        workers_.erase(it);
      }
      ended_.clear();
      int serial = ++connection_count_;
      open_fds_.insert(fd);
      // The worker starts while the mutex is held, and it needs that mutex to report its end. Its
      // serial number is therefore in workers_ before it can appear in ended_, which the lookup
      // above relies on.
      workers_.emplace(serial, std::thread([this, fd, serial] { serve_connection(fd, serial); }));
    }
    for (auto& t : ended) t.join();
  }
}

// Returns true when the full time has passed and false when the server is stopping, so a long
// delay does not hold up the end of a test. New requests also wake the wait, but the condition
// sends it back to sleep.
bool FakeGameServer::pause(int ms) {
  std::unique_lock<std::mutex> guard(mutex_);
  return !changed_.wait_for(guard, std::chrono::milliseconds(ms), [this] { return stopping_.load(); });
}

FakeResponse FakeGameServer::answer_for(const RecordedRequest& request) {
  FakeHandler handler;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    // The exact method goes before "*", and within each the full target before the bare path. GET
    // /a?x=1 tries GET with "/a?x=1", GET with "/a", then "*" with both, and falls back only if
    // none has an answer.
    for (const std::string& method : {request.method, std::string("*")}) {
      for (const std::string& key : {request.target, request.path}) {
        auto it = routes_.find({method, key});
        if (it == routes_.end()) continue;
        // A route whose queue is used up and that has no handler counts as no match, and the
        // search goes on.
        if (!it->second.once.empty()) {
          FakeResponse r = std::move(it->second.once.front());
          it->second.once.pop_front();
          return r;
        }
        if (it->second.handler) {
          handler = *it->second.handler;
          break;
        }
      }
      if (handler) break;
    }
    if (!handler) handler = fallback_;
  }
  // Called without the mutex, so a slow handler does not block other connections and a handler may
  // call the server's own methods. Handlers can run in several threads at once and must guard
  // whatever they share.
  return handler(request);
}

void FakeGameServer::serve_connection(int fd, int serial) {
  if (never_read_) {
    // A small receive buffer fills quickly, so a client that sends a large body soon gets stuck,
    // which is the case this mode provides.
    int small = 4096;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    std::unique_lock<std::mutex> guard(mutex_);
    changed_.wait(guard, [this] { return stopping_.load(); });
    // The descriptor leaves the set before it is closed, and under the mutex; otherwise stop might
    // shut down a number the system has already given to something else.
    open_fds_.erase(fd);
    ::close(fd);
    return;
  }
  try {
    ConnReader in(fd);
    for (;;) {
      std::optional<RecordedRequest> request = read_request(in);
      // The request holds copies of its bytes by now, so the buffer can be cut.
      in.compact();
      if (!request) break;
      {
        std::lock_guard<std::mutex> guard(mutex_);
        request->connection = serial;
        request->index = ++request_count_;
        // Recorded before the answer is looked up, so requests that fail, stall or hang up are
        // counted too.
        requests_.push_back(*request);
        max_in_flight_ = std::max(max_in_flight_, ++in_flight_);
      }
      changed_.notify_all();
      FakeResponse response;
      try {
        response = answer_for(*request);
      } catch (const std::exception& e) {
        // A handler that throws gives the client an answer with the reason instead of a silent
        // hang-up that would be hard to trace.
        response = FakeResponse::status(500, "Internal Server Error", std::string("fake handler failed: ") + e.what());
      }
      // The delay counts as time in flight, so slow answers that overlap raise the peak. If the
      // server stops meanwhile, nothing is sent.
      bool go_on = response.delay_ms <= 0 || pause(response.delay_ms);
      {
        // Counted out before the answer goes out: a client that waits for it may
        // send its next request before this thread runs again.
        std::lock_guard<std::mutex> guard(mutex_);
        --in_flight_;
      }
      if (go_on && !response.close_without_answer) {
        write_all(fd, response.wire());
        // Sent after the complete answer, piece by piece; a client that stops reading ends this
        // with an exception from write_all.
        for (std::size_t i = 0; i < response.tail_times; ++i) write_all(fd, response.tail);
        if (response.stall_ms > 0 && !pause(response.stall_ms)) break;
      }
      // An answer that keeps the connection open leads back to the next request on the same
      // socket.
      if (!go_on || response.close_without_answer || !response.keep_open) break;
    }
  } catch (const std::exception& e) {
    std::cerr << "fake game server: " << e.what() << std::endl;
  }
  // Held until the end of the function, so taking the descriptor out of the set, closing it and
  // reporting the end are one step for stop and the acceptor.
  std::lock_guard<std::mutex> guard(mutex_);
  open_fds_.erase(fd);
  // Half-close first so that the client reads the whole answer before the end.
  ::shutdown(fd, SHUT_WR);
  ::close(fd);
  ended_.push_back(serial);
}

// ---- The tiny game -------------------------------------------------------

namespace {

// The login page hashes name, password and challenge in the browser, as the
// game's own does, so that the password never crosses the wire.
constexpr const char* kLoginPage = R"html(<html><head><title>The Game: log in</title>
<script>
function fnv(s) {
  var h = 0x811c9dc5;
  for (var i = 0; i < s.length; i++) { h ^= s.charCodeAt(i); h = Math.imul(h, 16777619) >>> 0; }
  return ('0000000' + h.toString(16)).slice(-8);
}
function hashLogin(form) {
  form.response.value = fnv(form.loginname.value + ':' + form.password.value + ':' + form.challenge.value);
  form.password.value = '';
  return true;
}
</script></head><body><h1>The Game</h1>
<form name=login action="login.php" method=post onsubmit="return hashLogin(this)">
<input type=hidden name=challenge value="5f3c9a">
<input type=hidden name=response value="">
<p>Name: <input name=loginname></p>
<p>Password: <input type=password name=password></p>
<p><input type=submit value="Log in"></p>
</form>
<p>This little game accepts any name and any password.</p>
</body></html>)html";

// The page layout the proxy's notices look for: a main table in an
// "overflow: auto" block, and nothing after the closing tags.
std::string game_page(const std::string& title, const std::string& content) {
  // The title and the content go in as they are, so callers escape whatever came from a player.
  return "<html><head><title>" + title + "</title></head><body><div style='overflow: auto'><center><table><tr><td>" +
         content + "</td></tr></table></center></div></body></html>";
}

std::string menu() {
  return "<p><a href=\"main.php\">Main</a> | <a href=\"adventure.php?snarfblat=1\">Adventure</a> | "
         "<a href=\"charpane.php\">Character pane</a> | <a href=\"charsheet.php\">Character sheet</a> | "
         "<a href=\"chat.php\">Chat</a> | <a href=\"campground.php\">Campground</a></p>";
}

// Gives the first value of that name. A missing field and an empty one both give an empty string.
std::string field(const HeaderList& form, std::string_view name) {
  for (const auto& [n, v] : form)
    if (n == name) return v;
  return {};
}

}  // namespace

void serve_tiny_game(FakeGameServer& server, std::shared_ptr<TinyGame> game) {
  // The handlers keep this lock and the game alive through shared pointers, for as long as the
  // server holds its routes.
  auto lock = std::make_shared<std::mutex>();  // guards *game between connection threads
  auto logged_in = [game, lock](const RecordedRequest& r) {
    std::lock_guard<std::mutex> guard(*lock);
    std::string cookie = r.header("Cookie").value_or("");
    // Looks for the session anywhere in the cookie header, so it may stand next to other cookies
    // such as appserver.
    return cookie.find("PHPSESSID=" + game->session) != std::string::npos;
  };
  // Wraps a page so that it is shown only with the current session cookie; other requests are sent
  // to the login page. The body runs under the lock and can change the game freely.
  auto page = [game, lock, logged_in](std::function<std::string(TinyGame&, const RecordedRequest&)> body) {
    return [game, lock, logged_in, body](const RecordedRequest& r) {
      // Has to come before the guard below: logged_in takes the same mutex, and locking it twice
      // in one thread would hang.
      if (!logged_in(r)) return FakeResponse::redirect("/login.php");
      std::lock_guard<std::mutex> guard(*lock);
      return FakeResponse::ok(body(*game, r)).header("Content-Type", "text/html; charset=UTF-8");
    };
  };

  server.on("GET", "/login.php", [](const RecordedRequest&) {
    return FakeResponse::ok(kLoginPage).header("Content-Type", "text/html; charset=UTF-8");
  });
  server.on("POST", "/login.php", [game, lock](const RecordedRequest& r) {
    std::lock_guard<std::mutex> guard(*lock);
    HeaderList form = r.form();
    std::string name = field(form, "loginname");
    // The page's script empties the password after hashing, so a login counts only if that field
    // arrives empty and the name does not. A form sent without the script is refused.
    if (!name.empty() && field(form, "password").empty()) {
      game->character = name;
      // Works once: the prepared session becomes the current one and the slot is emptied. From
      // then on the old cookie leads back to the login page.
      if (!game->next_session.empty()) game->session = std::exchange(game->next_session, std::string());
      return FakeResponse::redirect("/main.php")
          .header("Set-Cookie", "PHPSESSID=" + game->session + "; path=/")
          .header("Set-Cookie", "appserver=www1; path=/");
    }
    return FakeResponse::ok("<html><body>Login failed.</body></html>");
  });
  server.on("GET", "/main.php", page([](TinyGame& g, const RecordedRequest&) {
              return game_page("The Game", "Welcome, " + orv::html_escape(g.character) + ". Turns played: " +
                                               std::to_string(g.turns_played) + "." + menu());
            }));
  // The one place to adventure in: going there makes it the last adventure and
  // starts a fight, which costs its turn when it is won.
  server.on("GET", "/adventure.php", page([](TinyGame& g, const RecordedRequest& r) {
              // The place comes from the query of the link. Any other number, or none, leaves the
              // last adventure unchanged and starts no fight.
              if (field(r.form(true), "snarfblat") != "1")
                return game_page("Adventure", "You can't get there from here." + menu());
              g.last_adventure = {"1", "The Fake Cave", "adventure.php?snarfblat=1"};
              return game_page("Combat", "You enter The Fake Cave. A fake monster attacks you! "
                                         "<a href=\"fight.php?action=attack\">Attack</a>");
            }));
  server.on("GET", "/fight.php", page([](TinyGame& g, const RecordedRequest& r) {
              if (field(r.form(true), "action") != "attack")
                return game_page("Combat", "A fake monster attacks you! <a href=\"fight.php?action=attack\">Attack</a>");
              // Both counters rise together, so the difference between them, which stands for the
              // turns before this run, stays the same.
              ++g.turns_played;
              ++g.turns_this_run;
              return game_page("Combat", "You defeat the fake monster. It took a turn." + menu());
            }));
  // A form that is posted: resting costs a turn and the diary line is shown back.
  server.on("GET", "/campground.php", page([](TinyGame&, const RecordedRequest&) {
              return game_page("Your Campground",
                               "<form name=rest action=\"campground.php\" method=post>"
                               "<input type=hidden name=action value=rest>"
                               "<p>Diary: <input name=diary></p><p><input type=submit value=Rest></p></form>" +
                                   menu());
            }));
  server.on("POST", "/campground.php", page([](TinyGame& g, const RecordedRequest& r) {
              HeaderList form = r.form();
              // Only the expected action costs a turn; any other post leaves the game as it was.
              if (field(form, "action") != "rest") return game_page("Your Campground", "Nothing happens." + menu());
              ++g.turns_played;
              ++g.turns_this_run;
              return game_page("Your Campground", "You rest. It took a turn. Your diary says: <i id=diary>" +
                                                      orv::html_escape(field(form, "diary")) + "</i>" + menu());
            }));
  server.on("GET", "/afterlife.php", page([](TinyGame&, const RecordedRequest&) {
              return game_page("The Afterlife", "You are between lives. <a href=\"main.php\">Back to life</a>");
            }));
  server.on("GET", "/charpane.php", page([](TinyGame& g, const RecordedRequest&) {
              return "<html><head><script>var turnsplayed = " + std::to_string(g.turns_played) +
                     ";\nvar turnsthisrun = " + std::to_string(g.turns_this_run) +
                     ";\nvar rollover = " + std::to_string(g.rollover) + ";\nvar pwdhash = \"" + g.pwd_hash +
                     "\";\n</script></head><body><a target=mainpane href=\"charsheet.php\"><b>" + g.character +
                     "</b></a></body></html>";
            }));
  server.on("GET", "/charsheet.php", page([](TinyGame& g, const RecordedRequest&) {
              return "<html><body><table>"
                     "<tr><td align=right><a href=\"ascensionhistory.php\">Ascensions:</a></td><td><b>" +
                     std::to_string(g.ascension - 1) +
                     "</b></td></tr>"
                     "<tr><td align=right>Days Played (total):</td><td><b>" +
                     std::to_string(g.day + 100) +
                     "</b></td></tr>"
                     "<tr><td align=right>Days Played (this run):</td><td><b>" +
                     std::to_string(g.day) +
                     "</b></td></tr>"
                     "<tr><td align=right>Sign:</td><td><b>The Wombat</b></td></tr>"
                     "</table></body></html>";
            }));
  server.on("GET", "/api.php", page([](TinyGame& g, const RecordedRequest&) {
              return "{\"status\":{\"name\":\"" + g.character + "\",\"playerid\":\"" + std::to_string(g.player_id) +
                     "\",\"pwd\":\"" + g.pwd_hash + "\",\"turnsplayed\":\"" + std::to_string(g.turns_played) +
                     "\",\"turnsthisrun\":\"" + std::to_string(g.turns_this_run) + "\",\"ascensions\":\"" +
                     std::to_string(g.ascension - 1) + "\",\"daycount\":\"" + std::to_string(g.day) +
                     "\",\"lastadv\":{\"id\":\"" + g.last_adventure.id + "\",\"name\":\"" + g.last_adventure.name +
                     "\",\"link\":\"" + g.last_adventure.link + "\"}},\"inventory\":{\"1\":\"2\"}}";
            }));
  // Serves both methods: a body with a "bar" field stores its value, and the answer is whatever is
  // stored then. If the field comes more than once, the last one stays.
  auto action_bar = [](TinyGame& g, const RecordedRequest& r) -> std::string {
    for (const auto& [name, value] : r.form())
      if (name == "bar") g.action_bar = value;
    return g.action_bar;
  };
  server.on("GET", "/actionbar.php", page(action_bar));
  server.on("POST", "/actionbar.php", page(action_bar));
  server.on("GET", "/chat.php", page([](TinyGame& g, const RecordedRequest&) {
              return game_page("Chat", "<iframe src=\"newchatmessages.php\" width=400 height=150></iframe>"
                                       "<form action=\"submitnewchat.php\" method=get>"
                                       "<input type=hidden name=pwd value=\"" + g.pwd_hash +
                                       "\"><input name=graf> <input type=submit value=Say></form>" + menu());
            }));
  server.on("*", "/submitnewchat.php", page([](TinyGame& g, const RecordedRequest& r) {
              // Said with a form or posted by the chat's script: the query or the body.
              std::string graf = field(r.method == "POST" ? r.form() : r.form(true), "graf");
              // Tests whether the text starts with the command. "/whois Bob" is cut after 7
              // characters and gives "Bob"; it is answered at once and not added to the chat.
              if (graf.rfind("/whois ", 0) == 0)
                return "<a target=mainpane href=\"showplayer.php?who=" + std::to_string(g.player_id) + "\"><b>" +
                       graf.substr(7) + "</b> (#" + std::to_string(g.player_id) + ")</a>";
              g.chat.push_back(graf);
              return "<font color=blue>" + orv::html_escape(graf) + "</font> <a href=\"chat.php\">Back</a>";
            }));
  server.on("GET", "/newchatmessages.php", page([](TinyGame& g, const RecordedRequest&) {
              // The marker holds the number of lines so far. Every call returns the whole chat,
              // not just what is new.
              std::string text = "<!--lastseen:" + std::to_string(g.chat.size()) + "-->";
              for (const std::string& line : g.chat)
                text += "<br><b>" + orv::html_escape(g.character) + ":</b> " + orv::html_escape(line);
              return text;
            }));
}

// ---- The data mirror -------------------------------------------------------

namespace {

constexpr const char* kMirrorFolder = "/velmora/files/data-mirror/";
constexpr const char* kUserScriptFolder = "/scripts/source/";

struct MirrorFile {
  const char* name;
  bool user_script;  // also served where the user-script site keeps it
  const char* text;
};

// Every text of the mirror. The data files drop their first line and every line
// that begins with "#"; the items need "Orcish Frat House blueprints" and the
// semirares "All The Rave" before their tables are written.
const MirrorFile kMirrorFiles[] = {
    {"itemdescs.txt", false,
     "items of the tiny game: id, description id, picture, name\n"
     "1\t100000001\tfakepotion.gif\tfake potion\n"
     "2\t100000002\tpebble.gif\tpretend pebble\n"
     "3\t100000003\tblueprints.gif\tOrcish Frat House blueprints\n"
     "4\t100000004\tfakebread.gif\tfake bread\n"},
    {"fullness.txt", false,
     "foods of the tiny game: name, fullness\n"
     "fake bread\t1\n"},
    {"spleenhit.txt", false,
     "spleen items of the tiny game: name, spleen\n"
     "fake potion\t1\n"},
    {"concoctions.txt", false,
     "concoctions of the tiny game: name, method, ingredients\n"
     "fake tonic\tMIX\tfake potion\tpretend pebble\n"
     "fake spirit\tMSTILL\tfake potion\n"},
    {"semirares-source.txt", false,
     "/* The encounters of the tiny game; the rare ones are marked. */\n"
     "static const struct encounter encounters[] = {\n"
     "    { \"A Fake Treasure\", SEMIRARE },\n"
     "    { \"The Fake Cave\", ORDINARY },\n"
     "    { \"All The Rave\", SEMIRARE },\n"
     "};\n"},
    {"68727.user.js", true,
     "// What the options of the tiny game's choices lead to; each list names the choice first.\n"
     "var advOptions = {\n"
     "5:[\"A Fork in the Fake Road\",\"Fight\",\"Flee\"],\n"
     "6:[\"A Fake Door\",\"Open it\",\"Leave it\"],\n"
     "};\n"},
    {"67792.user.js", true,
     "// What the tiny game's items pulverize into: item ids with their group numbers.\n"
     "var worthless = make_table({\n"
     "4:1,\n"
     "});\n"
     "var groupList = make_table({\n"
     "2:[0],\n"
     "1:[1],\n"
     "});\n"
     "var groupNames = [\"Pebbles\", \"Potions\", \"Worthless\"];\n"},
};

FakeResponse plain_text(std::string text) {
  return FakeResponse::ok(std::move(text)).header("Content-Type", "text/plain; charset=UTF-8");
}

}  // namespace

void serve_data_mirror(FakeGameServer& server) {
  for (const MirrorFile& file : kMirrorFiles) {
    // The first operand is a plain character pointer, so the name has to become a string before
    // the two can be joined.
    server.on("GET", kMirrorFolder + std::string(file.name), plain_text(file.text));
    // The same text under a second path, so a download works from either place.
    if (file.user_script) server.on("GET", kUserScriptFolder + std::string(file.name), plain_text(file.text));
  }
  // Announces the version this program was built with, so a check for a newer release finds the
  // same one.
  server.on("GET", "/velmora/latest-version", plain_text(std::string("v") + orv::release_version + "\n"));
}

}  // namespace velmora::testing
