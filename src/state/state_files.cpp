#include "state/state_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <mutex>
#include <system_error>

#include "orv/types.h"
#include "orv/session_id.h"
#include "orv/paths.h"
#include "orv/console.h"
#include "orv/value_text.h"
#include "platform/atomic_file.h"

namespace velmora::state {

namespace {

// What this process last read from or wrote to each state file, by path, so an
// unchanged save costs no replacement (each rename over a file forces a flush).
class KnownContents {
 public:
  bool matches(const std::string& path, const std::string& content) {
    std::lock_guard<std::mutex> guard(mutex_);
    auto it = known_.find(path);
    return it != known_.end() && it->second == content;
  }
  void remember(const std::string& path, std::string content) {
    std::lock_guard<std::mutex> guard(mutex_);
    known_[path] = std::move(content);
  }
  void forget(const std::string& path) {
    std::lock_guard<std::mutex> guard(mutex_);
    known_.erase(path);
  }

 private:
  std::mutex mutex_;  // state files are read by the page worker and the chat worker
  std::map<std::string, std::string> known_;
};

KnownContents& known_contents() {
  static KnownContents contents;
  return contents;
}

// The whole file, or nothing when it does not exist; other failures raise.
std::optional<std::string> slurp(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return std::nullopt;
    throw std::system_error(errno, std::generic_category(), "cannot open " + path);
  }
  std::string content;
  char buffer[8192];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      throw std::system_error(err, std::generic_category(), "cannot read " + path);
    }
    if (n == 0) break;
    content.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return content;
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
  std::string path = orv::get_file_path("state", file_name);
  std::optional<std::string> content = slurp(path);
  if (!content) {
    known_contents().forget(path);
    orv::print_line("State file " + file_name + " does not already exist.");
    return {};
  }
  auto map = orv::vt::read_string_map(*content, orv::vt::Trailing::OneLineFeed);
  if (!map) {
    known_contents().forget(path);  // the file no longer holds what this process last wrote
    throw orv::UserError("State file " + file_name + " does not hold a state map");
  }
  known_contents().remember(path, std::move(*content));
  return std::move(*map);
}

void write_state_file(const std::string& file_name, const StateMap& map) {
  std::string path = orv::get_file_path("state", file_name);
  std::string directory = orv::get_directory("state");
  std::string text = orv::vt::show_string_map(map);
  std::string content = text + "\n";  // what the atomic writer leaves in the file
  if (known_contents().matches(path, content) && ::access(path.c_str(), F_OK) == 0) return;
  known_contents().forget(path);
  platform::write_file_atomically(path, directory, text);
  known_contents().remember(path, std::move(content));
}

std::pair<std::optional<std::string>, std::optional<StateMaps>> read_session_state(const orv::RefType& ref) {
  std::optional<StateMaps> maps = ref.state ? ref.state->get() : std::nullopt;
  return {orv::getSessionId(ref.connection.cookie), std::move(maps)};
}

void save_state_files(const orv::RefType& ref) {
  auto [sessionId, maps] = read_session_state(ref);
  if (!sessionId || !maps) return;
  const StateMap& session = maps->session;
  // A character name that cannot be a file name is refused before the first
  // write, so that such a save leaves every file as it was.
  if (auto it = session.find("character"); it != session.end()) orv::get_file_path("state", char_file_name(it->second));
  write_state_file(session_file_name(*sessionId), session);
  const std::string& character = required_text(session, "character", "session state");
  write_state_file(char_file_name(character), maps->character);
  std::string ascension = number_part(session, "ascension number");
  write_state_file(ascension_file_name(character, ascension), maps->ascension);
  std::string day = number_part(session, "day");
  write_state_file(day_file_name(character, ascension, day), maps->day);
}

void reset_session_state_file(const orv::RefType& ref) {
  auto sessionId = read_session_state(ref).first;
  if (!sessionId) throw orv::UserError("reset_session_state_file: no session id");
  write_state_file(session_file_name(*sessionId), {});
}

}  // namespace velmora::state
