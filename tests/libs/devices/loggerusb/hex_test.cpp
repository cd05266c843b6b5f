// The controller-image HEX reader: blocks, layouts, record types, where reading stops, and files
// written by srec_cat.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "IntelHex.h"
#include "process.h"

namespace {

using gorvale::HexBlock;
using gorvale::HexImage;
using gorvale::ReadIntelHex;

// A data record (checksum correct, though the reader ignores it).
std::string Record(uint16_t address, const std::vector<uint8_t>& data, uint8_t type = 0) {
  // Sixteen bytes are ample: the header is the longest piece, 2 count digits, 4 address digits and
  // 2 type digits plus the terminator, 9 in all.
  char buf[16];
  std::string s = ":";
  // The address goes into the sum as two separate bytes. Record(0x10, {1, 2}) adds 2 + 0 + 0x10 +
  // 0 + 1 + 2 = 0x15, which gives the checksum EB.
  unsigned sum = static_cast<unsigned>(data.size()) + (address >> 8) + (address & 0xFF) + type;
  std::snprintf(buf, sizeof buf, "%02X%04X%02X", static_cast<unsigned>(data.size()), address, type);
  s += buf;
  for (uint8_t b : data) {
    std::snprintf(buf, sizeof buf, "%02X", b);
    s += buf;
    sum += b;
  }
  // The outer mask matters when the low byte of the sum is 0: 0x100 - 0 would otherwise print as
  // three digits.
  std::snprintf(buf, sizeof buf, "%02X", (0x100 - (sum & 0xFF)) & 0xFF);
  return s + buf + "\n";
}

// Consecutive values from first, wrapping after 0xFF, so Bytes(16, 16) carries on where Bytes(16,
// 0) ends.
std::vector<uint8_t> Bytes(size_t n, uint8_t first) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(first + i);
  return v;
}

// Writes each block as hex address, plus sign, decimal length and a space: 32 bytes at 0x100
// become "100+32 ". The trailing space belongs to the expected strings, and an image without
// blocks gives an empty string.
std::string Blocks(const HexImage& img) {
  std::string s;
  for (const HexBlock& b : img.blocks) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%X+%u ", b.address, b.length);
    s += buf;
  }
  return s;
}

const std::string kEnd = ":00000001FF\n";

// One input text with its expected outcome. A null blocks means that the block list is not
// compared, just the stop text.
struct HexCase {
  const char* name;
  std::string text;
  const char* blocks;
  const char* stopStart;  // how reading stopped (prefix)
};

// The 4097-block case has to stay last, because ImageHoldsTheDataAndNothingPastAStop fetches it
// with Cases().back().
std::vector<HexCase> Cases() {
  // 256 records of 16 bytes fill 0x4000 to 0x4FFF without a gap, exactly 4096 bytes. The record at
  // 0x5000 is adjacent too, so nothing but the length limit can split it off.
  std::string fullBlock;
  for (int i = 0; i < 256; ++i)
    fullBlock += Record(static_cast<uint16_t>(0x4000 + 16 * i), Bytes(16, 0));
  std::string manyBlocks;
  for (int i = 0; i < 4097; ++i) manyBlocks += Record(static_cast<uint16_t>(i * 2), {0xAA});
  // Line numbers in the stops count from 1. In PastImageEndStops, 0xFFF8 + 16 = 0x10008 lies
  // beyond the 0x10000 bytes of the image; in CountPastLineStops, the count 0x10 promises 16 bytes
  // where two follow.
  return {
      {"ContiguousMerge", Record(0x100, Bytes(16, 0)) + Record(0x110, Bytes(16, 16)) + kEnd,
       "100+32 ", "end record"},
      {"GapStartsNewBlock", Record(0x100, Bytes(16, 0)) + Record(0x120, Bytes(4, 0)) + kEnd,
       "100+16 120+4 ", "end record"},
      {"NoBlockPasses4096", fullBlock + Record(0x5000, Bytes(16, 0)) + kEnd, "4000+4096 5000+16 ",
       "end record"},
      {"NoEndRecord", Record(0x10, {1, 2}) + Record(0x12, {3}), "10+3 ", "end of file"},
      {"ExtendedAddressSkipped", Record(0, {0x00, 0x01}, 4) + Record(0x30, {9}) + kEnd, "30+1 ",
       "end record"},
      {"AfterEndIgnored", Record(0x10, {1}) + kEnd + Record(0x20, {2}), "10+1 ", "end record"},
      {"SpacedLayout", ": 02 0040 00 ABCD\n: 01 0042 00 EF\n" + kEnd, "40+3 ", "end record"},
      {"CrLfLines", ":020050000102AB\r\n:00000001FF\r\n", "50+2 ", "end record"},
      {"NoColonStops", Record(0x10, {1}) + "garbage\n" + Record(0x20, {2}), "10+1 ", "line 2"},
      {"BadDigitStops", Record(0x10, {1}) + ":01002000ZZ00\n", "10+1 ", "line 2"},
      {"CountPastLineStops", Record(0x10, {1}) + ":10002000AABB\n" + Record(0x30, {3}), "10+1 ",
       "line 2"},
      {"PastImageEndStops", Record(0x10, {1}) + Record(0xFFF8, Bytes(16, 0)) + kEnd, "10+1 ",
       "line 2"},
      {"ShortHeaderStops", Record(0x10, {1}) + ":0100\n", "10+1 ", "line 2"},
      {"EmptyLineStops", Record(0x10, {1}) + "\n" + Record(0x20, {2}), "10+1 ", "line 2"},
      {"Block4097Stops", manyBlocks, nullptr, "line 4097"},
  };
}

TEST(GorvaleHex, ReadsBlocksAndStopsBeforeMalformedLines) {
  for (const HexCase& c : Cases()) {
    SCOPED_TRACE(c.name);
    const HexImage img = ReadIntelHex(c.text);
    if (c.blocks) EXPECT_EQ(Blocks(img), c.blocks);
    // rfind with position 0 is a starts-with check, so the reader may add detail after the
    // expected prefix.
    EXPECT_EQ(img.stop.rfind(c.stopStart, 0), 0u) << img.stop;
  }
}

TEST(GorvaleHex, ImageHoldsTheDataAndNothingPastAStop) {
  // The first record runs over 0x2000. The second has room for its first byte at 0xFFFF but not
  // for the next, and must be refused whole.
  const HexImage img = ReadIntelHex(Record(0x1FFE, {0xA1, 0xA2, 0xA3, 0xA4}) +
                                    Record(0xFFFF, {0x11, 0x22}) + Record(0x10, {0x33}));
  ASSERT_EQ(Blocks(img), "1FFE+4 ");
  EXPECT_EQ(img.image.size(), HexImage::kImageBytes);
  EXPECT_EQ(img.image[0x1FFE], 0xA1);
  EXPECT_EQ(img.image[0x2001], 0xA4);
  EXPECT_EQ(img.image[0xFFFF], 0);  // the record past the end wrote nothing
  EXPECT_EQ(img.image[0x10], 0);    // and reading stopped there
  const HexImage many = ReadIntelHex(Cases().back().text);
  EXPECT_EQ(many.blocks.size(), HexImage::kMaxBlocks);
  EXPECT_EQ(many.image[2 * 4096], 0);  // the 4097th block's byte is not written
  EXPECT_EQ(many.image[2 * 4095], 0xAA);
}

TEST(GorvaleHex, LongLinesAreCutAt255Characters) {
  // 127 data bytes need 9 + 254 + 2 characters: the cut loses the last bytes, so the line is
  // shorter than its count and reading stops before it.
  const HexImage img = ReadIntelHex(Record(0x10, {1}) + Record(0x100, Bytes(127, 0)));
  EXPECT_EQ(Blocks(img), "10+1 ");
  // 123 data bytes need 9 + 246 + 2 = 257 characters. The cut at 255 takes just the two checksum
  // digits, which the reader ignores, so this is the longest record that still reads.
  const HexImage ok = ReadIntelHex(Record(0x100, Bytes(123, 0)));
  EXPECT_EQ(Blocks(ok), "100+123 ");
}

// srec_cat (Debian's srecord) writes the file; our image must hold the same bytes.
TEST(GorvaleHexInterop, SrecCatFilesGiveTheSameImage) {
  if (std::system("command -v srec_cat >/dev/null 2>&1") != 0) GTEST_SKIP() << "srec_cat missing";
  namespace fs = std::filesystem;
  const fs::path dir = orvtest::MakeTempDir("srec");
  // A fixed seed gives the same sizes and bytes on every run, so a failure can be repeated.
  std::mt19937 rng(11);
  for (uint32_t offset : {0x0u, 0x1F00u, 0x2000u, 0xE000u}) {
    std::vector<uint8_t> data(rng() % 6000 + 100);
    if (offset + data.size() > 0x10000) data.resize(0x10000 - offset);
    for (auto& b : data) b = static_cast<uint8_t>(rng());
    const fs::path bin = dir / "in.bin", hex = dir / "out.hex";
    // The stream is a temporary: it closes at the end of this statement, so the file is complete
    // before srec_cat opens it.
    std::ofstream(bin, std::ios::binary)
        .write(reinterpret_cast<const char*>(data.data()),
               static_cast<std::streamsize>(data.size()));
    const std::string cmd = "srec_cat '" + bin.string() + "' -binary -offset " +
                            std::to_string(offset) + " -o '" + hex.string() +
                            "' -intel -address-length=2 >/dev/null 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    std::ifstream f(hex, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    const HexImage img = ReadIntelHex(ss.str());
    EXPECT_EQ(img.stop, "end record");
    ASSERT_FALSE(img.blocks.empty());
    EXPECT_EQ(img.blocks.front().address, offset);
    // The lengths must add up to the input size, which shows a dropped or doubled record even
    // where the bytes compared below happen to match.
    uint32_t total = 0;
    for (const HexBlock& b : img.blocks) {
      EXPECT_LE(b.length, HexImage::kMaxBlock);
      total += b.length;
    }
    EXPECT_EQ(total, data.size());
    EXPECT_TRUE(std::equal(data.begin(), data.end(), img.image.begin() + offset)) << offset;
  }
}

}  // namespace
