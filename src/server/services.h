// What the roads call of the script host, the turn log and the game data. The
// program fills these from the real modules in one place (main.cpp); tests fill
// them with stubs. Every member must be set.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>

#include "orv/records.h"
#include "orv/types.h"
#include "orv/uri.h"

namespace velmora::server {

// The error pair a script entry point reports: the message, and the traceback
// (or nothing) as the detail.
struct ScriptError {
  std::string message;
  std::string detail;
};

template <class T>
using ScriptOutcome = std::variant<T, ScriptError>;

// What intercept.lua gives: the page and the URI it belongs to.
struct InterceptedPage {
  std::string text;
  orv::Uri uri;
};

// process-page.lua, printer.lua, automate.lua and chat.lua: (record, requested
// URI, page URI, page text, parameters) to the page text the script gives back.
using PageScript = std::function<ScriptOutcome<std::string>(const orv::RefType&, const orv::Uri&, const orv::Uri&,
                                                             const std::string&, const orv::Params&)>;
// intercept.lua: (record, request URI, parameters, "GET" or "POST").
using InterceptScript = std::function<ScriptOutcome<InterceptedPage>(const orv::RefType&, const orv::Uri&,
                                                                     const orv::Params&, const std::string&)>;

// The turn-log snapshot taken before a fetch, as the one thing it is used for:
// appending the "page load" record of (requested URI, final URI, parameters,
// page text, record) once the page has come.
using PageLoadRecorder = std::function<void(const orv::Uri&, const orv::Uri&, const orv::OptParams&,
                                            const std::string&, const orv::RefType&)>;

struct Services {
  // The script host's five entry points.
  InterceptScript run_intercept_script;
  PageScript run_automate_script;
  PageScript run_process_page_script;
  PageScript run_printer_script;
  PageScript run_chat_script;

  // The turn log. setup_turn_log_data reads the record's status, so it fails as
  // a status fetch does.
  std::function<PageLoadRecorder(const orv::RefType&)> setup_turn_log_data;
  // The log browser's page: the list without a name, else the named log.
  std::function<std::string(const std::optional<std::string>&)> render_custom_logs;
  // Compresses the character's detailed logs of the ascensions before this one,
  // after the record's log queue has written what it holds.
  std::function<void(const orv::RefType&, const std::string&, std::int64_t)> compress_detailed_log;

  // The game data: whether an update is due (cheap: one existence test and one
  // short read), and the update itself, which checks again and runs only one
  // update at a time.
  std::function<bool()> data_update_due;
  std::function<void()> update_data_files;
};

}  // namespace velmora::server
