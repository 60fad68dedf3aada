// The game as the fake game server plays it, and records that fetch from it
// through the real game-server client.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "orv/connection.h"
#include "orv/network.h"
#include "orv/records.h"
#include "orv/uri.h"
#include "support/fake_game_server.h"

namespace velmora::testing {

class FakeGame {
 public:
  void serve(const std::string& path, std::string body) {
    server_.on("GET", path, FakeResponse::ok(std::move(body)));
  }
  // A redirect to the login page, which the server then also serves.
  void redirect_to_login(const std::string& path) {
    server_.on("GET", path, FakeResponse::redirect("/login.php"));
    server_.on("GET", "/login.php", FakeResponse::ok("<html>log in</html>"));
  }
  // Request targets so far, in order.
  std::vector<std::string> requests() const {
    std::vector<std::string> targets;
    for (const auto& r : server_.requests()) targets.push_back(r.target);
    return targets;
  }
  // Requests so far, counted by path.
  std::map<std::string, int> hits() const {
    std::map<std::string, int> counts;
    for (const auto& r : server_.requests()) counts[r.path]++;
    return counts;
  }
  orv::RefType record() const {
    orv::RefType ref;
    ref.connection.userAgent = "velmora-test";
    ref.connection.serverUri = *orv::Uri::parse_absolute(server_.base_uri());
    ref.connection.serverConnection = orv::make_server_connection(server_.base_uri());
    orv::FetchOp fetch = [](const orv::RefType& r, const orv::Uri& uri, const orv::OptParams& params) {
      return orv::fetch_page_pipe(uri, params, orv::fetch_context(r.connection));
    };
    ref.rawRetrievePage = fetch;
    ref.nochangeRawRetrievePage = fetch;
    return ref;
  }

 private:
  FakeGameServer server_;
};

}  // namespace velmora::testing
