/*
 * Fixed-width 384-bit unsigned arithmetic on six 64-bit limbs, lowest first, built from
 * limb-by-limb loops that carry through a 128-bit intermediate. divide and squareRoot work one bit
 * at a time on top of shifts, compare and subtract. nearestQuotient scales a quotient to 55 or 56
 * bits through divide and lets nearestDouble round it, and the text helpers print 128-bit values
 * in decimal.
 */
#include "analysis/wide_unsigned.h"

#include <bit>
#include <cmath>
#include <iterator>

namespace kumv {
namespace {

constexpr int kLimbs = WideUnsigned::kLimbCount;

bool bitAt(const WideUnsigned& value, int bit) {
  return (value.limbs[static_cast<std::size_t>(bit / 64)] >> (bit % 64) & 1u) != 0;
}

void setBit(WideUnsigned& value, int bit) {
  value.limbs[static_cast<std::size_t>(bit / 64)] |= std::uint64_t{1} << (bit % 64);
}

}  // namespace

WideUnsigned wideOf(UInt128 value) {
  WideUnsigned wide;
  wide.limbs[0] = static_cast<std::uint64_t>(value);
  wide.limbs[1] = static_cast<std::uint64_t>(value >> 64);
  return wide;
}

UInt128 low128(const WideUnsigned& value) {
  return (UInt128{value.limbs[1]} << 64) | value.limbs[0];
}

bool isZero(const WideUnsigned& value) { return value == WideUnsigned{}; }

int bitWidth(const WideUnsigned& value) {
  for (int i = kLimbs - 1; i >= 0; --i) {
    const std::uint64_t limb = value.limbs[static_cast<std::size_t>(i)];
    // The top non-zero limb decides: a value whose only set limb is 1 at index 1 gives 64 + 1 =
    // 65.
    if (limb != 0) return 64 * i + static_cast<int>(std::bit_width(limb));
  }
  return 0;
}

int compare(const WideUnsigned& a, const WideUnsigned& b) {
  for (std::size_t i = kLimbs; i-- > 0;) {
    if (a.limbs[i] != b.limbs[i]) return a.limbs[i] < b.limbs[i] ? -1 : 1;
  }
  return 0;
}

WideUnsigned add(const WideUnsigned& a, const WideUnsigned& b) {
  WideUnsigned sum;
  std::uint64_t carry = 0;
  for (std::size_t i = 0; i < kLimbs; ++i) {
    const UInt128 limb = UInt128{a.limbs[i]} + b.limbs[i] + carry;
    sum.limbs[i] = static_cast<std::uint64_t>(limb);
    // The carry out of the top limb is dropped, so sums wrap modulo 2^384.
    carry = static_cast<std::uint64_t>(limb >> 64);
  }
  return sum;
}

WideUnsigned subtract(const WideUnsigned& a, const WideUnsigned& b) {
  WideUnsigned difference;
  std::uint64_t borrow = 0;
  for (std::size_t i = 0; i < kLimbs; ++i) {
    const std::uint64_t taken = b.limbs[i] + borrow;
    // taken wraps to 0 only when b's limb is all ones and a borrow comes in; either that or a limb
    // of a below taken means a borrow out.
    const bool under = taken < borrow || a.limbs[i] < taken;
    difference.limbs[i] = a.limbs[i] - taken;
    borrow = under ? 1 : 0;
  }
  return difference;
}

WideUnsigned multiply(const WideUnsigned& a, const WideUnsigned& b) {
  WideUnsigned product;
  for (std::size_t i = 0; i < kLimbs; ++i) {
    if (a.limbs[i] == 0) continue;
    std::uint64_t carry = 0;
    // Partial products that would land at or above kLimbs are never formed and the last carry is
    // dropped, which cuts the product to its low 384 bits.
    for (std::size_t j = 0; i + j < kLimbs; ++j) {
      const UInt128 limb = UInt128{a.limbs[i]} * b.limbs[j] + product.limbs[i + j] + carry;
      product.limbs[i + j] = static_cast<std::uint64_t>(limb);
      carry = static_cast<std::uint64_t>(limb >> 64);
    }
  }
  return product;
}

WideUnsigned shiftLeft(const WideUnsigned& value, int bits) {
  WideUnsigned shifted;
  // Shifting by the full width or more gives zero, which also keeps limbShift inside the array.
  if (bits >= WideUnsigned::kBitCount) return shifted;
  const int limbShift = bits / 64;
  const int bitShift = bits % 64;
  for (int i = kLimbs - 1; i >= limbShift; --i) {
    const auto from = static_cast<std::size_t>(i - limbShift);
    std::uint64_t limb = value.limbs[from] << bitShift;
    // The bitShift test keeps a 64-bit limb from being shifted by 64, which C++ leaves undefined.
    if (bitShift != 0 && from > 0) limb |= value.limbs[from - 1] >> (64 - bitShift);
    shifted.limbs[static_cast<std::size_t>(i)] = limb;
  }
  return shifted;
}

WideUnsigned shiftRight(const WideUnsigned& value, int bits) {
  WideUnsigned shifted;
  if (bits >= WideUnsigned::kBitCount) return shifted;
  const int limbShift = bits / 64;
  const int bitShift = bits % 64;
  for (int i = 0; i + limbShift < kLimbs; ++i) {
    const auto from = static_cast<std::size_t>(i) + static_cast<std::size_t>(limbShift);
    std::uint64_t limb = value.limbs[from] >> bitShift;
    if (bitShift != 0 && from + 1 < kLimbs) limb |= value.limbs[from + 1] << (64 - bitShift);
    shifted.limbs[static_cast<std::size_t>(i)] = limb;
  }
  return shifted;
}

WideDivision divide(const WideUnsigned& dividend, const WideUnsigned& divisor) {
  // Schoolbook, a bit at a time: only a few divisions per statistic.
  WideDivision result;
  for (int bit = bitWidth(dividend) - 1; bit >= 0; --bit) {
    result.remainder = shiftLeft(result.remainder, 1);
    if (bitAt(dividend, bit)) result.remainder.limbs[0] |= 1;
    // The remainder stays below the divisor after each step, so one subtraction per bit is enough;
    // a zero dividend skips the loop and gives zero quotient and remainder.
    if (compare(result.remainder, divisor) >= 0) {
      result.remainder = subtract(result.remainder, divisor);
      setBit(result.quotient, bit);
    }
  }
  return result;
}

WideUnsigned squareRoot(const WideUnsigned& value) {
  // Digit by digit in base 2: `root` holds the root found so far, shifted
  // up by the bits still to find.
  WideUnsigned rest = value;
  WideUnsigned root;
  WideUnsigned bit;
  const int width = bitWidth(value);
  if (width == 0) return root;
  // The start bit is the highest even position not above the top bit: for 10 (width 4) it is 4,
  // root becomes 4, then 3 after the step for bit 1, which is floor(sqrt(10)).
  setBit(bit, (width - 1) & ~1);
  while (!isZero(bit)) {
    const WideUnsigned trial = add(root, bit);
    if (compare(rest, trial) >= 0) {
      rest = subtract(rest, trial);
      root = add(shiftRight(root, 1), bit);
    } else {
      root = shiftRight(root, 1);
    }
    bit = shiftRight(bit, 2);
  }
  return root;
}

double nearestDouble(std::uint64_t scaled, bool inexact, int exponent) {
  const int dropped = static_cast<int>(std::bit_width(scaled)) - 53;
  // Callers scale to 55 or 56 bits; anything shorter is exact as it stands.
  if (dropped < 2) return std::ldexp(static_cast<double>(scaled), exponent);
  std::uint64_t mantissa = scaled >> dropped;
  const std::uint64_t rest = scaled & ((std::uint64_t{1} << dropped) - 1);
  const std::uint64_t half = std::uint64_t{1} << (dropped - 1);
  // Rounds up only when the dropped bits exceed half, or equal it with a fraction beyond them or
  // an odd mantissa (ties to even). With 55 bits, dropped is 2 and half is 2.
  if (rest > half || (rest == half && (inexact || (mantissa & 1) != 0))) ++mantissa;
  return std::ldexp(static_cast<double>(mantissa), dropped + exponent);
}

double nearestQuotient(const WideUnsigned& numerator, const WideUnsigned& denominator) {
  if (isZero(numerator)) return 0.0;
  // Scale so that the quotient has 55 or 56 bits: 53 to keep, and the rest
  // with the remainder decide the rounding.
  const int scale = 55 + bitWidth(denominator) - bitWidth(numerator);
  const WideDivision division = scale >= 0 ? divide(shiftLeft(numerator, scale), denominator)
                                           : divide(numerator, shiftLeft(denominator, -scale));
  // The quotient fits the low limb since it has at most 56 bits; a non-zero remainder marks the
  // result inexact.
  return nearestDouble(division.quotient.limbs[0], !isZero(division.remainder), -scale);
}

std::string decimalText(UInt128 value) {
  char digits[40];  // 2^128 has 39 digits
  char* first = std::end(digits);
  do {
    *--first = static_cast<char>('0' + static_cast<int>(value % 10));
    value /= 10;
  } while (value != 0);
  return {first, std::end(digits)};
}

std::string fixedPointText(UInt128 value, int decimals) {
  std::string digits = decimalText(value);
  const auto fraction = static_cast<std::size_t>(decimals);
  if (fraction == 0) return digits;
  // Left-pads with zeros so one digit stands before the point: 5 with 2 decimals becomes 005, then
  // 0.05.
  if (digits.size() <= fraction) digits.insert(0, fraction + 1 - digits.size(), '0');
  digits.insert(digits.size() - fraction, 1, '.');
  return digits;
}

}  // namespace kumv
