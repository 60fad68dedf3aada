#include "orv/api.h"

#include <gtest/gtest.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "orv/connection.h"
#include "orv/connection_exception.h"
#include "orv/json_depth.h"
#include "orv/network.h"
#include "orv/types.h"
#include "orv/version.h"
#include "support/console_capture.h"
#include "support/fake_game_record.h"

namespace velmora::orv {
namespace {

using velmora::testing::ConsoleCapture;
using velmora::testing::FakeGame;

// Compact JSON text keeps the member order and shows the value types, so one string comparison
// covers a whole value.
std::string encode(const rapidjson::Value& v) {
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
  v.Accept(writer);
  return std::string(buffer.GetString(), buffer.GetSize());
}

// The readers take the status text only from readstatus.
RefType status_record(std::string text) {
  RefType ref;
  // The lambda holds its own copy of the text, so the record may outlive the argument.
  ref.readstatus = [text](const RefType&) { return text; };
  return ref;
}

TEST(ApiReaders, StatusIsTheFirstStatusMemberUnchanged) {
  auto ref = status_record(R"({"inventory":{},"status":{"hp":"10","n":[1,2.5,null]},"status":2})");
  EXPECT_EQ(encode(get_api_status(ref)), R"({"hp":"10","n":[1,2.5,null]})");
  EXPECT_EQ(encode(get_api_status(status_record(R"( {"status":"x"} )"))), R"("x")");
}

// The result is a list of pairs, not a map, so a repeated id keeps both places: {"5":1,"5":2}
// gives 5 twice, each time with the count 1.
TEST(ApiReaders, InventoryPairsInMemberOrder) {
  struct Case {
    const char* what;
    const char* status;
    std::vector<std::pair<std::int64_t, std::int64_t>> pairs;
  };
  const Case cases[] = {
      {"number and digit string", R"({"inventory":{"1":3,"250":"12"}})", {{1, 3}, {250, 12}}},
      {"empty", R"({"inventory":{}})", {}},
      {"order kept, not sorted", R"({"inventory":{"9":1,"10":2,"2":3}})", {{9, 1}, {10, 2}, {2, 3}}},
      {"repeated id counts its first value", R"({"inventory":{"5":1,"5":2}})", {{5, 1}, {5, 1}}},
      {"fraction truncated", R"({"inventory":{"7":2.9}})", {{7, 2}}},
      {"first inventory member", R"({"inventory":{"1":1},"inventory":{"2":2}})", {{1, 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(get_api_inventory(status_record(c.status)), c.pairs);
  }
}

TEST(ApiReaders, ALargeInventoryKeepsOrderAndFirstValues) {
  std::string status = R"({"inventory":{)";
  std::vector<std::pair<std::int64_t, std::int64_t>> expected;
  for (int id = 1; id <= 5000; ++id) {
    // Odd ids carry a number, three times the id, and even ids a digit string: 3 gets 9 and 4 gets
    // "4".
    status += "\"" + std::to_string(id) + "\":" + (id % 2 ? std::to_string(id * 3) : "\"" + std::to_string(id) + "\"") + ",";
    expected.emplace_back(id, id % 2 ? id * 3 : id);
  }
  // Repeats far from their first occurrence, with values that would fail.
  status += R"("1":true,"4999":"x","5000":[]}})";
  // The repeats take the first counts, so 4999 gives 14997 again and its later "x" does no harm.
  expected.insert(expected.end(), {{1, 3}, {4999, 4999 * 3}, {5000, 5000}});
  EXPECT_EQ(get_api_inventory(status_record(status)), expected);
}

// The status in these objects is usable, so get_api_status succeeds where the inventory fails.
// With both id and count bad, the error is the one for the id, which shows that the id is parsed
// first.
TEST(ApiReaders, ShapeFailuresNameTheReader) {
  struct Case {
    const char* what;
    const char* status;
    const char* inventoryError;  // what the inventory failure text contains
  };
  const Case cases[] = {
      {"id not a number", R"({"status":{},"inventory":{"x1":3}})", "read_e error: for type "},
      {"count not digits", R"({"status":{},"inventory":{"1":"3a"}})", "read_e error: for type "},
      {"count neither number nor string", R"({"status":{},"inventory":{"1":true}})", "get_api_inventory"},
      {"id read before its count", R"({"status":{},"inventory":{"x":true}})", "read_e error: for type "},
      {"no inventory", R"({"status":{}})", "get_api_inventory"},
      {"inventory not an object", R"({"status":{},"inventory":[]})", "get_api_inventory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto ref = status_record(c.status);
    EXPECT_EQ(encode(get_api_status(ref)), "{}");
    try {
      get_api_inventory(ref);
      ADD_FAILURE() << "no failure";
    } catch (const std::exception& e) {
      EXPECT_NE(std::string(e.what()).find(c.inventoryError), std::string::npos) << e.what();
    }
  }
  // The length 14 keeps the NUL byte and the x after it; without it the string would end at the
  // NUL and be a valid document.
  for (const std::string& text : {std::string("[1]"), std::string("<html>"), std::string(""),
                                 std::string("{\"status\":1} x"), std::string("{\"status\":1}\0x", 14)}) {
    SCOPED_TRACE(text);
    EXPECT_THROW(get_api_status(status_record(text)), UserError);
    EXPECT_THROW(get_api_inventory(status_record(text)), UserError);
  }
  EXPECT_THROW(get_api_status(status_record(R"({"inventory":{}})")), UserError);
}

// A status member nested to the given depth, counting the outer object.
std::string nested_status(int depth) {
  // The outer object is the first level, so depth 3 puts [[]] under status.
  return "{\"status\":" + std::string(depth - 1, '[') + std::string(depth - 1, ']') + ",\"inventory\":{}}";
}

TEST(ApiReaders, NestingBeyondTheLimitIsRefusedNotRecursedInto) {
  auto fine = status_record(nested_status(kMaxJsonDepth));
  EXPECT_EQ(encode(get_api_status(fine)).size(), 2u * (kMaxJsonDepth - 1));
  EXPECT_TRUE(get_api_inventory(fine).empty());
  // Brackets inside strings are text, not nesting.
  const std::string brackets(100000, '[');
  // The escaped quote before the closing one must not end the string early, or text and structure
  // would be told apart wrongly from there on.
  EXPECT_TRUE(get_api_inventory(status_record("{\"status\":\"" + brackets + "\\\"\",\"inventory\":{}}")).empty());

  // One level too many tests the exact boundary, and 100000 a depth that could exhaust the stack
  // if a reader recursed into it.
  for (int depth : {kMaxJsonDepth + 1, 100000}) {
    SCOPED_TRACE(depth);
    auto deep = status_record(nested_status(depth));
    // The unary plus turns each lambda into a plain function pointer, giving the list a single
    // element type.
    for (auto read : {+[](const RefType& r) { get_api_status(r); }, +[](const RefType& r) { get_api_inventory(r); }}) {
      try {
        read(deep);
        ADD_FAILURE() << "no failure";
      } catch (const UserError& e) {
        EXPECT_NE(std::string(e.what()).find("status is not JSON (nested deeper than 200 levels)"), std::string::npos)
            << e.what();
      }
    }
  }
}

TEST(ApiFetch, GivesAnObjectReplyUnchanged) {
  FakeGame game;
  const std::string reply = " {\"status\":{\"a\":1},\"inventory\":{\"1\":\"2\"}}\n";
  game.serve("/api.php", reply);
  // The outer space and newline come back too: the text is passed on, not written out again from a
  // parsed value.
  EXPECT_EQ(fetch_api_status(game.record()), reply);
  EXPECT_EQ(game.requests(), (std::vector<std::string>{std::string("/api.php?what=status,inventory&for=velmora+") +
                                                       release_version + "+by+Ulvric&format=json"}));
}

TEST(ApiFetch, ReplyThatIsNotAnObjectPrintsItAndRaisesPageError) {
  for (const std::string& reply : {std::string("[1,2]"), std::string("<html><body>The game is down.</body></html>"),
                                  std::string(""), std::string("{\"a\":1} {}"), std::string("{\"a\":1}\0{}", 10),
                                  std::string("[1]\nFAKE LINE"),
                                  nested_status(100000)}) {
    SCOPED_TRACE(reply.substr(0, 60));
    FakeGame game;
    game.serve("/api.php", reply);
    ConsoleCapture console;
    try {
      fetch_api_status(game.record());
      ADD_FAILURE() << "no exception";
    } catch (const ConnectionException& e) {
      EXPECT_EQ(e.kind(), ConnectionException::Kind::PageError);
      EXPECT_EQ(e.payload(), "api returned: " + reply);
    }
    // One line, so the block is written whole; the game's text in it writes no
    // line of its own.
    EXPECT_EQ(console.lines(), (std::vector<std::string>{"API status,inventory returned:\n  ===\n\n" +
                                                         escape_controls(reply) + "\n\n  ===\n\n"}));
  }
}

}  // namespace
}  // namespace velmora::orv
