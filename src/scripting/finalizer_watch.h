// Whether closing a state can run a finalizer it was not made with: the
// finalizers of a state made by the host are noted before any script runs, and
// the library functions through which a script can add one are watched.
#pragma once

#include <vector>

#include "scripting/lua_types.h"

namespace velmora::scripting {

// The finalizers a state's userdata have when it is made.
class FinalizerWatch {
 public:
  // Takes note in the state (under a key of its own in the registry) of the
  // tables that hold those finalizers, and of what they hold now; and puts in
  // place of each library function through which a script makes a userdata or
  // gives one a metatable or an environment (newproxy, io.open, io.lines,
  // io.input, io.output, io.tmpfile, debug.setmetatable, debug.setfenv) a
  // stand-in that behaves as it does and counts its calls where no script can
  // reach. Call it on a state of newstate, once the host has made it and
  // before any script runs; on any other state nothing is vouched for.
  static FinalizerWatch of(LuaState L);
  // Whether no stand-in was called and every table noted is still in its
  // place and holds what it held.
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
