// The readers of the game's action-bar store: the input is the fetch's answer.
// Whenever both readers take it, the store merged with settings gives back
// exactly those settings.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

#include <rapidjson/document.h>

#include "fuzz/fuzz_support.h"
#include "server/settings_store.h"

namespace velmora::fuzzing {
namespace {

// Settings of the stored shape whose texts hold every byte value.
const rapidjson::Document& sample_settings() {
  static const rapidjson::Document settings = [] {
    std::string bytes;
    for (int c = 0; c < 256; ++c) bytes += static_cast<char>(c);
    rapidjson::Document doc(rapidjson::kObjectType);
    auto& alloc = doc.GetAllocator();
    rapidjson::Value character(rapidjson::kObjectType);
    character.AddMember("name", rapidjson::Value("Bob", alloc), alloc);
    character.AddMember("state", rapidjson::Value(bytes.data(), static_cast<rapidjson::SizeType>(bytes.size()), alloc),
                        alloc);
    doc.AddMember("character", character, alloc);
    return doc;
  }();
  return settings;
}

}  // namespace
}  // namespace velmora::fuzzing

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace velmora;
  const std::string fetched = fuzzing::input_text(data, size);
  const rapidjson::Document& settings = fuzzing::sample_settings();
  // A store that is no JSON object, or nests too deep, is a runtime_error;
  // anything else escaping is a finding.
  bool stored_reads = false;
  std::optional<std::string> merged;
  try {
    server::stored_settings(fetched);
    stored_reads = true;
  } catch (const std::runtime_error&) {
  }
  try {
    merged = server::merged_store(fetched, settings);
  } catch (const std::runtime_error&) {
  }
  if (!stored_reads || !merged) return 0;
  std::optional<rapidjson::Document> back = server::stored_settings(*merged);
  FUZZ_CHECK(back.has_value());
  FUZZ_CHECK(*back == settings);
  return 0;
}
