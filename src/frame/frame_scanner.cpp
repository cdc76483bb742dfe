#include "frame/frame_scanner.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "frame/block_crc.h"
#include "frame/number_text.h"
#include "frame/sync_search.h"

// Words of descrambled bits the scanner holds.  A build for a small memory
// may lower it (it must hold a frame spacing, a slip and a frame's body, so
// no fewer than 200); larger windows only mean fewer, larger moves.
#ifndef BRAXEL_SCAN_WINDOW_WORDS
#define BRAXEL_SCAN_WINDOW_WORDS 2048
#endif
// Candidates with a bad CRC kept until the first good frame tells whether
// they sit on its spacing.
#ifndef BRAXEL_SCAN_PENDING
#define BRAXEL_SCAN_PENDING 8
#endif

namespace braxel {
namespace {

constexpr std::size_t WINDOW_WORDS = BRAXEL_SCAN_WINDOW_WORDS;
constexpr std::size_t PENDING_MAX = BRAXEL_SCAN_PENDING;
constexpr std::uint64_t SYNC_BITS = 32;
constexpr std::size_t BODY_BYTES = BLOCK_LEN + CRC_LEN;
// From a sync word's first bit to its CRC's last.
constexpr std::uint64_t BODY_BITS = SYNC_BITS + BODY_BYTES * 8;
constexpr std::size_t BODY_WORDS = (BODY_BYTES + 7) / 8;
static_assert(WINDOW_WORDS * 64 >= FRAME_BITS + SLIP_MAX_BITS + BODY_BITS + 64 * 12,
              "the window must hold the next frame's place and its body beyond the last");
static_assert(PENDING_MAX >= 1);

constexpr unsigned popcount32(std::uint32_t x) noexcept {
  x = x - ((x >> 1) & 0x55555555u);
  x = (x & 0x33333333u) + ((x >> 2) & 0x33333333u);
  x = (x + (x >> 4)) & 0x0F0F0F0Fu;
  return (x * 0x01010101u) >> 24;
}

constexpr unsigned popcount64(std::uint64_t x) noexcept {
  return popcount32(static_cast<std::uint32_t>(x)) + popcount32(static_cast<std::uint32_t>(x >> 32));
}

constexpr std::uint64_t swap_bytes(std::uint64_t v) noexcept {
  v = ((v & 0x00FF00FF00FF00FFu) << 8) | ((v >> 8) & 0x00FF00FF00FF00FFu);
  v = ((v & 0x0000FFFF0000FFFFu) << 16) | ((v >> 16) & 0x0000FFFF0000FFFFu);
  return (v << 32) | (v >> 32);
}

std::uint64_t load_be64(const std::uint8_t* p) noexcept {
  std::uint64_t v;
  std::memcpy(&v, p, sizeof v);
  if constexpr (std::endian::native == std::endian::little) v = swap_bytes(v);
  return v;
}

void store_be64(std::uint8_t* p, std::uint64_t v) noexcept {
  if constexpr (std::endian::native == std::endian::little) v = swap_bytes(v);
  std::memcpy(p, &v, sizeof v);
}

// Each byte's bits in the opposite order, bytes in place.
constexpr std::uint64_t reverse_byte_bits(std::uint64_t x) noexcept {
  x = ((x >> 1) & 0x5555555555555555u) | ((x & 0x5555555555555555u) << 1);
  x = ((x >> 2) & 0x3333333333333333u) | ((x & 0x3333333333333333u) << 2);
  return ((x >> 4) & 0x0F0F0F0F0F0F0F0Fu) | ((x & 0x0F0F0F0F0F0F0F0Fu) << 4);
}

// The low bits of eight unpacked bytes as one byte, the first in the most
// significant bit: one multiply gathers them without carries, since every
// product lands on a bit of its own.
std::uint64_t gather_low_bits(const std::uint8_t* p) noexcept {
  std::uint64_t v;
  std::memcpy(&v, p, sizeof v);
  if constexpr (std::endian::native == std::endian::big) v = swap_bytes(v);
  return ((v & 0x0101010101010101u) * 0x8040201008040201u) >> 56;
}

// Line bits of one group of capture bytes (8, or 64 unpacked) as a word.
template <BitPacking Packing>
std::uint64_t line_word(const std::uint8_t* p) noexcept {
  if constexpr (Packing == BitPacking::msb_first) {
    return load_be64(p);
  } else if constexpr (Packing == BitPacking::lsb_first) {
    return reverse_byte_bits(load_be64(p));
  } else {
    std::uint64_t w = 0;
    for (int i = 0; i < 8; ++i) w = (w << 8) | gather_low_bits(p + 8 * i);
    return w;
  }
}

// x / d without 64-bit division (frame/number_text.h).
std::uint64_t divide(std::uint64_t x, std::uint32_t d) noexcept {
  std::uint32_t rest = 0;
  return divide_small(x, d, rest);
}

struct Form {
  Polarity polarity;
  BitOrder order;
  unsigned errors;
};

// The form of the sync word the 32 bits are nearest to, if within e.
bool closest_form(std::uint32_t bits, unsigned e, Form& form) noexcept {
  const unsigned msb = popcount32(bits ^ SYNC_WORD_MSB);
  const unsigned lsb = popcount32(bits ^ SYNC_WORD_LSB);
  const Form forms[] = {{Polarity::normal, BitOrder::msb_first, msb},
                        {Polarity::inverted, BitOrder::msb_first, 32 - msb},
                        {Polarity::normal, BitOrder::lsb_first, lsb},
                        {Polarity::inverted, BitOrder::lsb_first, 32 - lsb}};
  bool found = false;
  for (const Form& f : forms)
    if (f.errors <= e && (!found || f.errors < form.errors)) {
      form = f;
      found = true;
    }
  return found;
}

// Syncs kept for the gap of `gap` frame spacings after a good frame.
constexpr std::uint64_t slip_tolerance(std::uint64_t gap) noexcept {
  return std::min<std::uint64_t>(SLIP_BITS_PER_FRAME * gap, SLIP_MAX_BITS);
}

}  // namespace

struct FrameScanner::State {
  explicit State(const ScanOptions& o)
      : options(o), max_errors(std::min(o.max_sync_errors, MAX_SYNC_ERRORS)) {}

  ScanOptions options;
  unsigned max_errors;

  // Capture bytes not yet making a whole word.
  std::uint8_t part[64];
  std::size_t part_len = 0;
  std::uint64_t line_prev = 0;   // the last line word, for the descrambler
  std::uint64_t level_prev = 0;  // the last word before NRZI decoding

  // The descrambled bits: win[0]'s first bit is bit `base` of the stream,
  // and `end` is where the bits that came in so far stop.  Two words more
  // than the window, so that a read across the last word stays inside.
  std::uint64_t win[WINDOW_WORDS + 2] = {};
  std::size_t words = 0;
  std::uint64_t base = 0;
  std::uint64_t end = 0;
  bool finished = false;

  // Where no frame has been settled yet: nothing before it is looked at
  // again.
  std::uint64_t next = 0;
  // The last good frame's place and block, and how many spacings after it
  // the next frame is expected.
  bool locked = false;
  std::uint64_t anchor = 0;
  std::int64_t anchor_block = 0;
  std::uint64_t gap = 1;
  bool fast_failed = false;

  ScannedFrame frame;
  ScannedFrame pending[PENDING_MAX];
  std::size_t pending_count = 0;
  std::size_t pending_head = 0;

  void take_group(const std::uint8_t* p) noexcept { take_groups(p, 1); }
  void take_groups(const std::uint8_t* p, std::size_t count) noexcept;
  template <BitPacking Packing, bool Descramble, bool Nrzi>
  void convert(const std::uint8_t* p, std::size_t count) noexcept;
  std::size_t group() const noexcept { return options.packing == BitPacking::unpacked ? 64 : 8; }
  void compact() noexcept;

  std::uint64_t bits64(std::uint64_t pos) const noexcept;
  bool find_candidate(std::uint64_t from, std::uint64_t to, std::uint64_t& pos, Form& form) const noexcept;
  void decode(std::uint64_t pos, const Form& form) noexcept;
  bool fill_plausible(std::uint64_t pos, const Form& form) const noexcept;
  // The body and the fill after it are in, or will never be.
  bool body_ready(std::uint64_t pos) const noexcept { return finished || pos + BODY_BITS + 64 <= end; }
  std::uint64_t search_limit() const noexcept { return end >= SYNC_BITS ? end - SYNC_BITS + 1 : 0; }

  void process(FrameSink& sink);
  bool step_unlocked(FrameSink& sink);
  bool step_locked(FrameSink& sink);
  bool check_window(std::uint64_t lo, std::uint64_t hi, std::uint64_t at, bool good_only);
  void lock_on(FrameSink& sink);
  void report(FrameSink& sink, std::int64_t block);
  void remember_pending() noexcept;
};

// --- From capture bytes to the bit stream ----------------------------------------

// A word at a time: the descrambler's taps 12 and 17 bits back and NRZI's
// one bit back reach into the previous word only.
template <BitPacking Packing, bool Descramble, bool Nrzi>
void FrameScanner::State::convert(const std::uint8_t* p, std::size_t count) noexcept {
  constexpr std::size_t GROUP = Packing == BitPacking::unpacked ? 64 : 8;
  std::uint64_t lp = line_prev, vp = level_prev;
  std::uint64_t* out = win + words;
  for (std::size_t i = 0; i < count; ++i, p += GROUP) {
    std::uint64_t bits = line_word<Packing>(p);
    if constexpr (Descramble) {
      const std::uint64_t line = bits;
      bits = line ^ ((lp << 52) | (line >> 12)) ^ ((lp << 47) | (line >> 17));
      lp = line;
    }
    if constexpr (Nrzi) {
      const std::uint64_t level = bits;
      bits = ~(level ^ ((vp << 63) | (level >> 1)));
      vp = level;
    }
    out[i] = bits;
  }
  line_prev = lp;
  level_prev = vp;
  words += count;
  end += 64 * count;
}

// One loop for each packing and decoding, chosen once per run; a build for
// size (BRAXEL_SCAN_COMPACT) has one loop that asks per word.
void FrameScanner::State::take_groups(const std::uint8_t* p, std::size_t count) noexcept {
#if defined(BRAXEL_SCAN_COMPACT)
  const std::size_t group = this->group();
  for (std::size_t i = 0; i < count; ++i, p += group) {
    const std::uint64_t line = options.packing == BitPacking::msb_first   ? line_word<BitPacking::msb_first>(p)
                               : options.packing == BitPacking::lsb_first ? line_word<BitPacking::lsb_first>(p)
                                                                          : line_word<BitPacking::unpacked>(p);
    std::uint64_t bits = line;
    if (options.descramble) {
      bits = line ^ ((line_prev << 52) | (line >> 12)) ^ ((line_prev << 47) | (line >> 17));
      line_prev = line;
    }
    if (options.nrzi) {
      const std::uint64_t level = bits;
      bits = ~(level ^ ((level_prev << 63) | (level >> 1)));
      level_prev = level;
    }
    win[words++] = bits;
    end += 64;
  }
#else
  const bool d = options.descramble, z = options.nrzi;
  switch (options.packing) {
    case BitPacking::msb_first:
      if (d) z ? convert<BitPacking::msb_first, true, true>(p, count) : convert<BitPacking::msb_first, true, false>(p, count);
      else z ? convert<BitPacking::msb_first, false, true>(p, count) : convert<BitPacking::msb_first, false, false>(p, count);
      break;
    case BitPacking::lsb_first:
      if (d) z ? convert<BitPacking::lsb_first, true, true>(p, count) : convert<BitPacking::lsb_first, true, false>(p, count);
      else z ? convert<BitPacking::lsb_first, false, true>(p, count) : convert<BitPacking::lsb_first, false, false>(p, count);
      break;
    case BitPacking::unpacked:
      if (d) z ? convert<BitPacking::unpacked, true, true>(p, count) : convert<BitPacking::unpacked, true, false>(p, count);
      else z ? convert<BitPacking::unpacked, false, true>(p, count) : convert<BitPacking::unpacked, false, false>(p, count);
      break;
  }
#endif
}

// Drops the words before the one `next` is in, but for two: the fill before
// a sync word there may still be looked at.
void FrameScanner::State::compact() noexcept {
  const std::uint64_t keep = next > base + 128 ? next - 128 : base;
  const std::size_t drop = static_cast<std::size_t>(std::min<std::uint64_t>((keep - base) / 64, words));
  if (drop == 0) return;
  std::memmove(win, win + drop, (words - drop) * sizeof win[0]);
  words -= drop;
  base += 64 * drop;
}

// --- Looking at the stream --------------------------------------------------------

std::uint64_t FrameScanner::State::bits64(std::uint64_t pos) const noexcept {
  const std::uint64_t rel = pos - base;
  const auto w = static_cast<std::size_t>(rel / 64);
  const unsigned s = static_cast<unsigned>(rel % 64);
  return s == 0 ? win[w] : (win[w] << s) | (win[w + 1] >> (64 - s));
}

// The first place in [from, to) whose 32 bits are within max_errors of a
// form of the sync word.  Every such place is one: the kernels count
// exactly, there is no prefilter that could let one through unchecked.
bool FrameScanner::State::find_candidate(std::uint64_t from, std::uint64_t to, std::uint64_t& pos,
                                         Form& form) const noexcept {
  while (from < to) {
    const auto first = static_cast<std::size_t>((from - base) / 64);
    const auto last = static_cast<std::size_t>((to - 1 - base) / 64) + 1;
    std::uint64_t mask = 0;
    const std::size_t i = first + sync_find(win + first, last - first, max_errors, &mask);
    if (i == last) return false;
    const std::uint64_t start = base + 64 * i;
    if (start < from) mask &= ~std::uint64_t{0} >> (from - start);
    if (start + 64 > to) mask &= ~(~std::uint64_t{0} >> (to - start));
    for (unsigned k = 0; mask != 0; ++k, mask <<= 1) {
      if ((mask >> 63) == 0) continue;
      if (closest_form(static_cast<std::uint32_t>(bits64(start + k) >> 32), max_errors, form)) {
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
void FrameScanner::State::decode(std::uint64_t pos, const Form& form) noexcept {
  // The block and CRC as 65 words in the frame's own bit order, straight
  // from the window: one shift for all of them, the form undone after.
  std::uint64_t w[BODY_WORDS];
  const std::uint64_t rel = pos + SYNC_BITS - base;
  const std::uint64_t* src = win + rel / 64;
  const unsigned s = static_cast<unsigned>(rel % 64);
  if (s == 0) {
    for (std::size_t k = 0; k < BODY_WORDS; ++k) w[k] = src[k];
  } else {
    for (std::size_t k = 0; k < BODY_WORDS; ++k) w[k] = (src[k] << s) | (src[k + 1] >> (64 - s));
  }
  if (form.polarity == Polarity::inverted)
    for (std::uint64_t& x : w) x = ~x;
  if (form.order == BitOrder::lsb_first)
    for (std::uint64_t& x : w) x = reverse_byte_bits(x);
  static_assert(BLOCK_LEN == 8 * (BODY_WORDS - 1));
  for (std::size_t k = 0; k + 1 < BODY_WORDS; ++k) store_be64(frame.data.data() + 8 * k, w[k]);
  std::uint8_t crc[8];
  store_be64(crc, w[BODY_WORDS - 1]);

  frame.bit_offset = pos;
  frame.polarity = form.polarity;
  frame.order = form.order;
  frame.sync_errors = form.errors;
  frame.complete = pos + BODY_BITS <= end;
  if (!frame.complete) {
    // What the capture cut off reads as zeros, whatever the polarity.
    const auto have = static_cast<std::size_t>(end > pos + SYNC_BITS ? (end - pos - SYNC_BITS) / 8 : 0);
    if (have < BLOCK_LEN) std::memset(frame.data.data() + have, 0, BLOCK_LEN - have);
    std::memset(crc + (have > BLOCK_LEN ? have - BLOCK_LEN : 0), 0, 8 - (have > BLOCK_LEN ? have - BLOCK_LEN : 0));
  }
  frame.crc_found = static_cast<std::uint16_t>((crc[0] << 8) | crc[1]);
  frame.crc_computed = block_crc_update(CRC_INIT, frame.data.data(), BLOCK_LEN);
  frame.good = frame.complete && frame.crc_found == frame.crc_computed;
}

// Whether the fill around the frame at `pos` looks like fill: eight fill
// bytes before its sync word or eight after its CRC, in its form, within a
// quarter of their bits.  A good CRC on a chance match in random data (one
// in 65,536 of the matches, about one per 5 GB at 3 sync errors) fails this
// but one time in about 16,000; a frame the line left whole passes unless
// both sides were hit.  Where the capture holds too little of either side
// to tell, the CRC alone decides.
bool FrameScanner::State::fill_plausible(std::uint64_t pos, const Form& form) const noexcept {
  std::uint64_t fill = 0;
  for (int i = 0; i < 8; ++i) fill = (fill << 8) | FRAME_FILL;
  if (form.order == BitOrder::lsb_first) fill = reverse_byte_bits(fill);
  if (form.polarity == Polarity::inverted) fill = ~fill;
  constexpr unsigned ACCEPTED = 16;
  bool seen = false;
  if (pos >= base + 64 && pos >= 64) {
    seen = true;
    if (popcount64(bits64(pos - 64) ^ fill) <= ACCEPTED) return true;
  }
  if (pos + BODY_BITS + 64 <= end) {
    seen = true;
    if (popcount64(bits64(pos + BODY_BITS) ^ fill) <= ACCEPTED) return true;
  }
  return !seen;
}

// --- Deciding what is a frame -----------------------------------------------------

void FrameScanner::State::report(FrameSink& sink, std::int64_t block) {
  frame.block = block;
  sink.frame(frame);
}

void FrameScanner::State::remember_pending() noexcept {
  const std::size_t slot = (pending_head + pending_count) % PENDING_MAX;
  pending[slot] = frame;
  if (pending_count < PENDING_MAX)
    ++pending_count;
  else
    pending_head = (pending_head + 1) % PENDING_MAX;
}

// The first good frame: block 0.  Bad candidates before it count where they
// sit on its spacing, one per place, the nearest to it.
void FrameScanner::State::lock_on(FrameSink& sink) {
  const std::uint64_t at = frame.bit_offset;
  std::size_t chosen = PENDING_MAX;
  std::uint64_t chosen_steps = 0, chosen_dev = 0;
  auto flush = [&] {
    if (chosen == PENDING_MAX) return;
    pending[chosen].block = -static_cast<std::int64_t>(chosen_steps);
    sink.frame(pending[chosen]);
    chosen = PENDING_MAX;
  };
  for (std::size_t n = 0; n < pending_count; ++n) {
    const std::size_t i = (pending_head + n) % PENDING_MAX;
    const std::uint64_t d = at - pending[i].bit_offset;
    const std::uint64_t steps = divide(d + FRAME_BITS / 2, static_cast<std::uint32_t>(FRAME_BITS));
    if (steps == 0) continue;
    const std::uint64_t grid = steps * FRAME_BITS;
    const std::uint64_t dev = grid > d ? grid - d : d - grid;
    if (dev > slip_tolerance(steps)) continue;
    if (chosen != PENDING_MAX && steps == chosen_steps) {
      if (dev < chosen_dev) {
        chosen = i;
        chosen_dev = dev;
      }
      continue;
    }
    flush();
    chosen = i;
    chosen_steps = steps;
    chosen_dev = dev;
  }
  flush();
  pending_count = 0;
  report(sink, 0);
  locked = true;
  anchor = at;
  anchor_block = 0;
  gap = 1;
  fast_failed = false;
  next = at + BODY_BITS;
}

bool FrameScanner::State::step_unlocked(FrameSink& sink) {
  const std::uint64_t limit = search_limit();
  if (next >= limit) return false;
  std::uint64_t pos = 0;
  Form form{};
  if (!find_candidate(next, limit, pos, form)) {
    next = limit;
    return false;
  }
  if (!body_ready(pos)) {
    next = pos;
    return false;
  }
  decode(pos, form);
  if (frame.good && fill_plausible(pos, form)) {
    lock_on(sink);
  } else if (frame.good) {
    next = pos + 1;  // a chance match: nothing to place later frames by
  } else {
    remember_pending();
    next = pos + 1;
  }
  return true;
}

// Looks at the candidates in [lo, hi] for the expected place of a frame.
// Leaves in `frame` the first good one, or else (unless good_only) the
// best bad one: fewest sync errors, then nearest to `at`.  Says whether
// `frame` holds one.
bool FrameScanner::State::check_window(std::uint64_t lo, std::uint64_t hi, std::uint64_t at,
                                       bool good_only) {
  const std::uint64_t to = std::min(hi + 1, search_limit());
  std::uint64_t best = 0, best_dev = 0;
  Form best_form{};
  bool have = false;
  std::uint64_t pos = 0;
  Form form{};
  for (std::uint64_t from = lo; from < to && find_candidate(from, to, pos, form); from = pos + 1) {
    decode(pos, form);
    if (frame.good) return true;
    const std::uint64_t dev = pos > at ? pos - at : at - pos;
    if (!have || form.errors < best_form.errors || (form.errors == best_form.errors && dev < best_dev)) {
      have = true;
      best = pos;
      best_dev = dev;
      best_form = form;
    }
  }
  if (!have || good_only) return false;
  decode(best, best_form);
  return true;
}

bool FrameScanner::State::step_locked(FrameSink& sink) {
  const std::uint64_t at = anchor + FRAME_BITS * gap;
  const std::uint64_t tol = slip_tolerance(gap);
  const std::uint64_t lo = at - tol, hi = at + tol;
  const bool window_ready = finished || hi + BODY_BITS + 64 <= end;
  auto settle = [&](std::int64_t block) {
    report(sink, block);
    anchor = frame.bit_offset;
    anchor_block = block;
    gap = 1;
    fast_failed = false;
    next = frame.bit_offset + BODY_BITS;
  };

  // Right after a good frame, the next one is looked for where the spacing
  // puts it before anything else.  Found good there, the stretch between
  // the two holds no other frame (one would overlap it), so it is skipped
  // unread.
  if (gap == 1 && !fast_failed) {
    if (!window_ready) return false;
    Form form{};
    if (at + SYNC_BITS <= end && closest_form(static_cast<std::uint32_t>(bits64(at) >> 32), max_errors, form)) {
      decode(at, form);
      if (frame.good) {
        settle(anchor_block + 1);
        return true;
      }
    }
    if (check_window(lo, hi, at, true)) {
      settle(anchor_block + 1);
      return true;
    }
    fast_failed = true;
  }

  // Otherwise every place before the window is searched: a good frame off
  // the spacing (a slip larger than the tolerance, a cut in the capture)
  // takes over the numbering, by the nearest place on the spacing.
  const std::uint64_t gap_limit = std::min(lo, search_limit());
  while (next < gap_limit) {
    std::uint64_t pos = 0;
    Form form{};
    if (!find_candidate(next, gap_limit, pos, form)) {
      next = gap_limit;
      break;
    }
    if (!body_ready(pos)) {
      next = pos;
      return false;
    }
    decode(pos, form);
    if (frame.good && fill_plausible(pos, form)) {
      const std::uint64_t steps =
          divide(pos - anchor + FRAME_BITS / 2, static_cast<std::uint32_t>(FRAME_BITS));
      settle(anchor_block + static_cast<std::int64_t>(steps));
      return true;
    }
    next = pos + 1;
  }
  if (next < lo || !window_ready) return false;
  if (search_limit() <= lo) return false;  // the capture ended before the window

  if (check_window(lo, hi, at, false)) {
    if (frame.good) {
      settle(anchor_block + static_cast<std::int64_t>(gap));
      return true;
    }
    report(sink, anchor_block + static_cast<std::int64_t>(gap));
  }
  next = hi + 1;
  ++gap;
  fast_failed = false;
  return true;
}

void FrameScanner::State::process(FrameSink& sink) {
  for (;;)
    if (!(locked ? step_locked(sink) : step_unlocked(sink))) return;
}

// --- The interface ---------------------------------------------------------------

FrameScanner::FrameScanner(const ScanOptions& options) : state_(std::make_unique<State>(options)) {}

FrameScanner::~FrameScanner() = default;

void FrameScanner::feed(const std::uint8_t* data, std::size_t n, FrameSink& sink) {
  State& s = *state_;
  if (s.finished) return;
  const std::size_t group = s.group();
  while (n > 0) {
    if (s.part_len > 0 || n < group) {
      const std::size_t take = std::min(group - s.part_len, n);
      std::memcpy(s.part + s.part_len, data, take);
      s.part_len += take;
      data += take;
      n -= take;
      if (s.part_len == group) {
        s.take_group(s.part);
        s.part_len = 0;
      }
    } else {
      const std::size_t count = std::min(n / group, WINDOW_WORDS - s.words);
      s.take_groups(data, count);
      data += count * group;
      n -= count * group;
    }
    if (s.words == WINDOW_WORDS) {
      s.process(sink);
      s.compact();
    }
  }
  s.process(sink);
  s.compact();
}

void FrameScanner::finish(FrameSink& sink) {
  State& s = *state_;
  if (s.finished) return;
  if (s.part_len > 0) {
    // The last bits, padded to a word and then cut back.
    const std::size_t per_byte = s.options.packing == BitPacking::unpacked ? 1 : 8;
    const std::uint64_t bits = s.part_len * per_byte;
    std::memset(s.part + s.part_len, 0, sizeof s.part - s.part_len);
    if (s.words == WINDOW_WORDS) {
      s.process(sink);
      s.compact();
    }
    s.take_group(s.part);
    s.end -= 64 - bits;
    s.win[s.words - 1] &= ~(~std::uint64_t{0} >> bits);
    s.part_len = 0;
  }
  std::fill(s.win + s.words, s.win + WINDOW_WORDS + 2, std::uint64_t{0});
  s.finished = true;
  s.process(sink);
}

}  // namespace braxel
