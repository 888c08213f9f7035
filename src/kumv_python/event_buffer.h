// The events read for Python: rows laid out as the module's numpy dtype, in
// one block of memory that the array takes over without a copy.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kumv::python {

// One event: where it is in the recording, and its fields by the rule of
// code 1 (a stamp in the dwell field, a dwell time of 0).
struct EventRow {
  std::int64_t record;   // 1 for the first record of the recording
  std::uint64_t offset;  // of the record's header
  std::int32_t stamp;
  std::int32_t tid;
  std::int32_t evt;
  std::int32_t prio;
  std::uint32_t dwell;
  std::uint32_t mill;
};
static_assert(sizeof(EventRow) == 40, "the rows are packed as the dtype says");

// Rows in a block from malloc, grown by realloc (which moves the pages of a
// large block rather than copying them) so that holding N events never
// needs room for 2N.
class EventBuffer {
 public:
  EventBuffer() = default;
  EventBuffer(const EventBuffer&) = delete;
  EventBuffer& operator=(const EventBuffer&) = delete;
  ~EventBuffer();

  std::size_t size() const { return size_; }
  EventRow* rows() { return rows_; }
  // Room for `more` rows after the last; false when memory ran out.
  [[nodiscard]] bool makeRoom(std::size_t more);
  // Tries to reserve room for `rows` rows at once; pages never written are
  // never given memory by the system, so an upper bound costs nothing.
  void reserve(std::size_t rows);
  EventRow* append(std::size_t count) {
    EventRow* at = rows_ + size_;
    size_ += count;
    return at;
  }
  void resize(std::size_t rows) { size_ = rows; }
  // Gives up the block, cut to its rows, to a caller that frees it with
  // std::free; the buffer is then empty.
  EventRow* release();

 private:
  EventRow* rows_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

}  // namespace kumv::python
