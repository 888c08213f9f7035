/*
 * Appends four-byte words and raw bytes to one growing byte buffer so tests can build recordings,
 * well-formed or broken, piece by piece. Each adding method returns the builder so calls chain.
 * Bytes are only ever added at the end, cut trims from the end, and writeTo saves the buffer as it
 * stands.
 */
#include "recording_builder.h"

#include <fstream>
#include <stdexcept>

#include "recording/record_format.h"

namespace kumv::testing {

void RecordingBuilder::put32(std::uint32_t value) {
  std::uint8_t bytes[4];
  storeLittleEndian32(value, bytes);
  data_.insert(data_.end(), bytes, bytes + 4);
}

// Appends eight words, 32 bytes in all: the same type-then-length header record() writes, here
// type 1 and length 32, then the six Event fields in declaration order, with signed fields
// reinterpreted as unsigned.
RecordingBuilder& RecordingBuilder::event(const Event& e) {
  put32(1);
  put32(32);
  put32(static_cast<std::uint32_t>(e.tid));
  put32(static_cast<std::uint32_t>(e.evt));
  put32(static_cast<std::uint32_t>(e.stamp));
  put32(static_cast<std::uint32_t>(e.prio));
  put32(e.dwell);
  put32(e.mill);
  return *this;
}

RecordingBuilder& RecordingBuilder::events(const std::vector<std::uint32_t>& dwell,
                                           const std::vector<std::uint32_t>& mill) {
  for (std::size_t i = 0; i < dwell.size(); ++i) {
    // A mill list shorter than dwell gives 0 for the rest, extra mill values are ignored, and an
    // empty dwell list adds nothing.
    event({1, 3, static_cast<std::int32_t>(i), 0, dwell[i], i < mill.size() ? mill[i] : 0});
  }
  return *this;
}

RecordingBuilder& RecordingBuilder::record(std::int32_t type, std::int32_t length,
                                           std::size_t payload) {
  put32(static_cast<std::uint32_t>(type));
  put32(static_cast<std::uint32_t>(length));
  // The length word is written as given: length 12 with payload 4 makes a 12-byte record, header
  // included.
  data_.insert(data_.end(), payload, 0);
  return *this;
}

RecordingBuilder& RecordingBuilder::bytes(const std::vector<std::uint8_t>& raw) {
  data_.insert(data_.end(), raw.begin(), raw.end());
  return *this;
}

RecordingBuilder& RecordingBuilder::cut(std::size_t count) {
  // Cutting more bytes than the buffer holds empties it instead of underflowing.
  data_.resize(count > data_.size() ? 0 : data_.size() - count);
  return *this;
}

void RecordingBuilder::writeTo(const std::string& path) const {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data_.data()),
            static_cast<std::streamsize>(data_.size()));
  // An open failure also ends here, because the stream is already failed and the write does
  // nothing.
  if (!out) throw std::runtime_error("cannot write " + path);
}

}  // namespace kumv::testing
