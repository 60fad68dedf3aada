// The velmora executable end to end: started on a free port in a temporary
// working directory against the fake game, raw bytes in and exact bytes out.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "orv/database.h"
#include "orv/version.h"
#include "server/proxy_process_fixture.h"
#include "server/settings.h"
#include "support/trickling_peer.h"

namespace velmora::testing {
namespace {

namespace fs = std::filesystem;

// Each case runs a process of its own instead of calling start(), which asserts that the proxy
// listens and would end the test at the first refused port.
TEST_F(ProxyProcessTest, UnusablePortsEndStartUpWithTheErrorAndStatusOne) {
  int taken_port = server.port();  // the fake game listens there
  // The two blank cases wrap the fixture's own free port, so the blank is the one thing that can
  // make them unusable. 65535 is the highest TCP port, which puts "70000" out of range although it
  // is a plain number.
  const struct {
    const char* what;
    std::string port;
  } cases[] = {{"letters", "abc"},
               {"empty", ""},
               {"zero", "0"},
               {"past 65535", "70000"},
               {"negative", "-1"},
               {"taken", std::to_string(taken_port)},
               {"a blank before", " " + std::to_string(port)},
               {"a blank after", std::to_string(port) + " "}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // environment() appends its extra settings behind the fixture's own, so VELMORA_PORT is listed
    // twice here and the case counts on the later entry taking effect.
    VelmoraProcess run(env.dir(), environment({{"VELMORA_PORT", c.port}}));
    std::optional<int> status = run.wait_exit();
    // A proxy that accepted the port would go on listening and give no status, so the optional is
    // asserted before it is read.
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, 1);
    std::vector<std::string> lines = run.lines();
    ASSERT_EQ(lines.size(), 3u) << run.error_text();
    EXPECT_EQ(lines[0], "Starting...");
    // The prefix alone is compared, because the reason behind it depends on the case: text that is
    // no port differs from a port that cannot be bound.
    EXPECT_EQ(lines[1].rfind("mainError: ", 0), 0u) << lines[1];
    EXPECT_EQ(lines[2], "Done! (main finished)");
  }
}

// Without VELMORA_SERVER every page would go to a placeholder that never
// resolves; with https it would go out in clear; without a scheme or a host it
// would go nowhere. Each ends start-up at once, before the update check, saying
// how to set it.
TEST_F(ProxyProcessTest, AnUnusableGameServerEndsStartUpSayingHowToSetIt) {
  fs::remove(env.dir() + "/cache/data/last_update");  // the update is due
  // The server is optional because "unset" is a case of its own: nullopt takes the variable out of
  // the environment, where the fixture would otherwise have put the fake game's address.
  const struct {
    const char* what;
    std::optional<std::string> server;
    std::string error;
  } cases[] = {
      {"unset", std::nullopt,
       "VELMORA_SERVER is not set, and the built-in game server http://www.game.invalid/ is a placeholder that never "
       "resolves"},
      {"https", "https://" + server.host_and_port() + "/",
       "VELMORA_SERVER is not an http address: \"https://" + server.host_and_port() +
           "/\"; the proxy speaks plain HTTP to the game, never TLS"},
      {"another scheme", std::string("ftp://127.0.0.1/"),
       "VELMORA_SERVER is not an http address: \"ftp://127.0.0.1/\"; the proxy speaks plain HTTP to the game, never "
       "TLS"},
      {"a host without a scheme", std::string("the-game.example"),
       "VELMORA_SERVER is not an absolute URL: \"the-game.example\""},
      {"an authority without a scheme", "//" + server.host_and_port() + "/",
       "VELMORA_SERVER is not an absolute URL: \"//" + server.host_and_port() + "/\""},
      {"a blank before the scheme", " https://" + server.host_and_port() + "/",
       "VELMORA_SERVER is not an absolute URL: \" https://" + server.host_and_port() + "/\""},
      {"a scheme without an authority", std::string("http:the-game.example"),
       "VELMORA_SERVER names no host: \"http:the-game.example\""},
      {"an empty authority", std::string("http://"), "VELMORA_SERVER names no host: \"http://\""},
      {"a port without a host", "http://:" + std::to_string(server.port()) + "/",
       "VELMORA_SERVER names no host: \"http://:" + std::to_string(server.port()) + "/\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    VelmoraProcess run(env.dir(), environment({{"VELMORA_SERVER", c.server}}));
    EXPECT_EQ(run.wait_exit(), 1);
    // The whole list of lines is compared, so the "Updating data files..." line that a due update
    // prints would fail the case. That is how the order of the two checks is pinned down.
    EXPECT_EQ(run.lines(), (std::vector<std::string>{"Starting...", "mainError: user error (" + c.error + ")",
                                                     velmora::server::kSetServerHint, "Done! (main finished)"}))
        << run.error_text();
  }
  // Several of the refused addresses name the fake game's own host and port, so an empty request
  // list shows that none of them was contacted before the refusal.
  EXPECT_EQ(server.requests().size(), 0u);
  // The scheme is read without regard to case.
  start({{"VELMORA_SERVER", "HTTP://" + server.host_and_port() + "/"}});
  // The answer must equal the game's own login page, which shows that the address with the
  // uppercase scheme led to the right server and not merely that start-up went through.
  EXPECT_EQ(get("/main.php"), kPageHead + game_page("/login.php"));
}

// A data site that sends a byte every few milliseconds for ever holds start-up
// only as long as the download deadline: the update fails and the proxy listens.
TEST_F(ProxyProcessTest, ATricklingDataSiteHoldsStartUpNoLongerThanTheDownloadDeadline) {
  // Taking the whole cache away removes both stamps that the fixture wrote, which makes the update
  // due.
  fs::remove_all(env.dir() + "/cache");
  TricklingPeer site(100 * 1000, std::chrono::milliseconds(20));
  // A peer that keeps sending would keep satisfying a timeout on each single read; what ends such
  // a download is a deadline over all of it, set here to 300 ms.
  VelmoraProcess run(env.dir(), environment({{"VELMORA_SITE_URL", site.base_uri()},
                                             {"VELMORA_DATA_ORIGIN", site.base_uri() + "/data/"},
                                             {"VELMORA_DOWNLOAD_TIMEOUT_MS", "300"}}));
  // Two downloads are tried, the mirror's and then the origin's, so the deadline accounts for
  // about 600 ms at the most, and five seconds leave room for a slow machine.
  ASSERT_TRUE(run.wait_listening(port, std::chrono::seconds(5))) << run.error_text();
  // This is the last of the six lines, so waiting for it first makes sure that lines() below holds
  // all of them.
  ASSERT_TRUE(run.wait_for_line("Failed to update data files: "));
  const std::string failure = R"(Left (ErrorMisc "read: deadline passed"))";
  std::vector<std::string> lines = run.lines();
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[1], "Updating data files... [Nothing]");
  EXPECT_EQ(lines[2], "simpleHTTP: " + failure + " while downloading " + site.base_uri() +
                          "/velmora/files/data-mirror/itemdescs.txt");
  EXPECT_EQ(lines[3], "load_data_file exception: user error (simpleHTTP [" + failure + "])");
  EXPECT_EQ(lines[4], "simpleHTTP: " + failure + " while downloading " + site.base_uri() + "/data/itemdescs.txt");
  EXPECT_EQ(lines[5].rfind("Failed to update data files: ", 0), 0u) << lines[5];
  // One connection for the mirror and one for the origin: a download that ran into the deadline is
  // not tried again at the same address.
  EXPECT_EQ(site.connections(), 2);
}

TEST_F(ProxyProcessTest, StartsWithoutScriptsAfterTwoWarningLines) {
  // SetUp has already filled the directory, so it has to go after SetUp and before start().
  fs::remove_all(env.dir() + "/scripts");
  start();
  std::vector<std::string> lines = proxy->lines();
  // At least two, not exactly two: the ordinary start-up lines follow the warnings, and the test
  // leaves their number open.
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[0], "WARNING: Trying to start without required files in the \"scripts\" directory.");
  EXPECT_EQ(lines[1], "         Did you unzip the files correctly?");
}

TEST_F(ProxyProcessTest, AMissingDataCacheIsMadeBeforeTheUpdateCheck) {
  // Both the folder and its stamps go, so the proxy must make cache/data itself before it can
  // write the stamp that is read below.
  fs::remove_all(env.dir() + "/cache");
  start();
  std::vector<std::string> lines = proxy->lines();
  // The mirror fails, then the origin, and the failure is printed last.
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], "Starting...");
  EXPECT_EQ(lines[1], "Updating data files... [Nothing]");
  EXPECT_EQ(lines[2].rfind("load_data_file exception: ", 0), 0u) << lines[2];
  EXPECT_EQ(lines[3].rfind("Failed to update data files: ", 0), 0u) << lines[3];
  // After a failed update the file holds this bare word in place of the pair of user agent and
  // time that fresh_stamp() writes.
  EXPECT_EQ(read_file(env.dir() + "/cache/data/last_update"), "failed");
  // The attempt stamp holds the next checks off: requests start no update.
  get("/main.php");
  std::vector<std::string> after = proxy->lines();
  // The one line counted is the one from start-up; a second would mean that the request for
  // /main.php had begun another update.
  EXPECT_EQ(std::count_if(after.begin(), after.end(),
                          [](const std::string& l) { return l.rfind("Updating data files", 0) == 0; }),
            1);
}

// Another program may hold the default port (a proxy the player runs): the test
// then cannot tell whose listener it sees, so it skips.
TEST_F(ProxyProcessTest, ListensOnTheDefaultPortWhenNoneIsSet) {
  constexpr int kDefaultPort = 18481;
  // This port is fixed, so the fixture's way out, drawing another free port and starting again, is
  // not open here.
  if (std::optional<std::string> why = port_unavailable(kDefaultPort)) GTEST_SKIP() << *why;
  VelmoraProcess run(env.dir(), environment({{"VELMORA_PORT", std::nullopt}}));
  // The result is kept and not asserted yet, because a proxy that lost the port must lead to a
  // skip and not to a failure. The wait of 0 ms below only asks whether the process has already
  // ended.
  bool listening = run.wait_listening(kDefaultPort);
  // Taken between the check and the proxy's own bind: it ends with its reason.
  if (run.wait_exit(std::chrono::milliseconds(0))) {
    std::vector<std::string> lines = run.lines();
    // lines[0] is "Starting..." and lines[1] the mainError line with the reason. With fewer lines
    // there is no reason to quote, and the error text stands in for it.
    GTEST_SKIP() << "the proxy could not own port 18481: " << (lines.size() > 1 ? lines[1] : run.error_text());
  }
  ASSERT_TRUE(listening) << "not listening on 18481";
  ASSERT_TRUE(run.wait_for_line("Starting..."));
  EXPECT_EQ(run.lines().at(0), "Starting...");
  // The proxy itself answers there: its chat road relays the icon.
  server.on("GET", "/favicon.ico", FakeResponse::ok("icon"));
  // exchange() is called directly because the fixture's request() goes to its own port, where
  // nothing was started. A chat answer carries no header at all, unlike the pages that begin with
  // kPageHead or kOwnPageHead.
  EXPECT_EQ(exchange(kDefaultPort, "GET /favicon.ico HTTP/1.1\r\nHost: 127.0.0.1:18481\r\n\r\n"),
            "HTTP/1.1 200 \r\n\r\nicon");
}

// Every file and folder under dir, named from it.
std::vector<std::string> tree_of(const std::string& dir) {
  std::vector<std::string> paths;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) paths.push_back(fs::relative(entry.path(), dir));
  // A directory is walked in no defined order, so without the sort two equal trees could compare
  // as different. The list holds names only: a change inside an existing file does not show in it.
  std::sort(paths.begin(), paths.end());
  return paths;
}

// Asking for the usage, or giving an argument the proxy does not take, answers
// with the usage and ends before any start-up work: no update check although
// one is due, no file, no folder, no listening socket.
TEST_F(ProxyProcessTest, TheCommandLineAnswersWithTheUsageAndStartsNothing) {
  fs::remove_all(env.dir() + "/cache");  // start-up would make it and download
  // Both download addresses lead to the fake game, so a download started by mistake would turn up
  // in its request list, which is checked at the end.
  const EnvSettings data_site = {{"VELMORA_SITE_URL", server.base_uri()},
                                 {"VELMORA_DATA_ORIGIN", server.base_uri() + "/data/"}};
  const std::vector<std::string> before = tree_of(env.dir());
  // Filled by the "--help" case, which therefore has to stay first: the cases after it compare
  // their error text with it.
  std::string usage;
  const struct {
    std::vector<std::string> arguments;
    int status;
  } cases[] = {{{"--help"}, 0}, {{"-x"}, 2}, {{"extra"}, 2}, {{"--help", "extra"}, 2}};
  for (const auto& c : cases) {
    std::string shown;
    for (const std::string& argument : c.arguments) shown += " " + argument;
    SCOPED_TRACE("velmora" + shown);
    std::vector<std::string> command = {VELMORA_BINARY};
    command.insert(command.end(), c.arguments.begin(), c.arguments.end());
    VelmoraProcess run(env.dir(), environment(data_site), {}, command);
    // A proxy that started would listen until killed.
    EXPECT_EQ(run.wait_exit(), c.status);
    std::string out;
    // lines() gives the lines without their ends. Putting the newline back lets the text be
    // compared byte for byte with the raw error text of the later cases.
    for (const std::string& line : run.lines()) out += line + "\n";
    // The usage that was asked for goes to standard output with status 0. The same text after a
    // wrong argument goes to standard error with status 2 and leaves standard output empty, so a
    // caller reading the output never takes it for a result.
    if (c.status == 0) {
      usage = out;
      EXPECT_EQ(run.error_text(), "");
    } else {
      EXPECT_EQ(out, "");
      EXPECT_EQ(run.error_text(), usage);
    }
    // The cache folder was removed before the first tree was taken, so a proxy that began its
    // start-up work would add it and break the equality.
    EXPECT_EQ(tree_of(env.dir()), before);
  }
  EXPECT_EQ(server.requests().size(), 0u);
  for (const char* named : {"127.0.0.1", "18481", "VELMORA_PORT", "VELMORA_SERVER", "VELMORA_DIRECTORY",
                            "VELMORA_GAME_TIMEOUT_MS", "VELMORA_SCRIPT_MEMORY_MB", "VELMORA_SCRIPT_TIME_LIMIT_S",
                            "VELMORA_DOWNLOAD_TIMEOUT_MS", "VELMORA_FAKE_LATENCY", "VELMORA_SITE_URL",
                            "VELMORA_DATA_ORIGIN", "VELMORA_USERSCRIPTS_URL", "VELMORA_SEMIRARES_ORIGIN"})
    EXPECT_NE(usage.find(named), std::string::npos) << named << " is missing from:\n" << usage;
  // A usage that cannot be written is not answered with success.
  const int full = std::system((std::string(VELMORA_BINARY) + " --help > /dev/full").c_str());
  // /dev/full can be opened but fails every write as a full disk does. system() gives a wait
  // status, in which the exit code has a meaning only if the process ended by itself, so that is
  // asserted first.
  ASSERT_TRUE(WIFEXITED(full));
  EXPECT_EQ(WEXITSTATUS(full), 1);
}

TEST_F(ProxyProcessTest, RelaysAPageWithoutASession) {
  start();
  // The expected page is fetched straight from the fake game, past the proxy, so the test holds no
  // copy of its text.
  std::string login_page = game_page("/login.php");
  // body_of() gives an empty string for an answer without a blank line after its head. Without
  // this check a broken fake game could make the comparison below pass on nothing.
  ASSERT_FALSE(login_page.empty());
  EXPECT_EQ(get("/main.php"), kPageHead + login_page);

  // The list also holds the direct request for /login.php made above, so the relayed one is looked
  // up by its path and not by its position.
  std::vector<RecordedRequest> seen = server.requests();
  auto main = std::find_if(seen.begin(), seen.end(), [](const auto& r) { return r.path == "/main.php"; });
  ASSERT_NE(main, seen.end());
  EXPECT_EQ(main->raw, "GET /main.php HTTP/1.1\r\nHost: " + server.host_and_port() +
                           "\r\nUser-Agent: velmora/" + orv::release_version + " (macosx) TestBrowser/1.0\r\n\r\n");
  EXPECT_TRUE(proxy->wait_for_line("meh, nolog handle"));
  EXPECT_TRUE(proxy->wait_for_line("loadstate exception: NotLoggedInException"));
}

// A "%" that begins no escape, as browsers send it, goes through the default
// scripts to the game byte for byte, and the page comes back.
TEST_F(ProxyProcessTest, ABarePercentReachesTheGameAsSent) {
  start();
  log_in();
  // The last target mixes a "%" that stands alone with a real escape. Decoding and encoding the
  // query again would turn "?%=%25" into "?%25=%25", which the comparison of the request line
  // would catch.
  for (const std::string target : {"/main.php?q=100%", "/main.php?a=%zz&b=%4&c=%", "/main.php?%=%25"}) {
    SCOPED_TRACE(target);
    // log_in() and every round ask for pages of the same game, and the search below takes the
    // first /main.php it finds, so a request left over from an earlier round would be compared
    // with the wrong target.
    server.clear_requests();
    std::string page = get(target, cookie());
    EXPECT_EQ(page.rfind("HTTP/1.1 200 ", 0), 0u) << page;
    EXPECT_NE(page.find("Welcome, Bob."), std::string::npos) << page;
    EXPECT_EQ(page.find(".lua error"), std::string::npos) << page;
    std::vector<RecordedRequest> seen = server.requests();
    auto main = std::find_if(seen.begin(), seen.end(), [](const auto& r) { return r.path == "/main.php"; });
    ASSERT_NE(main, seen.end());
    // Only the first line of the raw request is compared, cut at its line end, because a parsed
    // path and query could hide a change in the escapes.
    EXPECT_EQ(main->raw.substr(0, main->raw.find("\r\n")), "GET " + target + " HTTP/1.1");
  }
}

TEST_F(ProxyProcessTest, ChatIsAnsweredWhileASlowPageHoldsTheMseqTurn) {
  start();
  // The delay must be clearly longer than the limit of 2500 ms below. If chat had to wait for this
  // page, its answer would take nearly 3000 ms and miss that limit.
  server.on("GET", "/slow.php", FakeResponse::ok("slow").with_delay(3000));
  std::string slow;
  std::thread page([&] { slow = get("/slow.php"); });
  ASSERT_TRUE(server.wait_for_requests(1));
  while (server.hits("/slow.php") == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));

  // The chat page is set up and asked for only once the game has received /slow.php, so the slow
  // page is certainly in flight when the clock starts.
  server.on("GET", "/newchatmessages.php", FakeResponse::ok("<!--lastseen:1-->"));
  auto before = std::chrono::steady_clock::now();
  EXPECT_EQ(get("/newchatmessages.php"), "HTTP/1.1 200 \r\n\r\n<!--lastseen:1-->");
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(2500));
  // The thread writes into slow, so the string may be read only after the join.
  page.join();
  EXPECT_EQ(body_of(slow), "slow");
}

TEST_F(ProxyProcessTest, TwoPagesAtOnceRunOneAfterTheOther) {
  start();
  std::mutex mutex;
  int running = 0, most = 0;
  // Both pages share this handler, and the fake game may run it on several threads at once, so the
  // two counters are touched under the mutex only.
  auto slow = [&](const RecordedRequest& r) {
    {
      std::lock_guard<std::mutex> guard(mutex);
      // Counting in and taking the maximum happen under one lock: with both handlers inside at
      // once, running would reach 2 and most would keep that 2 after they left.
      most = std::max(most, ++running);
    }
    // The sleep stands outside the lock on purpose. Holding the mutex through it would keep the
    // second handler out, and most would be 1 even if the proxy sent both pages together.
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    std::lock_guard<std::mutex> guard(mutex);
    --running;
    return FakeResponse::ok("page " + r.path);
  };
  server.on("GET", "/one.php", slow);
  server.on("GET", "/two.php", slow);
  std::string one, two;
  std::thread a([&] { one = get("/one.php"); });
  std::thread b([&] { two = get("/two.php"); });
  a.join();
  b.join();
  EXPECT_EQ(body_of(one), "page /one.php");
  EXPECT_EQ(body_of(two), "page /two.php");
  // Which page goes first is left open; only their overlap is ruled out.
  EXPECT_EQ(most, 1);
}

TEST_F(ProxyProcessTest, NonSecureLoginsAreRefusedBeforeTheGameSeesThem) {
  start();
  const std::string refusal =
      kOwnPageHead +
      "Non-secure login rejected. Non-secure login sends your password in cleartext and is a really bad idea, "
      "especially for proxy connections. Enable javascript to use Orv's safer hash-based login system!";
  // A login passes only with a password field that is there and empty in every place. In a form
  // "+" stands for a blank, so "password=+" is a password of one character and not an empty one.
  const struct {
    const char* what;
    std::string target;
    std::string form;
  } cases[] = {
      {"a password in clear", "/login.php", "loginname=Bob&password=hunter2"},
      {"no password field", "/login.php", "loginname=Bob"},
      {"a blank password", "/login.php", "loginname=Bob&password=+"},
      {"a second password field in clear", "/login.php", "loginname=Bob&password=&password=hunter2"},
      {"a password in the query", "/login.php?password=hunter2", "loginname=Bob&password="},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(post(c.target, c.form), refusal);
  }
  // This has to come before log_in() below, whose own POST does reach the game.
  for (const RecordedRequest& r : server.requests()) EXPECT_NE(r.method, "POST") << r.raw;
  // The refused logins' lines, then the session the log browser needs.
  log_in();
  // The log page is answered only after the queued lines are on disk, and it needs the session,
  // hence the login just before. Reading the files earlier could miss the lines in question.
  wait_for_logs();
  std::vector<std::string> logged = lines_of(plain_logs());
  // The five refused logins and the accepted one give at least six such lines, so the count must
  // be above five. This keeps the search for the password from passing on logs that never
  // mentioned the refused requests.
  EXPECT_GT(std::count_if(logged.begin(), logged.end(),
                          [](const std::string& l) { return l.find("] proxy handler: /login.php") != std::string::npos; }),
            static_cast<std::ptrdiff_t>(std::size(cases)));
  EXPECT_FALSE(holds_any(proxy->error_text() + plain_logs(), {"hunter2"}));
  for (const std::string& line : proxy->lines()) EXPECT_EQ(line.find("hunter2"), std::string::npos) << line;
}

TEST_F(ProxyProcessTest, LogsInEndToEnd) {
  start();
  EXPECT_EQ(log_in(),
            "HTTP/1.1 302 \r\nLocation: /main.php\r\nSet-Cookie: PHPSESSID=" + game->session +
                "; path=/\r\nSet-Cookie: appserver=www1; path=/\r\n" + kDefaults + "\r\n");

  std::vector<RecordedRequest> posts;
  for (const RecordedRequest& r : server.requests())
    if (r.method == "POST") posts.push_back(r);
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0].body, "challenge=5f3c9a&response=0a1b2c3d&loginname=Bob&password=");
  // header() gives an optional, and an empty one means that the proxy sent the login on without
  // any cookie.
  EXPECT_FALSE(posts[0].header("Cookie"));

  orv::Database db(env.base() + "state/sessionmap.sqlite3");
  std::vector<orv::Row> rows =
      orv::db_query(db, "SELECT sessionid, serverurl, charactername FROM sessionmap;", {});
  ASSERT_EQ(rows.size(), 1u);
  // The session is filed under session_id(), the MD5 of the cookie's value, so the cookie itself
  // does not stand in the row. The state file below takes its name from the same hash.
  EXPECT_EQ(rows[0], (orv::Row{session_id(), server.base_uri() + "/", "Bob"}));

  EXPECT_EQ(read_file(state_file("session-" + session_id() + ".state")),
            "fromList [(\"ascension number\",\"7\"),(\"character\",\"Bob\"),(\"day\",\"3\"),(\"pwd\",\"" +
                game->pwd_hash + "\")]\n");
  // The names are built from the session state above: character Bob, ascension 7 and day 3 give
  // char-Bob, ascension-Bob-7 and day-Bob-7-3. All three exist right after the login, each with an
  // empty map.
  for (const char* name : {"char-Bob.state", "ascension-Bob-7.state", "day-Bob-7-3.state"})
    EXPECT_EQ(read_file(state_file(name)), "fromList []\n") << name;
  EXPECT_TRUE(proxy->wait_for_line("Logging in as Bob (ascension 7)"));
  EXPECT_TRUE(proxy->wait_for_line("login.php redirect"));

  // The browser's next request carries the new cookie and finds its session.
  std::string main = get("/main.php", cookie());
  EXPECT_EQ(main, kOwnPageHead + game_page("/main.php", cookie()));
}

TEST_F(ProxyProcessTest, ALoginCompressesTheLogsOfEarlierAscensions) {
  // The file is put there before the proxy starts. Its name says ascension 3, while the fake game
  // reports ascension 7, so the login finds it to be an earlier one.
  fs::create_directories(env.base() + "logs/detailed");
  const std::string earlier = env.base() + "logs/detailed/Bob-3-detailed.txt";
  write_file(earlier, "[(\"type\",\"\\\"page load\\\"\")]\n");
  start();
  log_in();
  // The compression may go on after the login has been answered, so the test polls for up to 500
  // times 10 ms, about five seconds, until the original is gone.
  for (int i = 0; i < 500 && fs::exists(earlier); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_FALSE(fs::exists(earlier));
  EXPECT_TRUE(fs::exists(earlier + ".bz2"));
}

TEST_F(ProxyProcessTest, AFightPageWithoutStateGetsTheRedNotice) {
  fs::create_directories(env.base() + "state");
  // The unreadable file lies where the session of cookie() is looked up. There is no log_in()
  // here, because a login writes a good state into this very file.
  write_file(state_file("session-" + session_id() + ".state"), "not a state map");
  start();
  std::string page = get("/fight.php", cookie());
  EXPECT_EQ(page.rfind("HTTP/1.1 200 \r\n" + kDefaults + "\r\n", 0), 0u) << page;
  EXPECT_NE(page.find("<pre style=\"color: red\">Error: velmora can&#39;t read state!</pre>"), std::string::npos)
      << page;
  // The notice is added to the page and does not replace it: the fight itself still reaches the
  // player.
  EXPECT_NE(page.find("A fake monster attacks you!"), std::string::npos);
  EXPECT_FALSE(fs::exists(state_file("day-Bob-7-3.state")));
}

TEST_F(ProxyProcessTest, SettingsPagesAskForThePaneHash) {
  start();
  log_in();
  const std::string good = "pwd=" + game->pwd_hash;
  // The order matters for the load with the right hash, which expects an empty store and so must
  // run before the store request below. The wrong hash with a "0" behind the right one shows that
  // a matching beginning is not enough.
  const struct {
    const char* what;
    std::string target;
    std::string body;
  } cases[] = {
      {"store, no pwd", "/custom-store-settings", "Invalid pwd field"},
      {"store, wrong pwd", "/custom-store-settings?pwd=0000", "Invalid pwd field"},
      {"load, wrong pwd", "/custom-load-settings?pwd=" + game->pwd_hash + "0", "Invalid pwd field"},
      {"settings, no pwd", "/custom-settings", "Invalid pwd field"},
      {"automate, wrong pwd", "/custom-automate-page?pwd=x", "Invalid pwd field"},
      {"load before anything was stored", "/custom-load-settings?" + good,
       "Error: No velmora settings stored on server."},
      {"automate", "/custom-automate-page?" + good, "OK."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(get(c.target, cookie()), kOwnPageHead + c.body);
  }
  // Reads the store straight from the fake game, past the proxy, and so shows what was really
  // saved there.
  auto action_bar = [&] { return game_page("/actionbar.php?action=fetch", cookie()); };
  // Still empty after all the cases: the two refused store requests wrote nothing.
  EXPECT_EQ(action_bar(), "{}");

  std::string stored = get("/custom-store-settings?" + good, cookie());
  EXPECT_EQ(action_bar(),
            "{\"velmora state\":{\"character\":{\"name\":\"Bob\",\"state\":\"fromList []\"},"
            "\"ascension\":{\"ascension\":\"7\",\"state\":\"fromList []\"},"
            "\"day\":{\"ascension-day\":\"7-3\",\"state\":\"fromList []\"}}}");
  // The number reported is the size of the whole JSON text as the game now holds it, so it is
  // computed from the store and not written out here.
  EXPECT_EQ(stored, kOwnPageHead + "Stored " + std::to_string(action_bar().size()) + " bytes...");
  EXPECT_EQ(get("/custom-load-settings?" + good, cookie()),
            kOwnPageHead + "Loaded settings (account, skills, ascension flags, day flags)...");

  std::string set = get("/custom-settings?" + good + "&action=set+state&stateset=character&name=colour&value=blue",
                        cookie());
  EXPECT_EQ(set, kOwnPageHead + "Empty page.");
  EXPECT_EQ(read_file(state_file("char-Bob.state")), "fromList [(\"colour\",\"blue\")]\n");
  get("/custom-settings?" + good + "&action=set+state&stateset=character&name=colour&value=", cookie());
  // An empty value removes the name from the map instead of keeping it with an empty string.
  EXPECT_EQ(read_file(state_file("char-Bob.state")), "fromList []\n");
}

// A store nested far too deep fails its page as any unreadable store does; the
// proxy and every other session go on.
TEST_F(ProxyProcessTest, AStoreNestedTooDeepFailsOnlyItsPage) {
  start();
  log_in();
  const std::string good = "pwd=" + game->pwd_hash;
  // The first store is nothing but nested arrays. The second is an object with the expected key,
  // so its outside looks right and the depth, 50000 levels, is met only inside the value.
  const std::string stores[] = {
      std::string(200000, '[') + std::string(200000, ']'),
      "{\"velmora state\":" + std::string(50000, '[') + std::string(50000, ']') + "}",
  };
  for (const std::string& store : stores) {
    server.on("GET", "/actionbar.php", FakeResponse::ok(store));
    for (const char* path : {"/custom-load-settings?", "/custom-store-settings?"}) {
      SCOPED_TRACE(path);
      // All four rounds print the same message, so the number of lines so far is noted and only
      // later lines count. Otherwise the first round's message would satisfy the other three.
      std::size_t before = proxy->lines().size();
      // A page that fails this way gets no answer at all, not even a status line.
      EXPECT_EQ(get(path + good, cookie()), "");
      // The line handed in is ignored: the predicate looks through all lines from before onwards
      // each time it is called, because a single line does not tell its own position.
      EXPECT_TRUE(proxy->wait_for_line([&](const std::string&) {
        std::vector<std::string> lines = proxy->lines();
        return std::any_of(lines.begin() + static_cast<std::ptrdiff_t>(before), lines.end(), [](const std::string& l) {
          return l.rfind("mseq Some: ", 0) == 0 && l.find("the action bar store is not a JSON object") != l.npos;
        });
      }));
      EXPECT_NE(get("/main.php", cookie()).find("Welcome, Bob."), std::string::npos);
    }
  }
  // Two stores times two paths make four requests, one fetch each. The store request thus stops at
  // the unreadable content and sends nothing further to this address that could overwrite it.
  EXPECT_EQ(server.hits("/actionbar.php"), 4);
}

TEST_F(ProxyProcessTest, TheAfterlifeResetsTheSessionState) {
  start();
  log_in();
  std::string page = get("/afterlife.php", cookie());
  EXPECT_NE(page.find("You are between lives."), std::string::npos) << page;
  // The login had filled this map with character, day, ascension and pwd. The file stays, but
  // holds an empty map.
  EXPECT_EQ(read_file(state_file("session-" + session_id() + ".state")), "fromList []\n");

  // The next page of the session retrieves the session anew.
  get("/main.php", cookie());
  EXPECT_TRUE(proxy->wait_for_line("Retrieving session data..."));

  // Without a session there is nothing to reset, and the page is answered all the same.
  std::string cookieless = get("/afterlife.php");
  EXPECT_EQ(cookieless.rfind("HTTP/1.1 200 ", 0), 0u) << cookieless;
  EXPECT_TRUE(proxy->wait_for_line("afterlife: session state not reset: "));
}

// Scripts that fetch and pass the page on as the shipped ones do, each adding
// a mark with the globals it saw.
void write_marking_scripts(const std::string& dir) {
  // Lua code to be put behind an opening mark. With "[process" in front and the page
  // /main.php?x=1, it yields [process|/main.php|?x=1|/main.php|?x=1| followed by the parameters
  // and the closing bracket.
  const std::string tail = R"( .. "|" .. path .. "|" .. query .. "|" .. requestpath .. "|" .. requestquery .. "|" .. params .. "]")";
  // This script does the fetching, so it must return two values, the text and the address the
  // fetch ended at. It has its own mark, with the request type in place of requestpath and
  // requestquery.
  write_file(dir + "/scripts/intercept.lua", R"(local fields = loadstring(parse_table_string(params))()
local text, url
if request_type == "POST" then
  text, url = submit_page("POST", path, fields)
elseif #fields > 0 then
  text, url = submit_page("GET", path, fields)
else
  text, url = submit_page("GET", path)
end
return text .. "[intercept|" .. path .. "|" .. query .. "|" .. params .. "|" .. request_type .. "]", url
)");
  write_file(dir + "/scripts/process-page.lua", "return text .. \"[process\"" + tail + "\n");
  // Counts its runs in the ascension state, so a test can read from the state file how often it
  // ran. Before the first run the state has no such name, tonumber gives nil and the count starts
  // from 0.
  write_file(dir + "/scripts/automate.lua",
             "local runs = tonumber(get_state(\"ascension\", \"automate runs\")) or 0\n"
             "set_state(\"ascension\", \"automate runs\", tostring(runs + 1))\n"
             "return text .. \"[automate\"" + tail + "\n");
  write_file(dir + "/scripts/printer.lua", "return text .. \"[printer\"" + tail + "\n");
  // The chat mark goes in front of the text, while the other scripts put theirs behind it.
  write_file(dir + "/scripts/chat.lua", "return \"[chat\"" + tail + " .. text\n");
}

TEST_F(ProxyProcessTest, AnOrdinaryPageGoesThroughAllFiveScripts) {
  write_marking_scripts(env.dir());
  start();
  log_in();
  // The login alone has already run automate.lua once, so the page requested below brings the
  // count to 2.
  EXPECT_EQ(read_file(state_file("ascension-Bob-7.state")), "fromList [(\"automate runs\",\"1\")]\n");

  std::string page = game_page("/main.php?x=1", cookie());
  const std::string x = "[(\"x\",\"1\")]";
  // process-page.lua and printer.lua are given each parameter twice, while intercept.lua and
  // automate.lua see it once; hence the two lists.
  const std::string xx = "[(\"x\",\"1\"),(\"x\",\"1\")]";
  // Each script adds its mark at the end, so the marks read in running order. The process mark
  // comes before the intercept one because the page is processed within submit_page, before
  // intercept.lua adds its own.
  EXPECT_EQ(get("/main.php?x=1", cookie()),
            kOwnPageHead + page + "[process|/main.php|?x=1|/main.php|?x=1|" + xx + "]" +
                "[intercept|/main.php|?x=1|" + x + "|GET]" + "[automate|/main.php|?x=1|/main.php|?x=1|" + x + "]" +
                "[printer|/main.php|?x=1|/main.php|?x=1|" + xx + "]");
  EXPECT_EQ(read_file(state_file("ascension-Bob-7.state")), "fromList [(\"automate runs\",\"2\")]\n");

  EXPECT_EQ(get("/newchatmessages.php?lasttime=3", cookie()),
            "HTTP/1.1 200 \r\n\r\n[chat|/newchatmessages.php|?lasttime=3|/newchatmessages.php|?lasttime=3|"
            "[(\"lasttime\",\"3\"),(\"lasttime\",\"3\")]]<!--lastseen:0-->");
}

TEST_F(ProxyProcessTest, AFailingScriptLeavesARedNoticeOnThePage) {
  start();
  log_in();
  // The file is replaced while the proxy runs, after a login with the default scripts. The next
  // page already uses the new text, so scripts need no restart.
  write_file(env.dir() + "/scripts/printer.lua", "error(\"printer broke\")\n");
  std::string page = get("/main.php", cookie());
  EXPECT_NE(page.find("<pre style=\"color: red\">printer.lua error: error running code (scripts/printer.lua):\n"),
            std::string::npos)
      << page;
  EXPECT_NE(page.find("printer broke"), std::string::npos);
  EXPECT_NE(page.find("Welcome, Bob."), std::string::npos);

  // One return value where the text and the address are both needed. As intercept.lua is the
  // script that fetches, its failure leaves no page to show, unlike that of printer.lua above.
  write_file(env.dir() + "/scripts/intercept.lua", "return \"only one value\"\n");
  page = get("/main.php", cookie());
  // The page carries the quotes as &quot; because the message goes into HTML; the console line
  // checked below has them plain.
  EXPECT_NE(page.find("intercept.lua error: Lua intercept call error, return values = [Just &quot;only one value&quot;]"),
            std::string::npos)
      << page;
  EXPECT_NE(page.find("{No page loaded.}"), std::string::npos);
  EXPECT_TRUE(proxy->wait_for_line("intercept.lua error: Lua intercept call error, return values = [Just \"only one value\"]"));
}

TEST_F(ProxyProcessTest, AScriptPastItsMemoryCapLeavesARedNoticeAndTheNextPageWorks) {
  start({{"VELMORA_SCRIPT_MEMORY_MB", "8"}});
  log_in();
  // Every string is longer than 64 bytes and differs by its number, so Lua cannot share them. The
  // strings alone pass 8 MB after some 130000 rounds, long before the loop's end.
  write_file(env.dir() + "/scripts/printer.lua",
             "local t = {}\nfor i = 1, 1e9 do t[i] = string.rep('x', 64) .. i end\nreturn text\n");
  std::string page = get("/main.php", cookie());
  EXPECT_NE(page.find("<pre style=\"color: red\">printer.lua error: error running code (scripts/printer.lua):\n"
                      "not enough memory"),
            std::string::npos)
      << page;
  EXPECT_NE(page.find("Welcome, Bob."), std::string::npos);
  // A good script in the same file shows that the failure leaves nothing behind: neither the
  // notice nor a shortage of memory reaches the next page.
  write_file(env.dir() + "/scripts/printer.lua", "return text .. '[printed]'\n");
  page = get("/main.php", cookie());
  EXPECT_NE(page.find("Welcome, Bob."), std::string::npos) << page;
  EXPECT_NE(page.find("[printed]"), std::string::npos) << page;
  EXPECT_EQ(page.find("color: red"), std::string::npos) << page;
}

TEST_F(ProxyProcessTest, AScriptPastItsTimeLimitLeavesARedNoticeAndTheNextPageWorks) {
  start({{"VELMORA_SCRIPT_TIME_LIMIT_S", "1"}});
  log_in();
  // The loop allocates nothing, so the memory cap cannot end it, and only the time limit does.
  write_file(env.dir() + "/scripts/printer.lua", "while true do end\n");
  std::string page = get("/main.php", cookie());
  // Lua names a piece of code by its first line, which is why the script's text appears in the
  // message, followed by line number 1. The quotes around it are escaped here and plain on the
  // console.
  EXPECT_NE(page.find("<pre style=\"color: red\">printer.lua error: error running code (scripts/printer.lua):\n"
                      "[string &quot;while true do end...&quot;]:1: printer.lua ran longer than 1 s of Lua\n"),
            std::string::npos)
      << page;
  EXPECT_NE(page.find("Welcome, Bob."), std::string::npos);
  EXPECT_TRUE(proxy->wait_for_line("lua error: [string \"while true do end...\"]:1: printer.lua ran longer than 1 s of Lua"));
  write_file(env.dir() + "/scripts/printer.lua", "return text .. '[printed]'\n");
  page = get("/main.php", cookie());
  EXPECT_NE(page.find("[printed]"), std::string::npos) << page;
  EXPECT_EQ(page.find("color: red"), std::string::npos) << page;
}

// Each counted setting is refused as an unusable port is: "mainError: " and the
// reason, before the update check, and status 1. A number holds no blank.
TEST_F(ProxyProcessTest, AnUnusableCountedSettingEndsStartUpAsAnUnusablePortDoes) {
  fs::remove(env.dir() + "/cache/data/last_update");  // the update is due
  // The unit is part of each message, so it is listed beside its variable.
  const struct {
    const char* variable;
    const char* units;
  } settings[] = {{"VELMORA_GAME_TIMEOUT_MS", "milliseconds"},
                  {"VELMORA_DOWNLOAD_TIMEOUT_MS", "milliseconds"},
                  {"VELMORA_SCRIPT_MEMORY_MB", "megabytes"},
                  {"VELMORA_SCRIPT_TIME_LIMIT_S", "seconds"}};
  for (const auto& setting : settings) {
    // The values cover text, nothing, numbers below 1, a fraction, a number too large, and a 5
    // with a blank, tab, newline or brackets around it. All eleven run for each of the four
    // settings, which makes 44 start-ups.
    for (const char* value : {"abc", "", "0", "-5", "1.5", "99999999999", " 5", "5 ", "\t5", "5\n", "( 5 )"}) {
      SCOPED_TRACE(std::string(setting.variable) + "=" + orv::vt::show_string(value));
      VelmoraProcess run(env.dir(), environment({{setting.variable, value}}));
      EXPECT_EQ(run.wait_exit(), 1);
      // show_string quotes and escapes the value, so even "5\n" stays on one console line. For "
      // 5" the message ends in: is not a whole number of milliseconds from 1: " 5").
      EXPECT_EQ(run.lines(), (std::vector<std::string>{"Starting...",
                                                       "mainError: user error (" + std::string(setting.variable) +
                                                           " is not a whole number of " + setting.units +
                                                           " from 1: " + orv::vt::show_string(value) + ")",
                                                       "Done! (main finished)"}))
          << run.error_text();
      EXPECT_EQ(run.error_text(), "");
    }
  }
  EXPECT_EQ(server.requests().size(), 0u);
}

TEST_F(ProxyProcessTest, TheLogBrowserShowsTheTurnLog) {
  start();
  log_in();
  get("/main.php", cookie());
  get("/fight.php?action=attack", cookie());
  get("/main.php", cookie());
  get("/fight.php?action=attack", cookie());
  get("/main.php", cookie());
  // A log is named by character and ascension, so Bob-7 is both the link's key and the beginning
  // of the detailed log's file name.
  EXPECT_EQ(get("/custom-logs", cookie()),
            kOwnPageHead + "<html><table>\n<tr><td>Bob</td><td><a href=\"custom-logs?which=Bob-7\">7</a></td></tr>\n"
                           "</table></html>");
  // The record of the last page, queued just before the page was answered,
  // closes the span: the log page is rendered only once it is on disk.
  EXPECT_EQ(get("/custom-logs?which=Bob-7", cookie()),
            kOwnPageHead + "<html><pre>[301-302] /main.php ??\?    Nothing -- ??\?</pre></html>");
  // A key in any other form is refused before a path is made of it.
  EXPECT_EQ(get("/custom-logs?which=a%2Fb-1", cookie()), "");
  // "a%2Fb-1" decodes to "a/b-1", whose slash would lead into another folder. The browser gets an
  // empty answer, and the console line shows that the request was turned down in the proxy.
  EXPECT_TRUE(proxy->wait_for_line("mseq Some: "));
}

TEST_F(ProxyProcessTest, NoConsoleOrLogLineHoldsASecret) {
  start();
  // This login is refused, but its password has passed through the proxy by then, so it belongs to
  // the secrets searched for below.
  post("/login.php", "loginname=Bob&password=hunter2");
  log_in();
  get("/main.php", cookie());
  get("/fight.php?action=attack", cookie());
  get("/custom-settings?pwd=" + game->pwd_hash, cookie());
  get("/submitnewchat.php?pwd=" + game->pwd_hash + "&graf=hello", cookie());
  get("/newchatmessages.php", cookie());
  // Passwords under other names, the hash in a page, in an encoded name and
  // inside a value the proxy encodes again.
  server.on("GET", "/form.php", FakeResponse::ok("<input type=hidden name=pwd value=\"" + game->pwd_hash + "\">"));
  get("/form.php", cookie());
  get("/charpane.php", cookie());
  get("/inventory.php?%70wd=" + game->pwd_hash + "&x=1;pwd=" + game->pwd_hash, cookie());
  // The new password holds an escaped blank, and "password%5B%5D" is the name password[] in
  // escaped form, so both the names and the values need decoding before they can be matched.
  post("/account.php", "oldpassword=0ldSecret1&newpassword=n3w%20Secret2&password%5B%5D=arr4ySecret", cookie());
  // A multipart body names its field in a part header and not as name=value, so it takes another
  // way through the masking than the form above.
  const std::string multipart =
      "--b0undary\r\nContent-Disposition: form-data; name=\"password\"\r\n\r\nmult1partSecret\r\n--b0undary--\r\n";
  request("POST /account.php HTTP/1.1\r\nHost: 127.0.0.1\r\nCookie: " + cookie() +
          "\r\nContent-Type: multipart/form-data; boundary=b0undary\r\nContent-Length: " +
          std::to_string(multipart.size()) + "\r\n\r\n" + multipart);
  get("/main.php", cookie());
  wait_for_logs();

  // One password is listed in three spellings, with a plain blank, with %20 and with "+", because
  // a log may hold the value decoded, as sent or encoded again.
  const std::vector<std::string> secrets = {"hunter2",    game->session, game->pwd_hash, "0ldSecret1",
                                            "n3w Secret2", "n3w%20Secret2", "n3w+Secret2", "arr4ySecret",
                                            "mult1partSecret"};
  for (const std::string& line : proxy->lines()) EXPECT_FALSE(holds_any(line, secrets)) << line;
  EXPECT_FALSE(holds_any(proxy->error_text(), secrets)) << proxy->error_text();
  for (const std::string& line : lines_of(plain_logs())) EXPECT_FALSE(holds_any(line, secrets)) << line;
  std::string detailed = read_file(env.base() + "logs/detailed/Bob-7-detailed.txt");
  // read_file's text must not be empty, since a loop over no lines would pass without having
  // checked anything. The search in debug-log.txt at the end does the same for the plain logs.
  EXPECT_NE(detailed, "");
  for (const std::string& line : lines_of(detailed)) EXPECT_FALSE(holds_any(line, secrets)) << line;
  EXPECT_NE(read_file(env.dir() + "/debug-log.txt").find("proxy handler: /main.php"), std::string::npos);
}

}  // namespace
}  // namespace velmora::testing
