// The chat paths: one fetch over the chat connection, chat.lua over new
// messages only, no headers, and nothing of the page road.
#include <gtest/gtest.h>

#include "server/road_fixture.h"

namespace velmora::testing {
namespace {

using ChatRoadTest = RoadTest;

TEST_F(ChatRoadTest, NewMessagesPassThroughChatLua) {
  stubs.give("chat", "rewritten");
  orv::Response response = chat("/newchatmessages.php?lasttime=5");
  EXPECT_EQ(show(response), "200\n\nrewritten");
  ServiceCall call = *stubs.first("chat");
  EXPECT_EQ(call.requestUri, "/newchatmessages.php?lasttime=5");
  EXPECT_EQ(call.pageUri, base() + "newchatmessages.php?lasttime=5");
  EXPECT_EQ(call.text, "<!--lastseen:0-->");
  EXPECT_EQ(call.params, (orv::Params{{"lasttime", "5"}, {"lasttime", "5"}}));
  EXPECT_FALSE(call.stateAvailable);
}

TEST_F(ChatRoadTest, AChatLuaFailureLeavesTheServersText) {
  stubs.fail("chat", {"Lua chat call error, return values = []", ""});
  EXPECT_EQ(show(chat("/newchatmessages.php")), "200\n\n<!--lastseen:0-->");
  EXPECT_TRUE(printed("chat error: Lua chat call error, return values = []\n"));
}

TEST_F(ChatRoadTest, OtherChatPathsAreRelayedUnchanged) {
  server.on("GET", "/favicon.ico", FakeResponse::ok("icon bytes \x01\xff"));
  EXPECT_EQ(show(chat("/favicon.ico")), "200\n\nicon bytes \x01\xff");
  EXPECT_EQ(show(chat("/submitnewchat.php?pwd=" + game->pwd_hash + "&graf=hello")),
            "200\n\n<font color=blue>hello</font> <a href=\"chat.php\">Back</a>");
  EXPECT_EQ(stubs.count("chat"), 0);
  // No state, no turn log, no save, and the status cache is left alone.
  EXPECT_TRUE(stubs.names().empty());
  EXPECT_FALSE(std::filesystem::exists(env.base() + "state/session-" + session_id() + ".state"));
  EXPECT_EQ(session.statusCache->get().generation, 0u);
  EXPECT_EQ(hits("/api.php"), 0);
}

TEST_F(ChatRoadTest, TheChatPathsAreExactlyThree) {
  for (const char* path : {"/favicon.ico", "/newchatmessages.php", "/submitnewchat.php"})
    EXPECT_TRUE(server::is_chat_path(path)) << path;
  for (const char* path : {"/Favicon.ico", "/newchatmessages.php/", "/chat.php", ""})
    EXPECT_FALSE(server::is_chat_path(path)) << path;
}

}  // namespace
}  // namespace velmora::testing
