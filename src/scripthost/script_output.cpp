#include "scripthost/script_output.h"

#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>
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

// The console lines of one stream of one thread: the runs of one thread follow
// each other, so a line one run leaves open is never finished by another's.
class ConsoleLines {
 public:
  explicit ConsoleLines(bool error) : error_(error) {}

  void take(std::string_view text) {
    for (std::size_t end; (end = text.find('\n')) != std::string_view::npos; text.remove_prefix(end + 1)) {
      pending_.append(text.substr(0, end));
      emit(std::exchange(pending_, std::string()));
    }
    pending_.append(text);
    if (pending_.size() > kMaxPendingLine) emit(std::exchange(pending_, std::string()));
  }

  // The text after the last line end, as a line.
  void finish() {
    if (!pending_.empty()) emit(std::exchange(pending_, std::string()));
  }

 private:
  void emit(const std::string& line) const {
    if (error_) orv::print_error_line(line);
    else orv::print_line(line);
  }

  bool error_;
  std::string pending_;  // written, not yet ended by a line end
};

struct ThreadLines {
  ConsoleLines out{false};
  ConsoleLines err{true};
};

ThreadLines& thread_lines() {
  thread_local ThreadLines lines;
  return lines;
}

}  // namespace

// A C file of one run's own: its standard input reads the proxy's, byte by
// byte, so that the file holds nothing of it that a later run would miss; its
// standard output and error write to the thread's console lines. A script may
// close the file (by giving its handle the io library's close function); the C
// library then frees it, and this only takes note.
class ScriptOutput::RunFile {
 public:
  RunFile() = default;
  RunFile(const RunFile&) = delete;
  RunFile& operator=(const RunFile&) = delete;
  ~RunFile() {
    if (file_ != nullptr) std::fclose(file_);
  }

  std::FILE* open_input() {
    cookie_io_functions_t functions{};
    functions.read = &RunFile::read;
    return open("r", functions);
  }

  std::FILE* open_output(ConsoleLines& lines) {
    lines_ = &lines;
    cookie_io_functions_t functions{};
    functions.write = &RunFile::write;
    return open("w", functions);
  }

  // What a script's own buffering still holds.
  void flush() {
    if (file_ != nullptr) std::fflush(file_);
  }

 private:
  std::FILE* open(const char* mode, cookie_io_functions_t functions) {
    functions.close = &RunFile::closed;
    file_ = ::fopencookie(this, mode, functions);
    if (file_ != nullptr) std::setvbuf(file_, nullptr, _IONBF, 0);
    return file_;
  }

  static ssize_t read(void*, char* data, std::size_t size) {
    ssize_t got;
    do got = ::read(STDIN_FILENO, data, size);
    while (got < 0 && errno == EINTR);
    return got;
  }

  static ssize_t write(void* self, const char* data, std::size_t size) {
    static_cast<RunFile*>(self)->lines_->take(std::string_view(data, size));
    return static_cast<ssize_t>(size);
  }

  static int closed(void* self) {
    static_cast<RunFile*>(self)->file_ = nullptr;
    return 0;
  }

  ConsoleLines* lines_ = nullptr;
  std::FILE* file_ = nullptr;
};

ScriptOutput::ScriptOutput()
    : in_(std::make_unique<RunFile>()), out_(std::make_unique<RunFile>()), err_(std::make_unique<RunFile>()) {}

void ScriptOutput::route(scripting::LuaState L) {
  ThreadLines& lines = thread_lines();
  // A file that cannot be made leaves its handle closed: the state's handles
  // never reach the proxy's own files.
  scripting::set_standard_file(L, "stdin", in_->open_input());
  scripting::set_standard_file(L, "stdout", out_->open_output(lines.out));
  scripting::set_standard_file(L, "stderr", err_->open_output(lines.err));
  routed_ = true;
}

ScriptOutput::~ScriptOutput() {
  if (!routed_) return;
  ThreadLines& lines = thread_lines();
  out_->flush();
  err_->flush();
  lines.out.finish();
  lines.err.finish();
}

}  // namespace velmora::scripthost
