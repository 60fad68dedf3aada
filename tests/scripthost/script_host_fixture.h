// A script host test: a fresh working directory with a scripts/ folder, a
// session record on the fake game server (its page road is the raw fetch), a
// log queue the test drains, and the console captured.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "orv/connection.h"
#include "orv/log_queue.h"
#include "orv/network.h"
#include "orv/records.h"
#include "orv/types.h"
#include "orv/value_text.h"
#include "platform/logging.h"
#include "scripthost/script_run.h"
#include "scripthost/settings.h"
#include "support/console_capture.h"
#include "support/fake_game_server.h"
#include "support/temp_env.h"

namespace velmora::scripthost {

inline constexpr const char* kTestScript = "scripts/test.lua";

class ScriptHostTest : public ::testing::Test {
 protected:
  ScriptHostTest() {
    std::filesystem::create_directories("scripts");
    ref.connection.userAgent = "velmora-test";
    ref.connection.serverUri = *orv::Uri::parse_absolute(game.base_uri());
    ref.connection.serverConnection = orv::make_server_connection(game.base_uri());
    orv::FetchOp fetch = [](const orv::RefType& r, const orv::Uri& uri, const orv::OptParams& params) {
      return orv::fetch_page_pipe(uri, params, orv::fetch_context(r.connection));
    };
    ref.rawRetrievePage = fetch;
    ref.nochangeRawRetrievePage = fetch;
    ref.processPage = [](const orv::RefType& r, const orv::Uri& uri, const orv::OptParams& params) {
      orv::FetchResult page = r.rawRetrievePage(r, uri, params);
      return orv::PageOutcome::success(std::move(page.text), std::move(page.uri));
    };
    ref.state = orv::make_cell<std::optional<orv::StateMaps>>();
    ref.sessionData = orv::make_session_data();
    ref.logChan = std::make_shared<orv::LogQueue>();
  }

  // Runs the chunk as the kind's script, with the globals given.
  RunResult run(std::string_view kind, const std::string& chunk, const orv::Params& globals = {}) {
    testing::write_file(kTestScript, chunk);
    return run_lua_code(settings, kind, kTestScript, ref, globals);
  }

  // The values of a run that must succeed.
  ReturnedValues values(std::string_view kind, const std::string& chunk, const orv::Params& globals = {}) {
    RunResult result = run(kind, chunk, globals);
    if (auto* error = std::get_if<script_result_error>(&result)) {
      ADD_FAILURE() << error->message << "\n" << error->detail;
      return {};
    }
    return std::get<ReturnedValues>(result);
  }

  // The one text a run that must succeed returned.
  std::string text(std::string_view kind, const std::string& chunk, const orv::Params& globals = {}) {
    ReturnedValues got = values(kind, chunk, globals);
    if (got.size() != 1 || !got[0]) {
      ADD_FAILURE() << "expected one text from " << chunk;
      return "";
    }
    return *got[0];
  }

  // The error pair of a run that must fail.
  script_result_error failure(std::string_view kind, const std::string& chunk, const orv::Params& globals = {}) {
    RunResult result = run(kind, chunk, globals);
    if (auto* error = std::get_if<script_result_error>(&result)) return *error;
    ADD_FAILURE() << "the run succeeded: " << chunk;
    return {};
  }

  // The messages of the script log so far, without their times.
  std::vector<std::string> lua_log() {
    platform::drain_log_queue(ref.logChan);
    std::vector<std::string> messages;
    for (const std::string& line : testing::lines_of(testing::read_file(platform::kLuaLogFile))) {
      auto end = line.find("ms] ");
      messages.push_back(end == std::string::npos ? line : line.substr(end + 4));
    }
    return messages;
  }

  void give_state(orv::StateMaps maps = {}) { ref.state->set(std::move(maps)); }

  // The message of the UserError that f raises ("" when it raises nothing else).
  template <class F>
  static std::string failure_text(F&& f) {
    try {
      f();
    } catch (const orv::UserError& e) {
      return e.what();
    }
    ADD_FAILURE() << "no UserError was raised";
    return "";
  }

  testing::TempEnv env;
  testing::ConsoleCapture console;
  testing::FakeGameServer game;
  orv::RefType ref;
  ScriptHostSettings settings;
};

}  // namespace velmora::scripthost
