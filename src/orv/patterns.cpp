/*
 * Finds the matches of a pattern in a text and returns their captured groups. A pattern is looked
 * up in a cache shared by all threads, compiled on a miss, and then applied repeatedly from a
 * moving start position. getMatchStr narrows that result to a single string.
 */
#include "orv/patterns.h"

#include <regex.h>

#include <map>
#include <memory>
#include <mutex>

#include "orv/console.h"
#include "orv/types.h"
#include "orv/value_text.h"

namespace velmora::orv {

namespace {

class CompiledPattern {
 public:
  explicit CompiledPattern(const std::string& pattern) {
    int rc = ::regcomp(&re_, pattern.c_str(), REG_EXTENDED);
    if (rc != 0) {
      char message[256];
      ::regerror(rc, &re_, message, sizeof message);
      throw UserError("bad pattern " + vt::show_string(pattern) + ": " + message);
    }
  }
  ~CompiledPattern() { ::regfree(&re_); }
  CompiledPattern(const CompiledPattern&) = delete;
  CompiledPattern& operator=(const CompiledPattern&) = delete;

  // glibc's regexec locks the compiled pattern itself, so one may be shared.
  const regex_t* get() const { return &re_; }
  std::size_t groups() const { return re_.re_nsub; }

 private:
  regex_t re_;
};

std::shared_ptr<const CompiledPattern> compiled(std::string_view pattern) {
  static std::mutex mutex;  // guards cache
  static std::map<std::string, std::shared_ptr<const CompiledPattern>, std::less<>> cache;
  std::string key(pattern);
  // regcomp stops at the first NUL, so such a pattern would be compiled only in part.
  if (key.find('\0') != std::string::npos) throw UserError("bad pattern " + vt::show_string(pattern) + ": NUL byte");
  {
    std::lock_guard<std::mutex> guard(mutex);
    auto it = cache.find(key);
    if (it != cache.end()) return it->second;
  }
  // Compiled outside the lock so that other threads need not wait; if two compile the same
  // pattern, emplace keeps the first. The shared pointer keeps a pattern alive for its user when
  // the cache is cleared.
  auto made = std::make_shared<const CompiledPattern>(key);
  std::lock_guard<std::mutex> guard(mutex);
  // Scripts may build patterns from page text; a bounded cache keeps that harmless.
  if (cache.size() >= 512) cache.clear();
  cache.emplace(std::move(key), made);
  return made;
}

}  // namespace

std::vector<Match> getMatches(std::string_view pattern, std::string_view text) {
  auto re = compiled(pattern);
  std::vector<regmatch_t> slots(re->groups() + 1);
  std::vector<Match> matches;
  std::size_t pos = 0;
  while (pos <= text.size()) {
    slots[0].rm_so = static_cast<regoff_t>(pos);
    slots[0].rm_eo = static_cast<regoff_t>(text.size());
    // With REG_STARTEND the text may hold NUL bytes, and the offsets stay relative to
    // text.data(), so "^" never matches after the first character.
    if (::regexec(re->get(), text.data(), slots.size(), slots.data(), REG_STARTEND) != 0) break;
    Match groups;
    // Slot 0 is the whole match and is left out. A group that took no part has offset -1 and gives
    // an empty string, so later groups keep their positions.
    for (std::size_t g = 1; g < slots.size(); ++g) {
      if (slots[g].rm_so < 0) groups.emplace_back();
      else groups.emplace_back(text.substr(slots[g].rm_so, slots[g].rm_eo - slots[g].rm_so));
    }
    matches.push_back(std::move(groups));
    auto end = static_cast<std::size_t>(slots[0].rm_eo);
    // An empty match moves on by one, or it would be found for ever: "a*" on "baa" matches at 0,
    // from 1 to 3, and at 3, then pos is 4 and the loop ends.
    pos = end == static_cast<std::size_t>(slots[0].rm_so) ? end + 1 : end;
  }
  return matches;
}

std::string getMatchStr(std::string_view pattern, std::string_view text) {
  auto matches = getMatches(pattern, text);
  if (matches.size() == 1 && matches[0].size() == 1) return matches[0][0];
  print_error_line("getMatchStr error: " + std::string(pattern));
  return "?";
}

}  // namespace velmora::orv
