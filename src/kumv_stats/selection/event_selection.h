// Which events a run looks at: lists of codes, threads and priorities, and
// bands of Stamp, Dwell and Mill (--evt, --tid, --prio, --stamp, --dwell,
// --mill). An event must satisfy every field given.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kumv::stats {

struct EventPiece;

enum class SelectField : std::uint8_t { evt, tid, prio, stamp, dwell, mill };
inline constexpr std::size_t kSelectFields = 6;

// An inclusive range of values in the order-keeping unsigned form of its
// field: a signed value with its top bit flipped, an unsigned one as it is.
struct KeyRange {
  std::uint32_t low = 0;
  std::uint32_t high = 0;
  bool operator==(const KeyRange&) const = default;
};

// Per field, the ranges it accepts, sorted, apart and not touching (so that
// equal selections are equal however written); empty for a field not
// selected on. A field whose ranges would cover every value is not selected on.
struct EventSelection {
  std::array<std::vector<KeyRange>, kSelectFields> ranges;

  bool any() const;
  bool operator==(const EventSelection&) const = default;
};

// The option's name without dashes: "evt", ..., "mill".
std::string_view selectFieldName(SelectField field);

// Adds the text of one option to `selection`: for evt, tid and prio a list
// of values and inclusive ranges ("3,5,10-20", negatives as "-5--1"); for
// stamp, dwell and mill a band "FROM:TO" with either end left out. False,
// with what is wrong in `error`, for anything else.
bool parseSelectOption(SelectField field, std::string_view text, EventSelection& selection,
                       std::string& error);

// The canonical text of a selection, as options would give it:
// "--evt 3,5,10-20 --dwell 1000:"; empty when every event is selected.
std::string selectionText(const EventSelection& selection);

// The selection made per piece: cheap whatever the length of a list (a few
// ranges are compared directly, a list of close values is a bitmap, and
// only a long list of far-apart values is searched).
class EventFilter {
 public:
  explicit EventFilter(const EventSelection& selection);

  bool active() const { return active_; }
  // Whether the stamps of a piece must be decoded for select().
  bool selectsStamps() const {
    return fields_[static_cast<std::size_t>(SelectField::stamp)].kind != FieldTest::Kind::all;
  }
  // Keeps the selected events of `piece`, in order; a piece none of whose
  // events was dropped yet.
  void select(EventPiece& piece);

 private:
  struct FieldTest {
    enum class Kind : std::uint8_t { all, ranges, bitmap, search } kind = Kind::all;
    std::vector<KeyRange> ranges;
    std::uint32_t base = 0;           // bitmap: the key of bit 0
    std::uint32_t span = 0;           // bitmap: the bits in use; bit `span` is 0
    std::vector<std::uint64_t> bits;  // bitmap
    std::vector<std::uint32_t> lows;  // search: each range's low
  };
  // Ands each of `count` values' selection into `keep`.
  template <class Value>
  static void test(const FieldTest& field, const Value* values, std::size_t count,
                   std::uint8_t* keep);

  // select() when only one field is tested, with one range.
  void selectOnlyRange(EventPiece& piece);

  std::array<FieldTest, kSelectFields> fields_;
  bool active_ = false;
  bool onlyRange_ = false;
  SelectField onlyField_ = SelectField::evt;
  bool lastMixed_ = false;  // whether the last piece kept some events, not all
};

}  // namespace kumv::stats
