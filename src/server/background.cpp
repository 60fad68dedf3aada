#include "server/background.h"

#include <exception>
#include <thread>

#include "orv/console.h"
#include "orv/types.h"

namespace velmora::server {

void start_background(std::string failure_prefix, std::function<void()> body) {
  std::thread([prefix = std::move(failure_prefix), body = std::move(body)] {
    try {
      body();
    } catch (const std::exception& e) {
      orv::print_error_line(prefix + orv::show_exception(e));
    } catch (...) {
      orv::print_error_line(prefix + "unknown error");
    }
  }).detach();
}

}  // namespace velmora::server
