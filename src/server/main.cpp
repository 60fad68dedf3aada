// The velmora executable: start-up, then the proxy server for the life of the
// process.
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "gamedata/settings.h"
#include "gamedata/update_driver.h"
#include "gamedata/update_stamp.h"
#include "gamedata/version_texts.h"
#include "orv/console.h"
#include "orv/types.h"
#include "platform/memory.h"
#include "platform/platform.h"
#include "scripthost/entry_points.h"
#include "scripthost/settings.h"
#include "server/chat_road.h"
#include "server/dispatch.h"
#include "server/proxy_server.h"
#include "server/services.h"
#include "server/settings.h"
#include "server/usage.h"
#include "turnlog/detailed_log.h"
#include "turnlog/log_compression.h"
#include "turnlog/log_pages.h"

namespace {

using namespace velmora;

constexpr const char* kRequiredScript = "scripts/process-page.lua";
constexpr const char* kDataDirectory = "cache/data";

// True only for a regular file. stat follows symbolic links, so a link to one counts, while a
// directory, a missing path or a failing stat gives false.
bool is_file(const char* path) {
  struct stat st {};
  return ::stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

// Turns the script host's result into the variant the roads use. The two list their alternatives
// in opposite order, so they are read by type, not by index.
template <class T>
server::ScriptOutcome<T> outcome(std::variant<scripthost::script_result_error, T> result) {
  if (auto* error = std::get_if<scripthost::script_result_error>(&result))
    return server::ScriptError{std::move(error->message), std::move(error->detail)};
  return std::get<T>(std::move(result));
}

// One of the four scripts that take a page and give a page.
template <class Entry>
server::PageScript page_script(std::shared_ptr<const scripthost::ScriptHostSettings> host, Entry entry) {
  // The closure holds its own share of the host settings, so they live as long as any script
  // function made from them.
  return [host, entry](const orv::RefType& ref, const orv::Uri& requestUri, const orv::Uri& pageUri,
                       const std::string& text, const orv::Params& params) {
    return outcome(entry(*host, ref, requestUri, pageUri, text, params));
  };
}

// Fills every member of Services. The closures own what they use, copies of data and shares of
// host, so the result may outlive both arguments.
server::Services program_services(const gamedata::Settings& data, int script_memory_mb, int script_time_limit_s) {
  auto host = std::make_shared<scripthost::ScriptHostSettings>();
  host->latest_version = [data] { return gamedata::check_latest_version(data); };
  // Megabytes to bytes: 64 becomes 67108864. The cast comes before the shift because 2048 << 20
  // would already overflow a 32-bit int.
  host->script_memory_bytes = static_cast<std::size_t>(script_memory_mb) << 20;
  host->script_time_limit = std::chrono::seconds(script_time_limit_s);

  server::Services services;
  services.run_intercept_script = [host](const orv::RefType& ref, const orv::Uri& uri, const orv::Params& params,
                                         const std::string& requestType) -> server::ScriptOutcome<server::InterceptedPage> {
    auto result = outcome(scripthost::run_intercept_script(*host, ref, uri, params, requestType));
    // The two variants differ in their success type, so the error has to be carried over by hand.
    if (auto* error = std::get_if<server::ScriptError>(&result)) return *error;
    // These names refer into result, so the moves below take the text and URI out of it without
    // copying.
    auto& [text, pageUri] = std::get<std::pair<std::string, orv::Uri>>(result);
    return server::InterceptedPage{std::move(text), std::move(pageUri)};
  };
  services.run_automate_script = page_script(host, scripthost::run_automate_script);
  services.run_process_page_script = page_script(host, scripthost::run_process_page_script);
  services.run_printer_script = page_script(host, scripthost::run_printer_script);
  services.run_chat_script = page_script(host, scripthost::run_chat_script);
  // Works in two steps: the snapshot is taken at this call, before the fetch, and the returned
  // recorder writes the record once the page is there. Copies of the recorder share the one
  // snapshot.
  services.setup_turn_log_data = [](const orv::RefType& ref) {
    auto pre = std::make_shared<const turnlog::LogPre>(turnlog::setup_turn_log_data(ref));
    return server::PageLoadRecorder([pre](const orv::Uri& uri, const orv::Uri& finalUri, const orv::OptParams& params,
                                          const std::string& text, const orv::RefType& r) {
      turnlog::log_page_load(*pre, uri, finalUri, params, text, r);
    });
  };
  services.render_custom_logs = turnlog::render_custom_logs;
  services.compress_detailed_log = turnlog::compress_detailed_log;
  // The clock is read at each call, so the answer changes as time passes.
  services.data_update_due = [] { return gamedata::data_update_due(gamedata::utc_now()); };
  services.update_data_files = [data] { gamedata::update_data_files(data); };
  return services;
}

constexpr const char* kMainFinished = "Done! (main finished)";

struct StartUpSettings {
  server::ServerSettings server;
  gamedata::Settings data;
};

// A null hint leaves out the middle line.
void refuse_start_up(const std::exception& e, const char* hint) {
  orv::print_line("mainError: " + orv::show_exception(e));
  if (hint != nullptr) orv::print_line(hint);
  orv::print_line(kMainFinished);
}

// Every setting start-up refuses ends it before the update check, the way an
// unusable port ends it: "mainError: ", the reason (for the game server, how to
// set it), and the end line. Nothing then.
std::optional<StartUpSettings> usable_settings() {
  StartUpSettings settings;
  try {
    // Braces evaluate left to right, so when both groups are unusable the server settings are the
    // ones reported. Exceptions other than UserError pass on to the last catch in main.
    settings = {server::ServerSettings::from_environment(), gamedata::Settings::from_environment()};
  } catch (const orv::UserError& e) {
    refuse_start_up(e, nullptr);
    return std::nullopt;
  }
  try {
    // Has a try of its own because only this refusal prints the hint on setting the game server.
    server::check_game_server(settings.server);
  } catch (const orv::UserError& e) {
    refuse_start_up(e, server::kSetServerHint);
    return std::nullopt;
  }
  return settings;
}

[[noreturn]] void finish(int status) {
  // std::_Exit need not flush the C streams, so lines still buffered could be lost without these
  // two calls.
  std::fflush(stdout);
  std::fflush(stderr);
  // Detached threads (connections, refreshes, the log writer) may still run; the
  // process ends here without running static destructors under them.
  std::_Exit(status);
}

}  // namespace

// Only the command-line answer returns from here. Once the try block is entered, each way out is
// finish with EXIT_FAILURE, because the server call ends only by raising.
int main(int argc, char** argv) {
  // Before any start-up work: asking for the usage sets up, writes and starts nothing.
  if (std::optional<int> status = server::answer_command_line(argc, argv)) return *status;
  platform::setup_memory();
  try {
    platform::setup_platform();
    // The path is relative to the working directory. A missing script only brings the warning, and
    // start-up goes on.
    if (is_file(kRequiredScript)) {
      orv::print_line("Starting...");
    } else {
      orv::print_line("WARNING: Trying to start without required files in the \"scripts\" directory.");
      orv::print_line("         Did you unzip the files correctly?");
    }
    std::optional<StartUpSettings> usable = usable_settings();
    // The reason and the end line are already printed by usable_settings.
    if (!usable) finish(EXIT_FAILURE);
    const server::ServerSettings& settings = usable->server;
    // Shared and const because both handlers below keep a share, and threads still running at the
    // end may be using it.
    auto services = std::make_shared<const server::Services>(
        program_services(usable->data, settings.scriptMemoryMb, settings.scriptTimeLimitS));

    // The update check writes its stamps here and fails without it.
    std::filesystem::create_directories(kDataDirectory);
    // Runs to its end before the server opens its port. An exception here goes to the outer catch,
    // so no server starts.
    services->update_data_files();

    try {
      // The first handler takes page requests and passes the shared pointer on, since a request's
      // record keeps it. The second takes chat and only lends the services for the call.
      server::runproxyserver(
          settings,
          [services](const orv::Uri& uri, const orv::OptParams& params, const server::RequestSession& session) {
            return server::proxy_handler(services, uri, params, session);
          },
          [services](const orv::Uri& uri, const orv::OptParams& params, const server::RequestSession& session) {
            return server::chat_handler(*services, uri, params, session);
          });
    } catch (const std::exception& e) {
      // A server failure, such as a port that cannot be opened, is reported in the same form as a
      // refused setting, then the end line follows.
      orv::print_line("mainError: " + orv::show_exception(e));
    }
    orv::print_line(kMainFinished);
    finish(EXIT_FAILURE);
  } catch (const std::exception& e) {
    // Reached by failures before the server call, such as creating the data directory. They go out
    // through print_error_line, without the end line.
    orv::print_error_line("velmora: " + orv::show_exception(e));
    finish(EXIT_FAILURE);
  }
}
