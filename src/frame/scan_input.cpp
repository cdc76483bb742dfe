// The scanner's input: capture bytes in pieces of any size, converted to
// the decoded bit stream a word at a time into the window.

#include <algorithm>
#include <cstring>

#include "frame/scan_state.h"
#include "frame/scan_words.h"

namespace braxel {

// --- From capture bytes to the bit stream ----------------------------------------

template <BitPacking Packing, bool Descramble, bool Nrzi>
void FrameScanner::State::convert_as(const std::uint8_t* p, std::size_t count) noexcept {
  constexpr std::size_t GROUP = Packing == BitPacking::unpacked ? 64 : 8;
  std::uint64_t lp = line_prev, vp = level_prev;
  std::uint64_t* out = win + words;
  for (std::size_t i = 0; i < count; ++i, p += GROUP) {
    std::uint64_t bits = line_word<Packing>(p);
    if constexpr (Descramble) {
      const std::uint64_t line = bits;
      bits = descramble_word(line, lp);
      lp = line;
    }
    if constexpr (Nrzi) {
      const std::uint64_t level = bits;
      bits = nrzi_decode_word(level, vp);
      vp = level;
    }
    out[i] = bits;
  }
  line_prev = lp;
  level_prev = vp;
  words += count;
  end += 64 * count;
}

// The build for size (BRAXEL_SCAN_COMPACT) has this one loop, which asks
// per word.
void FrameScanner::State::convert_any(const std::uint8_t* p, std::size_t count) noexcept {
  const std::size_t n = group();
  for (std::size_t i = 0; i < count; ++i, p += n) {
    const std::uint64_t line = options.packing == BitPacking::msb_first   ? line_word<BitPacking::msb_first>(p)
                               : options.packing == BitPacking::lsb_first ? line_word<BitPacking::lsb_first>(p)
                                                                          : line_word<BitPacking::unpacked>(p);
    std::uint64_t bits = line;
    if (options.coding.descramble) {
      bits = descramble_word(line, line_prev);
      line_prev = line;
    }
    if (options.coding.nrzi) {
      const std::uint64_t level = bits;
      bits = nrzi_decode_word(level, level_prev);
      level_prev = level;
    }
    win[words++] = bits;
    end += 64;
  }
}

FrameScanner::State::ConvertFn FrameScanner::State::conversion_for(const ScanOptions& o) noexcept {
#if defined(BRAXEL_SCAN_COMPACT)
  (void)o;
  return &State::convert_any;
#else
  using P = BitPacking;
  // [packing][descramble][nrzi]
  static constexpr ConvertFn TABLE[3][2][2] = {
      {{&State::convert_as<P::msb_first, false, false>, &State::convert_as<P::msb_first, false, true>},
       {&State::convert_as<P::msb_first, true, false>, &State::convert_as<P::msb_first, true, true>}},
      {{&State::convert_as<P::lsb_first, false, false>, &State::convert_as<P::lsb_first, false, true>},
       {&State::convert_as<P::lsb_first, true, false>, &State::convert_as<P::lsb_first, true, true>}},
      {{&State::convert_as<P::unpacked, false, false>, &State::convert_as<P::unpacked, false, true>},
       {&State::convert_as<P::unpacked, true, false>, &State::convert_as<P::unpacked, true, true>}},
  };
  return TABLE[static_cast<int>(o.packing)][o.coding.descramble ? 1 : 0][o.coding.nrzi ? 1 : 0];
#endif
}

// Drops the words before the one `next` is in, but for HISTORY_BITS: the
// fill before a sync word there may still be looked at, and counted.
void FrameScanner::State::compact() noexcept {
  const std::uint64_t keep = next > base + HISTORY_BITS ? next - HISTORY_BITS : base;
  const std::size_t drop = static_cast<std::size_t>(std::min<std::uint64_t>((keep - base) / 64, words));
  if (drop == 0) return;
  std::memmove(win, win + drop, (words - drop) * sizeof win[0]);
  words -= drop;
  base += 64 * drop;
}

// --- Feeding ---------------------------------------------------------------------

void FrameScanner::State::take_part(const std::uint8_t*& data, std::size_t& n) noexcept {
  const std::size_t g = group();
  const std::size_t take = std::min(g - part_len, n);
  std::memcpy(part + part_len, data, take);
  part_len += take;
  data += take;
  n -= take;
  if (part_len == g) {
    take_groups(part, 1);
    part_len = 0;
  }
}

void FrameScanner::State::feed(const std::uint8_t* data, std::size_t n, FrameSink& sink) {
  if (finished) return;
  const std::size_t g = group();
  while (n > 0) {
    if (part_len > 0 || n < g) {
      take_part(data, n);
    } else {
      const std::size_t count = std::min(n / g, WINDOW_WORDS - words);
      take_groups(data, count);
      data += count * g;
      n -= count * g;
    }
    if (words == WINDOW_WORDS) {
      process(sink);
      compact();
    }
  }
  process(sink);
  compact();
}

void FrameScanner::State::finish(FrameSink& sink) {
  if (finished) return;
  if (part_len > 0) {
    // The last bits, padded to a word and then cut back.
    const std::size_t per_byte = options.packing == BitPacking::unpacked ? 1 : 8;
    const std::uint64_t bits = part_len * per_byte;
    std::memset(part + part_len, 0, sizeof part - part_len);
    if (words == WINDOW_WORDS) {
      process(sink);
      compact();
    }
    take_groups(part, 1);
    end -= 64 - bits;
    win[words - 1] &= ~(~std::uint64_t{0} >> bits);
    part_len = 0;
  }
  std::fill(win + words, win + WINDOW_WORDS + 2, std::uint64_t{0});
  finished = true;
  process(sink);
}

LineCoding FrameScanner::State::coding() const noexcept {
  return LineCoding::of_decoders(options.coding.decoders());
}

}  // namespace braxel
