/*
 * Runs Lua chunks against a fake game server and checks what the api.php reply turns into on the
 * script's side. A test queues a JSON reply with serve_status, the script function asks
 * ref.readstatus for the text, and the values the chunk returns are compared as strings. The hook
 * fetches afresh by default, and one test swaps in a cached road to count requests. Replies of the
 * wrong shape or nested too deeply must end as Lua errors that a script can catch.
 */
#include "scripthost/status_getters.h"

#include <gtest/gtest.h>

#include "orv/api.h"
#include "scripthost/function_sets.h"
#include "script_host_fixture.h"

namespace velmora::scripthost {
namespace {

using testing::FakeResponse;

class StatusTest : public ScriptHostTest {
 protected:
  StatusTest() {
    // A test may assign this hook again after the constructor has run, as the cached one below
    // does.
    ref.readstatus = [](const orv::RefType& r) { return orv::fetch_api_status(r); };
  }
  void serve_status(const std::string& json) { game.on("GET", "/api.php", FakeResponse::ok(json)); }
};

TEST_F(StatusTest, TheStatusObjectReachesTheScriptAsTables) {
  // The key "a" stands twice and s.a must be 2, so the last duplicate wins here. The null inside
  // "holes" keeps its place: index 2 is nil and index 3 still holds 3.
  serve_status(
      "{\"status\":{\"name\":\"Quendry\",\"level\":\"7\",\"hp\":12,\"ratio\":0.1,\"big\":1e2,\"flags\":[true,false],"
      "\"none\":null,\"holes\":[1,null,3],\"a\":1,\"a\":2,\"empty\":{},\"list\":[]},\"inventory\":{}}");
  const char* chunk =
      "local s = get_status_info()\n"
      "return s.name, s.level, type(s.hp), s.hp, s.ratio == 0.1 and 'tenth' or 'other', s.big,\n"
      "       tostring(s.flags[1]) .. ',' .. tostring(s.flags[2]), tostring(s.none), tostring(s.holes[2]), s.holes[3],\n"
      "       s.a, type(s.empty), next(s.list) == nil and 'empty' or 'filled'";
  EXPECT_EQ(values(kKindPrinter, chunk), (ReturnedValues{"Quendry", "7", "number", "12", "tenth", "100", "true,false",
                                                        "nil", "nil", "3", "2", "table", "empty"}));
}

TEST_F(StatusTest, InventoryCountsAreKeyedByNumber) {
  // Here the first duplicate wins, unlike in the status object: key 7 gives 2, not 5. The JSON
  // keys are strings, yet only inv[1234] finds the count and inv['1234'] gives nil.
  serve_status("{\"status\":{},\"inventory\":{\"1234\":\"3\",\"7\":2,\"7\":5}}");
  EXPECT_EQ(values(kKindWhenever,
                   "local inv = get_inventory_counts('ignored')\n"
                   "return inv[1234], inv['1234'], inv[7], inv[8]"),
            (ReturnedValues{"3", std::nullopt, "2", std::nullopt}));
  serve_status("{\"status\":{},\"inventory\":{}}");
  EXPECT_EQ(text(kKindWhenever, "return tostring(next(get_inventory_counts()))"), "nil");
}

TEST_F(StatusTest, TwoCallsOnTheCachedRoadFetchTheStatusOnce) {
  serve_status("{\"status\":{\"hp\":1},\"inventory\":{}}");
  ref.readstatus = [](const orv::RefType& r) {
    std::lock_guard<std::mutex> guard(*r.sessionData.statusLock);
    std::optional<std::string> cached = r.sessionData.statusCache->get().status;
    // The assignment inside the braces fills both the local and the stored entry, so the return
    // can dereference cached on either path.
    if (!cached) r.sessionData.statusCache->set({cached = orv::fetch_api_status(r), 0});
    return *cached;
  };
  EXPECT_EQ(values(kKindPrinter, "return get_status_info().hp, get_status_info().hp, get_inventory_counts()[1]"),
            (ReturnedValues{"1", "1", std::nullopt}));
  EXPECT_EQ(game.hits("/api.php"), 1);
}

TEST_F(StatusTest, StatusThatCannotBeReadFailsTheCall) {
  struct Case {
    const char* reply;
    const char* call;
  };
  const Case cases[] = {
      {"not json", "get_status_info"},
      {"{\"inventory\":{}}", "get_status_info"},
      {"{\"status\":{}}", "get_inventory_counts"},
      {"{\"status\":{},\"inventory\":[]}", "get_inventory_counts"},
      {"{\"status\":{},\"inventory\":{\"x\":1}}", "get_inventory_counts"},
      {"{\"status\":{},\"inventory\":{\"1\":\"many\"}}", "get_inventory_counts"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    serve_status(c.reply);
    // The inner parentheses cut pcall's results down to its first, the success flag.
    EXPECT_EQ(text(kKindPrinter, std::string("return tostring((pcall(") + c.call + ")))"), "false");
    // The script catches the error itself, yet the console still gets a line. Lines pile up over
    // the cases, so only the last is looked at.
    EXPECT_TRUE(console.lines().back().starts_with("lua error: ")) << console.lines().back();
  }
}

TEST_F(StatusTest, DeepJsonIsRefusedWithoutACrash) {
  struct Case {
    int depth;
    bool read;
  };
  // The reply's own object is a level too: a status 199 deep makes a reply 200 deep.
  const Case cases[] = {{199, true}, {200, false}, {5000, false}, {1000000, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.depth);
    // With depth 200 the whole reply is 201 levels deep and is refused. At a million levels, a
    // parser that recursed without a limit would overflow its stack.
    serve_status("{\"status\":" + std::string(c.depth, '[') + std::string(c.depth, ']') + ",\"inventory\":{}}");
    EXPECT_EQ(text(kKindPrinter, "return tostring((pcall(get_status_info)))"), c.read ? "true" : "false");
  }
}

}  // namespace
}  // namespace velmora::scripthost
