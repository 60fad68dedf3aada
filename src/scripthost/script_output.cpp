#include "scripthost/script_output.h"

#include <sys/types.h>

#include <cstdio>
#include <string>
#include <string_view>
#include <utility>

#include "orv/console.h"
#include "scripting/lua_api.h"

namespace velmora::scripthost {

namespace {

// A text without a line end longer than this goes out as a line of its own, so
// that a script cannot make the proxy hold all it writes.
constexpr std::size_t kMaxPendingLine = 64 * 1024;

// One C file whose writes become console lines; the C library's lock on the
// file serialises its writers.
class ConsoleFile {
 public:
  explicit ConsoleFile(bool error) : error_(error) {
    cookie_io_functions_t functions{};
    functions.write = &ConsoleFile::write;
    file_ = ::fopencookie(this, "w", functions);
    if (file_ != nullptr) std::setvbuf(file_, nullptr, _IONBF, 0);
  }
  ~ConsoleFile() {
    flush();
    if (file_ != nullptr) std::fclose(file_);
  }
  ConsoleFile(const ConsoleFile&) = delete;
  ConsoleFile& operator=(const ConsoleFile&) = delete;

  std::FILE* file() const { return file_; }

  // What a script's own buffering still holds, then the text after the last
  // line end, as a line.
  void flush() {
    if (file_ == nullptr) return;
    ::flockfile(file_);
    std::fflush(file_);
    if (!pending_.empty()) emit(std::exchange(pending_, std::string()));
    ::funlockfile(file_);
  }

 private:
  static ssize_t write(void* cookie, const char* data, std::size_t size) {
    static_cast<ConsoleFile*>(cookie)->take(std::string_view(data, size));
    return static_cast<ssize_t>(size);
  }

  void take(std::string_view text) {
    for (std::size_t end; (end = text.find('\n')) != std::string_view::npos; text.remove_prefix(end + 1)) {
      pending_.append(text.substr(0, end));
      emit(std::exchange(pending_, std::string()));
    }
    pending_.append(text);
    if (pending_.size() > kMaxPendingLine) emit(std::exchange(pending_, std::string()));
  }

  void emit(const std::string& line) const {
    if (error_) orv::print_error_line(line);
    else orv::print_line(line);
  }

  bool error_;
  std::FILE* file_ = nullptr;
  std::string pending_;  // written, not yet ended by a line end
};

struct ConsoleFiles {
  ConsoleFile out{false};
  ConsoleFile err{true};
};

// Per thread: the runs of one thread follow each other, so a line one run
// leaves open is never finished by another's.
ConsoleFiles& thread_files() {
  thread_local ConsoleFiles files;
  return files;
}

}  // namespace

void ScriptOutput::route(scripting::LuaState L) {
  ConsoleFiles& files = thread_files();
  if (files.out.file() != nullptr) scripting::set_standard_file(L, "stdout", files.out.file());
  if (files.err.file() != nullptr) scripting::set_standard_file(L, "stderr", files.err.file());
  routed_ = true;
}

ScriptOutput::~ScriptOutput() {
  if (!routed_) return;
  ConsoleFiles& files = thread_files();
  files.out.flush();
  files.err.flush();
}

}  // namespace velmora::scripthost
