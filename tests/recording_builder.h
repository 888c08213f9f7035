// Builds recordings from a list of records, for tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kumv::testing {

struct Event {
  std::int32_t tid;
  std::int32_t evt;
  std::int32_t stamp;
  std::int32_t prio;
  std::uint32_t dwell;
  std::uint32_t mill;
};

class RecordingBuilder {
 public:
  RecordingBuilder& event(const Event& e);
  // Many events with these dwell and mill times (other fields fixed).
  RecordingBuilder& events(const std::vector<std::uint32_t>& dwell,
                           const std::vector<std::uint32_t>& mill);
  // A record of any type whose header says `length`, followed by `payload`
  // bytes of zeros (which need not match the length).
  RecordingBuilder& record(std::int32_t type, std::int32_t length, std::size_t payload);
  RecordingBuilder& bytes(const std::vector<std::uint8_t>& raw);
  // Drops the last `count` bytes.
  RecordingBuilder& cut(std::size_t count);

  const std::vector<std::uint8_t>& data() const { return data_; }
  std::size_t size() const { return data_.size(); }
  void writeTo(const std::string& path) const;

 private:
  void put32(std::uint32_t value);
  std::vector<std::uint8_t> data_;
};

}  // namespace kumv::testing
