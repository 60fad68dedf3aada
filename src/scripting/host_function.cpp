#include "scripting/host_function.h"

#include <array>
#include <atomic>
#include <cstddef>
#include <cstring>
#include <memory>
#include <unordered_set>
#include <utility>

#include "scripting/state_data.h"

namespace velmora::scripting {

namespace {

std::atomic<ExceptionText> exception_render{nullptr};

using Handle = HostHandle;

struct Block {
  Handle* handle;  // null once released
};

// The state's handles, kept where no script can reach them (a script can put
// the metatable on any userdata, and can strip it from a host function so that
// its block goes without "__gc" and its address is reused); a handle stays
// allocated until it is released, so only a genuine block can hold a listed one.
// Nullptr for a state that newstate did not make.
std::unordered_set<const Handle*>* handle_table(lua_State* L) {
  StateData* data = state_data(L);
  return data != nullptr ? &data->handles : nullptr;
}

// The registry's value under the key, pushed.
void push_registry_entry(lua_State* L, const char* key) {
  lua_pushlightuserdata(L, const_cast<char*>(key));
  lua_rawget(L, LUA_REGISTRYINDEX);
}

// A userdata of that size under the key in the registry, which holds it until
// the state closes and then calls its finalizer.
void make_registry_finalizer(lua_State* L, const char* key, std::size_t size, lua_CFunction finalizer) {
  lua_pushlightuserdata(L, const_cast<char*>(key));
  lua_newuserdata(L, size);
  lua_createtable(L, 0, 1);
  lua_pushcfunction(L, finalizer);
  lua_setfield(L, -2, "__gc");
  lua_setmetatable(L, -2);
  lua_rawset(L, LUA_REGISTRYINDEX);
}

// Registry key of the userdata whose "__gc" takes thmethod__gc off the shared
// metatable as the state closes.
const char close_marker_key = 0;

// Lua 5.1 finalizes the newest userdata first. The marker is newer than the
// host functions and older than anything a script makes, so every finalizer of
// the script's has run, seeing the metatable as it always was, before this
// one; after it come the blocks, which now go without a call and stay listed
// until the close has ended and releases them together. Hooks are off in
// finalizers. The marker holds nothing: called by hand on anything, it can at
// most leave the blocks to that release.
int lift_host_finalizer(lua_State* L) {
  push_registry_entry(L, &close_marker_key);
  bool marker = lua_type(L, 1) == LUA_TUSERDATA && lua_rawequal(L, 1, -1);
  lua_pop(L, 1);
  if (!marker) return 0;
  lua_pushstring(L, kImportedFunctionMetatable);
  lua_rawget(L, LUA_REGISTRYINDEX);
  if (lua_istable(L, -1)) {
    lua_pushliteral(L, "__gc");
    lua_rawget(L, -2);
    bool ours = lua_tocfunction(L, -1) == thmethod__gc;
    lua_pop(L, 1);
    if (ours) {
      lua_pushliteral(L, "__gc");
      lua_pushnil(L);
      lua_rawset(L, -3);
    }
  }
  lua_pop(L, 1);
  return 0;
}

bool wears_imported_metatable(LuaState L, int idx) {
  if (!lua_getmetatable(L, idx)) return false;
  lua_pushstring(L, kImportedFunctionMetatable);
  lua_rawget(L, LUA_REGISTRYINDEX);
  bool same = lua_rawequal(L, -1, -2) != 0;
  lua_pop(L, 2);
  return same;
}

Block* imported_function_at(LuaState L, int idx) {
  if (lua_type(L, idx) != LUA_TUSERDATA || lua_objlen(L, idx) != sizeof(Block)) return nullptr;
  auto* block = static_cast<Block*>(lua_touserdata(L, idx));
  std::unordered_set<const Handle*>* table = handle_table(L);
  if (table == nullptr || !table->contains(block->handle)) return nullptr;
  if (!wears_imported_metatable(L, idx)) return nullptr;
  return block;
}

// The time of one host call, which does not count as the state's Lua time.
// Host functions run none of their state's Lua but what their reading of its
// values calls (a metamethod); the hook charges such a call in full. A nested
// script run has a state, and a clock, of its own.
class HostCallTime {
 public:
  explicit HostCallTime(lua_State* L) : data_(state_data(L)) {
    if (data_ != nullptr) data_->time.enter_host();
  }
  // Runs too when a Lua error unwinds the call.
  ~HostCallTime() {
    if (data_ != nullptr) data_->time.leave_host();
  }
  HostCallTime(const HostCallTime&) = delete;
  HostCallTime& operator=(const HostCallTime&) = delete;

 private:
  StateData* data_;
};

// Runs a raw function for Lua, with escaping exceptions turned into an error
// value and -1.
int run_guarded(const RawHostFunction& fn, LuaState L) {
  HostCallTime timing(L);
  try {
    return fn(L);
  } catch (const std::exception& e) {
    return push_failure(L, e);
  }
}

// The one place where a host function's outcome becomes a Lua error. Lua
// would otherwise read below the frame for a count beyond the stack, or raise
// the function slot itself for a negative count on an empty stack.
int finish_call(lua_State* L, int count) {
  if (count < 0) {
    if (lua_gettop(L) == 0) lua_pushstring(L, "host function failed without an error value");
    return lua_error(L);
  }
  if (count > lua_gettop(L))
    return luaL_error(L, "host function gave %d results but only %d values are on its stack", count,
                      lua_gettop(L));
  return count;
}

// The pool behind newcfunction: one fixed C entry per slot.
constexpr size_t kCFunctionSlots = 32;
thread_local std::array<Handle, kCFunctionSlots> cfunction_slots;

template <size_t N>
int cfunction_slot(lua_State* L) {
  int count;
  {
    Handle fn = cfunction_slots[N];
    if (fn) {
      count = run_guarded(*fn, L);
    } else {
      lua_pushstring(L, "released C function called");
      count = -1;
    }
  }
  return finish_call(L, count);
}

template <size_t... N>
constexpr std::array<lua_CFunction, sizeof...(N)> make_slot_entries(std::index_sequence<N...>) {
  return {&cfunction_slot<N>...};
}

constexpr std::array<lua_CFunction, kCFunctionSlots> slot_entries =
    make_slot_entries(std::make_index_sequence<kCFunctionSlots>{});

}  // namespace

void set_exception_text(ExceptionText render) { exception_render.store(render); }

std::string exception_text(const std::exception& e) {
  ExceptionText render = exception_render.load();
  return render != nullptr ? render(e) : std::string(e.what());
}

int push_failure(LuaState L, const std::exception& e) {
  try {
    pushstring(L, exception_text(e));
  } catch (const std::exception&) {
    lua_pushstring(L, "host function failed");
  }
  return -1;
}

void pushhostfunction(LuaState L, const std::string&, RawHostFunction fn) {
  std::unordered_set<const Handle*>* listed = handle_table(L);
  if (listed == nullptr) throw ScriptingError("pushhostfunction: the state was not made by newstate");
  std::unordered_set<const Handle*>& table = *listed;
  auto handle = std::make_unique<Handle>(std::make_shared<const RawHostFunction>(std::move(fn)));
  table.reserve(table.size() + 1);  // so that listing it below cannot fail
  auto* block = static_cast<Block*>(lua_newuserdata(L, sizeof(Block)));
  block->handle = nullptr;
  if (luaL_newmetatable(L, kImportedFunctionMetatable) != 0) {
    lua_pushcfunction(L, thmethod__gc);
    lua_setfield(L, -2, "__gc");
    lua_pushcfunction(L, hostcallwrapper);
    lua_setfield(L, -2, "__call");
  }
  lua_setmetatable(L, -2);
  // Listed only once Lua can no longer fail here, so every listed handle is
  // in a block.
  table.insert(handle.get());
  block->handle = handle.release();
}

void release_host_functions_together(LuaState L) {
  make_registry_finalizer(L, &close_marker_key, 0, lift_host_finalizer);
}

void push_host_finalizer_tables(LuaState L) {
  push_registry_entry(L, &close_marker_key);
  if (!lua_isuserdata(L, -1) || !lua_getmetatable(L, -1)) lua_pushnil(L);
  lua_remove(L, -2);
  lua_pushstring(L, kImportedFunctionMetatable);
  lua_rawget(L, LUA_REGISTRYINDEX);
}

int hostcallwrapper(lua_State* L) { return finish_call(L, thmethod__call(L)); }

int thmethod__call(LuaState L) {
  Block* block = imported_function_at(L, 1);
  if (block == nullptr) {
    luaL_where(L, 1);
    lua_pushstring(L, kNoHostFunction);
    lua_concat(L, 2);
    return -1;
  }
  Handle keep = *block->handle;
  lua_remove(L, 1);
  return run_guarded(*keep, L);
}

int thmethod__gc(LuaState L) {
  Block* block = imported_function_at(L, 1);
  if (block == nullptr) return 0;
  const Handle* handle = std::exchange(block->handle, nullptr);
  handle_table(L)->erase(handle);
  delete handle;
  return 0;
}

int argumenterror(LuaState L, int idx, const std::string& message) {
  // Formats as luaL_argerror does, from the running function's own frame.
  lua_Debug ar;
  if (!lua_getstack(L, 0, &ar)) {
    lua_pushfstring(L, "bad argument #%d (%s)", idx, message.c_str());
    return -1;
  }
  lua_getinfo(L, "n", &ar);
  if (ar.namewhat != nullptr && std::strcmp(ar.namewhat, "method") == 0) {
    --idx;  // the receiver is not counted
    if (idx == 0) {
      luaL_where(L, 1);
      lua_pushfstring(L, "calling '%s' on bad self (%s)", ar.name, message.c_str());
      lua_concat(L, 2);
      return -1;
    }
  }
  luaL_where(L, 1);
  lua_pushfstring(L, "bad argument #%d to '%s' (%s)", idx, ar.name != nullptr ? ar.name : "?",
                  message.c_str());
  lua_concat(L, 2);
  return -1;
}

lua_CFunction newcfunction(RawHostFunction fn) {
  for (size_t i = 0; i < kCFunctionSlots; ++i) {
    if (!cfunction_slots[i]) {
      cfunction_slots[i] = std::make_shared<const RawHostFunction>(std::move(fn));
      return slot_entries[i];
    }
  }
  throw ScriptingError("newcfunction: all " + std::to_string(kCFunctionSlots) + " C functions are in use");
}

void freecfunction(lua_CFunction f) {
  for (size_t i = 0; i < kCFunctionSlots; ++i) {
    if (slot_entries[i] == f) cfunction_slots[i].reset();
  }
}

}  // namespace velmora::scripting
