#include "orv/connection.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "orv/http_client.h"
#include "orv/numbers.h"
#include "orv/environment.h"
#include "orv/console.h"
#include "orv/value_text.h"

namespace velmora::orv {

namespace {

// Takes the error number as an argument because a failed connect reports it through SO_ERROR and
// not through errno.
[[noreturn]] void fail_errno(const std::string& what, int err) {
  throw StreamError(what + ": " + std::strerror(err));
}

// The system's number for "tcp", looked up once: the lookup reads the protocols
// file each time.
int tcp_protocol_number() {
  static const int number = [] {
    protoent entry{};
    protoent* found = nullptr;
    char buf[1024];
    if (::getprotobyname_r("tcp", &entry, buf, sizeof buf, &found) == 0 && found != nullptr) return found->p_proto;
    // Without a usable protocols entry the standard constant serves instead.
    return static_cast<int>(IPPROTO_TCP);
  }();
  return number;
}

in_addr resolve_ipv4(const std::string& host) {
  in_addr addr{};
  // A dotted IPv4 literal is taken as it is and needs no resolver lookup.
  if (::inet_pton(AF_INET, host.c_str(), &addr) == 1) return addr;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* answer = nullptr;
  int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &answer);
  // Owns the list from here on, so the throws below and the final return all free it.
  std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> owned(answer, &::freeaddrinfo);
  if (rc == EAI_NODATA || (rc == 0 && answer == nullptr))
    throw UserError("openTCPConnection: no addresses in host entry for " + vt::show_string(host));
  if (rc != 0) throw UserError("openTCPConnection: host lookup failure for " + vt::show_string(host));
  // Only the first address is used; the others are not tried when it fails to connect.
  return reinterpret_cast<sockaddr_in*>(answer->ai_addr)->sin_addr;
}

void set_status_flags(int fd, int flags) {
  if (::fcntl(fd, F_SETFL, flags) != 0) fail_errno("fcntl", errno);
}

// Connects within the connect timeout; the socket is blocking again afterwards.
void connect_with_timeout(int fd, const sockaddr_in& addr, int timeout_ms) {
  int flags = ::fcntl(fd, F_GETFL, 0);
  if (flags < 0) fail_errno("fcntl", errno);
  set_status_flags(fd, flags | O_NONBLOCK);
  int rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
  // EINPROGRESS is the normal answer of a non-blocking connect that is still under way; an
  // immediate success skips the wait below.
  if (rc != 0 && errno != EINPROGRESS) fail_errno("connect", errno);
  if (rc != 0) {
    pollfd p{fd, POLLOUT, 0};
    for (;;) {
      int r = ::poll(&p, 1, timeout_ms);
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) fail_errno("connect", errno);
      if (r == 0) throw StreamError("connect: timeout");
      break;
    }
    // Writable only means that the attempt has ended. SO_ERROR tells whether it succeeded, so a
    // refused connection shows up here and not in poll.
    int err = 0;
    socklen_t len = sizeof err;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) fail_errno("getsockopt", errno);
    if (err != 0) fail_errno("connect", err);
  }
  // Stream's timeouts are set only later, on a socket that has its original flags back. The
  // failure paths skip this step, as their caller's UniqueFd gives up the socket.
  set_status_flags(fd, flags);
}

// Runs inside the job, so the delay also holds back the jobs queued behind it on the same
// connection. Zero or a negative number prints the line but does not sleep.
void apply_fake_latency() {
  std::optional<std::string> value = lookup_env("VELMORA_FAKE_LATENCY");
  if (!value) return;
  std::optional<std::int64_t> ms = read_maybe_int(*value);
  if (!ms) throw UserError("VELMORA_FAKE_LATENCY is not a whole number: " + vt::show_string(*value));
  print_line("TESTING: Adding fake network latency (" + std::to_string(*ms) + " ms).");
  if (*ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(*ms));
}

// Raises the failure again as the kind the callers of a job catch.
[[noreturn]] void raise_job_failure(const std::exception& e) {
  if (dynamic_cast<const StreamError*>(&e)) throw StreamError(e.what());
  if (dynamic_cast<const UserError*>(&e)) throw UserError(e.what());
  throw std::runtime_error(e.what());
}

}  // namespace

UniqueFd new_tcp_socket() {
  UniqueFd fd(new_descriptor([] { return ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, tcp_protocol_number()); }));
  if (!fd) fail_errno("socket", errno);
  int one = 1;
  if (::setsockopt(fd.get(), SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one) != 0) fail_errno("setsockopt", errno);
  return fd;
}

std::unique_ptr<Stream> openTCPConnection(const std::string& serverUri, const ClientTimeouts& timeouts) {
  std::optional<Uri> uri = Uri::parse_absolute(serverUri);
  if (!uri || !uri->has_authority() || uri->host().empty())
    throw UserError("openTCPConnection: no host in " + vt::show_string(serverUri));
  int port = 80;
  if (!uri->port().empty()) {
    std::optional<std::int32_t> p = read_maybe_int32(uri->port());
    // Checked before the cast to uint16_t below, where 65536 would wrap to 0.
    if (!p || *p < 1 || *p > 65535) throw UserError("openTCPConnection: bad port in " + vt::show_string(serverUri));
    port = *p;
  }
  UniqueFd fd = new_tcp_socket();
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr = resolve_ipv4(uri->host());
  connect_with_timeout(fd.get(), addr, timeouts.connect_ms);
  auto stream = std::make_unique<Stream>(std::move(fd));
  stream->set_read_timeout_ms(timeouts.idle_ms);
  stream->set_write_timeout_ms(timeouts.idle_ms);
  return stream;
}

GameConnection::GameConnection(std::string serverUri, ClientTimeouts timeouts)
    : serverUri_(std::move(serverUri)), timeouts_(timeouts) {}

ServerReply GameConnection::run(const Uri& uri, const Request& request) {
  FifoTicket::Turn turn = turns_.take();
  return serve(uri, request);
}

// One job over a TCP connection of its own: a failed one is closed at once, one
// that was answered is closed later (put_off_close).
ServerReply GameConnection::serve(const Uri& uri, const Request& request) const {
  try {
    std::unique_ptr<Stream> stream = openTCPConnection(serverUri_, timeouts_);
    stream->write(wire_form(request));
    HttpResult<ResponseHead> head = read_response_head(*stream);
    HttpResult<Response> response = switchResponse(*stream, true, std::move(head), request);
    if (auto* failed = std::get_if<ConnError>(&response)) {
      std::string text = "getresp: " + failed->show_left();
      print_line(text);
      throw UserError(text);
    }
    apply_fake_latency();
    put_off_close(stream->release());
    Response& r = std::get<Response>(response);
    return ServerReply{uri, std::move(r.body), to_pairs(r.headers), r.code};
  } catch (const std::exception& e) {
    print_line("connchan error: " + show_exception(e));
    raise_job_failure(e);
  } catch (...) {
    print_line("connchan error: unknown failure");
    throw std::runtime_error("unknown failure");
  }
}

ServerConnection make_server_connection(const std::string& serverUri, const ClientTimeouts& timeouts) {
  return std::make_shared<GameConnection>(serverUri, timeouts);
}

ServerReply send_over_connection(const ServerConnection& connection, std::pair<Uri, Request> request) {
  return connection->run(request.first, request.second);
}

}  // namespace velmora::orv
