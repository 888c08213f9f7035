/*
 * The GroupTable's lookups, from an event's key to the index of its group's row. Keys of up to
 * three stored fields are hashed into an open-addressed table of row indexes, which `find` fills
 * in order of first appearance until `maxGroups_` own rows exist. Every later new key goes to one
 * pooled row, whose distinct keys `pool` counts in a second fixed-size open-addressed set.
 * `indexesOf` adds a direct table for one-field keys, and `takeGroups` hands the rows over sorted.
 */
#include "kumv_stats/input/group_table.h"

#include <algorithm>
#include <bit>

namespace kumv::stats {
namespace {

// Packs the first two values into 64 bits, then mixes in the third by multiplying and shifting, so
// that the low bits are spread out; callers keep only those bits through a power-of-two mask.
std::size_t hashOf(const GroupKey& key) {
  std::uint64_t h = static_cast<std::uint32_t>(key.values[0]) |
                    static_cast<std::uint64_t>(static_cast<std::uint32_t>(key.values[1])) << 32;
  h *= 0x9E3779B97F4A7C15u;
  h ^= static_cast<std::uint32_t>(key.values[2]) * 0xC2B2AE3D27D4EB4Fu;
  h ^= h >> 29;
  h *= 0xBF58476D1CE4E5B9u;
  return static_cast<std::size_t>(h ^ (h >> 32));
}

}  // namespace

// A limit of 0 is raised to 1, and at most three fields are used, as `GroupKey` holds three
// values.
GroupTable::GroupTable(const Grouping& grouping, std::size_t maxGroups)
    : grouping_(grouping),
      fieldCount_(std::min<std::size_t>(grouping.size(), 3)),
      maxGroups_(std::max<std::size_t>(maxGroups, 1)) {
  for (std::size_t i = 0; i < fieldCount_; ++i) {
    offsets_[i] = grouping_[i] == GroupField::evt   ? kEvtOffset
                  : grouping_[i] == GroupField::tid ? kTidOffset
                                                    : kPrioOffset;
  }
  if (grouping_.empty()) {
    groups_.emplace_back();
    return;
  }
  // For example, maxGroups 10 gives bit_ceil(22) = 32 slots, at most 10 of them taken.
  if (fieldCount_ == 1) direct_.assign(kDirectKeys, kNone);
  // At most half full when every group the limit allows is there.
  slots_.assign(std::bit_ceil(2 * maxGroups_ + 2), kNone);
}

void GroupTable::indexesOf(const std::uint8_t* records, std::size_t count, std::uint32_t* indexes) {
  if (fieldCount_ != 1) {
    for (std::size_t i = 0; i < count; ++i) {
      indexes[i] = indexOf(EventView(records + i * kEventRecordSize + kHeaderSize));
    }
    return;
  }
  // One field: a look into the direct table per event, in a loop of its own.
  const std::size_t offset = kHeaderSize + offsets_[0];
  const std::uint32_t* const direct = direct_.data();
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint8_t* record = records + i * kEventRecordSize;
    const std::uint32_t value = loadLittleEndian32(record + offset);
    // A value of kDirectKeys or more, or one not met yet, goes through indexOf, which also fills
    // its direct entry.
    std::uint32_t index = value < kDirectKeys ? direct[value] : kNone;
    if (index == kNone) [[unlikely]] {
      index = indexOf(EventView(record + kHeaderSize));
    }
    indexes[i] = index;
  }
}

std::uint32_t GroupTable::find(const GroupKey& key) {
  const std::size_t mask = slots_.size() - 1;
  // The probe ends because the table always keeps free slots: only own rows enter it, never the
  // pooled row.
  for (std::size_t slot = hashOf(key) & mask;; slot = (slot + 1) & mask) {
    const std::uint32_t group = slots_[slot];
    if (group == kNone) {
      // A new key: a row of its own while the limit allows, else the pool.
      if (groups_.size() - (pooledGroup_ != kNone ? 1 : 0) >= maxGroups_) return pool(key);
      groups_.push_back(GroupSummary{key, false, {}, {}, {}, {}});
      const auto index = static_cast<std::uint32_t>(groups_.size() - 1);
      slots_[slot] = index;
      return index;
    }
    if (groups_[group].key == key) return group;
  }
}

std::uint32_t GroupTable::pool(const GroupKey& key) {
  if (pooledGroup_ == kNone) {
    groups_.push_back(GroupSummary{{}, true, {}, {}, {}, {}});
    pooledGroup_ = static_cast<std::uint32_t>(groups_.size() - 1);
    // The set has bit_ceil(200000) = 262144 slots, and at most 100000 keys are counted, so a probe
    // always reaches a free slot.
    pooledKeys_.resize(std::bit_ceil(2 * kPooledKeysCounted));
    pooledKeyUsed_.assign(pooledKeys_.size(), false);
  }
  // Counts the distinct pooled keys, up to a bound that keeps memory fixed.
  if (pooledKeyCount_ < kPooledKeysCounted) {
    const std::size_t mask = pooledKeys_.size() - 1;
    for (std::size_t slot = hashOf(key) & mask;; slot = (slot + 1) & mask) {
      if (!pooledKeyUsed_[slot]) {
        pooledKeyUsed_[slot] = true;
        pooledKeys_[slot] = key;
        ++pooledKeyCount_;
        break;
      }
      if (pooledKeys_[slot] == key) break;
    }
  }
  return pooledGroup_;
}

std::vector<GroupKey> GroupTable::pooledKeyList() const {
  std::vector<GroupKey> keys;
  // Once the count reaches its bound, some pooled keys were never recorded, so no list is given.
  if (pooledKeyCount_ > kPooledKeysListed || pooledKeyCount_ >= kPooledKeysCounted) return keys;
  keys.reserve(pooledKeyCount_);
  for (std::size_t slot = 0; slot < pooledKeys_.size(); ++slot) {
    if (pooledKeyUsed_[slot]) keys.push_back(pooledKeys_[slot]);
  }
  std::sort(keys.begin(), keys.end());
  return keys;
}

std::vector<GroupSummary> GroupTable::takeGroups() {
  std::vector<GroupSummary> groups = std::move(groups_);
  std::stable_sort(groups.begin(), groups.end(), [](const GroupSummary& a, const GroupSummary& b) {
    // Puts the pooled row after every keyed row.
    if (a.pooled != b.pooled) return b.pooled;
    return a.key < b.key;
  });
  groups_.clear();
  // The cache and the direct table are cleared because they hold indexes into the rows just moved
  // out.
  cache_.fill(CacheEntry{});
  std::fill(direct_.begin(), direct_.end(), kNone);
  return groups;
}

}  // namespace kumv::stats
