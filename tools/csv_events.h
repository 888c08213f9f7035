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
// or `problem` for a bad line. Where a header is allowed, a line of six fields
// whose first does not start like a number is one. Every value is a decimal
// from -2147483648 to 4294967295, stored as its 32-bit two's-complement
// pattern; blanks around a value are ignored.
CsvLineKind parseCsvLine(std::string_view line, bool headerAllowed, EventFields& fields,
                         std::string& problem);

class CsvEventReader {
 public:
  enum class Step { kEvent, kEnd, kError };

  CsvEventReader() = default;
  CsvEventReader(const CsvEventReader&) = delete;
  CsvEventReader& operator=(const CsvEventReader&) = delete;
  ~CsvEventReader();

  // Opens (or reopens, from its start) the file; false with errorText() set.
  bool open(const std::string& path);

  // The next event; skips a header on the first non-blank line and blank lines.
  Step next(EventFields& fields);

  // "PATH:LINE: what is wrong" or the reason a read failed.
  const std::string& errorText() const { return errorText_; }

 private:
  bool readLine(std::string& line);
  void close();

  std::FILE* file_ = nullptr;
  std::string path_;
  std::vector<char> block_;
  std::size_t blockPos_ = 0;
  std::size_t blockEnd_ = 0;
  bool atEnd_ = false;
  bool readFailed_ = false;
  long long lineNumber_ = 0;
  bool seenContent_ = false;
  std::string line_;
  std::string errorText_;
};

}  // namespace kumv::gen
