// A programmable stand-in for the game's web server, for tests. It listens on
// 127.0.0.1 (a free port unless one is asked for), serves each connection on a
// thread of its own and answers by method and path with what the test set up.
// Every request is recorded as its raw bytes and in parsed form.
//
//   FakeGameServer game;
//   game.on("GET", "/main.php", FakeResponse::ok("<html>main</html>"));
//   game.on("POST", "/login.php", FakeResponse::redirect("/main.php")
//                                     .header("Set-Cookie", "PHPSESSID=abc; path=/"));
//   game.on("GET", "/api.php", [](const RecordedRequest& r) { return FakeResponse::ok(r.query); });
//   ... run the code under test against game.base_uri() ...
//   EXPECT_EQ(game.last_request()->raw, "GET /main.php HTTP/1.1\r\n...");
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace velmora::testing {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// One request as the server received it.
struct RecordedRequest {
  std::string raw;     // every byte of the request: head, then body as sent
  std::string method;  // the request line's first word
  std::string target;  // the request line's second word, as sent
  std::string version; // the third word; empty when there was none
  std::string path;    // target up to its "?"
  std::string query;   // target after its "?", without it; empty when none
  HeaderList headers;  // in order, names and values as sent (values trimmed)
  std::string body;    // decoded when the request was chunked
  int connection = 0;  // serial number of the TCP connection it came on (from 1)
  int index = 0;       // serial number of the request (from 1)

  // The first header of this name, compared ignoring case.
  std::optional<std::string> header(std::string_view name) const;
  // The form fields of the body (or of the query with from_query), decoded.
  HeaderList form(bool from_query = false) const;
};

// How the body of an answer is delimited.
enum class BodyMode {
  ContentLength,  // a "Content-Length" header is added unless the headers hold one
  Chunked,        // "Transfer-Encoding: chunked" added unless present; chunk_size per chunk
  Close,          // no length at all: the body ends when the server closes
};

// One programmed answer.
struct FakeResponse {
  std::string status_line = "HTTP/1.1 200 OK";
  HeaderList headers;  // written in this order, repeats allowed
  std::string body;
  BodyMode mode = BodyMode::ContentLength;
  std::size_t chunk_size = 0;  // 0: the whole body in one chunk
  HeaderList trailers;         // written after the last chunk
  int delay_ms = 0;            // waited before anything is written
  bool close_without_answer = false;  // read the request, then close
  std::optional<std::string> raw;     // written verbatim instead of the fields above
  // Read another request on the same connection after this answer (an answer to
  // a request that the client will send again, such as a 417).
  bool keep_open = false;
  // Written after wire(), tail_times over, without the whole answer ever being
  // held: a huge answer for the limits of a reader.
  std::string tail;
  std::size_t tail_times = 0;
  // After what was written, the connection is held open this long without
  // another byte (stop() ends the wait): a server that stalls mid-answer.
  int stall_ms = 0;

  static FakeResponse ok(std::string body);
  static FakeResponse status(int code, std::string reason, std::string body = {});
  static FakeResponse redirect(std::string location, int code = 302);
  static FakeResponse raw_bytes(std::string bytes);
  static FakeResponse hang_up();

  FakeResponse& header(std::string name, std::string value);
  FakeResponse& with_mode(BodyMode m, std::size_t chunk = 0);
  FakeResponse& with_delay(int ms);
  FakeResponse& trailer(std::string name, std::string value);
  FakeResponse& then_repeat(std::string piece, std::size_t times);
  FakeResponse& then_stall(int ms);

  // The bytes this answer puts on the wire (not used for close_without_answer).
  std::string wire() const;
};

using FakeHandler = std::function<FakeResponse(const RecordedRequest&)>;

class FakeGameServer {
 public:
  // Listens on 127.0.0.1:port; port 0 picks a free one. Throws when it cannot.
  explicit FakeGameServer(int port = 0);
  ~FakeGameServer();  // stop()
  FakeGameServer(const FakeGameServer&) = delete;
  FakeGameServer& operator=(const FakeGameServer&) = delete;

  int port() const { return port_; }
  std::string base_uri() const;  // "http://127.0.0.1:PORT"
  std::string host_and_port() const;  // "127.0.0.1:PORT"

  // Programs the answer for a method ("GET", "POST", or "*" for any) and a path.
  // A path that holds a "?" matches that exact target only and wins over the
  // plain path. A later call for the same key replaces the earlier one.
  void on(std::string method, std::string path, FakeResponse response);
  void on(std::string method, std::string path, FakeHandler handler);
  // A one-off answer, used before the programmed one; several are used in order.
  void once(std::string method, std::string path, FakeResponse response);
  // The answer when nothing matches; by default a 404 with the body "not found".
  void otherwise(FakeHandler handler);

  // Everything received so far, in order of arrival.
  std::vector<RecordedRequest> requests() const;
  std::optional<RecordedRequest> last_request() const;
  // Requests whose path (target without query) is this path.
  int hits(std::string_view path) const;
  void clear_requests();
  // Waits until at least n requests arrived; false on timeout.
  bool wait_for_requests(std::size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(5));
  // The most requests that were being answered at one time (from being read to
  // the moment their answer is written).
  int max_in_flight() const;
  int connections_accepted() const;

  // From now on, connections are accepted and then never read from (with a small
  // receive buffer, so that a client's writes soon block) until stop().
  void never_read();

  // Stops accepting, cuts open connections and joins every thread. Idempotent.
  void stop();

 private:
  struct Route {
    std::deque<FakeResponse> once;
    std::optional<FakeHandler> handler;
  };

  void accept_loop();
  void serve_connection(int fd, int serial);
  FakeResponse answer_for(const RecordedRequest& request);
  bool pause(int ms);  // false when stop() interrupted the wait

  int listen_fd_ = -1;
  int wake_pipe_[2] = {-1, -1};
  int port_ = 0;
  std::thread acceptor_;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> never_read_{false};

  mutable std::mutex mutex_;  // guards everything below
  std::condition_variable changed_;
  std::map<std::pair<std::string, std::string>, Route> routes_;
  FakeHandler fallback_;
  std::vector<RecordedRequest> requests_;
  std::set<int> open_fds_;
  // Connection threads by serial; those that have ended are joined at the next
  // accept, so that a long-running server keeps no stack of a closed connection.
  std::map<int, std::thread> workers_;
  std::vector<int> ended_;
  int connection_count_ = 0;
  int request_count_ = 0;
  int in_flight_ = 0;
  int max_in_flight_ = 0;
};

// A small game on a fake server, enough to log in and play a few pages in a
// browser through the proxy, or in tests. "/login.php" shows a login form whose
// own script hashes the password with a challenge and posts the "password"
// field empty; a POST with a loginname and an empty "password" (any password is
// accepted) sets the cookie "PHPSESSID=<session>" and redirects to "/main.php".
// Then "/main.php", "/adventure.php?snarfblat=1" (the menu's adventure: it
// becomes the status's last adventure and starts a fight), "/fight.php" (the
// fight; "?action=attack" wins it, which costs a turn),
// "/campground.php" (a form posted to rest, which costs a turn),
// "/charpane.php", "/charsheet.php", "/api.php", "/actionbar.php", "/chat.php"
// with "/submitnewchat.php" and "/newchatmessages.php", and "/afterlife.php".
// Pages other than the login page redirect to "/login.php" without the session
// cookie.
struct TinyGame {
  std::string session = "0123456789abcdef";
  // When set, the next login replaces the session with this one: the old
  // session's cookie is dead from then on, as a real game's is.
  std::string next_session;
  std::string character = "Quendry";
  int player_id = 1234567;
  std::string pwd_hash = "0123456789abcdef0123456789abcdef";
  int turns_played = 1200;
  int turns_this_run = 300;
  int rollover = 1500000000;
  int ascension = 7;
  int day = 3;
  // The status's "lastadv": where the character adventured last.
  struct Adventure {
    std::string id, name, link;
  };
  Adventure last_adventure = {"1", "The Fake Cave", "adventure.php?snarfblat=1"};
  std::string action_bar = "{}";  // what "/actionbar.php?action=fetch" answers
  std::vector<std::string> chat;  // the messages posted so far, oldest first
};
void serve_tiny_game(FakeGameServer& server, std::shared_ptr<TinyGame> game);

// The tiny game's own data mirror, made up for it: a few rows of each file that
// the proxy's game-data update downloads, in the forms its readers take, under
// "/velmora/files/data-mirror/", and "/velmora/latest-version" naming the running
// release. The two user scripts are served at the user-script site's path
// "/scripts/source/" as well, so that every origin address can name this server
// too. The tables it gives: item 1 "fake potion", item 2 "pretend pebble",
// semirare 1 "A Fake Treasure", choice 5 with the spoilers "Fight" and "Flee",
// and pulverize group 1 "Pebbles" holding item 2.
void serve_data_mirror(FakeGameServer& server);

}  // namespace velmora::testing
