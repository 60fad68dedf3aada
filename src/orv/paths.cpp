/*
 * Builds file paths from a base directory, a subdirectory chosen by kind and a file name.
 * Directories are carried as strings ending in "/", so the parts are joined by plain appending.
 * Asking for a directory also creates it, whereas the name check and the base directory create
 * nothing.
 */
#include "orv/paths.h"

#include <stdlib.h>

#include <filesystem>

#include "orv/environment.h"
#include "orv/types.h"
#include "orv/value_text.h"

namespace velmora::orv {

std::string base_directory() {
  std::string base;
  // When the variable is found, HOME is not consulted and may be unset.
  if (auto dir = lookup_env("VELMORA_DIRECTORY")) {
    base = *dir;
  } else {
    const char* home = ::getenv("HOME");
    if (home == nullptr) throw UserError("HOME is not set and VELMORA_DIRECTORY names no base directory");
    base = std::string(home) + "/.velmora";
  }
  if (base.empty() || base.back() != '/') base += '/';
  return base;
}

std::string get_directory(std::string_view kind) {
  std::string base = base_directory();
  std::string dir;
  if (kind == "state") dir = base + "state/";
  else if (kind == "detailed log") dir = base + "logs/detailed/";
  else if (kind == "log") dir = base + "logs/";
  else throw UserError("unknown directory kind " + vt::show_string(kind));
  std::filesystem::create_directories(dir);
  return dir;
}

namespace {

bool holds_control_byte(std::string_view name) {
  for (char c : name) {
    // Where char is signed, bytes from 128 up would be negative and count as below 32, refusing
    // UTF-8 names.
    unsigned char byte = static_cast<unsigned char>(c);
    if (byte < 32 || byte == 127) return true;
  }
  return false;
}

}  // namespace

void check_file_name(std::string_view file_name) {
  // Names come from game pages and requests: one must never reach outside its
  // directory, nor carry a line feed into a console line or a listing.
  if (file_name == "." || file_name == ".." || file_name.find('/') != std::string_view::npos ||
      holds_control_byte(file_name)) {
    throw UserError("refusing the file name " + vt::show_string(file_name) +
                    ": a file name may not contain \"/\" or a control byte, nor be \".\" or \"..\"");
  }
}

std::string get_file_path(std::string_view kind, std::string_view file_name) {
  // Checked first, so a refused name leaves no directory created.
  check_file_name(file_name);
  return get_directory(kind) + std::string(file_name);
}

}  // namespace velmora::orv
