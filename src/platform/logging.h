// The log writers. A writer never touches a file itself: it computes its line
// (and any timing) in the caller's thread and puts an append action on the log
// queue of the record; the one log-writer thread (log_writer.h) runs the actions
// in order.
//
// Every log line is masked on its way into the file (orv/masking.h): the values
// of "password" and "pwd" pairs, the session cookie value, the secrets of the
// live sessions and, in a request's own lines, the values of its secret fields
// never reach a log file. Requests, scripts and state files keep the real values.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "orv/cell.h"
#include "orv/masking.h"
#include "orv/records.h"
#include "orv/types.h"
#include "orv/uri.h"
#include "platform/log_writer.h"

namespace velmora::platform {

inline constexpr const char* kDebugLogFile = "debug-log.txt";
inline constexpr const char* kLuaLogFile = "lua-log.txt";
inline constexpr const char* kHttpLogFile = "http-log.txt";
inline constexpr const char* kTimingLogFile = "timing-log.txt";
inline constexpr const char* kFilesDownloadedFile = "files-downloaded.txt";

// ---- Masking ---------------------------------------------------------------

using orv::kMask;
using orv::mask_cookie;  // the value after every "PHPSESSID="
using orv::mask_text;    // cookie values, secret query values and rendered pairs

using orv::is_secret_name;  // "password", "pwd", in any case
// The pairs with every secret value replaced by kMask.
orv::Params mask_params(const orv::Params& params);
orv::OptParams mask_params(const orv::OptParams& params);
// The same, and the session secrets and the request's values masked in the other values.
orv::Params mask_params(const orv::Params& params, const orv::SecretSet* request);
// The list renderings of log lines, secrets masked: [("a","b")] and Nothing / Just [...].
std::string show_masked_pairs(const orv::Params& params);
std::string show_masked_opt_pairs(const orv::OptParams& params);
std::string show_masked_opt_pairs(const orv::OptParams& params, const orv::SecretSet* request);
// The text form of a URI, secret query values masked.
std::string show_masked_uri(const orv::Uri& uri);

// ---- Writers ---------------------------------------------------------------

// The debug log's time text, e.g. "2011-03-04 05:06:07.0891 UTC": UTC, microsecond
// precision, fraction digits without trailing zeros and omitted when zero.
std::string debug_time_text(double wall_time);

// Appends "[<time, padded to 35>] message" to the debug log.
void log_debug_msg(const orv::RefType& ref, std::string_view message);

// Writes "[%8.1fms] message" (elapsed from start to end) to the lua log and its
// echo to the debug log.
void log_lua_elapsed(const orv::RefType& ref, std::string_view message, double start, double end);

// Runs action, then logs the message with the time it took; gives the action's
// result. A failure of the action passes to the caller and logs nothing.
template <class Action>
auto lua_log_line(const orv::RefType& ref, std::string_view message, Action&& action)
    -> std::invoke_result_t<Action&> {
  double start = orv::wall_clock();
  if constexpr (std::is_void_v<std::invoke_result_t<Action&>>) {
    action();
    log_lua_elapsed(ref, message, start, orv::wall_clock());
  } else {
    auto result = action();
    log_lua_elapsed(ref, message, start, orv::wall_clock());
    return result;
  }
}

namespace detail {
// The start (or wait) line of a timed retrieval and its echoes; gives the start time.
double retrieval_begin(const orv::RefType& ref, std::string_view description,
                       const orv::CellPtr<std::optional<double>>& cell);
// The load line and its echoes; stores the end time in the cell.
void retrieval_end(const orv::RefType& ref, std::string_view description,
                   const orv::CellPtr<std::optional<double>>& cell, double start);
}  // namespace detail

// Times a game-server fetch in "http-log.txt": a start line (or, after an earlier
// retrieval of the session, a wait line with the pause since it ended), then a
// load line with the fetch's duration. cell is the session's retrievalLogState.
// A failing fetch passes to the caller, leaving only the first line and the cell
// unchanged.
template <class Fetch>
auto log_retrieval_timing(const orv::RefType& ref, std::string_view description,
                          const orv::CellPtr<std::optional<double>>& cell, Fetch&& fetch)
    -> std::invoke_result_t<Fetch&> {
  double start = detail::retrieval_begin(ref, description, cell);
  if constexpr (std::is_void_v<std::invoke_result_t<Fetch&>>) {
    fetch();
    detail::retrieval_end(ref, description, cell, start);
  } else {
    auto result = fetch();
    detail::retrieval_end(ref, description, cell, start);
    return result;
  }
}

// The debug text to the debug log, the timing line to "timing-log.txt".
void log_timing_line(const orv::RefType& ref, std::string_view debug_text, std::string_view timing_line);

// Records a download in "files-downloaded.txt": the subject (a URI in its text
// form, a text in its string rendering), two blanks, the parameters' rendering.
void log_file_download(const orv::RefType& ref, const orv::Uri& subject, const orv::OptParams& params);
void log_file_download(const orv::RefType& ref, std::string_view subject, const orv::OptParams& params);

// Appends the line to the file of the kind "detailed log" (or "log") under the
// base directory; the line (a record holds a whole page) is moved, not copied.
// The directory is made in the caller's thread; a failure there raises and
// enqueues nothing.
void append_detailed_log(const orv::RefType& ref, bool detailed, std::string_view file_name, std::string line);
// The same, with the line made by whichever thread writes it, when its turn
// comes: for a line that costs to render (a whole page, twice escaped), which a
// request need not wait for. make_line must own what it renders.
void append_detailed_log(const orv::RefType& ref, bool detailed, std::string_view file_name,
                         std::function<std::string()> make_line);

}  // namespace velmora::platform
