/*
 * Answers two script calls by fetching through the run's ref and pushing one result, inside a log
 * wrapper that carries the function's name. The returned 1 is the number of Lua results.
 */
#include "scripthost/status_getters.h"

#include <cstdint>
#include <utility>
#include <vector>

#include "orv/api.h"
#include "platform/logging.h"
#include "scripthost/script_values.h"
#include "scripting/lua_api.h"
#include "scripting/stack_value.h"

namespace velmora::scripthost {

using namespace velmora::scripting;

int get_status_info(LuaState L, const RunContext& ctx) {
  return platform::lua_log_line(ctx.ref, "get_status_info", [&] {
    rapidjson::Document status = orv::get_api_status(ctx.ref);
    push_json_value(L, status);
    return 1;
  });
}

int get_inventory_counts(LuaState L, const RunContext& ctx) {
  return platform::lua_log_line(ctx.ref, "get_inventory_counts", [&] {
    // Fetched before the table is made, so a throwing fetch leaves nothing half built on the
    // stack.
    std::vector<std::pair<std::int64_t, std::int64_t>> inventory = orv::get_api_inventory(ctx.ref);
    newtable(L);
    for (const auto& [id, count] : inventory) {
      StackValue<lua_Integer>::push(L, static_cast<lua_Integer>(id));
      StackValue<lua_Integer>::push(L, static_cast<lua_Integer>(count));
      // Counts are not summed: a repeated id keeps its last count.
      settable(L, -3);
    }
    return 1;
  });
}

}  // namespace velmora::scripthost
