// The velmora executable started by a test: a temporary working directory
// with the default scripts and fresh data stamps, the fake game's tiny game on
// 127.0.0.1, and raw requests to the proxy.
#pragma once

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <memory>
#include <string>

#include "orv/md5.h"
#include "orv/value_text.h"
#include "orv/version.h"
#include "server/velmora_process.h"
#include "support/fake_game_server.h"
#include "support/temp_env.h"

namespace velmora::testing {

// Sets up what the end-to-end tests share: a temporary working directory, a fake game server and
// the real executable started against them on a free port. SetUp() prepares the game and the
// directory but starts nothing, so that a test can change files or settings before it calls
// start(). The request helpers then send raw HTTP to the proxy, while game_page() asks the fake
// game directly and so supplies the body to compare with. Whenever a process is replaced or a test
// ends, its error output is searched for sanitizer reports.
inline const std::string kDefaults = "Content-Type: text/html; charset=UTF-8\r\nCache-Control: no-cache\r\n";
// Content-Type stands here twice, once ahead of the defaults and once within them; the tests
// compare the exact bytes.
inline const std::string kPageHead = "HTTP/1.1 200 \r\nContent-Type: text/html; charset=UTF-8\r\n" + kDefaults + "\r\n";
inline const std::string kOwnPageHead = "HTTP/1.1 200 \r\n" + kDefaults + "\r\n";

// A stamp of now, so the game-data update is not due.
inline std::string fresh_stamp() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  ::gmtime_r(&now, &tm);
  char when[64];
  std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S UTC", &tm);
  // The stamp is a pair of the quoted user agent and the UTC time, so it has to be built from the
  // same agent string as the executable's.
  return "(" + orv::vt::show_string(orv::user_agent_string) + "," + when + ")";
}

inline void prepare_working_directory(const std::string& dir) {
  std::filesystem::create_directories(dir + "/scripts");
  std::filesystem::path shipped = std::filesystem::path(VELMORA_SOURCE_DIR) / "scripts";
  // The shipped scripts may be absent from the source tree; the directory then gets a single
  // process-page.lua that hands its text back unchanged.
  if (std::filesystem::exists(shipped))
    for (const auto& entry : std::filesystem::directory_iterator(shipped))
      std::filesystem::copy_file(entry.path(), dir + "/scripts/" + entry.path().filename().string(),
                    std::filesystem::copy_options::overwrite_existing);
  if (!std::filesystem::exists(dir + "/scripts/process-page.lua")) write_file(dir + "/scripts/process-page.lua", "return text\n");
  std::filesystem::create_directories(dir + "/cache/data");
  // Both stamps are fresh, which keeps start-up from trying a download. Tests of the update remove
  // one of them or the whole cache.
  write_file(dir + "/cache/data/last_update", fresh_stamp());
  write_file(dir + "/cache/data/last_attempt", fresh_stamp());
}

// Gives everything after the first blank line, skipping the four characters of the separator. A
// response without one gives an empty string, just as an empty body does.
inline std::string body_of(const std::string& response) {
  auto end = response.find("\r\n\r\n");
  return end == std::string::npos ? std::string() : response.substr(end + 4);
}

class ProxyProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Fixed values let the tests predict the cookie, the session id and the contents of the state
    // files.
    game->session = "5e551011c00c1e";
    game->pwd_hash = "feedfacefeedfacefeedfacefeedface";
    serve_tiny_game(server, game);
    prepare_working_directory(env.dir());
  }

  void TearDown() override { expect_no_sanitizer_report(); }

  void expect_no_sanitizer_report() const {
    // Some tests never call start() and run a process of their own, so there may be nothing to
    // check.
    if (proxy) {
      std::string errors = proxy->error_text();
      EXPECT_EQ(errors.find("Sanitizer"), std::string::npos) << errors;
    }
  }

  EnvSettings environment(const EnvSettings& extra = {}) const {
    EnvSettings vars = {{"VELMORA_DIRECTORY", env.base()},
                        {"VELMORA_PORT", std::to_string(port)},
                        {"VELMORA_SERVER", server.base_uri() + "/"},
                        {"VELMORA_FAKE_LATENCY", std::nullopt},
                        {"HOME", env.dir()}};
    // The extra settings come last and a later entry replaces an earlier one of the same name,
    // which is how a test overrides the port or server. A value of nullopt leaves the variable
    // unset.
    vars.insert(vars.end(), extra.begin(), extra.end());
    return vars;
  }

  // A process started before is checked first: its reports would go with it.
  void start(const EnvSettings& extra = {}, const std::vector<ResourceLimit>& limits = {}) {
    expect_no_sanitizer_report();
    proxy = std::make_unique<VelmoraProcess>(env.dir(), environment(extra), limits);
    // Another test process may have drawn the same free port and bound it
    // first: this proxy then ends at once, and starts again on another port.
    bool listening = proxy->wait_listening(port);
    for (int tries = 1; !listening && tries < 4 && lost_the_port(); ++tries) {
      port = free_port();
      proxy = std::make_unique<VelmoraProcess>(env.dir(), environment(extra), limits);
      listening = proxy->wait_listening(port);
    }
    ASSERT_TRUE(listening) << proxy->error_text();
  }

  bool lost_the_port() const {
    if (!proxy->wait_exit(std::chrono::seconds(1))) return false;
    for (const std::string& line : proxy->lines())
      if (line.find("Address already in use") != std::string::npos) return true;
    return false;
  }

  std::string request(const std::string& raw) { return exchange(port, raw); }
  std::string get(const std::string& target, const std::string& cookie = {}) {
    std::string head = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: TestBrowser/1.0\r\n";
    if (!cookie.empty()) head += "Cookie: " + cookie + "\r\n";
    return request(head + "\r\n");
  }
  std::string post(const std::string& target, const std::string& form, const std::string& cookie = {}) {
    std::string head = "POST " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: TestBrowser/1.0\r\n";
    if (!cookie.empty()) head += "Cookie: " + cookie + "\r\n";
    // The length counts the bytes of the form as given: callers pass text that is already
    // URL-encoded.
    head += "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " + std::to_string(form.size()) +
            "\r\n\r\n";
    return request(head + form);
  }
  // Bypasses the proxy, so no script runs and no header is changed. The request is still recorded
  // by the fake game.
  std::string game_page(const std::string& target, const std::string& cookie = {}) {
    std::string head = "GET " + target + " HTTP/1.1\r\nHost: x\r\n";
    if (!cookie.empty()) head += "Cookie: " + cookie + "\r\n";
    return body_of(exchange(server.port(), head + "\r\n"));
  }
  std::string cookie() const { return "PHPSESSID=" + game->session; }
  // State files and session rows go by the MD5 of the cookie's value, not by the value itself.
  std::string session_id() const { return orv::get_md5(game->session); }
  std::string state_file(const std::string& name) const { return env.base() + "state/" + name; }

  // Logs in through the proxy and gives its answer.
  std::string log_in(const std::string& name = "Bob") {
    return post("/login.php", "challenge=5f3c9a&response=0a1b2c3d&loginname=" + name + "&password=");
  }

  // Waits until every log line and record queued so far is on disk: the log
  // browser answers only after them. Needs the session of log_in.
  void wait_for_logs() { get("/custom-logs", cookie()); }

  // Every plain log file of the working directory, whole.
  std::string plain_logs() const {
    std::string all;
    for (const char* name : {"debug-log.txt", "lua-log.txt", "http-log.txt", "timing-log.txt", "files-downloaded.txt"})
      all += read_file(env.dir() + "/" + name);
    return all;
  }

  // Members are destroyed in reverse order, so the process goes first, while the port, the game
  // server and the directory it works in still exist. Keep proxy last.
  TempEnv env;
  FakeGameServer server;
  std::shared_ptr<TinyGame> game = std::make_shared<TinyGame>();
  int port = free_port();
  std::unique_ptr<VelmoraProcess> proxy;
};

}  // namespace velmora::testing
