#include "scripting/lua_api.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <sstream>
#include <string_view>

#include "scripting/stack_value.h"
#include "scripting/state_data.h"

namespace velmora::scripting {

namespace {

// Lua C functions that stand in for the parts of the libraries this build
// does not offer. They raise only through Lua's own error calls.
int no_popen(lua_State* L) { return luaL_error(L, "%s", kPopenNotSupported); }

int no_loadlib(lua_State* L) {
  lua_pushnil(L);
  lua_pushstring(L, kNoDynamicLibraries);
  lua_pushstring(L, kLoadlibFailure);
  // The count makes the top three values the results, nil first, so a script's assert around the
  // call fails with the second value as its message.
  return 3;
}

// The panic handler luaL_newstate installs: the message on standard error; Lua
// then ends the process.
int report_panic(lua_State* L) {
  // lua_tostring gives null when the error value is neither a string nor a number, a table for
  // example; "?" is printed then, as %s must not receive null.
  const char* message = lua_tostring(L, -1);
  std::fprintf(stderr, "PANIC: unprotected error in call to Lua API (%s)\n", message != nullptr ? message : "?");
  return 0;
}

// What luaL_newstate allocates with.
void* plain_allocate(void*, void* block, std::size_t, std::size_t size) {
  if (size == 0) {
    std::free(block);
    return nullptr;
  }
  return std::realloc(block, size);
}

// Every state of newstate allocates through this, so that its allocator data
// is the binding's own and tells the state's data from any other. The time
// limit's hook raises through a growing allocation that fails here.
void* forward_allocate(void* ud, void* block, std::size_t old_size, std::size_t new_size) {
  auto* data = static_cast<StateData*>(ud);
  if (data->fail_next_growth && new_size > old_size) {
    data->fail_next_growth = false;
    return nullptr;
  }
  return data->allocate(data->ud, block, old_size, new_size);
}

// A searcher that finds nothing contributes nothing to require's message.
int no_c_searcher(lua_State*) { return 0; }

// Runs under lua_cpcall, so an error raised by any step here ends in openlibs and not in the panic
// handler. The libraries must be opened first, because the edits below replace entries in tables
// that luaL_openlibs creates.
int open_cut_down_libs(lua_State* L) {
  luaL_openlibs(L);
  lua_getfield(L, LUA_GLOBALSINDEX, "io");
  if (lua_istable(L, -1)) {
    lua_pushcfunction(L, no_popen);
    lua_setfield(L, -2, "popen");
  }
  lua_pop(L, 1);
  lua_getfield(L, LUA_GLOBALSINDEX, "package");
  if (lua_istable(L, -1)) {
    lua_pushcfunction(L, no_loadlib);
    lua_setfield(L, -2, "loadlib");
    lua_getfield(L, -1, "loaders");
    // The searchers are preload, Lua files, C libraries, C library roots.
    if (lua_istable(L, -1)) {
      // Overwriting slots 3 and 4 keeps the list at its usual length without a hole, which matters
      // because require stops at the first nil entry.
      for (int i = 3; i <= 4; ++i) {
        lua_pushcfunction(L, no_c_searcher);
        lua_rawseti(L, -2, i);
      }
    }
    // Drops the value of "loaders", which lua_getfield pushed whether or not it was a table.
    lua_pop(L, 1);
  }
  lua_pop(L, 1);
  lua_getfield(L, LUA_GLOBALSINDEX, "loadlib");
  bool has_global_loadlib = !lua_isnil(L, -1);
  lua_pop(L, 1);
  // Replaced only where it exists, so no new global appears in a state that had none.
  if (has_global_loadlib) {
    lua_pushcfunction(L, no_loadlib);
    lua_setfield(L, LUA_GLOBALSINDEX, "loadlib");
  }
  return 0;
}

// The debug library's functions that could hand a script what the libraries
// trust: a file's close function (its environment), a metatable that makes any
// userdata pass for a file or a host function, the registry that holds those
// metatables, and the stack slots of a C function at work. Each is the
// library's own, but for the argument it refuses; they raise only through Lua's
// own error calls.
bool reaches_c_internals(lua_State* L, int idx) {
  int type = lua_type(L, idx);
  return type == LUA_TUSERDATA || (type == LUA_TFUNCTION && lua_iscfunction(L, idx));
}

int refused_getregistry(lua_State* L) { return luaL_error(L, "%s", kDebugRegistryRefused); }

int checked_getfenv(lua_State* L) {
  luaL_checkany(L, 1);
  if (reaches_c_internals(L, 1)) return luaL_argerror(L, 1, kDebugObjectRefused);
  lua_getfenv(L, 1);
  return 1;
}

int checked_setfenv(lua_State* L) {
  luaL_checktype(L, 2, LUA_TTABLE);
  if (reaches_c_internals(L, 1)) return luaL_argerror(L, 1, kDebugObjectRefused);
  lua_settop(L, 2);
  if (lua_setfenv(L, 1) == 0) return luaL_error(L, "'setfenv' cannot change environment of given object");
  return 1;
}

int checked_setmetatable(lua_State* L) {
  int type = lua_type(L, 2);
  luaL_argcheck(L, type == LUA_TNIL || type == LUA_TTABLE, 2, "nil or table expected");
  if (lua_type(L, 1) == LUA_TUSERDATA) return luaL_argerror(L, 1, kDebugObjectRefused);
  lua_settop(L, 2);
  lua_pushboolean(L, lua_setmetatable(L, 1));
  return 1;
}

// debug.setlocal([thread,] level, local, value).
int checked_setlocal(lua_State* L) {
  int arg = lua_isthread(L, 1) ? 1 : 0;
  lua_State* L1 = arg == 1 ? lua_tothread(L, 1) : L;
  lua_Debug ar;
  if (lua_getstack(L1, luaL_checkint(L, arg + 1), &ar) == 0) return luaL_argerror(L, arg + 1, "level out of range");
  if (lua_getinfo(L1, "S", &ar) == 0 || std::string_view(ar.what) == "C")
    return luaL_argerror(L, arg + 1, kDebugFrameRefused);
  luaL_checkany(L, arg + 3);
  int local = luaL_checkint(L, arg + 2);
  lua_settop(L, arg + 3);
  lua_xmove(L, L1, 1);
  lua_pushstring(L, lua_setlocal(L1, &ar, local));
  return 1;
}

int restrict_debug(lua_State* L) {
  lua_getfield(L, LUA_GLOBALSINDEX, "debug");
  if (lua_istable(L, -1)) {
    const luaL_Reg checked[] = {{"getregistry", refused_getregistry},
                                {"getfenv", checked_getfenv},
                                {"setfenv", checked_setfenv},
                                {"setmetatable", checked_setmetatable},
                                {"setlocal", checked_setlocal}};
    for (const luaL_Reg& function : checked) {
      lua_pushcfunction(L, function.func);
      lua_setfield(L, -2, function.name);
    }
  }
  lua_pop(L, 1);
  return 0;
}

// The error a failed protected call left on top, taken off.
std::string pop_error_text(lua_State* L) {
  size_t length = 0;
  const char* msg = lua_tolstring(L, -1, &length);
  std::string text = msg != nullptr ? std::string(msg, length) : "(no message)";
  lua_pop(L, 1);
  return text;
}

// Takes the finalizer off the io library's file handles, without allocating or
// running anything: a failure inside the io library's opening can leave a
// standard file with the close function of ordinary files, which the state's
// close would call on the process's own stdin, stdout or stderr. Called before
// any script ran, so no file of a script's is left open by it.
void forget_file_finalizer(lua_State* L) {
  lua_gc(L, LUA_GCSTOP, 0);  // no collection step may finalize the handle meanwhile
  int top = lua_gettop(L);
  lua_pushnil(L);
  while (lua_next(L, LUA_REGISTRYINDEX) != 0) {
    size_t length = 0;
    const char* key = lua_type(L, -2) == LUA_TSTRING ? lua_tolstring(L, -2, &length) : nullptr;
    if (key != nullptr && std::string_view(key, length) == LUA_FILEHANDLE && lua_istable(L, -1)) {
      lua_pushliteral(L, "__gc");  // a name Lua keeps for good: found, not made
      lua_rawget(L, -2);
      bool finalized = !lua_isnil(L, -1);
      lua_pop(L, 1);
      if (finalized) {
        lua_pushliteral(L, "__gc");
        lua_pushnil(L);
        lua_rawset(L, -3);  // an existing field: the table does not grow
      }
      break;
    }
    lua_pop(L, 1);
  }
  lua_settop(L, top);
}

// Points at the chunk without copying it, so the string must outlive the lua_load call that reads
// it.
struct ChunkReader {
  const std::string* text;
  bool done;
};

// Lua calls this until it gets null or a size of zero. For the chunk "return 1" the first call
// hands over all 8 bytes and the second ends the input; an empty chunk ends at the first call.
const char* read_chunk_once(lua_State*, void* data, size_t* size) {
  auto* reader = static_cast<ChunkReader*>(data);
  if (reader->done) {
    *size = 0;
    return nullptr;
  }
  reader->done = true;
  *size = reader->text->size();
  return reader->text->data();
}

// Called from inside lua_dump: an allocation failure is reported as a
// writer error instead of unwinding through Lua.
int append_dump(lua_State*, const void* p, size_t size, void* data) {
  try {
    static_cast<std::string*>(data)->append(static_cast<const char*>(p), size);
    return 0;
  } catch (const std::exception&) {
    // A nonzero result stops the dump and comes back from lua_dump, where dump turns it into a
    // ScriptingError.
    return 1;
  }
}

}  // namespace

StateData* state_data(lua_State* L) {
  void* ud = nullptr;
  return lua_getallocf(L, &ud) == forward_allocate ? static_cast<StateData*>(ud) : nullptr;
}

LuaState newstate() { return newstate(plain_allocate, nullptr); }

LuaState newstate(lua_Alloc allocator, void* ud) {
  auto data = std::make_unique<StateData>(allocator, ud);
  LuaState L = lua_newstate(forward_allocate, data.get());
  if (L == nullptr) throw ScriptingError("newstate: Lua could not allocate a state");
  data.release();  // freed by close
  lua_atpanic(L, report_panic);
  return L;
}

const void* allocator_data(LuaState L) {
  if (StateData* data = state_data(L)) return data->ud;
  void* ud = nullptr;
  lua_getallocf(L, &ud);
  return ud;
}

bool set_standard_file(LuaState L, const char* name, std::FILE* file) {
  int top = lua_gettop(L);
  bool set = false;
  lua_getglobal(L, "io");
  if (lua_istable(L, -1)) {
    lua_getfield(L, -1, name);
    // A handle of the library's own: a userdata with the library's file metatable.
    void* handle = lua_touserdata(L, -1);
    // lua_getmetatable pushes nothing when it returns 0, so the registry lookup and comparison run
    // only with the value's own metatable already on the stack.
    if (handle != nullptr && lua_getmetatable(L, -1)) {
      lua_getfield(L, LUA_REGISTRYINDEX, LUA_FILEHANDLE);
      // The raw comparison runs no metamethod. A match shows that the block was made by the io
      // library and so holds a FILE*, which is what gets overwritten.
      if (lua_rawequal(L, -1, -2)) {
        *static_cast<std::FILE**>(handle) = file;
        set = true;
      }
    }
  }
  // Between one and four values have been pushed by now, depending on how far the checks got;
  // resetting to the saved top covers every path.
  lua_settop(L, top);
  return set;
}

void openlibs(LuaState L) {
  if (lua_cpcall(L, open_cut_down_libs, nullptr) != 0) {
    forget_file_finalizer(L);
    throw ScriptingError("openlibs: " + pop_error_text(L));
  }
}

void restrict_debug_library(LuaState L) {
  if (lua_cpcall(L, restrict_debug, nullptr) != 0) throw ScriptingError("restrict_debug_library: " + pop_error_text(L));
}

void close(LuaState L) {
  // Found before the close: the state's finalizers may still use it.
  std::unique_ptr<StateData> data(state_data(L));
  lua_close(L);
}
lua_CFunction atpanic(LuaState L, lua_CFunction panicf) { return lua_atpanic(L, panicf); }
LuaState newthread(LuaState L) { return lua_newthread(L); }
int status(LuaState L) { return lua_status(L); }
int gc(LuaState L, GCCONTROL what, int data) { return lua_gc(L, gccontrol_code(what), data); }
bool checkstack(LuaState L, int extra) { return lua_checkstack(L, extra) != 0; }
UniqueState make_state() { return UniqueState(newstate()); }
UniqueState make_state(lua_Alloc allocator, void* ud) { return UniqueState(newstate(allocator, ud)); }

int gettop(LuaState L) { return lua_gettop(L); }
void settop(LuaState L, int idx) { lua_settop(L, idx); }
// A negative index names the new top: with n = 2, index -3 becomes the top and the two values
// above it go.
void pop(LuaState L, int n) { lua_settop(L, -n - 1); }
void pushvalue(LuaState L, int idx) { lua_pushvalue(L, idx); }
void remove(LuaState L, int idx) { lua_remove(L, idx); }
void insert(LuaState L, int idx) { lua_insert(L, idx); }
void replace(LuaState L, int idx) { lua_replace(L, idx); }
// Both threads must belong to the same Lua state.
void xmove(LuaState from, LuaState to, int n) { lua_xmove(from, to, n); }
void concat(LuaState L, int n) { lua_concat(L, n); }

LuaValueType ltype(LuaState L, int idx) { return luavaluetype_from_code(lua_type(L, idx)); }
std::string typename_(LuaState L, LuaValueType t) { return lua_typename(L, luavaluetype_code(t)); }
bool isnil(LuaState L, int idx) { return ltype(L, idx) == LuaValueType::TNIL; }
bool isboolean(LuaState L, int idx) { return ltype(L, idx) == LuaValueType::TBOOLEAN; }
bool islightuserdata(LuaState L, int idx) { return ltype(L, idx) == LuaValueType::TLIGHTUSERDATA; }
bool istable(LuaState L, int idx) { return ltype(L, idx) == LuaValueType::TTABLE; }
bool isfunction(LuaState L, int idx) { return ltype(L, idx) == LuaValueType::TFUNCTION; }
bool isthread(LuaState L, int idx) { return ltype(L, idx) == LuaValueType::TTHREAD; }
// Unlike the exact type tests above, isnumber also accepts a string that converts, such as "10",
// and isstring accepts any number.
bool isnumber(LuaState L, int idx) { return lua_isnumber(L, idx) != 0; }
bool isstring(LuaState L, int idx) { return lua_isstring(L, idx) != 0; }
bool iscfunction(LuaState L, int idx) { return lua_iscfunction(L, idx) != 0; }
bool isuserdata(LuaState L, int idx) { return lua_isuserdata(L, idx) != 0; }
// equal and lessthan may run metamethods and so raise errors; rawequal does neither.
bool equal(LuaState L, int idx1, int idx2) { return lua_equal(L, idx1, idx2) != 0; }
bool rawequal(LuaState L, int idx1, int idx2) { return lua_rawequal(L, idx1, idx2) != 0; }
bool lessthan(LuaState L, int idx1, int idx2) { return lua_lessthan(L, idx1, idx2) != 0; }

// Do not use it on a key during a traversal with next: converting a number key in its slot
// confuses the following step.
std::string tostring(LuaState L, int idx) {
  size_t length = 0;
  const char* s = lua_tolstring(L, idx, &length);
  if (s == nullptr)
    throw ScriptingError("tostring: the value at index " + std::to_string(idx) + " is " +
                         typename_(L, ltype(L, idx)) + ", not a string or number");
  return std::string(s, length);
}

bool toboolean(LuaState L, int idx) { return lua_toboolean(L, idx) != 0; }
int32_t tointeger(LuaState L, int idx) {
  // Answered first, so that an empty result below can be reported as a number that does not fit.
  if (!lua_isnumber(L, idx)) return 0;  // as lua_tointeger
  std::optional<int32_t> n = detail::integer_at<int32_t>(L, idx);
  if (!n)
    throw ScriptingError("tointeger: the number at index " + std::to_string(idx) + " has no integer representation");
  return *n;
}

double tonumber(LuaState L, int idx) { return lua_tonumber(L, idx); }
lua_CFunction tocfunction(LuaState L, int idx) { return lua_tocfunction(L, idx); }
void* touserdata(LuaState L, int idx) { return lua_touserdata(L, idx); }
LuaState tothread(LuaState L, int idx) { return lua_tothread(L, idx); }
const void* topointer(LuaState L, int idx) { return lua_topointer(L, idx); }
int objlen(LuaState L, int idx) {
  size_t n = lua_objlen(L, idx);
  // Checked before the cast: 2147483647 passes, while 2147483648 would not survive the narrowing
  // to int.
  if (n > static_cast<size_t>(std::numeric_limits<int>::max()))
    throw ScriptingError("objlen: the length at index " + std::to_string(idx) + " is beyond 32 bits");
  return static_cast<int>(n);
}

void pushnil(LuaState L) { lua_pushnil(L); }
void pushboolean(LuaState L, bool b) { lua_pushboolean(L, b ? 1 : 0); }
void pushinteger(LuaState L, int32_t n) { lua_pushinteger(L, n); }
void pushnumber(LuaState L, double n) { lua_pushnumber(L, n); }
void pushstring(LuaState L, const std::string& s) { lua_pushlstring(L, s.data(), s.size()); }
// Takes the nupvalues values on top of the stack off it and into the closure.
void pushcclosure(LuaState L, lua_CFunction fn, int nupvalues) { lua_pushcclosure(L, fn, nupvalues); }
void pushcfunction(LuaState L, lua_CFunction fn) { lua_pushcclosure(L, fn, 0); }
void pushlightuserdata(LuaState L, void* p) { lua_pushlightuserdata(L, p); }
bool pushthread(LuaState L) { return lua_pushthread(L) != 0; }

void newtable(LuaState L) { lua_createtable(L, 0, 0); }
void createtable(LuaState L, int narr, int nrec) { lua_createtable(L, narr, nrec); }
void gettable(LuaState L, int idx) { lua_gettable(L, idx); }
void settable(LuaState L, int idx) { lua_settable(L, idx); }
void getfield(LuaState L, int idx, const std::string& name) { lua_getfield(L, idx, name.c_str()); }
void setfield(LuaState L, int idx, const std::string& name) { lua_setfield(L, idx, name.c_str()); }
void getglobal(LuaState L, const std::string& name) { getfield(L, LUA_GLOBALSINDEX, name); }
void setglobal(LuaState L, const std::string& name) { setfield(L, LUA_GLOBALSINDEX, name); }

void register_(LuaState L, const std::string& name, lua_CFunction fn) {
  pushcfunction(L, fn);
  setglobal(L, name);
}

void rawget(LuaState L, int idx) { lua_rawget(L, idx); }
void rawgeti(LuaState L, int idx, int n) { lua_rawgeti(L, idx, n); }
void rawset(LuaState L, int idx) { lua_rawset(L, idx); }
void rawseti(LuaState L, int idx, int n) { lua_rawseti(L, idx, n); }
// Pops the key and pushes the next key and value, or pushes nothing when it gives false. Start
// with nil as the key, and pop only the value between steps.
bool next(LuaState L, int idx) { return lua_next(L, idx) != 0; }
// Pushes the metatable only when it gives true, so pop it only then.
bool getmetatable(LuaState L, int idx) { return lua_getmetatable(L, idx) != 0; }
void setmetatable(LuaState L, int idx) { lua_setmetatable(L, idx); }
// Gives 0 when the name is already registered; the table is pushed in both cases.
int newmetatable(LuaState L, const std::string& name) { return luaL_newmetatable(L, name.c_str()); }
void getfenv(LuaState L, int idx) { lua_getfenv(L, idx); }
int setfenv(LuaState L, int idx) { return lua_setfenv(L, idx); }
void* newuserdata(LuaState L, size_t size) { return lua_newuserdata(L, size); }

// The upvalue's value is pushed along with a returned name; nullopt, for an index past the last
// upvalue, pushes nothing.
std::optional<std::string> getupvalue(LuaState L, int funcindex, int n) {
  const char* name = lua_getupvalue(L, funcindex, n);
  if (name == nullptr) return std::nullopt;
  return std::string(name);
}

// Pops the value on top only when the upvalue exists; after nullopt it is still on the stack.
std::optional<std::string> setupvalue(LuaState L, int funcindex, int n) {
  const char* name = lua_setupvalue(L, funcindex, n);
  if (name == nullptr) return std::nullopt;
  return std::string(name);
}

int loadstring(LuaState L, const std::string& chunk) { return luaL_loadstring(L, chunk.c_str()); }
int pcall(LuaState L, int nargs, int nresults, int errfunc) { return lua_pcall(L, nargs, nresults, errfunc); }
int call(LuaState L, int nargs, int nresults) { return lua_pcall(L, nargs, nresults, 0); }
int cpcall(LuaState L, lua_CFunction fn, void* ud) { return lua_cpcall(L, fn, ud); }
int error(LuaState L) { return lua_error(L); }
int resume(LuaState L, int narg) { return lua_resume(L, narg); }
// Meant as the return expression of a C function that Lua called, as in return yield(L, n).
int yield(LuaState L, int nresults) { return lua_yield(L, nresults); }

int load(LuaState L, const std::string& chunk, const std::string& chunkname) {
  ChunkReader reader{&chunk, false};
  return lua_load(L, read_chunk_once, &reader, chunkname.c_str());
}

int loadfile(LuaState L, const std::string& path) {
  // Binary mode keeps the bytes as they are, which precompiled chunks need.
  std::ifstream in(path, std::ios::binary);
  if (!in) throw ScriptingError("loadfile: cannot open " + path);
  std::ostringstream text;
  text << in.rdbuf();
  // The path serves as chunk name without a leading "@", so Lua's messages show it as [string
  // "a.lua"].
  return load(L, text.str(), path);
}

// Leaves the function on the stack. A C function cannot be dumped: lua_dump gives nonzero for it
// and this throws, discarding any partial text.
std::string dump(LuaState L) {
  std::string out;
  if (lua_dump(L, append_dump, &out) != 0) throw ScriptingError("dump: the chunk could not be written");
  return out;
}

}  // namespace velmora::scripting
