#include "orv/masking.h"

#include <string.h>

#include <algorithm>
#include <cctype>
#include <mutex>
#include <optional>
#include <utility>

#include "orv/chars.h"
#include "orv/form_encoding.h"
#include "orv/value_text.h"

namespace velmora::orv {

namespace {

constexpr std::string_view kCookieStops = "; \t\r\n\",&\\)'";
constexpr std::string_view kQueryStops = "&;# \t\r\n\"'\\)<>";
constexpr std::string_view kCookieName = "phpsessid=";  // lower case: names match in any case

// The next needle from "from" on. glibc's memmem stays fast where the needle
// begins with a byte the text is full of (a quote, a backslash), unlike a
// search for the first byte and a compare at each.
std::size_t find_from(std::string_view text, std::string_view needle, std::size_t from) {
  if (from > text.size()) return std::string_view::npos;
  const void* found = ::memmem(text.data() + from, text.size() - from, needle.data(), needle.size());
  return found == nullptr ? std::string_view::npos : static_cast<std::size_t>(static_cast<const char*>(found) - text.data());
}

char upper_of(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool equal_ignoring_case(std::string_view text, std::string_view lower_word) {
  if (text.size() != lower_word.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i)
    if (text[i] != lower_word[i] && text[i] != upper_of(lower_word[i])) return false;
  return true;
}

// The occurrences of a lower-case word in a text, in any case of letters, one
// after another. The next byte of each case of the word's first letter is
// searched for on its own and kept, so a text is read once however many
// candidates it holds.
class CaseFreeFinder {
 public:
  CaseFreeFinder(std::string_view text, std::string_view lower_word) : text_(text), word_(lower_word) {}

  // The first occurrence at or after from; from never goes back between calls.
  std::size_t next(std::size_t from) {
    const char lower = word_[0];
    const char upper = upper_of(lower);
    while (from + word_.size() <= text_.size()) {
      std::size_t at = first(lower_at_, lower, from);
      if (upper != lower) at = std::min(at, first(upper_at_, upper, from));
      if (at == std::string_view::npos || at + word_.size() > text_.size()) break;
      if (equal_ignoring_case(text_.substr(at, word_.size()), word_)) return at;
      from = at + 1;
    }
    return std::string_view::npos;
  }

 private:
  // The next byte c at or after from, kept in at across calls.
  std::size_t first(std::size_t& at, char c, std::size_t from) {
    if (at != kUnknown && (at == std::string_view::npos || at >= from)) return at;
    const void* found = ::memchr(text_.data() + from, c, text_.size() - from);
    at = found == nullptr ? std::string_view::npos
                          : static_cast<std::size_t>(static_cast<const char*>(found) - text_.data());
    return at;
  }

  static constexpr std::size_t kUnknown = std::string_view::npos - 1;
  std::string_view text_;
  std::string_view word_;
  std::size_t lower_at_ = kUnknown;
  std::size_t upper_at_ = kUnknown;
};

// Replaces with kMask, in place, the value after every occurrence of needle.
// value_end(text, pos, start) gives the end of the value that starts at start
// (needle being at pos): nothing when this occurrence has no value to mask, npos
// when no value can follow anywhere, which ends the scan. A text without the
// needle (most lines, and a turn-log record of a whole page) is not copied.
template <class ValueEnd>
void mask_values(std::string& masked, std::string_view needle, ValueEnd value_end) {
  std::string_view text = masked;
  CaseFreeFinder finder(text, needle);
  std::size_t pos = finder.next(0);
  if (pos == std::string_view::npos) return;
  std::string out;
  std::size_t copied = 0;
  for (; pos != std::string_view::npos; pos = finder.next(pos)) {
    std::size_t start = pos + needle.size();
    std::optional<std::size_t> end = value_end(text, pos, start);
    if (!end) {
      pos = start;
      continue;
    }
    if (*end == std::string_view::npos) break;
    out.append(text.substr(copied, start - copied));
    out.append(kMask);
    copied = pos = *end;
  }
  if (copied == 0) return;
  out.append(text.substr(copied));
  masked = std::move(out);
}

// The non-empty run up to the first stop character.
std::optional<std::size_t> run_end(std::string_view text, std::size_t start, std::string_view stops) {
  std::size_t end = start;
  while (end < text.size() && stops.find(text[end]) == std::string_view::npos) ++end;
  if (end == start) return std::nullopt;
  return end;
}

// What a scan makes of one occurrence: mask [start, end) or not, and go on
// from end either way.
struct Span {
  std::size_t start = 0;
  std::size_t end = 0;
  bool mask = false;
};

// Replaces with kMask, in place, the spans that span_at(text, pos) finds around
// each occurrence of word. A text without the word is not copied.
// The word is lower case and found in any case of letters.
template <class SpanAt>
void mask_spans(std::string& masked, std::string_view word, SpanAt span_at) {
  std::string_view text = masked;
  CaseFreeFinder finder(text, word);
  std::string out;
  std::size_t copied = 0;
  for (std::size_t pos = finder.next(0); pos != std::string_view::npos;) {
    Span span = span_at(text, pos);
    if (span.mask) {
      out.append(text.substr(copied, span.start - copied));
      out.append(kMask);
      copied = span.end;
    }
    pos = finder.next(std::max(span.end, pos + 1));
  }
  if (copied == 0) return;
  out.append(text.substr(copied));
  masked = std::move(out);
}

// Every secret name holds one of these in some case of letters, or is percent-encoded.
constexpr std::string_view kNameWords[] = {"pwd", "password", "%"};

// A byte of a query or form field's name as a line holds it, encoded or not.
bool is_field_name_byte(char c) {
  unsigned char byte = static_cast<unsigned char>(c);
  return std::isalnum(byte) || byte >= 0x80 || std::string_view("_-.%+[]~!$*@|^`").find(c) != std::string_view::npos;
}

bool is_secret_encoded_name(std::string_view name) {
  if (name.find_first_of("%+") == std::string_view::npos) return is_secret_name(name);
  return is_secret_name(form_decode(name));
}

// The "name=value" around pos, when its decoded name is a secret name. The scan
// goes on after the name, so a long name is read once.
Span field_span(std::string_view text, std::size_t pos) {
  std::size_t start = pos;
  while (start > 0 && is_field_name_byte(text[start - 1])) --start;
  std::size_t eq = pos;
  while (eq < text.size() && is_field_name_byte(text[eq])) ++eq;
  Span span{eq, std::max(eq, pos + 1), false};
  if (eq == text.size() || text[eq] != '=' || !is_secret_encoded_name(text.substr(start, eq - start))) return span;
  std::optional<std::size_t> end = run_end(text, eq + 1, kQueryStops);
  if (!end) return span;
  return {eq + 1, *end, true};
}

// Every "name=value" of a query, a form or a cookie line whose decoded name is a
// secret name.
void mask_fields(std::string& text) {
  for (std::string_view word : kNameWords) mask_spans(text, word, field_span);
}

// Texts inside texts: a string rendering holds a quote as \" and a backslash as
// \\, so a rendering of a rendering holds \\\" and so on. At depth k a quote is
// written with 2^k - 1 backslashes before it.
constexpr int kRenderingDepths = 4;

std::string quote_at_depth(int depth) { return std::string((std::size_t{1} << depth) - 1, '\\') + "\""; }

// Where the string that starts at start, written at that depth, ends: the
// quote whose run of backslashes, counted from start, is 2^depth - 1 more than a
// multiple of 2^(depth + 1) (a shorter or longer odd run escapes a quote inside
// the string), less the backslashes that belong to that closing quote. npos
// when the string does not end.
std::size_t rendered_end(std::string_view text, std::size_t start, int depth) {
  const std::size_t closing = (std::size_t{1} << depth) - 1;
  const std::size_t period = std::size_t{1} << (depth + 1);
  std::size_t run = 0;
  for (std::size_t i = start; i < text.size(); ++i) {
    if (text[i] == '"' && run % period == closing) return i - closing;
    run = text[i] == '\\' ? run + 1 : 0;
  }
  return std::string_view::npos;
}

// The value of the rendered pair ("name","value") or JSON member ("name":"value",
// "name": "value") whose name holds pos, when the name is a secret one. The
// name's quotes are of one depth: as many backslashes before each as that
// depth writes, no more.
Span quoted_span(std::string_view text, std::size_t pos) {
  auto quoted = [](char c) { return c == '"' || c == '\\'; };
  std::size_t start = pos;
  while (start > 0 && !quoted(text[start - 1])) --start;
  std::size_t end = pos;
  while (end < text.size() && !quoted(text[end])) ++end;
  Span none{end, std::max(end, pos + 1), false};
  if (!is_secret_name(text.substr(start, end - start))) return none;
  for (int depth = 0; depth < kRenderingDepths; ++depth) {
    const std::string q = quote_at_depth(depth);
    if (start < q.size() || text.substr(start - q.size(), q.size()) != q || text.substr(end, q.size()) != q) continue;
    std::size_t open = start - q.size();
    if (open > 0 && text[open - 1] == '\\') continue;
    for (std::string_view separator : {",", ":", ": "}) {
      std::size_t after = end + q.size();
      if (text.substr(after, separator.size()) != separator) continue;
      if (separator == "," && (open == 0 || text[open - 1] != '(')) continue;
      after += separator.size();
      if (text.substr(after, q.size()) != q) continue;
      std::size_t value = after + q.size();
      std::size_t value_end = rendered_end(text, value, depth);
      if (value_end == std::string_view::npos) return none;
      return {value, value_end, true};
    }
  }
  return none;
}

// Masks the value of every pair with a secret name in a rendered list of pairs
// (("pwd","...")), and of every such JSON member ("pwd":"...", where a blank may
// follow the colon) as the game's status holds it, each raw or inside
// renderings of renderings, as a turn-log record keeps the status and the state.
void mask_quoted_values(std::string& text) {
  for (std::string_view word : {"pwd", "password"}) mask_spans(text, word, quoted_span);
}

bool is_unreserved(unsigned char c) {
  return std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~';
}

std::string percent_encoded(std::string_view value, const char* digits) {
  std::string out;
  for (char c : value) {
    unsigned char byte = static_cast<unsigned char>(c);
    if (is_unreserved(byte)) {
      out += c;
    } else {
      out += '%';
      out += digits[byte >> 4];
      out += digits[byte & 15];
    }
  }
  return out;
}

// The forms in which a value can reach a line: as sent, percent-encoded (either
// case of hex digits), form-encoded as the proxy writes it, and each of these
// inside renderings of renderings.
std::vector<std::string> encoded_forms(std::string_view value) {
  std::vector<std::string> forms;
  for (std::string form : {std::string(value), percent_encoded(value, "0123456789ABCDEF"),
                           percent_encoded(value, "0123456789abcdef"), form_escape(value)}) {
    for (int depth = 0; depth < kRenderingDepths; ++depth) {
      forms.push_back(form);
      std::string rendered = vt::show_string(form);
      form = rendered.substr(1, rendered.size() - 2);
    }
  }
  return forms;
}

// Whether the Content-Disposition among a part's head lines gives it a secret name.
bool part_has_secret_name(std::string_view head) {
  std::string lower = ascii_lower(head);
  std::size_t disposition = lower.find("content-disposition:");
  if (disposition == std::string::npos) return false;
  std::string_view line = std::string_view(head).substr(disposition);
  line = line.substr(0, line.find("\r\n"));
  std::string lower_line = ascii_lower(line);
  for (std::size_t at = lower_line.find("name="); at != std::string::npos; at = lower_line.find("name=", at + 1)) {
    // "filename=" is another parameter.
    if (at > 0 && std::isalnum(static_cast<unsigned char>(lower_line[at - 1]))) continue;
    std::string_view rest = line.substr(at + 5);
    std::string_view name;
    if (!rest.empty() && rest[0] == '"') {
      std::size_t end = rest.find('"', 1);
      if (end == std::string_view::npos) return false;
      name = rest.substr(1, end - 1);
    } else {
      name = rest.substr(0, rest.find_first_of("; \t"));
    }
    return is_secret_name(name);
  }
  return false;
}

}  // namespace

bool is_secret_name(std::string_view name) {
  if (name.ends_with("[]")) name.remove_suffix(2);
  std::string lower = ascii_lower(name);
  return lower == "pwd" || lower.find("password") != std::string::npos;
}

namespace {

// Needles of one length are found by hashing, in one pass for them all, once
// there are this many; fewer are searched for one by one, which memmem does
// quicker. A player's few sessions give a handful; many sessions give many
// hashes and cookies of two or three lengths.
constexpr std::size_t kHashedNeedles = 24;
constexpr std::uint64_t kHashBase = 0x100000001b3;
constexpr int kFilterBits = 14;

std::size_t filter_slot(std::uint64_t hash) {
  return static_cast<std::size_t>((hash * 0x9e3779b97f4a7c15) >> (64 - kFilterBits));
}

std::uint64_t hash_of(std::string_view text) {
  std::uint64_t hash = 0;
  for (char c : text) hash = hash * kHashBase + static_cast<unsigned char>(c);
  return hash;
}

}  // namespace

SecretSet::SecretSet(const std::vector<std::string>& values) {
  for (const std::string& value : values) {
    if (value.size() < kMinSecretLength || kMask.find(value) != std::string_view::npos) continue;
    for (std::string& form : encoded_forms(value)) needles_.push_back(std::move(form));
  }
  std::sort(needles_.begin(), needles_.end(),
            [](const std::string& a, const std::string& b) { return a.size() != b.size() ? a.size() > b.size() : a < b; });
  needles_.erase(std::unique(needles_.begin(), needles_.end()), needles_.end());
  for (std::size_t first = 0, end = 0; first < needles_.size(); first = end) {
    while (end < needles_.size() && needles_[end].size() == needles_[first].size()) ++end;
    if (end - first < kHashedNeedles) {
      for (std::size_t i = first; i < end; ++i) direct_.push_back(i);
      continue;
    }
    Group group;
    group.length = needles_[first].size();
    for (std::size_t k = 1; k < group.length; ++k) group.lead *= kHashBase;
    group.filter.assign((std::size_t{1} << kFilterBits) / 64, 0);
    for (std::size_t i = first; i < end; ++i) {
      std::uint64_t hash = hash_of(needles_[i]);
      group.hashes.emplace_back(hash, i);
      group.filter[filter_slot(hash) / 64] |= std::uint64_t{1} << (filter_slot(hash) % 64);
    }
    std::sort(group.hashes.begin(), group.hashes.end());
    groups_.push_back(std::move(group));
  }
}

void SecretSet::find_in_group(std::string_view text, const Group& group,
                              std::vector<std::pair<std::size_t, std::size_t>>& found) const {
  if (text.size() < group.length) return;
  std::uint64_t hash = hash_of(text.substr(0, group.length));
  for (std::size_t at = 0;; ++at) {
    std::size_t slot = filter_slot(hash);
    if (group.filter[slot / 64] >> (slot % 64) & 1) {
      auto it = std::lower_bound(group.hashes.begin(), group.hashes.end(), std::make_pair(hash, std::size_t{0}));
      for (; it != group.hashes.end() && it->first == hash; ++it) {
        if (text.substr(at, group.length) == needles_[it->second]) {
          found.emplace_back(at, group.length);
          break;
        }
      }
    }
    if (at + group.length >= text.size()) break;
    hash = (hash - static_cast<unsigned char>(text[at]) * group.lead) * kHashBase +
           static_cast<unsigned char>(text[at + group.length]);
  }
}

void SecretSet::mask(std::string& text) const {
  if (needles_.empty()) return;
  std::vector<std::pair<std::size_t, std::size_t>> found;  // (start, length)
  for (std::size_t index : direct_) {
    const std::string& needle = needles_[index];
    for (std::size_t at = find_from(text, needle, 0); at != std::string_view::npos; at = find_from(text, needle, at + 1))
      found.emplace_back(at, needle.size());
  }
  for (const Group& group : groups_) find_in_group(text, group, found);
  if (found.empty()) return;
  std::sort(found.begin(), found.end(),
            [](const auto& a, const auto& b) { return a.first != b.first ? a.first < b.first : a.second > b.second; });
  std::string out;
  std::size_t copied = 0;
  for (const auto& [start, length] : found) {
    if (start < copied) {
      // Overlapping values are masked as one span, no part of either left.
      copied = std::max(copied, start + length);
      continue;
    }
    out.append(text, copied, start - copied);
    out.append(kMask);
    copied = start + length;
  }
  out.append(text, copied);
  text = std::move(out);
}

// Every live SessionSecrets, and the one set made of their values, made anew
// when it is next asked for after a change. Never destroyed: a session's
// secrets may outlive any static object.
class SessionSecretsRegistry {
 public:
  static SessionSecretsRegistry& instance() {
    static SessionSecretsRegistry* registry = new SessionSecretsRegistry;
    return *registry;
  }

  void add(SessionSecrets* secrets) {
    std::lock_guard<std::mutex> guard(mutex_);
    live_.push_back(secrets);
  }
  void remove(SessionSecrets* secrets) {
    std::lock_guard<std::mutex> guard(mutex_);
    std::erase(live_, secrets);
    if (!secrets->cookie_.empty() || !secrets->pwdHash_.empty()) set_ = nullptr;
  }
  void set(std::string SessionSecrets::*field, SessionSecrets* secrets, std::string_view value) {
    std::lock_guard<std::mutex> guard(mutex_);
    if (secrets->*field == value) return;
    secrets->*field = std::string(value);
    set_ = nullptr;
  }
  std::shared_ptr<const SecretSet> current() {
    std::lock_guard<std::mutex> guard(mutex_);
    if (!set_) {
      std::vector<std::string> values;
      for (const SessionSecrets* secrets : live_)
        for (const std::string* value : {&secrets->cookie_, &secrets->pwdHash_})
          if (!value->empty()) values.push_back(*value);
      set_ = std::make_shared<const SecretSet>(values);
    }
    return set_;
  }

 private:
  std::mutex mutex_;  // guards live_, set_ and the values of every live SessionSecrets
  std::vector<SessionSecrets*> live_;
  std::shared_ptr<const SecretSet> set_;  // null once a value has changed
};

SessionSecrets::SessionSecrets() { SessionSecretsRegistry::instance().add(this); }
SessionSecrets::~SessionSecrets() { SessionSecretsRegistry::instance().remove(this); }

void SessionSecrets::set_cookie(std::string_view value) {
  SessionSecretsRegistry::instance().set(&SessionSecrets::cookie_, this, value);
}

void SessionSecrets::set_pwd_hash(std::string_view value) {
  SessionSecretsRegistry::instance().set(&SessionSecrets::pwdHash_, this, value);
}

std::shared_ptr<const SecretSet> session_secrets() { return SessionSecretsRegistry::instance().current(); }

namespace {
thread_local std::shared_ptr<const SecretSet> request_secrets;
}  // namespace

RequestSecretsScope::RequestSecretsScope(std::shared_ptr<const SecretSet> secrets)
    : previous_(std::exchange(request_secrets, std::move(secrets))) {}

RequestSecretsScope::~RequestSecretsScope() { request_secrets = std::move(previous_); }

void hold_request_secrets(std::shared_ptr<const SecretSet> secrets) { request_secrets = std::move(secrets); }

std::shared_ptr<const SecretSet> current_request_secrets() { return request_secrets; }

std::string mask_cookie(std::string_view text) {
  std::string out(text);
  mask_values(out, kCookieName, [](std::string_view t, std::size_t, std::size_t start) {
    return run_end(t, start, kCookieStops);
  });
  return out;
}

std::string mask_text(std::string_view text) { return mask_text(text, request_secrets.get()); }

std::string mask_text(std::string_view text, const SecretSet* request) {
  std::string out = mask_cookie(text);
  mask_secret_values(out, request);
  mask_fields(out);
  mask_quoted_values(out);
  return out;
}

void mask_secret_values(std::string& value, const SecretSet* request) {
  session_secrets()->mask(value);
  if (request != nullptr) request->mask(value);
}

std::string masked_cookie(std::string_view cookie) {
  std::size_t eq = cookie.find('=');
  if (eq == std::string_view::npos) return std::string(kMask);
  return std::string(cookie.substr(0, eq + 1)) + std::string(kMask);
}

std::vector<std::string> multipart_secret_values(std::string_view contentType, std::string_view body) {
  std::string type = ascii_lower(contentType);
  if (!type.starts_with("multipart/form-data")) return {};
  std::size_t at = type.find("boundary=");
  if (at == std::string::npos) return {};
  std::string_view boundary = contentType.substr(at + 9);
  if (!boundary.empty() && boundary[0] == '"') {
    boundary.remove_prefix(1);
    boundary = boundary.substr(0, boundary.find('"'));
  } else {
    boundary = boundary.substr(0, boundary.find_first_of("; \t"));
  }
  if (boundary.empty()) return {};

  const std::string delimiter = "--" + std::string(boundary);
  const std::string next_delimiter = "\r\n" + delimiter;
  std::vector<std::string> values;
  std::size_t pos = body.find(delimiter);
  while (pos != std::string_view::npos) {
    std::size_t head = pos + delimiter.size();
    if (body.substr(head, 2) == "--") break;
    std::size_t content = body.find("\r\n\r\n", head);
    if (content == std::string_view::npos) break;
    content += 4;
    std::size_t next = body.find(next_delimiter, content);
    std::size_t end = next == std::string_view::npos ? body.size() : next;
    if (part_has_secret_name(body.substr(head, content - head))) values.emplace_back(body.substr(content, end - content));
    pos = next == std::string_view::npos ? next : next + 2;
  }
  return values;
}

}  // namespace velmora::orv
