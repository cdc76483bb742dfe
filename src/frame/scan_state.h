#pragma once
// The scanner's state and the limits it works within, shared by the files
// that make it up: scan_input.cpp (feeding and converting), scan_stream.cpp
// (candidates and their decoding), scan_hunt.cpp (the search before the
// first good frame and off the spacing), scan_locked.cpp (the states once
// the spacing is known), scan_coding.cpp (finding the line coding).  Not
// for use outside them.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>

#include "frame/frame_scanner.h"
#include "frame/number_text.h"
#include "frame/scan_words.h"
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
namespace scan {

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

// x / d without 64-bit division (frame/number_text.h).
inline std::uint64_t divide(std::uint64_t x, std::uint32_t d) noexcept {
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
inline bool closest_form(std::uint32_t bits, unsigned e, SyncMatch& match) noexcept {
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

}  // namespace scan

// The scanner's own files name these without their namespace.
using namespace scan;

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

inline std::uint64_t FrameScanner::State::bits64(std::uint64_t pos) const noexcept {
  const std::uint64_t rel = pos - base;
  const auto w = static_cast<std::size_t>(rel / 64);
  const unsigned s = static_cast<unsigned>(rel % 64);
  return s == 0 ? win[w] : (win[w] << s) | (win[w + 1] >> (64 - s));
}

// The fill word in the frame's form.
inline std::uint64_t FrameScanner::State::fill_word(const SyncMatch& match) noexcept {
  std::uint64_t fill = 0;
  for (int i = 0; i < 8; ++i) fill = (fill << 8) | FRAME_FILL;
  if (match.order == BitOrder::lsb_first) fill = reverse_byte_bits(fill);
  if (match.polarity == Polarity::inverted) fill = ~fill;
  return fill;
}

// Whether the 64 bits at `at` are fill bytes in the frame's form, within
// 12 bits: line errors there (three data bits each behind the descrambler)
// leave fill fill, while any other byte over and over that differs from
// every rotation of ours in two bits or more (0x7E, 0x00, 0x55 ...) is not
// ours.  Random bits pass one time in about four million.
inline Fill FrameScanner::State::fill_at(std::uint64_t at, const SyncMatch& match) const noexcept {
  return popcount64(bits64(at) ^ fill_word(match)) <= FILL_ACCEPTED ? Fill::seen : Fill::absent;
}

}  // namespace braxel
