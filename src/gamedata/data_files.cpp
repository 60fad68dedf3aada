#include "gamedata/data_files.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include "orv/types.h"
#include "platform/atomic_file.h"

namespace velmora::gamedata {

const char* const kDataDirectory = "cache/data/";

std::string data_file_path(std::string_view name) { return kDataDirectory + std::string(name); }

void write_data_file(std::string_view name, std::string_view text) {
  platform::write_file_atomically(data_file_path(name), kDataDirectory, text, platform::FinalLineFeed::Omit);
}

std::optional<std::string> read_data_file(std::string_view name) {
  std::string path = data_file_path(name);
  std::error_code error;
  if (!std::filesystem::exists(path, error)) {
    if (error) throw orv::UserError("cannot look for " + path + ": " + error.message());
    return std::nullopt;
  }
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  if (in) content << in.rdbuf();
  if (!in || in.bad()) throw orv::UserError("cannot read " + path);
  return content.str();
}

}  // namespace velmora::gamedata
