/*
 * Checks the bytes TextOut and Report send to the console, by giving them a sink that keeps
 * everything in memory and comparing its text with the expected output. Text waits in a buffer
 * until it fills or is flushed, so a test has to flush before it looks at the sink. The first
 * tests cover number, hexadecimal and JSON string formatting. The later ones drive a Report
 * through its block map, the wrapped list of missing blocks and quiet mode, with summaries built
 * by hand rather than from scanned captures.
 */
#include "check/report.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

namespace braxel {
namespace {

// Never refuses a write, so a flush into it has no failure to report. The count of writes shows
// whether text went out in one piece or several.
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
  // The values sit on either side of one digit, 16 bits and 32 bits. 12345678901234567890 is above
  // the largest int64_t, so it comes out right only as an unsigned number.
  for (const std::uint64_t v : {std::uint64_t{0}, std::uint64_t{9}, std::uint64_t{10}, std::uint64_t{65535},
                                std::uint64_t{65536}, std::uint64_t{4294967296u}, std::uint64_t{12345678901234567890u},
                                std::numeric_limits<std::uint64_t>::max()})
    out.decimal(v).add(' ');
  // The smallest int64_t has no positive counterpart in its own type, so plain negation would
  // overflow. The 42 needs its explicit type, since a bare int would fit both overloads equally
  // well.
  out.decimal(std::numeric_limits<std::int64_t>::min()).add(' ').decimal(std::int64_t{-42});
  ASSERT_TRUE(out.flush());
  EXPECT_EQ(sink.text,
            "0 9 10 65535 65536 4294967296 12345678901234567890 18446744073709551615 "
            "-9223372036854775808 -42");
}

TEST(TextOut, HexAsBraxelPrintsIt) {
  Text sink;
  TextOut out(sink);
  // Zero must still give one digit, and 0x0F00 loses its leading zero but keeps the two at its
  // end.
  for (const std::uint16_t v : std::initializer_list<std::uint16_t>{0x0, 0xA5, 0x1634, 0xFFFF, 0x0F00})
    out.hex(v).add(' ');
  out.flush();
  EXPECT_EQ(sink.text, "0 A5 1634 FFFF F00 ");
}

TEST(TextOut, JsonStringsAndLongText) {
  Text sink;
  TextOut out(sink);
  // The length 11 counts bytes, the two of the accented letter included.
  out.json(std::string("a\"b\\c\nd\x01 \xC3\xA9", 11)).add(' ').json("x\"", nullptr).add(' ');
  const std::string name = "n\\";
  // Both parts share one pair of quotes, and the name's backslash is doubled so that it cannot
  // escape the closing one.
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

// A Summary of `blocks` blocks, those of `missing` without a good copy.
Summary with_missing(std::int64_t blocks, std::initializer_list<BlockRange> missing) {
  Summary s;
  s.blocks = blocks;
  for (const BlockRange& r : missing) append(s.missing, r);
  // Ranges include both ends, so {3, 5} is three blocks and leaves 7 good of 10. The count is
  // right only once the ranges are appended.
  s.good = blocks - s.missing_count();
  s.bad = 0;
  return s;
}

TEST(Report, BlockMapRowsAndMarks) {
  // Rows of 64, numbered to the widest; missing outweighs everything, an
  // unconfirmed block shows so even when rebuilt; marks out of order and
  // repeated, or past the file, change nothing else.
  Summary s = with_missing(130, {{3, 5}, {64, 64}, {129, 129}});
  Text sink;
  Report report(sink, false);
  // Block 4 is marked unconfirmed but missing, so it stays a dot; block 8 is in both lists and
  // shows as unconfirmed; 200 is past the 130 blocks and is dropped.
  report.map(s, BlockMarks{{70, 7, 8, 7, 200}, {8, 2, 4, 127}});
  report.flush();
  EXPECT_EQ(sink.text,
"block map: # good, + rebuilt, ? unconfirmed, . missing\n"
            "  0 ##?...#+?" + std::string(55, '#') + "\n"
            " 64 .#####+" + std::string(56, '#') + "?\n"
            "128 #.\n");

  Text json;
  Report as_json(json, true);
  // 65 blocks make one full row and a second of a single block, each its own JSON object without
  // the text form's legend.
  as_json.map(with_missing(65, {{0, 0}}), BlockMarks{{}, {64}});
  as_json.flush();
  EXPECT_EQ(json.text, "{\"type\": \"map\", \"first\": 0, \"blocks\": \"." + std::string(63, '#') +
                           "\"}\n{\"type\": \"map\", \"first\": 64, \"blocks\": \"?\"}\n");
}

TEST(Report, MissingBlocksWrapToTheColumns) {
  // No line reaches the last column, a range is never split, and each line
  // after the first starts two spaces in.
  struct Row {
    unsigned columns;
    std::int64_t blocks;
    std::vector<BlockRange> missing;
    std::string text;
  };
  // At 50 columns the first line stops after "5," with 47 characters, because " 7," would bring it
  // to 50. The counts themselves are not broken, even where the width is taken as 20.
  const Row rows[] = {
      {80, 10, {{4, 4}}, "10 blocks: 9 good, 0 bad, 1 missing (4)\n"},
      {30,
       100,
       {{1, 1}, {3, 3}, {5, 5}, {7, 7}, {9, 9}, {11, 11}, {13, 19}, {21, 99}},
       "100 blocks: 8 good, 0 bad, 92 missing\n"
       "  (1, 3, 5, 7, 9, 11, 13-19,\n"
       "  21-99)\n"},
      // 29 characters, the range's ')' the last: it fits in 30 columns, not in 29.
      {30, 200, {{1, 1}, {3, 3}, {5, 5}, {7, 7}, {9, 9}, {11, 11}, {13, 199}},
       "200 blocks: 7 good, 0 bad, 193 missing\n"
       "  (1, 3, 5, 7, 9, 11, 13-199)\n"},
      {29, 200, {{1, 1}, {3, 3}, {5, 5}, {7, 7}, {9, 9}, {11, 11}, {13, 199}},
       "200 blocks: 7 good, 0 bad, 193 missing\n"
       "  (1, 3, 5, 7, 9, 11,\n"
       "  13-199)\n"},
      // Wide enough for the first ranges beside the counts.
      {50, 100, {{1, 1}, {3, 3}, {5, 5}, {7, 7}, {9, 99}},
       "100 blocks: 5 good, 0 bad, 95 missing (1, 3, 5,\n"
       "  7, 9-99)\n"},
      // Too narrow to mean anything: taken as 20.
      {1, 10, {{1, 1}, {3, 3}, {5, 5}, {7, 7}, {9, 9}},
       "10 blocks: 5 good, 0 bad, 5 missing\n"
       "  (1, 3, 5, 7, 9)\n"},
  };
  for (const Row& row : rows) {
    Summary s;
    s.blocks = row.blocks;
    for (const BlockRange& r : row.missing) append(s.missing, r);
    s.good = row.blocks - s.missing_count();
    Text sink;
    Report report(sink, false);
    report.set_columns(row.columns);
    report.summary(s, 0, 1, 1);
    report.flush();
    // Only the start is compared, so text after the list does not matter here.
    EXPECT_EQ(sink.text.substr(0, row.text.size()), row.text) << row.columns;
  }
}

TEST(Report, QuietLeavesTheSummaryAndJson) {
  ScannedFrame f{};
  f.good = true;
  f.complete = true;
  PlacedFrame placed{f, 2, 0, false};
  placed.placed = true;
  for (const bool json : {false, true}) {
    Text loud_sink, quiet_sink;
    Report loud(loud_sink, json), quiet(quiet_sink, json);
    quiet.set_quiet(true);
    // Both reports get the same calls, so a difference in their output can come only from quiet
    // mode.
    for (Report* r : {&loud, &quiet}) {
      r->frame("p1", BitPacking::msb_first, placed);
      r->coding("p1", G3RUH_CODING);
      r->unconfirmed(2, 1, UNCONFIRMED_ABOVE + 1);
      r->rebuilt("", 3, 2, 1, 0x1234, 0);
      r->conflict("p1", "p2", 4);
      r->capture_blocks("p1", CaptureBlocks{5, 2}, 10);
      r->summary(with_missing(10, {{3, 5}}), 0, 2, 3);
      r->flush();
    }
    if (json) {
      EXPECT_EQ(quiet_sink.text, loud_sink.text);
      continue;
    }
    const std::string whole = "conflict: block 4 differs between good copies in p1 and p2\n"
                              "p1: 5 good, 2 bad, 3 missing\n"
                              "10 blocks: 7 good, 0 bad, 3 missing (3-5)\n";
    // Matching from the very start also proves that the frame, coding, unconfirmed and rebuilt
    // calls, made before the conflict, wrote nothing.
    EXPECT_EQ(quiet_sink.text.substr(0, whole.size()), whole);
    EXPECT_NE(loud_sink.text.find("p1: block 2"), std::string::npos);
    EXPECT_NE(loud_sink.text.find("block 3 rebuilt"), std::string::npos);
  }
}

}  // namespace
}  // namespace braxel
