// What scripts write to standard output and error (io.write, io.stdout:write,
// io.stderr:write) reaches the console through its sink, a line at a time, so
// that it is masked like every other console line.
#pragma once

#include <memory>

#include "scripting/lua_types.h"

namespace velmora::scripthost {

// For one run: points the state's standard handles at C files of the run's own,
// whose output goes to this thread's console lines, and on destruction writes
// out what the run left without a line end and frees the files. Whatever a
// script does to its handles, it reaches no file that outlives its run. Made
// before the state and so gone after it: a finalizer run as the state closes
// may still write.
class ScriptOutput {
 public:
  ScriptOutput();
  ~ScriptOutput();
  ScriptOutput(const ScriptOutput&) = delete;
  ScriptOutput& operator=(const ScriptOutput&) = delete;

  // A state closed after its run (one whose close runs nothing of its
  // script's) keeps the freed files' addresses: its close only calls the
  // standard handles' own close function, which does nothing with them.
  void route(scripting::LuaState L);

 private:
  class RunFile;
  std::unique_ptr<RunFile> in_, out_, err_;
  bool routed_ = false;
};

}  // namespace velmora::scripthost
