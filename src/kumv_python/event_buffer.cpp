#include "kumv_python/event_buffer.h"

#include <algorithm>
#include <cstdlib>
#include <limits>

#include "platform/memory_advice.h"

namespace kumv::python {

EventBuffer::~EventBuffer() { std::free(rows_); }

static bool resizeBlock(EventRow*& rows, std::size_t& capacity, std::size_t wanted) {
  if (wanted > std::numeric_limits<std::size_t>::max() / sizeof(EventRow)) return false;
  void* moved = std::realloc(rows, std::max<std::size_t>(wanted, 1) * sizeof(EventRow));
  if (moved == nullptr) return false;
  rows = static_cast<EventRow*>(moved);
  capacity = wanted;
  // Filled once from start to end: huge pages save most of the faults.
  platform::adviseHugePages(rows, wanted * sizeof(EventRow));
  return true;
}

bool EventBuffer::makeRoom(std::size_t more) {
  if (capacity_ - size_ >= more) return true;
  // Half again each time: few moves, and little room left unused.
  const std::size_t least = size_ + more;
  const std::size_t grown = std::max<std::size_t>({least, capacity_ + capacity_ / 2, 4096});
  return resizeBlock(rows_, capacity_, grown) || resizeBlock(rows_, capacity_, least);
}

void EventBuffer::reserve(std::size_t rows) {
  if (rows > capacity_) static_cast<void>(resizeBlock(rows_, capacity_, rows));
}

EventRow* EventBuffer::release() {
  // An empty buffer gives a block too (of one row's room), so that only
  // memory running out gives nullptr.
  if (size_ < capacity_ || rows_ == nullptr) {
    static_cast<void>(resizeBlock(rows_, capacity_, size_));
  }
  EventRow* rows = rows_;
  rows_ = nullptr;
  size_ = 0;
  capacity_ = 0;
  return rows;
}

}  // namespace kumv::python
