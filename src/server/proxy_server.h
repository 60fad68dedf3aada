// The server core: the log writer, the listening socket, the turns of `mseq` and
// `msw`, the session map and database, the deadline watch and the background
// lanes, then the connection threads (docs/threads.md).
#pragma once

#include <atomic>
#include <memory>

#include "platform/log_writer.h"
#include "server/connection_handling.h"
#include "server/connection_threads.h"
#include "server/handler.h"
#include "server/listener.h"
#include "server/settings.h"

namespace velmora::server {

class ProxyServer {
 public:
  // Set-up in order; raises when the socket or the database cannot be opened.
  ProxyServer(const ServerSettings& settings, Handler request, Handler chat);
  ~ProxyServer();
  ProxyServer(const ProxyServer&) = delete;
  ProxyServer& operator=(const ProxyServer&) = delete;

  // Accepts connections, each in a thread of its own, until stop(); raises when
  // accepting fails for good.
  void serve();
  // Makes serve() return; connection threads already started run to their end.
  void stop();

  int port() const { return listener_->port(); }

 private:
  orv::LogChan logChan_;
  platform::LogWriter logWriter_;
  std::shared_ptr<Listener> listener_;  // shared with the threads that accept, which may outlive the server
  std::shared_ptr<ConnectionContext> context_;
  std::unique_ptr<ConnectionThreads> threads_;  // goes first: waiting threads end before the context
  std::atomic<bool> stopping_{false};
};

// Runs the server for the life of the process. It returns only by raising.
void runproxyserver(const ServerSettings& settings, Handler request, Handler chat);

}  // namespace velmora::server
