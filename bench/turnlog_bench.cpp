// Turn-log costs: appending a page-load record, summarising a log (time and peak
// memory), compressing and checking a large log.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "orv/records.h"
#include "orv/paths.h"
#include "orv/uri.h"
#include "orv/value_text.h"
#include "platform/logging.h"
#include "turnlog/byte_stream.h"
#include "turnlog/detailed_log.h"
#include "turnlog/log_compression.h"
#include "turnlog/turn_summary.h"

namespace {

using namespace velmora;

// A private base and working directory for the whole run, removed at exit.
struct BenchDirectory {
  // The working directory and VELMORA_DIRECTORY are both changed here for the whole process, so
  // every benchmark that touches log files calls bench_directory() before it forms a path.
  BenchDirectory() {
    // mkdtemp writes the chosen name over the six X characters, so the template has to be a
    // writable array and not a string literal.
    char tmpl[] = "/tmp/velmora-bench-XXXXXX";
    path = ::mkdtemp(tmpl);
    std::filesystem::current_path(path);
    ::setenv("VELMORA_DIRECTORY", (path + "/base/").c_str(), 1);
  }
  // The error_code overload keeps a failed removal from throwing out of a destructor during exit.
  ~BenchDirectory() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  std::string path;
};

// The first call creates the directory, later calls return the same one, and normal exit destroys
// it. The --summarize-only process never calls this, so it neither makes nor removes a directory.
BenchDirectory& bench_directory() {
  static BenchDirectory dir;
  return dir;
}

std::string detailed_dir() { return orv::get_directory("detailed log"); }

// Stdout to /dev/null while the summary prints a line per record.
class QuietStdout {
 public:
  // Descriptor 1 is duplicated before it is redirected, so the destructor can put it back. The
  // flush sends text already buffered to the real stdout; without it, earlier benchmark output
  // would end up in /dev/null.
  QuietStdout() : saved_(::dup(1)) {
    std::fflush(stdout);
    int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::close(null);
  }
  // Flushing comes first here too: lines still in the buffer must go to /dev/null before
  // descriptor 1 is restored, or they would appear on the real stdout.
  ~QuietStdout() {
    std::fflush(stdout);
    ::dup2(saved_, 1);
    ::close(saved_);
  }

 private:
  int saved_;
};

// Game-like text: words, markup, quotes, line feeds and a few bytes above 127.
std::string page_text(std::size_t size, unsigned seed) {
  static const char* kWords[] = {"<td>", "</td>", "<a href=\"adventure.php?snarfblat=", "\">", "</a>", "the", "goblin",
                                 "hits", "you", "for", "damage", "\n", "<b>", "</b>", "Meat", "caf\xc3\xa9", "'s",
                                 "<img src=\"http://images.example.test/itemimages/", ".gif\">", "You", "win"};
  // The standard fixes the sequence of mt19937 for a seed, so the same size and seed give the same
  // text in every run and timings stay comparable.
  std::mt19937 gen(seed);
  std::string out;
  while (out.size() < size) {
    out += kWords[gen() % std::size(kWords)];
    out += gen() % 5 == 0 ? std::to_string(gen() % 1000) : " ";
  }
  // The loop can overshoot by part of a word and number. The cut makes the size exact, and may
  // fall inside a tag or between the two bytes of an accented letter.
  out.resize(size);
  return out;
}

orv::StateMaps bench_state(int ascension) {
  orv::StateMaps maps;
  // The character name and ascension number correspond to the "Bench-1-detailed.txt" that
  // append_benchmark removes; change them together.
  maps.session = {{"character", "Bench"}, {"ascension number", std::to_string(ascension)}, {"day", "3"}};
  for (int i = 0; i < 20; ++i) maps.character["setting " + std::to_string(i)] = "value " + std::to_string(i);
  maps.day = {{"fight.round", "2"}, {"turns", "120"}};
  return maps;
}

std::string status_text(int turns, int zone) {
  return R"({"status":{"name":"Bench","turnsthisrun":)" + std::to_string(turns) +
         R"(,"lastadv":{"name":"Zone )" + std::to_string(zone) + R"(","link":"adventure.php?snarfblat=)" +
         std::to_string(zone) + R"("},"hp":"120","mp":"40","meat":"12345","pwd":"0123456789abcdef"},"inventory":{"1":"2","3":"4"}})";
}

// A log of n records: turns of an adventure page, two fights, the pane and the
// status interface, the zone changing every 20 turns.
std::string write_log(const std::string& name, int records, std::size_t page_size) {
  std::string path = detailed_dir() + name;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  const char* kSteps[] = {"/adventure.php?snarfblat=", "/fight.php?action=attack", "/fight.php?action=attack",
                          "/charpane.php", "/api.php?what=status"};
  orv::StateMaps maps = bench_state(1);
  for (int i = 0; i < records; ++i) {
    // Five records make one turn and twenty turns share a zone, so the zone changes every 100
    // records. Record 250 is turn 50 in zone 102, and as 250 % 5 is 0 it requests
    // "/adventure.php?snarfblat=102".
    int turn = i / 5;
    int zone = 100 + turn / 20;
    std::string requested = kSteps[i % 5];
    if (i % 5 == 0) requested += std::to_string(zone);
    turnlog::LogPre pre{turnlog::local_time_now(), status_text(turn, zone), maps};
    orv::Params pairs = {
        {"requested url", requested},
        {"parameters", "Nothing"},
        {"retrieved url", requested},
        {"page text", orv::vt::show_string(page_text(page_size, static_cast<unsigned>(i)))},
    };
    out << turnlog::build_detailed_log_record("page load", pre, std::nullopt, turnlog::show_state_content(maps), pairs)
        << '\n';
  }
  return path;
}

// ---- Appending a record ----------------------------------------------------

void append_benchmark(benchmark::State& state, bool with_write) {
  // Both variants queue the same record and drain the queue in each iteration, so it never grows
  // over the run; they differ only in whether the drain is timed.
  bench_directory();
  orv::LogChan chan = std::make_shared<orv::LogQueue>();
  orv::RefType ref = orv::logging_only_record(chan);
  ref.connection.cookie = "PHPSESSID=abc123";
  ref.state = orv::make_cell<std::optional<orv::StateMaps>>(bench_state(1));
  turnlog::LogPre pre{turnlog::local_time_now(), status_text(120, 101), bench_state(1)};
  const std::string page = page_text(100 * 1024, 1);
  const orv::Uri requested = orv::make_uri("/adventure.php?snarfblat=101");
  const orv::Uri retrieved = orv::make_uri("/fight.php");
  for (auto _ : state) {
    turnlog::log_page_load(pre, requested, retrieved, std::nullopt, page, ref);
    if (with_write) {
      platform::drain_log_queue(chan);
    } else {
      // The drain still has to happen, but its file write must not count as time of the queueing
      // thread.
      state.PauseTiming();
      platform::drain_log_queue(chan);
      state.ResumeTiming();
    }
  }
  // Each run leaves no log behind, so the next starts without one; the compression benchmark uses
  // the same file name.
  std::filesystem::remove(detailed_dir() + "Bench-1-detailed.txt");
}

// What the request's thread spends: forming the record and queueing it.
void BM_PageLoadRecord100KB_Queued(benchmark::State& state) { append_benchmark(state, false); }
// The same with the log writer's append of the record.
void BM_PageLoadRecord100KB_Written(benchmark::State& state) { append_benchmark(state, true); }
BENCHMARK(BM_PageLoadRecord100KB_Queued)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PageLoadRecord100KB_Written)->Unit(benchmark::kMicrosecond);

// ---- Summarising -----------------------------------------------------------

constexpr std::size_t kSummaryPageSize = 4 * 1024;

std::string summary_log(int records) {
  std::string name = "Summary-" + std::to_string(records) + "-detailed.txt";
  std::string path = detailed_dir() + name;
  // The library may call a benchmark function several times while it settles the iteration count.
  // Keeping the file avoids rewriting it, and lets the time and memory benchmarks read the same
  // log.
  if (!std::filesystem::exists(path)) write_log(name, records, kSummaryPageSize);
  return path;
}

void BM_SummarizeLog(benchmark::State& state) {
  bench_directory();
  std::string path = summary_log(static_cast<int>(state.range(0)));
  std::size_t lines = 0;
  for (auto _ : state) {
    // Redirecting inside the loop restores stdout before the library prints its report. The
    // redirection and the opening of the file are part of the measured time.
    QuietStdout quiet;
    turnlog::FileSource file(path);
    lines = turnlog::summarize_turn_log(file).size();
  }
  state.counters["summary_lines"] = static_cast<double>(lines);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(std::filesystem::file_size(path)));
}
BENCHMARK(BM_SummarizeLog)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

// Peak resident memory of a fresh process that only summarises the log; the
// empty log gives the process's own baseline.
void BM_SummaryPeakMemory(benchmark::State& state) {
  bench_directory();
  int records = static_cast<int>(state.range(0));
  std::string path = records == 0 ? detailed_dir() + "Empty-1-detailed.txt" : summary_log(records);
  if (records == 0) std::ofstream(path, std::ios::trunc).close();
  long peak_kb = 0;
  for (auto _ : state) {
    // The child runs this same executable again in the mode that main handles first. If exec
    // fails, _exit(127) ends the child without running static destructors, which would otherwise
    // delete the directory the parent is still using.
    pid_t pid = ::fork();
    if (pid == 0) {
      ::execl("/proc/self/exe", "turnlog_bench", "--summarize-only", path.c_str(), nullptr);
      ::_exit(127);
    }
    int status = 0;
    // wait4 reports the usage of this one child, so an earlier, larger child cannot raise the
    // figure. Linux gives ru_maxrss in kilobytes.
    struct rusage usage {};
    ::wait4(pid, &status, 0, &usage);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) state.SkipWithError("the summarising process failed");
    peak_kb = usage.ru_maxrss;
  }
  state.counters["peak_rss_kB"] = static_cast<double>(peak_kb);
}
BENCHMARK(BM_SummaryPeakMemory)->Arg(0)->Arg(1000)->Arg(10000)->Iterations(1)->Unit(benchmark::kMillisecond);

// ---- Compressing and checking ----------------------------------------------

void BM_CompressAndCheck100MB(benchmark::State& state) {
  bench_directory();
  orv::LogChan chan = std::make_shared<orv::LogQueue>();
  orv::RefType ref = orv::logging_only_record(chan);
  const std::string source = detailed_dir() + "Source-1-detailed.txt";
  if (!std::filesystem::exists(source)) {
    // Records of 20 KB pages, as many as make 100 MB.
    constexpr std::size_t kPage = 20 * 1024;
    // A log of one record is written first to learn the record size. If it came to 25,000 bytes,
    // 100,000,000 / 25,000 would give 4,000 records; sizes vary a little, so the total is
    // approximate.
    auto record_size = std::filesystem::file_size(write_log("Probe-1-detailed.txt", 1, kPage));
    write_log("Source-1-detailed.txt", static_cast<int>(100'000'000 / record_size), kPage);
  }
  const std::string plain = detailed_dir() + "Bench-1-detailed.txt";
  const auto size = static_cast<std::int64_t>(std::filesystem::file_size(source));
  for (auto _ : state) {
    // Compression is expected to consume the plain log, so each iteration needs a new copy and no
    // earlier .bz2. This preparation stays outside the timing.
    state.PauseTiming();
    std::filesystem::remove(plain + ".bz2");
    std::filesystem::copy_file(source, plain, std::filesystem::copy_options::overwrite_existing);
    state.ResumeTiming();
    {
      QuietStdout quiet;
      turnlog::compress_detailed_log(ref, "Bench", 2);
    }
    // A plain log that is still there means the compression did not complete, so its time would be
    // meaningless.
    if (std::filesystem::exists(plain)) state.SkipWithError("the plain log was not removed");
  }
  state.counters["plain_MB"] = static_cast<double>(size) / 1e6;
  state.counters["compressed_MB"] = static_cast<double>(std::filesystem::file_size(plain + ".bz2")) / 1e6;
  state.SetBytesProcessed(state.iterations() * size);
}
BENCHMARK(BM_CompressAndCheck100MB)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // This mode is handled before the benchmark library starts, so the measured child does no
  // benchmark set-up of its own.
  if (argc == 3 && std::strcmp(argv[1], "--summarize-only") == 0) {
    QuietStdout quiet;
    velmora::turnlog::FileSource file(argv[2]);
    velmora::turnlog::summarize_turn_log(file);
    return 0;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
