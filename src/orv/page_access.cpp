/*
 * Fetches pages through the operations stored in a session record; the checked functions also
 * compare the final URI's path with the requested one. Gets and posts by way of processPage share
 * one helper that turns either outcome into text and URI, and the two raw gets share another,
 * differing only in the operation they hand it. Each operation is called with the record it came
 * from.
 */
#include "orv/page_access.h"


#include "orv/console.h"
#include "orv/uri.h"

namespace velmora::orv {

namespace {

std::pair<std::string, Uri> through_page_road(const std::string& uri, const OptParams& params, const RefType& ref) {
  PageOutcome outcome = ref.processPage(ref, make_uri(uri), params);
  if (outcome.ok) return {std::move(outcome.text), std::move(outcome.uri)};
  return {"<pre>" + outcome.text + "</pre>", std::move(outcome.uri)};
}


std::string checked_raw_get(const FetchOp& fetch, const std::string& uri, const RefType& ref) {
  Uri requested = make_uri(uri);
  FetchResult result = fetch(ref, requested, std::nullopt);
  // This comes before the login test, so asking for "/login.php" itself succeeds. The explicit
  // move is needed because a member of a local is not moved on return by itself.
  if (result.uri.path() == requested.path()) return std::move(result.text);
  if (result.uri.path() == "/login.php") {
    print_line("not logged in, got uri: " + result.uri.to_string() + " when raw-getting " + uri);
    throw ConnectionException::NotLoggedInException();
  }
  std::string message = "got uri: " + result.uri.to_string() + " when raw-getting " + uri;
  print_line(message);
  throw ConnectionException::GetMismatchException(message);
}

}  // namespace

std::pair<std::string, Uri> getpage_nocheck(const std::string& uri, const RefType& ref) {
  return through_page_road(uri, std::nullopt, ref);
}

std::pair<std::string, Uri> postpage_nocheck(const std::string& uri, const Params& params, const RefType& ref) {
  return through_page_road(uri, params, ref);
}

std::string postpage(const std::string& uri, const Params& params, const RefType& ref) {
  auto [text, final_uri] = postpage_nocheck(uri, params, ref);
  std::string requested_path = make_uri(uri).path();
  // Only the path decides, so an error page whose URI kept the requested path is returned as text.
  if (final_uri.path() == requested_path) return std::move(text);
  print_line("got uri: " + final_uri.path() + " when posting " + requested_path);
  throw UserError("postpage name mismatch");
}

std::string rawgetpage(const std::string& uri, const RefType& ref) {
  return checked_raw_get(ref.rawRetrievePage, uri, ref);
}

std::string nochangerawgetpage(const std::string& uri, const RefType& ref) {
  return checked_raw_get(ref.nochangeRawRetrievePage, uri, ref);
}

}  // namespace velmora::orv
