// Feeds arbitrary captures to the frame scanner and checks every frame it
// reports against a receiver that shares no code with it: the capture
// unpacked, descrambled and NRZI-decoded bit by bit, each frame's sync word,
// block and CRC read back from that stream at the place reported, the CRC
// recomputed from its bitwise definition.  The same capture fed in pieces of
// another size must give the same frames.
//
// The last bytes of each input are the choices: the scan options, the piece
// size, and whether the rest is the capture itself or the seed of a
// simulated line (tests/support/test_channel.h) whose frames the scanner must then find:
// every frame the line left intact reported good, at its block number, and
// every frame reported good one the line sent.
//
// Any mismatch traps, so libFuzzer reports it with the input that caused it.
//
// With BRAXEL_SCAN_DIGEST naming a file, each input adds a line there: its
// frames, good frames, the coding found and a digest of every frame's
// fields, for CTest to hold the corpus's reports to those recorded.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "frame/block_crc.h"
#include "frame/frame_scanner.h"
#include "support/test_channel.h"
#include "fuzz_support.h"
#include "test_support.h"

namespace {

using namespace braxel;

// The receiver's own loops teach the fuzzer nothing about the scanner.
#define NOT_COVERED BRAXEL_NOT_COVERED

using fuzz::Choices;

class Collect final : public FrameSink {
 public:
  std::vector<ScannedFrame> frames;
  void frame(const ScannedFrame& f) override { frames.push_back(f); }
};

// The frames, and the line coding they were found in (the options' own
// unless find_coding) where they have one.
std::vector<ScannedFrame> scan(const std::vector<std::uint8_t>& bytes, const ScanOptions& o, std::size_t piece,
                               LineCoding& coding, bool& known) {
  FrameScanner scanner(o);
  Collect sink;
  for (std::size_t at = 0; at < bytes.size(); at += piece)
    scanner.feed(bytes.data() + at, std::min(piece, bytes.size() - at), sink);
  scanner.finish(sink);
  known = scanner.coding(coding);
  return sink.frames;
}

// The capture's bit stream after the receiver's decoding, one bit a byte.
NOT_COVERED std::vector<std::uint8_t> stream_bits(const std::vector<std::uint8_t>& bytes, const ScanOptions& o) {
  std::vector<std::uint8_t> bits;
  if (o.packing == BitPacking::unpacked) {
    for (const std::uint8_t b : bytes) bits.push_back(b & 1u);
  } else {
    for (const std::uint8_t b : bytes)
      for (int k = 0; k < 8; ++k)
        bits.push_back(static_cast<std::uint8_t>((b >> (o.packing == BitPacking::msb_first ? 7 - k : k)) & 1u));
  }
  if (o.coding.descramble) {
    std::uint32_t state = 0;
    for (auto& b : bits) {
      const unsigned in = b;
      b = static_cast<std::uint8_t>((in ^ (state >> 16) ^ (state >> 11)) & 1u);
      state = (state << 1) | in;
    }
  }
  if (o.coding.nrzi) {
    unsigned level = 0;
    for (auto& b : bits) {
      const unsigned now = b;
      b = static_cast<std::uint8_t>(now == level ? 1 : 0);
      level = now;
    }
  }
  return bits;
}

NOT_COVERED unsigned popcount(std::uint32_t x) {
  unsigned n = 0;
  for (; x != 0; x &= x - 1) ++n;
  return n;
}

// A byte of the frame as it reads from the stream at `pos`, undoing the
// frame's polarity and bit order; bits past the end read as zero.
NOT_COVERED std::uint8_t byte_at(const std::vector<std::uint8_t>& bits, std::size_t pos, const ScannedFrame& f) {
  unsigned v = 0;
  for (unsigned k = 0; k < 8; ++k) {
    if (pos + k >= bits.size()) return 0;
    const unsigned bit = bits[pos + k] ^ (f.coding.polarity == Polarity::inverted ? 1u : 0u);
    v |= bit << (f.coding.order == BitOrder::msb_first ? 7 - k : k);
  }
  return static_cast<std::uint8_t>(v);
}

NOT_COVERED void check_frames(const std::vector<std::uint8_t>& bits, const std::vector<ScannedFrame>& frames,
                              const ScanOptions& o) {
  const unsigned limit = std::min(o.max_sync_errors, MAX_SYNC_ERRORS);
  const bool any_good = std::any_of(frames.begin(), frames.end(), [](const ScannedFrame& f) { return f.good; });
  // Nothing is a frame without a good one to place it, or a run of at
  // least three damaged ones on one spacing.
  CHECK(frames.empty() || any_good || frames.size() >= 3);
  for (std::size_t i = 0; i < frames.size(); ++i) {
    const ScannedFrame& f = frames[i];
    CHECK(f.bit_offset + SYNC_BITS <= bits.size());
    const auto at = static_cast<std::size_t>(f.bit_offset);  // inside `bits`, as just checked
    if (i > 0) {
      const ScannedFrame& p = frames[i - 1];
      CHECK(f.bit_offset > p.bit_offset);
      CHECK(f.block >= p.block);
      // Blocks go by the spacing: at most half a spacing off.
      const auto steps = static_cast<std::uint64_t>(f.block - p.block);
      const std::uint64_t d = f.bit_offset - p.bit_offset;
      const std::uint64_t grid = steps * FRAME_BITS;
      CHECK((d > grid ? d - grid : grid - d) <= FRAME_BITS / 2);
    }
    std::uint32_t sync = 0;
    for (unsigned k = 0; k < SYNC_BITS; ++k) sync = (sync << 1) | bits[at + k];
    if (f.coding.polarity == Polarity::inverted) sync = ~sync;
    const std::uint32_t word = f.coding.order == BitOrder::msb_first ? SYNC_WORD_MSB : SYNC_WORD_LSB;
    CHECK(popcount(sync ^ word) == f.sync_errors);
    CHECK(f.sync_errors <= limit);
    CHECK(f.complete == (f.bit_offset + test::BODY_LINE_BITS <= bits.size()));
    std::uint16_t crc = CRC_INIT;
    for (std::size_t b = 0; b < BLOCK_LEN; ++b) {
      const std::uint8_t v = byte_at(bits, at + SYNC_BITS + 8 * b, f);
      CHECK(f.data[b] == v || !f.complete);
      crc = block_crc_step(crc, f.data[b]);
    }
    CHECK(f.crc_computed == crc);
    if (f.complete) {
      const std::size_t crc_at = at + SYNC_BITS + 8 * BLOCK_LEN;
      const unsigned found = (unsigned{byte_at(bits, crc_at, f)} << 8) | unsigned{byte_at(bits, crc_at + 8, f)};
      CHECK(f.crc_found == found);
    }
    CHECK(f.good == (f.complete && f.crc_found == f.crc_computed));
  }
}

// Every frame the simulated line left intact is reported good, numbered as
// the first good frame is.  That one is a frame the line sent, at its place, but
// not always an intact one: a sync word hurt within the error limit, or read
// while the descrambler settles at the start of the capture, still finds its
// frame.  And every good frame is one the line sent, at its place: its data
// the sent data, or differing only where the CRC cannot see (line errors
// that happen to make a multiple of its polynomial); or, where the CRC alone
// decides, a match within a damaged frame's window.
NOT_COVERED void check_truth(const test::Capture& cap, const std::vector<ScannedFrame>& frames) {
  const auto first = std::find_if(frames.begin(), frames.end(), [](const ScannedFrame& f) { return f.good; });
  std::size_t zero = cap.frames.size();
  if (first != frames.end())
    for (std::size_t i = 0; i < cap.frames.size(); ++i)
      if (cap.frames[i].present && cap.frames[i].bit_offset == first->bit_offset) zero = i;
  // A run of damaged frames on the spacing before the first good one is
  // numbered with it, from its earliest frame: the first good frame's own
  // number says where block 0 is.
  if (zero < cap.frames.size()) {
    CHECK(first->block >= 0 && static_cast<std::uint64_t>(first->block) <= zero);
    zero -= static_cast<std::size_t>(first->block);
  }
  for (std::size_t i = 0; i < cap.frames.size(); ++i) {
    if (!cap.frames[i].intact) continue;
    CHECK(zero <= i);
    const auto block = static_cast<std::int64_t>(i - zero);
    const bool found = std::any_of(frames.begin(), frames.end(), [&](const ScannedFrame& f) {
      return f.good && f.block == block && f.bit_offset == cap.frames[i].bit_offset && f.data == cap.frames[i].data;
    });
    CHECK(found);
  }
  for (const ScannedFrame& f : frames) {
    if (!f.good) continue;
    const auto sent = std::find_if(cap.frames.begin(), cap.frames.end(), [&](const test::SentFrame& s) {
      return s.complete && s.bit_offset == f.bit_offset;
    });
    if (sent == cap.frames.end()) {
      // Only the CRC stands between a damaged frame and a match of another
      // form a few bits from it, inside its window on the spacing (far
      // limits make many): one in 65,536 passes.  A frame anywhere else is
      // the scanner's fault.
      const bool near_damaged = std::any_of(cap.frames.begin(), cap.frames.end(), [&](const test::SentFrame& s) {
        const std::uint64_t d = s.bit_offset > f.bit_offset ? s.bit_offset - f.bit_offset : f.bit_offset - s.bit_offset;
        return s.present && !s.intact && d <= SLIP_MAX_BITS;
      });
      CHECK(near_damaged);
      continue;
    }
    if (f.data == sent->data) continue;
    const auto frame = test::frame_bytes(sent->data);
    std::uint16_t reg = 0;
    for (std::size_t b = 0; b < BLOCK_LEN; ++b) reg = block_crc_step(reg, f.data[b] ^ sent->data[b]);
    reg = block_crc_step(reg, (f.crc_found >> 8) ^ frame[CRC_OFFSET]);
    reg = block_crc_step(reg, (f.crc_found & 0xFFu) ^ frame[CRC_OFFSET + 1]);
    CHECK(reg == 0);
  }
}

NOT_COVERED void write_digest(const std::vector<ScannedFrame>& frames, bool known, LineCoding coding) {
  const char* name = std::getenv("BRAXEL_SCAN_DIGEST");
  if (name == nullptr) return;
  std::uint64_t h = 14695981039346656037u;  // FNV-1a
  const auto add = [&h](std::uint64_t v) {
    for (int i = 0; i < 8; ++i) h = (h ^ ((v >> (8 * i)) & 0xFF)) * 1099511628211u;
  };
  unsigned good = 0;
  for (const ScannedFrame& f : frames) {
    good += f.good ? 1 : 0;
    add(static_cast<std::uint64_t>(f.block));
    add(f.bit_offset);
    add(static_cast<std::uint64_t>(f.coding.polarity) | static_cast<std::uint64_t>(f.coding.order) << 8 |
        std::uint64_t{f.sync_errors} << 16 | std::uint64_t{f.complete} << 24 | std::uint64_t{f.good} << 32 |
        std::uint64_t{f.coding.decoders()} << 40);
    add(f.crc_found | std::uint64_t{f.crc_computed} << 16 | std::uint64_t{f.fill_known} << 32 |
        std::uint64_t{f.fill_wrong} << 48);
    for (const std::uint8_t b : f.data) add(b);
  }
  std::FILE* out = std::fopen(name, "a");
  CHECK(out != nullptr);
  std::fprintf(out, "%zu frames, %u good, coding %d, %016llx\n", frames.size(), good,
               known ? static_cast<int>(coding.decoders()) : -1, static_cast<unsigned long long>(h));
  CHECK(std::fclose(out) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Choices choices(data, size);
  const std::uint8_t flags = choices.byte();
  const std::size_t piece = 1 + choices.byte() * 37u % 4100;
  ScanOptions o;
  o.packing = static_cast<BitPacking>((flags & 3u) % 3);
  o.coding.descramble = (flags & 4u) != 0;
  o.coding.nrzi = (flags & 8u) != 0;
  o.max_sync_errors = (flags >> 4) & 7u;

  std::vector<std::uint8_t> capture;
  test::Capture cap;
  const bool simulated = (flags & 0x80u) != 0;
  if (simulated) {
    test::Channel ch;
    const std::uint8_t a = choices.byte(), b = choices.byte(), c = choices.byte(), d = choices.byte();
    ch.seed = 1u + a + 256u * b;
    ch.frames = 1 + c % 5;
    ch.coding.order = (c & 8u) ? BitOrder::lsb_first : BitOrder::msb_first;
    ch.coding.polarity = (c & 16u) != 0 ? Polarity::inverted : Polarity::normal;
    ch.lead_bits = d * 13u;
    ch.tail_bits = (c >> 5) * 500u;
    ch.packing = o.packing;
    ch.coding.descramble = o.coding.descramble;
    ch.coding.nrzi = o.coding.nrzi;
    if (d & 1u) ch.drowned.push_back(d % ch.frames);
    if (d & 2u) ch.damaged.push_back((d >> 2) % ch.frames);
    if (d & 4u && ch.frames > 1) ch.slips.push_back({(d >> 3) % (ch.frames - 1), static_cast<int>(b % 41) - 20});
    if (a & 1u) ch.ber = 1e-4;
    if (a & 2u) ch.bursts = 1;
    ch.cut_head = (a & 4u) ? b * 29u : 0;
    ch.cut_tail = (a & 8u) ? c * 23u : 0;
    if (a & 16u) ch.fill = (a & 32u) ? test::RANDOM_FILL : 0x7E;
    if (o.max_sync_errors < 3) o.max_sync_errors = 3;  // sync errors are the line's, not the choice's
    o.find_coding = (choices.byte() & 1u) != 0;
    cap = test::simulate(ch);
    capture = cap.bytes;
  } else {
    capture.assign(data, data + choices.rest_size());
  }

  LineCoding coding{}, coding_pieces{};
  bool known = false, known_pieces = false;
  const auto whole = scan(capture, o, capture.size() + 1, coding, known);
  const auto pieces = scan(capture, o, piece, coding_pieces, known_pieces);
  CHECK(known == known_pieces && (!known || coding == coding_pieces));
  CHECK(known || whole.empty());
  if (o.find_coding && known) {
    // The frames are checked in the coding found; a simulated line's frames
    // are found in its own (every intact frame must be, below).
    o.coding = coding;
  }
  CHECK(whole.size() == pieces.size());
  for (std::size_t i = 0; i < whole.size(); ++i) {
    CHECK(whole[i].bit_offset == pieces[i].bit_offset);
    CHECK(whole[i].block == pieces[i].block);
    CHECK(whole[i].good == pieces[i].good);
    CHECK(whole[i].data == pieces[i].data);
  }
  check_frames(stream_bits(capture, o), whole, o);
  if (simulated) check_truth(cap, whole);
  write_digest(whole, known, coding);
  return 0;
}
