/*
 * Turns one line of a detailed turn log into a record, printing a progress line on the way. The
 * line is split into string pairs, each needed value is read from its text, and the status value
 * is parsed as JSON for the turn count and the last adventure. A missing or unreadable value gives
 * an empty optional and so no record, while a malformed line or status throws an error naming the
 * line number.
 */
#include "turnlog/turn_log_reader.h"

#include <string>

#include <rapidjson/document.h>

#include "orv/api.h"
#include "orv/console.h"
#include "orv/types.h"
#include "orv/value_text.h"
#include "turnlog/log_time.h"

namespace velmora::turnlog {

namespace {

// Never returns, so callers may dereference the pointer or optional they have just tested.
[[noreturn]] void fail(std::int64_t lineNumber, const std::string& what) {
  throw orv::UserError("read_log_turn: line " + std::to_string(lineNumber) + ": " + what);
}

const rapidjson::Value* member(const rapidjson::Value& object, const char* name) {
  auto it = object.FindMember(name);  // scans in order: the first of duplicate members
  return it == object.MemberEnd() ? nullptr : &it->value;
}

// Taking the stored length keeps text after an embedded NUL, which JSON can hold as an escape.
std::string json_text(const rapidjson::Value& v) { return std::string(v.GetString(), v.GetStringLength()); }

TurnCount turn_count(std::int64_t lineNumber, const rapidjson::Value& status) {
  const rapidjson::Value* turns = member(status, "turnsthisrun");
  if (turns == nullptr) fail(lineNumber, "the status has no \"turnsthisrun\"");
  // Integers are taken before the double branch because a double is exact only up to 2^53:
  // 9007199254740993 would come out as 9007199254740992.
  if (turns->IsInt64()) return TurnCount(turns->GetInt64());
  if (turns->IsUint64()) return TurnCount::from_unsigned(turns->GetUint64());
  std::optional<TurnCount> n;
  if (turns->IsNumber()) n = round_turn_count(turns->GetDouble());
  else if (turns->IsString()) n = read_turn_count(json_text(*turns));
  if (!n) fail(lineNumber, "\"turnsthisrun\" is not a whole number");
  return *n;
}

std::pair<std::string, std::string> last_adventure(std::int64_t lineNumber, const rapidjson::Value& status) {
  const rapidjson::Value* adventure = member(status, "lastadv");
  if (adventure == nullptr) fail(lineNumber, "the status has no \"lastadv\"");
  if (!adventure->IsObject()) fail(lineNumber, "\"lastadv\" is not an object");
  const rapidjson::Value* name = member(*adventure, "name");
  if (name == nullptr || !name->IsString()) fail(lineNumber, "\"lastadv\" has no \"name\" text");
  const rapidjson::Value* link = member(*adventure, "link");
  if (link == nullptr || !link->IsString()) fail(lineNumber, "\"lastadv\" has no \"link\" text");
  return {json_text(*name), json_text(*link)};
}

std::string show_maybe_turns(const std::optional<TurnCount>& turns) {
  if (!turns) return "Nothing";
  return turns->negative() ? "Just (" + turns->decimal() + ")" : "Just " + turns->decimal();
}

}  // namespace

orv::Params parse_log_line(std::int64_t lineNumber, std::string_view line) {
  auto pairs = orv::vt::read_pairs(line);
  if (!pairs) fail(lineNumber, "not a list of string pairs");
  return std::move(*pairs);
}

std::optional<LogTurnRecord> read_log_turn(std::int64_t lineNumber, std::string_view line) {
  orv::Params pairs = parse_log_line(lineNumber, line);
  auto read_string = [&](std::string_view key) -> std::optional<std::string> {
    const std::string* v = orv::first_value(pairs, key);
    return v ? orv::vt::read_string(*v) : std::nullopt;
  };
  auto read_uri = [&](std::string_view key) -> std::optional<orv::Uri> {
    const std::string* v = orv::first_value(pairs, key);
    return v ? orv::Uri::parse_reference(*v) : std::nullopt;
  };

  std::optional<std::string> status_text = read_string("status");
  std::optional<std::string> page_text = read_string("page text");
  std::optional<orv::Uri> requested = read_uri("requested url");
  // Two layers of optional: the outer is empty when the cell is absent or unreadable, the inner
  // when the cell reads as no parameters, which still allows a record.
  std::optional<orv::OptParams> parameters;
  if (const std::string* v = orv::first_value(pairs, "parameters")) parameters = orv::vt::read_opt_pairs(*v);
  // The retrieved address only has to parse; its value is not kept.
  bool yields_record = status_text && requested && parameters && read_uri("retrieved url") && page_text &&
                       *page_text != kInFightPageText;

  // Owns the tree that status points into, so it must live until last_adventure has read from it.
  std::optional<rapidjson::Document> json;
  const rapidjson::Value* status = nullptr;
  std::optional<TurnCount> turns;
  // Runs even when no record will follow, so a bad status throws for an incomplete line too.
  if (status_text) {
    json.emplace(orv::parse_api_object(*status_text, "read_log_turn"));
    status = member(*json, "status");
    if (status == nullptr || !status->IsObject()) fail(lineNumber, "the status has no \"status\" object");
    turns = turn_count(lineNumber, *status);
  }
  std::optional<ZonedTime> time;
  if (const std::string* v = orv::first_value(pairs, "time")) time = read_zoned_time(*v);

  // Must come before the return below moves requested away. A bad "lastadv" throws only after this
  // line is printed.
  orv::print_line("(" + std::to_string(lineNumber) + "," + show_maybe_turns(turns) + "," +
                  (requested ? "Just " + requested->to_string() : "Nothing") + "," +
                  (time ? "Just " + show_zoned_time(to_utc(*time)) : "Nothing") + ")");

  if (!yields_record) return std::nullopt;
  // yields_record implies status_text, so turns and status were both set above.
  return LogTurnRecord{*turns, std::move(*requested), std::move(*parameters), last_adventure(lineNumber, *status)};
}

}  // namespace velmora::turnlog
