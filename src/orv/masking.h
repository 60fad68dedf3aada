// The masking of secrets in texts meant for the console and the logs. Secrets
// are known two ways: by the name of the field that holds them ("pwd", any name
// holding "password", the session cookie), and by value, for the values the
// proxy has seen (the session cookie, pwd hashes, passwords it is sent), which
// are hidden wherever they appear, in their encoded forms too. Requests, scripts
// and state files keep the real values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::orv {

inline constexpr std::string_view kMask = "********";

// Shorter values are not masked by value: a common word would vanish from the logs.
inline constexpr std::size_t kMinSecretLength = 6;
// The values of a few live sessions; the least recently seen is forgotten first.
inline constexpr std::size_t kKnownSecretsCapacity = 16;

// Whether a field of this decoded name holds a secret: "pwd", or any name that
// contains "password", with or without "[]" after it.
bool is_secret_name(std::string_view name);

// Secret values by value. Thread-safe; masking takes only a snapshot under the lock.
class SecretValues {
 public:
  explicit SecretValues(std::size_t capacity = kKnownSecretsCapacity);

  // Learns the value, or marks it as seen anew. A value shorter than
  // kMinSecretLength, or one that the mask itself holds, is not learnt.
  void remember(std::string_view value);
  // Replaces every learnt value and each of its encoded forms (percent- and
  // form-encoded, inside renderings) with kMask. A text holding none is left
  // as it is, without a copy.
  void mask(std::string& text) const;

 private:
  struct Known {
    std::string value;
    std::uint64_t seen = 0;
  };
  void rebuild_needles();

  const std::size_t capacity_;
  mutable std::mutex mutex_;  // guards known_, clock_ and the needles_ pointer
  std::vector<Known> known_;
  std::uint64_t clock_ = 0;
  // Every form of every value, longest first, so that a value inside another
  // is never masked in part.
  std::shared_ptr<const std::vector<std::string>> needles_;
};

// The proxy's own set, which every console and log line is masked with.
SecretValues& known_secrets();
inline void remember_secret(std::string_view value) { known_secrets().remember(value); }

// The text with cookie values, secret values of query and form fields
// ("?pwd=...", "&newpassword=...", "%70wd=..."), of rendered pairs
// ("(\"pwd\",\"...\")") and JSON members, and the known secret values masked.
// Idempotent.
std::string mask_text(std::string_view text);
std::string mask_text(std::string_view text, const SecretValues& secrets);
// The text with the value after every "PHPSESSID=" replaced by kMask.
std::string mask_cookie(std::string_view text);
// A cookie as console lines show it: its name kept, its value masked whatever the
// name ("NAME=value" becomes "NAME=********", a cookie without "=" just kMask).
std::string masked_cookie(std::string_view cookie);

// The values of the parts with a secret name in a multipart/form-data body of
// that Content-Type; nothing for any other type or a body that does not parse.
std::vector<std::string> multipart_secret_values(std::string_view contentType, std::string_view body);

}  // namespace velmora::orv
