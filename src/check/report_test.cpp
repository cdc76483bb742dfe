#include "check/report.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

namespace braxel {
namespace {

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
  for (const std::uint64_t v : {std::uint64_t{0}, std::uint64_t{9}, std::uint64_t{10}, std::uint64_t{65535},
                                std::uint64_t{65536}, std::uint64_t{4294967296u}, std::uint64_t{12345678901234567890u},
                                std::numeric_limits<std::uint64_t>::max()})
    out.decimal(v).add(' ');
  out.decimal(std::numeric_limits<std::int64_t>::min()).add(' ').decimal(std::int64_t{-42});
  ASSERT_TRUE(out.flush());
  EXPECT_EQ(sink.text,
            "0 9 10 65535 65536 4294967296 12345678901234567890 18446744073709551615 "
            "-9223372036854775808 -42");
}

TEST(TextOut, HexAsBraxelPrintsIt) {
  Text sink;
  TextOut out(sink);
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

}  // namespace
}  // namespace braxel
