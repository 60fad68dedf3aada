#include "scripting/finalizer_watch.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iterator>
#include <vector>

#include "scripting/host_function.h"
#include "scripting/lua_api.h"

namespace velmora::scripting {

namespace {

// This thread's live watches.
thread_local std::vector<UserdataWatch*> watches;

// The library's own entry point of that name, behind this program's.
template <class Fn>
Fn next_entry(const char* name) {
  void* entry = ::dlsym(RTLD_NEXT, name);
  if (entry == nullptr) {
    std::fprintf(stderr, "the Lua library has no entry point %s\n", name);
    std::abort();
  }
  return reinterpret_cast<Fn>(entry);
}

// Registry key of the table that holds the watched tables in order.
const char watch_key = 0;

}  // namespace

UserdataWatch::UserdataWatch(const void* allocator_data) : data_(allocator_data) { watches.push_back(this); }

UserdataWatch::~UserdataWatch() { std::erase(watches, this); }

void count_userdata_change(lua_State* L) {
  if (watches.empty()) return;
  const void* data = allocator_data(L);
  for (UserdataWatch* watch : watches)
    if (watch->data_ == data) ++watch->changes_;
}

namespace {

void* probe_allocate(void*, void* block, std::size_t, std::size_t size) {
  if (size == 0) {
    std::free(block);
    return nullptr;
  }
  return std::realloc(block, size);
}

}  // namespace

bool userdata_changes_seen() {
  // A userdata that newproxy, inside the library, makes.
  static const bool seen = [] {
    static const char probe_data = 0;
    lua_State* L = lua_newstate(probe_allocate, const_cast<char*>(&probe_data));
    if (L == nullptr) return false;
    bool counted = false;
    // openlibs runs protected (this state has no panic function, and Lua would
    // end the process), and a state it failed on closes safely.
    try {
      openlibs(L);
      UserdataWatch watch(&probe_data);
      counted = luaL_dostring(L, "newproxy(false)") == 0 && watch.changes() == 1;
    } catch (const std::exception&) {
      // Not seen: every state closes at once.
    }
    lua_close(L);
    return counted;
  }();
  return seen;
}

FinalizerWatch FinalizerWatch::of(LuaState L) {
  FinalizerWatch watch;
  int top = lua_gettop(L);
  lua_pushlightuserdata(L, const_cast<char*>(&watch_key));
  lua_newtable(L);
  int held = lua_gettop(L);
  // The tables, each with the field that names its finalizer.
  push_host_finalizer_tables(L);  // the close marker's, the host functions'
  const char* fields[] = {"__gc", "__gc", "__gc", "__close"};
  lua_getfield(L, LUA_REGISTRYINDEX, LUA_FILEHANDLE);
  lua_getglobal(L, "io");
  if (lua_istable(L, -1)) {
    lua_getfield(L, -1, "stdout");
    lua_remove(L, -2);
    if (lua_isuserdata(L, -1)) {
      lua_getfenv(L, -1);  // the close function of the standard files
      lua_remove(L, -2);
    }
  }
  int count = lua_gettop(L) - held;
  bool whole = count == static_cast<int>(std::size(fields));
  for (int i = 1; whole && i <= count; ++i) {
    int at = held + i;
    if (!lua_istable(L, at)) {
      whole = false;
      break;
    }
    lua_pushstring(L, fields[i - 1]);
    lua_rawget(L, at);
    lua_CFunction function = lua_tocfunction(L, -1);
    lua_pop(L, 1);
    if (function == nullptr) {
      whole = false;
      break;
    }
    watch.entries_.push_back({lua_topointer(L, at), fields[i - 1], function});
    lua_pushvalue(L, at);
    lua_rawseti(L, held, i);
  }
  lua_settop(L, held);
  lua_rawset(L, LUA_REGISTRYINDEX);
  lua_settop(L, top);
  // A table missing where one was looked for: nothing can be vouched for.
  if (!whole) watch.entries_.clear();
  return watch;
}

bool FinalizerWatch::unchanged(LuaState L) const {
  if (entries_.empty()) return false;
  int top = lua_gettop(L);
  lua_pushlightuserdata(L, const_cast<char*>(&watch_key));
  lua_rawget(L, LUA_REGISTRYINDEX);
  bool same = lua_istable(L, -1);
  for (std::size_t i = 0; same && i < entries_.size(); ++i) {
    lua_rawgeti(L, top + 1, static_cast<int>(i + 1));
    same = lua_istable(L, -1) && lua_topointer(L, -1) == entries_[i].table;
    if (same) {
      lua_pushstring(L, entries_[i].field);
      lua_rawget(L, -2);
      same = lua_iscfunction(L, -1) && lua_tocfunction(L, -1) == entries_[i].function;
    }
    lua_settop(L, top + 1);
  }
  lua_settop(L, top);
  return same;
}

}  // namespace velmora::scripting

// The entry points put in front of the library's: each counts, then goes on
// into the library's own. The library calls them through its symbol table, so
// its own functions (newproxy, io.open, debug.setmetatable) come here too.
extern "C" {

void* lua_newuserdata(lua_State* L, size_t size) {
  static const auto next = velmora::scripting::next_entry<void* (*)(lua_State*, size_t)>("lua_newuserdata");
  velmora::scripting::count_userdata_change(L);
  return next(L, size);
}

int lua_setmetatable(lua_State* L, int idx) {
  static const auto next = velmora::scripting::next_entry<int (*)(lua_State*, int)>("lua_setmetatable");
  if (lua_type(L, idx) == LUA_TUSERDATA) velmora::scripting::count_userdata_change(L);
  return next(L, idx);
}

int lua_setfenv(lua_State* L, int idx) {
  static const auto next = velmora::scripting::next_entry<int (*)(lua_State*, int)>("lua_setfenv");
  if (lua_type(L, idx) == LUA_TUSERDATA) velmora::scripting::count_userdata_change(L);
  return next(L, idx);
}

}
