#include "check/confidence.h"

#include "frame/block_crc.h"

namespace braxel {
namespace {

constexpr std::uint64_t LOW32 = 0xFFFFFFFFu;

// The high 64 bits of a x b, from 32-bit halves: no 128-bit type or
// 64-bit multiply routine on every build.
std::uint64_t high_product(std::uint64_t a, std::uint64_t b) noexcept {
  const std::uint64_t ah = a >> 32, al = a & LOW32, bh = b >> 32, bl = b & LOW32;
  const std::uint64_t ll = al * bl, lh = al * bh, hl = ah * bl;
  const std::uint64_t mid = (ll >> 32) + (lh & LOW32) + (hl & LOW32);
  return ah * bh + (lh >> 32) + (hl >> 32) + (mid >> 32);
}

// a / b for a < b, as a Chance: long division, a bit at a time.
Chance quotient(std::uint64_t a, std::uint64_t b) noexcept {
  std::uint64_t rem = a, q = 0;
  for (int i = 0; i < 64; ++i) {
    const bool carry = (rem >> 63) != 0;
    rem <<= 1;
    q <<= 1;
    if (carry || rem >= b) {
      rem -= b;
      q |= 1;
    }
  }
  return q;
}

Chance power(Chance base, unsigned n) noexcept {
  Chance result = CHANCE_ONE;
  for (; n > 0; n >>= 1) {
    if (n & 1u) result = chance_product(result, base);
    base = chance_product(base, base);
  }
  return result;
}

// Line bits of a frame that reach its block and CRC behind the descrambler.
constexpr unsigned REACHING_BITS = SCRAMBLER_LONG_TAP + 8 * (BLOCK_LEN + CRC_LEN);  // 4,129

}  // namespace

Chance chance_ratio(std::uint64_t num, std::uint64_t den) noexcept {
  if (num == 0) return 0;  // a clean line's, every frame: no division
  return num >= den ? CHANCE_ONE : quotient(num, den);
}

Chance chance_product(Chance a, Chance b) noexcept { return high_product(a, b); }

Chance line_error_rate(unsigned wrong, unsigned known, LineCoding coding) noexcept {
  if (known == 0) return 0;
  return chance_ratio(wrong, std::uint64_t{coding.spread()} * known);
}

unsigned fill_sixths(const ScannedFrame& f) noexcept { return f.fill_wrong * (G3RUH_NRZI_CODING.spread() / f.coding.spread()); }

Chance copy_wrong_chance(Chance rate) noexcept {
  if (rate == 0) return 0;
  const Chance whole = power(CHANCE_ONE - rate, REACHING_BITS);
  const Chance passed_damaged = (CHANCE_ONE - whole) >> DAMAGED_PASS_SHIFT;
  const Chance passed = passed_damaged + whole;  // no more than 1: the damaged share <= 1 - whole
  return passed_damaged >= passed ? CHANCE_ONE : quotient(passed_damaged, passed);
}

void AgreeingCopies::add(Chance rate) noexcept {
  // The new copy first, or the best so far with the new one agreeing.
  const Chance first = chance_product(copy_wrong_chance(rate), rates_);
  const Chance after = chance_product(least_, rate);
  least_ = copies_ == 0 ? copy_wrong_chance(rate) : (first < after ? first : after);
  rates_ = copies_ == 0 ? rate : chance_product(rates_, rate);
  ++copies_;
}

void ChanceTotal::add(Chance c) noexcept {
  const std::uint64_t part = c >> (64 - SHIFT);
  parts_ = parts_ + part < parts_ ? ~std::uint64_t{0} : parts_ + part;
}

void ChanceTotal::remove(Chance c) noexcept {
  const std::uint64_t part = c >> (64 - SHIFT);
  parts_ = part > parts_ ? 0 : parts_ - part;
}

void chance_text(std::uint64_t value, unsigned shift, char* out) noexcept {
  if (value == 0) {
    out[0] = '0';
    out[1] = '\0';
    return;
  }
  // Two digits m (10 to 99) and e, the value about m x 10^e.
  auto whole = static_cast<std::uint32_t>(shift >= 64 ? 0 : value >> shift);
  std::uint64_t frac = shift >= 64 ? value : value << (64 - shift);
  int e = 0;
  std::uint32_t m = 0;
  if (whole >= 100) {
    while (whole >= 1000) whole /= 10, ++e;
    m = (whole + 5) / 10;
    ++e;
  } else {
    while (whole < 10) {
      const std::uint64_t carry = ((frac >> 32) * 10 + (((frac & LOW32) * 10) >> 32)) >> 32;
      frac *= 10;
      whole = whole * 10 + static_cast<std::uint32_t>(carry);
      --e;
    }
    m = whole + static_cast<std::uint32_t>(frac >> 63);  // rounded half up
  }
  if (m == 100) m = 10, ++e;
  const int exponent = e + 1;  // of m / 10
  std::size_t n = 0;
  out[n++] = static_cast<char>('0' + m / 10);
  out[n++] = '.';
  out[n++] = static_cast<char>('0' + m % 10);
  out[n++] = 'e';
  out[n++] = exponent < 0 ? '-' : '+';
  const auto digits = static_cast<unsigned>(exponent < 0 ? -exponent : exponent);
  if (digits >= 10) out[n++] = static_cast<char>('0' + digits / 10);
  out[n++] = static_cast<char>('0' + digits % 10);
  out[n] = '\0';
}

void FillWindow::add(const ScannedFrame& f) noexcept {
  wrong_ = wrong_ - wrongs_[next_] + f.fill_wrong;
  known_ = known_ - knowns_[next_] + f.fill_known;
  wrongs_[next_] = f.fill_wrong;
  knowns_[next_] = f.fill_known;
  next_ = (next_ + 1) % FRAMES;
}

}  // namespace braxel
