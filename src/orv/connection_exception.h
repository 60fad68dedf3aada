// The one exception type of page access.
#pragma once

#include <stdexcept>
#include <string>

namespace velmora::orv {

class ConnectionException : public std::runtime_error {
 public:
  enum class Kind { GetMismatch, NotLoggedIn, PageError };

  static ConnectionException GetMismatchException(std::string text);
  static ConnectionException NotLoggedInException();
  static ConnectionException PageErrorException(std::string text);

  Kind kind() const { return kind_; }
  // The payload text; empty for NotLoggedInException.
  const std::string& payload() const { return payload_; }
  // "NotLoggedInException", or the kind's name, a blank and the quoted payload.
  const std::string& rendering() const { return rendering_; }

 private:
  ConnectionException(Kind kind, std::string payload, std::string rendering);
  Kind kind_;
  std::string payload_;
  std::string rendering_;
};

}  // namespace velmora::orv
