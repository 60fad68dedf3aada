/*
 * Turns host functions into constant rows and registers them as Lua globals, one set of rows at a
 * time. A row pairs a global's name with a registration routine chosen at compile time from the
 * function's type, so adding a function means adding a row and listing it in a set.
 * function_set_of gives the index into kSets that register_script_functions takes. Registration
 * stores the slot's address and not a run, so a state can be filled first and each call finds the
 * run bound at that moment.
 */
#include "scripthost/function_sets.h"

#include <span>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>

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

// One host function as a row: its global's name and how it is registered.
struct Row {
  // The wrapper of a stack-level function keeps a pointer to this entry, so a row has to live as
  // long as any state it was registered in. For a typed function the body is null and only the
  // name is used.
  StackEntry entry;  // the name, and the body of a stack-level function
  void (*registration)(LuaState, const RunSlot&, const Row&);
};

void register_stack_row(LuaState L, const RunSlot& slot, const Row& row) {
  register_stack_function(L, slot, row.entry);
}

// A typed function as a script calls it: its parameters are the script's
// arguments, but a first one that is the run's record or settings, which comes
// from the run bound to the slot.
template <auto Fn, typename Signature = decltype(Fn)>
struct Typed;

// The general case: every parameter comes from the script. The two specializations below are more
// specialized, so they win when the first parameter is the record or the settings.
template <auto Fn, typename R, typename... A>
struct Typed<Fn, R (*)(A...)> {
  static void register_row(LuaState L, const RunSlot&, const Row& row) {
    // Decaying makes a const std::string& parameter a std::string owned by the call, so the
    // reference Fn receives stays valid until it returns.
    registerhostfunction(L, row.entry.name, [](std::decay_t<A>... args) -> R { return Fn(std::move(args)...); });
  }
};

// For example get_player_id(ref, name) leaves A as the name alone, and a script calls
// get_player_id(name).
template <auto Fn, typename R, typename... A>
struct Typed<Fn, R (*)(const orv::RefType&, A...)> {
  static void register_row(LuaState L, const RunSlot& slot, const Row& row) {
    // Only the slot's address is captured; context() runs on each call and raises when no run is
    // bound. The slot must therefore outlive the registered function.
    const RunSlot* s = &slot;
    registerhostfunction(L, row.entry.name,
                         [s](std::decay_t<A>... args) -> R { return Fn(s->context().ref, std::move(args)...); });
  }
};

template <auto Fn, typename R, typename... A>
struct Typed<Fn, R (*)(const ScriptHostSettings&, A...)> {
  static void register_row(LuaState L, const RunSlot& slot, const Row& row) {
    const RunSlot* s = &slot;
    registerhostfunction(L, row.entry.name,
                         [s](std::decay_t<A>... args) -> R { return Fn(s->context().settings, std::move(args)...); });
  }
};

// The row of a function: a stack-level one reads its own arguments.
template <auto Fn>
constexpr Row row(const char* name) {
  // The stack-level test has to come first: a StackFunction would also match the general Typed,
  // which would treat its state and context as script arguments.
  if constexpr (std::is_same_v<decltype(Fn), StackFunction>) return {{name, Fn}, register_stack_row};
  else return {{name, nullptr}, Typed<Fn>::register_row};
}

// The rows are namespace-scope constants, which gives them the lasting addresses that the sets and
// the stack-level wrappers hold. Several sets can point to one row, as all four do to
// kParseTableString.
constexpr Row kMakeHref = row<make_href>("make_href");
constexpr Row kGetSemirareEncounters = row<get_semirare_encounters>("get_semirare_encounters");
constexpr Row kGetInventoryCounts = row<get_inventory_counts>("get_inventory_counts");
constexpr Row kGetStatusInfo = row<get_status_info>("get_status_info");
constexpr Row kGetItemDataById = row<get_item_data_by_id>("get_item_data_by_id");
constexpr Row kGetItemDataByName = row<get_item_data_by_name>("get_item_data_by_name");
constexpr Row kGetFallbackChoicespoilers = row<get_fallback_choicespoilers>("get_fallback_choicespoilers");
constexpr Row kGetPulverizeGroups = row<get_pulverize_groups>("get_pulverize_groups");
constexpr Row kGetCurrentVersion = row<get_current_velmora_version>("get_current_velmora_version");
constexpr Row kGetLatestVersion = row<get_latest_velmora_version>("get_latest_velmora_version");
constexpr Row kSetState = row<set_state>("set_state");
constexpr Row kGetState = row<get_state>("get_state");
constexpr Row kCanReadState = row<can_read_state>("can_read_state");
constexpr Row kResetFightState = row<reset_fight_state>("reset_fight_state");
constexpr Row kSubmitPage = row<submit_page>("submit_page");
constexpr Row kParseTableString = row<parse_table_string>("parse_table_string");
constexpr Row kGetRecipes = row<get_recipes>("get_recipes");
constexpr Row kGetCharacterName = row<get_character_name>("get_character_name");
constexpr Row kGetPlayerId = row<get_player_id>("get_player_id");
constexpr Row kSetChatState = row<set_chat_state>("set_chat_state");
constexpr Row kGetChatState = row<get_chat_state>("get_chat_state");

// The common functions, then the sets, in their order of registration;
// intercept.lua and automate.lua share theirs.
constexpr const Row* kCommonSet[] = {&kMakeHref,           &kGetSemirareEncounters,     &kGetInventoryCounts,
                                     &kGetStatusInfo,      &kGetItemDataById,           &kGetItemDataByName,
                                     &kGetFallbackChoicespoilers, &kGetPulverizeGroups, &kGetCurrentVersion,
                                     &kGetLatestVersion};
constexpr const Row* kRequestSet[] = {&kSetState,   &kGetState,         &kCanReadState,
                                      &kSubmitPage, &kParseTableString, &kGetRecipes};
constexpr const Row* kPrinterSet[] = {&kGetState, &kResetFightState, &kGetRecipes, &kCanReadState, &kParseTableString};
// The printer set with set_state in front; printer.lua can read and reset state but is not offered
// set_state.
constexpr const Row* kProcessSet[] = {&kSetState,   &kGetState,     &kResetFightState,
                                      &kGetRecipes, &kCanReadState, &kParseTableString};
constexpr const Row* kChatSet[] = {&kGetCharacterName, &kGetPlayerId, &kSetChatState, &kGetChatState,
                                   &kParseTableString};

void register_rows(LuaState L, const RunSlot& slot, std::span<const Row* const> rows) {
  for (const Row* r : rows) r->registration(L, slot, *r);
}

struct KindSet {
  std::string_view kind;
  int set;
};

// The position here is the set number used in kKindSets, so reordering one table means renumbering
// the other.
constexpr std::span<const Row* const> kSets[kFunctionSets] = {kRequestSet, kPrinterSet, kProcessSet, kChatSet};

constexpr KindSet kKindSets[] = {{kKindAutomate, 0}, {kKindIntercept, 0}, {kKindPrinter, 1}, {kKindProcess, 2},
                                 {kKindWhenever, 3}};

}  // namespace

// Raising for an unknown kind means that a number returned from here is a valid index: "printer"
// gives 1, which selects kPrinterSet.
int function_set_of(std::string_view kind) {
  for (const KindSet& entry : kKindSets)
    if (entry.kind == kind) return entry.set;
  throw std::logic_error("register_script_functions: no function set for the kind " + orv::vt::show_string(kind));
}

void register_common_functions(LuaState L, const RunSlot& slot) { register_rows(L, slot, kCommonSet); }

// The index is not checked, so it must lie in 0 to kFunctionSets - 1.
void register_script_functions(int set, LuaState L, const RunSlot& slot) { register_rows(L, slot, kSets[set]); }

}  // namespace velmora::scripthost
