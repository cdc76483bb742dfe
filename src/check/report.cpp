#include "check/report.h"

namespace braxel {
namespace {

const char* polarity_name(Polarity p) { return p == Polarity::normal ? "normal" : "inverted"; }

const char* order_name(BitOrder o, bool json) {
  if (json) return o == BitOrder::msb_first ? "msb_first" : "lsb_first";
  return o == BitOrder::msb_first ? "msb-first" : "lsb-first";
}

void append_bool(std::string& out, bool value) { out += value ? "true" : "false"; }

void append_ranges(std::string& out, const Summary& s) {
  bool first = true;
  for (const BlockRange& r : s.missing) {
    if (!first) out += ", ";
    first = false;
    append_decimal(out, r.first);
    if (r.last != r.first) {
      out += '-';
      append_decimal(out, r.last);
    }
  }
}

}  // namespace

void append_decimal(std::string& out, std::uint64_t value) {
  char digits[20];
  int n = 0;
  do {
    // Long division by 10 over 16-bit pieces, most significant first.
    std::uint32_t rest = 0;
    std::uint64_t quotient = 0;
    for (int shift = 48; shift >= 0; shift -= 16) {
      const std::uint32_t part = rest << 16 | static_cast<std::uint32_t>(value >> shift & 0xFFFFu);
      quotient |= static_cast<std::uint64_t>(part / 10) << shift;
      rest = part % 10;
    }
    digits[n++] = static_cast<char>('0' + rest);
    value = quotient;
  } while (value != 0);
  while (n > 0) out += digits[--n];
}

void append_decimal(std::string& out, std::int64_t value) {
  if (value < 0) {
    out += '-';
    append_decimal(out, static_cast<std::uint64_t>(-(value + 1)) + 1);
  } else {
    append_decimal(out, static_cast<std::uint64_t>(value));
  }
}

void append_hex(std::string& out, std::uint16_t value) {
  static const char HEX[] = "0123456789ABCDEF";
  bool started = false;
  for (int shift = 12; shift >= 0; shift -= 4) {
    const unsigned d = value >> shift & 0xFu;
    if (d != 0 || started || shift == 0) {
      out += HEX[d];
      started = true;
    }
  }
}

void append_json_string(std::string& out, const std::string& text) {
  static const char HEX[] = "0123456789abcdef";
  out += '"';
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += ch;
    } else if (c < 0x20) {
      out += "\\u00";
      out += HEX[c >> 4];
      out += HEX[c & 0xF];
    } else {
      out += ch;
    }
  }
  out += '"';
}

void Report::emit() {
  line_ += '\n';
  if (!console_.write(reinterpret_cast<const std::uint8_t*>(line_.data()), line_.size())) ok_ = false;
  line_.clear();
}

void Report::frame(const std::string& capture, BitPacking packing, const PlacedFrame& placed) {
  const ScannedFrame& f = placed.frame;
  const bool unpacked = packing == BitPacking::unpacked;
  const std::uint64_t byte = unpacked ? f.bit_offset : f.bit_offset >> 3;
  const unsigned bit = unpacked ? 0 : static_cast<unsigned>(f.bit_offset & 7u);
  std::string& o = line_;
  if (json_) {
    o += "{\"type\": \"frame\", \"capture\": ";
    append_json_string(o, capture);
    o += ", \"block\": ";
    append_decimal(o, placed.block);
    o += ", \"bit_offset\": ";
    append_decimal(o, f.bit_offset);
    o += ", \"good\": ";
    append_bool(o, f.good);
    o += ", \"byte\": ";
    append_decimal(o, byte);
    o += ", \"bit\": ";
    append_decimal(o, static_cast<std::uint64_t>(bit));
    o += ", \"polarity\": \"";
    o += polarity_name(f.polarity);
    o += "\", \"order\": \"";
    o += order_name(f.order, true);
    o += "\", \"sync_errors\": ";
    append_decimal(o, static_cast<std::uint64_t>(f.sync_errors));
    o += ", \"complete\": ";
    append_bool(o, f.complete);
    o += ", \"crc_found\": ";
    append_decimal(o, static_cast<std::uint64_t>(f.crc_found));
    o += ", \"crc_computed\": ";
    append_decimal(o, static_cast<std::uint64_t>(f.crc_computed));
    o += ", \"manifest_agrees\": ";
    append_bool(o, !placed.disagrees);
    o += '}';
  } else {
    o += capture;
    o += ": block ";
    append_decimal(o, placed.block);
    o += " at byte ";
    append_decimal(o, byte);
    if (!unpacked) {
      o += " bit ";
      append_decimal(o, static_cast<std::uint64_t>(bit));
    }
    o += ", ";
    o += polarity_name(f.polarity);
    o += ' ';
    o += order_name(f.order, false);
    o += ", sync errors ";
    append_decimal(o, static_cast<std::uint64_t>(f.sync_errors));
    if (f.complete) {
      o += ", CRC ";
      append_hex(o, f.crc_found);
      o += " computed ";
      append_hex(o, f.crc_computed);
      o += f.good ? ", good" : ", bad";
      if (placed.disagrees) o += ", not the manifest's CRC for this block";
    } else {
      o += ", cut off by the end of the capture, bad";
    }
  }
  emit();
}

void Report::conflict(const std::string& kept, const std::string& other, std::int64_t block) {
  std::string& o = line_;
  if (json_) {
    o += "{\"type\": \"conflict\", \"block\": ";
    append_decimal(o, block);
    o += ", \"captures\": [";
    append_json_string(o, kept);
    o += ", ";
    append_json_string(o, other);
    o += "]}";
  } else {
    o += "conflict: block ";
    append_decimal(o, block);
    o += " differs between good copies in ";
    o += kept;
    if (other != kept) {
      o += " and ";
      o += other;
    }
  }
  emit();
}

void Report::summary(const Summary& s, std::uint64_t disagreements, std::size_t captures,
                     int status) {
  std::string& o = line_;
  if (json_) {
    o += "{\"type\": \"summary\", \"blocks\": ";
    append_decimal(o, s.blocks);
    o += ", \"good\": ";
    append_decimal(o, s.good);
    o += ", \"bad\": ";
    append_decimal(o, s.bad);
    o += ", \"missing\": [";
    bool first = true;
    for (const BlockRange& r : s.missing) {
      for (std::int64_t b = r.first; b <= r.last; ++b) {
        if (!first) o += ", ";
        first = false;
        append_decimal(o, b);
        // A long list goes out in pieces rather than as one huge line.
        if (o.size() >= 4096) {
          if (!console_.write(reinterpret_cast<const std::uint8_t*>(o.data()), o.size())) ok_ = false;
          o.clear();
        }
      }
    }
    o += "], \"complete\": ";
    append_bool(o, s.complete());
    o += ", \"status\": ";
    append_decimal(o, static_cast<std::int64_t>(status));
    o += ", \"conflicts\": ";
    append_decimal(o, static_cast<std::uint64_t>(s.conflicts.size()));
    o += ", \"manifest_disagreements\": ";
    append_decimal(o, disagreements);
    o += ", \"length_min\": ";
    append_decimal(o, s.length_min());
    o += ", \"length_max\": ";
    append_decimal(o, s.length_max());
    o += ", \"captures\": ";
    append_decimal(o, static_cast<std::uint64_t>(captures));
    o += '}';
    emit();
    return;
  }
  append_decimal(o, s.blocks);
  o += s.blocks == 1 ? " block: " : " blocks: ";
  append_decimal(o, s.good);
  o += " good, ";
  append_decimal(o, s.bad);
  o += " bad, ";
  append_decimal(o, s.missing_count());
  o += " missing";
  if (!s.missing.empty()) {
    o += " (";
    append_ranges(o, s);
    o += ')';
  }
  emit();
  if (s.blocks > 0) {
    o += "length of the original: ";
    append_decimal(o, s.length_min());
    o += " to ";
    append_decimal(o, s.length_max());
    o += " bytes";
    emit();
  }
  if (disagreements > 0) {
    append_decimal(o, disagreements);
    o += " good frame(s) disagree with the manifest";
    emit();
  }
  switch (status) {
    case 0: o += "complete"; break;
    case 1: o += "incomplete"; break;
    case 2: o += "no good frame"; break;
    default: o += "conflict"; break;
  }
  emit();
}

void Report::error(const std::string& text, int status) {
  std::string& o = line_;
  if (json_) {
    o += "{\"type\": \"error\", \"message\": ";
    append_json_string(o, text);
    o += ", \"status\": ";
    append_decimal(o, static_cast<std::int64_t>(status));
    o += '}';
  } else {
    o += "braxchk: ";
    o += text;
  }
  emit();
}

}  // namespace braxel
