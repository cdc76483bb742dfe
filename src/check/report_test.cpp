#include "check/report.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

namespace braxel {
namespace {

TEST(ReportText, NumbersWithoutWideDivision) {
  const std::pair<std::uint64_t, const char*> cases[] = {
      {0, "0"}, {9, "9"}, {10, "10"}, {65535, "65535"}, {65536, "65536"}, {4294967296u, "4294967296"},
      {12345678901234567890u, "12345678901234567890"}, {std::numeric_limits<std::uint64_t>::max(), "18446744073709551615"}};
  for (const auto& [value, text] : cases) {
    std::string s;
    append_decimal(s, value);
    EXPECT_EQ(s, text);
  }
  std::string s;
  append_decimal(s, std::numeric_limits<std::int64_t>::min());
  s += ' ';
  append_decimal(s, std::int64_t{-42});
  EXPECT_EQ(s, "-9223372036854775808 -42");
}

TEST(ReportText, HexAsBraxelPrintsIt) {
  std::string s;
  for (const std::uint16_t v : std::initializer_list<std::uint16_t>{0x0, 0xA5, 0x1634, 0xFFFF, 0x0F00}) {
    append_hex(s, v);
    s += ' ';
  }
  EXPECT_EQ(s, "0 A5 1634 FFFF F00 ");
}

TEST(ReportText, JsonStrings) {
  std::string s;
  append_json_string(s, std::string("a\"b\\c\nd\x01 \xC3\xA9", 11));
  EXPECT_EQ(s, "\"a\\\"b\\\\c\\u000ad\\u0001 \xC3\xA9\"");
}

}  // namespace
}  // namespace braxel
