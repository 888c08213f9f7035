// The groups of one scan: finds the group of each event by its key, and
// pools the keys beyond the limit in one row, so memory stays bounded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "kumv_stats/group_key.h"
#include "kumv_stats/summary.h"
#include "recording/record_format.h"

namespace kumv::stats {

class GroupTable {
 public:
  GroupTable(const Grouping& grouping, std::size_t maxGroups);

  // The group of `event`; made on the first event of its key.
  GroupSummary& groupOf(const EventView& event) {
    if (grouping_.empty()) return groups_.front();
    const GroupKey key = keyOf(event);
    // Events of one key often come in runs.
    if (key == lastKey_ && lastGroup_ != kNone) return groups_[lastGroup_];
    lastKey_ = key;
    lastGroup_ = find(key);
    return groups_[lastGroup_];
  }

  // The groups in key order, the pooled row last.
  std::vector<GroupSummary> takeGroups();
  // Distinct keys pooled (counted up to kPooledKeysCounted).
  std::uint64_t pooledKeys() const { return pooledKeyCount_; }

  static constexpr std::uint64_t kPooledKeysCounted = 100000;

 private:
  static constexpr std::uint32_t kNone = UINT32_MAX;

  GroupKey keyOf(const EventView& event) const {
    GroupKey key;
    for (std::size_t i = 0; i < grouping_.size(); ++i) {
      switch (grouping_[i]) {
        case GroupField::evt:
          key.values[i] = event.evt();
          break;
        case GroupField::tid:
          key.values[i] = event.tid();
          break;
        case GroupField::prio:
          key.values[i] = event.prio();
          break;
      }
    }
    return key;
  }

  std::uint32_t find(const GroupKey& key);
  std::uint32_t pool(const GroupKey& key);

  Grouping grouping_;
  std::size_t maxGroups_;
  std::vector<GroupSummary> groups_;
  std::vector<std::uint32_t> slots_;  // open addressing: group indexes, kNone when free
  std::uint32_t pooledGroup_ = kNone;
  std::vector<GroupKey> pooledKeys_;  // open addressing over the pooled keys seen
  std::vector<bool> pooledKeyUsed_;
  std::uint64_t pooledKeyCount_ = 0;
  GroupKey lastKey_;
  std::uint32_t lastGroup_ = kNone;
};

}  // namespace kumv::stats
