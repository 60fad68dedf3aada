// The two workers: `mseq` runs every ordinary request and `msw` the chat paths,
// each one job at a time from its own one-slot mailbox, so that the jobs of one
// worker never overlap.
#pragma once

#include <future>
#include <memory>
#include <optional>
#include <string_view>
#include <string>
#include <thread>
#include <variant>

#include "orv/http.h"
#include "orv/log_queue.h"
#include "orv/types.h"
#include "orv/uri.h"
#include "server/handler.h"
#include "server/mailbox.h"

namespace velmora::server {

// What ended a job: the text of the handler's failure. Only the text crosses to
// the waiting thread, never the exception object itself, so no thread but the
// worker ever holds it.
struct JobFailed {
  std::string text;
};

using JobResult = std::variant<orv::Response, JobFailed>;

// One request for a worker. The reply slot is completed exactly once: with the
// response, or with the failure of the handler.
struct Job {
  orv::Uri uri;
  orv::OptParams params;
  SessionTriple triple;
  std::promise<JobResult> reply;
};

// Nothing in the mailbox tells the worker to end.
using JobMailbox = Mailbox<std::optional<Job>>;

enum class WorkerKind { Mseq, Msw };

// A worker thread, ended and joined when its owner goes (after the job it runs).
class Worker {
 public:
  // logChan carries the worker's own log and timing lines (mseq only).
  Worker(WorkerKind kind, Handler handler, orv::LogChan logChan);
  ~Worker();
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;

  // Waits while the worker's mailbox holds a job that it has not taken yet.
  void put(Job job) { mailbox_->put(std::move(job)); }

 private:
  std::shared_ptr<JobMailbox> mailbox_ = std::make_shared<JobMailbox>();
  std::thread thread_;
};

// Runs one job as the worker of the kind does, completing its reply slot; a
// failure prints "mseq Some: " or "msw Some: " and its text.
void run_job(WorkerKind kind, const Handler& handler, const orv::LogChan& logChan, Job& job);

}  // namespace velmora::server
