/*
 * Fills a Lua state with the globals a script may call. A kind name becomes a set number in
 * function_set_of, and register_script_functions runs that set's registrations after
 * register_common_functions has put in the shared ones. Functions that work on the Lua stack
 * themselves go through register_stack_function; the others are lambdas whose signatures give the
 * script's argument and result types. The closures that need the run hold the slot's address and
 * ask it for the context at call time, so a state can be filled before its run is bound, and the
 * slot must not move or die while the state can still call them.
 */
#include "scripthost/function_sets.h"

#include <span>
#include <stdexcept>
#include <string>

#include "orv/value_text.h"
#include "scripthost/chat_functions.h"
#include "scripthost/game_data.h"
#include "scripthost/link_building.h"
#include "scripthost/page_submission.h"
#include "scripthost/state_access.h"
#include "scripthost/status_getters.h"
#include "scripthost/table_text.h"
#include "scripthost/versions.h"
#include "scripting/host_function.h"

namespace velmora::scripthost {

using scripting::LuaState;
using scripting::registerhostfunction;

namespace {

// These entries sit at namespace scope because register_stack_function keeps the address of the
// entry it is given; a local or temporary one would dangle by the time a script calls it.
constexpr StackEntry kMakeHref{"make_href", make_href};
constexpr StackEntry kGetSemirareEncounters{"get_semirare_encounters", get_semirare_encounters};
constexpr StackEntry kGetInventoryCounts{"get_inventory_counts", get_inventory_counts};
constexpr StackEntry kGetStatusInfo{"get_status_info", get_status_info};
constexpr StackEntry kGetItemDataById{"get_item_data_by_id", get_item_data_by_id};
constexpr StackEntry kGetItemDataByName{"get_item_data_by_name", get_item_data_by_name};
constexpr StackEntry kGetFallbackChoicespoilers{"get_fallback_choicespoilers", get_fallback_choicespoilers};
constexpr StackEntry kGetPulverizeGroups{"get_pulverize_groups", get_pulverize_groups};
constexpr StackEntry kSubmitPage{"submit_page", submit_page};

// Each registration binds its function to the run's record.
using Registration = void (*)(LuaState, const RunSlot&);

// Only the pointer is captured, and context() runs inside each call. Reading the context here
// instead would raise, since no run need be bound while the state is being filled.
void register_set_state(LuaState L, const RunSlot& slot) {
  const RunSlot* s = &slot;
  registerhostfunction(L, "set_state", [s](std::string stateset, std::string key, std::string value) -> void {
    set_state(s->context().ref, stateset, key, value);
  });
}

void register_get_state(LuaState L, const RunSlot& slot) {
  const RunSlot* s = &slot;
  registerhostfunction(L, "get_state", [s](std::string stateset, std::string key) -> std::string {
    return get_state(s->context().ref, stateset, key);
  });
}

void register_can_read_state(LuaState L, const RunSlot& slot) {
  const RunSlot* s = &slot;
  registerhostfunction(L, "can_read_state", [s]() -> std::string { return can_read_state(s->context().ref); });
}

void register_reset_fight_state(LuaState L, const RunSlot& slot) {
  const RunSlot* s = &slot;
  registerhostfunction(L, "reset_fight_state", [s]() -> void { reset_fight_state(s->context().ref); });
}

void register_submit_page(LuaState L, const RunSlot& slot) { register_stack_function(L, slot, kSubmitPage); }

// The slot is unused: the result depends on the text alone, so this function needs no bound run.
void register_parse_table_string(LuaState L, const RunSlot&) {
  registerhostfunction(L, "parse_table_string", [](std::string text) -> std::string {
    return parse_table_string(text);
  });
}

void register_get_recipes(LuaState L, const RunSlot& slot) {
  const RunSlot* s = &slot;
  registerhostfunction(L, "get_recipes", [s]() -> std::string { return get_recipes(s->context().ref); });
}

void register_get_character_name(LuaState L, const RunSlot& slot) {
  const RunSlot* s = &slot;
  registerhostfunction(L, "get_character_name", [s]() -> std::string { return get_character_name(s->context().ref); });
}

void register_get_player_id(LuaState L, const RunSlot& slot) {
  const RunSlot* s = &slot;
  registerhostfunction(L, "get_player_id", [s](std::string name) -> std::string { return get_player_id(s->context().ref, name); });
}

// Chat state is addressed by key alone, where set_state also takes the name of a state set.
void register_set_chat_state(LuaState L, const RunSlot& slot) {
  const RunSlot* s = &slot;
  registerhostfunction(L, "set_chat_state",
                       [s](std::string key, std::string value) -> void { set_chat_state(s->context().ref, key, value); });
}

void register_get_chat_state(LuaState L, const RunSlot& slot) {
  const RunSlot* s = &slot;
  registerhostfunction(L, "get_chat_state", [s](std::string key) -> std::string { return get_chat_state(s->context().ref, key); });
}

// The sets in their order of registration; intercept.lua and automate.lua
// share theirs.
constexpr Registration kRequestSet[] = {register_set_state,   register_get_state,          register_can_read_state,
                                        register_submit_page, register_parse_table_string, register_get_recipes};
// There is no set_state here, so a printer script can read state and reset the fight state, but
// the name set_state is nil to it.
constexpr Registration kPrinterSet[] = {register_get_state, register_reset_fight_state, register_get_recipes,
                                        register_can_read_state, register_parse_table_string};
// The printer's functions plus set_state. submit_page is left to the request set.
constexpr Registration kProcessSet[] = {register_set_state,      register_get_state,         register_reset_fight_state,
                                        register_get_recipes,    register_can_read_state,    register_parse_table_string};
// General state is out of reach here: chat scripts get the chat-state pair in place of set_state
// and get_state.
constexpr Registration kChatSet[] = {register_get_character_name, register_get_player_id, register_set_chat_state,
                                     register_get_chat_state, register_parse_table_string};

// Ties a kind to its index in kSets.
struct KindSet {
  std::string_view kind;
  int set;
};

// The position in this array is the set number, so its order has to agree with the numbers in
// kKindSets. A set added here also needs kFunctionSets raised; raising that count alone would
// leave an empty span that registers nothing.
constexpr std::span<const Registration> kSets[kFunctionSets] = {kRequestSet, kPrinterSet, kProcessSet, kChatSet};

// For example, "intercept" gives 0 and so kRequestSet, while "whenever" gives 3 and so kChatSet.
constexpr KindSet kKindSets[] = {{kKindAutomate, 0}, {kKindIntercept, 0}, {kKindPrinter, 1}, {kKindProcess, 2},
                                 {kKindWhenever, 3}};

}  // namespace

// The comparison is exact and case-sensitive: "printer" gives 1, "Printer" raises.
int function_set_of(std::string_view kind) {
  for (const KindSet& entry : kKindSets)
    if (entry.kind == kind) return entry.set;
  throw std::logic_error("register_script_functions: no function set for the kind " + orv::vt::show_string(kind));
}

void register_common_functions(LuaState L, const RunSlot& slot) {
  register_stack_function(L, slot, kMakeHref);
  register_stack_function(L, slot, kGetSemirareEncounters);
  register_stack_function(L, slot, kGetInventoryCounts);
  register_stack_function(L, slot, kGetStatusInfo);
  register_stack_function(L, slot, kGetItemDataById);
  register_stack_function(L, slot, kGetItemDataByName);
  register_stack_function(L, slot, kGetFallbackChoicespoilers);
  register_stack_function(L, slot, kGetPulverizeGroups);
  // The current version needs nothing from the run, so nothing is captured; the latest one below
  // reads the run's settings and therefore goes through the slot.
  registerhostfunction(L, "get_current_velmora_version", []() -> std::string { return get_current_velmora_version(); });
  const RunSlot* s = &slot;
  registerhostfunction(L, "get_latest_velmora_version",
                       [s]() -> std::string { return get_latest_velmora_version(s->context().settings); });
}

// The set number is used as an index without a check, so it must be 0 to kFunctionSets - 1, as
// function_set_of gives it.
void register_script_functions(int set, LuaState L, const RunSlot& slot) {
  for (Registration registration : kSets[set]) registration(L, slot);
}

}  // namespace velmora::scripthost
