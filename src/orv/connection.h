// Game-server connections: a first-in first-out job queue per session and kind
// (pages, chat), served by one thread that opens a new TCP connection for every
// job. The jobs of one queue never overlap; different queues run side by side.
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <variant>

#include "orv/client_timeouts.h"
#include "orv/http.h"
#include "orv/records.h"
#include "orv/stream.h"
#include "orv/types.h"
#include "orv/unique_fd.h"
#include "orv/uri.h"

namespace velmora::orv {

// What a job still queued when its connection goes fails with.
inline constexpr const char* kConnectionClosedError = "game-server connection closed before the job was sent";

struct ServerReply {
  Uri uri;  // the job's absolute URI
  std::string body;
  HeaderPairs headers;
  std::array<int, 3> code{};
};

// The failure that ended a job, as a value: whoever waits for the job raises it
// anew on its own thread, so no exception object is shared between threads.
struct JobFailure {
  enum class Kind { Stream, User, Other };  // StreamError, UserError, anything else
  Kind kind = Kind::Other;
  std::string text;  // the exception's what()

  static JobFailure of(const std::exception& e);
  [[noreturn]] void raise() const;
};

// A reply, or the failure that ended the job.
using JobOutcome = std::variant<ServerReply, JobFailure>;

struct ServerJob {
  Uri uri;
  Request request;
  std::function<void(JobOutcome)> reply;  // called exactly once per job
};

class GameConnection {
 public:
  explicit GameConnection(std::string serverUri, ClientTimeouts timeouts = {});
  // Jobs still queued fail at once with kConnectionClosedError; a job being
  // served finishes first. Safe on the connection's own thread too (the last
  // reference may be held by a job's reply): the thread then ends by itself.
  ~GameConnection();
  GameConnection(const GameConnection&) = delete;
  GameConnection& operator=(const GameConnection&) = delete;

  void put(ServerJob job);
  const std::string& serverUri() const;
  const ClientTimeouts& timeouts() const;

 private:
  struct Queue;  // shared by the handle and the thread, so either may go first
  static void run(std::shared_ptr<Queue> queue);
  static JobOutcome serve(const Queue& queue, const ServerJob& job);

  std::shared_ptr<Queue> queue_;
  std::thread thread_;
};

// An IPv4 stream socket with keep-alive on.
UniqueFd new_tcp_socket();
// A connected stream to the host and port (80 by default) of an absolute URI, its
// reads and writes bounded by the idle timeout.
std::unique_ptr<Stream> openTCPConnection(const std::string& serverUri, const ClientTimeouts& timeouts = {});

// A new, empty job queue and its thread. Connects only when a job arrives.
ServerConnection make_server_connection(const std::string& serverUri, const ClientTimeouts& timeouts = {});

// Queues the request and waits for its reply; the job's failure is raised here.
ServerReply send_over_connection(const ServerConnection& connection, std::pair<Uri, Request> request);

}  // namespace velmora::orv
