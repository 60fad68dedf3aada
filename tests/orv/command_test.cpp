/*
 * Covers sending a chat command and reading the answer, from the encoding of the query to the
 * player id found in the reply. A whois first fetches the chat pane for its hash and then submits
 * the command with it, so the fake games serve both pages. An id comes back when the reply holds
 * exactly one matching player link, and nothing when it holds none or two.
 */
#include "orv/command.h"

#include <gtest/gtest.h>

#include "orv/connection.h"
#include "orv/network.h"
#include "orv/uri.h"
#include "support/fake_game_record.h"
#include "orv/form_encoding.h"

namespace velmora::orv {
namespace {

using velmora::testing::FakeGame;

// Bytes that may not stand raw become percent escapes one by one, so \xe9 turns into %E9, while a
// space becomes a plus. An empty name or value still leaves its equals sign.
TEST(ChatFormEncode, KeepsUriCharactersButTheFormSeparatorsFragmentAndBrackets) {
  struct Case {
    Params pairs;
    std::string encoded;
  };
  const Case cases[] = {
      {{{"pwd", "0af"}, {"graf", "/whois Two Words"}}, "pwd=0af&graf=/whois+Two+Words"},
      {{{"graf", "a&b=c+d#e"}}, "graf=a%26b%3Dc%2Bd%23e"},
      {{{"graf", "-._~:/?@!$'()*,;"}}, "graf=-._~:/?@!$'()*,;"},
      // Raw, a bracket is not allowed in a query and the chat URI would be refused.
      {{{"graf", "/whois [a]"}}, "graf=/whois+%5Ba%5D"},
      {{{"graf", "%\"<>\\^`{|}\t\n\xe9"}}, "graf=%25%22%3C%3E%5C%5E%60%7B%7C%7D%09%0A%E9"},
      {{{"a b", ""}, {"", "?"}}, "a+b=&=?"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.encoded);
    EXPECT_EQ(chat_form_encode(c.pairs), c.encoded);
  }
}

const char* const kPane = "<script>var pwdhash = \"00ff\";</script>";

// The target is part of what is matched: a link aimed at chatpane gives no id.
std::string player_link(const std::string& id) {
  return "<a target=mainpane href=\"showplayer.php?who=" + id + "\">";
}

TEST(Whois, SendsTheCommandAndReadsASinglePlayerLink) {
  struct Case {
    const char* what;
    std::string name;
    std::string reply;
    std::optional<std::int64_t> id;
    std::string graf;  // as the command goes on the wire
  };
  const Case cases[] = {
      {"one player", "Some Body", "<font>" + player_link("1234567") + "Some Body</a> (#1234567)</font>", 1234567,
       "/whois+Some+Body"},
      {"no player", "Some Body", "<font color=green>Unknown player.</font>", std::nullopt, "/whois+Some+Body"},
      {"two players", "Some Body", player_link("12") + "A</a> and " + player_link("34") + "B</a>", std::nullopt,
       "/whois+Some+Body"},
      {"link of another frame", "Some Body", "<a target=chatpane href=\"showplayer.php?who=5\">", std::nullopt,
       "/whois+Some+Body"},
      // Brackets may not stand raw in a query; encoded, the command is sent.
      {"brackets", "[x]", player_link("42") + "[x]</a>", 42, "/whois+%5Bx%5D"},
      {"brackets reversed", "a]b[c", player_link("43") + "a]b[c</a>", 43, "/whois+a%5Db%5Bc"},
      {"fragment and brackets", "#1 [fan]", player_link("44") + "#1 [fan]</a>", 44, "/whois+%231+%5Bfan%5D"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeGame game;
    game.serve("/charpane.php", kPane);
    game.serve("/submitnewchat.php", c.reply);
    EXPECT_EQ(whois_player_id(c.name, game.record()), c.id);
    // Checks the order as well as the number of requests: the pane must come first, because its
    // hash goes into the pwd field.
    EXPECT_EQ(game.requests(),
              (std::vector<std::string>{"/charpane.php", "/submitnewchat.php?pwd=00ff&graf=" + c.graf}));
  }
}

TEST(Whois, PaneWithoutAHashSendsAQuestionMark) {
  FakeGame game;
  game.serve("/charpane.php", "<html></html>");
  game.serve("/submitnewchat.php", player_link("7"));
  EXPECT_EQ(get_pwdhash(game.record()), "?");
  EXPECT_EQ(whois_player_id("a#b&c", game.record()), 7);
  // Only the last request is compared, since the calls above fetch the pane as well. In the name,
  // a raw # would start a fragment and a raw & would begin a new field.
  EXPECT_EQ(game.requests().back(), "/submitnewchat.php?pwd=?&graf=/whois+a%23b%26c");
}

}  // namespace
}  // namespace velmora::orv
