/*
 * Formats and draws a progress line on standard error. progressText builds the text from a byte
 * count, the settings and the elapsed time, using sizeText and durationText for the figures. The
 * ProgressLine constructor starts a thread that waits on a condition variable. On each wake it
 * reads the shared atomic counter and rewrites the line after a carriage return. finish sets
 * stopping_ under the lock, wakes and joins the thread, and then blanks the widest line drawn. The
 * destructor calls finish, so the thread is joined before the members it reads go away.
 */
#include "kumv_stats/progress/progress_line.h"

#include <cmath>
#include <cstdio>
#include <system_error>

#include "platform/standard_output.h"

namespace kumv::stats {
namespace {

// 1,536 bytes as "1.5 KiB"; below a KiB in bytes.
std::string sizeText(double bytes) {
  static constexpr const char* kUnits[] = {"KiB", "MiB", "GiB", "TiB", "PiB"};
  // Below 1024 the bytes are cut to a whole count, so 1023.9 shows as "1023 B".
  if (bytes < 1024) return std::to_string(static_cast<std::uint64_t>(bytes)) + " B";
  std::size_t unit = 0;
  bytes /= 1024;
  // The loop stops at the last unit, so sizes past PiB stay in PiB with a larger number.
  while (bytes >= 1024 && unit + 1 < std::size(kUnits)) {
    bytes /= 1024;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, "%.1f %s", bytes, kUnits[unit]);
  return text;
}

// "42 s", "3 min 05 s", "2 h 07 min".
std::string durationText(double seconds) {
  // The seconds are rounded up, so 0.2 s left shows as "1 s". As further examples, 185 gives "3
  // min 05 s" and 7620 gives "2 h 07 min".
  const auto whole = static_cast<std::uint64_t>(std::ceil(seconds));
  char text[48];
  if (whole < 60) {
    std::snprintf(text, sizeof text, "%u s", static_cast<unsigned>(whole));
  } else if (whole < 3600) {
    std::snprintf(text, sizeof text, "%u min %02u s", static_cast<unsigned>(whole / 60),
                  static_cast<unsigned>(whole % 60));
  } else {
    std::snprintf(text, sizeof text, "%llu h %02u min",
                  static_cast<unsigned long long>(whole / 3600),
                  static_cast<unsigned>(whole % 3600 / 60));
  }
  return text;
}

}  // namespace

std::string progressText(std::uint64_t bytes, const ProgressSettings& settings,
                         std::chrono::duration<double> elapsed) {
  std::string text = "kumv-stats: " + sizeText(static_cast<double>(bytes));
  // A file that grew as it was read may pass its size.
  const bool ofTotal = settings.totalKnown && bytes <= settings.total;
  if (ofTotal) {
    // A total of 0 can only be reached with 0 bytes, and it is shown as 100% rather than divided
    // by. Integer division truncates, so 1.5 GiB of 4.0 GiB shows 37%.
    const std::uint64_t percent = settings.total == 0 ? 100 : bytes * 100 / settings.total;
    text += " of " + sizeText(static_cast<double>(settings.total)) + " (" +
            std::to_string(percent) + "%)";
  } else {
    text += " read";
  }
  const double seconds = elapsed.count();
  // Requiring both time and bytes keeps the rate from dividing by zero seconds, and keeps the time
  // left from dividing by a zero rate.
  if (seconds > 0 && bytes > 0) {
    const double rate = static_cast<double>(bytes) / seconds;
    text += ", " + sizeText(rate) + "/s";
    if (ofTotal) {
      // The time left assumes the remaining bytes arrive at the average rate so far. ofTotal
      // guarantees that total - bytes does not wrap.
      text += ", " + durationText(static_cast<double>(settings.total - bytes) / rate) + " left";
    }
  }
  return text;
}

ProgressLine::ProgressLine(const std::atomic<std::uint64_t>& bytes, ProgressSettings settings)
    : bytes_(bytes), settings_(settings) {
  // Without show no thread starts; finish then finds nothing to join and drawnWidth_ at 0, and
  // writes nothing.
  if (!settings_.show) return;
  const auto start = std::chrono::steady_clock::now();
  try {
    thread_ = std::thread([this, start] { draw(start); });
  } catch (const std::system_error&) {
    // No thread to be had: the run goes on without a progress line.
  }
}

ProgressLine::~ProgressLine() { finish(); }

void ProgressLine::draw(std::chrono::steady_clock::time_point start) {
  // lock_ is held throughout except while wait_until waits, so stopping_ and drawnWidth_ change
  // only under it while the thread runs.
  std::unique_lock<std::mutex> held(lock_);
  auto next = settings_.fromTheStart ? start : start + kQuietTime;
  // Asked for, the line is drawn at least once, however soon the run ends.
  bool drawNow = settings_.fromTheStart;
  // wait_until returns true once stopping_ is set, which ends the loop; on a timeout it returns
  // false and a line is drawn. With fromTheStart, the first draw comes before any wait.
  while (drawNow || !wake_.wait_until(held, next, [this] { return stopping_; })) {
    drawNow = false;
    const auto now = std::chrono::steady_clock::now();
    std::string line = progressText(bytes_.load(std::memory_order_relaxed), settings_, now - start);
    const std::size_t width = line.size();
    // Spaces over what is left of a longer line before it.
    if (width < drawnWidth_) line.append(drawnWidth_ - width, ' ');
    platform::writeStandardError("\r" + line);
    drawnWidth_ = std::max(drawnWidth_, width);
    next = now + kRefresh;
  }
}

void ProgressLine::finish() {
  {
    const std::lock_guard<std::mutex> held(lock_);
    // Only the first call goes on. The destructor's call after an explicit finish returns here.
    if (stopping_) return;
    stopping_ = true;
  }
  wake_.notify_all();
  // The thread is joined before the line is erased, so it cannot draw over the blank.
  if (thread_.joinable()) thread_.join();
  if (drawnWidth_ > 0) {
    // The two extra characters are the carriage returns. The first moves to the start of the line,
    // the spaces cover the widest line drawn, and the last returns the cursor so that later output
    // starts at the left.
    std::string blank(drawnWidth_ + 2, ' ');
    blank.front() = '\r';
    blank.back() = '\r';
    platform::writeStandardError(blank);
  }
}

}  // namespace kumv::stats
