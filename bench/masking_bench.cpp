// The masking of one detailed-log record: a 50 KB game page rendered twice, as
// the log holds it, with no secret in it, against no known values, against the
// few of a player's sessions (cookies and hashes, two passwords with bytes that
// encode), and against the secrets of many sessions. Every console and log line
// pays this.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "orv/masking.h"
#include "orv/value_text.h"

namespace velmora::orv {
namespace {

std::string page_record() {
  std::string page = "<html><body><table width=100%>";
  for (int i = 0; page.size() < 50 * 1024; ++i)
    page += "<tr><td><a href=\"inv_use.php?which=3&whichitem=" + std::to_string(i) +
            "\">item</a> <input type=text name=qty value=\"1\"></td></tr>\n";
  page += "</table></body></html>";
  return vt::show_pairs({{"requested url", "/main.php?x=1"}, {"page text", vt::show_string(page)}});
}

void mask_record(benchmark::State& state, std::size_t known) {
  std::vector<std::string> values;
  for (std::size_t i = 0; i < known; ++i)
    values.push_back(i < 2 ? "p@ss w\"rd" + std::to_string(i) : "0f1e2d3c4b5a69788796a5b4c3d2e1f" + std::to_string(i));
  const SecretSet secrets(values);
  const std::string record = page_record();
  for (auto _ : state) benchmark::DoNotOptimize(mask_text(record, &secrets));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * record.size()));
}

void BM_MaskPageRecord50KB_NoneKnown(benchmark::State& state) { mask_record(state, 0); }
void BM_MaskPageRecord50KB_FewKnown(benchmark::State& state) { mask_record(state, 4); }
void BM_MaskPageRecord50KB_ManyKnown(benchmark::State& state) { mask_record(state, 2000); }
BENCHMARK(BM_MaskPageRecord50KB_NoneKnown)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MaskPageRecord50KB_FewKnown)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MaskPageRecord50KB_ManyKnown)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace velmora::orv

BENCHMARK_MAIN();
