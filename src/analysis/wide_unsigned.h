// Exact unsigned integers wider than the machine's, for the few places where
// statistics must be right to the last bit: variance numerators reach 192
// bits, and rounding them to decimals or to a double needs room on top.
// Plain data and free functions; slow next to native arithmetic, so kept off
// every per-value path.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace kumv {

__extension__ using Int128 = __int128;
__extension__ using UInt128 = unsigned __int128;

// 384 bits, least significant limb first. Results that do not fit are cut
// to the low 384 bits; callers keep their values well inside.
struct WideUnsigned {
  static constexpr int kLimbCount = 6;
  static constexpr int kBitCount = 64 * kLimbCount;
  std::array<std::uint64_t, kLimbCount> limbs{};

  friend bool operator==(const WideUnsigned&, const WideUnsigned&) = default;
};

WideUnsigned wideOf(UInt128 value);
// The low 128 bits.
UInt128 low128(const WideUnsigned& value);
bool isZero(const WideUnsigned& value);
// Bits up to the highest set one; 0 for zero.
int bitWidth(const WideUnsigned& value);
// -1, 0 or 1 as a is below, equal to or above b.
int compare(const WideUnsigned& a, const WideUnsigned& b);

WideUnsigned add(const WideUnsigned& a, const WideUnsigned& b);
// a - b for a >= b.
WideUnsigned subtract(const WideUnsigned& a, const WideUnsigned& b);
WideUnsigned multiply(const WideUnsigned& a, const WideUnsigned& b);
WideUnsigned shiftLeft(const WideUnsigned& value, int bits);
WideUnsigned shiftRight(const WideUnsigned& value, int bits);

// Quotient and remainder of a non-zero divisor.
struct WideDivision {
  WideUnsigned quotient;
  WideUnsigned remainder;
};
WideDivision divide(const WideUnsigned& dividend, const WideUnsigned& divisor);

// floor(sqrt(value)).
WideUnsigned squareRoot(const WideUnsigned& value);

// The double nearest to (scaled + f) * 2^exponent, where f is 0 when
// `inexact` is false and otherwise some fraction strictly between 0 and 1;
// scaled needs 55 or more bits, so that f only breaks ties.
double nearestDouble(std::uint64_t scaled, bool inexact, int exponent);

// The double nearest to numerator / denominator (ties to even), for a
// non-zero denominator and a quotient inside the range of normal doubles.
double nearestQuotient(const WideUnsigned& numerator, const WideUnsigned& denominator);

// Decimal digits of a value that fits in 128 bits.
std::string decimalText(UInt128 value);
// value / 10^decimals with exactly `decimals` digits after the point (none
// and no point for 0 decimals).
std::string fixedPointText(UInt128 value, int decimals);

}  // namespace kumv
