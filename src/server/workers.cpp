#include "server/workers.h"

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
  JobResult result;
  try {
    result = kind == WorkerKind::Mseq ? run_mseq(handler, logChan, job) : handler(job.uri, job.params, job.triple);
  } catch (const std::exception& e) {
    result = JobFailed{orv::show_exception(e)};
  } catch (...) {
    result = JobFailed{"unknown error"};
  }
  if (auto* failed = std::get_if<JobFailed>(&result)) orv::print_line(std::string(prefix) + failed->text);
  job.reply.set_value(std::move(result));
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
