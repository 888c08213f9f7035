/*
 * Reads CSV event lines for the generator from a file or from standard input. CsvEventReader reads
 * blocks of 65536 bytes and cuts them into lines at LF, caps each line near kMaxLineLength, and
 * drops a trailing CR and a leading byte order mark. It passes each line to parseCsvLine, which
 * splits on commas, recognises blank and header lines, and converts the six fields with
 * parseValue. open() sets up the reader and records whether the input is a regular file; it must
 * come before next(), which is called until kEnd or kError. Error texts give the display name and
 * the 1-based line.
 */
#include "csv_events.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

namespace kumv::gen {
namespace {

constexpr std::array<std::string_view, 6> kFieldNames{"TID",  "Evt",   "Stamp",
                                                      "Prio", "Dwell", "Mill"};
constexpr std::int64_t kSmallest = -2147483648LL;
constexpr std::int64_t kLargest = 4294967295LL;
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

bool namesAColumn(std::string_view field) {
  // One leading double quote is skipped, so a quoted TID counts as a column name and a quoted 5
  // does not.
  if (field.starts_with('"')) field.remove_prefix(1);
  return !field.empty() && !startsLikeNumber(field);
}

// Whether the open file is anything but a regular file.
bool isStreamFile(std::FILE* file) {
#ifdef _WIN32
  struct _stat64 info {};
  // A failed fstat also counts as a stream, so the input is taken as reopenable only when it is
  // shown to be a regular file.
  return _fstat64(_fileno(file), &info) != 0 || (info.st_mode & _S_IFMT) != _S_IFREG;
#else
  struct stat info {};
  return ::fstat(::fileno(file), &info) != 0 || !S_ISREG(info.st_mode);
#endif
}

// A field as a message quotes it: a NUL, a terminal escape or any other
// control character as \xHH, so that the message is whole and plain.
std::string quoted(std::string_view text) {
  constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out = "'";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    // Only ASCII control bytes and DEL are escaped; bytes 0x80 and above pass through unchanged.
    // For example ESC, byte 0x1B, becomes \x1B.
    if (byte < 0x20 || byte == 0x7F) {
      out += "\\x";
      out += kDigits[byte >> 4];
      out += kDigits[byte & 0xF];
    } else {
      out += c;
    }
  }
  return out + "'";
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
  if (digits.front() == '-' || digits.front() == '+') digits.remove_prefix(1);
  bool tooLarge = false;
  std::int64_t magnitude = 0;
  for (char c : digits) {
    if (!isDigit(c)) {
      // Clearing the view sends a bad character to the same message as a bare sign such as "-".
      digits = {};
      break;
    }
    // Stop growing once out of range; the remaining characters are still checked.
    if (magnitude <= kLargest) magnitude = magnitude * 10 + (c - '0');
    // For example "4294967296" sets tooLarge on its last digit. Because growth stops above
    // kLargest, magnitude never overflows the int64.
    tooLarge = tooLarge || magnitude > kLargest;
  }
  if (digits.empty()) {
    // A field that reaches the range check below holds only digits after an optional sign, so only
    // this message needs quoted().
    problem = std::string(name) + " " + quoted(text) + " is not a decimal integer";
    return false;
  }
  const std::int64_t signedValue = negative ? -magnitude : magnitude;
  // "-2147483649" fails here, while "-1" through "-2147483648" pass.
  if (tooLarge || signedValue < kSmallest) {
    problem = std::string(name) + " " + std::string(text) +
              " is out of range (-2147483648 to 4294967295)";
    return false;
  }
  // For example "-1" gives 0xFFFFFFFF, the same pattern as "4294967295".
  value = static_cast<std::uint32_t>(signedValue);  // two's complement for negatives
  return true;
}

}  // namespace

CsvLineKind parseCsvLine(std::string_view line, bool headerAllowed, EventFields& fields,
                         std::string& problem) {
  if (trim(line).empty()) return CsvLineKind::kBlank;
  std::array<std::string_view, kFieldNames.size()> texts{};
  std::size_t count = 0;
  for (;;) {
    const std::size_t comma = line.find(',');
    // Only the first six texts are kept, but count keeps growing so that the error gives the real
    // number; "1,2,3,4,5,6," counts 7.
    if (count < texts.size()) texts[count] = trim(line.substr(0, comma));
    ++count;
    if (comma == std::string_view::npos) break;
    line.remove_prefix(comma + 1);
  }
  // Every one of the six fields must name a column. One numeric field makes the line an event
  // line, which is then parsed and reported if it is bad.
  if (headerAllowed && count == texts.size() &&
      std::all_of(texts.begin(), texts.end(), namesAColumn)) {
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
  // Standard input is not owned and stays open; only a file opened here is closed.
  if (file_ != nullptr && ownsFile_) std::fclose(file_);
  file_ = nullptr;
}

bool CsvEventReader::open(const std::string& path) {
  close();
  // displayName_ is what every error message shows for the input.
  displayName_ = path == "-" ? "standard input" : path;
  block_.resize(kReadBlock);
  blockPos_ = blockEnd_ = 0;
  atEnd_ = seenContent_ = false;
  readError_ = 0;
  lineNumber_ = 0;
  errorText_.clear();
  if (path == "-") {
#ifdef _WIN32
    // Binary mode stops Windows from translating CR LF on standard input, so its bytes arrive as
    // from a file opened "rb", and next() strips the CR itself.
    _setmode(_fileno(stdin), _O_BINARY);
#endif
    file_ = stdin;
    ownsFile_ = false;
    // Standard input is always treated as a stream, without calling fstat.
    isStream_ = true;
    return true;
  }
  file_ = std::fopen(path.c_str(), "rb");
  if (file_ == nullptr) {
    errorText_ = "cannot open '" + path + "': " + std::strerror(errno);
    return false;
  }
  ownsFile_ = true;
  isStream_ = isStreamFile(file_);
  return true;
}

CsvEventReader::LineRead CsvEventReader::readLine(std::string& line) {
  // Room for the longest line, its CR, and one byte more to tell that a line
  // is too long without keeping the rest of it.
  constexpr std::size_t kLineRoom = kMaxLineLength + 2;
  line.clear();
  bool gotAny = false;
  for (;;) {
    if (blockPos_ == blockEnd_) {
      // Input that is empty, or fully used, gives kEnd.
      if (atEnd_) return gotAny ? LineRead::kLine : LineRead::kEnd;
      blockPos_ = 0;
      blockEnd_ = std::fread(block_.data(), 1, block_.size(), file_);
      if (blockEnd_ < block_.size()) {
        atEnd_ = true;
        if (std::ferror(file_) != 0) {
          // errno is saved at the moment of failure, so next() reports this error even if later
          // calls change errno.
          readError_ = errno;
          return LineRead::kFailed;
        }
      }
      continue;
    }
    gotAny = true;
    const char* start = block_.data() + blockPos_;
    const std::size_t available = blockEnd_ - blockPos_;
    const auto* newline = static_cast<const char*>(std::memchr(start, '\n', available));
    const std::size_t length =
        newline == nullptr ? available : static_cast<std::size_t>(newline - start);
    // Appending stops at kLineRoom bytes, so a line with no LF, such as from a binary file, never
    // grows line beyond 4098 bytes.
    line.append(start, std::min(length, kLineRoom - line.size()));
    // Once the room is full the line is returned at once, and next() finds it too long and stops.
    if (line.size() == kLineRoom) return LineRead::kLine;
    blockPos_ += length;
    if (newline != nullptr) {
      // Skipping the LF makes the next call start on the following line.
      ++blockPos_;
      return LineRead::kLine;
    }
  }
}

CsvEventReader::Step CsvEventReader::next(EventFields& fields) {
  for (;;) {
    const LineRead read = readLine(line_);
    if (read == LineRead::kEnd) return Step::kEnd;
    if (read == LineRead::kFailed) {
      errorText_ = (file_ == stdin ? std::string("cannot read standard input")
                                   : "cannot read '" + displayName_ + "'") +
                   ": " + std::strerror(readError_);
      return Step::kError;
    }
    ++lineNumber_;
    const auto lineError = [&](const std::string& problem) {
      errorText_ = displayName_ + ":" + std::to_string(lineNumber_) + ": " + problem;
      return Step::kError;
    };
    // For example, 4096 bytes followed by a CR make 4097 and lose the CR; 4097 bytes without a CR,
    // or a line cut at 4098, stay over the limit.
    if (line_.size() <= kMaxLineLength + 1 && !line_.empty() && line_.back() == '\r') {
      line_.pop_back();
    }
    if (line_.size() > kMaxLineLength) {
      return lineError("the line is longer than " + std::to_string(kMaxLineLength) + " bytes");
    }
    std::string_view text = line_;
    // Spreadsheets like to open the file with a byte order mark.
    if (lineNumber_ == 1 && text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    std::string problem;
    const CsvLineKind kind = parseCsvLine(text, !seenContent_, fields, problem);
    // Blank lines before the first content still leave a header allowed; any other line ends that.
    if (kind != CsvLineKind::kBlank) seenContent_ = true;
    switch (kind) {
      case CsvLineKind::kBlank:
      case CsvLineKind::kHeader:
        continue;
      case CsvLineKind::kEvent:
        return Step::kEvent;
      case CsvLineKind::kBad:
        return lineError(problem);
    }
  }
}

}  // namespace kumv::gen
