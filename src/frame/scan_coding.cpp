// Finding the line coding: the four codings' words made in one pass over the
// capture's bytes, and the choice between their scans.

#include "frame/scan_coding.h"

#include <algorithm>

#include "frame/scan_words.h"

namespace braxel {

#if !defined(BRAXEL_SCAN_COMPACT)
// Every coding's words from one reading of the capture: each group's
// line word is made once, and the four decodings of it written side by
// side, into each scan's window just as its own conversion would.
template <BitPacking Packing>
void FrameScanner::Trials::convert_all(State* const* s, const std::uint8_t* p, std::size_t count) noexcept {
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

FrameScanner::Trials::ConvertAllFn FrameScanner::Trials::conversion_for(BitPacking packing) noexcept {
  switch (packing) {
    case BitPacking::msb_first: return &convert_all<BitPacking::msb_first>;
    case BitPacking::lsb_first: return &convert_all<BitPacking::lsb_first>;
    case BitPacking::unpacked: break;
  }
  return &convert_all<BitPacking::unpacked>;
}

void FrameScanner::Trials::feed(const std::uint8_t* data, std::size_t n) {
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

int FrameScanner::Trials::chosen() const noexcept {
  int best = -1;
  for (int i = 0; i < CODINGS; ++i)
    if (held[i].found && (best < 0 || held[i].first_good < held[best].first_good)) best = i;
  if (best < 0) return -1;
  for (int i = 0; i < CODINGS; ++i)
    if (!held[i].found && !scans[i]->finished && scans[i]->next <= held[best].first_good) return -1;
  return best;
}
#endif

}  // namespace braxel
