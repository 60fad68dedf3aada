#include "platform/logging.h"

#include <cmath>
#include <ctime>
#include <limits>
#include <string>

#include <fmt/format.h>

#include "orv/console.h"
#include "orv/paths.h"
#include "orv/value_text.h"

namespace velmora::platform {

namespace {

using orv::print_line;

// The appends below take the values of the request in hand when the line is
// made: the writer thread masks the line with them when it writes it.

// An append whose failure costs only that line: the handler prints prefix + error.
orv::LogAction guarded_append(std::string path, std::string line, const char* prefix) {
  return [path = std::move(path), line = std::move(line), prefix, request = orv::current_request_secrets()] {
    try {
      append_log_line(path, line, LogFileUse::KeepOpen, request.get());
    } catch (const std::exception& e) {
      print_line(prefix + orv::show_exception(e));
    } catch (...) {
      print_line(std::string(prefix) + "unknown error");
    }
  };
}

// An append whose failure reaches the writer thread's handler.
orv::LogAction plain_append(std::string path, std::string line) {
  return [path = std::move(path), line = std::move(line), request = orv::current_request_secrets()] {
    append_log_line(path, line, LogFileUse::KeepOpen, request.get());
  };
}

double elapsed_ms(double start, double end) { return (end - start) * 1000.0; }

}  // namespace

// ---- Masking ----

orv::Params mask_params(const orv::Params& params, const orv::SecretSet* request) {
  orv::Params out = params;
  for (auto& [name, value] : out) {
    if (is_secret_name(name)) value = std::string(kMask);
    else orv::mask_secret_values(value, request);
  }
  return out;
}

orv::Params mask_params(const orv::Params& params) { return mask_params(params, nullptr); }

orv::OptParams mask_params(const orv::OptParams& params) {
  if (!params) return std::nullopt;
  return mask_params(*params);
}

std::string show_masked_pairs(const orv::Params& params) { return orv::vt::show_pairs(mask_params(params)); }

std::string show_masked_opt_pairs(const orv::OptParams& params) {
  return orv::vt::show_opt_pairs(mask_params(params));
}

std::string show_masked_opt_pairs(const orv::OptParams& params, const orv::SecretSet* request) {
  if (!params) return orv::vt::show_opt_pairs(params);
  return orv::vt::show_opt_pairs(mask_params(*params, request));
}

std::string show_masked_uri(const orv::Uri& uri) { return mask_text(uri.to_string()); }

// ---- Writers ----

std::string debug_time_text(double wall_time) {
  // Rounding to whole microseconds before the split lets a carry reach the seconds: 1.9999999
  // becomes 2000000, which is second 2 with no fraction.
  long long micros = std::llround(wall_time * 1e6);
  long long seconds = micros / 1000000;
  long long fraction = micros % 1000000;
  // Division truncates toward zero, so a time before 1970 needs a borrow: -0.25 gives second 0 and
  // fraction -250000, corrected to second -1 and 750000.
  if (fraction < 0) {
    fraction += 1000000;
    --seconds;
  }
  // A request writes dozens of lines within one second: its date and time of
  // day are made once per thread and second.
  thread_local long long shown_second = std::numeric_limits<long long>::min();
  thread_local std::string shown_text;
  if (seconds != shown_second) {
    std::time_t tt = static_cast<std::time_t>(seconds);
    std::tm tm{};
    ::gmtime_r(&tt, &tm);
    shown_text = fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                             tm.tm_hour, tm.tm_min, tm.tm_sec);
    shown_second = seconds;
  }
  std::string text;
  text.reserve(shown_text.size() + 12);
  text += shown_text;
  if (fraction != 0) {
    char digits[7];
    // Filling from the right keeps leading zeros: 89100 becomes "089100", then is trimmed to
    // "0891". The trimming loop needs no lower bound because the fraction is not zero here.
    for (int i = 5; i >= 0; --i, fraction /= 10) digits[i] = static_cast<char>('0' + fraction % 10);
    int length = 6;
    while (digits[length - 1] == '0') --length;
    text += '.';
    text.append(digits, static_cast<std::size_t>(length));
  }
  text += " UTC";
  return text;
}

void log_debug_msg(const orv::RefType& ref, std::string_view message) {
  std::string line = fmt::format("[{:<35}] {}", debug_time_text(orv::wall_clock()), message);
  enqueue_log_action(ref, guarded_append(kDebugLogFile, std::move(line), "log_debug_msg error:"));
}

void log_lua_elapsed(const orv::RefType& ref, std::string_view message, double start, double end) {
  std::string line = fmt::format("[{:8.1f}ms] {}", elapsed_ms(start, end), message);
  // The echo reads line before the next statement moves it away.
  log_debug_msg(ref, "lua-log: " + line);
  enqueue_log_action(ref, guarded_append(kLuaLogFile, std::move(line), "lua_log_line error:"));
}

namespace detail {

double retrieval_begin(const orv::RefType& ref, std::string_view description,
                       const orv::CellPtr<std::optional<double>>& cell) {
  log_debug_msg(ref, "log-retrieval/start: " + std::string(description));
  double start = orv::wall_clock();
  // Without a cell, or before the first retrieval has ended, there is no pause to measure and the
  // line takes the start form. With 100.0 stored and a start at 100.5 it reads "[   500.0ms
  // wait]".
  std::optional<double> previous = cell ? cell->get() : std::nullopt;
  std::string line = previous
                         ? fmt::format("[{:8.1f}ms wait]   ... doing {}", elapsed_ms(*previous, start), description)
                         : "[          start]   ... doing " + std::string(description);
  enqueue_log_action(ref, plain_append(kHttpLogFile, line));
  // The empty action turns the timing wrapper into a plain echo: the line gets a second bracket in
  // front with a time near zero.
  lua_log_line(ref, line, [] {});
  log_debug_msg(ref, "log-retrieval/action: " + line);
  return start;
}

void retrieval_end(const orv::RefType& ref, std::string_view description,
                   const orv::CellPtr<std::optional<double>>& cell, double start) {
  double end = orv::wall_clock();
  // The next retrieval_begin on this cell measures its wait from this moment. A fetch that throws
  // never gets here, so the earlier end time stays.
  if (cell) cell->set(end);
  std::string line = fmt::format("[{:8.1f}ms load] {}", elapsed_ms(start, end), description);
  enqueue_log_action(ref, plain_append(kHttpLogFile, line));
  lua_log_line(ref, line, [] {});
  log_debug_msg(ref, "log-retrieval/done: " + line);
}

}  // namespace detail

void log_timing_line(const orv::RefType& ref, std::string_view debug_text, std::string_view timing_line) {
  log_debug_msg(ref, debug_text);
  enqueue_log_action(ref, plain_append(kTimingLogFile, std::string(timing_line)));
}

namespace {

void log_download_rendering(const orv::RefType& ref, const std::string& subject, const orv::OptParams& params) {
  log_debug_msg(ref, "retrieve file: " + subject);
  // The parameters are rendered with their real values; masking happens later, in append_log_line.
  enqueue_log_action(ref, plain_append(kFilesDownloadedFile, subject + "  " + orv::vt::show_opt_pairs(params)));
}

}  // namespace

void log_file_download(const orv::RefType& ref, const orv::Uri& subject, const orv::OptParams& params) {
  log_download_rendering(ref, subject.to_string(), params);
}

void log_file_download(const orv::RefType& ref, std::string_view subject, const orv::OptParams& params) {
  log_download_rendering(ref, orv::vt::show_string(subject), params);
}

void append_detailed_log(const orv::RefType& ref, bool detailed, std::string_view file_name, std::string line) {
  // The lambda is mutable because it gives its text away: only the first call returns the line,
  // and the queued action makes just one.
  append_detailed_log(ref, detailed, file_name, [line = std::move(line)]() mutable { return std::move(line); });
}

void append_detailed_log(const orv::RefType& ref, bool detailed, std::string_view file_name,
                         std::function<std::string()> make_line) {
  log_debug_msg(ref, "writing log: " + std::string(file_name));
  std::string path = orv::get_file_path(detailed ? "detailed log" : "log", file_name);
  // Opened per line: the log compression removes the logs of earlier ascensions,
  // and a descriptor kept open would hold a removed file for the rest of the run.
  // A record's values are masked before it is rendered (the request's own
  // values among them), so here only what no value can hide is masked: a scan
  // for a request's value in the rendering could cut through its structure.
  enqueue_log_action(ref, [path = std::move(path), make_line = std::move(make_line)] {
    append_log_line(path, make_line(), LogFileUse::PerLine, nullptr);
  });
}

}  // namespace velmora::platform
