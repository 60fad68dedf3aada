#include "platform/log_writer.h"

#include <chrono>
#include <stdexcept>
#include <utility>

#include "orv/masking.h"
#include "orv/thread_guard.h"
#include "platform/log_files.h"

namespace velmora::platform {

namespace {

// The files of the runner on this thread (a writer thread, a drain): the appends
// of the actions it runs keep their files open there.
thread_local LogFiles* current_files = nullptr;

// How long the writer thread lets actions gather once one has come.
constexpr std::chrono::milliseconds kGatherTime{2};
// While lines come, the writer looks for them every gather time by itself; it
// sleeps until called after a second without any.
constexpr orv::LogPolling kPolling{kGatherTime, 500};

class UsingFiles {
 public:
  explicit UsingFiles(LogFiles& files) : previous_(std::exchange(current_files, &files)) {}
  ~UsingFiles() { current_files = previous_; }
  UsingFiles(const UsingFiles&) = delete;
  UsingFiles& operator=(const UsingFiles&) = delete;

 private:
  LogFiles* previous_;
};

// The writer thread's handler, also around what is not an action's own failure.
template <class Step>
void handled(Step&& step) noexcept {
  orv::run_guarded("writelog error: ", step);
}

}  // namespace

void LogWriter::start(orv::LogChan chan) {
  if (!chan) throw std::logic_error("LogWriter::start: no log queue");
  if (running()) throw std::logic_error("LogWriter::start: the writer already runs");
  thread_ = std::jthread([chan = std::move(chan)](std::stop_token stop) {
    // Each action has its own handler inside run_log_action; what fails around
    // them (the queue's locks) would fail again, so it ends the thread.
    handled([&] {
      LogFiles files;
      UsingFiles using_files(files);
      while (chan->wait_for_actions(stop, kPolling)) {
        // A request puts its lines in a burst: gathered for a moment, they cost
        // it one wake-up of this thread instead of one for each line.
        std::this_thread::sleep_for(kGatherTime);
        chan->run_queued(run_log_action);
      }
      chan->run_queued(run_log_action);
    });
  });
}

void LogWriter::stop() {
  if (!running()) return;
  thread_.request_stop();
  thread_.join();
}

void enqueue_log_action(const orv::RefType& ref, orv::LogAction action) {
  if (!ref.logChan) throw std::logic_error("enqueue_log_action: the record has no log queue");
  ref.logChan->put(std::move(action));
}

void run_log_action(const orv::LogAction& action) {
  handled([&] {
    if (action) action();
  });
}

void drain_log_queue(const orv::LogChan& chan) {
  LogFiles files;
  UsingFiles using_files(files);
  chan->run_until_empty(run_log_action);
}

bool run_log_actions_queued_before(const orv::LogChan& chan, std::chrono::steady_clock::time_point deadline) {
  LogFiles files;
  UsingFiles using_files(files);
  return chan->run_queued_until(run_log_action, deadline);
}

void append_log_line(const std::string& path, std::string_view line, LogFileUse use, const orv::SecretSet* request) {
  std::string masked = orv::mask_text(line, request);
  if (use == LogFileUse::KeepOpen && current_files != nullptr) current_files->append(path, masked);
  else append_once(path, masked);
}

}  // namespace velmora::platform
