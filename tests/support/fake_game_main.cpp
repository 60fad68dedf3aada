// Serves the tiny game and its data mirror on 127.0.0.1 so that the proxy can be
// pointed at it by hand (tools/demo points the downloads at it too):
//   fake_game_server 18500 &
//   VELMORA_SERVER=http://127.0.0.1:18500 VELMORA_SITE_URL=http://127.0.0.1:18500 velmora
// Every request is printed as it arrives (with its body, if any). Stop it with
// Ctrl-C.
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>

#include "support/fake_game_server.h"

namespace {

volatile std::sig_atomic_t interrupted = 0;

void on_signal(int) { interrupted = 1; }

}  // namespace

int main(int argc, char** argv) {
  try {
    int port = argc > 1 ? std::stoi(argv[1]) : 18500;
    auto game = std::make_shared<velmora::testing::TinyGame>();
    if (argc > 2) game->character = argv[2];
    velmora::testing::FakeGameServer server(port);
    velmora::testing::serve_tiny_game(server, game);
    velmora::testing::serve_data_mirror(server);
    std::signal(SIGINT, on_signal);
    std::signal(SIGTERM, on_signal);
    std::cout << "fake game server on " << server.base_uri() << " (character " << game->character << ")"
              << std::endl;
    std::size_t shown = 0;
    while (!interrupted) {
      server.wait_for_requests(shown + 1, std::chrono::milliseconds(200));
      auto requests = server.requests();
      for (; shown < requests.size(); ++shown) {
        const auto& r = requests[shown];
        std::cout << r.method << " " << r.target;
        if (!r.body.empty()) std::cout << " body " << r.body;
        std::cout << std::endl;
      }
    }
    std::cout << "stopping" << std::endl;
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "fake game server: " << e.what() << std::endl;
    return 1;
  }
}
