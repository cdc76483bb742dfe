// The report's text buffer.

#include <cstring>

#include "check/report.h"
#include "frame/number_text.h"

namespace braxel {

TextOut& TextOut::put_in_pieces(const char* text, std::size_t n) {
  while (n > 0) {
    if (used_ == sizeof buf_) make_room();
    const std::size_t take = n < sizeof buf_ - used_ ? n : sizeof buf_ - used_;
    std::memcpy(buf_ + used_, text, take);
    used_ += take;
    text += take;
    n -= take;
  }
  return *this;
}


TextOut& TextOut::add(const std::string& text) { return put_in_pieces(text.data(), text.size()); }

TextOut& TextOut::decimal(std::uint64_t value) {
  char digits[20];
  int n = 20;
  // 64-bit values by long division by 10 over 16-bit pieces, most
  // significant first, so that no 64-bit division routine is needed (a
  // build without a C runtime has none); what fits 32 bits (nearly
  // everything) directly.
  while (value > 0xFFFFFFFFu) {
    std::uint32_t rest = 0;
    value = divide_small(value, 10, rest);
    digits[--n] = static_cast<char>('0' + rest);
  }
  // Two digits a step: a report line carries four or five numbers.
  static constexpr char PAIRS[] =
      "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
      "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
      "8081828384858687888990919293949596979899";
  auto low = static_cast<std::uint32_t>(value);
  while (low >= 100) {
    const std::uint32_t pair = low % 100;
    low /= 100;
    digits[--n] = PAIRS[2 * pair + 1];
    digits[--n] = PAIRS[2 * pair];
  }
  if (low >= 10) {
    digits[--n] = PAIRS[2 * low + 1];
    digits[--n] = PAIRS[2 * low];
  } else {
    digits[--n] = static_cast<char>('0' + low);
  }
  return put(digits + n, static_cast<std::size_t>(20 - n));
}

TextOut& TextOut::decimal(std::int64_t value) {
  if (value >= 0) return decimal(static_cast<std::uint64_t>(value));
  add('-');
  return decimal(static_cast<std::uint64_t>(-(value + 1)) + 1);
}

TextOut& TextOut::hex(std::uint16_t value) {
  char digits[CRC_HEX_MAX];
  return put(digits, crc_hex(digits, value));
}

TextOut& TextOut::chance(std::uint64_t value, unsigned shift) {
  char text[CHANCE_TEXT_LEN + 1];
  chance_text(value, shift, text);
  return add(text);
}

namespace {

// The length of the well-formed UTF-8 sequence at `s` (`n` bytes left), or
// 0 if none starts there: no overlong form, no surrogate, nothing past
// U+10FFFF.
std::size_t utf8_length(const unsigned char* s, std::size_t n) {
  const unsigned c = s[0];
  std::size_t len = 0;
  unsigned low = 0x80;  // the least second byte allowed
  unsigned high = 0xBF;  // the greatest
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    if (c == 0xE0) low = 0xA0;
    if (c == 0xED) high = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    if (c == 0xF0) low = 0x90;
    if (c == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (n < len || s[1] < low || s[1] > high) return 0;
  for (std::size_t i = 2; i < len; ++i)
    if (s[i] < 0x80 || s[i] > 0xBF) return 0;
  return len;
}

}  // namespace

void TextOut::escape(const char* text, std::size_t n) {
  static const char HEX[] = "0123456789abcdef";
  const auto* bytes = reinterpret_cast<const unsigned char*>(text);
  for (std::size_t i = 0; i < n;) {
    const unsigned c = bytes[i];
    if (c == '"' || c == '\\') {
      add('\\').add(text[i++]);
    } else if (c < 0x20) {
      add("\\u00").add(HEX[c >> 4]).add(HEX[c & 0xF]);
      ++i;
    } else if (c < 0x80) {
      add(text[i++]);
    } else if (const std::size_t len = utf8_length(bytes + i, n - i); len > 0) {
      put(text + i, len);
      i += len;
    } else {
      add("\\udc").add(HEX[c >> 4]).add(HEX[c & 0xF]);
      ++i;
    }
  }
}

TextOut& TextOut::json(const std::string& text) {
  add('"');
  escape(text.data(), text.size());
  return add('"');
}

TextOut& TextOut::json(const char* text, const std::string* more) {
  add('"');
  std::size_t n = 0;
  while (text[n] != '\0') ++n;
  escape(text, n);
  if (more != nullptr) escape(more->data(), more->size());
  return add('"');
}

// A full buffer goes out up to its last whole line; the line begun stays,
// so that a run that must end at once (no memory left) leaves no line cut
// short, only lines longer than the buffer itself.
void TextOut::make_room() {
  std::size_t whole = used_;
  while (whole > 0 && buf_[whole - 1] != '\n') --whole;
  if (whole == 0) {
    flush();
    return;
  }
  const std::size_t rest = used_ - whole;
  used_ = whole;
  flush();
  std::memmove(buf_, buf_ + whole, rest);
  used_ = rest;
}

bool TextOut::flush() {
  if (used_ > 0) {
    if (!sink_.write(reinterpret_cast<const std::uint8_t*>(buf_), used_)) ok_ = false;
    sent_whole_lines_ = buf_[used_ - 1] == '\n';
  }
  used_ = 0;
  return ok_;
}

}  // namespace braxel
