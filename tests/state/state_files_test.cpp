/*
 * Tests writing, reading, saving and resetting state files in a real directory. Each test runs in
 * the StateFiles fixture, whose TempEnv supplies the base directory; the functions under test take
 * bare file names, and the helpers look at the same files under base()/state through the file
 * system. Two things are checked again and again: the exact text on disk, and whether a call put a
 * new file in place, which shows as a changed inode number. Later tests edit, replace or remove a
 * file behind the process's back to check that what it remembers does not outweigh what is on
 * disk.
 */
#include "state/state_files.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <barrier>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include "orv/file_identity.h"
#include "orv/md5.h"
#include "support/console_capture.h"
#include "support/temp_env.h"

namespace velmora::state {
namespace {

using velmora::testing::ConsoleCapture;
using velmora::testing::read_file;
using velmora::testing::TempEnv;
using velmora::testing::write_file;

// Tests that need an untouched directory for each case make a second TempEnv; while it lives, the
// functions under test work under its base, and the helpers here still look at env_.
class StateFiles : public ::testing::Test {
 protected:
  StateFiles() { std::filesystem::create_directories(env_.base() + "state"); }
  std::string path(const std::string& name) const { return env_.base() + "state/" + name; }
  bool exists(const std::string& name) const { return std::filesystem::exists(path(name)); }
  // A new number means the file was replaced, since a write in place keeps the inode. On a failed
  // stat the failure is recorded and the zeroed struct gives 0.
  ino_t inode(const std::string& name) const {
    struct stat st {};
    EXPECT_EQ(::stat(path(name).c_str(), &st), 0) << name;
    return st.st_ino;
  }
  std::vector<std::string> listing() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(env_.base() + "state"))
      names.push_back(e.path().filename().string());
    // The directory gives its entries in no fixed order. Whatever lies there is listed, so a
    // leftover temporary file makes a comparison fail.
    std::sort(names.begin(), names.end());
    return names;
  }

  // Builds the request record that the save functions take. No maps stands for a cell without
  // state, no cookie for a request without one; the default cookie carries the session id that
  // session_name() relies on.
  orv::RefType record(std::optional<StateMaps> maps, std::optional<std::string> cookie = "PHPSESSID=abc123") {
    orv::RefType ref;
    ref.connection.cookie = std::move(cookie);
    ref.state = orv::make_cell<std::optional<StateMaps>>(std::move(maps));
    return ref;
  }
  std::string session_name() const { return "session-" + orv::get_md5("abc123") + ".state"; }

  TempEnv env_;
};

TEST_F(StateFiles, WritesTheExactBytesAndReadsThemBack) {
  struct Case {
    const char* what;
    StateMap map;
    std::string bytes;
  };
  const Case cases[] = {
      {"quote", {{"a", "1"}, {"b", "x\"y"}}, "fromList [(\"a\",\"1\"),(\"b\",\"x\\\"y\")]\n"},
      {"empty map", {}, "fromList []\n"},
      {"key order by byte", {{"b", ""}, {"ab", ""}, {"a", ""}, {"B", ""}, {"", "e"}},
       "fromList [(\"\",\"e\"),(\"B\",\"\"),(\"a\",\"\"),(\"ab\",\"\"),(\"b\",\"\")]\n"},
      {"high byte before digit", {{"k", "\xe9" "1"}}, "fromList [(\"k\",\"\\233\\&1\")]\n"},
      {"high byte before letter", {{"k", "\xe9" "a"}}, "fromList [(\"k\",\"\\233a\")]\n"},
      {"SO before H", {{"k", "\x0eH\x0eI"}}, "fromList [(\"k\",\"\\SO\\&H\\SOI\")]\n"},
      {"controls", {{"k", std::string("\t\n\\\x7f\x01\x1f\a", 7) + std::string(1, '\0')}},
       "fromList [(\"k\",\"\\t\\n\\\\\\DEL\\SOH\\US\\a\\NUL\")]\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write_state_file("case.state", c.map);
    EXPECT_EQ(read_file(path("case.state")), c.bytes);
    EXPECT_EQ(read_state_file("case.state"), c.map);
  }
}

TEST_F(StateFiles, ReadAcceptsOneRenderingWithAtMostOneLineFeed) {
  // The four accepted texts differ in the final line feed, in spaces and extra parentheses, and in
  // a repeated key, where the last value counts: "0" then "1" gives "1".
  const StateMap expected = {{"a", "1"}, {"b", "x\"y"}};
  for (const char* text : {"fromList [(\"a\",\"1\"),(\"b\",\"x\\\"y\")]",
                           "fromList [(\"a\",\"1\"),(\"b\",\"x\\\"y\")]\n",
                           " fromList\n[ ((\"a\" , \"1\")) , (\"b\",\"x\\\"y\") ]",
                           "fromList [(\"a\",\"0\"),(\"a\",\"1\"),(\"b\",\"x\\\"y\")]"}) {
    SCOPED_TRACE(text);
    write_file(path("r.state"), text);
    EXPECT_EQ(read_state_file("r.state"), expected);
  }
  // A second line feed at the end, a carriage return or anything after the list makes the text
  // invalid. The last check of the loop shows that a failed read leaves the file as it found it.
  for (const char* text : {"", "fromList []\n\n", "fromList []\r\n", "fromList [", "fromList []fromList []",
                           "fromList [(\"a\",\"\\q\")]", "fromList [] x"}) {
    SCOPED_TRACE(text);
    write_file(path("r.state"), text);
    EXPECT_ANY_THROW(read_state_file("r.state"));
    EXPECT_EQ(read_file(path("r.state")), text);
  }
}

TEST_F(StateFiles, MissingFileGivesTheConsoleLineAndAnEmptyMap) {
  ConsoleCapture console;
  StateMap map = read_state_file("char-Nobody.state");
  EXPECT_EQ(console.lines(), (std::vector<std::string>{"State file char-Nobody.state does not already exist."}));
  EXPECT_TRUE(map.empty());
}

TEST_F(StateFiles, NamesLeavingTheStateDirectoryAreRefused) {
  // The length 10 keeps the whole name with its zero byte; without it the string would end after
  // nul and no longer test that byte.
  for (const std::string& name : std::vector<std::string>{"../escape.state", "a/b.state", std::string("nul\0.state", 10), std::string(".."),
                           std::string(".")}) {
    SCOPED_TRACE(name);
    EXPECT_ANY_THROW(write_state_file(name, {{"k", "v"}}));
    EXPECT_ANY_THROW(read_state_file(name));
  }
  EXPECT_TRUE(listing().empty());
  EXPECT_FALSE(std::filesystem::exists(env_.base() + "escape.state"));
}

TEST_F(StateFiles, SaveWritesFourFilesWithNumbersInPlainDecimal) {
  StateMaps maps;
  // The request map goes into no file. The number 003 loses its zeros in the file names, while the
  // session file keeps the text as it stands in the map.
  maps.request = {{"never", "saved"}};
  maps.session = {{"character", "Hero"}, {"ascension number", "003"}, {"day", "12"}};
  maps.character = {{"c", "1"}};
  maps.ascension = {{"a", "2"}};
  maps.day = {{"fight.x", "3"}};
  save_state_files(record(maps));
  EXPECT_EQ(listing(), (std::vector<std::string>{"ascension-Hero-3.state", "char-Hero.state", "day-Hero-3-12.state",
                                                 session_name()}));
  EXPECT_EQ(read_file(path(session_name())),
            "fromList [(\"ascension number\",\"003\"),(\"character\",\"Hero\"),(\"day\",\"12\")]\n");
  EXPECT_EQ(read_file(path("char-Hero.state")), "fromList [(\"c\",\"1\")]\n");
  EXPECT_EQ(read_file(path("ascension-Hero-3.state")), "fromList [(\"a\",\"2\")]\n");
  EXPECT_EQ(read_file(path("day-Hero-3-12.state")), "fromList [(\"fight.x\",\"3\")]\n");
}

// A save of maps this process already holds on disk writes nothing; each file
// whose map changed, or whose file is no longer the one last read or written,
// is written again with the cell's map.
TEST_F(StateFiles, ASaveWritesOnlyTheFilesWhoseMapOrFileChanged) {
  StateMaps maps;
  maps.session = {{"character", "Hero"}, {"ascension number", "3"}, {"day", "12"}};
  maps.character = {{"c", "1"}};
  maps.ascension = {{"a", "2"}};
  maps.day = {{"d", "3"}};
  orv::RefType ref = record(maps);
  const std::string files[] = {session_name(), "char-Hero.state", "ascension-Hero-3.state", "day-Hero-3-12.state"};
  const std::string texts[] = {"fromList [(\"ascension number\",\"3\"),(\"character\",\"Hero\"),(\"day\",\"12\")]\n",
                               "fromList [(\"c\",\"1\")]\n", "fromList [(\"a\",\"2\")]\n",
                               "fromList [(\"d\",\"4\")]\n"};
  struct Case {
    const char* what;
    std::function<void()> change;
    std::vector<bool> written;  // per file, in the order above
  };
  // The cases build on each other: each finds the files and the cell as the one before left them,
  // so their order matters.
  const Case cases[] = {
      {"nothing changed", [] {}, {false, false, false, false}},
      {"the day map changed in the cell",
       [&] {
         maps.day = {{"d", "4"}};
         ref.state->set(maps);
       },
       {false, false, false, true}},
      {"the character file replaced by one of the same text",
       [&] {
         write_file(path(files[1]) + ".new", texts[1]);
         std::filesystem::rename(path(files[1]) + ".new", path(files[1]));
       },
       {false, true, false, false}},
      {"the ascension file removed", [&] { std::filesystem::remove(path(files[2])); }, {false, false, true, false}},
      {"the character file edited by hand and read back",
       [&] {
         // The read makes the edited text the known content, so the save must notice that it
         // differs from the cell's map, not merely that the file is unchanged since it was last
         // seen.
         write_file(path(files[1]), "fromList [(\"c\",\"by hand\")]\n");
         read_state_file(files[1]);
       },
       {false, true, false, false}},
      {"the character file written with another map",
       [&] { write_state_file(files[1], {{"c", "other session"}}); },
       {false, true, false, false}},
  };
  save_state_files(ref);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.change();
    std::vector<ino_t> before;
    // A missing file counts as inode 0, so creating it shows as a change.
    for (const std::string& file : files) before.push_back(exists(file) ? inode(file) : 0);
    save_state_files(ref);
    for (std::size_t i = 0; i < 4; ++i) {
      SCOPED_TRACE(files[i]);
      EXPECT_EQ(inode(files[i]) != before[i], c.written[i]);
      // The expected day text holds 4, which is true from the second case on; in the first the
      // file still holds 3, so the day file is compared only when it was written.
      if (i < 3 || c.written[3]) {
        EXPECT_EQ(read_file(path(files[i])), texts[i]);
      }
    }
  }
}

TEST_F(StateFiles, SaveWithAnUnusableCharacterNameWritesNothing) {
  // The length 4 keeps the zero byte and the x. Unlike a missing character, a name that cannot be
  // part of a file name stops the save before even the session file is written.
  for (const std::string& name : {std::string("a/b"), std::string("..\0x", 4)}) {
    TempEnv fresh;
    StateMaps maps;
    maps.session = {{"character", name}, {"ascension number", "1"}, {"day", "1"}};
    EXPECT_ANY_THROW(save_state_files(record(maps)));
    const std::string dir = fresh.base() + "state";
    EXPECT_TRUE(!std::filesystem::exists(dir) || std::filesystem::is_empty(dir));
  }
}

TEST_F(StateFiles, SaveDoesNothingWithoutSessionIdOrState) {
  StateMaps maps;
  maps.session = {{"character", "Hero"}, {"ascension number", "1"}, {"day", "1"}};
  // No cookie, a cookie without PHPSESSID, and a cell without maps: each call returns quietly
  // instead of throwing.
  save_state_files(record(maps, std::nullopt));
  save_state_files(record(maps, "other=1"));
  save_state_files(record(std::nullopt));
  EXPECT_TRUE(listing().empty());
}

TEST_F(StateFiles, SaveStopsAtTheFirstFileWhoseNamePartIsUnusable) {
  struct Case {
    const char* what;
    StateMap session;
    std::vector<std::string> written;  // besides the session file
  };
  // Files are written in the order session, character, ascension, day, and the first name that
  // cannot be formed throws; those written before it stay. 4294967297 is 2^32 + 1 and would wrap
  // to 1 in 32 bits, giving the plausible name ascension-Hero-1.state, so it has to be refused.
  const Case cases[] = {
      {"no character", {{"ascension number", "1"}, {"day", "1"}}, {}},
      {"ascension not a number", {{"character", "Hero"}, {"ascension number", "x"}, {"day", "1"}}, {"char-Hero.state"}},
      {"ascension beyond 32 bits",
       {{"character", "Hero"}, {"ascension number", "4294967297"}, {"day", "1"}},
       {"char-Hero.state"}},
      {"no day", {{"character", "Hero"}, {"ascension number", "2"}}, {"ascension-Hero-2.state", "char-Hero.state"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempEnv fresh;
    StateMaps maps;
    maps.session = c.session;
    EXPECT_ANY_THROW(save_state_files(record(maps)));
    std::vector<std::string> expected = c.written;
    expected.push_back(session_name());
    std::sort(expected.begin(), expected.end());
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(fresh.base() + "state"))
      names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, expected);
  }
}

TEST_F(StateFiles, ResetWritesTheEmptyMapAndNeedsASessionId) {
  StateMaps maps;
  maps.session = {{"character", "Hero"}};
  auto ref = record(maps);
  write_state_file(session_name(), maps.session);
  reset_session_state_file(ref);
  EXPECT_EQ(read_file(path(session_name())), "fromList []\n");
  // Where a save without a session id returns quietly, a reset throws.
  EXPECT_THROW(reset_session_state_file(record(maps, std::nullopt)), orv::UserError);
}

TEST_F(StateFiles, UnchangedTextIsNotReplacedButAChangeOrAMissingFileIs) {
  write_state_file("day-x.state", {{"k", "1"}});
  ino_t first = inode("day-x.state");
  write_state_file("day-x.state", {{"k", "1"}});
  EXPECT_EQ(inode("day-x.state"), first) << "an unchanged save replaced the file";

  write_state_file("day-x.state", {{"k", "2"}});
  ino_t second = inode("day-x.state");
  EXPECT_NE(second, first);
  EXPECT_EQ(read_file(path("day-x.state")), "fromList [(\"k\",\"2\")]\n");

  // A file written by someone else and read back counts as known content too.
  write_file(path("char-y.state"), "fromList [(\"k\",\"1\")]\n");
  ino_t handWritten = inode("char-y.state");
  write_state_file("char-y.state", read_state_file("char-y.state"));
  EXPECT_EQ(inode("char-y.state"), handWritten);

  // Same map, but the file's text differs from the rendering: rewritten.
  write_file(path("char-z.state"), "fromList [ (\"k\",\"1\") ]");
  write_state_file("char-z.state", read_state_file("char-z.state"));
  EXPECT_EQ(read_file(path("char-z.state")), "fromList [(\"k\",\"1\")]\n");

  // What was last written is still the same map, but with the file gone it must not be taken as
  // already saved.
  std::filesystem::remove(path("day-x.state"));
  write_state_file("day-x.state", {{"k", "2"}});
  EXPECT_EQ(read_file(path("day-x.state")), "fromList [(\"k\",\"2\")]\n");

  // A file found spoilt on reading no longer holds what was last written to it.
  write_file(path("day-x.state"), "fromList [");
  EXPECT_ANY_THROW(read_state_file("day-x.state"));
  write_state_file("day-x.state", {{"k", "2"}});
  EXPECT_EQ(read_file(path("day-x.state")), "fromList [(\"k\",\"2\")]\n");
}

// Known files skip the walk of the directories; a directory removed under them
// is made again by the next read or write, as for a file never seen.
TEST_F(StateFiles, ARemovedStateDirectoryIsMadeAgainByAReadOrAWrite) {
  write_state_file("day-x.state", {{"k", "1"}});
  EXPECT_EQ(read_state_file("day-x.state"), (StateMap{{"k", "1"}}));
  std::filesystem::remove_all(env_.base() + "state");
  {
    ConsoleCapture console;
    EXPECT_TRUE(read_state_file("day-x.state").empty());
    EXPECT_EQ(console.lines(), (std::vector<std::string>{"State file day-x.state does not already exist."}));
  }
  EXPECT_TRUE(std::filesystem::is_directory(env_.base() + "state"));

  write_state_file("day-x.state", {{"k", "1"}});
  std::filesystem::remove_all(env_.base() + "state");
  write_state_file("day-x.state", {{"k", "1"}});
  EXPECT_EQ(read_file(path("day-x.state")), "fromList [(\"k\",\"1\")]\n");
}

TEST_F(StateFiles, AFileChangedOnDiskIsRewrittenByAnUnchangedSave) {
  const StateMap map = {{"k", "mine"}};
  const std::string mine = "fromList [(\"k\",\"mine\")]\n";
  struct Case {
    const char* what;
    std::function<void(const std::string& path)> edit;
  };
  const Case cases[] = {
      {"edited in place, same size, later time",
       [](const std::string& path) {
         // Opening for input and output keeps the inode and does not truncate. Offset 16 is the m
         // of mine in fromList [("k","mine")], counting from 0.
         std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
         file.seekp(16);
         file << "hand";  // "mine" becomes "hand": same inode, same size
         file.close();
         // Sets the modification time five seconds ahead and leaves the access time alone, so that
         // the edit shows in the file's times even if it falls in the same clock tick as the save.
         struct timespec later[2] = {{0, UTIME_OMIT}, {::time(nullptr) + 5, 0}};
         ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), later, 0), 0);
       }},
      {"edited in place, longer", [](const std::string& path) { write_file(path, "fromList [(\"k\",\"by hand\")]\n"); }},
      {"replaced by another file of the same text",
       [&](const std::string& path) {
         write_file(path + ".new", mine);
         std::filesystem::rename(path + ".new", path);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write_state_file("char-edited.state", map);
    c.edit(path("char-edited.state"));
    // Taken after the edit, so that the rename case too needs a further new inode: equal text in a
    // foreign file is not enough to skip the write.
    ino_t edited = inode("char-edited.state");
    write_state_file("char-edited.state", map);
    EXPECT_EQ(read_file(path("char-edited.state")), mine);
    EXPECT_NE(inode("char-edited.state"), edited) << "the save kept the file on disk";
    // Written again, the file is this process's own once more.
    ino_t own = inode("char-edited.state");
    write_state_file("char-edited.state", map);
    EXPECT_EQ(inode("char-edited.state"), own);
  }
}

// A file read before is read again from disk once it is not the file it was,
// and a save's new text is what the next read gives.
TEST_F(StateFiles, AReadGivesTheFileAsItIsNow) {
  struct Case {
    const char* what;
    std::string text;
    StateMap map;
    std::function<void(const std::string& path)> edit;
  };
  const Case cases[] = {
      {"edited in place, same size, later time", "fromList [(\"k\",\"hand\")]\n", {{"k", "hand"}},
       [](const std::string& path) {
         std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
         file.seekp(16);
         file << "hand";
         file.close();
         struct timespec later[2] = {{0, UTIME_OMIT}, {::time(nullptr) + 5, 0}};
         ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), later, 0), 0);
       }},
      {"edited in place, longer", "fromList [(\"k\",\"by hand\")]\n", {{"k", "by hand"}},
       [](const std::string& path) { write_file(path, "fromList [(\"k\",\"by hand\")]\n"); }},
      {"replaced by another file", "fromList [(\"k\",\"newer\")]\n", {{"k", "newer"}},
       [](const std::string& path) {
         write_file(path + ".new", "fromList [(\"k\",\"newer\")]\n");
         std::filesystem::rename(path + ".new", path);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write_file(path("char-read.state"), "fromList [(\"k\",\"mine\")]\n");
    EXPECT_EQ(read_state_file("char-read.state"), (StateMap{{"k", "mine"}}));
    // The second read finds the file unchanged and may be answered from what the first kept; the
    // edit that follows has to make that worthless.
    EXPECT_EQ(read_state_file("char-read.state"), (StateMap{{"k", "mine"}}));
    c.edit(path("char-read.state"));
    ASSERT_EQ(read_file(path("char-read.state")), c.text);
    EXPECT_EQ(read_state_file("char-read.state"), c.map);
  }

  // Carries on with the file the last case left, so that case has to stay last.
  EXPECT_EQ(read_state_file("char-read.state"), (StateMap{{"k", "newer"}}));
  write_state_file("char-read.state", {{"k", "saved"}});
  EXPECT_EQ(read_state_file("char-read.state"), (StateMap{{"k", "saved"}}));
  std::filesystem::remove(path("char-read.state"));
  ConsoleCapture console;
  EXPECT_TRUE(read_state_file("char-read.state").empty());
  EXPECT_EQ(console.lines(), (std::vector<std::string>{"State file char-read.state does not already exist."}));
}

// A file mapped shared and writable. The first store through it moves the
// file's times, as any write does; later ones change its bytes and move no time,
// as a write within the same tick does on a file system with one-second times.
class SharedMapping {
 public:
  explicit SharedMapping(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    struct stat st {};
    // mmap refuses a length of 0, so an empty or unreadable file leaves bytes_ null, and callers
    // must check mapped() before store() or touch().
    if (fd >= 0 && ::fstat(fd, &st) == 0) size_ = static_cast<std::size_t>(st.st_size);
    void* bytes = size_ > 0 ? ::mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0) : MAP_FAILED;
    if (fd >= 0) ::close(fd);
    if (bytes != MAP_FAILED) bytes_ = static_cast<volatile char*>(bytes);
  }
  ~SharedMapping() {
    if (bytes_ != nullptr) ::munmap(const_cast<char*>(bytes_), size_);
  }
  SharedMapping(const SharedMapping&) = delete;
  SharedMapping& operator=(const SharedMapping&) = delete;

  bool mapped() const { return bytes_ != nullptr; }
  // Writes into the file's own bytes without changing its size or inode. There is no bounds check:
  // at plus the text's length must stay within size_.
  void store(std::size_t at, std::string_view text) {
    for (char c : text) bytes_[at++] = c;
  }
  // Stores a byte over itself: the content stays, but the file's times can move. bytes_ is
  // volatile so that the compiler may not drop this store.
  void touch() { bytes_[0] = bytes_[0]; }

 private:
  std::size_t size_ = 0;
  volatile char* bytes_ = nullptr;
};

orv::FileIdentity identity_of_file(const std::string& path) {
  std::optional<orv::FileIdentity> identity = orv::identity_at(path);
  EXPECT_TRUE(identity) << path;
  return identity.value_or(orv::FileIdentity{});
}

// An edit of the same size within the clock tick of the file's last change
// leaves its identity as it was; what this process kept of the file must not
// hide it: a read gives the edit, and a save of the map the edit replaced
// writes that map again.
TEST_F(StateFiles, AnEditThatKeepsTheFileIdentityIsNeverMissed) {
  const StateMap mine = {{"k", "mine"}};
  const std::string mine_text = "fromList [(\"k\",\"mine\")]\n";
  const std::string hand_text = "fromList [(\"k\",\"hand\")]\n";
  StateMaps maps;
  maps.session = {{"character", "Hero"}, {"ascension number", "3"}, {"day", "12"}};
  maps.character = mine;
  const std::string name = "char-Hero.state";
  struct Case {
    const char* what;
    std::function<void(orv::RefType& ref)> before_edit;  // after the look that keeps the file
    std::function<void(orv::RefType& ref)> after_edit;
    std::string text;  // the file's bytes after that
  };
  // The last two cases must bring mine back; the first only reads, so the edit stays on disk.
  const Case cases[] = {
      {"read again", [](orv::RefType&) {},
       [&](orv::RefType&) { EXPECT_EQ(read_state_file(name), (StateMap{{"k", "hand"}})); }, hand_text},
      {"the map written again", [](orv::RefType&) {}, [&](orv::RefType&) { write_state_file(name, mine); },
       mine_text},
      {"an unchanged save of the cell", [](orv::RefType& ref) { save_state_files(ref); },
       [](orv::RefType& ref) { save_state_files(ref); }, mine_text},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempEnv fresh;
    orv::RefType ref = record(maps);
    save_state_files(ref);
    const std::string file = fresh.base() + "state/" + name;
    SharedMapping mapping(file);
    ASSERT_TRUE(mapping.mapped());
    // Uses up the one store that moves the times, before the read below takes note of the file.
    // Done later, the edit itself would move them and be easy to notice.
    mapping.touch();
    EXPECT_EQ(read_state_file(name), mine);
    c.before_edit(ref);
    orv::FileIdentity looked = identity_of_file(file);
    mapping.store(16, "hand");
    // Also shows that the mapping still belongs to the file under this name: had before_edit
    // replaced the file, the store would have gone to the old one.
    ASSERT_EQ(read_file(file), hand_text);
    ASSERT_EQ(identity_of_file(file), looked) << "the edit moved the file's times: nothing left to show";
    c.after_edit(ref);
    EXPECT_EQ(read_file(file), c.text);
  }
}

TEST_F(StateFiles, TwoThreadsSavingOneFileNeverLoseTheLaterSave) {
  constexpr int kRounds = 500;
  const std::string name = "day-Hero-1-1.state";
  const StateMap maps[2] = {{{"k", "first"}}, {{"k", "second"}}};
  const std::string texts[2] = {"fromList [(\"k\",\"first\")]\n", "fromList [(\"k\",\"second\")]\n"};
  // Both threads meet here four times a round: before and after the common write, and after each
  // of the two turns. The counts must agree in both, or one would wait for ever.
  std::barrier sync(2);
  std::atomic<int> lost{0};
  auto saver = [&](int me) {
    // An exception leaving a std::thread would end the whole program, so it becomes a test failure
    // instead.
    try {
      for (int round = 0; round < kRounds; ++round) {
        sync.arrive_and_wait();
        write_state_file(name, maps[me]);  // both at once
        sync.arrive_and_wait();
        // Then each alone: the file must end up holding what was saved last.
        for (int turn = 0; turn < 2; ++turn) {
          if (turn == me) {
            // If the writes made at once had left the process with a wrong idea of the file's
            // text, this save could be skipped as unchanged and the other thread's text would
            // remain.
            write_state_file(name, maps[me]);
            if (read_file(path(name)) != texts[me]) ++lost;
          }
          sync.arrive_and_wait();
        }
      }
    } catch (const std::exception& e) {
      ADD_FAILURE() << e.what();
    }
  };
  std::thread other(saver, 1);
  saver(0);
  other.join();
  EXPECT_EQ(lost.load(), 0);
  EXPECT_EQ(listing(), std::vector<std::string>{name}) << "a temporary file was left";
}

}  // namespace
}  // namespace velmora::state
