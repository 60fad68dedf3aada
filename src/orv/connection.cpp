#include "orv/connection.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <future>

#include "orv/http_client.h"
#include "orv/numbers.h"
#include "orv/environment.h"
#include "orv/console.h"
#include "orv/value_text.h"

namespace velmora::orv {

namespace {

std::atomic<int> connect_timeout_ms{ClientTimeouts{}.connect_ms};
std::atomic<int> read_timeout_ms{ClientTimeouts{}.read_ms};

[[noreturn]] void fail_errno(const std::string& what, int err) {
  throw StreamError(what + ": " + std::strerror(err));
}

int tcp_protocol_number() {
  protoent entry{};
  protoent* found = nullptr;
  char buf[1024];
  if (::getprotobyname_r("tcp", &entry, buf, sizeof buf, &found) == 0 && found != nullptr) return found->p_proto;
  return IPPROTO_TCP;
}

in_addr resolve_ipv4(const std::string& host) {
  in_addr addr{};
  if (::inet_pton(AF_INET, host.c_str(), &addr) == 1) return addr;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* answer = nullptr;
  int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &answer);
  if (rc == EAI_NODATA || (rc == 0 && answer == nullptr))
    throw UserError("openTCPConnection: no addresses in host entry for " + vt::show_string(host));
  if (rc != 0) throw UserError("openTCPConnection: host lookup failure for " + vt::show_string(host));
  addr = reinterpret_cast<sockaddr_in*>(answer->ai_addr)->sin_addr;
  ::freeaddrinfo(answer);
  return addr;
}

// Connects within the connect timeout; the socket is blocking again afterwards.
void connect_with_timeout(int fd, const sockaddr_in& addr) {
  int flags = ::fcntl(fd, F_GETFL, 0);
  ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  int rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
  if (rc != 0 && errno != EINPROGRESS) fail_errno("connect", errno);
  if (rc != 0) {
    pollfd p{fd, POLLOUT, 0};
    for (;;) {
      int r = ::poll(&p, 1, connect_timeout_ms.load());
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) fail_errno("connect", errno);
      if (r == 0) throw StreamError("connect: timeout");
      break;
    }
    int err = 0;
    socklen_t len = sizeof err;
    ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
    if (err != 0) fail_errno("connect", err);
  }
  ::fcntl(fd, F_SETFL, flags);
}

void apply_fake_latency() {
  std::optional<std::string> value = lookup_env("VELMORA_FAKE_LATENCY");
  if (!value) return;
  std::optional<std::int64_t> ms = read_maybe_int(*value);
  if (!ms) throw UserError("VELMORA_FAKE_LATENCY is not a whole number: " + vt::show_string(*value));
  print_line("TESTING: Adding fake network latency (" + std::to_string(*ms) + " ms).");
  if (*ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(*ms));
}

}  // namespace

ClientTimeouts client_timeouts() { return {connect_timeout_ms.load(), read_timeout_ms.load()}; }

void set_client_timeouts(ClientTimeouts timeouts) {
  connect_timeout_ms = timeouts.connect_ms;
  read_timeout_ms = timeouts.read_ms;
}

int new_tcp_socket() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, tcp_protocol_number());
  if (fd < 0) fail_errno("socket", errno);
  int one = 1;
  if (::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one) != 0) {
    int err = errno;
    ::close(fd);
    fail_errno("setsockopt", err);
  }
  return fd;
}

std::unique_ptr<Stream> openTCPConnection(const std::string& serverUri) {
  std::optional<Uri> uri = Uri::parse_absolute(serverUri);
  if (!uri || !uri->has_authority() || uri->host().empty())
    throw UserError("openTCPConnection: no host in " + vt::show_string(serverUri));
  int port = 80;
  if (!uri->port().empty()) {
    std::optional<std::int32_t> p = read_maybe_int32(uri->port());
    if (!p || *p < 1 || *p > 65535) throw UserError("openTCPConnection: bad port in " + vt::show_string(serverUri));
    port = *p;
  }
  int fd = new_tcp_socket();
  try {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr = resolve_ipv4(uri->host());
    connect_with_timeout(fd, addr);
  } catch (...) {
    ::close(fd);
    throw;
  }
  auto stream = std::make_unique<Stream>(fd);
  stream->set_read_timeout_ms(read_timeout_ms.load());
  return stream;
}

GameConnection::GameConnection(std::string serverUri) : serverUri_(std::move(serverUri)) {
  thread_ = std::thread([this] { run(); });
}

GameConnection::~GameConnection() {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    stopping_ = true;
  }
  ready_.notify_all();
  if (thread_.get_id() == std::this_thread::get_id()) thread_.detach();
  else if (thread_.joinable()) thread_.join();
}

void GameConnection::put(ServerJob job) {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    jobs_.push_back(std::move(job));
  }
  ready_.notify_one();
}

void GameConnection::run() {
  for (;;) {
    ServerJob job;
    {
      std::unique_lock<std::mutex> guard(mutex_);
      ready_.wait(guard, [this] { return stopping_ || !jobs_.empty(); });
      if (stopping_) break;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    try {
      serve(job);
    } catch (...) {
      // serve delivers every failure itself; nothing may end this thread.
    }
  }
  std::deque<ServerJob> left;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    left.swap(jobs_);
  }
  for (auto& job : left) {
    try {
      job.reply(std::make_exception_ptr(UserError("connection closed")));
    } catch (...) {
    }
  }
}

void GameConnection::serve(ServerJob& job) {
  bool delivered = false;
  std::unique_ptr<Stream> stream;
  try {
    stream = openTCPConnection(serverUri_);
    stream->write(wire_form(job.request));
    HttpResult<ResponseHead> head = read_response_head(*stream);
    HttpResult<Response> response = switchResponse(*stream, true, std::move(head), job.request);
    if (auto* failed = std::get_if<ConnError>(&response)) {
      std::string text = "getresp: " + failed->show_left();
      print_line(text);
      throw UserError(text);
    }
    apply_fake_latency();
    Response& r = std::get<Response>(response);
    ServerReply reply{job.uri, std::move(r.body), to_pairs(r.headers), r.code};
    delivered = true;
    job.reply(std::move(reply));
    stream->close();
  } catch (const std::exception& e) {
    print_line("connchan error: " + show_exception(e));
    if (stream) stream->close();
    if (!delivered) job.reply(std::current_exception());
  }
}

ServerConnection make_server_connection(const std::string& serverUri) {
  return std::make_shared<GameConnection>(serverUri);
}

ServerReply send_over_connection(const ServerConnection& connection, std::pair<Uri, Request> request) {
  auto slot = std::make_shared<std::promise<ServerReply>>();
  std::future<ServerReply> reply = slot->get_future();
  connection->put(ServerJob{std::move(request.first), std::move(request.second), [slot](JobOutcome outcome) {
                              if (auto* r = std::get_if<ServerReply>(&outcome)) slot->set_value(std::move(*r));
                              else slot->set_exception(std::get<std::exception_ptr>(outcome));
                            }});
  return reply.get();
}

}  // namespace velmora::orv
