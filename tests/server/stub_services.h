// Services for the roads' tests: every call is recorded, the scripts give the
// page back unchanged (intercept fetches the requested page itself) unless a
// test sets an outcome, and the turn log records what it is given.
#pragma once

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "orv/form_encoding.h"
#include "orv/records.h"
#include "server/services.h"

namespace velmora::testing {

struct ServiceCall {
  std::string what;        // "intercept", "process", "printer", "automate", "chat", "snapshot", "page load", ...
  std::string requestUri;  // text forms
  std::string pageUri;
  std::string text;
  orv::OptParams params;
  std::string requestType;  // intercept only
  bool stateAvailable = false;
};

class StubServices {
 public:
  StubServices();
  // Waits until nothing else holds the services: background work calls back
  // into this object.
  ~StubServices();
  StubServices(const StubServices&) = delete;
  StubServices& operator=(const StubServices&) = delete;

  std::shared_ptr<const server::Services> services() const { return services_; }

  // The outcome the script gives from now on (its name as in ServiceCall::what).
  void fail(const std::string& script, server::ScriptError error);
  void give(const std::string& script, std::string text);
  void give_intercept(std::string text, std::string uri);
  // The page-load record fails with this text.
  void fail_page_load(std::string text);
  void set_update_due(bool due);

  std::vector<ServiceCall> calls() const;
  std::vector<std::string> names() const;  // the what of each call, in order
  std::optional<ServiceCall> first(const std::string& what) const;
  int count(const std::string& what) const;
  // Waits until a call of that kind was made (calls from threads of their own).
  bool wait_for(const std::string& what, std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;
  // Waits until data_update_due has been asked that many times in all.
  bool wait_for_update_checks(int count, std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;

 private:
  void record(ServiceCall call);
  server::ScriptOutcome<std::string> page_script(const std::string& what, const orv::RefType& ref,
                                                 const orv::Uri& requestUri, const orv::Uri& pageUri,
                                                 const std::string& text, const orv::Params& params);

  mutable std::mutex mutex_;  // guards everything below: threads of the roads record too
  mutable std::condition_variable changed_;
  std::vector<ServiceCall> calls_;
  std::map<std::string, server::ScriptOutcome<std::string>> outcomes_;
  std::optional<server::ScriptOutcome<server::InterceptedPage>> intercept_;
  std::optional<std::string> page_load_failure_;
  bool update_due_ = false;
  int update_checks_ = 0;  // not among the calls: every request asks, in no fixed place
  std::shared_ptr<server::Services> services_;
};

}  // namespace velmora::testing
