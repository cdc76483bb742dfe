#pragma once
// braxchk's report on the console: one line per frame and a summary, as
// text for people or as JSON Lines for programs.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "check/ledger.h"
#include "check/numbering.h"
#include "frame/byte_io.h"
#include "frame/frame_scanner.h"

// Bytes of report text gathered before they go to the console.
#ifndef BRAXCHK_TEXT_BUFFER
#define BRAXCHK_TEXT_BUFFER 4096
#endif

namespace braxel {

namespace audio {
struct DemodStats;
}

// Text on its way to a sink, gathered in a fixed buffer that goes out
// whenever it fills and at flush(): no line is too long for it, and the
// console gets few large writes.
class TextOut {
 public:
  explicit TextOut(ByteSink& sink) : sink_(sink) {}
  // Inline, so that a literal's length is known where it is added: a
  // report line per frame is most of what a clean check does besides the
  // scan itself.
  TextOut& add(const char* text) { return put(text, std::strlen(text)); }
  TextOut& add(const std::string& text);
  TextOut& add(char c) {
    if (used_ == sizeof buf_) make_room();
    buf_[used_++] = c;
    return *this;
  }
  TextOut& decimal(std::uint64_t value);
  TextOut& decimal(std::int64_t value);
  // Upper-case hexadecimal without leading zeros, as braxel's CRC= lines.
  TextOut& hex(std::uint16_t value);
  // A chance as chance_text() writes it: `value` / 2^`shift`.
  TextOut& chance(std::uint64_t value, unsigned shift = 64);
  // `text` as a JSON string, quotes included; with `more`, the two as one.
  // Bytes that are not UTF-8 (a name in a DOS code page, or any bytes a
  // POSIX name may hold) become the escapes \udc80 to \udcff, as Python's
  // "surrogateescape" reads them: the string is JSON still, and the bytes
  // can be had back.
  TextOut& json(const std::string& text);
  TextOut& json(const char* text, const std::string* more);
  // Writes out what is gathered; false once the sink has refused anything.
  bool flush();
  // Whether everything the sink has got so far ends with a whole line: a
  // run that must end at once (no memory left) starts its last line on a
  // line of its own.
  bool sent_whole_lines() const { return sent_whole_lines_; }

 private:
  void escape(const char* text, std::size_t n);
  TextOut& put(const char* text, std::size_t n) {
    if (n > sizeof buf_ - used_) return put_in_pieces(text, n);
    std::memcpy(buf_ + used_, text, n);
    used_ += n;
    return *this;
  }
  TextOut& put_in_pieces(const char* text, std::size_t n);
  void make_room();

  ByteSink& sink_;
  char buf_[BRAXCHK_TEXT_BUFFER];
  std::size_t used_ = 0;
  bool ok_ = true;
  bool sent_whole_lines_ = true;
};

// The characters of the block map (Report::map), a block each.
inline constexpr char MAP_GOOD = '#';
inline constexpr char MAP_REBUILT = '+';
inline constexpr char MAP_UNCONFIRMED = '?';
inline constexpr char MAP_MISSING = '.';
// Blocks a row of the map holds.
inline constexpr std::int64_t MAP_ROW = 64;

// What the block map shows besides good and missing blocks: the blocks
// rebuilt and those unconfirmed (either in any order, repeats allowed).
struct BlockMarks {
  std::vector<std::int64_t> rebuilt;
  std::vector<std::int64_t> unconfirmed;
};

class Report {
 public:
  Report(ByteSink& console, bool json) : out_(console), json_(json) {}
  // --quiet: the text says what the whole check found (the summary, each
  // capture's share of a merge, the map, conflicts and errors), not each
  // frame and block.  JSON Lines are the same either way.
  void set_quiet(bool on) { quiet_ = on; }
  // The columns a text line may fill before it is wrapped (the list of
  // missing blocks, which can run to thousands of characters).
  void set_columns(unsigned columns) { columns_ = columns < MIN_COLUMNS ? MIN_COLUMNS : columns; }
  // Whether the captures' line coding was being found: a run with no good
  // frame then says what was tried.
  void finding_coding(bool on) { finding_coding_ = on; }
  // Told no line coding, in a build that does not find it: the bits were
  // taken as plain, and "no good frame" says how to name another.
  void taking_plain(bool on) { taking_plain_ = on; }

  // One line for a frame found in capture `capture` (its name as given).
  // With `ms`, where in the recording it was found, in milliseconds; with
  // `wrong`, the chance that this copy, good, is wrong (a copy more likely
  // than UNCONFIRMED_ABOVE is marked unconfirmed).
  void frame(const std::string& capture, BitPacking packing, const PlacedFrame& placed,
             const std::uint32_t* ms = nullptr, const Chance* wrong = nullptr);
  // A good block that `copies` agreeing copies leave more likely than
  // UNCONFIRMED_ABOVE to be wrong: `chance`.
  void unconfirmed(std::int64_t block, unsigned copies, Chance chance);
  // A capture numbered `shift` blocks on from where its earliest frame put
  // it, where its copies agree with the other passes' (no manifest); or
  // left out of the merge (`unplaced`), its copies agreeing nowhere near.
  void renumbered(const std::string& capture, std::int64_t shift, bool unplaced);
  // Good copies of a block that differ.
  void conflict(const std::string& kept, const std::string& other, std::int64_t block);
  // A --length of `length` bytes, which the file the frames show cannot
  // have (summary.length_min() to length_max()).
  void length_conflict(std::uint64_t length, const Summary& summary);
  // A block no copy gave whole, rebuilt: from `copies` damaged copies
  // combined, `bits_changed` line bits set against their decision; or,
  // with `copies` 1, a frame whose CRC field alone was hit (its block has
  // the manifest's CRC for its place).
  // `wrong`: the chance that the block rebuilt is wrong.
  void rebuilt(const std::string& capture, std::int64_t block, unsigned copies, unsigned bits_changed,
               std::uint16_t crc, Chance wrong);
  // The line coding found in capture `capture`.
  void coding(const std::string& capture, LineCoding coding);
  // What capture `capture` of a merge gave of a file of `blocks` blocks.
  void capture_blocks(const std::string& capture, const CaptureBlocks& counts, std::int64_t blocks);
  // The block map of `summary`: a character a block (MAP_GOOD ... MAP_MISSING),
  // in rows of MAP_ROW that start with the first's number.  An unconfirmed
  // block shows as such, rebuilt or not.
  void map(const Summary& summary, BlockMarks marks);
  // What the radio and the sound card did to recording `capture`.
  void recording(const std::string& capture, const audio::DemodStats& stats);
  // The last line.  `disagreements`: good frames the manifest refutes.
  void summary(const Summary& summary, std::uint64_t disagreements, std::size_t captures,
               int status);
  // A run that cannot go on: `text` followed by `name` (may be null), and
  // the status it ends with.
  void error(const char* text, const std::string* name, int status);

  // Writes out everything so far; false once the console has refused any.
  bool flush() { return out_.flush(); }
  bool sent_whole_lines() const { return out_.sent_whole_lines(); }

 private:
  static constexpr unsigned MIN_COLUMNS = 20;
  bool shows_each() const { return json_ || !quiet_; }
  void missing_list(const Summary& summary, std::size_t column);

  TextOut out_;
  bool json_;
  bool quiet_ = false;
  unsigned columns_ = 80;
  bool finding_coding_ = false;
  bool taking_plain_ = false;
};

}  // namespace braxel
