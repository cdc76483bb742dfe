#include "frame/frame_scanner.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <vector>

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
// they sit on its spacing: on a line where one frame in fifty comes
// through whole (line BER 1e-3), the damaged frames before the first whole
// one, whose copies combining needs (about 72 KiB).
#ifndef BRAXEL_SCAN_PENDING
#define BRAXEL_SCAN_PENDING 128
#endif
// Damaged frames, each with fill on both sides, one spacing apart (the
// last with a clean sync word), that are a run on their own: below the
// waterfall no frame comes through whole, yet nearly every sync word and
// its fill do, and their copies are what combining rebuilds the blocks
// from.  Fill on both sides is not found in noise (one word of it passes
// once in about four million places), so three such frames on one spacing
// are a transmission.
#ifndef BRAXEL_SCAN_RUN_FRAMES
#define BRAXEL_SCAN_RUN_FRAMES 3
#endif

namespace braxel {
namespace {

constexpr std::size_t WINDOW_WORDS = BRAXEL_SCAN_WINDOW_WORDS;
constexpr std::size_t PENDING_MAX = BRAXEL_SCAN_PENDING;
constexpr std::size_t RUN_FRAMES = BRAXEL_SCAN_RUN_FRAMES;
// A damaged frame anchors the spacing (as a good one does) with a sync word
// at most this far from the word, and fill on both sides; the run of
// damaged frames that stands without a good one ends on such a frame.
constexpr unsigned CLEAN_SYNC_ERRORS = 0;
constexpr std::uint64_t SYNC_LEN = SYNC_BITS;
constexpr std::size_t BODY_BYTES = BLOCK_LEN + CRC_LEN;
// From a sync word's first bit to its CRC's last.
constexpr std::uint64_t BODY_BITS = SYNC_LEN + BODY_BYTES * 8;
constexpr std::size_t BODY_WORDS = (BODY_BYTES + 7) / 8;
// Fill bits looked at beside a frame: one word.
constexpr std::uint64_t FILL_BITS = 64;
// A word of fill holds at most this many wrong bits (see fill_at()).
constexpr unsigned FILL_ACCEPTED = 12;
// The fill between two frames, of which the whole words of the window are
// counted for the line's error rate.
constexpr std::uint64_t FILL_BETWEEN_BITS = (PREAMBLE_LEN + POSTAMBLE_LEN) * 8;
// Bits kept before the search point: two words, and the fill counted.
constexpr std::uint64_t HISTORY_BITS = 2 * 64 + (FILL_BETWEEN_BITS + 63) / 64 * 64;
static_assert(WINDOW_WORDS * 64 >= HISTORY_BITS + FRAME_BITS + SLIP_MAX_BITS + BODY_BITS + 64 * 12,
              "the window must hold the next frame's place and its body beyond the last");
// A candidate without fill waits for the frame a spacing on to vouch for it.
static_assert(WINDOW_WORDS * 64 >= 64 + HISTORY_BITS + FRAME_BITS + SLIP_BITS_PER_FRAME + BODY_BITS + FILL_BITS,
              "the window must hold a candidate's partner a spacing on");
static_assert(PENDING_MAX >= 1);

// The search's budget, so that no capture, however made, costs much more
// per bit than a clean one: every 64 bits searched earn credits, judging a
// candidate and decoding it cost CHECK_COST + DECODE_COST, unless fill
// stands on both sides of it (a frame, good or bad, which the search then
// passes whole).  The credits earned are four times what the chance matches
// of random bits cost at the error limit (one at the default limit), so
// that only a capture dense with near-sync words runs dry; then candidates
// are passed over SKIP_BITS at a time until the credit is back.  SKIP_BITS
// stays under a preamble's length, so that the first frame after such a
// stretch is still met at its sync word.
constexpr unsigned CREDIT_SHIFT = 6;
constexpr std::uint32_t CHECK_COST = 2;
constexpr std::uint32_t DECODE_COST = 48;
constexpr std::uint64_t SKIP_BITS = 512;

// Credits earned per 64 bits at the error limit e: 32-bit words within e
// of one of the four forms make sum(C(32, k), k <= e) * 4 / 2^32 of the
// places.
constexpr std::uint32_t credit_per_word(unsigned e) noexcept {
  std::uint64_t within = 0, c = 1;  // c = C(32, k)
  for (unsigned k = 0; k <= e; ++k) {
    within += c;
    c = c * (32 - k) / (k + 1);
  }
  return 1 + static_cast<std::uint32_t>((64 * 4 * within * (CHECK_COST + DECODE_COST) * 4) >> 32);
}
static_assert(credit_per_word(DEFAULT_MAX_SYNC_ERRORS) == 1);

#if !defined(BRAXEL_SCAN_COMPACT)
// Worked out here, once: a 16-bit build has no 64-bit division to call.
constexpr auto CREDIT_PER_WORD = [] {
  std::array<std::uint32_t, MAX_SYNC_ERRORS + 1> t{};
  for (unsigned e = 0; e <= MAX_SYNC_ERRORS; ++e) t[e] = credit_per_word(e);
  return t;
}();

class Budget {
 public:
  explicit Budget(unsigned max_errors) noexcept
      : earn_(CREDIT_PER_WORD[max_errors]), max_(1024 * earn_), credit_(max_) {}
  // Spends `cost` credits on the candidate at `pos`, if there are as many.
  bool afford(std::uint64_t pos, std::uint32_t cost) noexcept {
    if (pos > at_) {
      const std::uint64_t words_on = (pos - at_) >> CREDIT_SHIFT;
      const std::uint64_t room = (max_ - credit_) / earn_ + 1;
      credit_ = words_on >= room ? max_ : credit_ + static_cast<std::uint32_t>(words_on) * earn_;
      at_ += words_on << CREDIT_SHIFT;
    }
    if (credit_ < cost) return false;
    credit_ -= cost;
    return true;
  }

 private:
  std::uint32_t earn_;  // credits per 64 bits
  std::uint32_t max_;
  std::uint32_t credit_;
  std::uint64_t at_ = 0;
};
// A damaged frame with fill on both sides is passed whole.
constexpr std::uint64_t DAMAGED_SKIP_BITS = SYNC_BITS + (BLOCK_LEN + CRC_LEN) * 8;
#else
// The build for size is not built for speed: it judges every candidate,
// and goes on from the next bit after a damaged frame too.
class Budget {
 public:
  explicit Budget(unsigned) noexcept {}
  bool afford(std::uint64_t, std::uint32_t) noexcept { return true; }
};
constexpr std::uint64_t DAMAGED_SKIP_BITS = 1;
#endif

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

// The G3RUH descrambler a word at a time, d[n] = s[n] ^ s[n-12] ^ s[n-17]:
// its taps reach into the line word before (`prev`) only.
constexpr std::uint64_t descramble_word(std::uint64_t line, std::uint64_t prev) noexcept {
  return line ^ ((prev << 52) | (line >> 12)) ^ ((prev << 47) | (line >> 17));
}

// NRZI decoding as HDLC codes it (a 1 where the level stays), `prev` the
// level word before.
constexpr std::uint64_t nrzi_decode_word(std::uint64_t level, std::uint64_t prev) noexcept {
  return ~(level ^ ((prev << 63) | (level >> 1)));
}

// x / d without 64-bit division (frame/number_text.h).
std::uint64_t divide(std::uint64_t x, std::uint32_t d) noexcept {
  std::uint32_t rest = 0;
  return divide_small(x, d, rest);
}

// How 32 bits match the sync word: in which form and with how many errors.
struct SyncMatch {
  Polarity polarity;
  BitOrder order;
  unsigned errors;
};

// The form of the sync word the 32 bits are nearest to, if within e.
bool closest_form(std::uint32_t bits, unsigned e, SyncMatch& match) noexcept {
  const unsigned msb = popcount32(bits ^ SYNC_WORD_MSB);
  const unsigned lsb = popcount32(bits ^ SYNC_WORD_LSB);
  const SyncMatch forms[] = {{Polarity::normal, BitOrder::msb_first, msb},
                             {Polarity::inverted, BitOrder::msb_first, SYNC_BITS - msb},
                             {Polarity::normal, BitOrder::lsb_first, lsb},
                             {Polarity::inverted, BitOrder::lsb_first, SYNC_BITS - lsb}};
  bool found = false;
  for (const SyncMatch& f : forms)
    if (f.errors <= e && (!found || f.errors < match.errors)) {
      match = f;
      found = true;
    }
  return found;
}

// Syncs kept for the gap of `gap` frame spacings after a good frame.
constexpr std::uint64_t slip_tolerance(std::uint64_t gap) noexcept {
  return std::min<std::uint64_t>(SLIP_BITS_PER_FRAME * gap, SLIP_MAX_BITS);
}

// Whether the word beside a frame looked like fill.
enum class Fill { seen, absent, unseen };

// What a candidate off the spacing turned out to be.
enum class Verdict {
  wait,            // its body, or its partner a spacing on, has not come in yet
  passed,          // not looked at: the search's credit ran out
  passed_stretch,  // nor the next SKIP_BITS: a stretch dense with matches
  chance,          // a chance match (or a damaged frame with nothing to show it real)
  held,            // bad, the capture starting inside its preamble: held for the first good frame
  damaged,         // bad, fill on both sides: held too, and nothing starts inside it
  believed,        // a good frame: in `frame`
};

}  // namespace

struct FrameScanner::State {
  // What the scanner is doing (each state entered by its enter_ function):
  //   hunting    no good frame yet: every position is searched, damaged
  //              frames are held for the first good one to place;
  //   expecting  a good frame has just settled: its successor is looked
  //              for where the spacing puts it before anything else;
  //   bridging   that failed: every position up to the next place on the
  //              spacing is searched, then that place's window is judged,
  //              and so on, place by place, until a good frame settles.
  enum class Phase { hunting, expecting, bridging };

  using ConvertFn = void (State::*)(const std::uint8_t*, std::size_t) noexcept;

  explicit State(const ScanOptions& o)
      : options(o),
        max_errors(std::min(o.max_sync_errors, MAX_SYNC_ERRORS)),
        convert(conversion_for(o)),
        budget(max_errors) {}

  ScanOptions options;
  unsigned max_errors;
  ConvertFn convert;  // the packing and decoding, chosen once

  // Capture bytes not yet making a whole word.
  std::uint8_t part[64];
  std::size_t part_len = 0;
  std::uint64_t line_prev = 0;   // the last line word, for the descrambler
  std::uint64_t level_prev = 0;  // the last word before NRZI decoding

  // The decoded bits: win[0]'s first bit is bit `base` of the stream, and
  // `end` is where the bits that came in so far stop.  Two words more than
  // the window, so that a read across the last word stays inside.
  std::uint64_t win[WINDOW_WORDS + 2] = {};
  std::size_t words = 0;
  std::uint64_t base = 0;
  std::uint64_t end = 0;
  bool finished = false;

  Phase phase = Phase::hunting;
  // Where the search goes on: nothing before it is looked at again.
  std::uint64_t next = 0;
  // The last good frame's place and block, and how many spacings after it
  // the place now judged lies (bridging).
  std::uint64_t anchor = 0;
  std::int64_t anchor_block = 0;
  std::uint64_t gap = 1;

  Budget budget;
#if !defined(BRAXEL_SCAN_COMPACT)
  // The sync kernel's mask of the word starting at bit `mask_at`, kept so
  // that a word dense with candidates is counted once (the build for size
  // counts it again).
  std::uint64_t mask_at = ~std::uint64_t{0};
  std::uint64_t mask_bits = 0;
#endif

  ScannedFrame frame;
  ScannedFrame pending[PENDING_MAX];
  std::size_t pending_count = 0;
  std::size_t pending_head = 0;

  static ConvertFn conversion_for(const ScanOptions& o) noexcept;
  template <BitPacking Packing, bool Descramble, bool Nrzi>
  void convert_as(const std::uint8_t* p, std::size_t count) noexcept;
  void convert_any(const std::uint8_t* p, std::size_t count) noexcept;
  void take_groups(const std::uint8_t* p, std::size_t count) noexcept { (this->*convert)(p, count); }
  std::size_t group() const noexcept { return options.packing == BitPacking::unpacked ? 64 : 8; }
  void compact() noexcept;

  std::uint64_t bits64(std::uint64_t pos) const noexcept;
  bool find_candidate(std::uint64_t from, std::uint64_t to, std::uint64_t& pos, SyncMatch& match) noexcept;
  void decode(std::uint64_t pos, const SyncMatch& match) noexcept;
  Fill fill_at(std::uint64_t at, const SyncMatch& match) const noexcept;
  static std::uint64_t fill_word(const SyncMatch& match) noexcept;
  void count_fill(std::uint64_t pos, const SyncMatch& match) noexcept;
  Fill fill_before(std::uint64_t pos, const SyncMatch& match) const noexcept {
    return pos >= FILL_BITS && pos - FILL_BITS >= base ? fill_at(pos - FILL_BITS, match) : Fill::unseen;
  }
  Fill fill_after(std::uint64_t pos, const SyncMatch& match) const noexcept {
    return pos + BODY_BITS + FILL_BITS <= end ? fill_at(pos + BODY_BITS, match) : Fill::unseen;
  }
  // The body and the fill after it are in, or will never be.
  bool body_ready(std::uint64_t pos) const noexcept { return finished || pos + BODY_BITS + FILL_BITS <= end; }
  bool window_ready(std::uint64_t hi) const noexcept { return body_ready(hi); }
  std::uint64_t search_limit() const noexcept { return end >= SYNC_LEN ? end - SYNC_LEN + 1 : 0; }

  Verdict judge(std::uint64_t pos, const SyncMatch& match);
  bool partner_vouches(std::uint64_t pos);
  bool lone_match(std::uint64_t pos, unsigned errors);
  bool anchors_spacing();
  bool settles_run();
  bool inside_a_frame(std::uint64_t pos);
  bool check_window(std::uint64_t lo, std::uint64_t hi, std::uint64_t at, bool good_only);

  void process(FrameSink& sink);
  bool step_hunting(FrameSink& sink);
  bool step_expecting(FrameSink& sink);
  bool step_bridging(FrameSink& sink);
  bool search_off_grid(std::uint64_t limit);
  void judge_window(FrameSink& sink, std::uint64_t lo, std::uint64_t hi, std::uint64_t at);

  void enter_first_frame(FrameSink& sink);
  void enter_expecting(FrameSink& sink, std::int64_t block);
  void enter_bridging() noexcept { phase = Phase::bridging; }
  void enter_next_place(std::uint64_t hi) noexcept;

  void report(FrameSink& sink, std::int64_t block);
  void remember_pending() noexcept;

  void feed(const std::uint8_t* data, std::size_t n, FrameSink& sink);
  // Takes bytes into `part` until it holds a whole group (converted then),
  // or the bytes run out.
  void take_part(const std::uint8_t*& data, std::size_t& n) noexcept;
  void process_if_full(FrameSink& sink) {
    if (words == WINDOW_WORDS) {
      process(sink);
      compact();
    }
  }
  void finish(FrameSink& sink);
  LineCoding coding() const noexcept;
};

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
    if (options.descramble) {
      bits = descramble_word(line, line_prev);
      line_prev = line;
    }
    if (options.nrzi) {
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
  return TABLE[static_cast<int>(o.packing)][o.descramble ? 1 : 0][o.nrzi ? 1 : 0];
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
  frame.polarity = match.polarity;
  frame.order = match.order;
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

// The fill word in the frame's form.
std::uint64_t FrameScanner::State::fill_word(const SyncMatch& match) noexcept {
  std::uint64_t fill = 0;
  for (int i = 0; i < 8; ++i) fill = (fill << 8) | FRAME_FILL;
  if (match.order == BitOrder::lsb_first) fill = reverse_byte_bits(fill);
  if (match.polarity == Polarity::inverted) fill = ~fill;
  return fill;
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
  frame.coding = coding();
}

// Whether the 64 bits at `at` are fill bytes in the frame's form, within
// 12 bits: line errors there (three data bits each behind the descrambler)
// leave fill fill, while any other byte over and over that differs from
// every rotation of ours in two bits or more (0x7E, 0x00, 0x55 ...) is not
// ours.  Random bits pass one time in about four million.
Fill FrameScanner::State::fill_at(std::uint64_t at, const SyncMatch& match) const noexcept {
  return popcount64(bits64(at) ^ fill_word(match)) <= FILL_ACCEPTED ? Fill::seen : Fill::absent;
}

// --- Deciding what is a frame -----------------------------------------------------

// A candidate off the spacing of good frames (none found yet, or a slip
// too large to follow).  One good CRC in 65,536 chance matches proves
// nothing, so a good frame there is believed on more evidence:
//   - fill before its sync word.  Only that side: a chance match inside a
//     damaged frame can reach with its "block" into the postamble and read
//     fill as its CRC and fill after it;
//   - where the capture starts inside its preamble, fill after it, or its
//     good CRC alone where the capture holds neither side;
//   - else a second good frame a spacing on, itself no chance match inside
//     a frame: a sender whose fill is not ours, or fill the line damaged.
// A bad one with fill on both sides is a damaged frame, and no frame starts
// inside its fields.
Verdict FrameScanner::State::judge(std::uint64_t pos, const SyncMatch& match) {
  if (!body_ready(pos)) return Verdict::wait;
  const Fill before = fill_before(pos, match);
  const Fill after = before == Fill::absent ? Fill::absent : fill_after(pos, match);
  // Only what came in decides, never how the capture was cut into pieces:
  // the credit is spent once everything the candidate needs is in.
  if (before == Fill::absent || (before == Fill::unseen && after == Fill::absent)) {
    const std::uint64_t partner_hi = pos + FRAME_BITS + slip_tolerance(1);
    if (!finished && partner_hi + BODY_BITS + FILL_BITS > end) return Verdict::wait;
    if (!budget.afford(pos, CHECK_COST + DECODE_COST)) return Verdict::passed_stretch;
    decode(pos, match);
    if (!frame.good) return before == Fill::unseen ? Verdict::held : Verdict::chance;
    if (!partner_vouches(pos)) return Verdict::chance;
    decode(pos, match);
    return Verdict::believed;
  }
  // Fill on both sides is a frame, good or bad, and costs nothing: nothing
  // inside it is looked at after it.  Fill before alone is a frame whose
  // postamble was hit, or a chance match in fill.
  const bool framed = after != Fill::absent;
  if (!framed && !budget.afford(pos, CHECK_COST + DECODE_COST)) return Verdict::passed;
  decode(pos, match);
  if (frame.good) return Verdict::believed;
  if (before == Fill::unseen) return Verdict::held;
  return framed && (DAMAGED_SKIP_BITS == 1 || lone_match(pos, match.errors)) ? Verdict::damaged : Verdict::chance;
}

// Whether no better sync match (fewer errors than `errors`) starts within
// a sync word after `pos`.  A match a few bits before a frame's sync word
// (a far error limit makes them) sees fill on both sides as well, since
// the fill byte's bits reversed are one of its rotations: the frame itself
// is then the next, and nearer the word.  A worse one after it proves
// nothing: the block's own first bytes make one about 4 times in 100,000,
// and a frame dropped for it would shift the capture's numbering.
bool FrameScanner::State::lone_match(std::uint64_t pos, unsigned errors) {
  const std::uint64_t to = std::min(pos + SYNC_LEN + 1, search_limit());
  std::uint64_t at = 0;
  SyncMatch match{};
  for (std::uint64_t from = pos + 1; from < to && find_candidate(from, to, at, match); from = at + 1)
    if (match.errors < errors) return false;
  return true;
}

// Whether the damaged frame in `frame` places the spacing as firmly as a
// good one: its sync word clean and fill on both sides of it.
bool FrameScanner::State::anchors_spacing() {
  if (frame.good || !frame.complete || frame.sync_errors > CLEAN_SYNC_ERRORS) return false;
  const SyncMatch match{frame.polarity, frame.order, frame.sync_errors};
  return fill_before(frame.bit_offset, match) == Fill::seen && fill_after(frame.bit_offset, match) == Fill::seen;
}

// While hunting: whether the damaged frame in `frame`, with the ones held
// before it, makes a run of RUN_FRAMES on one spacing, each a spacing
// after the one before (a frame lost between them breaks it).
bool FrameScanner::State::settles_run() {
  if (RUN_FRAMES < 2 || pending_count + 1 < RUN_FRAMES || !anchors_spacing()) return false;
  std::uint64_t at = frame.bit_offset;
  std::size_t found = 1;
  for (std::size_t n = pending_count; n > 0 && found < RUN_FRAMES; --n) {
    const ScannedFrame& p = pending[(pending_head + n - 1) % PENDING_MAX];
    const std::uint64_t d = at - p.bit_offset;
    if (d + SLIP_BITS_PER_FRAME < FRAME_BITS) continue;  // a candidate inside the spacing
    if (d > FRAME_BITS + SLIP_BITS_PER_FRAME) break;
    at = p.bit_offset;
    ++found;
  }
  return found == RUN_FRAMES;
}

// Whether a good frame sits a spacing after `pos` (within one spacing's
// slip) that is not a chance match inside a frame with fill before it.
bool FrameScanner::State::partner_vouches(std::uint64_t pos) {
  const std::uint64_t at = pos + FRAME_BITS, tol = slip_tolerance(1);
  return check_window(at - tol, at + tol, at, true) && !inside_a_frame(frame.bit_offset);
}

// Whether a sync word with fill before it starts less than a frame's body
// before `pos`, so that `pos` lies inside that frame's fields.
bool FrameScanner::State::inside_a_frame(std::uint64_t pos) {
  const std::uint64_t from = pos > BODY_BITS && pos - BODY_BITS > base + FILL_BITS ? pos - BODY_BITS + 1 : base + FILL_BITS;
  std::uint64_t at = 0;
  SyncMatch match{};
  for (std::uint64_t p = from; p < pos && find_candidate(p, pos, at, match); p = at + 1)
    if (fill_before(at, match) == Fill::seen) return true;
  return false;
}

// Looks at the candidates in [lo, hi] for the expected place of a frame.
// Leaves in `frame` the first good one, or else (unless good_only) the
// best bad one: fewest sync errors, then nearest to `at`.  Says whether
// `frame` holds one.
bool FrameScanner::State::check_window(std::uint64_t lo, std::uint64_t hi, std::uint64_t at,
                                       bool good_only) {
  const std::uint64_t to = std::min(hi + 1, search_limit());
  std::uint64_t best = 0, best_dev = 0;
  SyncMatch best_match{};
  bool have = false;
  std::uint64_t pos = 0;
  SyncMatch match{};
  for (std::uint64_t from = lo; from < to && find_candidate(from, to, pos, match); from = pos + 1) {
    decode(pos, match);
    if (frame.good) return true;
    const std::uint64_t dev = pos > at ? pos - at : at - pos;
    if (!have || match.errors < best_match.errors || (match.errors == best_match.errors && dev < best_dev)) {
      have = true;
      best = pos;
      best_dev = dev;
      best_match = match;
    }
  }
  if (!have || good_only) return false;
  decode(best, best_match);
  return true;
}

void FrameScanner::State::report(FrameSink& sink, std::int64_t block) {
  frame.block = block;
  sink.frame(frame);
}

// A bad frame held until the first good one places it.  Where more come
// than are held, the second oldest is let go, never the oldest: without a
// manifest a capture is numbered from its earliest frame, and the rest are
// damaged copies the nearest to the good frame.
void FrameScanner::State::remember_pending() noexcept {
  if (pending_count == PENDING_MAX) {
    if (PENDING_MAX == 1) return;
    pending[(pending_head + 1) % PENDING_MAX] = pending[pending_head];
    pending_head = (pending_head + 1) % PENDING_MAX;
    --pending_count;
  }
  pending[(pending_head + pending_count) % PENDING_MAX] = frame;
  ++pending_count;
}

// --- The states and their entries -------------------------------------------------

// A good frame settles: it is reported as `block` and its successor is
// expected a spacing on.  Nothing inside its fields is looked at.
void FrameScanner::State::enter_expecting(FrameSink& sink, std::int64_t block) {
  report(sink, block);
  phase = Phase::expecting;
  anchor = frame.bit_offset;
  anchor_block = block;
  gap = 1;
  next = anchor + BODY_BITS;
}

// The first good frame: block 0.  Bad frames held before it count where
// they sit on its spacing, one per place, the nearest to it.
void FrameScanner::State::enter_first_frame(FrameSink& sink) {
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
  enter_expecting(sink, 0);
}

// The place after `hi` is judged next, with the tolerance one more spacing
// of slip allows.
void FrameScanner::State::enter_next_place(std::uint64_t hi) noexcept {
  next = std::max(next, hi + 1);
  ++gap;
  phase = Phase::bridging;
}

// Searches [next, limit) off the spacing: true with a frame judge()
// believes in `frame`; false where the search reached the limit, or stopped
// (`next` left there) for bits still to come.  While hunting, bad frames are
// held for the first good one.
bool FrameScanner::State::search_off_grid(std::uint64_t limit) {
  while (next < limit) {
    std::uint64_t pos = 0;
    SyncMatch match{};
    if (!find_candidate(next, limit, pos, match)) {
      next = limit;
      return false;
    }
    const Verdict v = judge(pos, match);
    if (v == Verdict::wait) {
      next = pos;
      return false;
    }
    if (v == Verdict::believed) return true;
    if (v == Verdict::damaged && phase == Phase::hunting && settles_run()) return true;
    if ((v == Verdict::damaged || v == Verdict::held) && phase == Phase::hunting) remember_pending();
    next = pos + (v == Verdict::damaged ? DAMAGED_SKIP_BITS : v == Verdict::passed_stretch ? SKIP_BITS : 1);
  }
  return false;
}

bool FrameScanner::State::step_hunting(FrameSink& sink) {
  if (!search_off_grid(search_limit())) return false;
  enter_first_frame(sink);
  return true;
}

// Right after a good frame, the next one is looked for where the spacing
// puts it before anything else.  Found good there, the stretch between the
// two holds no other frame (one would overlap it), so it is skipped unread.
bool FrameScanner::State::step_expecting(FrameSink& sink) {
  const std::uint64_t at = anchor + FRAME_BITS, tol = slip_tolerance(1);
  if (!window_ready(at + tol)) return false;
#if !defined(BRAXEL_SCAN_COMPACT)
  // The exact place first, without the search (which the build for size
  // leaves to check_window alone).
  SyncMatch match{};
  if (at + SYNC_LEN <= end && closest_form(static_cast<std::uint32_t>(bits64(at) >> 32), max_errors, match)) {
    decode(at, match);
    if (frame.good) {
      enter_expecting(sink, anchor_block + 1);
      return true;
    }
  }
#endif
  if (check_window(at - tol, at + tol, at, true)) {
    enter_expecting(sink, anchor_block + 1);
    return true;
  }
  enter_bridging();
  return true;
}

// The window of the place on the spacing: a good frame there settles; else
// the best bad one is that place's frame.
void FrameScanner::State::judge_window(FrameSink& sink, std::uint64_t lo, std::uint64_t hi, std::uint64_t at) {
  const std::int64_t block = anchor_block + static_cast<std::int64_t>(gap);
  if (lo <= hi && check_window(lo, hi, at, false)) {
    if (frame.good) {
      enter_expecting(sink, block);
      return;
    }
    if (anchors_spacing()) {
      // The place of a damaged frame with a clean sync word and fill around
      // it is as sure as a good frame's: the slip allowed starts again from
      // it, and a run of damaged frames follows a drifting clock.
      report(sink, block);
      anchor = frame.bit_offset;
      anchor_block = block;
      gap = 1;
      next = std::max(next, anchor + BODY_BITS);
      return;
    }
    report(sink, block);
  }
  enter_next_place(hi);
}

bool FrameScanner::State::step_bridging(FrameSink& sink) {
  const std::uint64_t at = anchor + FRAME_BITS * gap;
  const std::uint64_t tol = slip_tolerance(gap);
  const std::uint64_t lo = at - tol, hi = at + tol;
  // Every place before the window is searched first: a good frame off the
  // spacing (a slip larger than the tolerance, a cut in the capture) takes
  // over the numbering by the nearest place on the spacing.
  if (search_off_grid(std::min(lo, search_limit()))) {
    const std::uint64_t steps = divide(frame.bit_offset - anchor + FRAME_BITS / 2, static_cast<std::uint32_t>(FRAME_BITS));
    enter_expecting(sink, anchor_block + static_cast<std::int64_t>(steps));
    return true;
  }
  if (next < lo || !window_ready(hi)) return false;
  if (search_limit() <= lo) return false;  // the capture ended before the window
  judge_window(sink, std::max(lo, next), hi, at);
  return true;
}

void FrameScanner::State::process(FrameSink& sink) {
  for (;;) {
    bool more = false;
    switch (phase) {
      case Phase::hunting: more = step_hunting(sink); break;
      case Phase::expecting: more = step_expecting(sink); break;
      case Phase::bridging: more = step_bridging(sink); break;
    }
    if (!more) return;
  }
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
  return options.descramble ? (options.nrzi ? LineCoding::g3ruh_nrzi : LineCoding::g3ruh)
                            : (options.nrzi ? LineCoding::nrzi : LineCoding::plain);
}

// --- Finding the line coding ------------------------------------------------------

#if !defined(BRAXEL_SCAN_COMPACT)
// One scan per coding, each reporting into a sink of its own that holds its
// frames back.  A coding's first good frame is settled once every other
// coding has searched past it without one, or found its own later: the
// choice depends on the capture alone, never on how it was cut into
// pieces.  Until then a coding holds back no more than the frames of the
// few spacings the others lag behind.
struct FrameScanner::Trials {
  static constexpr int CODINGS = 4;

  class Held final : public FrameSink {
   public:
    std::vector<ScannedFrame> frames;
    bool found = false;
    std::uint64_t first_good = 0;
    // A coding is found by its first frame that places the spacing: the
    // first good one, or the last of a run of damaged ones (block 0).
    void frame(const ScannedFrame& f) override {
      if (!found && (f.good || f.block == 0)) {
        found = true;
        first_good = f.bit_offset;
      }
      frames.push_back(f);
    }
  };

  explicit Trials(const ScanOptions& o) {
    for (int i = 0; i < CODINGS; ++i) {
      ScanOptions t = o;
      t.descramble = i == 1 || i == 3;
      t.nrzi = i >= 2;
      scans[i] = std::make_unique<State>(t);
    }
    convert = conversion_for(o.packing);
  }

  // Every coding's words from one reading of the capture: each group's
  // line word is made once, and the four decodings of it written side by
  // side, into each scan's window just as its own conversion would.
  template <BitPacking Packing>
  static void convert_all(State* const* s, const std::uint8_t* p, std::size_t count) noexcept {
    constexpr std::size_t GROUP = Packing == BitPacking::unpacked ? 64 : 8;
    std::uint64_t* plain = s[0]->win + s[0]->words;
    std::uint64_t* g3ruh = s[1]->win + s[1]->words;
    std::uint64_t* nrzi = s[2]->win + s[2]->words;
    std::uint64_t* both = s[3]->win + s[3]->words;
    if (count == 0) return;
    for (std::size_t i = 0; i < count; ++i, p += GROUP) plain[i] = line_word<Packing>(p);
    // Word 0 from the words before (the line word, and the levels before
    // NRZI: the line itself, or the descrambled bits); the rest from the
    // words just made, in loops the compiler runs over several at a time.
    g3ruh[0] = descramble_word(plain[0], s[1]->line_prev);
    nrzi[0] = nrzi_decode_word(plain[0], s[2]->level_prev);
    both[0] = nrzi_decode_word(g3ruh[0], s[3]->level_prev);
    for (std::size_t i = 1; i < count; ++i) g3ruh[i] = descramble_word(plain[i], plain[i - 1]);
    for (std::size_t i = 1; i < count; ++i) nrzi[i] = nrzi_decode_word(plain[i], plain[i - 1]);
    for (std::size_t i = 1; i < count; ++i) both[i] = nrzi_decode_word(g3ruh[i], g3ruh[i - 1]);
    s[1]->line_prev = s[3]->line_prev = plain[count - 1];
    s[2]->level_prev = plain[count - 1];
    s[3]->level_prev = g3ruh[count - 1];
    for (int k = 0; k < CODINGS; ++k) {
      s[k]->words += count;
      s[k]->end += 64 * count;
    }
  }

  using ConvertAllFn = void (*)(State* const*, const std::uint8_t*, std::size_t) noexcept;
  static ConvertAllFn conversion_for(BitPacking packing) noexcept {
    switch (packing) {
      case BitPacking::msb_first: return &convert_all<BitPacking::msb_first>;
      case BitPacking::lsb_first: return &convert_all<BitPacking::lsb_first>;
      case BitPacking::unpacked: break;
    }
    return &convert_all<BitPacking::unpacked>;
  }

  // Feeds every scan the same bytes, as each one's feed() would take them:
  // whole groups converted together, as many as the fullest window has
  // room for, and each window processed when full.
  void feed(const std::uint8_t* data, std::size_t n) {
    State* s[CODINGS];
    for (int k = 0; k < CODINGS; ++k) s[k] = scans[k].get();
    const std::size_t g = s[0]->group();
    while (n > 0) {
      if (s[0]->part_len > 0 || n < g) {
        // Every scan holds the same part: each takes the bytes that finish it.
        const std::uint8_t* d = data;
        std::size_t left = n;
        for (int k = 0; k < CODINGS; ++k) {
          d = data;
          left = n;
          s[k]->take_part(d, left);
        }
        data = d;
        n = left;
      } else {
        std::size_t room = WINDOW_WORDS;
        for (int k = 0; k < CODINGS; ++k) room = std::min(room, WINDOW_WORDS - s[k]->words);
        const std::size_t count = std::min(n / g, room);
        convert(s, data, count);
        data += count * g;
        n -= count * g;
      }
      for (int k = 0; k < CODINGS; ++k) s[k]->process_if_full(held[k]);
    }
    for (int k = 0; k < CODINGS; ++k) {
      s[k]->process(held[k]);
      s[k]->compact();
    }
  }

  // The coding chosen, or -1 while that is not known.
  int chosen() const noexcept {
    int best = -1;
    for (int i = 0; i < CODINGS; ++i)
      if (held[i].found && (best < 0 || held[i].first_good < held[best].first_good)) best = i;
    if (best < 0) return -1;
    for (int i = 0; i < CODINGS; ++i)
      if (!held[i].found && !scans[i]->finished && scans[i]->next <= held[best].first_good) return -1;
    return best;
  }

  std::unique_ptr<State> scans[CODINGS];
  Held held[CODINGS];
  ConvertAllFn convert;
};
#else
struct FrameScanner::Trials {};
#endif

// --- The interface ---------------------------------------------------------------

FrameScanner::FrameScanner(const ScanOptions& options) {
#if !defined(BRAXEL_SCAN_COMPACT)
  if (options.find_coding) {
    trials_ = std::make_unique<Trials>(options);
    return;
  }
#endif
  state_ = std::make_unique<State>(options);
}

FrameScanner::~FrameScanner() = default;

void FrameScanner::feed(const std::uint8_t* data, std::size_t n, FrameSink& sink) {
  if (state_ != nullptr) {
    state_->feed(data, n, sink);
    return;
  }
#if !defined(BRAXEL_SCAN_COMPACT)
  if (trials_ == nullptr) return;
  trials_->feed(data, n);
  choose_coding(sink);
#endif
}

void FrameScanner::finish(FrameSink& sink) {
  if (state_ != nullptr) {
    state_->finish(sink);
    return;
  }
#if !defined(BRAXEL_SCAN_COMPACT)
  if (trials_ == nullptr) return;
  for (int i = 0; i < Trials::CODINGS; ++i) trials_->scans[i]->finish(trials_->held[i]);
  choose_coding(sink);
  trials_.reset();  // no coding held a good frame
#endif
}

// Once a coding is chosen, its frames held back go to `sink` and it scans
// on alone.
void FrameScanner::choose_coding(FrameSink& sink) {
#if !defined(BRAXEL_SCAN_COMPACT)
  const int i = trials_->chosen();
  if (i < 0) return;
  for (const ScannedFrame& f : trials_->held[i].frames) sink.frame(f);
  state_ = std::move(trials_->scans[i]);
  trials_.reset();
#else
  (void)sink;
#endif
}

bool FrameScanner::coding(LineCoding& found) const noexcept {
  if (state_ == nullptr) return false;
  found = state_->coding();
  return true;
}

bool scanner_finds_coding() noexcept {
#if defined(BRAXEL_SCAN_COMPACT)
  return false;
#else
  return true;
#endif
}

}  // namespace braxel
