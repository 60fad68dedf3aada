#include "orv/masking.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "orv/connection.h"
#include "orv/network.h"
#include "orv/page_access.h"
#include "orv/types.h"
#include "orv/uri.h"
#include "orv/value_text.h"
#include "support/console_capture.h"
#include "support/fake_game_server.h"

namespace velmora::orv {
namespace {

TEST(MaskedCookie, KeepsTheNameOfAnyCookieAndMasksTheRest) {
  struct Case {
    std::string cookie;
    std::string shown;
  };
  const Case cases[] = {
      {"PHPSESSID=abc123", "PHPSESSID=********"},
      {"other=x", "other=********"},
      {"a=b=c", "a=********"},
      {"=x", "=********"},
      {"noequals", "********"},
      {"", "********"},
  };
  for (const Case& c : cases) EXPECT_EQ(masked_cookie(c.cookie), c.shown) << c.cookie;
}

TEST(MaskCookie, MasksOnlyTheSessionCookieValue) {
  EXPECT_EQ(mask_cookie("Cookie: other=x; PHPSESSID=abc; pwd=1"), "Cookie: other=x; PHPSESSID=********; pwd=1");
  EXPECT_EQ(mask_cookie("PHPSESSID=; PHPSESSID=a,PHPSESSID=b"), "PHPSESSID=; PHPSESSID=********,PHPSESSID=********");
}

// A turn-log record keeps the status and the state as renderings inside its own
// rendering; a secret stays masked however deep it is, whatever it holds.
TEST(MaskText, SecretsInsideRenderingsOfRenderings) {
  const std::string secrets[] = {"feedface", "a\"b", "back\\slash\\", ""};
  for (const std::string& secret : secrets) {
    for (int depth = 0; depth < 4; ++depth) {
      auto render = [depth](std::string text) {
        for (int i = 0; i < depth; ++i) text = vt::show_string(text);
        return text;
      };
      auto pairs = [](const std::string& value) { return vt::show_pairs({{"pwd", value}, {"x", "keep"}}); };
      // The game's JSON escapes a quote and a backslash as the renderings do.
      auto json = [](const std::string& value) {
        std::string inner = vt::show_string(value);
        return "{\"password\": " + inner + ",\"x\":\"keep\"}";
      };
      SCOPED_TRACE(secret + " at depth " + std::to_string(depth));
      EXPECT_EQ(mask_text(render(pairs(secret))), render(pairs(std::string(kMask))));
      EXPECT_EQ(mask_text(render(json(secret))), render(json(std::string(kMask))));
    }
  }
}

// The console lines of the game-server client and of page access, driven against
// the fake game server with a secret in every pwd value and in the session cookie.
// The exception texts that scripts see keep the real values.
TEST(ConsoleMasking, ClientAndPageAccessLinesNeverShowTheSecret) {
  const std::string secret = "c0ffee42";
  testing::FakeGameServer game;
  const std::string base = game.base_uri();
  game.on("GET", "/remote.php", testing::FakeResponse::redirect(base + "/landed.php?pwd=" + secret));
  game.on("GET", "/landed.php", testing::FakeResponse::ok("landed"));
  game.on("GET", "/x.php", testing::FakeResponse::hang_up());
  game.on("GET", "/blank.php", testing::FakeResponse::redirect("/d e.php?pwd=" + secret));
  game.on("GET", "/d+e.php", testing::FakeResponse::ok("plussed"));
  game.on("GET", "/inventory.php", testing::FakeResponse::redirect("/main.php?pwd=" + secret));
  game.on("GET", "/main.php", testing::FakeResponse::ok("main"));
  game.on("GET", "/api.php", testing::FakeResponse::redirect("/login.php?pwd=" + secret));
  game.on("GET", "/login.php", testing::FakeResponse::ok("log in"));

  RefType ref;
  ref.connection.cookie = "PHPSESSID=" + secret;
  ref.connection.userAgent = "velmora-test";
  ref.connection.serverUri = *Uri::parse_absolute(base);
  ref.connection.serverConnection = make_server_connection(base);
  ref.rawRetrievePage = [](const RefType& r, const Uri& uri, const OptParams& params) {
    return fetch_page_pipe(uri, params, fetch_context(r.connection));
  };
  ref.nochangeRawRetrievePage = ref.rawRetrievePage;
  const FetchContext context = fetch_context(ref.connection);
  const std::string query = "?pwd=" + secret;

  struct Case {
    const char* line;  // the beginning of the console line the road prints
    std::function<void()> road;
  };
  const Case cases[] = {
      {"==> remote redirected ", [&] { fetch_page_pipe(make_uri("/remote.php" + query), std::nullopt, context); }},
      {"simpleHTTP: ", [&] { fetch_page_single(make_uri("/x.php" + query), std::nullopt, context, false); }},
      {"parseuriref fail: ", [&] { fetch_page_pipe(make_uri("/blank.php"), std::nullopt, context); }},
      {"got uri: ", [&] { rawgetpage("/inventory.php" + query, ref); }},
      {"not logged in, got uri: ", [&] { nochangerawgetpage("/api.php" + query, ref); }},
      // A handler that prints the failure, as the workers' do.
      {"mseq Some: user error (make_uri: not a URI reference: ",
       [&] {
         try {
           rawgetpage("/a b.php" + query, ref);
         } catch (const std::exception& e) {
           EXPECT_NE(std::string(e.what()).find(secret), std::string::npos) << e.what();
           print_line("mseq Some: " + show_exception(e));
         }
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    testing::ConsoleCapture console;
    try {
      c.road();
    } catch (const std::exception&) {
      // Failing is these roads' business; what they printed is this test's.
    }
    std::vector<std::string> lines = console.lines();
    for (const std::string& line : console.error_lines()) lines.push_back(line);
    bool printed = false;
    for (const std::string& line : lines) {
      EXPECT_EQ(line.find(secret), std::string::npos) << line;
      if (line.starts_with(c.line)) {
        printed = true;
        EXPECT_NE(line.find(std::string("pwd=") + std::string(kMask)), std::string::npos) << line;
      }
    }
    EXPECT_TRUE(printed) << console.text();
  }
}

}  // namespace
}  // namespace velmora::orv
