// The masking of secrets tried on the velmora executable from outside: requests
// as any web page can make the browser send them, against the fake game, with
// the console, the log files and the detailed log read afterwards.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "orv/value_text.h"
#include "server/proxy_process_fixture.h"
#include "turnlog/turn_log_reader.h"

namespace velmora::testing {
namespace {

class ProxyMaskingTest : public ProxyProcessTest {
 protected:
  std::string detailed_log() const { return env.base() + "logs/detailed/Bob-7-detailed.txt"; }

  // The records of the detailed log once one satisfies the test (the log writer
  // writes them after the answers); the records so far when none does in time.
  std::vector<std::string> records_once(const std::function<bool(const std::string&)>& test) const {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;) {
      std::vector<std::string> records = lines_of(read_file(detailed_log()));
      for (const std::string& record : records)
        if (test(record)) return records;
      if (std::chrono::steady_clock::now() > deadline) return records;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  std::vector<std::string> records_once_requested(const std::string& url) const {
    return records_once([&](const std::string& record) {
      return record.find("(\"requested url\"," + orv::vt::show_string(url) + ")") != std::string::npos;
    });
  }

  // Every console line, log line and record that holds one of the secrets.
  std::vector<std::string> lines_holding(const std::vector<std::string>& secrets) const {
    std::vector<std::string> found;
    std::vector<std::string> all = proxy->lines();
    for (const std::string& line : lines_of(proxy->error_text())) all.push_back(line);
    for (const std::string& line : lines_of(plain_logs())) all.push_back(line);
    for (const std::string& line : lines_of(read_file(detailed_log()))) all.push_back(line);
    for (const std::string& line : all)
      if (holds_any(line, secrets)) found.push_back(line.substr(0, 300));
    return found;
  }

  std::string multipart_post(const std::string& target, const std::string& part, const std::string& value) {
    const std::string body = "--b0undary\r\nContent-Disposition: form-data; name=\"" + part + "\"\r\n\r\n" + value +
                             "\r\n--b0undary--\r\n";
    return request("POST " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nCookie: " + cookie() +
                   "\r\nContent-Type: multipart/form-data; boundary=b0undary\r\nContent-Length: " +
                   std::to_string(body.size()) + "\r\n\r\n" + body);
  }
};

// A word that a request names as its pwd is masked in that request's lines and
// record only: every record, that request's own too, reads back whole, with the
// status keys the log page needs, and the log page opens.
TEST_F(ProxyMaskingTest, AWordARequestNamesAsSecretIsMaskedInThatRequestOnly) {
  start();
  log_in();
  // What an <img> on any site makes the browser send, with the cookie or without.
  for (std::string pwd : {"lastadv", "%22),(%22type"}) {
    get("/anything.php?pwd=" + pwd);
    get("/main.php?pwd=" + pwd, cookie());
  }
  get("/fight.php?action=attack", cookie());
  get("/main.php", cookie());
  std::vector<std::string> records = records_once_requested("/main.php");
  ASSERT_EQ(records.size(), 4u);
  for (std::size_t i = 0; i < records.size(); ++i) {
    SCOPED_TRACE(records[i].substr(0, 400));
    std::optional<turnlog::LogTurnRecord> turn;
    ASSERT_NO_THROW(turn = turnlog::read_log_turn(static_cast<std::int64_t>(i + 1), records[i]));
    ASSERT_TRUE(turn);
    EXPECT_EQ(turn->lastAdventure.first, game->last_adventure.name);
    std::map<std::string, std::string> pairs;
    for (auto& [key, value] : turnlog::parse_log_line(1, records[i])) pairs.emplace(key, value);
    EXPECT_EQ(pairs.size(), 9u);
    // The status as it came, but for its pwd.
    EXPECT_NE(pairs["status"].find(R"(\"lastadv\":{\"id\":)"), std::string::npos);
  }
  std::string log = get("/custom-logs?which=Bob-7", cookie());
  EXPECT_EQ(log.rfind(kOwnPageHead + "<html><pre>[301] ", 0), 0u) << log;
}

// Requests with fresh pwd values, as many as any page can send while a page of
// the session is under way, never push the session's cookie and pwd hash out:
// that page's record, written after them, shows neither.
TEST_F(ProxyMaskingTest, RequestsWithFreshPwdValuesNeverPushTheSessionSecretsOut) {
  start();
  log_in();
  get("/main.php", cookie());
  std::mutex mutex;
  std::condition_variable changed;
  bool released = false;
  server.on("GET", "/slow.php", [&](const RecordedRequest&) {
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [&] { return released; });
    return FakeResponse::ok("<html>pwdhash " + game->pwd_hash + " cookie " + game->session + "</html>");
  });
  std::string slow;
  std::thread page([&] { slow = get("/slow.php?pwd=" + game->pwd_hash, cookie()); });
  while (server.hits("/slow.php") == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // The chat road answers beside the page in flight.
  for (int i = 0; i < 40; ++i) get("/newchatmessages.php?pwd=fresh" + std::to_string(100000 + i));
  {
    std::lock_guard<std::mutex> guard(mutex);
    released = true;
  }
  changed.notify_all();
  page.join();
  EXPECT_NE(body_of(slow).find("pwdhash"), std::string::npos) << slow;

  std::vector<std::string> records = records_once_requested("/slow.php?pwd=********");
  ASSERT_FALSE(records.empty());
  EXPECT_NE(records.back().find("pwdhash ******** cookie ********"), std::string::npos) << records.back();
  EXPECT_EQ(lines_holding({game->session, game->pwd_hash}), std::vector<std::string>{});
}

// Secret names match in any case of letters: in a query, a form, a multipart
// part's name, and the login's own form.
TEST_F(ProxyMaskingTest, SecretNamesInAnyCaseStayMasked) {
  start();
  post("/login.php", "loginname=Bob&Password=l0ginSecret1&password=");
  get("/account.php?Password=qu3rySecret2&NewPASSWORD=qu3rySecret3&x=1", cookie());
  post("/account.php", "PassWord=f0rmSecret4&PWD=f0rmSecret5", cookie());
  multipart_post("/account.php", "Password", "mult1partSecret6");
  get("/main.php", cookie());
  std::vector<std::string> records = records_once_requested("/main.php");
  ASSERT_FALSE(records.empty());
  EXPECT_NE(read_file(env.dir() + "/files-downloaded.txt").find("NewPASSWORD=********"), std::string::npos);
  EXPECT_EQ(lines_holding({"l0ginSecret1", "qu3rySecret2", "qu3rySecret3", "f0rmSecret4", "f0rmSecret5",
                           "mult1partSecret6"}),
            std::vector<std::string>{});
}

}  // namespace
}  // namespace velmora::testing
