#pragma once
// braxchk's report on the console: one line per frame and a summary, as
// text for people or as JSON Lines for programs.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "check/ledger.h"
#include "check/numbering.h"
#include "frame/byte_io.h"
#include "frame/frame_scanner.h"

// Bytes of report text gathered before they go to the console.
#ifndef BRAXCHK_TEXT_BUFFER
#define BRAXCHK_TEXT_BUFFER 4096
#endif

namespace braxel {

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

class Report {
 public:
  Report(ByteSink& console, bool json) : out_(console), json_(json) {}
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
  TextOut out_;
  bool json_;
  bool finding_coding_ = false;
  bool taking_plain_ = false;
};

}  // namespace braxel
