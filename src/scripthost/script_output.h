// What scripts write to standard output and error (io.write, io.stdout:write,
// io.stderr:write) reaches the console through its sink, a line at a time, so
// that it is masked like every other console line.
#pragma once

#include "scripting/lua_types.h"

namespace velmora::scripthost {

// For one run: points the state's standard handles at this thread's console
// files, and on destruction writes out what the run left without a line end.
// Made before the state and so gone after it: a finalizer run as the state
// closes may still write.
class ScriptOutput {
 public:
  ScriptOutput() = default;
  ~ScriptOutput();
  ScriptOutput(const ScriptOutput&) = delete;
  ScriptOutput& operator=(const ScriptOutput&) = delete;

  void route(scripting::LuaState L);

 private:
  bool routed_ = false;
};

}  // namespace velmora::scripthost
