/*
 * Checks that chat state is kept per character in a file below the state directory, and that
 * player ids are looked up through the game's whois command. Calls go either through Lua, with
 * text() and values() running a snippet, or straight to the C++ functions with ref. ChatTest gives
 * the connection a character name, on which the state file's name depends; the game's replies are
 * faked.
 */
#include "scripthost/chat_functions.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "scripthost/function_sets.h"
#include "script_host_fixture.h"

namespace velmora::scripthost {
namespace {

using testing::FakeResponse;

class ChatTest : public ScriptHostTest {
 protected:
  ChatTest() { ref.connection.characterName = "Quendry"; }
  std::string chat_file() const { return env.base() + "state/chat-Quendry.state"; }
};

TEST_F(ChatTest, ChatStateLivesInTheCharactersFile) {
  EXPECT_EQ(text(kKindWhenever, "return get_chat_state('missing')"), "");
  EXPECT_EQ(console.lines(), (std::vector<std::string>{"State file chat-Quendry.state does not already exist."}));
  EXPECT_FALSE(std::filesystem::exists(chat_file()));

  // The second value for b replaces the first, and the empty value for a is stored and not
  // dropped. The file lists a before b, although b was set first.
  values(kKindWhenever, "set_chat_state('b', 'two'); set_chat_state('a', ''); set_chat_state('b', 'x\"y')");
  EXPECT_EQ(testing::read_file(chat_file()), "fromList [(\"a\",\"\"),(\"b\",\"x\\\"y\")]\n");
  EXPECT_EQ(values(kKindWhenever, "return get_chat_state('a'), get_chat_state('b'), get_character_name()"),
            (ReturnedValues{"", "x\"y", "Quendry"}));
}

TEST_F(ChatTest, AnotherSessionOfTheCharacterSharesTheFile) {
  set_chat_state(ref, "seen", "yes");
  orv::RefType other = ref;
  // With session data of its own, the copy cannot get the value from the first session's data and
  // has to find it in the character's file.
  other.sessionData = orv::make_session_data();
  EXPECT_EQ(get_chat_state(other, "seen"), "yes");
}

TEST_F(ChatTest, WithoutACharacterNameNothingIsReadOrWritten) {
  ref.connection.characterName.reset();
  EXPECT_THROW(get_character_name(ref), std::exception);
  EXPECT_THROW(get_chat_state(ref, "k"), std::exception);
  EXPECT_THROW(set_chat_state(ref, "k", "v"), std::exception);
  EXPECT_TRUE(console.lines().empty());
  EXPECT_FALSE(std::filesystem::exists(env.base() + "state"));
}

TEST_F(ChatTest, AChatFileThatDoesNotReadFailsAndIsLeftAsItWas) {
  std::filesystem::create_directories(env.base() + "state");
  // The second line feed at the end makes the text unreadable as state. Setting a value must then
  // fail too, since writing would replace content that could not be read.
  testing::write_file(chat_file(), "fromList [(\"a\",\"b\")]\n\n");
  EXPECT_THROW(get_chat_state(ref, "a"), std::exception);
  EXPECT_THROW(set_chat_state(ref, "a", "c"), std::exception);
  EXPECT_EQ(testing::read_file(chat_file()), "fromList [(\"a\",\"b\")]\n\n");
}

TEST_F(ChatTest, PlayerIdsComeFromTheOnePlayerLinkOfTheWhoisReply) {
  game.on("GET", "/charpane.php", FakeResponse::ok("var pwdhash = \"0123abcd\";"));
  struct Case {
    const char* reply;
    const char* id;
  };
  // Leading zeros go, so 00123 becomes 123. No player link, or more than one, gives -1 rather than
  // a guess.
  const Case cases[] = {
      {"<a target=mainpane href=\"showplayer.php?who=00123\"><b>Bob</b></a>", "123"},
      {"Unknown player.", "-1"},
      {"<a target=mainpane href=\"showplayer.php?who=1\">a</a> <a target=mainpane href=\"showplayer.php?who=2\">b</a>",
       "-1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    game.on("GET", "/submitnewchat.php", FakeResponse::ok(c.reply));
    EXPECT_EQ(text(kKindWhenever, "return get_player_id('Bob Smith')"), c.id);
  }
  std::optional<testing::RecordedRequest> last = game.last_request();
  ASSERT_TRUE(last);
  EXPECT_EQ(last->target, "/submitnewchat.php?pwd=0123abcd&graf=/whois+Bob+Smith");
}

TEST_F(ChatTest, AFailedWhoisFailsTheCall) {
  game.on("GET", "/charpane.php", FakeResponse::redirect("/login.php"));
  game.on("GET", "/login.php", FakeResponse::ok("log in"));
  // pcall returns false and the error; the false shows up here as nullopt.
  EXPECT_EQ(values(kKindWhenever, "return pcall(get_player_id, 'Bob')"),
            (ReturnedValues{std::nullopt, "NotLoggedInException"}));
}

}  // namespace
}  // namespace velmora::scripthost
