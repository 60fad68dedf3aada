/*
 * Checks which host functions a script of each kind finds among its globals. One chunk, built from
 * the full name list, returns the type of every name; it runs once per kind, and each answer is
 * matched by position with what the common set and the kind's own set promise. A name missing from
 * the full list is not checked, so a new host function belongs there as well as in the sets.
 */
#include "scripthost/function_sets.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "script_host_fixture.h"

namespace velmora::scripthost {
namespace {

// The order here is the order of the chunk's return values, which the test relies on to pair
// answers with names.
const std::vector<std::string> kEveryHostFunction = {
    "make_href", "get_semirare_encounters", "get_inventory_counts", "get_status_info", "get_item_data_by_id",
    "get_item_data_by_name", "get_fallback_choicespoilers", "get_pulverize_groups", "get_current_velmora_version",
    "get_latest_velmora_version", "set_state", "get_state", "can_read_state", "reset_fight_state", "submit_page",
    "parse_table_string", "get_recipes", "get_character_name", "get_player_id", "set_chat_state", "get_chat_state",
    "velmora_debug_print"};

const std::set<std::string> kCommon = {
    "make_href", "get_semirare_encounters", "get_inventory_counts", "get_status_info", "get_item_data_by_id",
    "get_item_data_by_name", "get_fallback_choicespoilers", "get_pulverize_groups", "get_current_velmora_version",
    "get_latest_velmora_version", "velmora_debug_print"};

TEST_F(ScriptHostTest, EachKindSeesTheCommonFunctionsAndItsOwnSetOnly) {
  struct Case {
    std::string_view kind;
    std::set<std::string> own;
  };
  const Case cases[] = {
      {kKindAutomate, {"set_state", "get_state", "can_read_state", "submit_page", "parse_table_string", "get_recipes"}},
      {kKindIntercept, {"set_state", "get_state", "can_read_state", "submit_page", "parse_table_string", "get_recipes"}},
      {kKindPrinter, {"get_state", "reset_fight_state", "get_recipes", "can_read_state", "parse_table_string"}},
      {kKindProcess,
       {"set_state", "get_state", "reset_fight_state", "get_recipes", "can_read_state", "parse_table_string"}},
      {kKindWhenever,
       {"get_character_name", "get_player_id", "set_chat_state", "get_chat_state", "parse_table_string"}},
  };
  std::string chunk = "local out = {}\n";
  for (const std::string& name : kEveryHostFunction) chunk += "out[#out + 1] = type(" + name + ")\n";
  // type() gives a string even for an absent global, so the table has no holes and unpack returns
  // one value per name.
  chunk += "return unpack(out)";
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.kind));
    ReturnedValues got = values(c.kind, chunk);
    ASSERT_EQ(got.size(), kEveryHostFunction.size());
    for (size_t i = 0; i < got.size(); ++i) {
      const std::string& name = kEveryHostFunction[i];
      // For kKindWhenever, get_chat_state must be "userdata" and get_state "nil": a function
      // offered by mistake fails as surely as a missing one.
      bool offered = kCommon.count(name) > 0 || c.own.count(name) > 0;
      EXPECT_EQ(got[i], offered ? "userdata" : "nil") << name;
    }
  }
}

TEST_F(ScriptHostTest, CallingAFunctionTheKindDoesNotOfferIsAnOrdinaryScriptError) {
  // The name is simply an unset global, so the message is Lua's own and not one from the host.
  script_result_error error = failure(kKindWhenever, "return get_state('day', 'x')");
  EXPECT_NE(error.message.find("attempt to call global 'get_state' (a nil value)"), std::string::npos)
      << error.message;
}

}  // namespace
}  // namespace velmora::scripthost
