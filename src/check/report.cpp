#include "check/report.h"

namespace braxel {
namespace {

const char* polarity_name(Polarity p) { return p == Polarity::normal ? "normal" : "inverted"; }

const char* order_name(BitOrder o, bool json) {
  if (json) return o == BitOrder::msb_first ? "msb_first" : "lsb_first";
  return o == BitOrder::msb_first ? "msb-first" : "lsb-first";
}

}  // namespace

namespace {

// Milliseconds as seconds, "12.345".
void put_seconds(TextOut& o, std::uint32_t ms) {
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
  if (wrong > UNCONFIRMED_ABOVE) o.add(", unconfirmed: chance ").chance(wrong).add(" that it is wrong");
}

void put_json_chance(TextOut& o, Chance wrong) {
  o.add(", \"wrong_chance\": ").chance(wrong);
  o.add(", \"unconfirmed\": ").add(wrong > UNCONFIRMED_ABOVE ? "true" : "false");
}

}  // namespace

void Report::frame(const std::string& capture, BitPacking packing, const PlacedFrame& placed,
                   const std::uint32_t* ms, const Chance* wrong) {
  const ScannedFrame& f = placed.frame;
  const bool unpacked = packing == BitPacking::unpacked;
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
    o.add(", \"polarity\": \"").add(polarity_name(f.polarity));
    o.add("\", \"order\": \"").add(order_name(f.order, true));
    o.add("\", \"sync_errors\": ").decimal(std::uint64_t{f.sync_errors});
    o.add(", \"complete\": ").add(f.complete ? "true" : "false");
    o.add(", \"crc_found\": ").decimal(std::uint64_t{f.crc_found});
    o.add(", \"crc_computed\": ").decimal(std::uint64_t{f.crc_computed});
    o.add(", \"manifest_agrees\": ").add(placed.disagrees ? "false" : "true");
    o.add(", \"placed\": ").add(placed.placed ? "true" : "false");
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
  o.add(", ").add(polarity_name(f.polarity)).add(' ').add(order_name(f.order, false));
  o.add(", sync errors ").decimal(std::uint64_t{f.sync_errors});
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

void Report::unconfirmed(std::int64_t block, unsigned copies, Chance chance) {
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

void Report::conflict(const std::string& kept, const std::string& other, std::int64_t block) {
  TextOut& o = out_;
  if (json_) {
    o.add("{\"type\": \"conflict\", \"block\": ").decimal(block);
    o.add(", \"captures\": [").json(kept).add(", ").json(other).add("]}\n");
    return;
  }
  o.add("conflict: block ").decimal(block).add(" differs between good copies in ").add(kept);
  if (other != kept) o.add(" and ").add(other);
  o.add('\n');
}

void Report::rebuilt(const std::string& capture, std::int64_t block, unsigned copies, unsigned bits_changed,
                     std::uint16_t crc, Chance wrong) {
  TextOut& o = out_;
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
  static const char* const JSON_NAMES[] = {"plain", "g3ruh", "nrzi", "g3ruh_nrzi"};
  static const char* const TEXT_NAMES[] = {"plain bits", "the G3RUH scrambler", "NRZI",
                                           "the G3RUH scrambler, then NRZI"};
  const auto n = static_cast<std::size_t>(coding);
  TextOut& o = out_;
  if (json_) {
    o.add("{\"type\": \"coding\", \"capture\": ").json(capture);
    o.add(", \"coding\": \"").add(JSON_NAMES[n]).add("\"}\n");
    return;
  }
  o.add(capture).add(": line coding found: ").add(TEXT_NAMES[n]).add('\n');
}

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
    o.add(", \"rebuilt\": ").decimal(s.combined + s.crc_field_mended);
    if (!s.combining) o.add(", \"not_combined\": ").decimal(s.combinable);
    o.add(", \"unconfirmed\": ").decimal(s.chances.unconfirmed);
    o.add(", \"wrong_chance\": ").chance(s.chances.total.parts(), ChanceTotal::SHIFT);
    o.add(", \"captures\": ").decimal(static_cast<std::uint64_t>(captures)).add("}\n");
    return;
  }
  o.decimal(s.blocks).add(s.blocks == 1 ? " block: " : " blocks: ");
  o.decimal(s.good).add(" good, ").decimal(s.bad).add(" bad, ").decimal(s.missing_count()).add(" missing");
  if (!s.missing.empty()) {
    o.add(" (");
    for (std::size_t i = 0; i < s.missing.size(); ++i) {
      const BlockRange r = s.missing[i];
      if (i > 0) o.add(", ");
      o.decimal(r.first);
      if (r.last != r.first) o.add('-').decimal(r.last);
    }
    o.add(')');
  }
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
  if (s.blocks > 0) {
    o.add("length of the original: ").decimal(s.length_min()).add(" to ").decimal(s.length_max());
    o.add(" bytes\n");
  }
  if (disagreements > 0) o.decimal(disagreements).add(" good frame(s) disagree with the manifest\n");
  if (s.breaks > 0) o.decimal(s.breaks).add(" break(s) in the frame spacing\n");
  if (s.unplaced > 0) o.decimal(s.unplaced).add(" frame(s) that nothing places\n");
  if (s.uncertain) o.add("the blocks after a break are not known without a manifest\n");
  switch (status) {
    case 0: o.add("complete\n"); break;
    case 1: o.add("incomplete\n"); break;
    case 2:
      o.add("no good frame\n");
      if (finding_coding_)
        o.add("tried the line codings plain, G3RUH scrambler, NRZI, and G3RUH then NRZI; "
              "--plain, --descramble or --nrzi forces one, --lsb-first or --unpacked says how the "
              "bits are packed, --soft f32|s8 reads soft decisions, --audio a recording\n");
      else if (taking_plain_)
        o.add("took the line bits as plain: this build does not find the line coding; --descramble "
              "undoes the G3RUH scrambler, --nrzi NRZI (both for G3RUH then NRZI), --lsb-first or "
              "--unpacked says how the bits are packed, --soft f32|s8 reads soft decisions\n");
      break;
    case 4: o.add("complete but unconfirmed: another pass would confirm it\n"); break;
    default: o.add("conflict\n"); break;
  }
}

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
