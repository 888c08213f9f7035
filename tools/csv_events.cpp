/*
 * Converts CSV text into event field values for the generator, one line at a time. CsvEventReader
 * reads the file in blocks of 65536 bytes, cuts it into lines at LF, drops a trailing CR and, on
 * the first line, a UTF-8 byte order mark, and hands each line to parseCsvLine. parseCsvLine
 * splits the line on commas, trims blanks, recognises blank and header lines, and converts each of
 * the six fields with parseValue. open() must come before next(), which is then called until it
 * returns kEnd or kError; errorText() then says what went wrong.
 */
#include "csv_events.h"

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>

namespace kumv::gen {
namespace {

constexpr std::array<std::string_view, 6> kFieldNames{"TID",  "Evt",   "Stamp",
                                                      "Prio", "Dwell", "Mill"};
constexpr std::int64_t kSmallest = -2147483648LL;
constexpr std::int64_t kLargest = 4294967295LL;
// One fread asks for a whole block; readLine joins lines that span two blocks.
constexpr std::size_t kReadBlock = 1 << 16;

std::string_view trim(std::string_view text) {
  const auto isBlank = [](char c) { return c == ' ' || c == '\t'; };
  while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
  return text;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

bool startsLikeNumber(std::string_view field) {
  return !field.empty() && (isDigit(field[0]) || field[0] == '+' || field[0] == '-');
}

// Parses one trimmed field; on failure says why in `problem`.
bool parseValue(std::string_view text, std::string_view name, std::uint32_t& value,
                std::string& problem) {
  if (text.empty()) {
    problem = std::string(name) + " is empty";
    return false;
  }
  std::string_view digits = text;
  const bool negative = digits.front() == '-';
  // A lone sign leaves `digits` empty, so "-" or "+" is reported as not a decimal integer.
  if (digits.front() == '-' || digits.front() == '+') digits.remove_prefix(1);
  bool tooLarge = false;
  std::int64_t magnitude = 0;
  for (char c : digits) {
    if (!isDigit(c)) {
      // Clearing the view sends a bad character to the same message as a bare sign.
      digits = {};
      break;
    }
    // Stop growing once out of range; the remaining characters are still checked.
    if (magnitude <= kLargest) magnitude = magnitude * 10 + (c - '0');
    // For example "4294967296" passes kLargest on its last digit and sets tooLarge. Because growth
    // stops above kLargest, magnitude stays below about 4.3e10 and the int64 never overflows.
    tooLarge = tooLarge || magnitude > kLargest;
  }
  if (digits.empty()) {
    problem = std::string(name) + " '" + std::string(text) + "' is not a decimal integer";
    return false;
  }
  const std::int64_t signedValue = negative ? -magnitude : magnitude;
  // "-2147483649" fails here, while "-1" through "-2147483648" pass.
  if (tooLarge || signedValue < kSmallest) {
    problem = std::string(name) + " " + std::string(text) +
              " is out of range (-2147483648 to 4294967295)";
    return false;
  }
  // For example "-1" becomes 0xFFFFFFFF, the same pattern as "4294967295".
  value = static_cast<std::uint32_t>(signedValue);  // two's complement for negatives
  return true;
}

}  // namespace

CsvLineKind parseCsvLine(std::string_view line, bool headerAllowed, EventFields& fields,
                         std::string& problem) {
  // A line of only spaces or tabs is caught before splitting, so it is never read as one empty
  // field.
  if (trim(line).empty()) return CsvLineKind::kBlank;
  std::array<std::string_view, kFieldNames.size()> texts{};
  std::size_t count = 0;
  for (;;) {
    const std::size_t comma = line.find(',');
    // Only the first six texts are kept, but count keeps growing so that the error reports the
    // true number: "1,2,3,4,5,6," counts 7 and "1,2,3" counts 3.
    if (count < texts.size()) texts[count] = trim(line.substr(0, comma));
    ++count;
    if (comma == std::string_view::npos) break;
    line.remove_prefix(comma + 1);
  }
  // For a header, only the first field is tested: "TID,Evt,..." is skipped, but a line starting
  // with a number is parsed as an event.
  if (headerAllowed && count == texts.size() && !texts[0].empty() && !startsLikeNumber(texts[0])) {
    return CsvLineKind::kHeader;
  }
  if (count != texts.size()) {
    problem = "expected 6 fields TID,Evt,Stamp,Prio,Dwell,Mill but found " + std::to_string(count);
    return CsvLineKind::kBad;
  }
  std::array<std::uint32_t*, kFieldNames.size()> targets{&fields.tid,  &fields.evt,   &fields.stamp,
                                                         &fields.prio, &fields.dwell, &fields.mill};
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (!parseValue(texts[i], kFieldNames[i], *targets[i], problem)) return CsvLineKind::kBad;
  }
  return CsvLineKind::kEvent;
}

CsvEventReader::~CsvEventReader() { close(); }

void CsvEventReader::close() {
  if (file_ != nullptr) std::fclose(file_);
  // Clearing the pointer lets close() run more than once, since both the destructor and open()
  // call it.
  file_ = nullptr;
}

bool CsvEventReader::open(const std::string& path) {
  close();
  path_ = path;
  block_.resize(kReadBlock);
  // Resetting every piece of read state lets open() restart a reader that was used before.
  blockPos_ = blockEnd_ = 0;
  atEnd_ = readFailed_ = seenContent_ = false;
  lineNumber_ = 0;
  errorText_.clear();
  file_ = std::fopen(path.c_str(), "rb");
  if (file_ == nullptr) {
    errorText_ = "cannot open '" + path + "': " + std::strerror(errno);
    return false;
  }
  return true;
}

bool CsvEventReader::readLine(std::string& line) {
  line.clear();
  bool gotAny = false;
  for (;;) {
    if (blockPos_ == blockEnd_) {
      // At end of file, a last line without a final LF still counts as a line. When nothing is
      // left, false is returned with readFailed_ unset, and next() reads that as the end.
      if (atEnd_) return gotAny;
      blockPos_ = 0;
      blockEnd_ = std::fread(block_.data(), 1, block_.size(), file_);
      // A short fread means end of file or an error, and ferror tells the two apart.
      if (blockEnd_ < block_.size()) {
        atEnd_ = true;
        readFailed_ = std::ferror(file_) != 0;
        if (readFailed_) return false;
      }
      continue;
    }
    gotAny = true;
    const char* start = block_.data() + blockPos_;
    const auto* newline = static_cast<const char*>(std::memchr(start, '\n', blockEnd_ - blockPos_));
    // With no LF in the rest of the block, the piece is kept and the next block is read, so long
    // lines are joined.
    if (newline == nullptr) {
      line.append(start, blockEnd_ - blockPos_);
      blockPos_ = blockEnd_;
      continue;
    }
    line.append(start, static_cast<std::size_t>(newline - start));
    // The +1 steps past the LF, so the next line starts after it.
    blockPos_ += static_cast<std::size_t>(newline - start) + 1;
    return true;
  }
}

CsvEventReader::Step CsvEventReader::next(EventFields& fields) {
  for (;;) {
    if (!readLine(line_)) {
      if (!readFailed_) return Step::kEnd;
      errorText_ = "cannot read '" + path_ + "': " + std::strerror(errno);
      return Step::kError;
    }
    // Every physical line is counted, blank and header lines too, so the line number in an error
    // matches the file.
    ++lineNumber_;
    if (!line_.empty() && line_.back() == '\r') line_.pop_back();
    std::string_view text = line_;
    // Spreadsheets like to open the file with a byte order mark.
    if (lineNumber_ == 1 && text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    std::string problem;
    const CsvLineKind kind = parseCsvLine(text, !seenContent_, fields, problem);
    // Only the first non-blank line may be a header; after it, a text line is reported as bad.
    if (kind != CsvLineKind::kBlank) seenContent_ = true;
    switch (kind) {
      case CsvLineKind::kBlank:
      case CsvLineKind::kHeader:
        continue;
      case CsvLineKind::kEvent:
        return Step::kEvent;
      case CsvLineKind::kBad:
        errorText_ = path_ + ":" + std::to_string(lineNumber_) + ": " + problem;
        return Step::kError;
    }
  }
}

}  // namespace kumv::gen
