// The velmora executable under the limits of a crowded machine: many browsers at
// once with few descriptors.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "server/proxy_process_fixture.h"

namespace velmora::testing {
namespace {

class ProxyLimitsTest : public ProxyProcessTest {
 protected:
  // Pages asked for by many browsers at once; how many were answered in full.
  int pages_at_once(int browsers, const std::string& target, const std::string& expected) {
    std::atomic<int> answered{0};
    std::vector<std::thread> clients;
    for (int i = 0; i < browsers; ++i)
      clients.emplace_back([&] {
        try {
          if (get(target, cookie()) == expected) ++answered;
        } catch (const std::exception&) {
          // Not even connected: not answered.
        }
      });
    for (std::thread& client : clients) client.join();
    return answered;
  }
};

TEST_F(ProxyLimitsTest, NearlyEveryBrowserIsAnsweredWithFewDescriptors) {
  start({}, {{RLIMIT_NOFILE, 64}});
  log_in();
  const std::string page = kOwnPageHead + game_page("/main.php", cookie());
  ASSERT_EQ(get("/main.php", cookie()), page);

  EXPECT_GE(pages_at_once(60, "/main.php", page), 54);
  // The proxy goes on, and every log line reached its file.
  EXPECT_EQ(get("/main.php", cookie()), page);
  for (const std::string& line : proxy->lines()) EXPECT_EQ(line.find("writelog error"), std::string::npos) << line;
}

}  // namespace
}  // namespace velmora::testing
