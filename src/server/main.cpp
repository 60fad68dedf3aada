// The velmora executable: start-up, then the proxy server for the life of the
// process.
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <memory>
#include <string>

#include "orv/console.h"
#include "orv/form_encoding.h"
#include "gamedata/update_driver.h"
#include "gamedata/update_stamp.h"
#include "orv/types.h"
#include "platform/platform.h"
#include "server/chat_road.h"
#include "server/dispatch.h"
#include "server/proxy_server.h"
#include "server/services.h"
#include "server/settings.h"

namespace {

using namespace velmora;

constexpr const char* kRequiredScript = "scripts/process-page.lua";
constexpr const char* kDataDirectory = "cache/data";

bool is_file(const char* path) {
  struct stat st {};
  return ::stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

// The page as it came; intercept fetches the requested page itself.
server::ScriptOutcome<std::string> unchanged_page(const orv::RefType&, const orv::Uri&, const orv::Uri&,
                                                  const std::string& text, const orv::Params&) {
  return text;
}

server::ScriptOutcome<server::InterceptedPage> fetch_requested_page(const orv::RefType& ref, const orv::Uri& uri,
                                                                    const orv::Params& params,
                                                                    const std::string& requestType) {
  orv::OptParams form;
  if (requestType == "POST") {
    std::size_t query_pairs = orv::get_uri_params(uri).value_or(orv::Params{}).size();
    form = orv::Params(params.begin() + static_cast<std::ptrdiff_t>(query_pairs), params.end());
  }
  orv::PageOutcome outcome = ref.processPage(ref, uri, form);
  return server::InterceptedPage{outcome.text, outcome.uri};
}

server::Services program_services(const gamedata::Settings& data) {
  server::Services services;
  services.run_intercept_script = fetch_requested_page;
  services.run_automate_script = unchanged_page;
  services.run_process_page_script = unchanged_page;
  services.run_printer_script = unchanged_page;
  services.run_chat_script = unchanged_page;
  services.setup_turn_log_data = [](const orv::RefType& ref) {
    ref.readstatus(ref);
    return server::PageLoadRecorder([](const orv::Uri&, const orv::Uri&, const orv::OptParams&, const std::string&,
                                       const orv::RefType&) {});
  };
  services.render_custom_logs = [](const std::optional<std::string>&) {
    return std::string("<html><body>No turn logs.</body></html>");
  };
  services.compress_detailed_log = [](const orv::RefType&, const std::string&, std::int64_t) {};
  services.data_update_due = [] { return gamedata::data_update_due(gamedata::utc_now()); };
  services.update_data_files = [data] { gamedata::update_data_files(data); };
  return services;
}

[[noreturn]] void finish(int status) {
  std::fflush(stdout);
  std::fflush(stderr);
  // Detached threads (connections, refreshes, the log writer) may still run; the
  // process ends here without running static destructors under them.
  std::_Exit(status);
}

}  // namespace

int main() {
  try {
    platform::setup_platform();
    if (is_file(kRequiredScript)) {
      orv::print_line("Starting...");
    } else {
      orv::print_line("WARNING: Trying to start without required files in the \"scripts\" directory.");
      orv::print_line("         Did you unzip the files correctly?");
    }
    server::ServerSettings settings = server::ServerSettings::from_environment();
    auto services = std::make_shared<const server::Services>(program_services(gamedata::Settings::from_environment()));

    // The update check writes its stamps here and fails without it.
    std::filesystem::create_directories(kDataDirectory);
    services->update_data_files();

    try {
      server::runproxyserver(
          settings,
          [services](const orv::Uri& uri, const orv::OptParams& params, const server::SessionTriple& triple) {
            return server::proxy_handler(services, uri, params, triple);
          },
          [services](const orv::Uri& uri, const orv::OptParams& params, const server::SessionTriple& triple) {
            return server::chat_handler(*services, uri, params, triple);
          });
    } catch (const std::exception& e) {
      orv::print_line("mainError: " + orv::show_exception(e));
    }
    orv::print_line("Done! (main finished)");
    finish(EXIT_FAILURE);
  } catch (const std::exception& e) {
    orv::print_error_line("velmora: " + orv::show_exception(e));
    finish(EXIT_FAILURE);
  }
}
