/*
 * Fills a table of service callbacks that log their calls and answer with a preset outcome, or
 * with the page they were given. The callbacks capture this object, so it has to outlive whoever
 * holds the table, and the destructor waits for that. A test presets outcomes, runs a request,
 * then reads copies of the log or blocks on the condition variable that new entries signal. One
 * non-recursive mutex covers the log and the presets, so code already holding it must not call a
 * method that locks it.
 */
#include "server/stub_services.h"

#include <chrono>
#include <stdexcept>
#include <thread>

#include "orv/types.h"

namespace velmora::testing {

StubServices::StubServices() : services_(std::make_shared<server::Services>()) {
  server::Services& s = *services_;
  s.run_intercept_script = [this](const orv::RefType& ref, const orv::Uri& uri, const orv::Params& params,
                                  const std::string& type) -> server::ScriptOutcome<server::InterceptedPage> {
    // Logged before the guard below is taken, because record locks the same mutex.
    record({"intercept", uri.to_string(), {}, {}, params, type, orv::state_available(ref)});
    {
      // The inner scope frees the mutex before processPage runs, so other threads can record while
      // the page is fetched.
      std::lock_guard<std::mutex> guard(mutex_);
      if (intercept_) return *intercept_;
    }
    orv::OptParams form;
    if (type == "POST") {
      // The params of a POST start with the query's pairs, and the form's follow. With ?a=1 and
      // the params a=1, b=2, one pair is skipped and the form is b=2. For other request types the
      // form stays nullopt.
      std::size_t query_pairs = orv::get_uri_params(uri).value_or(orv::Params{}).size();
      form = orv::Params(params.begin() + static_cast<std::ptrdiff_t>(query_pairs), params.end());
    }
    orv::PageOutcome page = ref.processPage(ref, uri, form);
    return server::InterceptedPage{page.text, page.uri};
  };
  for (const char* name : {"automate", "process", "printer", "chat"}) {
    server::PageScript script = [this, name](const orv::RefType& ref, const orv::Uri& requestUri,
                                             const orv::Uri& pageUri, const std::string& text,
                                             const orv::Params& params) {
      return page_script(name, ref, requestUri, pageUri, text, params);
    };
    std::string what = name;
    if (what == "automate") s.run_automate_script = script;
    if (what == "process") s.run_process_page_script = script;
    if (what == "printer") s.run_printer_script = script;
    if (what == "chat") s.run_chat_script = script;
  }
  s.setup_turn_log_data = [this](const orv::RefType& ref) {
    // Runs before the snapshot is recorded, so stateAvailable tells how things stand after this
    // read.
    ref.readstatus(ref);
    record({"snapshot", {}, {}, {}, std::nullopt, {}, orv::state_available(ref)});
    return server::PageLoadRecorder([this](const orv::Uri& uri, const orv::Uri& final_uri,
                                           const orv::OptParams& params, const std::string& text,
                                           const orv::RefType& r) {
      // Recorded ahead of the possible throw, so a page load set to fail still shows up in the
      // calls.
      record({"page load", uri.to_string(), final_uri.to_string(), text, params, {}, orv::state_available(r)});
      std::lock_guard<std::mutex> guard(mutex_);
      if (page_load_failure_) throw orv::UserError(*page_load_failure_);
    });
  };
  s.render_custom_logs = [this](const std::optional<std::string>& which) {
    record({"custom logs", {}, {}, which.value_or("<none>"), std::nullopt, {}, false});
    return "logs of " + which.value_or("everyone");
  };
  s.compress_detailed_log = [this](const orv::RefType&, const std::string& character, std::int64_t ascension) {
    record({"compress", {}, {}, character + "-" + std::to_string(ascension), std::nullopt, {}, false});
  };
  s.data_update_due = [this] {
    // Counted and signalled here without record, which wakes wait_for_update_checks.
    std::lock_guard<std::mutex> guard(mutex_);
    ++update_checks_;
    changed_.notify_all();
    return update_due_;
  };
  s.update_data_files = [this] { record({"update", {}, {}, {}, std::nullopt, {}, false}); };
}

server::ScriptOutcome<std::string> StubServices::page_script(const std::string& what, const orv::RefType& ref,
                                                             const orv::Uri& requestUri, const orv::Uri& pageUri,
                                                             const std::string& text, const orv::Params& params) {
  record({what, requestUri.to_string(), pageUri.to_string(), text, params, {}, orv::state_available(ref)});
  std::lock_guard<std::mutex> guard(mutex_);
  // The outcome is copied and stays in the map, so it answers later calls of that script too,
  // until fail or give replaces it.
  if (auto it = outcomes_.find(what); it != outcomes_.end()) return it->second;
  return text;
}

void StubServices::fail(const std::string& script, server::ScriptError error) {
  std::lock_guard<std::mutex> guard(mutex_);
  if (script == "intercept") intercept_ = std::move(error);
  else outcomes_[script] = std::move(error);
}

void StubServices::give(const std::string& script, std::string text) {
  std::lock_guard<std::mutex> guard(mutex_);
  outcomes_[script] = std::move(text);
}

// Intercept's outcome carries an address besides its text, so it has a slot of its own. Text set
// through give lands in the map, which the intercept callback does not read.
void StubServices::give_intercept(std::string text, std::string uri) {
  std::lock_guard<std::mutex> guard(mutex_);
  intercept_ = server::InterceptedPage{std::move(text), orv::make_uri(uri)};
}

StubServices::~StubServices() {
  // One reference is this object's own, so a count above 1 means someone else still holds the
  // table. The wait ends after 1000 sleeps of 10 ms, about ten seconds, even if a holder remains.
  for (int i = 0; i < 1000 && services_.use_count() > 1; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

void StubServices::fail_page_load(std::string text) {
  std::lock_guard<std::mutex> guard(mutex_);
  page_load_failure_ = std::move(text);
}

void StubServices::set_update_due(bool due) {
  std::lock_guard<std::mutex> guard(mutex_);
  update_due_ = due;
}

void StubServices::record(ServiceCall call) {
  std::lock_guard<std::mutex> guard(mutex_);
  calls_.push_back(std::move(call));
  // Wakes all waiters, since those waiting for different calls share one condition variable.
  changed_.notify_all();
}

std::vector<ServiceCall> StubServices::calls() const {
  std::lock_guard<std::mutex> guard(mutex_);
  // Returns a copy made under the lock, so names, first and count can loop over it while other
  // threads go on recording.
  return calls_;
}

std::vector<std::string> StubServices::names() const {
  std::vector<std::string> out;
  for (const ServiceCall& call : calls()) out.push_back(call.what);
  return out;
}

std::optional<ServiceCall> StubServices::first(const std::string& what) const {
  for (const ServiceCall& call : calls())
    if (call.what == what) return call;
  return std::nullopt;
}

int StubServices::count(const std::string& what) const {
  int n = 0;
  for (const ServiceCall& call : calls()) n += call.what == what;
  return n;
}

bool StubServices::wait_for(const std::string& what, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> guard(mutex_);
  // The condition is tested before sleeping, so a call made earlier counts at once; a timeout
  // gives false. It reads calls_ directly because the mutex is already held here, and calls()
  // would lock it again.
  return changed_.wait_for(guard, timeout, [&] {
    for (const ServiceCall& call : calls_)
      if (call.what == what) return true;
    return false;
  });
}

bool StubServices::wait_for_update_checks(int count, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> guard(mutex_);
  // The total runs from construction: after two checks, waiting for one more means passing 3.
  return changed_.wait_for(guard, timeout, [&] { return update_checks_ >= count; });
}

}  // namespace velmora::testing
