// The five ways the proxy runs its scripts. Each builds its script's string
// globals, runs the script once on the caller's thread and gives either the
// script's result or an error pair. A script file that cannot be read raises.
#pragma once

#include <string>
#include <utility>
#include <variant>

#include "orv/records.h"
#include "orv/types.h"
#include "orv/uri.h"
#include "scripthost/script_run.h"
#include "scripthost/settings.h"

namespace velmora::scripthost {

template <class T>
using ScriptResult = std::variant<script_result_error, T>;

inline constexpr const char* kInterceptScript = "scripts/intercept.lua";
inline constexpr const char* kAutomateScript = "scripts/automate.lua";
inline constexpr const char* kChatScript = "scripts/chat.lua";
inline constexpr const char* kPrinterScript = "scripts/printer.lua";
inline constexpr const char* kProcessPageScript = "scripts/process-page.lua";

// Globals path, query (of the request URI), params, request_type. Success: the
// page text and the URI the script gave (a URI reference).
ScriptResult<std::pair<std::string, orv::Uri>> run_intercept_script(const ScriptHostSettings& settings,
                                                                    const orv::RefType& ref,
                                                                    const orv::Uri& request_uri,
                                                                    const orv::Params& params,
                                                                    const std::string& request_type);

// Globals path, query (of the page URI), params, requestpath, requestquery (of
// the request URI), text. Success: the one text the script returned.
ScriptResult<std::string> run_automate_script(const ScriptHostSettings& settings, const orv::RefType& ref,
                                              const orv::Uri& request_uri, const orv::Uri& page_uri,
                                              const std::string& page_text, const orv::Params& params);
ScriptResult<std::string> run_chat_script(const ScriptHostSettings& settings, const orv::RefType& ref,
                                          const orv::Uri& request_uri, const orv::Uri& page_uri,
                                          const std::string& page_text, const orv::Params& params);
ScriptResult<std::string> run_printer_script(const ScriptHostSettings& settings, const orv::RefType& ref,
                                             const orv::Uri& request_uri, const orv::Uri& page_uri,
                                             const std::string& page_text, const orv::Params& params);
ScriptResult<std::string> run_process_page_script(const ScriptHostSettings& settings, const orv::RefType& ref,
                                                  const orv::Uri& request_uri, const orv::Uri& page_uri,
                                                  const std::string& page_text, const orv::Params& params);

}  // namespace velmora::scripthost
