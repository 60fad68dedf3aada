// One run of each script kind with the default scripts over a 50 KB page: a
// fresh Lua state, the libraries, the registrations, the globals, the script
// and the result. intercept.lua's submit_page goes to a page road that answers
// at once, so the figure is the host's own cost.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>
#include <variant>

#include "orv/deferred_work.h"
#include "orv/log_queue.h"
#include "orv/records.h"
#include "platform/log_writer.h"
#include "scripthost/entry_points.h"
#include "scripthost/states_ahead.h"
#include "scripting/lua_api.h"
#include "support/temp_env.h"

namespace {

using namespace velmora;

// The log lines of the runs, dropped in batches on the benchmark's own thread:
// the figures are the host's work, not the log writer's wake-ups.
class LogSink {
 public:
  const orv::LogChan& chan() const { return chan_; }
  void drop_some() {
    if (++runs_ % 64 != 0) return;
    chan_->run_until_empty([](const orv::LogAction&) {});
  }

 private:
  orv::LogChan chan_ = std::make_shared<orv::LogQueue>();
  int runs_ = 0;
};

std::string page_of_50kb() {
  std::string page = "<html><body>";
  while (page.size() < 50 * 1024) page += "<p>You're fighting a <b>goblin</b>. It hits you for 3 damage.</p>\n";
  return page + "</body></html>";
}

struct Fixture {
  Fixture() {
    std::filesystem::create_directories("scripts");
    for (const char* name : {"printer.lua", "process-page.lua", "intercept.lua", "automate.lua", "chat.lua"})
      std::filesystem::copy_file(std::string(VELMORA_SOURCE_DIR) + "/scripts/" + name,
                                 std::string("scripts/") + name);
    ref.logChan = sink.chan();
    ref.sessionData = orv::make_session_data();
    ref.state = orv::make_cell<std::optional<orv::StateMaps>>(orv::StateMaps{});
    ref.processPage = [this](const orv::RefType&, const orv::Uri& uri, const orv::OptParams&) {
      return orv::PageOutcome::success(page, uri);
    };
  }
  testing::TempEnv env;
  LogSink sink;
  orv::RefType ref;
  scripthost::ScriptHostSettings settings;
  std::string page = page_of_50kb();
  orv::Uri uri = *orv::Uri::parse_reference("/fight.php?action=attack");
  orv::Params params = {{"action", "attack"}, {"whichskill", "3"}};
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

using PageEntry = scripthost::ScriptResult<std::string> (*)(const scripthost::ScriptHostSettings&,
                                                            const orv::RefType&, const orv::Uri&, const orv::Uri&,
                                                            const std::string&, const orv::Params&);

void run_page_entry(benchmark::State& state, PageEntry entry) {
  Fixture& f = fixture();
  for (auto _ : state) {
    auto result = entry(f.settings, f.ref, f.uri, f.uri, f.page, f.params);
    if (!std::holds_alternative<std::string>(result)) state.SkipWithError("the script failed");
    benchmark::DoNotOptimize(result);
    f.sink.drop_some();
    orv::drain_deferred_work();  // as the server does once an answer is out
  }
}

void BM_process_page(benchmark::State& state) { run_page_entry(state, scripthost::run_process_page_script); }
void BM_printer(benchmark::State& state) { run_page_entry(state, scripthost::run_printer_script); }
void BM_automate(benchmark::State& state) { run_page_entry(state, scripthost::run_automate_script); }
void BM_chat(benchmark::State& state) { run_page_entry(state, scripthost::run_chat_script); }

void BM_intercept(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    auto result = scripthost::run_intercept_script(f.settings, f.ref, f.uri, f.params, "GET");
    if (std::holds_alternative<scripthost::script_result_error>(result)) state.SkipWithError("the script failed");
    benchmark::DoNotOptimize(result);
    f.sink.drop_some();
    orv::drain_deferred_work();  // as the server does once an answer is out
  }
}

// intercept.lua, whose run writes the most log lines, with the proxy's own log
// writer appending them to the log files on its thread.
void BM_intercept_with_log_writer(benchmark::State& state) {
  Fixture& f = fixture();
  orv::RefType ref = f.ref;
  ref.logChan = std::make_shared<orv::LogQueue>();
  platform::LogWriter writer;
  writer.start(ref.logChan);
  for (auto _ : state) {
    auto result = scripthost::run_intercept_script(f.settings, ref, f.uri, f.params, "GET");
    if (std::holds_alternative<scripthost::script_result_error>(result)) state.SkipWithError("the script failed");
    benchmark::DoNotOptimize(result);
    orv::drain_deferred_work();
  }
}

// For comparison: what a state with its libraries costs by itself.
void BM_bare_state(benchmark::State& state) {
  for (auto _ : state) {
    scripting::UniqueState L = scripting::make_state();
    scripting::openlibs(L.get());
  }
}

BENCHMARK(BM_process_page);
BENCHMARK(BM_printer);
BENCHMARK(BM_automate);
BENCHMARK(BM_chat);
BENCHMARK(BM_intercept);
BENCHMARK(BM_intercept_with_log_writer);
BENCHMARK(BM_bare_state);

}  // namespace

BENCHMARK_MAIN();
