/*
 * Checks how StackValue<T> moves values between C++ and the Lua stack: push writes a value, and
 * peek reads a slot as an optional that is empty when the value does not suit T. The tables hold
 * Lua expressions, which peek_expr evaluates, peeks and pops, so each row starts at the same
 * depth. mismatch_text supplies the wording for an empty peek, and the thin tointeger read is set
 * beside them because it throws where peek returns nothing.
 */
#include "scripting/stack_value.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "scripting/lua_fixture.h"

namespace velmora::scripting {
namespace {

class StackValueTest : public LuaTest {
 protected:
  // Peeks the value of a Lua expression with T's member.
  template <typename T>
  std::optional<T> peek_expr(const std::string& expr) {
    // One slot is pushed even when the expression fails, since the error message then takes the
    // value's place, so the pop below stays balanced.
    push_expr(expr);
    std::optional<T> v = StackValue<T>::peek(L, -1);
    pop(L, 1);
    return v;
  }
};

TEST_F(StackValueTest, NumericPeeksTakeNumbersAndNumericStrings) {
  struct Case {
    const char* expr;
    // Fractions are cut toward zero before the range is judged: -2.5 gives -2, and 2147483647.9
    // still fits as 2147483647, while 2147483648 is absent as an int and present in the wider
    // columns.
    std::optional<int> integer;
    // The 64-bit range is not symmetric: -2^63 is the smallest lua_Integer and is present, but
    // 2^63 is one more than the largest and must be absent.
    std::optional<lua_Integer> wide;
    std::optional<double> number;
  } cases[] = {
      {"12", 12, 12, 12.0},
      {"'12'", 12, 12, 12.0},
      {"' 0x10 '", 16, 16, 16.0},
      {"3.75", 3, 3, 3.75},
      {"-2", -2, -2, -2.0},
      {"-2.5", -2, -2, -2.5},
      {"'twelve'", std::nullopt, std::nullopt, std::nullopt},
      {"nil", std::nullopt, std::nullopt, std::nullopt},
      {"true", std::nullopt, std::nullopt, std::nullopt},
      {"{}", std::nullopt, std::nullopt, std::nullopt},
      // A number that does not fit is absent, never converted out of range.
      {"2147483647.9", 2147483647, 2147483647, 2147483647.9},
      {"-2147483648.9", -2147483647 - 1, -2147483648LL, -2147483648.9},
      {"2147483648", std::nullopt, 2147483648LL, 2147483648.0},
      {"3000000000", std::nullopt, 3000000000LL, 3e9},
      {"-2147483649", std::nullopt, -2147483649LL, -2147483649.0},
      {"'4e9'", std::nullopt, 4000000000LL, 4e9},
      {"-2^63", std::nullopt, std::numeric_limits<lua_Integer>::min(), -0x1p63},
      {"2^63", std::nullopt, std::nullopt, 0x1p63},
      {"-2^64", std::nullopt, std::nullopt, -0x1p64},
      {"math.huge", std::nullopt, std::nullopt, HUGE_VAL},
      {"-math.huge", std::nullopt, std::nullopt, -HUGE_VAL},
      {"'1e400'", std::nullopt, std::nullopt, HUGE_VAL},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(peek_expr<int>(c.expr), c.integer) << c.expr;
    EXPECT_EQ(peek_expr<lua_Integer>(c.expr), c.wide) << c.expr;
    EXPECT_EQ(peek_expr<double>(c.expr), c.number) << c.expr;
  }
  // NaN is kept out of the table because it does not equal itself, so comparing optionals with
  // EXPECT_EQ would fail even on a correct peek.
  push_expr("0/0");
  EXPECT_FALSE(StackValue<int>::peek(L, -1));
  EXPECT_FALSE(StackValue<lua_Integer>::peek(L, -1));
  EXPECT_TRUE(std::isnan(*StackValue<double>::peek(L, -1)));
  EXPECT_EQ(mismatch_text<int>(L, -1), "number has no integer representation");
  // The index just above the top holds no value at all, which the text keeps apart from a nil.
  EXPECT_EQ(mismatch_text<std::string>(L, 1 + gettop(L)), "string expected, got no value");
  pop(L, 1);

  // The thin read names the index instead of converting out of range.
  push_expr("3000000000");
  pushstring(L, "x");
  EXPECT_EQ(tointeger(L, 2), 0);  // not a number: 0, as Lua gives
  try {
    tointeger(L, 1);
    ADD_FAILURE() << "no failure";
  } catch (const ScriptingError& e) {
    EXPECT_STREQ(e.what(), "tointeger: the number at index 1 has no integer representation");
  }
  settop(L, 0);
}

TEST_F(StackValueTest, TextPeekTakesStringsAndNumbersOnly) {
  struct Case {
    const char* expr;
    // Expected texts with a zero byte need an explicit length. Built from the bare literal,
    // "ab\0cd" would stop after two bytes and hide a peek that does the same.
    std::optional<std::string> text;
  } cases[] = {
      {"'plain'", "plain"},
      {"''", ""},
      {"'ab\\0cd'", std::string("ab\0cd", 5)},
      {"'\\0'", std::string(1, '\0')},
      {"12", "12"},
      {"0.5", "0.5"},
      {"true", std::nullopt},
      {"nil", std::nullopt},
      {"{}", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(peek_expr<std::string>(c.expr), c.text) << c.expr;

  pushinteger(L, 12);
  // Reading a number as text changes the slot itself into a string. Code that walks a table with
  // Lua's next must therefore not peek a numeric key this way, as the changed key would confuse
  // the walk.
  StackValue<std::string>::peek(L, -1);
  EXPECT_EQ(ltype(L, -1), LuaValueType::TSTRING);
  pop(L, 1);
}

TEST_F(StackValueTest, BooleanAndUnitPeeksAreStrict) {
  EXPECT_EQ(peek_expr<bool>("nil"), std::nullopt);
  // Lua's own truth rules are not applied: they would make 0 true and nil false, but both are
  // absent here because neither is a boolean.
  EXPECT_EQ(peek_expr<bool>("0"), std::nullopt);
  EXPECT_EQ(peek_expr<bool>("false"), false);
  EXPECT_EQ(peek_expr<bool>("true"), true);
  EXPECT_EQ(peek_expr<Unit>("nil"), Unit{});
  EXPECT_EQ(peek_expr<Unit>("false"), std::nullopt);
}

TEST_F(StackValueTest, EveryPeekAboveTheTopIsAbsent) {
  EXPECT_FALSE(StackValue<int>::peek(L, 1));
  EXPECT_FALSE(StackValue<lua_Integer>::peek(L, 1));
  EXPECT_FALSE(StackValue<double>::peek(L, 1));
  EXPECT_FALSE(StackValue<std::string>::peek(L, 1));
  EXPECT_FALSE(StackValue<bool>::peek(L, 1));
  EXPECT_FALSE(StackValue<lua_CFunction>::peek(L, 1));
  EXPECT_FALSE(StackValue<void*>::peek(L, 1));
  EXPECT_FALSE(StackValue<LuaState>::peek(L, 1));
  // Unit is read from a nil, yet an empty slot is not a nil, so this peek is absent too.
  EXPECT_FALSE(StackValue<Unit>::peek(L, 1));
  EXPECT_EQ(gettop(L), 0);
}

TEST_F(StackValueTest, PushesAreSeenByLuaAsTheirType) {
  StackValue<std::string>::push(L, std::string("x\0y", 3));
  StackValue<int>::push(L, -7);
  StackValue<double>::push(L, 0.25);
  StackValue<bool>::push(L, false);
  StackValue<Unit>::push(L, Unit{});
  int marker = 0;
  StackValue<void*>::push(L, &marker);
  StackValue<lua_CFunction>::push(L, [](lua_State*) { return 0; });
  StackValue<LuaState>::push(L, L);
  std::vector<LuaValueType> types;
  for (int i = 1; i <= gettop(L); ++i) types.push_back(ltype(L, i));
  EXPECT_EQ(to_string(types), "[TSTRING,TNUMBER,TNUMBER,TBOOLEAN,TNIL,TLIGHTUSERDATA,TFUNCTION,TTHREAD]");
  EXPECT_EQ(objlen(L, 1), 3);
  EXPECT_EQ(StackValue<int>::peek(L, 2), -7);
  EXPECT_EQ(StackValue<double>::peek(L, 3), 0.25);
  EXPECT_EQ(StackValue<void*>::peek(L, 6), &marker);
  EXPECT_TRUE(StackValue<lua_CFunction>::peek(L, 7));
  EXPECT_EQ(StackValue<LuaState>::peek(L, 8), L);
  // A light userdata is pushed for a member whose named type is the full one.
  EXPECT_EQ(StackValue<void*>::valuetype, LuaValueType::TUSERDATA);
  // Light and full userdata have different type tags but share one type name, so a mismatch text
  // built from valuetype reads correctly for both.
  EXPECT_EQ(typename_(L, ltype(L, 6)), typename_(L, StackValue<void*>::valuetype));
  settop(L, 0);

  EXPECT_TRUE(peek_expr<void*>("newproxy()"));
  // Only functions written in C have a lua_CFunction to return. A function defined in Lua is
  // absent, although its Lua type is the same as that of print.
  EXPECT_FALSE(peek_expr<lua_CFunction>("function() end"));
  EXPECT_TRUE(peek_expr<lua_CFunction>("print"));
  EXPECT_TRUE(peek_expr<LuaState>("coroutine.create(function() end)"));
}

}  // namespace
}  // namespace velmora::scripting
