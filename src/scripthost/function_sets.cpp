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
using Registration = void (*)(LuaState, const RunContext&);

void register_set_state(LuaState L, const RunContext& ctx) {
  const orv::RefType* r = &ctx.ref;
  registerhostfunction(L, "set_state", [r](std::string stateset, std::string key, std::string value) -> void {
    set_state(*r, stateset, key, value);
  });
}

void register_get_state(LuaState L, const RunContext& ctx) {
  const orv::RefType* r = &ctx.ref;
  registerhostfunction(L, "get_state", [r](std::string stateset, std::string key) -> std::string {
    return get_state(*r, stateset, key);
  });
}

void register_can_read_state(LuaState L, const RunContext& ctx) {
  const orv::RefType* r = &ctx.ref;
  registerhostfunction(L, "can_read_state", [r]() -> std::string { return can_read_state(*r); });
}

void register_reset_fight_state(LuaState L, const RunContext& ctx) {
  const orv::RefType* r = &ctx.ref;
  registerhostfunction(L, "reset_fight_state", [r]() -> void { reset_fight_state(*r); });
}

void register_submit_page(LuaState L, const RunContext& ctx) { register_stack_function(L, ctx, kSubmitPage); }

void register_parse_table_string(LuaState L, const RunContext&) {
  registerhostfunction(L, "parse_table_string", [](std::string text) -> std::string {
    return parse_table_string(text);
  });
}

void register_get_recipes(LuaState L, const RunContext& ctx) {
  const orv::RefType* r = &ctx.ref;
  registerhostfunction(L, "get_recipes", [r]() -> std::string { return get_recipes(*r); });
}

void register_get_character_name(LuaState L, const RunContext& ctx) {
  const orv::RefType* r = &ctx.ref;
  registerhostfunction(L, "get_character_name", [r]() -> std::string { return get_character_name(*r); });
}

void register_get_player_id(LuaState L, const RunContext& ctx) {
  const orv::RefType* r = &ctx.ref;
  registerhostfunction(L, "get_player_id", [r](std::string name) -> std::string { return get_player_id(*r, name); });
}

void register_set_chat_state(LuaState L, const RunContext& ctx) {
  const orv::RefType* r = &ctx.ref;
  registerhostfunction(L, "set_chat_state",
                       [r](std::string key, std::string value) -> void { set_chat_state(*r, key, value); });
}

void register_get_chat_state(LuaState L, const RunContext& ctx) {
  const orv::RefType* r = &ctx.ref;
  registerhostfunction(L, "get_chat_state", [r](std::string key) -> std::string { return get_chat_state(*r, key); });
}

// The sets in their order of registration; intercept.lua and automate.lua
// share theirs.
constexpr Registration kRequestSet[] = {register_set_state,   register_get_state,          register_can_read_state,
                                        register_submit_page, register_parse_table_string, register_get_recipes};
constexpr Registration kPrinterSet[] = {register_get_state, register_reset_fight_state, register_get_recipes,
                                        register_can_read_state, register_parse_table_string};
constexpr Registration kProcessSet[] = {register_set_state,      register_get_state,         register_reset_fight_state,
                                        register_get_recipes,    register_can_read_state,    register_parse_table_string};
constexpr Registration kChatSet[] = {register_get_character_name, register_get_player_id, register_set_chat_state,
                                     register_get_chat_state, register_parse_table_string};

struct KindSet {
  std::string_view kind;
  std::span<const Registration> set;
};

constexpr KindSet kKindSets[] = {{kKindAutomate, kRequestSet},
                                 {kKindIntercept, kRequestSet},
                                 {kKindPrinter, kPrinterSet},
                                 {kKindProcess, kProcessSet},
                                 {kKindWhenever, kChatSet}};

}  // namespace

void register_common_functions(LuaState L, const RunContext& ctx) {
  register_stack_function(L, ctx, kMakeHref);
  register_stack_function(L, ctx, kGetSemirareEncounters);
  register_stack_function(L, ctx, kGetInventoryCounts);
  register_stack_function(L, ctx, kGetStatusInfo);
  register_stack_function(L, ctx, kGetItemDataById);
  register_stack_function(L, ctx, kGetItemDataByName);
  register_stack_function(L, ctx, kGetFallbackChoicespoilers);
  register_stack_function(L, ctx, kGetPulverizeGroups);
  registerhostfunction(L, "get_current_velmora_version", []() -> std::string { return get_current_velmora_version(); });
  const ScriptHostSettings* settings = &ctx.settings;
  registerhostfunction(L, "get_latest_velmora_version",
                       [settings]() -> std::string { return get_latest_velmora_version(*settings); });
}

void register_script_functions(std::string_view kind, LuaState L, const RunContext& ctx) {
  for (const KindSet& entry : kKindSets) {
    if (entry.kind != kind) continue;
    for (Registration registration : entry.set) registration(L, ctx);
    return;
  }
  throw std::logic_error("register_script_functions: no function set for the kind " + orv::vt::show_string(kind));
}

}  // namespace velmora::scripthost
