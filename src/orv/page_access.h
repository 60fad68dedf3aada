// Page access over a session record, for code outside the request road: the
// unchecked operations give the page whatever happened, the checked ones make
// sure the page came from the path that was asked for.
#pragma once

#include <string>
#include <utility>

#include "orv/connection_exception.h"
#include "orv/records.h"
#include "orv/types.h"
#include "orv/uri.h"

namespace velmora::orv {

// Through the full page road. A failure outcome comes back as the page
// "<pre>" + error text + "</pre>" (unescaped) with the outcome's URI.
std::pair<std::string, Uri> getpage_nocheck(const std::string& uri, const RefType& ref);
std::pair<std::string, Uri> postpage_nocheck(const std::string& uri, const Params& params, const RefType& ref);

// postpage_nocheck, then the path check: another final path prints a line and
// raises the UserError "postpage name mismatch".
std::string postpage(const std::string& uri, const Params& params, const RefType& ref);

// Raw fetches with the path check: a fetch that ends on "/login.php" raises
// NotLoggedInException, one that ends on any other path GetMismatchException.
// rawgetpage goes through rawRetrievePage (which refreshes the status cache),
// nochangerawgetpage through nochangeRawRetrievePage (which leaves it alone).
std::string rawgetpage(const std::string& uri, const RefType& ref);
std::string nochangerawgetpage(const std::string& uri, const RefType& ref);

}  // namespace velmora::orv
