#include "server/workers.h"

#include <exception>
#include <string>

#include "orv/console.h"
#include "orv/records.h"
#include "platform/logging.h"
#include "turnlog/timing.h"

namespace velmora::server {

namespace {

constexpr std::string_view kMseqFailure = "mseq Some: ";
constexpr std::string_view kMswFailure = "msw Some: ";

orv::Response run_mseq(const Handler& handler, const orv::LogChan& logChan, const Job& job) {
  orv::RefType logging = orv::logging_only_record(logChan);
  platform::log_file_download(logging, "proxy:" + job.uri.to_string(), job.params);
  turnlog::log_url_time(logging, "request", job.uri);
  double t0 = orv::wall_clock();
  orv::Response response = handler(job.uri, job.params, job.triple);
  double t1 = orv::wall_clock();
  turnlog::log_time_interval(logging, "** total to create response: " + job.uri.to_string(), t1, t0);
  return response;
}

}  // namespace

void run_job(WorkerKind kind, const Handler& handler, const orv::LogChan& logChan, Job& job) {
  std::string_view prefix = kind == WorkerKind::Mseq ? kMseqFailure : kMswFailure;
  // The worker's handler: whatever a job raises ends only that job, and its
  // connection thread stops waiting.
  // The failure is handed over only once its catch block has ended, so the
  // worker holds no reference of its own to the exception by then: the waiting
  // thread and the reply slot's shared state are its only owners.
  std::exception_ptr failure;
  try {
    job.reply.set_value(kind == WorkerKind::Mseq ? run_mseq(handler, logChan, job)
                                                 : handler(job.uri, job.params, job.triple));
  } catch (const std::exception& e) {
    orv::print_line(std::string(prefix) + orv::show_exception(e));
    failure = std::current_exception();
  } catch (...) {
    orv::print_line(std::string(prefix) + "unknown error");
    failure = std::current_exception();
  }
  if (failure) job.reply.set_exception(std::move(failure));
}

Worker::Worker(WorkerKind kind, Handler handler, orv::LogChan logChan) {
  thread_ = std::thread([kind, handler = std::move(handler), logChan = std::move(logChan), mailbox = mailbox_] {
    while (std::optional<Job> job = mailbox->take()) run_job(kind, handler, logChan, *job);
  });
}

Worker::~Worker() {
  mailbox_->put(std::nullopt);
  thread_.join();
}

}  // namespace velmora::server
