// The session's item tables: the items data file read once per session and
// indexed both ways, kept in the session data for the rest of the session.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "orv/records.h"
#include "orv/types.h"

namespace velmora::scripthost {

inline constexpr const char* kItemsFile = "cache/data/items";

// One index of the item tables. A file that did not index this way keeps the
// failure instead, and every lookup through this index raises it again.
template <class Key>
struct ItemIndex {
  std::map<Key, orv::Params> records;
  std::string failure;  // empty when the index was built

  // The record under the key, or null; raises the stored failure.
  const orv::Params* find(const Key& key) const;
};

// What the session data's sessionCache holds once a script has looked an item
// up. Built whole before it is stored, and never changed afterwards, so readers
// share it without a lock.
struct SessionCache {
  ItemIndex<std::int64_t> by_id;    // the first "id" field, read as an integer
  ItemIndex<std::string> by_name;   // the first "name" field, exactly
};

// Both indexes of an items file's text; a later record with a key wins.
SessionCache index_item_records(const std::string& text);

// The session's item tables, reading kItemsFile when the session has none. A
// file that cannot be opened raises and leaves the cache empty; a file that does
// not read stays with the session as failing tables. The check and the fill are
// one step under the cell's lock: the jobs of `mseq` and `msw` share it.
std::shared_ptr<const SessionCache> load_item_tables(const orv::RefType& ref);

}  // namespace velmora::scripthost
