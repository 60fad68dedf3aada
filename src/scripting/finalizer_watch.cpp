#include "scripting/finalizer_watch.h"

#include <array>
#include <cstddef>
#include <iterator>
#include <utility>

#include "scripting/host_function.h"
#include "scripting/lua_api.h"
#include "scripting/state_data.h"

namespace velmora::scripting {

namespace {

// Registry key of the table that holds the watched tables in order.
const char watch_key = 0;

// Where the library keeps a function that makes a userdata or gives one a
// metatable or an environment: its table among the globals (none for a
// global) and its name there. The library's other functions do neither, and
// io.popen, which does, is taken out by openlibs.
struct Maker {
  const char* library;
  const char* name;
};
constexpr Maker kMakers[] = {{nullptr, "newproxy"},       {"io", "open"},          {"io", "lines"},
                             {"io", "input"},            {"io", "output"},        {"io", "tmpfile"},
                             {"debug", "setmetatable"}, {"debug", "setfenv"}};
static_assert(std::size(kMakers) == kUserdataMakers);

// The stand-in of maker N. It counts the call in what the binding keeps of the
// state, which a script can neither reach nor forge, and then runs the
// library's function in its own frame: it carries that function's upvalues and
// environment, so the function finds there what it would find in its own, and
// an error names it as the caller called it ("bad argument #1 to 'open'").
// Only a watch puts it in a state, after noting the function in the state's
// data.
template <std::size_t N>
int watched_maker(lua_State* L) {
  StateData* data = state_data(L);
  ++data->maker_calls;
  return data->makers[N](L);
}

template <std::size_t... N>
constexpr std::array<lua_CFunction, sizeof...(N)> make_stand_ins(std::index_sequence<N...>) {
  return {&watched_maker<N>...};
}

constexpr std::array<lua_CFunction, kUserdataMakers> kStandIns =
    make_stand_ins(std::make_index_sequence<kUserdataMakers>{});

// Puts the stand-ins in place of the makers; false when a maker is not a C
// function where the library puts it. The library's functions are left
// nowhere a script can reach them: each is held only by its table.
bool put_stand_ins(lua_State* L, StateData& data) {
  int top = lua_gettop(L);
  bool whole = true;
  for (std::size_t i = 0; whole && i < kUserdataMakers; ++i) {
    if (kMakers[i].library == nullptr) {
      lua_pushvalue(L, LUA_GLOBALSINDEX);
    } else {
      lua_pushstring(L, kMakers[i].library);
      lua_rawget(L, LUA_GLOBALSINDEX);
    }
    int table = lua_gettop(L);
    whole = lua_istable(L, table);
    if (!whole) break;
    lua_pushstring(L, kMakers[i].name);
    lua_rawget(L, table);
    int original = lua_gettop(L);
    lua_CFunction function = lua_tocfunction(L, original);
    whole = function != nullptr;
    if (whole && function != kStandIns[i]) {  // a stand-in already: watched before
      data.makers[i] = function;
      int upvalues = 0;
      while (lua_getupvalue(L, original, upvalues + 1) != nullptr) ++upvalues;
      lua_pushcclosure(L, kStandIns[i], upvalues);
      lua_getfenv(L, original);
      lua_setfenv(L, -2);
      lua_pushstring(L, kMakers[i].name);
      lua_insert(L, -2);
      lua_rawset(L, table);
    }
    lua_settop(L, top);
  }
  lua_settop(L, top);
  return whole;
}

}  // namespace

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
  // A table or a maker missing where one was looked for: nothing can be vouched for.
  StateData* data = state_data(L);
  if (!whole || data == nullptr || !put_stand_ins(L, *data)) watch.entries_.clear();
  return watch;
}

bool FinalizerWatch::unchanged(LuaState L) const {
  StateData* data = state_data(L);
  if (entries_.empty() || data == nullptr || data->maker_calls != 0) return false;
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
