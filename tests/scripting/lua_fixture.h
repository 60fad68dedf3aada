// A fresh Lua state with the libraries open, and helpers to run chunks in it.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "scripting/lua_api.h"

namespace velmora::scripting {

// Counts its own destructions, to watch when a host function is released.
struct Probe {
  explicit Probe(int* destroyed) : destroyed(destroyed) {}
  Probe(const Probe&) = delete;
  ~Probe() { ++*destroyed; }
  int* destroyed;
};

// An allocator whose heap runs out: the first `allowed` allocations that grow a
// block go through, every later one fails, as Lua's "not enough memory".
struct ShortHeap {
  size_t allowed = static_cast<size_t>(-1);
  static void* allocate(void* ud, void* block, size_t old_size, size_t new_size) {
    auto* self = static_cast<ShortHeap*>(ud);
    if (new_size == 0) {
      std::free(block);
      return nullptr;
    }
    if (block == nullptr || new_size > old_size) {
      if (self->allowed == 0) return nullptr;
      --self->allowed;
    }
    return std::realloc(block, new_size);
  }
};

class LuaTest : public ::testing::Test {
 protected:
  LuaTest() : state_(make_state()), L(state_.get()) { openlibs(L); }

  struct Outcome {
    int status;
    std::string message;  // the error value when it is text
  };

  // Loads and runs a chunk protected; the stack is as it was afterwards.
  Outcome run(const std::string& chunk) {
    int top = gettop(L);
    int st = loadstring(L, chunk);
    if (st == 0) st = pcall(L, 0, 0, 0);
    std::string message = st != 0 && isstring(L, -1) ? tostring(L, -1) : "";
    settop(L, top);
    return {st, message};
  }

  // Runs a chunk that must succeed.
  void ok(const std::string& chunk) {
    Outcome o = run(chunk);
    EXPECT_EQ(o.status, 0) << chunk << "\n" << o.message;
  }

  // Pushes the value of a Lua expression.
  void push_expr(const std::string& expr) {
    int st = loadstring(L, "return " + expr);
    if (st == 0) st = pcall(L, 0, 1, 0);
    EXPECT_EQ(st, 0) << expr;
  }

  // Closes the state now, as the end of a script run does.
  void close_state() {
    state_.reset();
    L = nullptr;
  }

  UniqueState state_;
  LuaState L;
};

}  // namespace velmora::scripting
