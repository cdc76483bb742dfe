#pragma once
// A simulated line for the scanner's tests, fuzz target and benchmarks:
// frames made from blocks, sent over a G3RUH modem link and captured, with
// whatever goes wrong on the way.  Everything works bit by bit, written
// apart from the scanner, so that the two check each other; the simulator
// knows where every frame went and what it carried.  Only test and
// measuring programs include this.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

#include "frame/block_crc.h"
#include "frame/frame_scanner.h"
#include "frame/frame_format.h"
#include "frame/line_coding.h"

namespace braxel::test {

// One bit slip: `bits` line bits inserted (positive) or lost (negative)
// in frame `after`'s postamble.
struct Slip {
  std::size_t after;
  int bits;
};

struct Channel {
  unsigned seed = 1;
  std::size_t frames = 4;
  // The sender's line coding: NRZI coded before the scrambler, the frame
  // bytes in `order`.  Polarity inverted: the receiver inverts the line,
  // which shows in the frames found only where the coding puts polarity on
  // the line (LineCoding::polarity_on_line()).
  LineCoding coding;
  BitPacking packing = BitPacking::msb_first;
  std::size_t lead_bits = 0;             // random line bits before the first frame
  std::size_t tail_bits = 0;             // and after the last
  std::vector<std::size_t> drowned;      // frames replaced by random bits
  std::vector<std::size_t> damaged;      // frames with one line bit flipped in their block
  std::vector<Slip> slips;
  double ber = 0;                        // independent line bit errors
  std::size_t bursts = 0;                // bursts of 64 line bits, each bit flipped with p = 1/2
  std::size_t cut_head = 0;              // line bits the capture lacks at the start
  std::size_t cut_tail = 0;              // and at the end
  int fill = FRAME_FILL;                 // the sender's fill byte; RANDOM_FILL: random bytes
};

inline constexpr int RANDOM_FILL = -1;

// The frame layout in line bits.
inline constexpr std::size_t SPACING_BITS = FRAME_LEN * 8;
inline constexpr std::size_t SYNC_START_BITS = SYNC_OFFSET * 8;     // within a frame
inline constexpr std::size_t SYNC_WORD_BITS = FRAME_SYNC.size() * 8;
inline constexpr std::size_t BODY_LINE_BITS = (POSTAMBLE_OFFSET - SYNC_OFFSET) * 8;  // sync word to CRC
inline constexpr std::size_t FILL_LOOKED_AT = 64;  // fill bits the scanner looks at beside a frame

// What the simulator knows of one frame it sent.
struct SentFrame {
  std::array<std::uint8_t, BLOCK_LEN> data{};
  // Where its sync word starts in the capture's bit stream, an index into
  // a capture held in memory; meaningless unless `present`.
  std::size_t bit_offset = 0;
  bool present = false;   // its sync word is whole in the capture
  bool complete = false;  // and so are its block and CRC
  // Complete, no error, slip or drowning reached its sync word, block or CRC,
  // and there is evidence beside it that the scanner looks for before it
  // believes a good CRC off the spacing: the eight fill bytes before its
  // sync word untouched (or, where the capture starts inside them, those
  // after its CRC, where the capture holds them), or a neighbour a spacing
  // away (within one spacing's slip) that is complete and untouched in its
  // sync word, block and CRC too.  The first bits the descrambler and NRZI decoder
  // put out depend on line bits before the capture, so bits there count as
  // touched: a frame whose sync word starts among them is present, and the
  // scanner may well find it good (its sync word within the error limit),
  // but it is not intact.
  bool intact = false;
};

struct Capture {
  std::vector<std::uint8_t> bytes;
  std::vector<SentFrame> frames;
  std::uint64_t bits = 0;  // line bits in the capture
};

// The frame around `block`, as the writer lays it out, CRC by its bitwise
// definition.
inline std::vector<std::uint8_t> frame_bytes(const std::array<std::uint8_t, BLOCK_LEN>& block) {
  std::vector<std::uint8_t> f(FRAME_LEN, FRAME_FILL);
  std::copy(FRAME_SYNC.begin(), FRAME_SYNC.end(), f.begin() + SYNC_OFFSET);
  std::copy(block.begin(), block.end(), f.begin() + BLOCK_OFFSET);
  std::uint16_t crc = CRC_INIT;
  for (const std::uint8_t b : block) crc = block_crc_step(crc, b);
  f[CRC_OFFSET] = static_cast<std::uint8_t>(crc >> 8);
  f[CRC_OFFSET + 1] = static_cast<std::uint8_t>(crc & 0xFF);
  return f;
}

// The G3RUH scrambler over line bits, from the register `state` (bit k:
// the output k + 1 bits back).
inline std::vector<std::uint8_t> scramble_bits(const std::vector<std::uint8_t>& in, std::uint32_t state) {
  std::vector<std::uint8_t> out(in.size());
  for (std::size_t n = 0; n < in.size(); ++n) out[n] = static_cast<std::uint8_t>(scramble_bit(state, in[n]));
  return out;
}

// NRZI as HDLC codes it: a 0 changes the level, a 1 keeps it.
inline std::vector<std::uint8_t> nrzi_encode(const std::vector<std::uint8_t>& in) {
  std::vector<std::uint8_t> out(in.size());
  unsigned level = 0;
  for (std::size_t n = 0; n < in.size(); ++n) {
    if (in[n] == 0) level ^= 1u;
    out[n] = static_cast<std::uint8_t>(level);
  }
  return out;
}

inline std::vector<std::uint8_t> pack_bits(const std::vector<std::uint8_t>& bits, BitPacking packing) {
  if (packing == BitPacking::unpacked) return bits;
  std::vector<std::uint8_t> bytes(bits.size() / 8);
  for (std::size_t i = 0; i < bytes.size(); ++i)
    for (unsigned k = 0; k < 8; ++k) {
      const unsigned shift = packing == BitPacking::msb_first ? 7 - k : k;
      bytes[i] = static_cast<std::uint8_t>(bytes[i] | (bits[8 * i + k] << shift));
    }
  return bytes;
}

inline Capture simulate(const Channel& ch) {
  std::mt19937_64 rng(ch.seed);
  auto random_bit = [&] { return static_cast<std::uint8_t>(rng() & 1); };
  Capture cap;
  cap.frames.resize(ch.frames);

  // The data bits, each frame's bytes in the order they go out, and where
  // each frame's sync word starts among them (moved by the slips before it).
  constexpr std::size_t SPACING = SPACING_BITS;
  std::vector<std::uint8_t> bits;
  std::vector<std::ptrdiff_t> offset(ch.frames);
  for (std::size_t i = 0; i < ch.lead_bits; ++i) bits.push_back(random_bit());
  for (std::size_t f = 0; f < ch.frames; ++f) {
    for (auto& b : cap.frames[f].data) b = static_cast<std::uint8_t>(rng());
    auto bytes = frame_bytes(cap.frames[f].data);
    if (ch.fill != FRAME_FILL)
      for (std::size_t i = 0; i < FRAME_LEN; ++i)
        if (i < SYNC_OFFSET || i >= POSTAMBLE_OFFSET)
          bytes[i] = static_cast<std::uint8_t>(ch.fill == RANDOM_FILL ? rng() : static_cast<unsigned>(ch.fill));
    offset[f] = static_cast<std::ptrdiff_t>(bits.size() + SYNC_START_BITS);
    const bool drown = std::find(ch.drowned.begin(), ch.drowned.end(), f) != ch.drowned.end();
    for (const std::uint8_t byte : bytes)
      for (unsigned k = 0; k < 8; ++k) {
        const unsigned shift = ch.coding.order == BitOrder::msb_first ? 7 - k : k;
        bits.push_back(drown ? random_bit() : static_cast<std::uint8_t>((byte >> shift) & 1u));
      }
  }
  for (std::size_t i = 0; i < ch.tail_bits; ++i) bits.push_back(random_bit());

  // Marks of harm, per data bit, carried through the slips.
  std::vector<std::uint8_t> harm(bits.size(), 0);
  for (const std::size_t f : ch.drowned)
    std::fill_n(harm.begin() + offset[f] - static_cast<std::ptrdiff_t>(SYNC_START_BITS), SPACING, 1);

  if (ch.coding.nrzi) bits = nrzi_encode(bits);
  if (ch.coding.descramble) bits = scramble_bits(bits, static_cast<std::uint32_t>(rng() & SCRAMBLER_REGISTER));
  if (ch.coding.polarity == Polarity::inverted)
    for (auto& b : bits) b ^= 1u;

  // Slips, from the last so that earlier places stay put.
  std::vector<Slip> slips = ch.slips;
  std::sort(slips.begin(), slips.end(), [](const Slip& a, const Slip& b) { return a.after > b.after; });
  for (const Slip& s : slips) {
    const auto at = static_cast<std::size_t>(offset[s.after]) + (SPACING - SYNC_START_BITS - 8 * 8);
    if (s.bits > 0) {
      std::vector<std::uint8_t> extra(static_cast<std::size_t>(s.bits));
      for (auto& b : extra) b = random_bit();
      bits.insert(bits.begin() + static_cast<std::ptrdiff_t>(at), extra.begin(), extra.end());
      harm.insert(harm.begin() + static_cast<std::ptrdiff_t>(at), extra.size(), 1);
    } else {
      bits.erase(bits.begin() + static_cast<std::ptrdiff_t>(at),
                 bits.begin() + static_cast<std::ptrdiff_t>(at) - s.bits);
      harm.erase(harm.begin() + static_cast<std::ptrdiff_t>(at),
                 harm.begin() + static_cast<std::ptrdiff_t>(at) - s.bits);
    }
    harm[at] = 1;
    for (std::size_t f = s.after + 1; f < ch.frames; ++f) offset[f] += s.bits;
  }

  // Line errors.
  for (const std::size_t f : ch.damaged) {
    const auto at = static_cast<std::size_t>(offset[f]) + SYNC_WORD_BITS + 8 * 200 + 3;
    bits[at] ^= 1u;
    harm[at] = 1;
  }
  if (ch.ber > 0) {
    std::bernoulli_distribution flip(ch.ber);
    for (std::size_t n = 0; n < bits.size(); ++n)
      if (flip(rng)) {
        bits[n] ^= 1u;
        harm[n] = 1;
      }
  }
  for (std::size_t b = 0; b < ch.bursts && bits.size() > 64; ++b) {
    const std::size_t at = static_cast<std::size_t>(rng() % (bits.size() - 64));
    for (std::size_t n = at; n < at + 64; ++n) {
      if (random_bit()) bits[n] ^= 1u;
      harm[n] = 1;
    }
  }

  // The capture: cut at both ends, whole bytes.
  const std::size_t head = std::min(ch.cut_head, bits.size());
  std::size_t keep = bits.size() - head - std::min(ch.cut_tail, bits.size() - head);
  if (ch.packing != BitPacking::unpacked) keep -= keep % 8;
  bits.erase(bits.begin(), bits.begin() + static_cast<std::ptrdiff_t>(head));
  bits.resize(keep);
  harm.erase(harm.begin(), harm.begin() + static_cast<std::ptrdiff_t>(head));
  harm.resize(keep);
  cap.bits = keep;
  cap.bytes = pack_bits(bits, ch.packing);

  // A line bit's harm reaches data bits up to 17 later through the
  // descrambler and one more through NRZI decoding.
  const auto reach = static_cast<std::ptrdiff_t>(ch.coding.reach());
  const auto total = static_cast<std::ptrdiff_t>(keep);
  const auto body = static_cast<std::ptrdiff_t>(BODY_LINE_BITS);
  const auto fill_bits = static_cast<std::ptrdiff_t>(FILL_LOOKED_AT);
  auto clean = [&](std::ptrdiff_t from, std::ptrdiff_t to) {
    if (from < reach) return false;
    for (std::ptrdiff_t n = from - reach; n < to; ++n)
      if (harm[static_cast<std::size_t>(n)]) return false;
    return true;
  };
  std::vector<std::ptrdiff_t> at(ch.frames);
  std::vector<bool> whole(ch.frames);  // complete, sync word to CRC untouched
  for (std::size_t f = 0; f < ch.frames; ++f) {
    SentFrame& s = cap.frames[f];
    at[f] = offset[f] - static_cast<std::ptrdiff_t>(head);
    s.present = at[f] >= 0 && at[f] + static_cast<std::ptrdiff_t>(SYNC_WORD_BITS) <= total;
    s.complete = s.present && at[f] + body <= total;
    s.bit_offset = s.present ? static_cast<std::size_t>(at[f]) : 0;
    whole[f] = s.complete && clean(at[f], at[f] + body);
  }
  const bool our_fill = ch.fill == FRAME_FILL;
  auto partner = [&](std::size_t f, std::size_t g) {
    const std::ptrdiff_t d = at[g] > at[f] ? at[g] - at[f] : at[f] - at[g];
    const auto slack = static_cast<std::ptrdiff_t>(SLIP_BITS_PER_FRAME);
    return whole[g] && d >= static_cast<std::ptrdiff_t>(SPACING) - slack && d <= static_cast<std::ptrdiff_t>(SPACING) + slack;
  };
  for (std::size_t f = 0; f < ch.frames; ++f) {
    if (!whole[f]) continue;
    const bool after = at[f] + body + fill_bits <= total;
    const bool fill_ok = our_fill && (at[f] >= fill_bits ? clean(at[f] - fill_bits, at[f])
                                                         : !after || clean(at[f] + body, at[f] + body + fill_bits));
    cap.frames[f].intact = fill_ok || (f > 0 && partner(f, f - 1)) || (f + 1 < ch.frames && partner(f, f + 1));
  }
  return cap;
}

}  // namespace braxel::test
