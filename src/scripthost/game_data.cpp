/*
 * Turns cached game data into Lua tables, or plain text for the recipes. Each getter does its work
 * in a lambda handed to lua_log_line, whose result becomes its own: for the stack-level ones the
 * number of values left for the script. Files are parsed in full before the first table is pushed,
 * and a read failure leaves as an exception, which register_stack_function turns into a script
 * error for the stack-level getters.
 */
#include "scripthost/game_data.h"

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "platform/logging.h"
#include "scripthost/read_value.h"
#include "scripthost/script_values.h"
#include "scripthost/session_cache.h"
#include "scripthost/text_file.h"
#include "scripting/lua_api.h"
#include "scripting/stack_value.h"

namespace velmora::scripthost {

using namespace velmora::scripting;

namespace {

using ChoiceRecords = std::vector<orv::Params>;
using PulverizeGroups = std::vector<std::pair<std::string, std::vector<std::int64_t>>>;

// The file's text read strictly at the shape; a failure names the file.
template <class T>
T read_data_file(const char* path) {
  return read_e<T>(read_text_file(path), path);
}

// The reference points into the record, so it must not outlive it. If a field name occurs twice,
// the first one counts.
const std::string& required_field(const orv::Params& record, const char* name) {
  for (const auto& [field, value] : record)
    if (field == name) return value;
  throw ReadError(std::string("a record of ") + kChoiceSpoilersFile + " has no \"" + name + "\" field");
}

// The record found, pushed, or no result.
int push_found(LuaState L, const orv::Params* record) {
  if (record == nullptr) return 0;
  push_string_record(L, *record);
  return 1;
}

}  // namespace

int get_item_data_by_id(LuaState L, const RunContext& ctx) {
  return platform::lua_log_line(ctx.ref, "get_item_data_by_id", [&] {
    std::optional<lua_Integer> id = StackValue<lua_Integer>::peek(L, 1);
    if (!id) return 0;
    // Lookup and push stay in one expression, so that whatever load_item_tables returns is still
    // alive while push_found reads the record.
    return push_found(L, load_item_tables(ctx.ref)->by_id.find(static_cast<std::int64_t>(*id)));
  });
}

int get_item_data_by_name(LuaState L, const RunContext& ctx) {
  return platform::lua_log_line(ctx.ref, "get_item_data_by_name", [&] {
    std::optional<std::string> name = StackValue<std::string>::peek(L, 1);
    if (!name) return 0;
    return push_found(L, load_item_tables(ctx.ref)->by_name.find(*name));
  });
}

int get_semirare_encounters(LuaState L, const RunContext& ctx) {
  return platform::lua_log_line(ctx.ref, "get_semirare_encounters", [&] {
    push_string_array(L, read_data_file<std::vector<std::string>>(kSemiraresFile));
    return 1;
  });
}

int get_fallback_choicespoilers(LuaState L, const RunContext& ctx) {
  return platform::lua_log_line(ctx.ref, "get_fallback_choicespoilers", [&] {
    ChoiceRecords records = read_data_file<ChoiceRecords>(kChoiceSpoilersFile);
    newtable(L);
    // An absolute index, since the pushes below would shift a relative one such as -1.
    int result = gettop(L);
    for (const orv::Params& record : records) {
      // Record values are strings, so each is parsed a second time at its own shape: the text 17
      // becomes the integer key 17. If two records share a choice number, the later one replaces
      // the earlier.
      std::int64_t choice = read_e<std::int64_t>(required_field(record, "choice number"));
      std::vector<std::string> spoilers = read_e<std::vector<std::string>>(required_field(record, "spoilers"));
      StackValue<lua_Integer>::push(L, static_cast<lua_Integer>(choice));
      push_string_array(L, spoilers);
      settable(L, result);
    }
    return 1;
  });
}

int get_pulverize_groups(LuaState L, const RunContext& ctx) {
  return platform::lua_log_line(ctx.ref, "get_pulverize_groups", [&] {
    PulverizeGroups groups = read_data_file<PulverizeGroups>(kPulverizeGroupsFile);
    newtable(L);
    int result = gettop(L);
    lua_Integer k = 0;
    for (const auto& [label, ids] : groups) {
      // The key goes on before its table because settable takes the key below the value.
      // Incrementing first makes the groups start at 1, as Lua sequences do.
      StackValue<lua_Integer>::push(L, ++k);
      newtable(L);
      int group = gettop(L);
      pushstring(L, "label");
      pushstring(L, label);
      settable(L, group);
      pushstring(L, "items");
      newtable(L);
      int items = gettop(L);
      // Ids become keys, so a script can test items[id] directly and a repeated id collapses into
      // one entry.
      for (std::int64_t id : ids) {
        StackValue<lua_Integer>::push(L, static_cast<lua_Integer>(id));
        pushboolean(L, true);
        settable(L, items);
      }
      // The stack here is result, k, group, "items", items. This call stores items in group and
      // pops two; the next stores group under k, leaving result on top.
      settable(L, group);
      settable(L, result);
    }
    return 1;
  });
}

std::string get_recipes(const orv::RefType& ref) {
  return platform::lua_log_line(ref, "get_recipes", [] { return read_text_file(kRecipesFile); });
}

}  // namespace velmora::scripthost
