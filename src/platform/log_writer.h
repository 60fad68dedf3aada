// The log-writer thread, and the one way a line reaches a log file.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <thread>

#include "orv/log_queue.h"
#include "orv/masking.h"
#include "orv/records.h"

namespace velmora::platform {

// Runs the actions of one log queue on a thread of its own, one after another in
// queue order, appending through log files that stay open while it runs. Once
// an action has come it waits a moment (2 ms) for more, then runs them all.
//
//   LogWriter writer;
//   writer.start(chan);  // actions put on chan from now on are run
//   ...
//   writer.stop();       // runs what was queued before, then joins
class LogWriter {
 public:
  LogWriter() = default;
  ~LogWriter() { stop(); }
  LogWriter(const LogWriter&) = delete;
  LogWriter& operator=(const LogWriter&) = delete;

  // Starts the thread on chan; raises when it already runs or chan is empty.
  void start(orv::LogChan chan);
  // Lets the thread run the actions queued at this moment, then ends it and
  // joins it; its files are closed. Actions put later stay queued for a later
  // start or drain. Nothing happens when it does not run. Not for an action.
  void stop();
  bool running() const { return thread_.joinable(); }

 private:
  std::jthread thread_;
};

// Puts the action at the end of the record's log queue.
void enqueue_log_action(const orv::RefType& ref, orv::LogAction action);

// Runs one action under the writer thread's handler: a failure prints
// "writelog error: " and its text and goes no further.
void run_log_action(const orv::LogAction& action);

// Runs every queued action on the caller's thread, actions queued meanwhile
// included, under the same handler. It waits for an action a running writer
// thread has under way and never runs beside it, so lines keep queue order.
// For tests and for a final flush.
void drain_log_queue(const orv::LogChan& chan);

// Waits until every action queued on chan before the call has run, running
// those no runner has taken yet on the caller's thread, in queue order and under
// the same handler, as drain_log_queue does; actions queued later are left to the
// writer. An action a runner has under way is waited for only until the
// deadline: false then, and what is still queued stays for the writer.
bool run_log_actions_queued_before(const orv::LogChan& chan, std::chrono::steady_clock::time_point deadline);

enum class LogFileUse {
  KeepOpen,  // stays open for the next line of the runner (a writer thread, a drain)
  PerLine,   // opened and closed again for this line
};

// Appends line, masked (passwords, pwd values, the session cookie, the session
// secrets, and the values of request when the line is one of that request's),
// and a line feed to the file at path: every log line reaches its file through
// here. For log actions, which the writer thread or a drain runs.
void append_log_line(const std::string& path, std::string_view line, LogFileUse use,
                     const orv::SecretSet* request = nullptr);

}  // namespace velmora::platform
