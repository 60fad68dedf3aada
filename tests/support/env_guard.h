// Sets (or unsets) an environment variable for the life of one test and puts
// back whatever it held before.
#pragma once

#include <stdlib.h>

#include <optional>
#include <string>

namespace velmora::testing {

class EnvGuard {
 public:
  // Nothing for value unsets the variable.
  EnvGuard(std::string name, const std::optional<std::string>& value) : name_(std::move(name)) {
    if (const char* old = ::getenv(name_.c_str())) old_ = old;
    set(value);
  }
  ~EnvGuard() { set(old_); }
  EnvGuard(const EnvGuard&) = delete;
  EnvGuard& operator=(const EnvGuard&) = delete;

  void set(const std::optional<std::string>& value) {
    if (value) ::setenv(name_.c_str(), value->c_str(), 1);
    else ::unsetenv(name_.c_str());
  }

 private:
  std::string name_;
  std::optional<std::string> old_;
};

}  // namespace velmora::testing
