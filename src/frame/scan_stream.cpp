// Candidates in the stream and what they carry: the sync search over the
// window, a frame's decoding and the fill counted before it.

#include <algorithm>
#include <cstring>

#include "frame/block_crc.h"
#include "frame/scan_state.h"
#include "frame/scan_words.h"

namespace braxel {

// --- Looking at the stream --------------------------------------------------------

// The first place in [from, to) whose 32 bits are within max_errors of a
// form of the sync word.  Every such place is one: the kernels count
// exactly, there is no prefilter that could let one through unchecked.
bool FrameScanner::State::find_candidate(std::uint64_t from, std::uint64_t to, std::uint64_t& pos,
                                         SyncMatch& match) noexcept {
  while (from < to) {
    const auto first = static_cast<std::size_t>((from - base) / 64);
    std::size_t i = first;
    std::uint64_t mask = 0;
#if !defined(BRAXEL_SCAN_COMPACT)
    if (base + 64 * first == mask_at) {
      mask = mask_bits;
    } else
#endif
    {
      const auto last = static_cast<std::size_t>((to - 1 - base) / 64) + 1;
      i = first + sync_find(win + first, last - first, max_errors, &mask);
      if (i == last) return false;
#if !defined(BRAXEL_SCAN_COMPACT)
      // Kept only once the word after is in too: until then the mask's
      // last places were counted over bits still to come.
      if (base + 64 * i + 128 <= end) {
        mask_at = base + 64 * i;
        mask_bits = mask;
      }
#endif
    }
    const std::uint64_t start = base + 64 * i;
    if (start < from) mask &= ~std::uint64_t{0} >> (from - start);
    if (start + 64 > to) mask &= ~(~std::uint64_t{0} >> (to - start));
    for (unsigned k = 0; mask != 0; ++k, mask <<= 1) {
      if ((mask >> 63) == 0) continue;
      if (closest_form(static_cast<std::uint32_t>(bits64(start + k) >> 32), max_errors, match)) {
        pos = start + k;
        return true;
      }
    }
    from = start + 64;
  }
  return false;
}

// Decodes the frame whose sync word starts at `pos` into `frame` (its
// block number left for the caller).
void FrameScanner::State::decode(std::uint64_t pos, const SyncMatch& match) noexcept {
  // The block and CRC as 65 words in the frame's own bit order, straight
  // from the window: one shift for all of them, the form undone after.
  std::uint64_t w[BODY_WORDS];
  const std::uint64_t rel = pos + SYNC_LEN - base;
  const std::uint64_t* src = win + rel / 64;
  const unsigned s = static_cast<unsigned>(rel % 64);
  if (s == 0) {
    for (std::size_t k = 0; k < BODY_WORDS; ++k) w[k] = src[k];
  } else {
    for (std::size_t k = 0; k < BODY_WORDS; ++k) w[k] = (src[k] << s) | (src[k + 1] >> (64 - s));
  }
  if (match.polarity == Polarity::inverted)
    for (std::uint64_t& x : w) x = ~x;
  if (match.order == BitOrder::lsb_first)
    for (std::uint64_t& x : w) x = reverse_byte_bits(x);
  static_assert(BLOCK_LEN == 8 * (BODY_WORDS - 1));
  for (std::size_t k = 0; k + 1 < BODY_WORDS; ++k) store_be64(frame.data.data() + 8 * k, w[k]);
  std::uint8_t crc[8];
  store_be64(crc, w[BODY_WORDS - 1]);

  frame.bit_offset = pos;
  frame.coding = LineCoding{options.coding.descramble, options.coding.nrzi, match.polarity, match.order};
  frame.sync_errors = match.errors;
  frame.complete = pos + BODY_BITS <= end;
  if (!frame.complete) {
    // What the capture cut off reads as zeros, whatever the polarity.
    const auto have = static_cast<std::size_t>(end > pos + SYNC_LEN ? (end - pos - SYNC_LEN) / 8 : 0);
    if (have < BLOCK_LEN) std::memset(frame.data.data() + have, 0, BLOCK_LEN - have);
    std::memset(crc + (have > BLOCK_LEN ? have - BLOCK_LEN : 0), 0, 8 - (have > BLOCK_LEN ? have - BLOCK_LEN : 0));
  }
  frame.crc_found = static_cast<std::uint16_t>((crc[0] << 8) | crc[1]);
  frame.crc_computed = block_crc_update(CRC_INIT, frame.data.data(), BLOCK_LEN);
  frame.good = frame.complete && frame.crc_found == frame.crc_computed;
  count_fill(pos, match);
}


// The fill before the sync word at `pos`, word by word back from it, as far
// as the window and the capture hold it, up to the first word that is not
// fill by fill_at()'s measure (another frame, noise, the capture's start).
// The word next to that one is left out too: it may straddle the edge, and
// a few bits of noise in it would count as line errors.  Whole words of the
// window only, those between the last frame's CRC and this sync word: the
// fill repeats every byte, so each holds the same fill, turned by the
// sync word's place within a byte, and most are compared without a shift
// or a population count.
void FrameScanner::State::count_fill(std::uint64_t pos, const SyncMatch& match) noexcept {
  const unsigned turn = static_cast<unsigned>((8 - (pos - base) % 8) % 8);  // the words' start in a fill byte
  const std::uint64_t f = fill_word(match);
  const std::uint64_t fill = turn == 0 ? f : (f << turn) | (f >> (64 - turn));
  const std::uint64_t gap_start = pos > FILL_BETWEEN_BITS ? pos - FILL_BETWEEN_BITS : 0;
  const auto hi = static_cast<std::size_t>((pos - base) / 64);
  const auto lo = static_cast<std::size_t>(gap_start > base ? (gap_start - base + 63) / 64 : 0);
  // Stopped short by a word that is not fill, or by the start of the window
  // or the capture: beyond it may be noise, and the last word counted may
  // straddle the edge.
  bool cut = gap_start < base || pos < FILL_BETWEEN_BITS;
  unsigned counted = 0, wrong = 0, last = 0;
  for (std::size_t i = hi; i > lo; --i, ++counted) {
    const std::uint64_t diff = win[i - 1] ^ fill;
    const unsigned e = diff == 0 ? 0 : popcount64(diff);
    if (e > FILL_ACCEPTED) {
      cut = true;
      break;
    }
    wrong += e;
    last = e;
  }
  if (cut && counted > 0) --counted, wrong -= last;
  const unsigned known = 64 * counted;
  frame.fill_known = static_cast<std::uint16_t>(known);
  frame.fill_wrong = static_cast<std::uint16_t>(wrong);
}

}  // namespace braxel
