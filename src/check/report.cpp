/*
 * Writes what a check of captures found to out_, either as JSON, one object to a line, or as lines
 * of text for a reader. The two forms part on json_ inside the methods, and the JSON branch writes
 * its whole object and returns before the text begins. Findings about single frames, blocks and
 * codings are dropped unless shows_each() holds, while conflicts, renumberings, the map, the
 * summary and errors are written whenever they are called for. Methods work out nothing about the
 * captures themselves: they format the values handed in, so the output follows the order of the
 * calls. Small helpers shared by both forms handle seconds, chances, names and digit counts.
 */
#include "check/report.h"

#include <algorithm>
#include <cmath>

#include "audio/demodulator.h"
#include "check/audio_input.h"
#include "check/capture_read.h"

// The hint's word on soft decisions, where the build reads them.
#if BRAXCHK_SOFT
#define BRAXCHK_SOFT_HINT ", --soft f32|s8 reads soft decisions"
#else
// Has to stay a string literal in both branches, because summary() joins it to the literals beside
// it at compile time.
#define BRAXCHK_SOFT_HINT ""
#endif

namespace braxel {
namespace {

// The digits of `value` in decimal, a sign included: by powers of ten,
// with no 64-bit division (a build without a C runtime has none).
std::size_t digits(std::int64_t value) {
  // Negating after the cast to unsigned keeps the most negative value defined, where negating the
  // signed value would overflow.
  const std::uint64_t v = value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
  // Starting at 1 gives zero its one digit. For 1234 the powers 10, 100 and 1000 each add one,
  // 10000 stops the loop, and the answer is 4. The bound on n ends the loop at 20 digits, when the
  // next power has already wrapped around.
  std::size_t n = 1;
  // 10^19 is the largest power of ten in 64 bits.
  for (std::uint64_t power = 10; v >= power && n < 20; power *= 10) ++n;
  // The minus sign takes a column too, so -15 counts as 3.
  return n + (value < 0 ? 1 : 0);
}

const char* polarity_name(Polarity p) { return p == Polarity::normal ? "normal" : "inverted"; }

const char* order_name(BitOrder o, bool json) {
  if (json) return o == BitOrder::msb_first ? "msb_first" : "lsb_first";
  return o == BitOrder::msb_first ? "msb-first" : "lsb-first";
}

}  // namespace

namespace {

// Milliseconds as seconds, "12.345".
void put_seconds(TextOut& o, std::uint32_t ms) {
  // The fraction is padded by hand to three digits, since decimal() is given a bare number: 12045
  // ms gives 12, then a fraction of 45 with one zero before it, "12.045". Without the padding it
  // would read as 12.45.
  o.decimal(std::uint64_t{ms / 1000}).add('.');
  const std::uint32_t frac = ms % 1000;
  if (frac < 100) o.add('0');
  if (frac < 10) o.add('0');
  o.decimal(std::uint64_t{frac});
}

}  // namespace

namespace {

// ", unconfirmed: chance 9.3e-4 that it is wrong" where `wrong` is above
// the line, else nothing.
void put_unconfirmed(TextOut& o, Chance wrong) {
  // The comparison is strict, so a chance exactly at UNCONFIRMED_ABOVE counts as confirmed.
  // put_json_chance() uses the same test, and the two must agree or the forms would contradict
  // each other.
  if (wrong > UNCONFIRMED_ABOVE) o.add(", unconfirmed: chance ").chance(wrong).add(" that it is wrong");
}

// Begins with a comma, so it can only follow a field already written in an open object. Unlike the
// text form it gives the chance even when it is below the line.
void put_json_chance(TextOut& o, Chance wrong) {
  o.add(", \"wrong_chance\": ").chance(wrong);
  o.add(", \"unconfirmed\": ").add(wrong > UNCONFIRMED_ABOVE ? "true" : "false");
}

}  // namespace

// Both pointers may be null: without `ms` the frame is located by byte offset alone, and without
// `wrong` nothing is said of the chance of error.
void Report::frame(const std::string& capture, BitPacking packing, const PlacedFrame& placed,
                   const std::uint32_t* ms, const Chance* wrong) {
  if (!shows_each()) return;
  const ScannedFrame& f = placed.frame;
  const bool unpacked = packing == BitPacking::unpacked;
  // An unpacked capture has one byte for each bit, so the bit offset is already the byte offset
  // and the bit within it is 0. In a packed one, bit offset 83 is byte 10 (83 >> 3), bit 3 (83 &
  // 7).
  const std::uint64_t byte = unpacked ? f.bit_offset : f.bit_offset >> 3;
  const auto bit = static_cast<std::uint64_t>(unpacked ? 0 : f.bit_offset & 7u);
  TextOut& o = out_;
  if (json_) {
    o.add("{\"type\": \"frame\", \"capture\": ").json(capture);
    o.add(", \"block\": ").decimal(placed.block);
    o.add(", \"bit_offset\": ").decimal(f.bit_offset);
    o.add(", \"good\": ").add(f.good ? "true" : "false");
    o.add(", \"byte\": ").decimal(byte);
    o.add(", \"bit\": ").decimal(bit);
    if (ms != nullptr) put_seconds(o.add(", \"seconds\": "), *ms);
    o.add(", \"polarity\": \"").add(polarity_name(f.coding.polarity));
    o.add("\", \"order\": \"").add(order_name(f.coding.order, true));
    o.add("\", \"sync_errors\": ").decimal(std::uint64_t{f.sync_errors});
    o.add(", \"complete\": ").add(f.complete ? "true" : "false");
    o.add(", \"crc_found\": ").decimal(std::uint64_t{f.crc_found});
    o.add(", \"crc_computed\": ").decimal(std::uint64_t{f.crc_computed});
    o.add(", \"manifest_agrees\": ").add(placed.disagrees ? "false" : "true");
    o.add(", \"placed\": ").add(placed.placed ? "true" : "false");
    // These two fields are present only after a break, so a reader of the JSON has to take their
    // absence as no break.
    if (placed.after_break) o.add(", \"after_break\": true, \"lost_bits\": ").decimal(placed.lost_bits);
    if (wrong != nullptr) put_json_chance(o, *wrong);
    o.add("}\n");
    return;
  }
  o.add(capture).add(": block ").decimal(placed.block);
  if (ms != nullptr) {
    put_seconds(o.add(" at "), *ms);
    o.add(" s, line bit ").decimal(byte);
  } else {
    o.add(" at byte ").decimal(byte);
  }
  if (!unpacked) o.add(" bit ").decimal(bit);
  o.add(", ").add(polarity_name(f.coding.polarity)).add(' ').add(order_name(f.coding.order, false));
  o.add(", sync errors ").decimal(std::uint64_t{f.sync_errors});
  // A frame cut off ends its line here, before the CRCs, the manifest's verdict, the break and the
  // chance. The JSON form still carries those fields for such a frame.
  if (!f.complete) {
    o.add(", cut off by the end of the capture, bad");
    if (!placed.placed) o.add(", place unknown");
    o.add('\n');
    return;
  }
  o.add(", CRC ").hex(f.crc_found).add(" computed ").hex(f.crc_computed);
  o.add(f.good ? ", good" : ", bad");
  if (placed.disagrees) o.add(", not the manifest's CRC for this block");
  if (placed.after_break) o.add(", after a break in the spacing (").decimal(placed.lost_bits).add(" bits lost, give or take whole frames)");
  if (!placed.placed) o.add(", place unknown");
  if (wrong != nullptr) put_unconfirmed(o, *wrong);
  o.add('\n');
}

// For a block whose good copies do not bring the chance of error low enough. The caller decides
// that; the chance is not compared with UNCONFIRMED_ABOVE here.
void Report::unconfirmed(std::int64_t block, unsigned copies, Chance chance) {
  if (!shows_each()) return;
  TextOut& o = out_;
  if (json_) {
    o.add("{\"type\": \"unconfirmed\", \"block\": ").decimal(block);
    o.add(", \"copies\": ").decimal(std::uint64_t{copies});
    o.add(", \"wrong_chance\": ").chance(chance);
    o.add("}\n");
    return;
  }
  o.add("block ").decimal(block).add(" unconfirmed: ").decimal(std::uint64_t{copies});
  o.add(copies == 1 ? " good copy" : " good copies agree").add(", chance ").chance(chance).add(" that it is wrong\n");
}

// Not held back by shows_each(), since it changes how the block numbers of a whole capture are to
// be read. With `unplaced` set the text ignores `shift`, while the JSON gives both.
void Report::renumbered(const std::string& capture, std::int64_t shift, bool unplaced) {
  TextOut& o = out_;
  if (json_) {
    o.add("{\"type\": \"renumbered\", \"capture\": ").json(capture).add(", \"shift\": ").decimal(shift);
    o.add(", \"unplaced\": ").add(unplaced ? "true" : "false").add("}\n");
    return;
  }
  if (unplaced) {
    o.add("unplaced: ").add(capture).add(", whose copies agree with the other passes' at no place near where its");
    o.add(" earliest frame put it; --manifest places every pass by its CRCs\n");
    return;
  }
  // The direction is put in words, so only the size of the shift is printed: -3 becomes "3 blocks
  // earlier". A shift of 0 would read as "0 blocks earlier", so callers should pass one only with
  // `unplaced`.
  const std::int64_t n = shift < 0 ? -shift : shift;
  o.add("renumbered: ").add(capture).add(' ').decimal(n).add(n == 1 ? " block " : " blocks ");
  o.add(shift > 0 ? "later" : "earlier");
  o.add(" than its earliest frame put it, where its copies agree with the other passes'");
  o.add(" (a pass begun late or early); --manifest places every pass by its CRCs\n");
}

void Report::conflict(const std::string& kept, const std::string& other, std::int64_t block) {
  TextOut& o = out_;
  if (json_) {
    o.add("{\"type\": \"conflict\", \"block\": ").decimal(block);
    o.add(", \"captures\": [").json(kept).add(", ").json(other).add("]}\n");
    return;
  }
  o.add("conflict: block ").decimal(block).add(" differs between good copies in ").add(kept);
  // Both copies may come from one capture, which the text then names once. The JSON array has two
  // entries either way.
  if (other != kept) o.add(" and ").add(other);
  o.add('\n');
}

void Report::rebuilt(const std::string& capture, std::int64_t block, unsigned copies, unsigned bits_changed,
                     std::uint16_t crc, Chance wrong) {
  if (!shows_each()) return;
  TextOut& o = out_;
  // The number of copies alone tells the two kinds of rebuilding apart: more than one means the
  // block was combined from damaged copies, otherwise a single frame had only its CRC field hit.
  // `capture` is used only in the second case, as a combined block belongs to no one capture.
  const bool combined = copies > 1;
  if (json_) {
    o.add("{\"type\": \"block\", \"block\": ").decimal(block);
    o.add(", \"rebuilt\": ").add(combined ? "\"combined\"" : "\"crc_field\"");
    if (!combined) o.add(", \"capture\": ").json(capture);
    o.add(", \"copies\": ").decimal(std::uint64_t{copies});
    o.add(", \"bits_changed\": ").decimal(std::uint64_t{bits_changed});
    o.add(", \"crc\": ").decimal(std::uint64_t{crc});
    put_json_chance(o, wrong);
    o.add("}\n");
    return;
  }
  o.add("block ").decimal(block).add(" rebuilt");
  if (combined) {
    o.add(" from ").decimal(std::uint64_t{copies}).add(" damaged copies, ");
    o.decimal(std::uint64_t{bits_changed}).add(bits_changed == 1 ? " bit" : " bits").add(" set against them");
  } else {
    o.add(" from ").add(capture).add(": only its CRC field was hit, the block has the manifest's CRC");
  }
  o.add(", CRC ").hex(crc);
  put_unconfirmed(o, wrong);
  o.add('\n');
}

void Report::coding(const std::string& capture, LineCoding coding) {
  // Both tables are indexed by decoders() with no check, so they must keep the same order and
  // cover every value it can return.
  static const char* const JSON_NAMES[] = {"plain", "g3ruh", "nrzi", "g3ruh_nrzi"};
  static const char* const TEXT_NAMES[] = {"plain bits", "the G3RUH scrambler", "NRZI",
                                           "the G3RUH scrambler, then NRZI"};
  if (!shows_each()) return;
  const std::size_t n = coding.decoders();
  TextOut& o = out_;
  if (json_) {
    o.add("{\"type\": \"coding\", \"capture\": ").json(capture);
    o.add(", \"coding\": \"").add(JSON_NAMES[n]).add("\"}\n");
    return;
  }
  o.add(capture).add(": line coding found: ").add(TEXT_NAMES[n]).add('\n');
}

#if BRAXCHK_AUDIO
namespace {

// `value` with `places` decimals (at most 3), a sign always with `sign`.
void fixed(TextOut& o, double value, int places, bool sign = false) {
  // Any `places` other than 0, 1 or 2 is taken as 3.
  const double scale = places == 0 ? 1.0 : places == 1 ? 10.0 : places == 2 ? 100.0 : 1000.0;
  // Rounding is done on the magnitude, scaled to a whole number, and the sign is written apart.
  // With one place, -12.345 becomes 123 and prints as "-12.3".
  const auto n = static_cast<std::int64_t>(std::llround(std::fabs(value) * scale));
  const auto s = static_cast<std::int64_t>(scale);
  // A value that rounds to zero never gets a minus: -0.04 with one place prints "0.0", or "+0.0"
  // where a sign is asked for.
  if (value < 0 && n != 0) o.add('-');
  else if (sign) o.add('+');
  o.decimal(n / s);
  if (places == 0) return;
  o.add('.');
  // Takes the decimals from the highest down, so zeros at the front are kept: 0.05 with three
  // places has n = 50 and s = 1000, and d = 100, 10, 1 yields 0, 5, 0.
  for (std::int64_t d = s / 10, r = n % s; d > 0; d /= 10) o.add(static_cast<char>('0' + r / d % 10));
}

}  // namespace

void Report::recording(const std::string& capture, const audio::DemodStats& st) {
  TextOut& o = out_;
  // With no locked bits there is nothing to measure, so level, DC, clock and Eb/N0 are left out of
  // both forms.
  const bool signal = st.locked_bits > 0;
  if (json_) {
    o.add("{\"type\": \"recording\", \"capture\": ").json(capture);
    o.add(", \"signal\": ").add(signal ? "true" : "false");
    if (signal) {
      // fixed() returns nothing and cannot be chained, so the comma operator puts it after the
      // label; the left side is always done first.
      o.add(", \"level_dbfs\": "), fixed(o, st.level_dbfs, 1);
      o.add(", \"dc\": "), fixed(o, st.dc, 3);
      o.add(", \"clock_ppm\": "), fixed(o, st.clock_ppm, 0);
      o.add(", \"ebn0_db\": "), fixed(o, st.ebn0_db, 1);
    }
    o.add(", \"restarts\": ").decimal(static_cast<std::uint64_t>(st.restarts)).add("}\n");
    return;
  }
  o.add(capture);
  if (!signal) {
    o.add(": no signal found\n");
    return;
  }
  o.add(": level "), fixed(o, st.level_dbfs, 1);
  o.add(" dBFS, DC "), fixed(o, st.dc, 3, true);
  o.add(", clock "), fixed(o, st.clock_ppm, 0, true);
  o.add(" ppm, Eb/N0 "), fixed(o, st.ebn0_db, 1);
  o.add(" dB on the eye");
  if (st.restarts > 0) o.add(", the loop restarted ").decimal(static_cast<std::uint64_t>(st.restarts)).add(" time(s) off it");
  o.add('\n');
}

#else
// Builds without --audio read no recordings.
void Report::recording(const std::string&, const audio::DemodStats&) {}
#endif

// Prints the conflict without testing for it: the caller has already compared `length` with the
// range the summary gives.
void Report::length_conflict(std::uint64_t length, const Summary& s) {
  TextOut& o = out_;
  if (json_) {
    o.add("{\"type\": \"length_conflict\", \"length\": ").decimal(length);
    o.add(", \"length_min\": ").decimal(s.length_min());
    o.add(", \"length_max\": ").decimal(s.length_max()).add("}\n");
    return;
  }
  o.add("conflict: --length ").decimal(length).add(" is outside what the frames show, ");
  o.decimal(s.length_min()).add(" to ").decimal(s.length_max()).add(" bytes\n");
}

// " (3, 7-9, 12)" after a line `column` characters long: the ranges of
// blocks missing, the line broken after a comma wherever the next range
// would pass the last column (before the list where even its first would),
// and continued two spaces in.
void Report::missing_list(const Summary& s, std::size_t column) {
  // An empty list writes nothing at all, not even the brackets.
  if (s.missing.empty()) return;
  TextOut& o = out_;
  // The last column stays free: some terminals wrap on reaching it.
  const std::size_t room = columns_ - 1;
  for (std::size_t i = 0; i < s.missing.size(); ++i) {
    const BlockRange r = s.missing[i];
    // Width of the range as printed: 7-9 takes 1 + 1 + 1 = 3 columns, and a single block just its
    // digits.
    const std::size_t item = digits(r.first) + (r.last != r.first ? 1 + digits(r.last) : 0);
    if (i == 0) {
      // A list that cannot start on the summary's line starts below it.
      if (column + 2 + item + 1 > room) {
        o.add("\n  (");
        column = 3;
      } else {
        o.add(" (");
        column += 2;
      }
    } else {
      o.add(',');
      // The range and the ',' or ')' after it must fit.
      if (column + 1 + item + 1 > room) {
        o.add("\n  ");
        column = 2;
      } else {
        o.add(' ');
        ++column;
      }
    }
    o.decimal(r.first);
    if (r.last != r.first) o.add('-').decimal(r.last);
    // The extra one is the ',' or ')' that follows the range, counted ahead of being written. That
    // is why the next turn adds its comma without moving `column`.
    column += item + 1;
  }
  o.add(')');
}

void Report::capture_blocks(const std::string& capture, const CaptureBlocks& c, std::int64_t blocks) {
  TextOut& o = out_;
  // Blocks in neither count are missing: of 100 blocks with 90 good and 4 bad, 6 are. This holds
  // only if no block is counted both good and bad.
  const std::int64_t none = blocks - c.good - c.bad;
  if (json_) {
    o.add("{\"type\": \"capture\", \"capture\": ").json(capture);
    o.add(", \"good\": ").decimal(c.good).add(", \"bad\": ").decimal(c.bad);
    o.add(", \"missing\": ").decimal(none).add("}\n");
    return;
  }
  o.add(capture).add(": ").decimal(c.good).add(" good, ").decimal(c.bad).add(" bad, ").decimal(none).add(" missing\n");
}

void Report::map(const Summary& s, BlockMarks marks) {
  TextOut& o = out_;
  // `marks` is passed by value, so sorting changes only this copy. The walk below needs both lists
  // ascending, and s.missing ascending as well, because its positions never go back.
  std::sort(marks.rebuilt.begin(), marks.rebuilt.end());
  std::sort(marks.unconfirmed.begin(), marks.unconfirmed.end());
  if (!json_) {
    o.add("block map: ").add(MAP_GOOD).add(" good, ").add(MAP_REBUILT).add(" rebuilt, ");
    o.add(MAP_UNCONFIRMED).add(" unconfirmed, ").add(MAP_MISSING).add(" missing\n");
  }
  // Each row's number is right-aligned to the widest.
  const std::size_t width = digits(s.blocks > 0 ? (s.blocks - 1) / MAP_ROW * MAP_ROW : 0);
  // One position in each list, kept across rows. Each moves past entries that end before the
  // current block, so the whole map costs one pass over each list instead of a search for every
  // block. Repeated entries are skipped together.
  std::size_t gap = 0, rebuilt = 0, unsure = 0;
  for (std::int64_t row = 0; row < s.blocks; row += MAP_ROW) {
    if (json_) {
      o.add("{\"type\": \"map\", \"first\": ").decimal(row).add(", \"blocks\": \"");
    } else {
      for (std::size_t pad = digits(row); pad < width; ++pad) o.add(' ');
      o.decimal(row).add(' ');
    }
    for (std::int64_t b = row; b < s.blocks && b < row + MAP_ROW; ++b) {
      while (gap < s.missing.size() && s.missing[gap].last < b) ++gap;
      while (rebuilt < marks.rebuilt.size() && marks.rebuilt[rebuilt] < b) ++rebuilt;
      while (unsure < marks.unconfirmed.size() && marks.unconfirmed[unsure] < b) ++unsure;
      char mark = MAP_GOOD;
      // The order of the tests is the precedence: missing beats unconfirmed, which beats rebuilt,
      // so a block both rebuilt and unconfirmed shows as unconfirmed. With 7-9 missing, block 8
      // matches because 7 <= 8, and at block 10 the range has been passed.
      if (gap < s.missing.size() && s.missing[gap].first <= b) {
        mark = MAP_MISSING;
      } else if (unsure < marks.unconfirmed.size() && marks.unconfirmed[unsure] == b) {
        mark = MAP_UNCONFIRMED;
      } else if (rebuilt < marks.rebuilt.size() && marks.rebuilt[rebuilt] == b) {
        mark = MAP_REBUILT;
      }
      o.add(mark);
    }
    o.add(json_ ? "\"}\n" : "\n");
  }
}

void Report::summary(const Summary& s, std::uint64_t disagreements, std::size_t captures,
                     int status) {
  TextOut& o = out_;
  if (json_) {
    o.add("{\"type\": \"summary\", \"blocks\": ").decimal(s.blocks);
    o.add(", \"good\": ").decimal(s.good);
    o.add(", \"bad\": ").decimal(s.bad);
    // Ranges, as in the text: a --length far beyond the frames leaves
    // more blocks missing than could be listed one by one.
    o.add(", \"missing\": [");
    for (std::size_t i = 0; i < s.missing.size(); ++i) {
      const BlockRange r = s.missing[i];
      if (i > 0) o.add(", ");
      o.add('[').decimal(r.first).add(", ").decimal(r.last).add(']');
    }
    o.add("], \"complete\": ").add(s.complete() ? "true" : "false");
    o.add(", \"status\": ").decimal(static_cast<std::int64_t>(status));
    o.add(", \"conflicts\": ").decimal(static_cast<std::uint64_t>(s.conflicts.size()));
    o.add(", \"manifest_disagreements\": ").decimal(disagreements);
    o.add(", \"length_min\": ").decimal(s.length_min());
    o.add(", \"length_max\": ").decimal(s.length_max());
    o.add(", \"breaks\": ").decimal(s.breaks);
    o.add(", \"unplaced\": ").decimal(s.unplaced);
    o.add(", \"uncertain\": ").add(s.uncertain ? "true" : "false");
    // The JSON adds the two ways of mending together, where the text below gives each its own
    // line.
    o.add(", \"rebuilt\": ").decimal(s.combined + s.crc_field_mended);
    if (!s.combining) o.add(", \"not_combined\": ").decimal(s.combinable);
    o.add(", \"unconfirmed\": ").decimal(s.chances.unconfirmed);
    o.add(", \"wrong_chance\": ").chance(s.chances.total.parts(), ChanceTotal::SHIFT);
    o.add(", \"captures\": ").decimal(static_cast<std::uint64_t>(captures)).add("}\n");
    return;
  }
  o.decimal(s.blocks).add(s.blocks == 1 ? " block: " : " blocks: ");
  o.decimal(s.good).add(" good, ").decimal(s.bad).add(" bad, ").decimal(s.missing_count()).add(" missing");
  // The column where the list starts, which must match the words just written: " block: " is 8 and
  // " blocks: " 9, " good, " 7, " bad, " 6 and " missing" 8. "120 blocks: 110 good, 4 bad, 6
  // missing" comes to 38. Rewording that line means changing these numbers, or the list will break
  // in the wrong place.
  missing_list(s, digits(s.blocks) + (s.blocks == 1 ? 8 : 9) + digits(s.good) + 7 + digits(s.bad) + 6 +
                      digits(s.missing_count()) + 8);
  o.add('\n');
  if (s.combined > 0) o.decimal(s.combined).add(" block(s) rebuilt from damaged copies\n");
  if (!s.combining && s.combinable > 0)
    o.decimal(s.combinable).add(" block(s) with only damaged copies, which this build does not combine: "
                                "braxchk on Linux or Windows may rebuild them\n");
  if (s.crc_field_mended > 0)
    o.decimal(s.crc_field_mended).add(" frame(s) whose CRC field alone was hit, taken as good\n");
  if (s.chances.unconfirmed > 0)
    o.decimal(s.chances.unconfirmed).add(" block(s) unconfirmed: each more likely than 1e-6 to be wrong\n");
  if (s.chances.total.parts() > 0)
    o.add("chance that the file holds a wrong block: at most ").chance(s.chances.total.parts(), ChanceTotal::SHIFT).add('\n');
  // With no blocks there is no range of lengths worth giving, so the line is left out; the JSON
  // always has both fields.
  if (s.blocks > 0) {
    o.add("length of the original: ").decimal(s.length_min()).add(" to ").decimal(s.length_max());
    o.add(" bytes\n");
  }
  if (disagreements > 0) o.decimal(disagreements).add(" good frame(s) disagree with the manifest\n");
  if (s.breaks > 0) o.decimal(s.breaks).add(" break(s) in the frame spacing\n");
  if (s.unplaced > 0) o.decimal(s.unplaced).add(" frame(s) that nothing places\n");
  if (s.uncertain) o.add("the blocks after a break are not known without a manifest\n");
  // The verdict comes from the caller's status, not from the counts above, and any value without a
  // case of its own is reported as a conflict.
  switch (status) {
    case 0: o.add("complete\n"); break;
    case 1: o.add("incomplete\n"); break;
    case 2:
      o.add("no good frame\n");
      // The advice depends on what the run tried: all the line codings, or plain bits for want of
      // a search. If neither flag is set, the verdict stands alone.
      if (finding_coding_)
        o.add("tried the line codings plain, G3RUH scrambler, NRZI, and G3RUH then NRZI; "
              "--plain, --descramble or --nrzi forces one, --lsb-first or --unpacked says how the "
              "bits are packed, --soft f32|s8 reads soft decisions, --audio a recording\n");
      else if (taking_plain_)
        o.add("took the line bits as plain: this build does not find the line coding; --descramble "
              "undoes the G3RUH scrambler, --nrzi NRZI (both for G3RUH then NRZI), --lsb-first or "
              "--unpacked says how the bits are packed" BRAXCHK_SOFT_HINT "\n");
      break;
    case 4: o.add("complete but unconfirmed: another pass would confirm it\n"); break;
    default: o.add("conflict\n"); break;
  }
}

// `name` may be null. In text it follows `text` with nothing between, so `text` must bring its own
// space or colon. The status appears only in the JSON.
void Report::error(const char* text, const std::string* name, int status) {
  TextOut& o = out_;
  if (json_) {
    o.add("{\"type\": \"error\", \"message\": ").json(text, name);
    o.add(", \"status\": ").decimal(static_cast<std::int64_t>(status)).add("}\n");
    return;
  }
  o.add("braxchk: ").add(text);
  if (name != nullptr) o.add(*name);
  o.add('\n');
}

}  // namespace braxel
