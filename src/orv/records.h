// The session records through which every request, script run and log write
// reaches the game server, the character state and the log queue.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "orv/cell.h"
#include "orv/log_queue.h"
#include "orv/types.h"
#include "orv/uri.h"

namespace velmora::scripthost {
struct SessionCache;  // the item tables scripts look up; defined by the script host
}  // namespace velmora::scripthost

namespace velmora::orv {

class GameConnection;  // a game-server connection: one job at a time, in turn; see connection.h
class SessionSecrets;  // masked in every line while the session lives; see masking.h
using ServerConnection = std::shared_ptr<GameConnection>;

using StringMap = std::map<std::string, std::string>;

// The five state maps of a request, in their kind order.
struct StateMaps {
  StringMap request;
  StringMap session;
  StringMap character;
  StringMap ascension;
  StringMap day;
  friend bool operator==(const StateMaps&, const StateMaps&) = default;
};

// Absent: the character state is not available (not loaded yet, or unreadable).
using StateCell = CellPtr<std::optional<StateMaps>>;

// What a raw fetch gives: the body, the URI it finally came from, and the header
// pairs of the answer (those of redirecting answers first).
struct FetchResult {
  std::string text;
  Uri uri;
  HeaderPairs headers;
};

// What the full page road gives: a page, or an error text; with the final URI.
struct PageOutcome {
  bool ok = true;
  std::string text;  // page text on success, error text on failure
  Uri uri;
  static PageOutcome success(std::string text, Uri uri) { return {true, std::move(text), std::move(uri)}; }
  static PageOutcome failure(std::string error, Uri uri) { return {false, std::move(error), std::move(uri)}; }
};

struct RefType;

using PageOp = std::function<PageOutcome(const RefType&, const Uri&, const OptParams&)>;
using FetchOp = std::function<FetchResult(const RefType&, const Uri&, const OptParams&)>;
using StatusOp = std::function<std::string(const RefType&)>;
using RefreshOp = std::function<void(const RefType&)>;
using RegisterSessionOp =
    std::function<void(const std::string& sessionId, const Uri& server, const std::string& characterName)>;

struct ConnectionType {
  std::optional<std::string> cookie;
  std::string userAgent;
  Uri serverUri;
  ServerConnection serverConnection;
  std::optional<std::string> characterName;
  RegisterSessionOp registerSession;
};

// The session's cached status. Emptying it starts a new generation, so that a
// status fetch that began before the emptying knows its answer is stale and
// does not store it.
struct StatusCache {
  std::optional<std::string> status;
  std::uint64_t generation = 0;
};

struct SessionDataType {
  CellPtr<StatusCache> statusCache;  // the cell's own lock makes each read, clear and store atomic
  std::shared_ptr<std::mutex> statusLock;  // held while statusCache is read and, on a miss, filled
  CellPtr<std::optional<double>> retrievalLogState;  // wall_clock() of the last timed retrieval's end
  CellPtr<std::shared_ptr<scripthost::SessionCache>> sessionCache;  // null until a script first looks an item up
  // The cookie value and the pwd hash the game gave this session.
  std::shared_ptr<SessionSecrets> secrets;
};

struct ServerSessionType {
  ServerConnection chatConnection;
  ServerConnection pageConnection;
  CellPtr<std::shared_ptr<void>> reservedCell;
  SessionDataType sessionDataOf;
};

struct RefType {
  PageOp processPage;
  FetchOp rawRetrievePage;
  FetchOp nochangeRawRetrievePage;
  StatusOp readstatus;
  RefreshOp refreshstatus;
  ConnectionType connection;
  StateCell state;
  SessionDataType sessionData;
  LogChan logChan;
};

// Fresh session data, cells created empty in their creation order.
SessionDataType make_session_data();

// Keeps the session cookie value of the record and the pwd hash the game gave
// for it as the secrets of its session. A hash too short to be one keeps nothing.
void keep_session_secrets(const RefType& ref, std::string_view pwdHash);

// True when the record's state cell holds the character state.
bool state_available(const RefType& ref);

// A record that serves only for logging: every field but logChan is empty.
RefType logging_only_record(LogChan chan);

}  // namespace velmora::orv
