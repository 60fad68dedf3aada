// Game-server connections: a first-in first-out job queue per session and kind
// (pages, chat), served by one thread that opens a new TCP connection for every
// job. The jobs of one queue never overlap; different queues run side by side.
#pragma once

#include <array>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <variant>

#include "orv/http.h"
#include "orv/records.h"
#include "orv/stream.h"
#include "orv/types.h"
#include "orv/uri.h"

namespace velmora::orv {

// How long a connect and an idle read may wait. Hitting one fails the job like
// any other connection failure.
struct ClientTimeouts {
  int connect_ms = 30 * 1000;
  int read_ms = 120 * 1000;
};
ClientTimeouts client_timeouts();
void set_client_timeouts(ClientTimeouts timeouts);  // for tests

struct ServerReply {
  Uri uri;  // the job's absolute URI
  std::string body;
  HeaderPairs headers;
  std::array<int, 3> code{};
};

// A reply, or the failure that ended the job.
using JobOutcome = std::variant<ServerReply, std::exception_ptr>;

struct ServerJob {
  Uri uri;
  Request request;
  std::function<void(JobOutcome)> reply;  // called exactly once per job
};

class GameConnection {
 public:
  explicit GameConnection(std::string serverUri);
  // Ends the thread; jobs still queued fail.
  ~GameConnection();
  GameConnection(const GameConnection&) = delete;
  GameConnection& operator=(const GameConnection&) = delete;

  void put(ServerJob job);
  const std::string& serverUri() const { return serverUri_; }

 private:
  void run();
  void serve(ServerJob& job);

  std::string serverUri_;
  std::mutex mutex_;  // guards jobs_ and stopping_
  std::condition_variable ready_;
  std::deque<ServerJob> jobs_;
  bool stopping_ = false;
  std::thread thread_;
};

// An IPv4 stream socket with keep-alive on; closed again when that fails.
int new_tcp_socket();
// A connected stream to the host and port (80 by default) of an absolute URI.
std::unique_ptr<Stream> openTCPConnection(const std::string& serverUri);

// A new, empty job queue and its thread. Connects only when a job arrives.
ServerConnection make_server_connection(const std::string& serverUri);

// Queues the request and waits for its reply; the job's failure is raised here.
ServerReply send_over_connection(const ServerConnection& connection, std::pair<Uri, Request> request);

}  // namespace velmora::orv
