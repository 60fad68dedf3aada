/*
 * Hands request and page data to Lua scripts as named text globals and turns the values they
 * return into typed results. The intercept script must return a text and a URI reference; the
 * other four share one runner that accepts exactly one text. An error from the run itself is
 * passed on as it is, while values of the wrong shape become an error that lists them. Both kinds
 * come back as results, so a caller has to check which alternative it holds.
 */
#include "scripthost/entry_points.h"

#include <optional>

#include "orv/value_text.h"
#include "scripthost/function_sets.h"

namespace velmora::scripthost {

namespace {

// The error pair of a result of the wrong shape: the prefix and every value.
script_result_error shape_error(const char* prefix, const ReturnedValues& values) {
  // Shows the whole list, so a script that returned too many values, or none, can be recognized
  // from the message.
  return {prefix + orv::vt::show_opt_string_list(values), ""};
}

// The four scripts that take a page and give one text back.
ScriptResult<std::string> run_page_script(const ScriptHostSettings& settings, std::string_view kind,
                                          const char* script, const char* prefix, const orv::RefType& ref,
                                          const orv::Uri& request_uri, const orv::Uri& page_uri,
                                          const std::string& page_text, const orv::Params& params) {
  // The globals hold pointers, not texts: this local must live until run_lua_code returns, as must
  // the URIs and the page text.
  std::string params_text = orv::vt::show_pairs(params);
  // Here "path" and "query" describe the page, and the request's own go under "requestpath" and
  // "requestquery". The two differ when the page came from another address than the one requested.
  const ScriptGlobal globals[] = {{"path", &page_uri.path()},           {"query", &page_uri.query()},
                                  {"params", &params_text},             {"requestpath", &request_uri.path()},
                                  {"requestquery", &request_uri.query()}, {"text", &page_text}};
  RunResult run = run_lua_code(settings, kind, script, ref, globals);
  if (auto* error = std::get_if<script_result_error>(&run)) return std::move(*error);
  auto& values = std::get<ReturnedValues>(run);
  // The size is tested first, since values[0] exists only in a list that is not empty. An empty
  // text is a valid result; an entry without a text is not.
  if (values.size() != 1 || !values[0]) return shape_error(prefix, values);
  return std::move(*values[0]);
}

}  // namespace

ScriptResult<std::pair<std::string, orv::Uri>> run_intercept_script(const ScriptHostSettings& settings,
                                                                    const orv::RefType& ref,
                                                                    const orv::Uri& request_uri,
                                                                    const orv::Params& params,
                                                                    const std::string& request_type) {
  // Rendered unmasked: the script works with the real parameter values.
  std::string params_text = orv::vt::show_pairs(params);
  // This script gets no page text, and its "path" and "query" are those of the request, unlike in
  // the page scripts.
  const ScriptGlobal globals[] = {{"path", &request_uri.path()},
                                  {"query", &request_uri.query()},
                                  {"params", &params_text},
                                  {"request_type", &request_type}};
  RunResult run = run_lua_code(settings, kKindIntercept, kInterceptScript, ref, globals);
  if (auto* error = std::get_if<script_result_error>(&run)) return std::move(*error);
  auto& values = std::get<ReturnedValues>(run);
  const char* prefix = "Lua intercept call error, return values = ";
  // Both entries must hold a text before the second is dereferenced for parsing.
  if (values.size() != 2 || !values[0] || !values[1]) return shape_error(prefix, values);
  // A text that is no URI reference is a result of the wrong shape too.
  std::optional<orv::Uri> uri = orv::Uri::parse_reference(*values[1]);
  if (!uri) return shape_error(prefix, values);
  // The values are moved only after the last check, because shape_error above still has to show
  // both of them.
  return std::pair<std::string, orv::Uri>(std::move(*values[0]), std::move(*uri));
}

ScriptResult<std::string> run_automate_script(const ScriptHostSettings& settings, const orv::RefType& ref,
                                              const orv::Uri& request_uri, const orv::Uri& page_uri,
                                              const std::string& page_text, const orv::Params& params) {
  return run_page_script(settings, kKindAutomate, kAutomateScript, "Lua automate call error, return values = ", ref,
                         request_uri, page_uri, page_text, params);
}

ScriptResult<std::string> run_chat_script(const ScriptHostSettings& settings, const orv::RefType& ref,
                                          const orv::Uri& request_uri, const orv::Uri& page_uri,
                                          const std::string& page_text, const orv::Params& params) {
  // The chat script runs under the kind kKindWhenever; the other entry points use a kind named
  // like their script.
  return run_page_script(settings, kKindWhenever, kChatScript, "Lua chat call error, return values = ", ref,
                         request_uri, page_uri, page_text, params);
}

ScriptResult<std::string> run_printer_script(const ScriptHostSettings& settings, const orv::RefType& ref,
                                             const orv::Uri& request_uri, const orv::Uri& page_uri,
                                             const std::string& page_text, const orv::Params& params) {
  return run_page_script(settings, kKindPrinter, kPrinterScript, "Lua call error, return values = ", ref,
                         request_uri, page_uri, page_text, params);
}

ScriptResult<std::string> run_process_page_script(const ScriptHostSettings& settings, const orv::RefType& ref,
                                                  const orv::Uri& request_uri, const orv::Uri& page_uri,
                                                  const std::string& page_text, const orv::Params& params) {
  // The error prefix is the same as the printer script's, so the message alone does not tell which
  // of the two returned the wrong shape.
  return run_page_script(settings, kKindProcess, kProcessPageScript, "Lua call error, return values = ", ref,
                         request_uri, page_uri, page_text, params);
}

}  // namespace velmora::scripthost
