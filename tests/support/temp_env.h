// A fresh temporary folder as the working directory and as VELMORA_DIRECTORY for
// the life of one test; both are restored and the folder removed afterwards.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/env_guard.h"

namespace velmora::testing {

class TempEnv {
 public:
  TempEnv()
      : dir_(make_directory()),
        base_(dir_ + "/base/"),
        old_cwd_(std::filesystem::current_path()),
        base_variable_("VELMORA_DIRECTORY", base_) {
    std::filesystem::current_path(dir_);
  }
  ~TempEnv() {
    std::error_code ec;
    std::filesystem::current_path(old_cwd_, ec);
    std::filesystem::remove_all(dir_, ec);
  }
  TempEnv(const TempEnv&) = delete;
  TempEnv& operator=(const TempEnv&) = delete;

  const std::string& dir() const { return dir_; }    // the working directory
  const std::string& base() const { return base_; }  // VELMORA_DIRECTORY, ends in "/"

 private:
  static std::string make_directory() {
    char tmpl[] = "/tmp/velmora-test-XXXXXX";
    char* made = ::mkdtemp(tmpl);
    if (made == nullptr) throw std::runtime_error("mkdtemp failed");
    return made;
  }

  std::string dir_;
  std::string base_;
  std::filesystem::path old_cwd_;
  EnvGuard base_variable_;  // VELMORA_DIRECTORY, put back once the folder is gone
};

inline std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The lines of a text, without their line feeds.
inline std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

inline void write_file(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

}  // namespace velmora::testing
