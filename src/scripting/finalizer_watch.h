// Whether closing a state can run anything but the host's own bookkeeping.
//
// Closing a state calls the "__gc" of every userdata that has one. Those of a
// state that has only run the host's set-up are known: the host functions and
// the close marker, and the io library's standard files, whose close function
// does nothing. A script can add others only by making a userdata
// (newproxy, io.open and the like) or by giving one a metatable or environment
// (debug.setmetatable, debug.setfenv), all of which reach Lua's C API; or by
// changing the finalizers those known userdata already have, which the watch
// compares with what the state was made with. When neither happened, closing
// the state runs nothing a script or a file could tell, and may wait.
#pragma once

#include <cstdint>
#include <vector>

#include "scripting/lua_types.h"

namespace velmora::scripting {

class UserdataWatch;
void count_userdata_change(lua_State* L);

// While it lives, counts the userdata made, and the userdata given a metatable
// or an environment, on this thread in the states whose allocator data is the
// one given, through Lua's C API whoever called it (the Lua library's own
// functions included): this program puts its own entry points in front of
// those of the library. Watches of other states may live meanwhile (a script
// whose host function runs another script); each counts only its own.
class UserdataWatch {
 public:
  explicit UserdataWatch(const void* allocator_data);
  ~UserdataWatch();
  UserdataWatch(const UserdataWatch&) = delete;
  UserdataWatch& operator=(const UserdataWatch&) = delete;

  std::uint64_t changes() const { return changes_; }

 private:
  friend void count_userdata_change(lua_State* L);
  const void* data_;
  std::uint64_t changes_ = 0;
};

// Whether those entry points are the ones the Lua library calls (tried once).
bool userdata_changes_seen();

// The finalizers a state's known userdata have when it is made.
class FinalizerWatch {
 public:
  // Takes note in the state (under a key of its own in the registry) of the
  // tables that hold those finalizers, and of what they hold now.
  static FinalizerWatch of(LuaState L);
  // Whether every table noted is still in its place and holds what it held.
  bool unchanged(LuaState L) const;

 private:
  struct Entry {
    const void* table;
    const char* field;
    lua_CFunction function;
  };
  std::vector<Entry> entries_;
};

}  // namespace velmora::scripting
