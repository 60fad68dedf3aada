// How long the game-server client waits on a peer. Every connection is made with
// one of these; a default-made one holds the proxy's own settings.
#pragma once

namespace velmora::orv {

struct ClientTimeouts {
  int connect_ms = 30 * 1000;
  // The longest one read or one write may wait without progress.
  int idle_ms = 120 * 1000;
  // The longest one whole exchange over a connection of its own may take, from
  // the connect to the last byte of the answer; 0: no bound beyond the two above.
  int total_ms = 0;
};

}  // namespace velmora::orv
