// The groups of one scan: finds the group of each event by its key, and
// pools the keys beyond the limit in one row, so memory stays bounded.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "kumv_stats/model/group_key.h"
#include "kumv_stats/model/summary.h"
#include "recording/record_format.h"

namespace kumv::stats {

class GroupTable {
 public:
  GroupTable(const Grouping& grouping, std::size_t maxGroups);

  // The index of the group of `event`, made on the first event of its key:
  // from 0, in the order the groups were made, until takeGroups().
  std::uint32_t indexOf(const EventView& event) {
    if (grouping_.empty()) return 0;
    if (fieldCount_ == 1) {
      // One field of small values, as codes, threads and priorities are:
      // the value is the index of a table, with nothing to compare.
      const auto value = static_cast<std::uint32_t>(event.storedField(offsets_[0]));
      if (value < kDirectKeys) {
        std::uint32_t& group = direct_[value];
        if (group == kNone) group = find(keyOf(event));
        return group;
      }
    }
    const GroupKey key = keyOf(event);
    // The keys met lately, in a small table indexed by a cheap mix of the
    // key: a few dozen keys in turn never reach the full lookup.
    CacheEntry& cached = cache_[cacheSlot(key)];
    if (cached.group == kNone || !(cached.key == key)) {
      cached.key = key;
      cached.group = find(key);
    }
    return cached.group;
  }
  // The indexes of the groups of `count` whole event records back to back
  // (header included), as indexOf gives them one by one.
  void indexesOf(const std::uint8_t* records, std::size_t count, std::uint32_t* indexes);
  GroupSummary& group(std::uint32_t index) { return groups_[index]; }
  std::size_t groupCount() const { return groups_.size(); }

  // The one group of all events, when there is no grouping.
  GroupSummary& onlyGroup() { return groups_.front(); }

  // The groups in key order, the pooled row last.
  std::vector<GroupSummary> takeGroups();
  // Distinct keys pooled (counted up to kPooledKeysCounted).
  std::uint64_t pooledKeys() const { return pooledKeyCount_; }
  // The pooled keys in key order, when there are at most kPooledKeysListed;
  // else empty.
  std::vector<GroupKey> pooledKeyList() const;

  static constexpr std::uint64_t kPooledKeysCounted = 100000;

 private:
  static constexpr std::uint32_t kNone = UINT32_MAX;

  GroupKey keyOf(const EventView& event) const {
    GroupKey key;
    for (std::size_t i = 0; i < fieldCount_; ++i) key.values[i] = event.storedField(offsets_[i]);
    return key;
  }

  struct CacheEntry {
    GroupKey key;
    std::uint32_t group = kNone;
  };
  static constexpr std::size_t kCacheSize = 64;
  static constexpr std::uint32_t kDirectKeys = 4096;
  static std::size_t cacheSlot(const GroupKey& key) {
    const auto mixed = static_cast<std::uint32_t>(key.values[0]) * 0x9E3779B1u ^
                       static_cast<std::uint32_t>(key.values[1]) * 0x85EBCA77u ^
                       static_cast<std::uint32_t>(key.values[2]) * 0xC2B2AE3Du;
    return (mixed >> 26) & (kCacheSize - 1);
  }

  std::uint32_t find(const GroupKey& key);
  std::uint32_t pool(const GroupKey& key);

  Grouping grouping_;
  std::size_t fieldCount_;
  std::array<std::size_t, 3> offsets_{};  // of the grouping fields in an event's body
  std::size_t maxGroups_;
  std::vector<GroupSummary> groups_;
  std::vector<std::uint32_t> slots_;  // open addressing: group indexes, kNone when free
  std::uint32_t pooledGroup_ = kNone;
  std::vector<GroupKey> pooledKeys_;  // open addressing over the pooled keys seen
  std::vector<bool> pooledKeyUsed_;
  std::uint64_t pooledKeyCount_ = 0;
  std::array<CacheEntry, kCacheSize> cache_{};
  // Group indexes by the value of a one-field key below kDirectKeys; kNone
  // for a key not met yet. Empty for other groupings.
  std::vector<std::uint32_t> direct_;
};

}  // namespace kumv::stats
