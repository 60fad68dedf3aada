#include "state/state_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>

#include "orv/descriptors.h"
#include "orv/types.h"
#include "orv/session_id.h"
#include "orv/paths.h"
#include "orv/console.h"
#include "orv/file_identity.h"
#include "orv/numbers.h"
#include "orv/unique_fd.h"
#include "orv/value_text.h"
#include "platform/atomic_file.h"

namespace velmora::state {

namespace {

using orv::FileIdentity;
using orv::identity_at;
using orv::identity_of;

// What this process last read from or wrote to one state file, and the file it
// was then. Its lock makes a read, or a save's check, write and record, one step
// for the threads of this process.
struct KnownFile {
  std::mutex lock;
  std::optional<std::string> content;  // absent: nothing known, the next save writes
  FileIdentity identity;
  // Whether the identity was settled when taken: only then does an unchanged
  // identity show an unchanged file. Otherwise the file is read to compare.
  bool settled = false;
  // When set, a map whose rendering (and a line feed) is the content: a save
  // of an equal map needs no rendering.
  std::shared_ptr<const StateMap> map;
  // When set, the map the content was last read as: a read of the same file
  // gives it again without reading or parsing.
  std::shared_ptr<const StateMap> parsed;
};

// One record per state file path this process has touched; they stay for its
// life, so a reference to one stays valid.
KnownFile& known_file(const std::string& path) {
  static std::mutex mutex;  // guards the map; connection threads reach it at once (mseq's jobs and msw's)
  static std::map<std::string, KnownFile> files;
  std::lock_guard<std::mutex> guard(mutex);
  return files.try_emplace(path).first->second;
}

struct Snapshot {
  std::string content;
  FileIdentity identity;  // of the file the content was read from
};

[[noreturn]] void fail_on(const char* what, const std::string& path) {
  int error = errno;
  throw std::system_error(error, std::generic_category(), std::string(what) + " " + path);
}

// The whole file behind an open descriptor.
Snapshot read_snapshot(const orv::UniqueFd& fd, const std::string& path) {
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) fail_on("cannot stat", path);
  Snapshot snapshot{{}, identity_of(st)};
  char buffer[8192];
  for (;;) {
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail_on("cannot read", path);
    }
    if (n == 0) break;
    snapshot.content.append(buffer, static_cast<std::size_t>(n));
  }
  return snapshot;
}

orv::UniqueFd open_for_reading(const std::string& path) {
  return orv::open_descriptor(path, O_RDONLY | O_CLOEXEC);
}

// The whole file, or nothing when it does not exist; other failures raise.
std::optional<Snapshot> slurp(const std::string& path) {
  orv::UniqueFd fd = open_for_reading(path);
  if (!fd) {
    if (errno == ENOENT) return std::nullopt;
    fail_on("cannot open", path);
  }
  return read_snapshot(fd, path);
}

// Where a state file is, made without creating the directory or checking the
// name: only to look for what is known of it.
std::string known_path(const std::string& file_name) { return orv::base_directory() + "state/" + file_name; }

void forget(KnownFile& known) {
  known.content.reset();
  known.map.reset();
  known.parsed.reset();
}

void record(KnownFile& known, std::string content, const FileIdentity& identity, std::int64_t looked) {
  known.content = std::move(content);
  known.identity = identity;
  known.settled = orv::settled(identity, looked);
}

// Whether the file at the path is still the one last read or written, holding
// what was known of it. Called under the known file's lock.
bool still_known(KnownFile& known, const std::string& path) {
  if (!known.content) return false;
  std::int64_t looked = orv::now_ns();
  if (known.settled) return identity_at(path) == known.identity;
  // Within the clock tick of its last change a file can change again and keep
  // its identity: only its bytes tell.
  orv::UniqueFd fd = open_for_reading(path);
  if (!fd) return false;
  Snapshot snapshot = read_snapshot(fd, path);
  if (snapshot.identity != known.identity || snapshot.content != *known.content) return false;
  known.settled = orv::settled(snapshot.identity, looked);
  return true;
}

// Replaces the named file with the text and one line feed, unless the file on
// disk is still the one this process last read or wrote with that content. The
// map, when given, is the one rendered; it is kept with the content.
void write_state_text(const std::string& file_name, const std::string& text,
                      std::shared_ptr<const StateMap> map = nullptr) {
  orv::check_file_name(file_name);
  std::string path = known_path(file_name);
  std::string content = text + "\n";  // what the atomic writer leaves in the file
  KnownFile& known = known_file(path);
  std::lock_guard<std::mutex> guard(known.lock);
  if (known.content == content && still_known(known, path)) {
    known.map = std::move(map);
    return;
  }
  forget(known);
  // The directories are walked (and made) only for a write: a file found as
  // it was known stands in its directory.
  std::string directory = orv::get_directory("state");
  std::int64_t looked = orv::now_ns();
  platform::write_file_atomically(path, directory, text);
  // Another process may have replaced the file since the rename; a size that
  // is not ours shows it, and the next save then writes again.
  std::optional<FileIdentity> written = identity_at(path);
  if (written && written->size == static_cast<off_t>(content.size())) {
    record(known, std::move(content), *written, looked);
    known.map = std::move(map);
  }
}

// One map of a save, taken under the cell's lock: the known file's own map
// when it equals it (nothing rendered), else a copy and its rendering.
struct SavedMap {
  std::shared_ptr<const StateMap> map;
  std::optional<std::string> text;
};

SavedMap take_map(const std::optional<std::string>& file_name, const StateMap& map) {
  if (file_name) {
    KnownFile& known = known_file(known_path(*file_name));
    std::lock_guard<std::mutex> guard(known.lock);
    if (known.map && *known.map == map) return {known.map, std::nullopt};
  }
  return {std::make_shared<const StateMap>(map), orv::vt::show_string_map(map)};
}

// Saves one map of a save. A map found unchanged is skipped without rendering
// it or walking the directories while the known file is still the same map
// and the file on disk still the one this process last read or wrote.
void save_map(const std::string& file_name, SavedMap& saved) {
  if (!saved.text) {
    std::string path = known_path(file_name);
    KnownFile& known = known_file(path);
    {
      std::lock_guard<std::mutex> guard(known.lock);
      if (known.map == saved.map && still_known(known, path)) return;
    }
    saved.text = orv::vt::show_string_map(*saved.map);
  }
  write_state_text(file_name, *saved.text, saved.map);
}

// The number part of a file name, or nothing where number_part would raise.
std::optional<std::string> number_part_if(const StateMap& session, const std::string& key) {
  auto it = session.find(key);
  if (it == session.end()) return std::nullopt;
  std::optional<std::int32_t> n = orv::read_maybe_int32(it->second);
  return n ? std::optional<std::string>(std::to_string(*n)) : std::nullopt;
}

// A session number as it stands in file names: in plain decimal.
std::string number_part(const StateMap& session, const std::string& key) {
  return std::to_string(required_number(session, key, "session state"));
}

}  // namespace

std::string session_file_name(const std::string& sessionId) { return "session-" + sessionId + ".state"; }

std::string char_file_name(const std::string& character) { return "char-" + character + ".state"; }

std::string ascension_file_name(const std::string& character, const std::string& ascension) {
  return "ascension-" + character + "-" + ascension + ".state";
}

std::string day_file_name(const std::string& character, const std::string& ascension, const std::string& day) {
  return "day-" + character + "-" + ascension + "-" + day + ".state";
}

std::string daymap_file_name(const std::string& character, const std::string& turnsBeforeRun,
                             const std::string& rollover) {
  return "daymap-" + character + "-" + turnsBeforeRun + "-" + rollover + ".state";
}

StateMap read_state_file(const std::string& file_name) {
  orv::check_file_name(file_name);
  std::string path = known_path(file_name);
  std::optional<StateMap> map;
  {
    KnownFile& known = known_file(path);
    std::lock_guard<std::mutex> guard(known.lock);
    std::int64_t looked = orv::now_ns();
    if (known.content && known.parsed && known.settled && identity_at(path) == known.identity) return *known.parsed;
    // A file that opens stands in its directory; only when none does are the
    // directories walked and made, and the file looked for again.
    std::optional<Snapshot> snapshot;
    if (orv::UniqueFd fd = open_for_reading(path)) {
      snapshot = read_snapshot(fd, path);
    } else {
      orv::get_directory("state");
      snapshot = slurp(path);
    }
    // The same bytes as last time (a file not yet settled, read again) give the
    // same map without parsing it again.
    if (snapshot && known.parsed && known.content == snapshot->content) {
      map = *known.parsed;
    } else {
      forget(known);
      if (snapshot) {
        map = orv::vt::read_string_map(snapshot->content, orv::vt::Trailing::OneLineFeed);
        if (!map) throw orv::UserError("State file " + file_name + " does not hold a state map");
        known.parsed = std::make_shared<const StateMap>(*map);
      }
    }
    if (snapshot) record(known, std::move(snapshot->content), snapshot->identity, looked);
  }
  if (!map) {
    orv::print_line("State file " + file_name + " does not already exist.");
    return {};
  }
  return std::move(*map);
}

void write_state_file(const std::string& file_name, const StateMap& map) {
  write_state_text(file_name, orv::vt::show_string_map(map));
}

std::optional<std::string> read_session_id(const orv::RefType& ref) { return orv::getSessionId(ref.connection.cookie); }

std::pair<std::optional<std::string>, std::optional<StateMaps>> read_session_state(const orv::RefType& ref) {
  std::optional<StateMaps> maps = ref.state ? ref.state->get() : std::nullopt;
  return {read_session_id(ref), std::move(maps)};
}

void save_state_files(const orv::RefType& ref) {
  std::optional<std::string> sessionId = read_session_id(ref);
  if (!sessionId || !ref.state) return;
  // The maps are taken under the cell's lock and written after it; the names
  // come from the session map, the one map copied.
  struct Maps {
    StateMap session;
    SavedMap sessionMap, characterMap, ascensionMap, dayMap;
  };
  std::optional<Maps> taken = ref.state->read([&](const std::optional<StateMaps>& maps) -> std::optional<Maps> {
    if (!maps) return std::nullopt;
    // Names made here only to find the known files; a name that cannot be made
    // is looked for nowhere, and fails below as it always does.
    const StateMap& session = maps->session;
    std::optional<std::string> characterName, ascensionName, dayName;
    if (auto it = session.find("character"); it != session.end()) {
      const std::string& character = it->second;
      characterName = char_file_name(character);
      if (std::optional<std::string> ascension = number_part_if(session, "ascension number")) {
        ascensionName = ascension_file_name(character, *ascension);
        if (std::optional<std::string> day = number_part_if(session, "day"))
          dayName = day_file_name(character, *ascension, *day);
      }
    }
    return Maps{session, take_map(session_file_name(*sessionId), session), take_map(characterName, maps->character),
                take_map(ascensionName, maps->ascension), take_map(dayName, maps->day)};
  });
  if (!taken) return;
  const StateMap& session = taken->session;
  // A character name that cannot be a file name is refused before the first
  // write, so that such a save leaves every file as it was. A name this process
  // has saved under before passed that check then.
  if (auto it = session.find("character"); it != session.end() && taken->characterMap.text)
    orv::check_file_name(char_file_name(it->second));
  save_map(session_file_name(*sessionId), taken->sessionMap);
  const std::string& character = required_text(session, "character", "session state");
  save_map(char_file_name(character), taken->characterMap);
  std::string ascension = number_part(session, "ascension number");
  save_map(ascension_file_name(character, ascension), taken->ascensionMap);
  std::string day = number_part(session, "day");
  save_map(day_file_name(character, ascension, day), taken->dayMap);
}

void reset_session_state_file(const orv::RefType& ref) {
  auto sessionId = read_session_id(ref);
  if (!sessionId) throw orv::UserError("reset_session_state_file: no session id");
  write_state_file(session_file_name(*sessionId), {});
}

}  // namespace velmora::state
