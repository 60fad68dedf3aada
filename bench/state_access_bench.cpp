// Costs of the accesses that scripts make many times per page: one state
// value read or written in a map of some thousands of entries, and the
// inventory read from the status text.
#include <benchmark/benchmark.h>

#include <string>

#include "orv/api.h"
#include "state/state_store.h"

namespace velmora {
namespace {

state::StateCell cell_with(int entries) {
  orv::StateMaps maps;
  for (int i = 0; i < entries; ++i) {
    std::string key = "key " + std::to_string(i);
    maps.session[key] = maps.character[key] = maps.ascension[key] = maps.day[key] = "value " + std::to_string(i);
  }
  return orv::make_cell<std::optional<orv::StateMaps>>(std::move(maps));
}

void BM_GetStateValue(benchmark::State& s) {
  auto cell = cell_with(static_cast<int>(s.range(0)));
  for (auto _ : s) benchmark::DoNotOptimize(state::get_state_value(cell, "day", "key 7"));
}
BENCHMARK(BM_GetStateValue)->Arg(2000);

void BM_SetStateValue(benchmark::State& s) {
  auto cell = cell_with(static_cast<int>(s.range(0)));
  for (auto _ : s) state::set_state_value(cell, "day", "key 7", "changed");
}
BENCHMARK(BM_SetStateValue)->Arg(2000);

void BM_GetApiInventory(benchmark::State& s) {
  std::string text = R"({"inventory":{)";
  for (int id = 1; id <= s.range(0); ++id) text += (id > 1 ? ",\"" : "\"") + std::to_string(id) + "\":" + std::to_string(id);
  text += "}}";
  orv::RefType ref;
  ref.readstatus = [text](const orv::RefType&) { return text; };
  for (auto _ : s) benchmark::DoNotOptimize(orv::get_api_inventory(ref));
}
BENCHMARK(BM_GetApiInventory)->Arg(5000);

}  // namespace
}  // namespace velmora

BENCHMARK_MAIN();
