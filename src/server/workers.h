// The two workers: `mseq` runs every ordinary request and `msw` the chat paths.
// A worker is a first-come first-served turn, not a thread: a connection thread
// runs its job itself once its turn comes, so the jobs of one worker never
// overlap and run in the order they came.
#pragma once

#include "orv/http.h"
#include "orv/log_queue.h"
#include "orv/ticket.h"
#include "orv/types.h"
#include "orv/uri.h"
#include "server/handler.h"

namespace velmora::server {

enum class WorkerKind { Mseq, Msw };

// The turns of one worker's jobs, and the handler each job runs.
class JobTurns {
 public:
  // logChan carries the worker's own log and timing lines (mseq only).
  JobTurns(WorkerKind kind, Handler handler, orv::LogChan logChan)
      : kind_(kind), handler_(std::move(handler)), logChan_(std::move(logChan)) {}
  JobTurns(const JobTurns&) = delete;
  JobTurns& operator=(const JobTurns&) = delete;

  // Waits for the worker's turn and runs the job on this thread; the turn is
  // given back before the answer is, so writing it holds no one up. A failure
  // prints "mseq Some: " or "msw Some: " and its text, and raises that text as
  // a std::runtime_error: what the connection thread reports does not depend
  // on the type that failed inside, and is never an input/output error of its
  // own connection.
  orv::Response run(const orv::Uri& uri, const orv::OptParams& params, const RequestSession& session);

 private:
  const WorkerKind kind_;
  const Handler handler_;
  const orv::LogChan logChan_;
  orv::FifoTicket turns_;
};

}  // namespace velmora::server
