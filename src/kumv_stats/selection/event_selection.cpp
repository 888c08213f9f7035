#include "kumv_stats/selection/event_selection.h"

#include <algorithm>
#include <limits>

#include "kumv_stats/input/event_piece.h"
#include "kumv_stats/model/quoted_text.h"

namespace kumv::stats {
namespace {

constexpr std::uint32_t kSignFlip = 0x80000000u;
constexpr std::uint32_t kLargestKey = std::numeric_limits<std::uint32_t>::max();

// Ranges compared one by one up to this many; past it a bitmap or a search.
constexpr std::size_t kDirectRanges = 4;
// The widest span of values a bitmap covers: 128 KiB.
constexpr std::uint32_t kBitmapBits = std::uint32_t{1} << 20;

bool isSigned(SelectField field) {
  return field != SelectField::dwell && field != SelectField::mill;
}
bool isList(SelectField field) {
  return field == SelectField::evt || field == SelectField::tid || field == SelectField::prio;
}

std::uint32_t keyOf(std::int32_t value) { return static_cast<std::uint32_t>(value) ^ kSignFlip; }

std::string valueText(SelectField field, std::uint32_t key) {
  if (!isSigned(field)) return std::to_string(key);
  return std::to_string(static_cast<std::int32_t>(key ^ kSignFlip));
}

// A whole number at `at` in `text` of the field's kind (a leading '-' for a
// signed one), as its key; `at` moves past it. False when there is none or
// it lies outside 32 bits (`outside` then says so).
bool readNumber(SelectField field, std::string_view text, std::size_t& at, std::uint32_t& key,
                bool& outside) {
  const bool negative = isSigned(field) && at < text.size() && text[at] == '-';
  std::size_t i = at + (negative ? 1 : 0);
  const std::size_t digitsStart = i;
  std::uint64_t magnitude = 0;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
    magnitude = std::min<std::uint64_t>(magnitude * 10 + static_cast<std::uint64_t>(text[i] - '0'),
                                        std::uint64_t{1} << 40);
    ++i;
  }
  if (i == digitsStart) return false;
  const std::int64_t low = isSigned(field) ? std::numeric_limits<std::int32_t>::min() : 0;
  const std::int64_t high = isSigned(field) ? std::numeric_limits<std::int32_t>::max()
                                            : std::numeric_limits<std::uint32_t>::max();
  const std::int64_t value =
      negative ? -static_cast<std::int64_t>(magnitude) : static_cast<std::int64_t>(magnitude);
  if (value < low || value > high) {
    outside = true;
    return false;
  }
  key =
      isSigned(field) ? keyOf(static_cast<std::int32_t>(value)) : static_cast<std::uint32_t>(value);
  at = i;
  return true;
}

std::string domainText(SelectField field) {
  return isSigned(field) ? "-2147483648 to 2147483647" : "0 to 4294967295";
}

// Sorts the ranges and joins those that overlap or touch; a field whose
// ranges then cover every value is not selected on.
void normalise(std::vector<KeyRange>& ranges) {
  std::sort(ranges.begin(), ranges.end(),
            [](const KeyRange& a, const KeyRange& b) { return a.low < b.low; });
  std::vector<KeyRange> joined;
  for (const KeyRange& range : ranges) {
    if (!joined.empty() &&
        (joined.back().high == kLargestKey || range.low <= joined.back().high + 1)) {
      joined.back().high = std::max(joined.back().high, range.high);
    } else {
      joined.push_back(range);
    }
  }
  if (joined.size() == 1 && joined.front().low == 0 && joined.front().high == kLargestKey) {
    joined.clear();
  }
  ranges = std::move(joined);
}

bool parseList(SelectField field, std::string_view text, std::vector<KeyRange>& ranges,
               std::string& error) {
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = std::min(text.find(',', start), text.size());
    const std::string_view item = text.substr(start, comma - start);
    if (item.empty()) {
      error = "an empty item in " + quoted(text);
      return false;
    }
    std::size_t at = 0;
    KeyRange range;
    bool outside = false;
    bool ok = readNumber(field, item, at, range.low, outside);
    range.high = range.low;
    if (ok && at < item.size()) {
      ++at;  // the '-' between the ends
      ok = item[at - 1] == '-' && readNumber(field, item, at, range.high, outside);
    }
    if (!ok || at != item.size()) {
      error = quoted(item) + " " +
              (outside ? "is outside the 32-bit values (" + domainText(field) + ")"
                       : std::string("is not a whole number or a range of them (3, 10-20, -5--1)"));
      return false;
    }
    if (range.high < range.low) {
      error = quoted(item) + " is a range whose end is below its start";
      return false;
    }
    ranges.push_back(range);
    if (comma == text.size()) return true;
    start = comma + 1;
  }
}

bool parseBand(SelectField field, std::string_view text, std::vector<KeyRange>& ranges,
               std::string& error) {
  const std::size_t colon = text.find(':');
  const std::string example =
      field == SelectField::stamp ? " (100:200, 100:, :200)" : " (1000:5000, 1000:, :5000)";
  if (colon == std::string_view::npos || text.find(':', colon + 1) != std::string_view::npos) {
    error = quoted(text) + " is not a band FROM:TO" + example;
    return false;
  }
  if (text.size() == 1) {
    error = "':' gives neither end of the band" + example;
    return false;
  }
  KeyRange range{0, kLargestKey};
  const std::string_view ends[2] = {text.substr(0, colon), text.substr(colon + 1)};
  std::uint32_t* const keys[2] = {&range.low, &range.high};
  for (int i = 0; i < 2; ++i) {
    if (ends[i].empty()) continue;
    std::size_t at = 0;
    bool outside = false;
    if (!readNumber(field, ends[i], at, *keys[i], outside) || at != ends[i].size()) {
      error = quoted(ends[i]) + " is not a whole number from " + domainText(field);
      return false;
    }
  }
  if (range.high < range.low) {
    error = quoted(text) + " is a band whose end is below its start";
    return false;
  }
  ranges.push_back(range);
  return true;
}

}  // namespace

bool EventSelection::any() const {
  return std::any_of(ranges.begin(), ranges.end(),
                     [](const std::vector<KeyRange>& field) { return !field.empty(); });
}

std::string_view selectFieldName(SelectField field) {
  switch (field) {
    case SelectField::evt:
      return "evt";
    case SelectField::tid:
      return "tid";
    case SelectField::prio:
      return "prio";
    case SelectField::stamp:
      return "stamp";
    case SelectField::dwell:
      return "dwell";
    case SelectField::mill:
      return "mill";
  }
  return "evt";
}

bool parseSelectOption(SelectField field, std::string_view text, EventSelection& selection,
                       std::string& error) {
  std::vector<KeyRange> ranges;
  const bool ok =
      isList(field) ? parseList(field, text, ranges, error) : parseBand(field, text, ranges, error);
  if (!ok) return false;
  std::vector<KeyRange>& kept = selection.ranges[static_cast<std::size_t>(field)];
  kept = std::move(ranges);
  normalise(kept);
  return true;
}

std::string selectionText(const EventSelection& selection) {
  std::string text;
  for (std::size_t f = 0; f < kSelectFields; ++f) {
    const auto field = static_cast<SelectField>(f);
    const std::vector<KeyRange>& ranges = selection.ranges[f];
    if (ranges.empty()) continue;
    if (!text.empty()) text += ' ';
    text += "--";
    text += selectFieldName(field);
    text += ' ';
    if (isList(field)) {
      for (std::size_t i = 0; i < ranges.size(); ++i) {
        if (i > 0) text += ',';
        text += valueText(field, ranges[i].low);
        if (ranges[i].high != ranges[i].low) text += '-' + valueText(field, ranges[i].high);
      }
    } else {
      // A band: one range, an end at the edge of the values left out.
      if (ranges.front().low != 0) text += valueText(field, ranges.front().low);
      text += ':';
      if (ranges.front().high != kLargestKey) text += valueText(field, ranges.front().high);
    }
  }
  return text;
}

EventFilter::EventFilter(const EventSelection& selection) {
  for (std::size_t f = 0; f < kSelectFields; ++f) {
    const std::vector<KeyRange>& ranges = selection.ranges[f];
    FieldTest& test = fields_[f];
    if (ranges.empty()) continue;
    active_ = true;
    test.ranges = ranges;
    const std::uint32_t first = ranges.front().low;
    const std::uint32_t last = ranges.back().high;
    if (ranges.size() <= kDirectRanges) {
      test.kind = FieldTest::Kind::ranges;
    } else if (last - first < kBitmapBits) {
      test.kind = FieldTest::Kind::bitmap;
      test.base = first;
      test.span = last - first + 1;
      // One more bit, always 0, where every key outside the span lands.
      test.bits.assign(test.span / 64 + 1, 0);
      for (const KeyRange& range : ranges) {
        for (std::uint32_t bit = range.low - first; bit <= range.high - first; ++bit) {
          test.bits[bit / 64] |= std::uint64_t{1} << (bit % 64);
        }
      }
    } else {
      test.kind = FieldTest::Kind::search;
      for (const KeyRange& range : ranges) test.lows.push_back(range.low);
    }
  }
  // One field of one range, the usual selection, has a path of its own.
  std::size_t tested = 0;
  for (std::size_t f = 0; f < kSelectFields; ++f) {
    if (fields_[f].kind == FieldTest::Kind::all) continue;
    ++tested;
    if (fields_[f].kind == FieldTest::Kind::ranges && fields_[f].ranges.size() == 1) {
      onlyField_ = static_cast<SelectField>(f);
    }
  }
  onlyRange_ = tested == 1 &&
               fields_[static_cast<std::size_t>(onlyField_)].kind == FieldTest::Kind::ranges &&
               fields_[static_cast<std::size_t>(onlyField_)].ranges.size() == 1;
}

namespace {

// The order-keeping unsigned form of a value of either kind.
inline std::uint32_t keyOfValue(std::int32_t value) { return keyOf(value); }
inline std::uint32_t keyOfValue(std::uint32_t value) { return value; }

}  // namespace

template <class Value>
void EventFilter::test(const FieldTest& field, const Value* values, std::size_t count,
                       std::uint8_t* keep) {
  switch (field.kind) {
    case FieldTest::Kind::all:
      return;
    case FieldTest::Kind::ranges:
      if (field.ranges.size() == 1) {
        // One band or range, the usual case: one compare per event.
        const std::uint32_t low = field.ranges.front().low;
        const std::uint32_t width = field.ranges.front().high - low;
        for (std::size_t i = 0; i < count; ++i) {
          keep[i] &= static_cast<std::uint8_t>(keyOfValue(values[i]) - low <= width);
        }
        return;
      }
      for (std::size_t i = 0; i < count; ++i) {
        const std::uint32_t key = keyOfValue(values[i]);
        bool in = false;
        for (const KeyRange& range : field.ranges) in |= key - range.low <= range.high - range.low;
        keep[i] &= static_cast<std::uint8_t>(in);
      }
      return;
    case FieldTest::Kind::bitmap: {
      const std::uint64_t* const bits = field.bits.data();
      for (std::size_t i = 0; i < count; ++i) {
        std::uint32_t bit = keyOfValue(values[i]) - field.base;
        bit = bit < field.span ? bit : field.span;
        keep[i] &= static_cast<std::uint8_t>((bits[bit / 64] >> (bit % 64)) & 1);
      }
      return;
    }
    case FieldTest::Kind::search:
      for (std::size_t i = 0; i < count; ++i) {
        // The last range starting at or before the key holds it, if any does.
        const std::uint32_t key = keyOfValue(values[i]);
        const auto after = std::upper_bound(field.lows.begin(), field.lows.end(), key);
        const bool in =
            after != field.lows.begin() &&
            key <= field.ranges[static_cast<std::size_t>(after - field.lows.begin()) - 1].high;
        keep[i] &= static_cast<std::uint8_t>(in);
      }
      return;
  }
}

namespace {

// Keeps the events of `piece` whose value (as `valueOf(i)` gives it, as an
// unsigned whose range starts at `low`) is within `width` of `low`, in
// order. When the last piece was selected whole or not at all, as pieces
// mostly are, they are counted first, and a piece of one kind is done with;
// else they are kept as they are tested. True when this piece was mixed.
template <class ValueOf>
bool selectInRange(EventPiece& piece, ValueOf valueOf, std::uint32_t low, std::uint32_t width,
                   bool lastMixed) {
  const std::size_t n = piece.count;
  if (!lastMixed) {
    // Four at a time: the count is a few instructions per event.
    const auto inRange = [&](std::size_t i) -> std::size_t {
      return valueOf(i) - low <= width ? 1 : 0;
    };
    std::size_t in = 0;
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4) in += inRange(i) + inRange(i + 1) + inRange(i + 2) + inRange(i + 3);
    for (; i < n; ++i) in += inRange(i);
    if (in == n) return false;
    if (in == 0) {
      piece.count = 0;
      piece.compacted = true;
      return false;
    }
  }
  // Every event is copied to its place: while none was dropped, onto itself.
  std::size_t kept = 0;
  const bool stamps = piece.stampsDecoded;
  for (std::size_t i = 0; i < n; ++i) {
    const bool keep = valueOf(i) - low <= width;
    piece.at[kept] = static_cast<std::uint16_t>(i);
    if (stamps) piece.stamp[kept] = piece.stamp[i];
    piece.dwell[kept] = piece.dwell[i];
    piece.mill[kept] = piece.mill[i];
    kept += keep ? 1 : 0;
  }
  piece.count = kept;
  piece.compacted = kept != n;
  return kept != n && kept != 0;
}

}  // namespace

void EventFilter::selectOnlyRange(EventPiece& piece) {
  const KeyRange range = fields_[static_cast<std::size_t>(onlyField_)].ranges.front();
  const std::uint32_t width = range.high - range.low;
  // A signed field's key is its value plus 2^31: compared as stored, the
  // range moves instead.
  const std::uint32_t signedLow = range.low + kSignFlip;
  const auto stored = [&](std::size_t offset) {
    const std::uint8_t* const inPlace = piece.records + kHeaderSize + offset;
    return selectInRange(
        piece,
        [inPlace](std::size_t i) { return loadLittleEndian32(inPlace + i * kEventRecordSize); },
        signedLow, width, lastMixed_);
  };
  switch (onlyField_) {
    case SelectField::evt:
      lastMixed_ = stored(kEvtOffset);
      return;
    case SelectField::tid:
      lastMixed_ = stored(kTidOffset);
      return;
    case SelectField::prio:
      lastMixed_ = stored(kPrioOffset);
      return;
    case SelectField::stamp: {
      const std::int32_t* const stamps = piece.stamp;
      lastMixed_ = selectInRange(
          piece, [stamps](std::size_t i) { return static_cast<std::uint32_t>(stamps[i]); },
          signedLow, width, lastMixed_);
      return;
    }
    case SelectField::dwell: {
      const std::uint32_t* const dwells = piece.dwell;
      lastMixed_ = selectInRange(
          piece, [dwells](std::size_t i) { return dwells[i]; }, range.low, width, lastMixed_);
      return;
    }
    case SelectField::mill: {
      const std::uint32_t* const mills = piece.mill;
      lastMixed_ = selectInRange(
          piece, [mills](std::size_t i) { return mills[i]; }, range.low, width, lastMixed_);
      return;
    }
  }
}

void EventFilter::select(EventPiece& piece) {
  if (!active_) return;
  if (onlyRange_) {
    selectOnlyRange(piece);
    return;
  }
  // 0 or 1 per event, in bytes the count below adds in vector registers.
  std::uint8_t keep[kRunPieceEvents];
  const std::size_t n = piece.count;
  std::fill_n(keep, n, std::uint8_t{1});
  const auto field = [this](SelectField f) -> const FieldTest& {
    return fields_[static_cast<std::size_t>(f)];
  };
  // Codes, threads and priorities are read from the records only when
  // selected on; the times and stamps are decoded already.
  std::int32_t stored[kRunPieceEvents];
  const auto testStored = [&](SelectField f, std::size_t offset) {
    if (field(f).kind == FieldTest::Kind::all) return;
    if (field(f).kind == FieldTest::Kind::ranges && field(f).ranges.size() == 1) {
      // One range, the usual case: tested where the field is stored, in
      // one pass. The key is the value plus 2^31, so the range moves.
      const std::uint32_t low = field(f).ranges.front().low + 0x80000000u;
      const std::uint32_t width = field(f).ranges.front().high - field(f).ranges.front().low;
      const std::uint8_t* const inPlace = piece.records + kHeaderSize + offset;
      for (std::size_t i = 0; i < n; ++i) {
        const std::uint32_t value = loadLittleEndian32(inPlace + i * kEventRecordSize);
        keep[i] &= static_cast<std::uint8_t>(value - low <= width);
      }
      return;
    }
    decodeStoredField(piece.records, n, offset, stored);
    test(field(f), stored, n, keep);
  };
  testStored(SelectField::evt, kEvtOffset);
  testStored(SelectField::tid, kTidOffset);
  testStored(SelectField::prio, kPrioOffset);
  test(field(SelectField::stamp), piece.stamp, n, keep);
  test(field(SelectField::dwell), piece.dwell, n, keep);
  test(field(SelectField::mill), piece.mill, n, keep);
  // A piece selected whole stays as it is.
  std::size_t kept = 0;
  for (std::size_t i = 0; i < n; ++i) kept += keep[i];
  if (kept != n) keepEvents(piece, keep);
}

}  // namespace kumv::stats
