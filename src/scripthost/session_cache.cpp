/*
 * Builds a session's item lookup on first use and hands the same tables to later callers. The
 * file's text is parsed into records, which are then indexed separately by id and by name. Parse
 * and indexing errors are kept as text in the index instead of being thrown, and surface when a
 * lookup is made.
 */
#include "scripthost/session_cache.h"

#include <optional>
#include <stdexcept>
#include <vector>

#include "scripthost/text_file.h"
#include "scripthost/read_value.h"

namespace velmora::scripthost {

namespace {

using ItemRecords = std::vector<orv::Params>;

// The pointer leads into the record, so it is valid only while that record lives unchanged.
const std::string* first_field(const orv::Params& record, const char* name) {
  for (const auto& [field, value] : record)
    if (field == name) return &value;
  return nullptr;
}

template <class Key, class KeyOf>
ItemIndex<Key> build_index(const ItemRecords& records, KeyOf key_of) {
  ItemIndex<Key> index;
  try {
    for (const orv::Params& record : records) index.records.insert_or_assign(key_of(record), record);
  } catch (const std::exception& e) {
    // One bad record discards the whole index, so no lookup can answer from a partly filled map.
    index.records.clear();
    index.failure = e.what();
    if (index.failure.empty()) index.failure = "item index failed";
  }
  return index;
}

std::int64_t id_of(const orv::Params& record) {
  const std::string* id = first_field(record, "id");
  if (id == nullptr) throw ReadError(std::string("item record without an \"id\" field in ") + kItemsFile);
  return read_e<std::int64_t>(*id);
}

std::string name_of(const orv::Params& record) {
  const std::string* name = first_field(record, "name");
  if (name == nullptr) throw ReadError(std::string("item record without a \"name\" field in ") + kItemsFile);
  return *name;
}

}  // namespace

template <class Key>
const orv::Params* ItemIndex<Key>::find(const Key& key) const {
  if (!failure.empty()) throw ReadError(failure);
  auto it = records.find(key);
  return it == records.end() ? nullptr : &it->second;
}

// The body of find is in this source file, so each key type used elsewhere must be instantiated
// here.
template struct ItemIndex<std::int64_t>;
template struct ItemIndex<std::string>;

SessionCache index_item_records(const std::string& text) {
  std::optional<ItemRecords> records = read_maybe<ItemRecords>(text);
  if (!records) {
    std::string failure = "read_e error: for type " + ValueShape<ItemRecords>::name() + ": " + kItemsFile;
    SessionCache failing;
    failing.by_id.failure = failure;
    failing.by_name.failure = failure;
    return failing;
  }
  SessionCache cache;
  // Each index fails on its own: a record without an "id" spoils by_id, yet by_name still works if
  // every record has a name.
  cache.by_id = build_index<std::int64_t>(*records, id_of);
  cache.by_name = build_index<std::string>(*records, name_of);
  return cache;
}

std::shared_ptr<const SessionCache> load_item_tables(const orv::RefType& ref) {
  return ref.sessionData.sessionCache->update([](std::shared_ptr<SessionCache>& cached) {
    // If the read throws, the assignment never happens, and the next call tries the file again.
    if (!cached) cached = std::make_shared<SessionCache>(index_item_records(read_text_file(kItemsFile)));
    return std::shared_ptr<const SessionCache>(cached);
  });
}

}  // namespace velmora::scripthost
