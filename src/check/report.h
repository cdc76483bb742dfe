#pragma once
// braxchk's report on the console: one line per frame and a summary, as
// text for people or as JSON Lines for programs.

#include <cstdint>
#include <string>

#include "check/ledger.h"
#include "check/numbering.h"
#include "frame/byte_io.h"
#include "frame/frame_scanner.h"

namespace braxel {

// Appends `value` in decimal.  Only 32-bit divisions: the DOS build has no
// 64-bit division routine.
void append_decimal(std::string& out, std::uint64_t value);
void append_decimal(std::string& out, std::int64_t value);
// Appends `value` in upper-case hexadecimal without leading zeros, as
// braxel's checksum lines have it.
void append_hex(std::string& out, std::uint16_t value);
// Appends `text` as a JSON string, quotes included.
void append_json_string(std::string& out, const std::string& text);

class Report {
 public:
  Report(ByteSink& console, bool json) : console_(console), json_(json) {}

  // One line for a frame found in capture `capture` (its name as given).
  void frame(const std::string& capture, BitPacking packing, const PlacedFrame& placed);
  // Good copies of a block that differ.
  void conflict(const std::string& kept, const std::string& other, std::int64_t block);
  // The last line.  `disagreements`: good frames the manifest refutes.
  void summary(const Summary& summary, std::uint64_t disagreements, std::size_t captures,
               int status);
  // A run that cannot go on: `text` (one line, no line end) and its status.
  void error(const std::string& text, int status);

  // False once the console has refused a line.
  bool ok() const { return ok_; }

 private:
  void emit();

  ByteSink& console_;
  bool json_;
  bool ok_ = true;
  std::string line_;
};

}  // namespace braxel
