/*
 * Builds the page-access exceptions through named factories, the constructor being private. Each
 * factory fixes the kind, the payload and a printable rendering, which also becomes what().
 */
#include "orv/connection_exception.h"

#include "orv/value_text.h"

namespace velmora::orv {

// The base is initialised first and copies the rendering before the last initialiser moves it
// away.
ConnectionException::ConnectionException(Kind kind, std::string payload, std::string rendering)
    : std::runtime_error(rendering), kind_(kind), payload_(std::move(payload)), rendering_(std::move(rendering)) {}

ConnectionException ConnectionException::GetMismatchException(std::string text) {
  // Built before the return statement, which moves the text out.
  std::string rendering = "GetMismatchException " + vt::show_string(text);
  return ConnectionException(Kind::GetMismatch, std::move(text), std::move(rendering));
}

ConnectionException ConnectionException::NotLoggedInException() {
  return ConnectionException(Kind::NotLoggedIn, "", "NotLoggedInException");
}

ConnectionException ConnectionException::PageErrorException(std::string text) {
  std::string rendering = "PageErrorException " + vt::show_string(text);
  return ConnectionException(Kind::PageError, std::move(text), std::move(rendering));
}

}  // namespace velmora::orv
