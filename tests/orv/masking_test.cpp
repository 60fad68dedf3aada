#include "orv/masking.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "orv/connection.h"
#include "orv/form_encoding.h"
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

// A field is secret by its decoded name in any case of letters, wherever a line
// holds it encoded.
TEST(MaskText, FieldsWithSecretNames) {
  const SecretSet* none = nullptr;
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"/a.php?newpassword=s3cret&x=1", "/a.php?newpassword=********&x=1"},
      {"oldpassword=s3cret;x=1", "oldpassword=********;x=1"},
      {"f=1&password[]=s3cret", "f=1&password[]=********"},
      {"f=1&password%5B%5D=s3cret", "f=1&password%5B%5D=********"},
      {"/a.php?%70wd=0a1b2c&x=1", "/a.php?%70wd=********&x=1"},
      {"/a.php?pwd[]=0a1b2c", "/a.php?pwd[]=********"},
      {"a&amp;password=s3cret", "a&amp;password=********"},
      {"[(\"newpassword\",\"s3cret\"),(\"password[]\",\"x\")]",
       "[(\"newpassword\",\"********\"),(\"password[]\",\"********\")]"},
      {"{\"oldpassword\": \"s3cret\"}", "{\"oldpassword\": \"********\"}"},
      {"/a.php?Password=s3cret&NewPASSWORD=s3cret", "/a.php?Password=********&NewPASSWORD=********"},
      {"/a.php?PWD=0a1b2c&%50assword=s3cret", "/a.php?PWD=********&%50assword=********"},
      {"[(\"Password\",\"s3cret\")]", "[(\"Password\",\"********\")]"},
      {"{\"PassWord\":\"s3cret\"}", "{\"PassWord\":\"********\"}"},
      {"Cookie: phpsessid=abcdef; PhpSessId=abcdef", "Cookie: phpsessid=********; PhpSessId=********"},
      // Names that only hold "pwd" are no secret, nor are lists that are no pairs.
      {"/p.php?mypwd=visible&pwdx=x&a.pwd=y", "/p.php?mypwd=visible&pwdx=x&a.pwd=y"},
      {"[\"password\",\"visible\"]", "[\"password\",\"visible\"]"},
      {"type=password name=x", "type=password name=x"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(mask_text(c.in, none), c.out) << c.in;
    EXPECT_EQ(mask_text(mask_text(c.in, none), none), c.out) << c.in;
  }
  EXPECT_TRUE(is_secret_name("current password"));
  EXPECT_TRUE(is_secret_name("Current PASSWORD[]"));
  EXPECT_TRUE(is_secret_name("Pwd"));
  EXPECT_FALSE(is_secret_name("pwdhash"));
}

// A value the proxy has seen is masked wherever it shows, in the forms a line
// can hold it: a page's form field, the pane's script, a query re-encoded by the
// proxy, a rendering of a rendering.
TEST(MaskText, KnownValuesInTheirEncodedForms) {
  const std::string hash = "5eed0fa11ed5eed0";
  const std::string password = "p@ss w\"rd&1";
  const SecretSet known({hash, password});
  const SecretSet* secrets = &known;
  const std::string lines[] = {
      "<input type=hidden name=pwd value=\"" + hash + "\">",
      "var pwdhash = \"" + hash + "\";",
      "/a.php?x=1%3Bpwd%3D" + hash,
      "body: new=" + form_escape(password) + "&x=1",
      "percent: p%40ss%20w%22rd%261 and p%40ss%20w%22rd%261",
      "lower: p%40ss%20w%22rd%261",
      vt::show_string(vt::show_string("multipart: " + password + "\r\n")),
      "raw " + password + " twice " + password,
  };
  for (const std::string& line : lines) {
    std::string masked = mask_text(line, secrets);
    EXPECT_EQ(masked.find(hash), std::string::npos) << masked;
    EXPECT_EQ(masked.find("p@ss"), std::string::npos) << masked;
    EXPECT_EQ(masked.find("p%40ss"), std::string::npos) << masked;
    EXPECT_NE(masked.find(kMask), std::string::npos) << masked;
  }
  EXPECT_EQ(mask_text("var pwdhash = \"" + hash + "\";", secrets), "var pwdhash = \"********\";");
  // A line that holds no secret is given back as it was.
  EXPECT_EQ(mask_text("nothing here", secrets), "nothing here");
}

TEST(SecretSet, ShortValuesAndPartsOfTheMaskAreLeftOut) {
  const SecretSet secrets({"hello", "*****", "******", ""});  // a common word must not vanish from the logs
  EXPECT_TRUE(secrets.empty());
  EXPECT_EQ(mask_text("hello ******", &secrets), "hello ******");
}

// However many values a set holds (a few are searched for one by one, many by
// hashing), each is found wherever it is, and values that overlap are masked
// together, no part of either left.
TEST(SecretSet, EveryValueOfSmallAndLargeSets) {
  for (std::size_t count : {1u, 3u, 40u, 3000u}) {
    SCOPED_TRACE(count);
    std::vector<std::string> values;
    for (std::size_t i = 0; i < count; ++i) values.push_back("0f1e2d3c" + std::to_string(1000000 + i * 7));
    values.push_back("tail-secret-long");
    values.push_back("secret-long");  // inside the one before
    values.push_back("qu\"ote-secret");
    const SecretSet secrets(values);
    const std::string& first = values.front();
    const std::string& last = values[count - 1];
    EXPECT_EQ(mask_text(first + "|" + last + last + "|x" + last + "x|" + first.substr(1), &secrets),
              "********|****************|x********x|" + first.substr(1));
    EXPECT_EQ(mask_text("tail-secret-long secret-long ail-secret-long", &secrets), "******** ******** ail-********");
    EXPECT_EQ(mask_text("x qu\"ote-secret-long y", &secrets), "x ******** y");
    EXPECT_EQ(mask_text(last.substr(0, last.size() - 1), &secrets), last.substr(0, last.size() - 1));
    auto twice = [](const std::string& text) { return vt::show_string(vt::show_string(text)); };
    EXPECT_EQ(mask_text(twice("p qu\"ote-secret"), &secrets), twice("p ********"));
  }
}

// The secrets of a session mask every line while it lives, and no other set,
// however many there are, pushes them out; the values of a request mask only
// the lines made on its own thread within its scope.
TEST(SessionSecrets, MaskEveryLineWhileTheirSessionLivesAndRequestsMaskOnlyTheirOwn) {
  auto session = std::make_shared<SessionSecrets>();
  session->set_cookie("c00k1e0fsess10n");
  session->set_pwd_hash("0a1b2c3d4e5f6a7b");
  const std::string line = "PHPSESSID c00k1e0fsess10n hash 0a1b2c3d4e5f6a7b lastadv";
  const std::string masked = "PHPSESSID ******** hash ******** lastadv";
  EXPECT_EQ(mask_text(line), masked);
  {
    std::vector<std::unique_ptr<SessionSecrets>> others;
    for (int i = 0; i < 40; ++i) {
      others.push_back(std::make_unique<SessionSecrets>());
      others.back()->set_pwd_hash("feedface" + std::to_string(i));
      RequestSecretsScope request(
          std::make_shared<const SecretSet>(std::vector<std::string>{"fresh-pwd-" + std::to_string(i), "lastadv"}));
      EXPECT_EQ(mask_text(line + " fresh-pwd-" + std::to_string(i)),
                "PHPSESSID ******** hash ******** ******** ********");
      std::string elsewhere;
      std::thread([&] { elsewhere = mask_text(line + " fresh-pwd-" + std::to_string(i)); }).join();
      EXPECT_EQ(elsewhere, masked + " fresh-pwd-" + std::to_string(i));
    }
    EXPECT_EQ(mask_text(line + " feedface7 fresh-pwd-39"), masked + " ******** fresh-pwd-39");
  }
  EXPECT_EQ(mask_text(line), masked);
  EXPECT_EQ(mask_text("feedface7 fresh-pwd-39"), "feedface7 fresh-pwd-39");

  session->set_pwd_hash("9f8e7d6c5b4a3928");  // a new hash replaces the old one
  EXPECT_EQ(mask_text(line + " 9f8e7d6c5b4a3928"), "PHPSESSID ******** hash 0a1b2c3d4e5f6a7b lastadv ********");
  session.reset();
  EXPECT_EQ(mask_text(line), line);
}

TEST(Multipart, TheValuesOfPartsWithSecretNames) {
  const std::string body =
      "--XyZ\r\nContent-Disposition: form-data; name=\"user\"\r\n\r\nBob\r\n"
      "--XyZ\r\nContent-Disposition: form-data; name=\"password\"\r\n\r\nhunter22\r\n"
      "--XyZ\r\ncontent-disposition: form-data; filename=\"password\"; name=newpassword\r\n"
      "Content-Type: text/plain\r\n\r\nline1\r\nline2\r\n"
      "--XyZ\r\nContent-Disposition: form-data; name=\"x\"; filename=\"password.txt\"\r\n\r\nfile\r\n"
      "--XyZ--\r\n";
  const std::vector<std::string> secret{"hunter22", "line1\r\nline2"};
  EXPECT_EQ(multipart_secret_values("multipart/form-data; boundary=XyZ", body), secret);
  EXPECT_EQ(multipart_secret_values("Multipart/Form-Data; boundary=\"XyZ\"", body), secret);
  EXPECT_TRUE(multipart_secret_values("application/x-www-form-urlencoded", body).empty());
  EXPECT_TRUE(multipart_secret_values("multipart/form-data", body).empty());
  // Cut anywhere, the body gives what its whole parts hold and never fails.
  for (std::size_t cut = 0; cut < body.size(); ++cut)
    EXPECT_LE(multipart_secret_values("multipart/form-data; boundary=XyZ", body.substr(0, cut)).size(), 2u);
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
