/*
 * Turns the character, ascension and day maps of a state cell into one JSON object of strings, and
 * loads such an object back into a cell. Each section pairs a map's rendering with a key taken
 * from the session map, and loading takes over just the sections whose keys match the current
 * session. The session map supplies the keys and is itself neither stored nor replaced.
 */
#include "state/settings_json.h"

#include <cstdint>
#include <optional>

#include "orv/types.h"
#include "orv/console.h"
#include "orv/numbers.h"
#include "orv/value_text.h"

namespace velmora::state {

namespace {

// The day key includes the ascension, so day 3 of ascension 12 is "12-3" and cannot match day 3 of
// ascension 13.
struct SessionKeys {
  std::string character;
  std::int32_t ascension;
  std::int32_t day;
  std::string ascensionDay() const { return std::to_string(ascension) + "-" + std::to_string(day); }
};

SessionKeys session_keys(const StateMaps& maps) {
  return {required_text(maps.session, "character", "session state"),
          required_number(maps.session, "ascension number", "session state"),
          required_number(maps.session, "day", "session state")};
}

// Copies the bytes into the document's allocator, so the value may outlive text; the explicit
// length keeps any zero byte inside it.
rapidjson::Value json_string(const std::string& text, rapidjson::Document::AllocatorType& alloc) {
  return rapidjson::Value(text.data(), static_cast<rapidjson::SizeType>(text.size()), alloc);
}

rapidjson::Value section(const char* label, const std::string& value, const StateMap& map,
                         rapidjson::Document::AllocatorType& alloc) {
  rapidjson::Value object(rapidjson::kObjectType);
  // StringRef stores the pointer without copying, so label must outlive the document; the callers
  // pass string literals.
  object.AddMember(rapidjson::StringRef(label), json_string(value, alloc), alloc);
  object.AddMember("state", json_string(orv::vt::show_string_map(map), alloc), alloc);
  return object;
}

// Objects of objects of strings, as the stored settings must be.
void check_shape(const rapidjson::Value& stored) {
  // Has to run before leaf, which uses FindMember and GetString without checking types, as
  // RapidJSON requires the right type for both. Absent members pass here and are reported by leaf.
  if (!stored.IsObject()) throw orv::UserError("load_state_json: stored settings are not an object");
  for (const auto& section : stored.GetObject()) {
    if (!section.value.IsObject())
      throw orv::UserError("load_state_json: stored member " + std::string(section.name.GetString()) +
                           " is not an object");
    for (const auto& leaf : section.value.GetObject())
      if (!leaf.value.IsString())
        throw orv::UserError("load_state_json: stored member " + std::string(section.name.GetString()) + "." +
                             leaf.name.GetString() + " is not a string");
  }
}

std::string leaf(const rapidjson::Value& stored, const char* section, const char* name) {
  auto outer = stored.FindMember(section);
  if (outer == stored.MemberEnd()) throw orv::UserError(std::string("load_state_json: no ") + section + " member");
  auto inner = outer->value.FindMember(name);
  if (inner == outer->value.MemberEnd())
    throw orv::UserError(std::string("load_state_json: no ") + section + "." + name + " member");
  return std::string(inner->value.GetString(), inner->value.GetStringLength());
}

StateMap stored_map(const rapidjson::Value& stored, const char* section) {
  auto map = orv::vt::read_string_map(leaf(stored, section, "state"));
  if (!map) throw orv::UserError(std::string("load_state_json: stored ") + section + " state does not parse");
  return std::move(*map);
}

}  // namespace

rapidjson::Document state_to_json(const StateCell& cell) {
  rapidjson::Document doc(rapidjson::kObjectType);
  // Keys and maps are rendered inside one read, so the keys describe the same moment as the maps
  // filed under them.
  read_state(cell, [&](const StateMaps& maps) {
    SessionKeys keys = session_keys(maps);
    auto& alloc = doc.GetAllocator();
    doc.AddMember("character", section("name", keys.character, maps.character, alloc), alloc);
    doc.AddMember("ascension", section("ascension", std::to_string(keys.ascension), maps.ascension, alloc), alloc);
    doc.AddMember("day", section("ascension-day", keys.ascensionDay(), maps.day, alloc), alloc);
  });
  return doc;
}

std::vector<std::string> load_state_json(const StateCell& cell, const rapidjson::Value& stored) {
  SessionKeys keys = read_state(cell, session_keys);

  orv::print_line("loading character state");
  check_shape(stored);
  // Settings of another character are no error: the empty list says nothing was replaced.
  // Malformed settings raise even then, because the shape is checked first.
  if (leaf(stored, "character", "name") != keys.character) return {};

  // Every stored map is read before the cell changes, so a failure keeps it.
  orv::print_line("loading ascension state");
  std::vector<std::string> labels = {"account", "skills"};
  StateMap character = stored_map(stored, "character");
  std::optional<StateMap> ascension, day;
  // Compared as a number. A text that does not read as one gives an empty optional, which equals
  // no ascension, so the section is skipped instead of raising; a missing member still raises in
  // leaf.
  auto storedAscension = orv::read_maybe_int32(leaf(stored, "ascension", "ascension"));
  if (storedAscension == keys.ascension) {
    orv::print_line("loading day state");
    ascension = stored_map(stored, "ascension");
    labels.push_back("ascension flags");
    // Looked at only once the ascension matches. With the session at ascension 12, day 4, and
    // stored keys "12" and "12-3", the character and ascension maps are replaced and the day map
    // stays.
    if (leaf(stored, "day", "ascension-day") == keys.ascensionDay()) {
      day = stored_map(stored, "day");
      labels.push_back("day flags");
    }
  }
  // Only moves happen in here, all parsing being done, and the maps change in one update. An
  // optional left empty keeps the cell's present map.
  update_state(cell, [&](StateMaps& maps) {
    maps.character = std::move(character);
    if (ascension) maps.ascension = std::move(*ascension);
    if (day) maps.day = std::move(*day);
  });
  return labels;
}

}  // namespace velmora::state
