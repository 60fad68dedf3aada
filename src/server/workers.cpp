/*
 * Runs a request handler for one job at a time per JobTurns object, in the thread that calls run.
 * The Mseq kind also logs the request and its duration; for either kind a failure is printed and
 * passed to the caller.
 */
#include "server/workers.h"

#include <stdexcept>
#include <string>

#include "orv/console.h"
#include "orv/records.h"
#include "platform/logging.h"
#include "turnlog/timing.h"

namespace velmora::server {

namespace {

constexpr std::string_view kMseqFailure = "mseq Some: ";
constexpr std::string_view kMswFailure = "msw Some: ";

orv::Response run_mseq(const Handler& handler, const orv::LogChan& logChan, const orv::Uri& uri,
                       const orv::OptParams& params, const RequestSession& session) {
  orv::RefType logging = orv::logging_only_record(logChan);
  platform::log_file_download(logging, "proxy:" + uri.to_string(), params);
  turnlog::log_url_time(logging, "request", uri);
  // Taken after the request has been logged, so the interval covers the handler alone. If the
  // handler throws, no interval is logged.
  double t0 = orv::wall_clock();
  orv::Response response = handler(uri, params, session);
  double t1 = orv::wall_clock();
  turnlog::log_time_interval(logging, "** total to create response: " + uri.to_string(), t1, t0);
  return response;
}

}  // namespace

orv::Response JobTurns::run(const orv::Uri& uri, const orv::OptParams& params, const RequestSession& session) {
  // Held until run is left, by return or by throw, so the failure line is also printed within the
  // turn.
  orv::FifoTicket::Turn turn = turns_.take();
  // The worker's handler: whatever a job raises ends only that job.
  std::string failure;
  try {
    return kind_ == WorkerKind::Mseq ? run_mseq(handler_, logChan_, uri, params, session)
                                     : handler_(uri, params, session);
  } catch (const std::exception& e) {
    failure = orv::show_exception(e);
  } catch (...) {
    failure = "unknown error";
  }
  orv::print_line(std::string(kind_ == WorkerKind::Mseq ? kMseqFailure : kMswFailure) + failure);
  // The caller gets a runtime_error with the printed text, whatever type was thrown.
  throw std::runtime_error(failure);
}

}  // namespace velmora::server
