// Game-server connections: a first-come first-served turn per session and kind
// (pages, chat). A job runs on the thread that sends it once its turn comes,
// over a new TCP connection of its own. The jobs of one connection never
// overlap and run in the order they were sent; different connections run side
// by side.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <utility>

#include "orv/client_timeouts.h"
#include "orv/descriptors.h"
#include "orv/http.h"
#include "orv/records.h"
#include "orv/stream.h"
#include "orv/ticket.h"
#include "orv/types.h"
#include "orv/unique_fd.h"
#include "orv/uri.h"

namespace velmora::orv {

struct ServerReply {
  Uri uri;  // the job's absolute URI
  std::string body;
  HeaderPairs headers;
  std::array<int, 3> code{};
};

class GameConnection {
 public:
  explicit GameConnection(std::string serverUri, ClientTimeouts timeouts = {});
  GameConnection(const GameConnection&) = delete;
  GameConnection& operator=(const GameConnection&) = delete;

  // Runs the job on this thread once every job sent before it has ended. A
  // failure is printed and raised as a StreamError, a UserError or else a
  // std::runtime_error, with the text of what failed: what the callers catch
  // does not depend on the type that failed inside.
  ServerReply run(const Uri& uri, const Request& request);
  const std::string& serverUri() const { return serverUri_; }
  const ClientTimeouts& timeouts() const { return timeouts_; }

 private:
  ServerReply serve(const Uri& uri, const Request& request) const;

  const std::string serverUri_;
  const ClientTimeouts timeouts_;
  FifoTicket turns_;
};

// An IPv4 stream socket with keep-alive on.
UniqueFd new_tcp_socket();
// A connected stream to the host and port (80 by default) of an absolute URI, its
// reads and writes bounded by the idle timeout.
std::unique_ptr<Stream> openTCPConnection(const std::string& serverUri, const ClientTimeouts& timeouts = {});

// A new connection with no job. Connects only when a job arrives.
ServerConnection make_server_connection(const std::string& serverUri, const ClientTimeouts& timeouts = {});

// Runs the request in its turn and gives its reply; the job's failure is raised here.
ServerReply send_over_connection(const ServerConnection& connection, std::pair<Uri, Request> request);

}  // namespace velmora::orv
