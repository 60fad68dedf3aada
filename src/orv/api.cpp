#include "orv/api.h"

#include <cmath>
#include <string_view>
#include <unordered_map>

#include <rapidjson/error/en.h>

#include "orv/connection_exception.h"
#include "orv/json_depth.h"
#include "orv/page_access.h"
#include "orv/types.h"
#include "orv/version.h"
#include "orv/numbers.h"
#include "orv/console.h"

namespace velmora::orv {

namespace {

// Bytes pass through unchanged: no encoding validation, strings held as parsed.
constexpr unsigned kParseFlags = rapidjson::kParseDefaultFlags;

// The parser takes a NUL byte for the end of its input, so a text holding one
// would be judged by what comes before it; JSON has no raw NUL anywhere.
bool holds_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

bool parses_as_object(std::string_view text) {
  if (holds_nul(text) || json_nested_too_deep(text)) return false;
  rapidjson::Document doc;
  doc.Parse<kParseFlags>(text.data(), text.size());
  return !doc.HasParseError() && doc.IsObject();
}

const rapidjson::Value* first_member(const rapidjson::Value& object, const char* name) {
  auto it = object.FindMember(name);  // FindMember scans in order, so the first duplicate wins
  return it == object.MemberEnd() ? nullptr : &it->value;
}

std::int64_t whole_count(const rapidjson::Value& v, const std::string& id) {
  if (v.IsInt64()) return v.GetInt64();
  if (v.IsNumber()) {
    double d = std::trunc(v.GetDouble());
    if (d >= -9.2233720368547758e18 && d < 9.2233720368547758e18) return static_cast<std::int64_t>(d);
    throw UserError("get_api_inventory: count of item " + id + " out of range");
  }
  if (v.IsString()) return read_e_int(std::string_view(v.GetString(), v.GetStringLength()));
  throw UserError("get_api_inventory: count of item " + id + " is neither a number nor a string");
}

}  // namespace

std::string api_status_uri() {
  return std::string("/api.php?what=status,inventory&for=velmora+") + release_version + "+by+Ulvric&format=json";
}

std::string fetch_api_status(const RefType& ref) {
  std::string reply = nochangerawgetpage(api_status_uri(), ref);
  if (parses_as_object(reply)) return reply;
  print_line("API status,inventory returned:\n  ===\n\n" + escape_controls(reply) + "\n\n  ===\n\n");
  throw ConnectionException::PageErrorException("api returned: " + reply);
}

rapidjson::Document parse_api_object(std::string_view text, const char* reader) {
  if (holds_nul(text)) throw UserError(std::string(reader) + ": status is not JSON (a NUL byte)");
  if (json_nested_too_deep(text))
    throw UserError(std::string(reader) + ": status is not JSON (nested deeper than " + std::to_string(kMaxJsonDepth) +
                    " levels)");
  rapidjson::Document doc;
  doc.Parse<kParseFlags>(text.data(), text.size());
  if (doc.HasParseError())
    throw UserError(std::string(reader) + ": status is not JSON (" + rapidjson::GetParseError_En(doc.GetParseError()) +
                    ")");
  if (!doc.IsObject()) throw UserError(std::string(reader) + ": status is not a JSON object");
  return doc;
}

rapidjson::Document get_api_status(const RefType& ref) {
  rapidjson::Document doc = parse_api_object(ref.readstatus(ref), "get_api_status");
  const rapidjson::Value* status = first_member(doc, "status");
  if (!status) throw UserError("get_api_status: no status member");
  rapidjson::Document out;
  out.CopyFrom(*status, out.GetAllocator());
  return out;
}

std::vector<std::pair<std::int64_t, std::int64_t>> get_api_inventory(const RefType& ref) {
  rapidjson::Document doc = parse_api_object(ref.readstatus(ref), "get_api_inventory");
  const rapidjson::Value* inventory = first_member(doc, "inventory");
  if (!inventory) throw UserError("get_api_inventory: no inventory member");
  if (!inventory->IsObject()) throw UserError("get_api_inventory: inventory is not a JSON object");
  std::vector<std::pair<std::int64_t, std::int64_t>> pairs;
  pairs.reserve(inventory->MemberCount());
  // A repeated name counts with the value of its first occurrence; the first
  // occurrences are kept as the one pass meets them.
  std::unordered_map<std::string_view, const rapidjson::Value*> first;
  for (const auto& member : inventory->GetObject()) {
    std::string_view name(member.name.GetString(), member.name.GetStringLength());
    const rapidjson::Value* value = first.try_emplace(name, &member.value).first->second;
    std::string id(name);
    std::int64_t item = read_e_int(id);  // the id is read before its count
    pairs.emplace_back(item, whole_count(*value, id));
  }
  return pairs;
}

}  // namespace velmora::orv
