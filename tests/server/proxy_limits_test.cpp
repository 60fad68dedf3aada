// The velmora executable under the limits of a crowded machine: many browsers at
// once with few descriptors, or with little address space.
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

// With 1 GiB of address space, 400 browsers asking at once for a page of 400 KB
// leave many connections without a thread, and the scripts run short of memory
// at whatever step they are; the proxy serves what it can and goes on, burst
// after burst.
TEST_F(ProxyLimitsTest, AProxyShortOfAddressSpaceGoesOnServing) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers reserve more address space than the limit";
#endif
  server.on("GET", "/big.php", FakeResponse::ok("<html><body>" + std::string(400 << 10, 'x') + "</body></html>"));
  start({}, {{RLIMIT_AS, rlim_t{1} << 30}});
  log_in();
  const std::string page = get("/big.php", cookie());
  ASSERT_TRUE(page.starts_with("HTTP/1.1 200 ")) << page.substr(0, 200);

  for (int burst = 0; burst < 3; ++burst) {
    SCOPED_TRACE(burst);
    pages_at_once(400, "/big.php", page);
    ASSERT_EQ(get("/big.php", cookie()), page) << proxy->error_text();
  }
  EXPECT_EQ(proxy->error_text(), "");
}

}  // namespace
}  // namespace velmora::testing
