// A mirror and an origin on two fake servers, the settings that point at them and
// a fresh working directory with "cache/data/", for the game-data tests.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "gamedata/download.h"
#include "gamedata/semirares.h"
#include "gamedata/settings.h"
#include "support/console_capture.h"
#include "support/fake_game_server.h"
#include "support/temp_env.h"

namespace velmora::gamedata::test {

using velmora::testing::FakeGameServer;
using velmora::testing::FakeResponse;
using velmora::testing::read_file;
using velmora::testing::TempEnv;
using velmora::testing::write_file;

inline const std::string kOriginDataPath = "/data/";
inline const std::string kSemiraresOriginPath = "/src/semirares-source.txt";

class DataSources : public ::testing::Test {
 protected:
  DataSources() {
    std::filesystem::create_directories("cache/data");
    settings_.siteUrl = mirror_.base_uri();
    settings_.dataOrigin = origin_.base_uri() + kOriginDataPath;
    settings_.userscriptsUrl = origin_.base_uri();
    settings_.semiraresOrigin = origin_.base_uri() + kSemiraresOriginPath;
  }

  // A file of the data mirror.
  void mirror_file(const std::string& name, const std::string& body) {
    mirror_.on("GET", kMirrorPath + name, FakeResponse::ok(body));
  }

  // A complete set of small sources that every updater accepts.
  void serve_good_sources() {
    mirror_file("itemdescs.txt", "ids\n1\td\tp\tOrcish Frat House blueprints\n");
    mirror_file("fullness.txt", "fullness\n");
    mirror_file("spleenhit.txt", "spleen\n");
    mirror_file("concoctions.txt", "concoctions\n");
    mirror_file(kSemiraresMirrorName, "{ \"All The Rave\", SEMIRARE }\n");
    mirror_file("68727.user.js", "var advOptions = {\n1:[\"a\",\"b\"],\n};\n");
    mirror_file("67792.user.js", "var groupNames = [\"Gems\"];\n");
  }

  static std::string cache(const std::string& name) { return read_file("cache/data/" + name); }
  static bool cached(const std::string& name) { return std::filesystem::exists("cache/data/" + name); }

  // Runs f with the console captured; gives what it printed on standard output,
  // each line followed by a line feed.
  template <class F>
  static std::string console(F&& f) {
    velmora::testing::ConsoleCapture capture;
    f();
    return capture.text();
  }

  // The printed lines that begin with the prefix.
  static std::vector<std::string> lines_beginning(const std::string& out, const std::string& prefix) {
    std::vector<std::string> found;
    for (const std::string& line : velmora::testing::lines_of(out))
      if (line.rfind(prefix, 0) == 0) found.push_back(line);
    return found;
  }

  TempEnv env_;
  FakeGameServer mirror_;
  FakeGameServer origin_;
  Settings settings_;
};

}  // namespace velmora::gamedata::test
