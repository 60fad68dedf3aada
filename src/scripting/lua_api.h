// Thin host operations over the Lua 5.1 C API, one per library function.
// Only pcall, call, cpcall, loadstring, load, loadfile, resume and the start-up
// of openlibs run protected; the rest call Lua exactly as the C API does, so
// callers use them on values whose types they have tested or inside a
// protected call. Text goes in counted by pushstring and zero-terminated
// everywhere else; text read back keeps its whole length, zero bytes included.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "scripting/lua_types.h"

namespace velmora::scripting {

// Texts of the cut-down library that openlibs leaves behind.
inline constexpr const char* kPopenNotSupported = "'popen' not supported";
inline constexpr const char* kNoDynamicLibraries =
    "dynamic libraries not enabled; check your Lua installation";
inline constexpr const char* kLoadlibFailure = "absent";

// State and environment. A state made here is to be closed by close (or
// StateCloser), which also frees what the binding keeps of it.
LuaState newstate();  // throws ScriptingError when Lua cannot allocate a state
// As newstate, with every allocation of the state made by allocator(ud, ...);
// an unprotected error reports as newstate's does.
LuaState newstate(lua_Alloc allocator, void* ud);
// The ud a state made by newstate was given (nullptr for the plain one); for
// any other state, its allocator data as Lua holds it.
const void* allocator_data(LuaState L);
// Opens every standard library, then takes out what the proxy does not offer:
// io.popen raises kPopenNotSupported, package.loadlib (and a global loadlib)
// gives nil, kNoDynamicLibraries, kLoadlibFailure, and the C-library searchers
// of package.loaders find nothing. Runs protected; a failure is a ScriptingError.
void openlibs(LuaState L);
// What the debug library refuses a script once restrict_debug_library ran.
inline constexpr const char* kDebugRegistryRefused = "debug.getregistry is not offered to scripts";
inline constexpr const char* kDebugObjectRefused = "a userdata or a C function is not offered to the debug library";
inline constexpr const char* kDebugFrameRefused = "the frame of a C function is not offered to the debug library";
// Takes out of the debug library what reaches the state's C internals, which
// Lua's own libraries and the host trust without checking: debug.getregistry
// raises kDebugRegistryRefused; debug.getfenv, debug.setfenv and
// debug.setmetatable refuse a userdata or a C function (kDebugObjectRefused),
// and debug.setlocal the frame of a C function (kDebugFrameRefused), as bad
// arguments. Everything else of theirs is as the library has it. Runs
// protected; a failure is a ScriptingError.
void restrict_debug_library(LuaState L);
// Points the io library's standard handle of that name ("stdin", "stdout" or
// "stderr", which io.read, io.write and io.output use too) at another C file, or
// at none (the handle then reads as closed); false when the state has no such
// handle. A script can give a standard handle a close function that closes its
// file, so a file given here is one the caller can afford to lose.
bool set_standard_file(LuaState L, const char* name, std::FILE* file);
void close(LuaState L);
lua_CFunction atpanic(LuaState L, lua_CFunction panicf);
LuaState newthread(LuaState L);
int status(LuaState L);
int gc(LuaState L, GCCONTROL what, int data);
bool checkstack(LuaState L, int extra);
constexpr int upvalueindex(int n) { return LUA_GLOBALSINDEX - n; }

// Closes its state when it goes, so a state cannot outlive a failed run.
struct StateCloser {
  void operator()(lua_State* L) const { if (L != nullptr) close(L); }
};
using UniqueState = std::unique_ptr<lua_State, StateCloser>;
UniqueState make_state();  // newstate, owned
UniqueState make_state(lua_Alloc allocator, void* ud);

// Stack.
int gettop(LuaState L);
void settop(LuaState L, int idx);
void pop(LuaState L, int n);
void pushvalue(LuaState L, int idx);
void remove(LuaState L, int idx);
void insert(LuaState L, int idx);
void replace(LuaState L, int idx);
void xmove(LuaState from, LuaState to, int n);
void concat(LuaState L, int n);

// Type queries and comparisons.
LuaValueType ltype(LuaState L, int idx);
std::string typename_(LuaState L, LuaValueType t);  // "typename" is a C++ keyword
bool isnil(LuaState L, int idx);
bool isboolean(LuaState L, int idx);
bool islightuserdata(LuaState L, int idx);
bool istable(LuaState L, int idx);
bool isfunction(LuaState L, int idx);
bool isthread(LuaState L, int idx);
bool isnumber(LuaState L, int idx);
bool isstring(LuaState L, int idx);
bool iscfunction(LuaState L, int idx);
bool isuserdata(LuaState L, int idx);
bool equal(LuaState L, int idx1, int idx2);
bool rawequal(LuaState L, int idx1, int idx2);
bool lessthan(LuaState L, int idx1, int idx2);

// Reading values. tostring converts a number in its slot; any other type is a
// ScriptingError naming the type found. tointeger gives 0 for a value that is
// not a number, as Lua does, and a ScriptingError for a number that does not fit
// 32 bits (NaN, the infinities, 3000000000); objlen one for a length beyond them.
std::string tostring(LuaState L, int idx);
bool toboolean(LuaState L, int idx);
int32_t tointeger(LuaState L, int idx);
double tonumber(LuaState L, int idx);
lua_CFunction tocfunction(LuaState L, int idx);
void* touserdata(LuaState L, int idx);
LuaState tothread(LuaState L, int idx);
const void* topointer(LuaState L, int idx);
int objlen(LuaState L, int idx);

// Pushing values.
void pushnil(LuaState L);
void pushboolean(LuaState L, bool b);
void pushinteger(LuaState L, int32_t n);
void pushnumber(LuaState L, double n);
void pushstring(LuaState L, const std::string& s);  // every byte, zeros included
void pushcclosure(LuaState L, lua_CFunction fn, int nupvalues);
void pushcfunction(LuaState L, lua_CFunction fn);
void pushlightuserdata(LuaState L, void* p);
bool pushthread(LuaState L);  // true when L is the main thread

// Tables, fields, metatables, environments and userdata.
void newtable(LuaState L);
void createtable(LuaState L, int narr, int nrec);
void gettable(LuaState L, int idx);
void settable(LuaState L, int idx);
void getfield(LuaState L, int idx, const std::string& name);
void setfield(LuaState L, int idx, const std::string& name);
void getglobal(LuaState L, const std::string& name);
void setglobal(LuaState L, const std::string& name);
void register_(LuaState L, const std::string& name, lua_CFunction fn);  // "register" is a keyword
void rawget(LuaState L, int idx);
void rawgeti(LuaState L, int idx, int n);
void rawset(LuaState L, int idx);
void rawseti(LuaState L, int idx, int n);
bool next(LuaState L, int idx);
bool getmetatable(LuaState L, int idx);
void setmetatable(LuaState L, int idx);
int newmetatable(LuaState L, const std::string& name);
void getfenv(LuaState L, int idx);
int setfenv(LuaState L, int idx);
void* newuserdata(LuaState L, size_t size);
std::optional<std::string> getupvalue(LuaState L, int funcindex, int n);
std::optional<std::string> setupvalue(LuaState L, int funcindex, int n);

// Calls, chunks and coroutines. Status codes are Lua's and are not interpreted.
int loadstring(LuaState L, const std::string& chunk);  // the chunk ends at its first zero byte
int pcall(LuaState L, int nargs, int nresults, int errfunc);
int call(LuaState L, int nargs, int nresults);  // pcall without a handler
int cpcall(LuaState L, lua_CFunction fn, void* ud);
// Raises the value on top as a Lua error; for C functions that Lua calls.
int error(LuaState L);
int resume(LuaState L, int narg);
int yield(LuaState L, int nresults);
int load(LuaState L, const std::string& chunk, const std::string& chunkname);  // counted chunk
int loadfile(LuaState L, const std::string& path);  // throws ScriptingError when unreadable
std::string dump(LuaState L);  // the function on top, precompiled

}  // namespace velmora::scripting
