/*
 * Compares what TextOut writes, byte for byte, for numbers, hexadecimal and JSON strings. Each
 * test gathers the output in a Text sink and must call flush() before comparing, since short text
 * stays in the buffer until then.
 */
#include "check/report.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

namespace braxel {
namespace {

// Accepts everything, so flush() keeps returning true; `writes` tells whether the text left in one
// piece or several.
class Text final : public ByteSink {
 public:
  bool write(const std::uint8_t* buf, std::size_t n) override {
    text.append(reinterpret_cast<const char*>(buf), n);
    ++writes;
    return true;
  }
  std::string text;
  int writes = 0;
};

TEST(TextOut, NumbersWithoutWideDivision) {
  Text sink;
  TextOut out(sink);
  // 4294967296 is 2^32, the first value that takes the long division in decimal(); the smaller
  // ones skip it.
  for (const std::uint64_t v : {std::uint64_t{0}, std::uint64_t{9}, std::uint64_t{10}, std::uint64_t{65535},
                                std::uint64_t{65536}, std::uint64_t{4294967296u}, std::uint64_t{12345678901234567890u},
                                std::numeric_limits<std::uint64_t>::max()})
    out.decimal(v).add(' ');
  // The least int64 has no positive counterpart, so decimal() adds 1 before negating and 1 again
  // afterwards as unsigned.
  out.decimal(std::numeric_limits<std::int64_t>::min()).add(' ').decimal(std::int64_t{-42});
  ASSERT_TRUE(out.flush());
  EXPECT_EQ(sink.text,
            "0 9 10 65535 65536 4294967296 12345678901234567890 18446744073709551615 "
            "-9223372036854775808 -42");
}

TEST(TextOut, HexAsBraxelPrintsIt) {
  Text sink;
  TextOut out(sink);
  // Zero must still give a digit, and 0x0F00 may lose only its leading zero.
  for (const std::uint16_t v : std::initializer_list<std::uint16_t>{0x0, 0xA5, 0x1634, 0xFFFF, 0x0F00})
    out.hex(v).add(' ');
  out.flush();
  EXPECT_EQ(sink.text, "0 A5 1634 FFFF F00 ");
}

TEST(TextOut, JsonStringsAndLongText) {
  Text sink;
  TextOut out(sink);
  out.json(std::string("a\"b\\c\nd\x01 \xC3\xA9", 11)).add(' ').json("x\"", nullptr).add(' ');
  const std::string name = "n\\";
  out.json("cannot open ", &name);
  // Longer than the buffer: it goes out in pieces, nothing lost.
  const std::string long_text(10000, 'z');
  out.add(long_text);
  out.flush();
  EXPECT_EQ(sink.text, "\"a\\\"b\\\\c\\u000ad\\u0001 \xC3\xA9\" \"x\\\"\" \"cannot open n\\\\\"" + long_text);
  EXPECT_GT(sink.writes, 1);
}

// Well-formed UTF-8 passes as it is; every other byte becomes \udcXX, so
// that the string is JSON and the bytes can be had back.
TEST(TextOut, JsonBytesThatAreNotUtf8) {
  struct Case {
    const char* name;
    std::string in;
    std::string want;
  };
  // A rejected byte is escaped alone and the scan resumes at the next one, so the x after E2 82
  // survives and AF after C0 is judged by itself.
  const Case cases[] = {
      {"two, three and four bytes", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
      {"a DOS code page byte", "caf\x82.dat", "caf\\udc82.dat"},
      {"0xFF", "\xFF", "\\udcff"},
      {"overlong", "\xC0\xAF", "\\udcc0\\udcaf"},
      {"overlong three bytes", "\xE0\x80\xAF", "\\udce0\\udc80\\udcaf"},
      {"a surrogate", "\xED\xA0\x80", "\\udced\\udca0\\udc80"},
      {"past U+10FFFF", "\xF4\x90\x80\x80", "\\udcf4\\udc90\\udc80\\udc80"},
      {"cut short by the end", "a\xE2\x82", "a\\udce2\\udc82"},
      {"cut short by another", "\xE2\x82x", "\\udce2\\udc82x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Text sink;
    TextOut out(sink);
    out.json(c.in);
    out.flush();
    EXPECT_EQ(sink.text, "\"" + c.want + "\"");
  }
}

}  // namespace
}  // namespace braxel
