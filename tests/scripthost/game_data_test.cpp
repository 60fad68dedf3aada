/*
 * Feeds small data files to the getters that scripts call and checks the Lua values, errors and
 * log lines that come back. Item lookups go through tables held in the session's cache, so what
 * they return depends on when the file was first read in that session; the other getters read
 * their file at each call. Tests therefore rewrite or remove files between calls, and start a new
 * session where they need the item tables loaded again.
 */
#include "scripthost/game_data.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "scripthost/function_sets.h"
#include "scripthost/session_cache.h"
#include "script_host_fixture.h"

namespace velmora::scripthost {
namespace {

// Small data files in the forms the game-data update writes them.
const char* kItems =
    "[[(\"name\",\"seal tooth\"),(\"id\",\"2\")],"
    "[(\"name\",\"hot wing\"),(\"id\",\"12\"),(\"fullness\",\"1\"),(\"spleen\",\"0\")],"
    "[(\"name\",\"12\"),(\"id\",\"-3\")],"
    "[(\"name\",\"Hot Wing\"),(\"id\",\"13\"),(\"id\",\"99\")],"
    "[(\"name\",\"seal tooth\"),(\"id\",\"20\")]]";
// The line break between the recipes matters: get_recipes must hand this text to the script
// unchanged.
const char* kRecipes =
    "[(\"ice tea\",[(\"type\",\"cocktailcrafting\"),(\"ingredients\",\"[(1,\\\"tea\\\"),(2,\\\"ice\\\")]\")]),\n"
    "(\"gin\",[(\"type\",\"still\"),(\"ingredient\",\"\\\"juniper\\\"\")])]";
// Covers a repeated id, an empty group, a negative id and one too large for 32 bits.
const char* kPulverizeGroups = "[(\"Worthless\",[7,12,7]),(\"empty\",[]),(\"twinkly\",[-1,123456789012])]";
// Each spoilers value is itself text that is read a second time as a list. Choice 5 comes twice
// and the later record wins; within that record the first spoilers pair wins, so the result is
// "later". The number "012" reads as 12.
const char* kChoiceSpoilers =
    "[[(\"choice number\",\"5\"),(\"spoilers\",\"[\\\"a\\\",\\\"b\\\"]\")],"
    "[(\"choice number\",\"012\"),(\"spoilers\",\"[]\")],"
    "[(\"choice number\",\"5\"),(\"spoilers\",\"[\\\"later\\\"]\"),(\"spoilers\",\"[\\\"ignored\\\"]\")]]";
const char* kSemirares = "[\"All The Rave\",\"Bad Hair Day\",\"All The Rave\"]";

// Starts each test with all five data files readable. GoogleTest builds a new fixture object per
// test, so a test may break or delete a file and the next one still finds it restored.
class GameDataTest : public ScriptHostTest {
 protected:
  GameDataTest() {
    std::filesystem::create_directories("cache/data");
    testing::write_file(kItemsFile, kItems);
    testing::write_file(kRecipesFile, kRecipes);
    testing::write_file(kPulverizeGroupsFile, kPulverizeGroups);
    testing::write_file(kChoiceSpoilersFile, kChoiceSpoilers);
    testing::write_file(kSemiraresFile, kSemirares);
  }

  // Renders a Lua value as sorted, comparable text.
  static std::string show(const std::string& expr) {
    // Lua's pairs has no fixed order, so keys are sorted by their text, which puts 12 before 5.
    // Strings are quoted and numbers are not, so the key 12 and the key "12" look different in the
    // result.
    return "local function show(v)\n"
           "  if type(v) ~= 'table' then return type(v) == 'string' and string.format('%q', v) or tostring(v) end\n"
           "  local keys = {}\n"
           "  for k in pairs(v) do keys[#keys + 1] = k end\n"
           "  table.sort(keys, function(a, b) return tostring(a) < tostring(b) end)\n"
           "  local parts = {}\n"
           "  for _, k in ipairs(keys) do parts[#parts + 1] = show(k) .. '=' .. show(v[k]) end\n"
           "  return '{' .. table.concat(parts, ',') .. '}'\n"
           "end\n"
           "return show(" + expr + ")";
  }
};

TEST_F(GameDataTest, ItemLookupsByIdAndByName) {
  struct Case {
    const char* call;
    const char* shown;
  };
  // The record with two ids is indexed under the first, 13, but the table given to the script
  // holds the last, 99; hence a lookup of 99 finds nothing. Of two items with the same name the
  // later wins, so 'seal tooth' gives id 20. Names match exactly, in case and spacing, and a
  // number passed as a name is looked up as text.
  const Case cases[] = {
      {"get_item_data_by_id(12)", "{\"fullness\"=\"1\",\"id\"=\"12\",\"name\"=\"hot wing\",\"spleen\"=\"0\"}"},
      {"get_item_data_by_id('12')", "{\"fullness\"=\"1\",\"id\"=\"12\",\"name\"=\"hot wing\",\"spleen\"=\"0\"}"},
      {"get_item_data_by_id(-3)", "{\"id\"=\"-3\",\"name\"=\"12\"}"},
      {"get_item_data_by_id(13)", "{\"id\"=\"99\",\"name\"=\"Hot Wing\"}"},
      {"get_item_data_by_id(99)", "nil"},
      {"get_item_data_by_id(404)", "nil"},
      {"get_item_data_by_name('seal tooth')", "{\"id\"=\"20\",\"name\"=\"seal tooth\"}"},
      {"get_item_data_by_name(12)", "{\"id\"=\"-3\",\"name\"=\"12\"}"},
      {"get_item_data_by_name('hot  wing')", "nil"},
      {"get_item_data_by_name('Hot Wing')", "{\"id\"=\"99\",\"name\"=\"Hot Wing\"}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call);
    EXPECT_EQ(text(kKindProcess, show(c.call)), c.shown);
  }
}

TEST_F(GameDataTest, ItemArgumentsThatAreNoKeyGiveNoResultWithoutReadingTheFile) {
  std::filesystem::remove(kItemsFile);
  // select('#') counts results, so "0" means no value at all, which a plain nil would not show.
  // With the file gone, a call that tried to read it would raise instead.
  EXPECT_EQ(values(kKindWhenever,
                   "return select('#', get_item_data_by_id()), select('#', get_item_data_by_id({})),\n"
                   "       select('#', get_item_data_by_id('twelve')), select('#', get_item_data_by_name(nil))"),
            (ReturnedValues{"0", "0", "0", "0"}));
  EXPECT_FALSE(ref.sessionData.sessionCache->get());
}

TEST_F(GameDataTest, TheItemTablesAreReadOncePerSession) {
  EXPECT_EQ(text(kKindPrinter, "return get_item_data_by_id(2).name"), "seal tooth");
  testing::write_file(kItemsFile, "[[(\"name\",\"new\"),(\"id\",\"2\")]]");
  EXPECT_EQ(text(kKindPrinter, "return get_item_data_by_id(2).name"), "seal tooth");
  // The tables belong to the session data, so replacing it is what makes the changed file visible.
  ref.sessionData = orv::make_session_data();  // a new session
  EXPECT_EQ(text(kKindPrinter, "return get_item_data_by_id(2).name"), "new");
}

TEST_F(GameDataTest, AMissingItemsFileFailsAndIsTriedAgainLater) {
  std::filesystem::remove(kItemsFile);
  ReturnedValues got = values(kKindPrinter, "return pcall(get_item_data_by_id, 2)");
  ASSERT_EQ(got.size(), 2u);
  EXPECT_NE(got[1].value_or("").find("cache/data/items"), std::string::npos) << got[1].value_or("");
  // A failed read must leave the cache unset; otherwise the lookup below could not succeed once
  // the file is back.
  EXPECT_FALSE(ref.sessionData.sessionCache->get());
  testing::write_file(kItemsFile, kItems);
  EXPECT_EQ(text(kKindPrinter, "return get_item_data_by_id(2).name"), "seal tooth");
}

// Unlike a missing file, a file that was read but cannot be indexed is remembered with its
// failure. The two indexes fail separately: a record without a name breaks only the lookup by
// name.
TEST_F(GameDataTest, AnItemsFileThatDoesNotIndexKeepsFailingForTheSession) {
  struct Case {
    const char* file;
    bool by_id_works;
    bool by_name_works;
  };
  // In the first row the line break after the list makes the whole text unreadable, so both
  // lookups fail. In the next two the id is not a number or is absent, which spoils only the index
  // by id.
  const Case cases[] = {
      {"[[(\"name\",\"a\"),(\"id\",\"1\")]]\n", false, false},
      {"[[(\"name\",\"a\"),(\"id\",\"one\")]]", false, true},
      {"[[(\"name\",\"a\")]]", false, true},
      {"[[(\"id\",\"1\")]]", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    // Without a new session, each case would see the tables of the one before.
    ref.sessionData = orv::make_session_data();
    testing::write_file(kItemsFile, c.file);
    // Gives "table" when the lookup works and the error text otherwise, so one string serves both
    // for the expectation and for the repeat below.
    const char* by_id_chunk = "local ok, r = pcall(get_item_data_by_id, 1) return ok and type(r) or r";
    const char* by_name_chunk = "local ok, r = pcall(get_item_data_by_name, 'a') return ok and type(r) or r";
    std::string by_id = text(kKindPrinter, by_id_chunk);
    std::string by_name = text(kKindPrinter, by_name_chunk);
    EXPECT_EQ(by_id == "table", c.by_id_works) << by_id;
    EXPECT_EQ(by_name == "table", c.by_name_works) << by_name;
    testing::write_file(kItemsFile, kItems);  // mended, but this session keeps its tables
    // Comparing the whole text shows that the same error comes back, not merely that the lookup
    // still fails.
    EXPECT_EQ(text(kKindPrinter, by_id_chunk), by_id);
    EXPECT_EQ(text(kKindPrinter, by_name_chunk), by_name);
  }
}

TEST_F(GameDataTest, TwoWorkersLoadingAtOnceReadTheFileOnceBetweenThem) {
  std::shared_ptr<const SessionCache> first, second;
  std::thread other([&] { first = load_item_tables(ref); });
  second = load_item_tables(ref);
  // The join must come before first is read, as the other thread writes it.
  other.join();
  // Compares the pointers, not the contents: both callers must get the one cache object.
  EXPECT_EQ(first, second);
  // A record keeps its pairs in file order, so at(0) is the name pair.
  EXPECT_EQ(first->by_id.find(2)->at(0).second, "seal tooth");
}

TEST_F(GameDataTest, TablesOfTheOtherDataFiles) {
  struct Case {
    const char* call;
    const char* shown;
  };
  // Groups form an array in file order, while a group's items form a set keyed by id: [7,12,7]
  // becomes 7=true and 12=true. The list of semirares keeps its repeated entry.
  const Case cases[] = {
      {"get_semirare_encounters()", "{1=\"All The Rave\",2=\"Bad Hair Day\",3=\"All The Rave\"}"},
      {"get_fallback_choicespoilers()", "{12={},5={1=\"later\"}}"},
      {"get_pulverize_groups()",
       "{1={\"items\"={12=true,7=true},\"label\"=\"Worthless\"},2={\"items\"={},\"label\"=\"empty\"},"
       "3={\"items\"={-1=true,123456789012=true},\"label\"=\"twinkly\"}}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call);
    EXPECT_EQ(text(kKindIntercept, show(c.call)), c.shown);
  }
  EXPECT_EQ(text(kKindProcess, "return get_recipes()"), kRecipes);
}

// No session change is needed here, in contrast to the item tables. The second file also shows
// that blanks before the list are accepted.
TEST_F(GameDataTest, EveryCallReadsTheFilesAfresh) {
  testing::write_file(kSemiraresFile, "[]");
  EXPECT_EQ(text(kKindPrinter, show("get_semirare_encounters()")), "{}");
  testing::write_file(kSemiraresFile, "  [\"x\"]");
  EXPECT_EQ(text(kKindPrinter, show("get_semirare_encounters()")), "{1=\"x\"}");
}

TEST_F(GameDataTest, DataFilesThatDoNotReadFailTheCall) {
  struct Case {
    const char* file;
    const char* text;
    const char* call;
    const char* message_part;
  };
  // A line break after the list is enough to fail the read. A bad list names the expected type and
  // the file; a choice record lacking a pair names the missing key.
  const Case cases[] = {
      {kSemiraresFile, "[\"a\"]\n", "get_semirare_encounters", "read_e error: for type [String]: cache/data/semirares"},
      {kSemiraresFile, "[1]", "get_semirare_encounters", "read_e error: for type [String]"},
      {kPulverizeGroupsFile, "[(\"a\",[\"1\"])]", "get_pulverize_groups",
       "read_e error: for type [(String,[Int])]: cache/data/pulverize-groups"},
      {kChoiceSpoilersFile, "[[(\"spoilers\",\"[]\")]]", "get_fallback_choicespoilers", "\"choice number\""},
      {kChoiceSpoilersFile, "[[(\"choice number\",\"1\")]]", "get_fallback_choicespoilers", "\"spoilers\""},
      {kChoiceSpoilersFile, "[[(\"choice number\",\"x\"),(\"spoilers\",\"[]\")]]", "get_fallback_choicespoilers",
       "read_e error: for type Int"},
      {kChoiceSpoilersFile, "[[(\"choice number\",\"1\"),(\"spoilers\",\"a\")]]", "get_fallback_choicespoilers",
       "read_e error: for type [String]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    testing::write_file(c.file, c.text);
    // The function itself goes to pcall, without parentheses, so its error is caught and returned
    // as the second value.
    ReturnedValues got = values(kKindPrinter, std::string("return pcall(") + c.call + ")");
    ASSERT_EQ(got.size(), 2u);
    EXPECT_NE(got[1].value_or("").find(c.message_part), std::string::npos) << got[1].value_or("");
  }
  std::filesystem::remove(kRecipesFile);
  ReturnedValues got = values(kKindPrinter, "return pcall(get_recipes)");
  ASSERT_EQ(got.size(), 2u);
  EXPECT_NE(got[1].value_or("").find("cache/data/recipes"), std::string::npos);
}

// Nesting 100000 deep could exhaust the stack of a reader that recurses without a limit. The outer
// parentheses cut each pcall to its first result, and a Lua false arrives as nullopt.
TEST_F(GameDataTest, DeepValueTextInADataFileIsRefusedWithoutACrash) {
  testing::write_file(kSemiraresFile, std::string(100000, '[') + std::string(100000, ']'));
  testing::write_file(kItemsFile, std::string(100000, '[') + std::string(100000, ']'));
  EXPECT_EQ(values(kKindPrinter, "return (pcall(get_semirare_encounters)), (pcall(get_item_data_by_id, 1))"),
            (ReturnedValues{std::nullopt, std::nullopt}));
}

TEST_F(GameDataTest, EachGetterTimesItsWorkUnderItsName) {
  values(kKindPrinter, "get_semirare_encounters(); get_recipes(); get_item_data_by_name('x')");
  std::vector<std::string> log = lua_log();
  // The first log line belongs to the run itself and is skipped. A getter's own line comes before
  // its runluafunction line, get_recipes writes no such second line, and a name that finds no item
  // is logged all the same.
  EXPECT_EQ(std::vector<std::string>(log.begin() + 1, log.end()),
            (std::vector<std::string>{"get_semirare_encounters", "runluafunction get_semirare_encounters",
                                      "get_recipes", "get_item_data_by_name", "runluafunction get_item_data_by_name"}));
}

}  // namespace
}  // namespace velmora::scripthost
