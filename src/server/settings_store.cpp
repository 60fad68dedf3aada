/*
 * Saves the player's settings inside the action-bar store on the game server and reads them back.
 * Storing fetches the current store, streams it through StoreFilter to swap one member, and posts
 * the whole result; loading fetches the same store, extracts that member and puts it into the
 * session's state. Setting texts are treated as raw bytes, so they are widened to UTF-8 on the way
 * out and narrowed again on the way in. The three request handlers check the "pwd" field before
 * they do anything else.
 */
#include "server/settings_store.h"

#include <cctype>

#include <rapidjson/reader.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "orv/command.h"
#include "orv/console.h"
#include "orv/json_depth.h"
#include "orv/page_access.h"
#include "orv/types.h"
#include "orv/value_text.h"
#include "orv/version.h"
#include "server/final_page.h"
#include "server/response_builders.h"
#include "state/settings_json.h"
#include "state/state_files.h"
#include "state/state_store.h"

namespace velmora::server {

namespace {

using JsonWriter = rapidjson::Writer<rapidjson::StringBuffer>;

// An empty text is refused explicitly, since the loop alone would accept it.
bool is_hex_hash(const std::string& hash) {
  if (hash.empty()) return false;
  for (char c : hash)
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

// Shared by the merging and the reading path, so both report an unusable store with the same
// message.
[[noreturn]] void not_an_object() { throw orv::UserError("the action bar store is not a JSON object"); }

// The parser stops at a NUL byte, which JSON never holds raw, and it and the
// copy of the settings recurse once a level of nesting.
void refuse_unreadable(std::string_view text) {
  if (text.find('\0') != std::string_view::npos || orv::json_nested_too_deep(text)) not_an_object();
}

// Reads each byte as the character with that code and encodes it as UTF-8. Bytes below 0x80 stay
// single; byte 0xE9 becomes 0xC3 0xA9 (0xC0 | 3, then 0x80 | 0x29). Any byte string therefore
// becomes valid UTF-8, which the escaping writer needs to decode it.
std::string bytes_to_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (char ch : bytes) {
    auto c = static_cast<unsigned char>(ch);
    if (c < 0x80) {
      out += ch;
    } else {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// The inverse of bytes_to_utf8: a two-byte sequence of a code from 128 to 255
// gives that byte. Every other byte stays, so a character above 255 keeps its
// UTF-8 bytes and two different characters never read as the same text.
std::string utf8_to_bytes(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    // At the last byte next is 0, which fails the continuation test below, so a lone lead byte is
    // copied unchanged.
    auto next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
    // 0xC2 and 0xC3 are the lead bytes of codes 128 to 255. For 0xC3 0xA9 the result is (3 << 6) |
    // 0x29 = 0xE9, and the extra increment skips the second byte.
    if ((c == 0xC2 || c == 0xC3) && (next & 0xC0) == 0x80) {
      out += static_cast<char>(((c & 0x1F) << 6) | (next & 0x3F));
      ++i;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

void write_escaped(const rapidjson::Value& value, rapidjson::Writer<rapidjson::StringBuffer, rapidjson::UTF8<>,
                                                                     rapidjson::ASCII<>>& writer) {
  if (value.IsString()) {
    std::string text = bytes_to_utf8(std::string_view(value.GetString(), value.GetStringLength()));
    writer.String(text.data(), static_cast<rapidjson::SizeType>(text.size()));
  } else if (value.IsObject()) {
    writer.StartObject();
    for (const auto& member : value.GetObject()) {
      // Member names get the same widening as texts, because bytes_copy narrows both when the
      // settings are read back.
      std::string name = bytes_to_utf8(std::string_view(member.name.GetString(), member.name.GetStringLength()));
      writer.Key(name.data(), static_cast<rapidjson::SizeType>(name.size()));
      write_escaped(member.value, writer);
    }
    writer.EndObject();
  } else if (value.IsArray()) {
    writer.StartArray();
    for (const auto& item : value.GetArray()) write_escaped(item, writer);
    writer.EndArray();
  } else {
    // Numbers, booleans and null hold no text, so the value can write itself.
    value.Accept(writer);
  }
}

// Rebuilds the value in the given allocator with each text and member name narrowed by
// utf8_to_bytes. The result shares no memory with its source and lives as long as the allocator.
rapidjson::Value bytes_copy(const rapidjson::Value& value, rapidjson::Document::AllocatorType& alloc) {
  auto text = [&alloc](const rapidjson::Value& s) {
    std::string bytes = utf8_to_bytes(std::string_view(s.GetString(), s.GetStringLength()));
    // Passing the allocator makes the value copy the characters; without it the value would point
    // into the local string, which ends with this call.
    return rapidjson::Value(bytes.data(), static_cast<rapidjson::SizeType>(bytes.size()), alloc);
  };
  if (value.IsString()) return text(value);
  if (value.IsObject()) {
    rapidjson::Value object(rapidjson::kObjectType);
    for (const auto& member : value.GetObject())
      object.AddMember(text(member.name), bytes_copy(member.value, alloc), alloc);
    return object;
  }
  if (value.IsArray()) {
    rapidjson::Value array(rapidjson::kArrayType);
    for (const auto& item : value.GetArray()) array.PushBack(bytes_copy(item, alloc), alloc);
    return array;
  }
  return rapidjson::Value(value, alloc);
}

// Copies the store's events to the writer, leaving out the top-level member
// "velmora state" and putting the new settings last. Numbers arrive as their
// text and go out unchanged.
class StoreFilter : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, StoreFilter> {
 public:
  // Both arguments are kept by reference, so the writer and the settings text must outlive the
  // filter.
  StoreFilter(JsonWriter& writer, const std::string& settings) : writer_(writer), settings_(settings) {}

  // The base class sends events without a handler of their own here, and returning false stops the
  // parse.
  bool Default() { return false; }  // numbers come only as their text
  bool Null() { return scalar([&] { return writer_.Null(); }); }
  bool Bool(bool b) { return scalar([&] { return writer_.Bool(b); }); }
  bool RawNumber(const char* str, rapidjson::SizeType length, bool) {
    return scalar([&] { return writer_.RawValue(str, length, rapidjson::kNumberType); });
  }
  bool String(const char* str, rapidjson::SizeType length, bool copy) {
    return scalar([&] { return writer_.String(str, length, copy); });
  }
  bool Key(const char* str, rapidjson::SizeType length, bool copy) {
    if (skipping_) return true;
    // Only a key directly inside the outermost object counts; the same name deeper down is copied.
    // If the store holds the member twice, both are dropped, since skipping ends after each value.
    if (depth_ == 1 && std::string_view(str, length) == kStoreMember) {
      skipping_ = true;
      nested_ = 0;
      return true;
    }
    return writer_.Key(str, length, copy);
  }
  bool StartObject() { return open(true, [&] { return writer_.StartObject(); }); }
  bool StartArray() { return open(false, [&] { return writer_.StartArray(); }); }
  bool EndObject(rapidjson::SizeType) {
    return close([&] {
      // close lowers the depth only after this runs, so 1 still means the outermost object. The
      // settings are added here even when the store had no such member: {} becomes {"velmora
      // state":{...}}.
      if (depth_ == 1) {
        writer_.Key(kStoreMember.data(), static_cast<rapidjson::SizeType>(kStoreMember.size()));
        // The settings text is already finished JSON, so it goes in raw; writing it as a string
        // would quote and escape it.
        writer_.RawValue(settings_.data(), settings_.size(), rapidjson::kObjectType);
      }
      return writer_.EndObject();
    });
  }
  bool EndArray(rapidjson::SizeType) { return close([&] { return writer_.EndArray(); }); }

 private:
  template <class F>
  bool scalar(F write) {
    if (skipping_) {
      // With no container open inside the skipped value, this scalar is the whole value, so
      // copying resumes with the next key.
      if (nested_ == 0) skipping_ = false;
      return true;
    }
    if (depth_ == 0) return false;  // the store itself must be an object
    return write();
  }
  template <class F>
  bool open(bool object, F write) {
    if (skipping_) {
      ++nested_;
      return true;
    }
    if (depth_ == 0 && !object) return false;  // the store itself must be an object
    ++depth_;
    return write();
  }
  template <class F>
  bool close(F write) {
    if (skipping_) {
      // For a skipped {"a":[1]} the count runs 1, 2, 1, 0, and the final 0 ends the skipping.
      if (--nested_ == 0) skipping_ = false;
      return true;
    }
    bool ok = write();
    --depth_;
    return ok;
  }

  JsonWriter& writer_;
  const std::string& settings_;
  int depth_ = 0;
  bool skipping_ = false;  // inside the old "velmora state" value
  int nested_ = 0;         // open arrays and objects inside the skipped value
};

orv::Params set_request_fields(const std::string& bar) {
  return {{"action", "set"},
          {"for", std::string("velmora ") + orv::release_version + " by Ulvric"},
          {"format", "json"},
          {"bar", bar}};
}

}  // namespace

// The pluses stand for spaces in a query string, so "for" carries the same text here as in
// set_request_fields.
std::string actionbar_fetch_url() {
  return std::string("/actionbar.php?action=fetch&for=velmora+") + orv::release_version + "+by+Ulvric&format=json";
}

std::string settings_json_text(const rapidjson::Value& settings) {
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer, rapidjson::UTF8<>, rapidjson::ASCII<>> writer(buffer);
  write_escaped(settings, writer);
  return std::string(buffer.GetString(), buffer.GetSize());
}

std::string merged_store(std::string_view fetched, const rapidjson::Value& settings) {
  refuse_unreadable(fetched);
  std::string settings_text = settings_json_text(settings);
  rapidjson::StringBuffer buffer;
  JsonWriter writer(buffer);
  StoreFilter filter(writer, settings_text);
  rapidjson::Reader reader;
  // StringStream reads up to a terminating NUL, which a string_view does not promise; the copy
  // supplies one.
  std::string copy(fetched);
  rapidjson::StringStream in(copy.c_str());
  // The flag delivers numbers as text through RawNumber, so a long number or one like 1.50 is not
  // reformatted. A false result from the filter, as for a store that is an array, also lands in
  // the error.
  if (!reader.Parse<rapidjson::kParseNumbersAsStringsFlag>(in, filter)) not_an_object();
  return std::string(buffer.GetString(), buffer.GetSize());
}

std::optional<rapidjson::Document> stored_settings(std::string_view fetched) {
  refuse_unreadable(fetched);
  rapidjson::Document store;
  store.Parse(fetched.data(), fetched.size());
  if (store.HasParseError() || !store.IsObject()) not_an_object();
  auto member = store.FindMember(rapidjson::StringRef(kStoreMember.data(), kStoreMember.size()));
  if (member == store.MemberEnd()) return std::nullopt;
  rapidjson::Document settings;
  // Assigning through the base class replaces the value while the document keeps its own
  // allocator, the one the copy was made in. The result stays valid after store is destroyed on
  // return.
  static_cast<rapidjson::Value&>(settings) = bytes_copy(member->value, settings.GetAllocator());
  return settings;
}

bool check_pwd_field(const orv::RefType& ref, const orv::Params& allparams) {
  std::string expected = orv::get_pwdhash(ref);
  const std::string* given = orv::first_value(allparams, "pwd");
  // The hash from the pane is tested too: otherwise an empty one would match an empty "pwd" field.
  return given != nullptr && is_hex_hash(expected) && *given == expected;
}

orv::Response store_settings_on_server(const orv::RefType& ref, const orv::Uri& uri, const orv::Params& allparams) {
  if (!check_pwd_field(ref, allparams)) return make_response(std::string(kInvalidPwd), uri, {});
  std::string page = orv::rawgetpage(actionbar_fetch_url(), ref);
  rapidjson::Document settings = state::state_to_json(ref.state);
  // A fetched page that is not a usable store raises here, before the post, so the store on the
  // server is left as it was.
  std::string bar = merged_store(page, settings);
  orv::postpage("/actionbar.php", set_request_fields(bar), ref);
  // The size reported is that of the whole merged store, the game's own members included.
  return make_response("Stored " + std::to_string(bar.size()) + " bytes...", uri, {});
}

orv::Response load_settings_from_server(const orv::RefType& ref, const orv::Uri& uri, const orv::Params& allparams) {
  if (!check_pwd_field(ref, allparams)) return make_response(std::string(kInvalidPwd), uri, {});
  std::string page = orv::rawgetpage(actionbar_fetch_url(), ref);
  std::optional<rapidjson::Document> stored = stored_settings(page);
  // Returns before the state is touched, so a store without the member changes nothing locally.
  if (!stored) return make_response("Error: No velmora settings stored on server.", uri, {});
  std::vector<std::string> categories = state::load_state_json(ref.state, *stored);
  // Saved after the load, so the files receive the loaded values.
  state::save_state_files(ref);
  std::string joined;
  for (const std::string& category : categories) joined += (joined.empty() ? "" : ", ") + category;
  return make_response("Loaded settings (" + joined + ")...", uri, {});
}

orv::Response handle_custom_settings(const Services& services, const orv::RefType& ref, const orv::Uri& uri,
                                     const orv::OptParams& params, const orv::Params& allparams) {
  if (!check_pwd_field(ref, allparams)) return make_response(std::string(kInvalidPwd), uri, {});
  if (const std::string* action = orv::first_value(allparams, "action")) {
    if (*action == "set state") {
      const std::string* stateset = orv::first_value(allparams, "stateset");
      const std::string* name = orv::first_value(allparams, "name");
      const std::string* value = orv::first_value(allparams, "value");
      // All three fields must be present; if one is missing, nothing changes and the page is still
      // produced. An empty value removes the setting instead of storing an empty text.
      if (stateset && name && value) {
        if (value->empty()) state::unset_state_value(ref.state, *stateset, *name);
        else state::set_state_value(ref.state, *stateset, *name, *value);
      }
    } else {
      // An unknown action is only reported on the console; the request goes on to its page.
      orv::print_line("Custom settings action not recognized: Just " + orv::vt::show_string(*action));
    }
  }
  return handlereq(services, ref, uri, uri, {}, params, "Empty page.");
}

}  // namespace velmora::server
