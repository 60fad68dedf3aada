// How long the game-server client waits on a peer. Every connection is made with
// one of these; a default-made one holds the proxy's own settings.
#pragma once

namespace velmora::orv {

struct ClientTimeouts {
  int connect_ms = 30 * 1000;
  // The longest one read or one write may wait without progress.
  int idle_ms = 120 * 1000;
};

}  // namespace velmora::orv
