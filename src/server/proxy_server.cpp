#include "server/proxy_server.h"

#include <sys/resource.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <limits>

#include "orv/records.h"
#include "platform/logging.h"

namespace velmora::server {

namespace {

// How long a connection thread without a connection waits in accept for the
// next one before it ends (the last one waiting stays).
constexpr std::chrono::milliseconds kConnectionIdleTime = std::chrono::seconds(30);

// Each connection served holds a descriptor; half of what the process may open
// is left for what serving them opens (game sockets, put off or not, state and
// log files, scripts), so that a crowd of browsers waits in the listen queue
// rather than fails for want of descriptors.
ConnectionThreadLimits connection_limits() {
  ConnectionThreadLimits limits;
  rlimit files{};
  if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY)
    limits.maxServing = static_cast<int>(
        std::clamp<rlim_t>(files.rlim_cur / 2, 1, static_cast<rlim_t>(std::numeric_limits<int>::max())));
  return limits;
}

}  // namespace

ProxyServer::ProxyServer(const ServerSettings& settings, Handler request, Handler chat)
    : logChan_(std::make_shared<orv::LogQueue>()) {
  logWriter_.start(logChan_);
  platform::log_debug_msg(orv::logging_only_record(logChan_), "runproxyserver");
  // Idle connection threads wait in accept; it returns after their idle time.
  listener_ = std::make_shared<Listener>(listening_port(settings), kConnectionIdleTime);
  auto context = std::make_shared<ConnectionContext>();
  context->settings = settings;
  context->logChan = logChan_;
  context->mseq = std::make_shared<JobTurns>(WorkerKind::Mseq, std::move(request), logChan_);
  context->msw = std::make_shared<JobTurns>(WorkerKind::Msw, std::move(chat), logChan_);
  context->sessions = std::make_shared<SessionMap>(settings.gameTimeouts);
  context->db = std::make_shared<SessionDb>();
  context->deadlines = std::make_shared<DeadlineWatch>();
  context->background = std::make_shared<BackgroundLanes>();
  context_ = std::move(context);
  threads_ = std::make_unique<ConnectionThreads>(
      [context = std::shared_ptr<const ConnectionContext>(context_)](orv::UniqueFd socket) {
        connection_thread(context, std::move(socket));
      },
      connection_limits());
}

ProxyServer::~ProxyServer() { stop(); }

void ProxyServer::serve() {
  try {
    threads_->serve_accepted([listener = listener_] { return listener->accept(); });
  } catch (const std::exception&) {
    if (stopping_) return;
    throw;
  }
}

void ProxyServer::stop() {
  // The flag is set before the shutdown, so serve finds it set when the woken accept fails with an
  // error that the listener does not retry. exchange lets only the first call through, so the
  // destructor may follow an explicit stop.
  if (stopping_.exchange(true)) return;
  ::shutdown(listener_->fd(), SHUT_RDWR);
}

void runproxyserver(const ServerSettings& settings, Handler request, Handler chat) {
  ProxyServer server(settings, std::move(request), std::move(chat));
  server.serve();
}

}  // namespace velmora::server
