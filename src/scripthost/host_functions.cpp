/*
 * Binds host functions to a Lua state so that a C++ failure reaches the script as a Lua error.
 * Stack-level functions share one wrapper that finds the run through the slot, while print is a
 * raw C function that handles its own failures. In both, the exception is caught first and the
 * error is signalled after the handler has ended.
 */
#include "scripthost/host_functions.h"

#include <exception>
#include <new>
#include <stdexcept>
#include <string>

#include "orv/console.h"
#include "orv/types.h"
#include "platform/logging.h"
#include "scripting/host_function.h"

namespace velmora::scripthost {

const RunContext& RunSlot::context() const {
  if (ctx_ == nullptr) throw std::logic_error("host function called outside a script run");
  return *ctx_;
}

void register_stack_function(scripting::LuaState L, const RunSlot& slot, const StackEntry& entry) {
  // Two pointers: small enough for std::function to hold without allocating.
  const StackEntry* e = &entry;
  const RunSlot* s = &slot;
  scripting::pushhostfunction(L, entry.name, [e, s](scripting::LuaState S) -> int {
    try {
      // Looked up inside the try, so a call with no run bound also ends as a script error.
      const RunContext& c = s->context();
      int count = e->fn(S, c);
      std::string message(kRunLuaFunctionLog);
      message += e->name;
      // Logged only after the function has returned, so a failing call leaves no such line.
      platform::lua_log_line(c.ref, message, [] {});
      return count;
    } catch (const std::exception& failure) {
      std::string text = orv::show_exception(failure);
      scripting::pushstring(S, text);
      orv::print_line(std::string(kLuaErrorLine) + text);
      // The negative count marks failure, with the text pushed above as the error value.
      return -1;
    }
  });
  scripting::setglobal(L, entry.name);
}

void register_debug_print(scripting::LuaState L, const orv::RefType& ref) {
  // The function keeps the record's address, so the record must outlive it.
  const orv::RefType* r = &ref;
  scripting::registerhostfunction(L, "velmora_debug_print", [r](std::string text) -> void {
    platform::lua_log_line(*r, std::string(kDebugPrintLog) + text, [] {});
  });
}

namespace {

int out_of_memory(lua_State* L) {
  scripting::pushstring(L, "not enough memory");
  return scripting::error(L);
}

// print(1, nil) builds "1", a tab and "nil"; without arguments an empty line is printed.
int console_print(lua_State* L) {
  int count = scripting::gettop(L);
  std::string line;
  for (int i = 1; i <= count; ++i) {
    scripting::getglobal(L, "tostring");
    scripting::pushvalue(L, i);
    // On failure the error value is on top of the stack and is raised again unchanged.
    if (scripting::call(L, 1, 1) != 0) return scripting::error(L);
    if (!scripting::isstring(L, -1)) {
      scripting::pushstring(L, "'tostring' must return a string to 'print'");
      return scripting::error(L);
    }
    // The host's own memory running out is the script's error, raised once
    // nothing of the host's is left to unwind but the line.
    bool fits = true;
    try {
      if (i > 1) line += '\t';
      line += scripting::tostring(L, -1);
    } catch (const std::bad_alloc&) {
      fits = false;
    }
    if (!fits) return out_of_memory(L);
    // Drops the converted text, so the stack holds just the arguments again before the next one.
    scripting::pop(L, 1);
  }
  bool printed = true;
  try {
    orv::print_line(line);
  } catch (const std::exception&) {
    printed = false;
  }
  if (!printed) return out_of_memory(L);
  return 0;
}

}  // namespace

void register_console_print(scripting::LuaState L) {
  scripting::pushcfunction(L, &console_print);
  scripting::setglobal(L, "print");
}

void install_exception_text() {
  // The static's initializer runs once, even with several threads calling.
  static const bool installed = (scripting::set_exception_text(&orv::show_exception), true);
  (void)installed;
}

}  // namespace velmora::scripthost
