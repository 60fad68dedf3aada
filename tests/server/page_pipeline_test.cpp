// The page pipeline and the request's record: the script parameters, the turn
// log around the fetch, and the session's status cache.
#include <gtest/gtest.h>

#include <thread>

#include "orv/deferred_work.h"
#include "server/page_pipeline.h"
#include "server/request_record.h"
#include "server/road_fixture.h"

namespace velmora::testing {
namespace {

// record() makes a request's record straight from the fixture's stubs and session, so a test can
// call single steps without going through the proxy handler. The steps are callable fields that
// take the record as their first argument, hence calls such as ref.readstatus(ref).
class PagePipelineTest : public RoadTest {
 protected:
  orv::RefType record() {
    return server::make_request_ref(stubs.services(), request_session(),
                                    orv::make_cell<std::optional<orv::StateMaps>>());
  }
};

TEST_F(PagePipelineTest, ScriptParametersComeFromBothQueriesThenTheForm) {
  server.on("GET", "/main.php?x=1", FakeResponse::redirect("/main.php?y=2"));
  server.on("POST", "/a.php", FakeResponse::ok("posted"));
  // The first page redirects, so x=1 comes from the address asked for and y=2 from the one
  // reached. The second does not, so the same query is read twice and x=1 appears two times,
  // followed by b=2 from the form.
  const struct {
    std::string uri;
    orv::OptParams form;
    std::string final_uri;
    orv::Params params;
  } cases[] = {
      {"/main.php?x=1", std::nullopt, "main.php?y=2", {{"x", "1"}, {"y", "2"}}},
      {"/a.php?x=1", orv::Params{{"b", "2"}}, "a.php?x=1", {{"x", "1"}, {"x", "1"}, {"b", "2"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.uri);
    StubServices fresh;
    orv::RefType ref = server::make_request_ref(fresh.services(), request_session(),
                                                orv::make_cell<std::optional<orv::StateMaps>>());
    orv::PageOutcome outcome = ref.processPage(ref, orv::make_uri(c.uri), c.form);
    EXPECT_TRUE(outcome.ok);
    EXPECT_EQ(outcome.uri.to_string(), base() + c.final_uri);
    ServiceCall process = *fresh.first("process");
    EXPECT_EQ(process.params, c.params);
    EXPECT_EQ(process.pageUri, base() + c.final_uri);
    // Unlike the process call, the turn log gets the form alone, and no parameters at all when
    // there was no form.
    ServiceCall load = *fresh.first("page load");
    EXPECT_EQ(load.params, c.form);
    orv::drain_deferred_work();  // while the services live
  }
}

TEST_F(PagePipelineTest, ATurnLogFailureCostsOnlyTheRecord) {
  stubs.fail_page_load("disk full");
  stubs.give("process", "processed page");
  orv::Response response = handle("/main.php");
  EXPECT_TRUE(printed(std::string(server::kPageLoadFailure) + "user error (disk full)"));
  EXPECT_EQ(response.body, "processed page");
  EXPECT_EQ(stubs.count("process"), 1);
  EXPECT_EQ(read_file(state_file("day-Bob-7-3.state")), "fromList []\n");
}

TEST_F(PagePipelineTest, ASnapshotWithoutStatusSkipsTheRecord) {
  // The status cannot be parsed, so there is no snapshot to record the page against: the page load
  // call is left out, but the page is still fetched and processed.
  server.on("GET", "/api.php", FakeResponse::ok("not json"));
  orv::RefType ref = record();
  orv::PageOutcome outcome = ref.processPage(ref, orv::make_uri("/main.php"), std::nullopt);
  EXPECT_TRUE(outcome.ok);
  EXPECT_TRUE(printed_start(std::string(server::kSnapshotFailure) + "PageErrorException"));
  EXPECT_EQ(stubs.count("page load"), 0);
  EXPECT_EQ(stubs.count("process"), 1);
}

TEST_F(PagePipelineTest, TheStatusIsCachedUntilAPageIsFetched) {
  orv::RefType ref = record();
  std::string status = ref.readstatus(ref);
  EXPECT_EQ(status.rfind("{\"status\":{\"name\":\"Bob\"", 0), 0u);
  ref.readstatus(ref);
  ref.nochangeRawRetrievePage(ref, orv::make_uri("/main.php"), std::nullopt);
  // One status request for two reads and a fetch: the second read came from the cache, and
  // nochangeRawRetrievePage left that cache alone.
  EXPECT_EQ(hits("/api.php"), 1);
  EXPECT_EQ(session.statusCache->get().status, status);

  ref.rawRetrievePage(ref, orv::make_uri("/main.php"), std::nullopt);
  // The refresh that the fetch started fills the cache again.
  for (int i = 0; i < 200 && hits("/api.php") < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  quiesce();
  EXPECT_EQ(hits("/api.php"), 2);
  EXPECT_EQ(session.statusCache->get().status, status);
  // The refreshed cache answers this read, so the count stays at 2.
  ref.readstatus(ref);
  EXPECT_EQ(hits("/api.php"), 2);
}

TEST_F(PagePipelineTest, AStatusFetchedAcrossAPageIsNotKept) {
  server.on("GET", "/api.php", FakeResponse::ok("{\"status\":\"old\"}").with_delay(300));
  orv::RefType ref = record();
  std::string slow;
  std::thread reader([&] { slow = server::proxy_read_status(ref); });
  // The clearing must fall between the request's arrival and its answer, which the 300 ms delay
  // holds back. Cleared before the reader had asked, the cache could rightly keep the old status
  // and the check below would fail.
  ASSERT_TRUE(server.wait_for_requests(1));
  server::clear_status_cache(session);  // a page was fetched while the status was on its way
  reader.join();
  EXPECT_EQ(slow, "{\"status\":\"old\"}");
  EXPECT_FALSE(session.statusCache->get().status);

  // Nothing clears the cache during this read, so its status is both returned and kept.
  server.on("GET", "/api.php", FakeResponse::ok("{\"status\":\"new\"}"));
  EXPECT_EQ(server::proxy_read_status(ref), "{\"status\":\"new\"}");
  EXPECT_EQ(session.statusCache->get().status, "{\"status\":\"new\"}");
}

// A request refreshes the status once, after its answer (when its thread drains
// what it put off), however many pages it fetched; a request after that
// refreshes again.
TEST_F(PagePipelineTest, OneRefreshAfterTheAnswerServesEveryFetchOfTheRequest) {
  orv::RefType ref = record();
  ref.rawRetrievePage(ref, orv::make_uri("/main.php"), std::nullopt);
  ref.rawRetrievePage(ref, orv::make_uri("/main.php"), std::nullopt);
  // The refresh waits in the holder: nothing runs or waits in the pool, and
  // the game has not been asked.
  EXPECT_TRUE(lanes->general.idle());
  EXPECT_EQ(hits("/api.php"), 0);
  EXPECT_FALSE(session.statusCache->get().status);

  // The order matters: draining releases the refresh that this thread put off, and quiesce() then
  // waits for it to finish. Two fetches end in a single status request.
  orv::drain_deferred_work();
  quiesce();
  EXPECT_EQ(hits("/api.php"), 1);
  EXPECT_TRUE(session.statusCache->get().status);

  ref.rawRetrievePage(ref, orv::make_uri("/main.php"), std::nullopt);
  quiesce();
  EXPECT_EQ(hits("/api.php"), 2);
  EXPECT_TRUE(session.statusCache->get().status);
}

TEST_F(PagePipelineTest, AFailedRefreshIsPrintedAndLeavesTheCacheEmpty) {
  orv::RefType ref = record();
  // Changed only in this record, so the refresh it starts asks with a cookie the game does not
  // know.
  ref.connection.cookie = "PHPSESSID=gone";  // the game has ended the session
  ref.rawRetrievePage(ref, orv::make_uri("/main.php"), std::nullopt);
  orv::drain_deferred_work();
  // The failure is printed from another thread, so the line is polled for, at most 200 times 10 ms
  // or about two seconds. The check after the loop is what fails if it did not come.
  for (int i = 0; i < 200 && !printed("status retrieval connection error: NotLoggedInException"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(printed("status retrieval connection error: NotLoggedInException"));
  EXPECT_FALSE(session.statusCache->get().status);
}

}  // namespace
}  // namespace velmora::testing
