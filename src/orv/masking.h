// The masking of secrets in texts meant for the console and the logs. Secrets
// are known three ways:
//   - by the name of the field that holds them ("pwd", any name holding
//     "password", the session cookie), in any case of letters;
//   - as the secrets of the sessions the proxy serves: the session cookie value
//     the game issued and the pwd hash the game gave, hidden in every line for
//     as long as the session's entry lives (SessionSecrets);
//   - as the values of secret-named fields a request carries, hidden in that
//     request's own lines and records only (RequestSecretsScope), never kept
//     beyond it, so that no request can make the proxy hide a word of others'.
// Values are hidden wherever they appear, in their encoded forms too. Requests,
// scripts and state files keep the real values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::orv {

inline constexpr std::string_view kMask = "********";

// Shorter values are not masked by value: a common word would vanish from the logs.
inline constexpr std::size_t kMinSecretLength = 6;

// Whether a field of this decoded name holds a secret: "pwd", or any name that
// contains "password", in any case of letters, with or without "[]" after it.
bool is_secret_name(std::string_view name);

// A fixed set of secret values, each matched in every form in which it can reach
// a line. Immutable once made, so a set is shared between threads without a lock.
class SecretSet {
 public:
  SecretSet() = default;
  // Values shorter than kMinSecretLength, or that the mask itself holds, are left out.
  explicit SecretSet(const std::vector<std::string>& values);

  bool empty() const { return needles_.empty(); }
  // Replaces every form of every value with kMask; forms that overlap are
  // masked together as one. A text holding none is left as it is.
  void mask(std::string& text) const;

 private:
  // Many needles of one length are found in one pass, by a rolling hash.
  struct Group {
    std::size_t length = 0;
    std::uint64_t lead = 1;  // the hash base to the power length - 1
    std::vector<std::pair<std::uint64_t, std::size_t>> hashes;  // (hash, needle index), sorted
    std::vector<std::uint64_t> filter;                          // a bit per hash bucket
  };
  void find_in_group(std::string_view text, const Group& group,
                     std::vector<std::pair<std::size_t, std::size_t>>& found) const;

  std::vector<std::string> needles_;  // every form of every value, longest first, each once
  std::vector<std::size_t> direct_;   // the needles of lengths too few to hash, searched one by one
  std::vector<Group> groups_;         // the needles of every other length
};

// The secrets of one session the proxy serves, while the entry that owns this
// lives: at most one cookie value and one pwd hash, each replaced by the next the
// game gives. Every line of the proxy is masked with the secrets of every live
// SessionSecrets. Thread-safe.
class SessionSecrets {
 public:
  SessionSecrets();
  ~SessionSecrets();
  SessionSecrets(const SessionSecrets&) = delete;
  SessionSecrets& operator=(const SessionSecrets&) = delete;

  void set_cookie(std::string_view value);
  void set_pwd_hash(std::string_view value);

 private:
  friend class SessionSecretsRegistry;
  std::string cookie_;  // guarded by the registry's lock
  std::string pwdHash_;
};

// The secrets of every live session, as one set; the set given stays valid
// after later changes.
std::shared_ptr<const SecretSet> session_secrets();

// Masks, for as long as it lives, the lines made on this thread with the
// values of the request in hand (a thread serves one request at a time). The
// scope before it is put back at its end.
class RequestSecretsScope {
 public:
  explicit RequestSecretsScope(std::shared_ptr<const SecretSet> secrets = nullptr);
  ~RequestSecretsScope();
  RequestSecretsScope(const RequestSecretsScope&) = delete;
  RequestSecretsScope& operator=(const RequestSecretsScope&) = delete;

 private:
  std::shared_ptr<const SecretSet> previous_;
};

// Makes these the values of the request in hand on this thread, until the
// innermost RequestSecretsScope ends: for a request read inside a scope that
// must also cover the report of its failure.
void hold_request_secrets(std::shared_ptr<const SecretSet> secrets);

// The values of the request in hand on this thread; null outside a request.
// A line made now and written later takes this with it.
std::shared_ptr<const SecretSet> current_request_secrets();

// The text with cookie values, secret values of query and form fields
// ("?pwd=...", "&NewPassword=...", "%70wd=..."), of rendered pairs
// ("(\"pwd\",\"...\")") and JSON members, the session secrets and the request's
// values masked; the first form takes this thread's request. Idempotent.
std::string mask_text(std::string_view text);
std::string mask_text(std::string_view text, const SecretSet* request);
// Only the values: the session secrets and the request's values, replaced in
// place. For a value before it is rendered into a record, where no scan by
// name may see its structure.
void mask_secret_values(std::string& value, const SecretSet* request);
// The text with the value after every "PHPSESSID=" (any case) replaced by kMask.
std::string mask_cookie(std::string_view text);
// A cookie as console lines show it: its name kept, its value masked whatever the
// name ("NAME=value" becomes "NAME=********", a cookie without "=" just kMask).
std::string masked_cookie(std::string_view cookie);

// The values of the parts with a secret name in a multipart/form-data body of
// that Content-Type; nothing for any other type or a body that does not parse.
std::vector<std::string> multipart_secret_values(std::string_view contentType, std::string_view body);

}  // namespace velmora::orv
