// One line of progress on standard error while the inputs are read: bytes
// read of the total where it is known, the rate and the time left, redrawn
// in place a few times a second by a thread of its own from a counter the
// readers add to block by block, and erased at the end.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

namespace kumv::stats {

struct ProgressSettings {
  bool show = false;
  // Drawn from the start; otherwise only once the run has taken kQuietTime,
  // so that short runs print nothing.
  bool fromTheStart = false;
  bool totalKnown = false;  // every input a regular file of known size
  std::uint64_t total = 0;
};

// The line's text: "kumv-stats: 1.5 GiB of 4.0 GiB (37%), 512.0 MiB/s,
// 5 s left", or without a known total "kumv-stats: 1.5 GiB read, 512.0
// MiB/s". No rate, and no time left, before any time has passed.
std::string progressText(std::uint64_t bytes, const ProgressSettings& settings,
                         std::chrono::duration<double> elapsed);

class ProgressLine {
 public:
  static constexpr std::chrono::milliseconds kRefresh{250};
  static constexpr std::chrono::milliseconds kQuietTime{1000};

  ProgressLine(const std::atomic<std::uint64_t>& bytes, ProgressSettings settings);
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;
  ~ProgressLine();

  // Stops the drawing and erases the line, so that what follows on standard
  // error starts on a clean line. Once; later calls do nothing.
  void finish();

 private:
  void draw(std::chrono::steady_clock::time_point start);

  const std::atomic<std::uint64_t>& bytes_;
  ProgressSettings settings_;
  std::mutex lock_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::size_t drawnWidth_ = 0;  // of the line on the terminal, to erase it
  std::thread thread_;
};

}  // namespace kumv::stats
