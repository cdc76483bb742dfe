/*
 * Runs read_manifest on listings held in memory and compares its status and CRCs with a table.
 * TextSource plays the file: it cuts the text into short reads and can finish with an error
 * instead of an end.
 */
#include "check/manifest.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace braxel {
namespace {

// Gives its text a few bytes at a time, so that lines straddle reads.
class TextSource final : public ByteSource {
 public:
  explicit TextSource(std::string text, bool fail = false) : text_(std::move(text)), fail_(fail) {}
  std::ptrdiff_t read(std::uint8_t* buf, std::size_t n) override {
    // The error comes only once the text is used up, so a failing source still delivers its lines
    // first.
    if (at_ == text_.size()) return fail_ ? -1 : 0;
    n = std::min({n, std::size_t{3}, text_.size() - at_});
    std::memcpy(buf, text_.data() + at_, n);
    at_ += n;
    return static_cast<std::ptrdiff_t>(n);
  }

 private:
  std::string text_;
  bool fail_;
  std::size_t at_ = 0;
};

constexpr const char* BANNER =
    "\nGENERATION DE SEND.DAT POUR ZEK.EXE. COMPATIBLE DEMODULATEUR G3RUH\n"
    "\n********** BRAXEL V1.0 - LES DEVELOPPEURS DE BRAXEL**********\n\n";

struct Case {
  std::string text;
  ManifestStatus status;
  std::vector<std::uint16_t> crcs;
};

TEST(Manifest, ReadsBraxelsListing) {
  const std::string banner = BANNER;
  std::string crlf;
  // The same listing with CR LF line ends, banner included, must give the same CRCs.
  for (const char c : banner + "CRC=1634\nCRC=A5\nCRC=0\n") {
    if (c == '\n') crlf.push_back('\r');
    crlf.push_back(c);
  }
  // Of the odd lines only CRC=BEEF counts: the others have five digits, lower case, no digits, a
  // character in front or a space behind.
  const Case cases[] = {
      {banner + "CRC=1634\nCRC=A5\nCRC=0\n", ManifestStatus::ok, {0x1634, 0xA5, 0}},
      {crlf, ManifestStatus::ok, {0x1634, 0xA5, 0}},
      {banner + "CRC=FFFF\nCRC=7", ManifestStatus::ok, {0xFFFF, 7}},  // no last line end
      // Not checksum lines as braxel prints them.
      {"CRC=12345\nCRC=ab\nCRC=\nxCRC=1\nCRC=1 \nCRC=BEEF\n", ManifestStatus::ok, {0xBEEF}},
      {banner, ManifestStatus::not_a_listing, {}},
      {"", ManifestStatus::not_a_listing, {}},
  };
  for (const Case& c : cases) {
    TextSource source(c.text);
    ManifestCrcs crcs;
    // Entries left from before must be gone after the call, also when the listing turns out to
    // hold no checksum line.
    crcs.push_back(1);
    crcs.push_back(2);
    EXPECT_EQ(read_manifest(source, crcs), c.status) << c.text;
    ASSERT_EQ(crcs.size(), c.crcs.size()) << c.text;
    for (std::size_t i = 0; i < crcs.size(); ++i) EXPECT_EQ(crcs[i], c.crcs[i]) << c.text;
  }
  // A valid line precedes the error, and the status must still be read_failed, not ok.
  TextSource failing("CRC=1\n", true);
  ManifestCrcs crcs;
  EXPECT_EQ(read_manifest(failing, crcs), ManifestStatus::read_failed);
}

}  // namespace
}  // namespace braxel
