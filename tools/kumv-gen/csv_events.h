// Reads event lines "TID,Evt,Stamp,Prio,Dwell,Mill" from a CSV file.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "event_fields.h"

namespace kumv::gen {

enum class CsvLineKind { kEvent, kHeader, kBlank, kBad };

// Classifies one line (without its line end) and fills `fields` for an event
// or `problem` for a bad line. Every value is a decimal from -2147483648 to
// 4294967295, stored as its 32-bit two's-complement pattern; blanks around a
// value are ignored. Where a header is allowed, a line is one when it has six
// fields and none of them is empty or starts, after an optional double quote,
// with a digit or a sign; so a line of quoted numbers is a bad event line,
// not a header that would leave the recording empty.
CsvLineKind parseCsvLine(std::string_view line, bool headerAllowed, EventFields& fields,
                         std::string& problem);

class CsvEventReader {
 public:
  enum class Step { kEvent, kEnd, kError };

  // The longest line taken, without its line end (LF or CR LF): a longer one
  // is an error, so that a binary file given by mistake fails at once
  // instead of filling memory.
  static constexpr std::size_t kMaxLineLength = 4096;

  CsvEventReader() = default;
  CsvEventReader(const CsvEventReader&) = delete;
  CsvEventReader& operator=(const CsvEventReader&) = delete;
  ~CsvEventReader();

  // Opens (or reopens, from its start) the file; "-" is standard input.
  // False with errorText() set.
  bool open(const std::string& path);

  // True when the input can be read only once: standard input, a pipe, a
  // FIFO, a device. Only a regular file can be opened again from its start.
  bool isStream() const { return isStream_; }

  // The next event; skips a header on the first non-blank line and blank lines.
  Step next(EventFields& fields);

  // "PATH:LINE: what is wrong" or the reason a read failed.
  const std::string& errorText() const { return errorText_; }

  // The path, or "standard input" for "-".
  const std::string& displayName() const { return displayName_; }

 private:
  enum class LineRead { kLine, kEnd, kFailed };

  LineRead readLine(std::string& line);
  void close();

  std::FILE* file_ = nullptr;
  bool ownsFile_ = false;
  bool isStream_ = false;
  std::string displayName_;
  std::vector<char> block_;
  std::size_t blockPos_ = 0;
  std::size_t blockEnd_ = 0;
  bool atEnd_ = false;
  int readError_ = 0;
  long long lineNumber_ = 0;
  bool seenContent_ = false;
  std::string line_;
  std::string errorText_;
};

}  // namespace kumv::gen
