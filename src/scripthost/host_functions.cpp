#include "scripthost/host_functions.h"

#include <exception>
#include <string>

#include "orv/console.h"
#include "orv/types.h"
#include "platform/logging.h"
#include "scripting/host_function.h"

namespace velmora::scripthost {

void register_stack_function(scripting::LuaState L, const RunContext& ctx, const StackEntry& entry) {
  // Two pointers: small enough for std::function to hold without allocating.
  const StackEntry* e = &entry;
  const RunContext* c = &ctx;
  scripting::pushhostfunction(L, entry.name, [e, c](scripting::LuaState S) -> int {
    try {
      int count = e->fn(S, *c);
      std::string message(kRunLuaFunctionLog);
      message += e->name;
      platform::lua_log_line(c->ref, message, [] {});
      return count;
    } catch (const std::exception& failure) {
      std::string text = orv::show_exception(failure);
      scripting::pushstring(S, text);
      orv::print_line(std::string(kLuaErrorLine) + text);
      return -1;
    }
  });
  scripting::setglobal(L, entry.name);
}

void register_debug_print(scripting::LuaState L, const orv::RefType& ref) {
  const orv::RefType* r = &ref;
  scripting::registerhostfunction(L, "velmora_debug_print", [r](std::string text) -> void {
    platform::lua_log_line(*r, std::string(kDebugPrintLog) + text, [] {});
  });
}

void install_exception_text() {
  static const bool installed = (scripting::set_exception_text(&orv::show_exception), true);
  (void)installed;
}

}  // namespace velmora::scripthost
