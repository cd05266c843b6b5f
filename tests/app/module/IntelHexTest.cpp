/*
 * Tests the path of firmware bytes from Intel HEX text into a TByteCollection image and back out
 * to a file. The helpers build records with correct checksums, load text through a stream, and
 * flatten an image into runs so that images can be compared whatever their block layout. The image
 * is tested first, against a plain map and against byte-by-byte writes; then reading, where stream
 * and file input must agree and a refused or cancelled load must leave the image unchanged; then
 * writing, where a failed save must keep the old file. The last tests exchange files with the
 * Python intelhex package through a helper script.
 */
#include "module/NewHexFilesComponents.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <map>
#include <random>
#include <sstream>

#include "process.h"

namespace fs = std::filesystem;
using vcl::String;

namespace {

// ---------------------------------------------------------------- fixtures

// One well-formed record line (without line end).
std::string Rec(uint8_t type, uint16_t address, const std::vector<uint8_t>& data) {
  // Large enough for the header, which is nine characters and a terminator. The length field has
  // two digits, so data may hold at most 255 bytes.
  char buf[16];
  // The checksum covers the length, both address bytes, the type and the data, but not the colon.
  // Data bytes are added in the loop below.
  uint8_t sum = static_cast<uint8_t>(data.size() + (address >> 8) + (address & 0xFF) + type);
  std::snprintf(buf, sizeof buf, ":%02X%04X%02X", static_cast<unsigned>(data.size()), address,
                type);
  std::string line = buf;
  for (uint8_t b : data) {
    std::snprintf(buf, sizeof buf, "%02X", b);
    line += buf;
    sum = static_cast<uint8_t>(sum + b);
  }
  // The checksum is the two's complement of the sum, so that all bytes of a record add up to 0
  // modulo 256. An end record sums to 1 and gets FF; a sum of 0 gives 256, which the cast turns
  // into 00.
  std::snprintf(buf, sizeof buf, "%02X", static_cast<uint8_t>(256 - sum));
  return line + buf;
}

// The last line gets its CR LF too, as in the files the writer produces.
std::string Lines(std::initializer_list<std::string> lines) {
  std::string text;
  for (const auto& l : lines) text += l + "\r\n";
  return text;
}

// Values count up from first and wrap after 255, so a byte that lands at the wrong place usually
// shows as a wrong value.
std::vector<uint8_t> Bytes(size_t n, uint8_t first) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(first + i);
  return v;
}

// Goes through the stream interface. False means cancelled or empty input; faults in the text come
// out as exceptions for the caller to catch.
bool Load(TNewIntelFile& hex, const std::string& text, TByteCollection& image) {
  vcl::TStringStream s(text);
  return hex.ReadFromStream(s, image);
}

using Runs = std::map<uint32_t, std::vector<uint8_t>>;

// The image as runs of consecutive bytes (touching blocks merged).
Runs RunsOf(TByteCollection& image) {
  // Walking the blocks moves the image's current block, which is why the parameter is not const.
  Runs runs;
  if (!image.FirstBlock()) return runs;
  // No 32-bit address equals this value, so the first byte always opens a run.
  uint64_t runEnd = UINT64_MAX;
  uint32_t runStart = 0;
  do {
    // The 64-bit counter lets the loop end when a block reaches FFFFFFFF; a 32-bit one would wrap
    // to 0 and go on forever.
    for (uint64_t a = image.BlockFirstAddress(); a <= image.BlockLastAddress(); ++a) {
      uint8_t v = 0;
      EXPECT_TRUE(image.GetByte(static_cast<uint32_t>(a), v));
      // A byte that does not follow the previous one starts a new run. Blocks 0..9 and 10..19
      // therefore give a single run under key 0. This relies on blocks being visited in ascending
      // order.
      if (a != runEnd) runStart = static_cast<uint32_t>(a);
      runs[runStart].push_back(v);
      runEnd = a + 1;
    }
  } while (image.NextBlock());
  return runs;
}

// One line per run: the start as eight digits, a space, then the bytes in hexadecimal. The Python
// script reads and prints the same format, so a change here has to be made there as well.
std::string RunsText(const Runs& runs) {
  std::string text;
  char buf[16];
  for (const auto& [start, data] : runs) {
    std::snprintf(buf, sizeof buf, "%08X ", start);
    text += buf;
    for (uint8_t b : data) {
      std::snprintf(buf, sizeof buf, "%02X", b);
      text += buf;
    }
    text += "\n";
  }
  return text;
}

// Binary mode keeps CR LF as written, since the line ends are part of what the writer tests
// compare.
std::string ReadText(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

// ---------------------------------------------------------------- image

TEST(ByteCollection, RunsOfBytesInFewBlocks) {
  TByteCollection image;
  EXPECT_FALSE(image.FirstBlock());
  // Addresses rise one at a time, so each byte extends the same block; half a mebibyte must still
  // end up as one block.
  for (uint32_t a = 0; a < 512 * 1024; ++a)
    ASSERT_TRUE(image.Add(0x8000 + a, static_cast<uint8_t>(a * 7)));
  EXPECT_EQ(image.BlockCount(), 1u);
  EXPECT_EQ(image.Count(), 512u * 1024);
  EXPECT_EQ(image.MaxAddress(), 0x8000u + 512 * 1024 - 1);
  uint8_t v = 0;
  EXPECT_TRUE(image.GetByte(0x8000 + 1000, v));
  // Byte 1000 was written as 1000 * 7 = 7000, of which the low eight bits, 88, are kept.
  EXPECT_EQ(v, static_cast<uint8_t>(7000));
  EXPECT_FALSE(image.GetByte(0x7FFF, v));
  image.Clear();
  EXPECT_EQ(image.Count(), 0u);
  // An empty image reports 0 as its top address, the same as an image with one byte at address 0.
  // Count tells the two apart.
  EXPECT_EQ(image.MaxAddress(), 0u);
  EXPECT_EQ(image.BlockCount(), 0u);
}

// The blocks of an image as (first, last) pairs with every byte, for comparing two images.
std::vector<std::pair<std::pair<uint32_t, uint32_t>, std::vector<uint8_t>>> BlocksOf(
    TByteCollection& Image) {
  std::vector<std::pair<std::pair<uint32_t, uint32_t>, std::vector<uint8_t>>> out;
  // The ranges are collected in a first pass, before any byte is read, because GetByte can change
  // the current block from which NextBlock goes on.
  for (bool ok = Image.FirstBlock(); ok; ok = Image.NextBlock())
    out.push_back({{Image.BlockFirstAddress(), Image.BlockLastAddress()}, {}});
  for (auto& [range, bytes] : out)
    for (uint64_t a = range.first; a <= range.second; ++a) {
      uint8_t v = 0;
      Image.GetByte(static_cast<uint32_t>(a), v);
      bytes.push_back(v);
    }
  return out;
}

TEST(ByteCollection, RunsAddedWholeMatchByteByByte) {
  // Each case writes runs (address, length) in order onto an image that already holds blocks
  // at 100..199 and 300..309; a run added whole must leave exactly the image that adding its
  // bytes one by one leaves: same blocks, bytes, count and top address.
  struct Case {
    const char* name;
    // Some runs by their numbers: 200 with length 100 ends at 299 and touches the block at 300,
    // length 105 overwrites 300..304, and length 200 goes on to 399. The runs 400+3 and 403+6 make
    // nine bytes, one more than the eight the case name speaks of.
    std::vector<std::pair<uint32_t, uint32_t>> runs;
  } cases[] = {
      {"grows the block it follows", {{200, 50}, {250, 50}}},
      {"ends right before the next block", {{200, 100}}},
      {"reaches into the next block", {{200, 105}}},
      {"runs over the next block and beyond", {{200, 200}}},
      {"overlaps the block it starts in", {{150, 100}}},
      {"lies before every block", {{0, 10}, {10, 90}}},
      {"inline run grown past eight bytes", {{400, 3}, {403, 6}, {409, 300}}},
      {"lies after every block, then one byte", {{5000, 255}, {5255, 1}}},
      {"reaches the top of the address range", {{0xFFFFFF00u, 256}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TByteCollection whole, single;
    for (TByteCollection* image : {&whole, &single}) {
      for (uint32_t a = 100; a < 200; ++a) image->Add(a, static_cast<uint8_t>(a));
      for (uint32_t a = 300; a < 310; ++a) image->Add(a, static_cast<uint8_t>(a));
      // The current block is the first one, as after a read that went back to it.
      uint8_t v = 0;
      // Byte 150 lies in the block 100..199, so the additions below start from there and not from
      // the block written last.
      image->GetByte(150, v);
    }
    uint8_t next = 1;
    for (auto [address, length] : c.runs) {
      std::vector<uint8_t> bytes(length);
      // Steps of 37 are odd, so all 256 values come up before one repeats, and a byte copied from
      // the wrong offset does not go unnoticed.
      for (auto& b : bytes) b = next += 37;
      ASSERT_TRUE(whole.AddRun(address, bytes.data(), bytes.size()));
      // The top case ends at FFFFFF00 + 255 = FFFFFFFF, so this 32-bit sum does not wrap.
      for (uint32_t i = 0; i < length; ++i) ASSERT_TRUE(single.Add(address + i, bytes[i]));
    }
    EXPECT_EQ(whole.Count(), single.Count());
    EXPECT_EQ(whole.MaxAddress(), single.MaxAddress());
    EXPECT_EQ(whole.BlockCount(), single.BlockCount());
    // Block limits are compared here and not just bytes: AddRun has to split and join blocks
    // exactly as Add does.
    EXPECT_EQ(BlocksOf(whole), BlocksOf(single));
  }
}

TEST(ByteCollection, MatchesAPlainMapUnderRandomWrites) {
  // Dense writes at both ends of the address range, and scattered ones that make thousands
  // of blocks inserted out of order.
  struct Case {
    const char* name;
    std::function<uint32_t(std::mt19937&)> address;
  } cases[] = {
      {"dense", [](std::mt19937& rng) { return rng() % 3000 + (rng() % 2 ? 0xFFFFF000u : 0u); }},
      {"scattered", [](std::mt19937& rng) { return (rng() % 40000) * 3 + rng() % 2; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fixed seed repeats the same writes on each run. Dense addresses fall in 0..2999 and
    // FFFFF000..FFFFFBB7. Scattered ones are a multiple of 3 plus 0 or 1, so the address after
    // each pair stays free and no run is longer than two bytes.
    std::mt19937 rng(11);
    TByteCollection image;
    std::map<uint32_t, uint8_t> reference;
    for (int i = 0; i < 20000; ++i) {
      const uint32_t a = c.address(rng);
      const uint8_t v = static_cast<uint8_t>(rng());
      ASSERT_TRUE(image.Add(a, v));
      reference[a] = v;
    }
    // The map holds one entry per address, so this fails if an overwritten byte is counted again.
    EXPECT_EQ(image.Count(), reference.size());
    EXPECT_EQ(image.MaxAddress(), reference.rbegin()->first);
    for (const auto& [a, v] : reference) {
      uint8_t got = 0;
      ASSERT_TRUE(image.GetByte(a, got)) << a;
      EXPECT_EQ(got, v);
    }
    // Blocks are sorted, never overlap, and together hold exactly the bytes.
    uint64_t held = 0, previousLast = 0;
    // The first block may start at 0, which is not greater than the initial previousLast, so the
    // order check begins with the second block.
    bool first = true;
    for (bool ok = image.FirstBlock(); ok; ok = image.NextBlock()) {
      EXPECT_LE(image.BlockFirstAddress(), image.BlockLastAddress());
      if (!first) {
        EXPECT_GT(image.BlockFirstAddress(), previousLast);
      }
      previousLast = image.BlockLastAddress();
      // Both ends belong to the block, hence the + 1. For blocks 0..9 and 20..24 the total would
      // be 10 + 5 = 15.
      held += uint64_t{image.BlockLastAddress()} - image.BlockFirstAddress() + 1;
      first = false;
    }
    EXPECT_EQ(held, reference.size());
    // A copy holds the same bytes, independent of the original.
    TByteCollection copy(image);
    // Adding 1 ensures that the new value differs from the copied one. The address was already
    // held, so both images keep the same number of runs.
    image.Add(reference.begin()->first, static_cast<uint8_t>(reference.begin()->second + 1));
    uint8_t got = 0;
    ASSERT_TRUE(copy.GetByte(reference.begin()->first, got));
    EXPECT_EQ(got, reference.begin()->second);
    EXPECT_EQ(RunsOf(copy).size(), RunsOf(image).size());
  }
}

TEST(ByteCollection, TouchingBlocksAndNavigation) {
  TByteCollection image;
  for (uint32_t a = 10; a < 20; ++a) image.Add(a, 1);
  // The lower block grows up to 9 and then touches the block at 10, but the two are not joined: 20
  // bytes stay in two blocks.
  for (uint32_t a = 0; a < 10; ++a) image.Add(a, 2);
  image.Add(10, 3);  // held by the upper block, not appended to the lower one
  EXPECT_EQ(image.Count(), 20u);
  EXPECT_EQ(image.BlockCount(), 2u);
  ASSERT_TRUE(image.FirstBlock());
  EXPECT_EQ(image.BlockFirstAddress(), 0u);
  EXPECT_EQ(image.BlockLastAddress(), 9u);
  ASSERT_TRUE(image.NextBlock());
  EXPECT_EQ(image.BlockFirstAddress(), 10u);
  EXPECT_FALSE(image.NextBlock());
  ASSERT_TRUE(image.LastBlock());
  EXPECT_EQ(image.BlockLastAddress(), 19u);
  uint8_t v = 0;
  ASSERT_TRUE(image.GetByte(10, v));
  EXPECT_EQ(v, 3);
  // Here the address after the block does not fit in 32 bits, which would break navigation that
  // computes last + 1 in that width.
  image.Add(0xFFFFFFFF, 9);
  EXPECT_EQ(image.MaxAddress(), 0xFFFFFFFFu);
  ASSERT_TRUE(image.LastBlock());
  EXPECT_EQ(image.BlockFirstAddress(), 0xFFFFFFFFu);
  EXPECT_EQ(image.BlockLastAddress(), 0xFFFFFFFFu);
}

// ---------------------------------------------------------------- reading

TEST(IntelHexRead, AddressRecordsPlaceTheData) {
  TNewIntelFile hex;
  TByteCollection image;
  // Extended linear address 0x0001, then data.
  ASSERT_TRUE(Load(hex,
                   Lines({Rec(4, 0, {0x00, 0x01}), Rec(0, 0x0000, Bytes(16, 0)),
                          Rec(0, 0x0010, Bytes(4, 16)), Rec(1, 0, {})}),
                   image));
  // The linear address 0001 supplies the upper 16 bits, giving 0x10000, and the second record
  // continues at 0x10010 in the same run.
  EXPECT_EQ(RunsOf(image), (Runs{{0x10000, Bytes(20, 0)}}));

  // Segment records: segment x 16 is added, and an address beyond 64 KiB does not wrap.
  TByteCollection seg;
  ASSERT_TRUE(Load(hex,
                   Lines({Rec(2, 0, {0x10, 0x00}), Rec(0, 0x0010, {1, 2}), Rec(2, 0, {0xF0, 0x00}),
                          Rec(0, 0xFFFE, {3, 4, 5, 6}), Rec(1, 0, {})}),
                   seg));
  // Segment 0x1000 times 16 is 0x10000, plus 0x0010 gives 0x10010. Segment 0xF000 gives 0xF0000 +
  // 0xFFFE = 0xFFFFE, and the four bytes run on through 0x100001.
  EXPECT_EQ(RunsOf(seg), (Runs{{0x10010, {1, 2}}, {0xFFFFE, {3, 4, 5, 6}}}));

  // Start linear address records are read and ignored; lower-case digits are hexadecimal.
  TByteCollection lower;
  ASSERT_TRUE(Load(hex, Lines({Rec(5, 0, {0, 0, 1, 0}), ":02000000abcd86", Rec(1, 0, {})}), lower));
  EXPECT_EQ(RunsOf(lower), (Runs{{0, {0xAB, 0xCD}}}));
}

// The length field tells where a record ends, so line ends are not needed to separate records. The
// end record, not the end of the text, finishes the reading when there is one.
TEST(IntelHexRead, TolerantLayoutAndEndOfFile) {
  TNewIntelFile hex;
  TByteCollection image;
  // Text before a record's ':' and blank lines are skipped; LF alone ends a line too.
  const std::string text = "; firmware\r\n\r\n   " + Rec(0, 0x100, {1, 2, 3}) + "\n\n" +
                           Rec(0, 0x103, {4}) + "  \r\n" + Rec(1, 0, {}) + "\r\n" +
                           Rec(0, 0x500, {9}) + "\r\n";
  ASSERT_TRUE(Load(hex, text, image));
  EXPECT_EQ(RunsOf(image), (Runs{{0x100, {1, 2, 3, 4}}}));  // nothing after the end record

  // Records may follow each other on one line, and CR alone may end the lines.
  TByteCollection packed, crOnly;
  ASSERT_TRUE(
      Load(hex, Rec(0, 0x10, {1}) + Rec(0, 0x11, {2}) + "\r\n" + Rec(0, 0x12, {3}), packed));
  EXPECT_EQ(RunsOf(packed), (Runs{{0x10, {1, 2, 3}}}));
  ASSERT_TRUE(Load(hex, Rec(0, 0x10, {1}) + "\r" + Rec(0, 0x20, {2}) + "\r" + Rec(1, 0, {}) + "\r",
                   crOnly));
  EXPECT_EQ(RunsOf(crOnly), (Runs{{0x10, {1}}, {0x20, {2}}}));

  // A file of just an end record is an empty image, not an error.
  TByteCollection none;
  // The result is True here although nothing is added; a text with no characters at all gives
  // False.
  EXPECT_TRUE(Load(hex, ":00000001FF\r\n", none));
  EXPECT_EQ(none.Count(), 0u);

  // Without an end record the file loads up to its last record.
  TByteCollection noEnd;
  // The later record wins at address 0x20, so 7 becomes 9 while 8 stays.
  ASSERT_TRUE(Load(hex, Rec(0, 0x20, {7, 8}) + "\r\n" + Rec(0, 0x20, {9}), noEnd));
  EXPECT_EQ(RunsOf(noEnd), (Runs{{0x20, {9, 8}}}));
  EXPECT_EQ(noEnd.Count(), 2u);  // overwritten bytes are not counted twice
}

TEST(IntelHexRead, OffsetAndSkippedBytes) {
  TNewIntelFile hex;
  // The offset is applied when bytes are stored. The handler below still sees the address from the
  // file, 0x11 and not 0x1011.
  hex.AddressOffset = 0x1000;
  hex.OnAfterReadByte = [](vcl::TObject*, uint32_t Address, bool& Skip, uint8_t& Value) {
    Skip = Address == 0x11;
    Value = static_cast<uint8_t>(Value + 0x10);
  };
  TByteCollection image;
  ASSERT_TRUE(Load(hex, Lines({Rec(0, 0x10, {1, 2, 3, 4}), Rec(1, 0, {})}), image));
  // The skipped byte is left out and the bytes after it move down by one.
  EXPECT_EQ(RunsOf(image), (Runs{{0x1010, {0x11, 0x13, 0x14}}}));
}

// Progress, the byte count and both ways of cancelling are checked on one text of 50 data records.
// Handlers stay set on the reader between loads, so each one is cleared before the next step.
TEST(IntelHexRead, EventsAndCancelling) {
  TNewIntelFile hex;
  std::vector<int> percents;
  uint32_t afterBytes = 0;
  hex.OnProgressChange = [&](vcl::TObject*, int Value, const String& Msg, bool&) {
    EXPECT_EQ(Msg, "Reading from File");
    percents.push_back(Value);
  };
  hex.OnAfterReadFile = [&](vcl::TObject*, uint32_t& Bytes) { afterBytes = Bytes; };
  std::string text;
  for (int i = 0; i < 50; ++i) text += Rec(0, static_cast<uint16_t>(i * 16), Bytes(16, 0)) + "\r\n";
  text += Rec(1, 0, {}) + "\r\n";
  TByteCollection image;
  ASSERT_TRUE(Load(hex, text, image));
  // The 50 records of 45 characters and the 13 of the end line make 2263; the last CR LF is not
  // read, which leaves 2261.
  EXPECT_EQ(afterBytes, text.size() - 2);  // reading ends with the end record
  ASSERT_GE(percents.size(), 10u);
  EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end()));
  EXPECT_LE(percents.back(), 100);

  // Cancelling part-way gives False and leaves the image as it was.
  TByteCollection kept;
  kept.Add(0x9999, 0x42);
  hex.OnProgressChange = [](vcl::TObject*, int Value, const String&, bool& Cancel) {
    // About half the records have been decoded by then, so an image filled directly while reading
    // would already hold some of them.
    Cancel = Value >= 50;
  };
  EXPECT_FALSE(Load(hex, text, kept));
  EXPECT_EQ(RunsOf(kept), (Runs{{0x9999, {0x42}}}));
  hex.OnProgressChange = nullptr;

  hex.OnBeforeReadFile = [](vcl::TObject*, bool& Cancel) { Cancel = true; };
  EXPECT_FALSE(Load(hex, text, kept));
  hex.OnBeforeReadFile = nullptr;
  // Empty input is not an exception: the result is False and the byte at 0x9999 remains.
  EXPECT_FALSE(Load(hex, "", kept));
  EXPECT_EQ(kept.Count(), 1u);

  // Loading into an image that holds bytes adds to them.
  ASSERT_TRUE(Load(hex, Lines({Rec(0, 0, {1}), Rec(1, 0, {})}), kept));
  EXPECT_EQ(RunsOf(kept), (Runs{{0, {1}}, {0x9999, {0x42}}}));
}

// A correct record stands before most of the faults. It would leave its bytes in the image if
// records were added as they are read, so each case also proves that a load is all or nothing.
TEST(IntelHexRead, BadInputIsRefusedWhole) {
  const std::string good = Rec(0, 0, Bytes(16, 0)) + "\r\n";
  struct Case {
    const char* name;
    std::string text;
    // The place of a cut decides the message. With a length of 2, text ending after AA is an error
    // in the data field, while ending after AAB leaves half a byte and is a conversion error that
    // names the line.
    std::string message;
    bool conversion;  // the hexadecimal conversion error rather than a record error
  } cases[] = {
      {"length cut", good + ":0", "Error in reading record length field.", false},
      {"length not hex", good + ":G0000000", "Error in reading record length field.", false},
      {"address cut", good + ":100", "Error in address making.", false},
      {"address not hex", good + ":10000G00", "Invalid hexadecimal number in line 2.", true},
      {"type cut", good + ":1000000", "Error in record type.", false},
      {"type not hex", good + ":100000G0", "Error in reading record type.", false},
      {"type 03", good + Rec(3, 0, {0, 0, 0, 0}), "Error in determining record type.   3", false},
      {"type 06", good + Rec(6, 0, {}), "Error in determining record type.   6", false},
      {"data cut before a byte", good + ":02000000AA", "Error in reading data field.", false},
      {"data cut inside a byte", good + ":02000000AAB", "Invalid hexadecimal number in line 2.",
       true},
      {"data not hex", good + ":01000000ZZ00\r\n", "Invalid hexadecimal number in line 2.", true},
      {"line cut short", ":10000000AABB\r\n" + good, "Invalid hexadecimal number in line 1.", true},
      {"odd digit count", good + ":010000000\r\n", "Invalid hexadecimal number in line 2.", true},
      {"checksum cut", good + ":0100000011", "Error in reading cheksum.", false},
      {"checksum cut inside", good + ":0100000011E", "Invalid hexadecimal number in line 2.", true},
      {"checksum wrong", good + ":0100000011EF\r\n" + good, "Wrong checksum in line 2.", false},
      {"record overlong", good + Rec(0, 0x10, {1}) + "00\r\n",
       "Record longer than its length field in line 2.", false},
      {"no record at all", "hello world\r\n", "The file holds no Intel HEX record.", false},
      {"text after a record", Rec(0, 0x10, {1}) + " x" + Rec(0, 0x11, {2}) + "\r\n",
       "Record longer than its length field in line 1.", false},
      {"CR-only lines, the third overlong",
       Rec(0, 0, {1}) + "\r" + Rec(0, 1, {2}) + "\r" + Rec(0, 2, {3}) + "0\r",
       "Record longer than its length field in line 3.", false},
  };
  for (const Case& c : cases) {
    TNewIntelFile hex;
    bool checksumEvent = false;
    hex.OnCheckSumErrorEvent = [&](vcl::TObject*, bool&) { checksumEvent = true; };
    TByteCollection image;
    // This byte was there before the load and must be all that is left after the exception.
    image.Add(0x500, 0xAA);
    try {
      Load(hex, c.text, image);
      ADD_FAILURE() << c.name << ": loaded";
    } catch (const vcl::EConvertError& e) {
      EXPECT_TRUE(c.conversion) << c.name << ": " << e.Message;
      EXPECT_EQ(e.Message, c.message) << c.name;
    } catch (const EHexFileError& e) {
      EXPECT_FALSE(c.conversion) << c.name << ": " << e.Message;
      EXPECT_EQ(e.Message, c.message) << c.name;
    }
    EXPECT_EQ(RunsOf(image), (Runs{{0x500, {0xAA}}})) << c.name;
    // Only a complete record with a wrong sum fires the event. For 0100000011 the bytes add up to
    // 12, so the right checksum is EE and the EF in the text is refused.
    EXPECT_EQ(checksumEvent, std::string(c.name) == "checksum wrong") << c.name;
  }
}

TEST(IntelHexRead, AddressesBeyond4GiBAreRefused) {
  // Sets the upper half of the address to FFFF, so the records that follow start from FFFF0000.
  const std::string top = Rec(4, 0, {0xFF, 0xFF});
  struct Case {
    const char* name;
    uint32_t offset;
    std::string text;
    bool refused;
    const char* message;
  } cases[] = {
      {"record runs past the top", 0, Lines({top, Rec(0, 0xFFF8, Bytes(16, 0))}), true,
       "Address beyond FFFFFFFF in line 2."},
      {"offset moves the record past the top", 0x10, Lines({top, Rec(0, 0xFFF8, Bytes(8, 0))}),
       true, "Address beyond FFFFFFFF in line 2."},
      {"segment and linear address add up past the top", 0,
       Lines({Rec(2, 0, {0xFF, 0xFF}), Rec(4, 0, {0xFF, 0xFF}), Rec(0, 0xFFFF, {1})}), true,
       "Address beyond FFFFFFFF in line 3."},
      {"record ends on the last address", 0, Lines({top, Rec(0, 0xFFF8, Bytes(8, 0))}), false, ""},
  };
  for (const Case& c : cases) {
    TNewIntelFile hex;
    hex.AddressOffset = c.offset;
    TByteCollection image;
    // These are the first and last addresses that the first case would hit if it wrapped: 16 bytes
    // from FFFFFFF8 would put their second half on 0..7.
    image.Add(0, 0xAA);
    image.Add(7, 0xBB);
    // A record whose last byte sits exactly on FFFFFFFF is still valid: FFFFFFF8 plus eight bytes.
    if (!c.refused) {
      ASSERT_TRUE(Load(hex, c.text, image)) << c.name;
      EXPECT_EQ(image.MaxAddress(), 0xFFFFFFFFu) << c.name;
      continue;
    }
    try {
      Load(hex, c.text, image);
      ADD_FAILURE() << c.name << ": loaded";
    } catch (const EHexFileError& e) {
      EXPECT_EQ(e.Message, c.message) << c.name;
    }
    // Nothing wrapped onto the low addresses, nothing was added at the top.
    EXPECT_EQ(RunsOf(image), (Runs{{0, {0xAA}}, {7, {0xBB}}})) << c.name;
  }
}

TEST(IntelHexRead, ImageMemoryStaysWithinFourTimesTheFile) {
  // Scattered 2-byte records: each one is a block of its own.
  std::string text;
  // Steps of 7 leave five free addresses after each pair, and 8999 * 7 = 62993 fits in 16 bits, so
  // no record falls on another.
  for (uint32_t i = 0; i < 9000; ++i) text += Rec(0, static_cast<uint16_t>(i * 7), {1, 2}) + "\r\n";
  std::string upper;
  for (uint32_t i = 0; i < 9000; ++i)
    upper += Rec(0, static_cast<uint16_t>(i * 5 + 3), {3, 4}) + "\r\n";
  text += Rec(4, 0, {0, 1}) + "\r\n" + upper + Rec(1, 0, {}) + "\r\n";
  TNewIntelFile hex;
  auto image = std::make_unique<TByteCollection>();
  // Measured after the text, the reader and the image object exist, so the difference shows what
  // the loaded image holds on to.
  const size_t before = orvtest::AllocatedBytes();
  ASSERT_TRUE(Load(hex, text, *image));
  const size_t after = orvtest::AllocatedBytes();
  EXPECT_EQ(image->Count(), 36000u);
  EXPECT_EQ(image->BlockCount(), 18000u);
  // The text has 18000 data lines of 17 characters, about 306000 in all. Four times that leaves
  // roughly 68 bytes for each block, bookkeeping included.
  EXPECT_LE(after - before, 4 * text.size());
}

// A missing file raises an exception, whereas an empty one just gives False, as an empty stream
// does.
TEST(IntelHexRead, Files) {
  const fs::path dir = orvtest::MakeTempDir("hexread");
  TNewIntelFile hex;
  TByteCollection image;
  try {
    hex.ReadFromFile((dir / "missing.hex").string(), image);
    ADD_FAILURE() << "missing file loaded";
  } catch (const vcl::Exception& e) {
    EXPECT_EQ(e.Message, "File not found!");
  }
  // A file longer than the read buffer.
  std::string text;
  for (int i = 0; i < 2000; ++i)
    text += Rec(0, static_cast<uint16_t>(i * 16), Bytes(16, static_cast<uint8_t>(i))) + "\r\n";
  text += Rec(1, 0, {}) + "\r\n";
  std::ofstream(dir / "big.hex", std::ios::binary) << text;
  ASSERT_TRUE(hex.ReadFromFile((dir / "big.hex").string(), image));
  EXPECT_EQ(image.Count(), 32000u);
  EXPECT_EQ(image.BlockCount(), 1u);
  uint8_t v = 0;
  // The last byte of the last record: address 1999 * 16 + 15 = 31999, value 2014 cut to eight
  // bits, which is 222.
  ASSERT_TRUE(image.GetByte(1999 * 16 + 15, v));
  EXPECT_EQ(v, static_cast<uint8_t>(1999 + 15));
  std::ofstream(dir / "empty.hex", std::ios::binary) << "";
  EXPECT_FALSE(hex.ReadFromFile((dir / "empty.hex").string(), image));
  EXPECT_EQ(image.Count(), 32000u);
}

// A file read through its buffer decodes whole records at once; a stream is read character by
// character. Both must give the same image, result, message and checksum event, for good files
// and for faults anywhere, records across the buffer's end included.
// What reading a text gives: through a file (whole records decoded at once where the buffer
// holds them) or a stream (character by character).
struct ReadOutcome {
  bool loaded = false;
  std::string error;
  bool checksumEvent = false;
  Runs runs;
  // Compares all the members, so a difference in the error text, the event or one byte of the
  // image makes two outcomes unequal.
  bool operator==(const ReadOutcome&) const = default;
};

// Both ways start from the same settings: an address offset and one byte already in the image,
// which shows whether a refused load left it alone. File must already hold Text when FromFile is
// set, as it is not written here.
ReadOutcome ReadHexText(bool FromFile, const std::string& Text, const fs::path& File) {
  ReadOutcome o;
  TNewIntelFile hex;
  hex.AddressOffset = 0x100;
  hex.OnCheckSumErrorEvent = [&](vcl::TObject*, bool&) { o.checksumEvent = true; };
  TByteCollection image;
  image.Add(0x7, 0x55);
  try {
    o.loaded = FromFile ? hex.ReadFromFile(File.string(), image) : Load(hex, Text, image);
  } catch (const vcl::EConvertError& e) {
    // The prefix keeps the kind of exception in the comparison, not just its message.
    o.error = "convert: " + e.Message;
  } catch (const EHexFileError& e) {
    o.error = "hex: " + e.Message;
  }
  o.runs = RunsOf(image);
  return o;
}

// Random texts of at least 30000 characters are read both ways. The seed is fixed, so a round that
// fails can be repeated by its number.
TEST(IntelHexRead, FileAndStreamReadsAgree) {
  auto read = ReadHexText;
  const fs::path file = fs::path(orvtest::MakeTempDir("hexagree")) / "x.hex";
  std::mt19937 rng(7);
  // The empty string stands for cutting the text at the chosen place and "0" for changing one
  // character there; the others are inserted.
  const char* const faults[] = {"G", "\r", "", ":", " 1", "0"};
  int failures = 0, loads = 0;
  for (int round = 0; round < 60; ++round) {
    std::string text;
    while (text.size() < 30000) {
      const unsigned pick = rng() % 20;
      if (pick == 0) {
        // One in three of these records sets the top byte to FF, so high addresses come up too.
        text += Rec(4, 0,
                    {static_cast<uint8_t>(rng() % 3 == 0 ? 0xFF : 0), static_cast<uint8_t>(rng())});
      } else if (pick == 1) {
        text += Rec(2, 0, {static_cast<uint8_t>(rng()), static_cast<uint8_t>(rng())});
      } else if (pick == 2) {
        text += Rec(5, 0, {1, 2, 3, 4});
      } else {
        text +=
            Rec(0, static_cast<uint16_t>(rng()), Bytes(rng() % 256, static_cast<uint8_t>(rng())));
      }
      text += rng() % 4 == 0 ? "\n" : "\r\n";
    }
    text += Rec(1, 0, {}) + "\r\n";
    // Most rounds carry one fault: a character changed, cut or added somewhere.
    if (round % 6 != 0) {
      const size_t at = rng() % text.size();
      const std::string fault = faults[rng() % std::size(faults)];
      if (fault.empty())
        text.resize(at);
      else if (fault == "0")
        text[at] = text[at] == '0' ? '1' : '0';  // checksum or data no longer add up
      else
        text.insert(at, fault);
    }
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
    const ReadOutcome stream = read(false, text, file), fromFile = read(true, text, file);
    EXPECT_EQ(stream, fromFile) << "round " << round << ": " << stream.error << " / "
                                << fromFile.error;
    failures += !stream.error.empty();
    loads += stream.loaded;
  }
  // The table above must have exercised both outcomes.
  EXPECT_GT(failures, 10);
  EXPECT_GT(loads, 5);
}

TEST(IntelHexRead, EveryByteInAWholeRecordReadsAsCharacterByCharacter) {
  // A record of 32 data bytes, decoded 16 digit pairs at a time when it is whole in the buffer,
  // with one data character replaced by every byte value (high and low digits, in both halves of
  // each group of pairs). A digit taken wrongly could only pass with a checksum that fits its
  // wrong value, so each is tried with the checksums of the two values a character can be given
  // (its low four bits, plus nine for a letter): the file read must give what the
  // character-by-character read gives.
  const std::vector<uint8_t> data = Bytes(32, 0xA0);
  const fs::path file = fs::path(orvtest::MakeTempDir("hexbytes")) / "x.hex";
  int refused = 0;
  // Data begins at character 9, after the colon and eight header digits. Position 9 is the high
  // digit of byte 0, 26 the low digit of byte 8, 41 the high digit of byte 16 and 72 the low digit
  // of byte 31.
  for (size_t at : {9, 26, 41, 72}) {
    const size_t k = (at - 9) / 2;
    const bool high = (at - 9) % 2 == 0;
    for (int c = 0; c < 256; ++c)
      for (int letter : {0, 9}) {
        // The value a careless decoder would give: 'A' is 0x41, so 1 + 9 = 10 is right. But ':' is
        // 0x3A and gives 10 without the nine, though it is no digit.
        const int v = (c & 0x0F) + letter;
        std::vector<uint8_t> d = data;
        d[k] = static_cast<uint8_t>(high ? ((v << 4) & 0xF0) | (d[k] & 0x0F) : (d[k] & 0xF0) | v);
        // The checksum is computed for the changed byte first, and the character is put in
        // afterwards, so a misread digit would not be caught by the checksum.
        std::string line = Rec(0, 0x40, d);
        line[at] = static_cast<char>(c);
        const std::string text = Lines({Rec(0, 0, {1}), line, Rec(1, 0, {})});
        std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
        const ReadOutcome stream = ReadHexText(false, text, file),
                          fromFile = ReadHexText(true, text, file);
        EXPECT_EQ(stream, fromFile)
            << "character " << c << " at " << at << ": " << stream.error << " / " << fromFile.error;
        refused += !stream.loaded;
      }
  }
  // There are 4 * 2 * 256 = 2048 reads, and 22 of the 256 characters are hexadecimal digits, so
  // well over 1600 must be refused.
  EXPECT_GT(refused, 4 * 2 * 200);  // most bytes are no digit
}

TEST(IntelHexRead, BlankLinesCountInTheLineOfAFault) {
  // Line ends of every kind, and blank lines, between whole records before a faulty one.
  const std::string rec = Rec(0, 0, Bytes(16, 1)), bad = ":01000000ZZ00\r\n";
  const struct {
    std::string breaks;
    // The line on which the second record stands, after one group of breaks. CR LF counts as one
    // line end, but LF followed by CR LF counts as two.
    int line;
  } cases[] = {{"\r\n", 2}, {"\n", 2},     {"\r", 2},     {"\n\n", 3},    {"\r\n\r\n", 3},
               {"\r\r", 3}, {"\n\r\n", 3}, {"\r\n\n", 3}, {"\n\n\n\r", 5}};
  const fs::path file = fs::path(orvtest::MakeTempDir("hexlines")) / "x.hex";
  for (const auto& c : cases) {
    const std::string text = rec + c.breaks + rec + c.breaks + bad;
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
    const ReadOutcome stream = ReadHexText(false, text, file),
                      fromFile = ReadHexText(true, text, file);
    const std::string expected =
        "convert: Invalid hexadecimal number in line " + std::to_string(2 * c.line - 1) + ".";
    EXPECT_EQ(stream.error, expected) << c.line;
    EXPECT_EQ(fromFile, stream) << c.line;
  }
}

TEST(IntelHexRead, ProgressMovesByEveryWholePercentOfTheText) {
  // 200 records of 45 bytes and the end record: each record moves the bytes read by just under
  // half a percent, so that every percentage from 0 to 99 is reached once, in order.
  std::string text;
  for (int i = 0; i < 200; ++i)
    text += Rec(0, static_cast<uint16_t>(i * 16), Bytes(16, 0)) + "\r\n";
  text += Rec(1, 0, {}) + "\r\n";
  const fs::path file = fs::path(orvtest::MakeTempDir("hexprogress")) / "x.hex";
  std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
  // The value 100 is not expected: reading stops at the end record, with two of the 9013
  // characters left, and 9011 of them round down to 99.
  std::vector<int> expected(100);
  for (int i = 0; i < 100; ++i) expected[i] = i;
  // A file is read through a buffer, yet it must report the same steps as the stream and not one
  // jump per buffer.
  for (bool fromFile : {false, true}) {
    TNewIntelFile hex;
    std::vector<int> percents;
    hex.OnProgressChange = [&](vcl::TObject*, int Value, const String&, bool&) {
      percents.push_back(Value);
    };
    TByteCollection image;
    ASSERT_TRUE(fromFile ? hex.ReadFromFile(file.string(), image) : Load(hex, text, image));
    EXPECT_EQ(percents, expected) << (fromFile ? "file" : "stream");
  }
}

// ---------------------------------------------------------------- writing

TEST(IntelHexWrite, RecordsAcrossA64KiBBoundary) {
  const fs::path file = fs::path(orvtest::MakeTempDir("hexwrite")) / "out.hex";
  TByteCollection image;
  // Sixteen consecutive bytes, eight on either side of 0x10000. They would fit in one record, but
  // the address field has 16 bits, so the record has to end at the boundary.
  for (uint32_t a = 0x0FFF8; a <= 0x10007; ++a) image.Add(a, static_cast<uint8_t>(a));
  TNewIntelFile hex;
  uint32_t saved = 0;
  hex.OnAfterSaveFile = [&](vcl::TObject*, uint32_t& Bytes) { saved = Bytes; };
  ASSERT_TRUE(hex.SaveToFile(file.string(), image));
  // An address record comes first even when the upper half is 0. In the second one the bytes 02,
  // 04 and 01 add up to 7, which gives the checksum F9.
  const std::string expected =
      ":020000040000FA\r\n"
      ":08FFF800F8F9FAFBFCFDFEFF25\r\n"
      ":020000040001F9\r\n"
      ":080000000001020304050607DC\r\n"
      ":00000001FF\r\n";
  EXPECT_EQ(ReadText(file), expected);
  EXPECT_EQ(saved, expected.size());
}

// A new address record appears when the upper 16 bits change, not for each block: 0x30000 and
// 0x30005 share one. A gap ends the data record even when it has room left.
TEST(IntelHexWrite, LayoutRules) {
  const fs::path dir = orvtest::MakeTempDir("hexlayout");
  TNewIntelFile hex;
  struct Case {
    const char* name;
    Runs runs;
    uint8_t recordLength;
    std::vector<std::string> records;
  } cases[] = {
      {"gaps end records",
       {{0x100, Bytes(5, 1)}, {0x200, {9}}},
       16,
       {Rec(4, 0, {0, 0}), Rec(0, 0x100, Bytes(5, 1)), Rec(0, 0x200, {9})}},
      {"record length",
       {{0, Bytes(40, 0)}},
       32,
       {Rec(4, 0, {0, 0}), Rec(0, 0, Bytes(32, 0)), Rec(0, 32, Bytes(8, 32))}},
      {"length 0 is the default",
       {{0, Bytes(20, 0)}},
       0,
       {Rec(4, 0, {0, 0}), Rec(0, 0, Bytes(16, 0)), Rec(0, 16, Bytes(4, 16))}},
      {"far blocks",
       {{0x00010, {1}}, {0x30000, {2}}, {0x30005, {3}}},
       16,
       {Rec(4, 0, {0, 0}), Rec(0, 0x10, {1}), Rec(4, 0, {0, 3}), Rec(0, 0, {2}), Rec(0, 5, {3})}},
      {"top of the address space",
       {{0xFFFFFFFE, {1, 2}}},
       16,
       {Rec(4, 0, {0xFF, 0xFF}), Rec(0, 0xFFFE, {1, 2})}},
  };
  for (const Case& c : cases) {
    TByteCollection image;
    for (const auto& [start, data] : c.runs)
      for (size_t i = 0; i < data.size(); ++i) image.Add(start + static_cast<uint32_t>(i), data[i]);
    // One writer serves all the cases, so the length is set anew each time. A value of 0 gives
    // records of 16 bytes, as the third case shows.
    hex.RecordLength = c.recordLength;
    const fs::path file = dir / "out.hex";
    ASSERT_TRUE(hex.SaveToFile(file.string(), image)) << c.name;
    std::string expected;
    for (const auto& r : c.records) expected += r + "\r\n";
    expected += ":00000001FF\r\n";
    EXPECT_EQ(ReadText(file), expected) << c.name;
  }
}

TEST(IntelHexWrite, EventsAndFailures) {
  const fs::path dir = orvtest::MakeTempDir("hexsave");
  TNewIntelFile hex;
  TByteCollection empty;
  // An image without bytes is not saved at all: the result is False and no file with just an end
  // record appears.
  EXPECT_FALSE(hex.SaveToFile((dir / "empty.hex").string(), empty));
  EXPECT_FALSE(fs::exists(dir / "empty.hex"));

  TByteCollection image;
  for (uint32_t a = 0; a < 4; ++a) image.Add(a, static_cast<uint8_t>(a));
  // Leaves addresses 4 and 5 as a gap between two blocks.
  image.Add(6, 6);
  hex.OnBeforeSaveFile = [](vcl::TObject*, bool& Cancel) { Cancel = true; };
  EXPECT_FALSE(hex.SaveToFile((dir / "cancel.hex").string(), image));
  EXPECT_FALSE(fs::exists(dir / "cancel.hex"));
  hex.OnBeforeSaveFile = nullptr;

  // A handler may fill the gap.
  hex.OnBeforeSaveByte = [](vcl::TObject*, uint32_t, bool& Skip, uint8_t& Value, bool&) {
    // The handler is called for the gap addresses too, with Skip already set. Clearing it writes
    // the value given here, so 0..6 becomes a single record of seven bytes.
    if (Skip) Value = 0xEE;
    Skip = false;
  };
  ASSERT_TRUE(hex.SaveToFile((dir / "filled.hex").string(), image));
  EXPECT_EQ(ReadText(dir / "filled.hex"),
            Lines({Rec(4, 0, {0, 0}), Rec(0, 0, {0, 1, 2, 3, 0xEE, 0xEE, 6}), ":00000001FF"}));

  // Cancelling while writing leaves no file behind.
  hex.OnBeforeSaveByte = [](vcl::TObject*, uint32_t Address, bool&, uint8_t&, bool& Cancel) {
    // Address 6 is the last byte, so the cancel comes when everything before it has been handled.
    Cancel = Address == 6;
  };
  EXPECT_FALSE(hex.SaveToFile((dir / "stopped.hex").string(), image));
  EXPECT_FALSE(fs::exists(dir / "stopped.hex"));
  hex.OnBeforeSaveByte = nullptr;

  try {
    hex.SaveToFile((dir / "no" / "such" / "folder.hex").string(), image);
    ADD_FAILURE() << "saved into a missing folder";
  } catch (const EHexFileError& e) {
    EXPECT_EQ(e.Message, "Error in saving Intel file");
  }
}

// Covers a target that cannot be replaced, an exception from a handler and a cancel. In all three
// the old content must be readable afterwards, so the new text may not go straight into the
// target.
TEST(IntelHexWrite, AFailedSaveKeepsTheOldFile) {
  const fs::path dir = orvtest::MakeTempDir("hexkeep");
  const std::string old = Lines({Rec(0, 0x40, {9, 9}), ":00000001FF"});
  TByteCollection image;
  for (uint32_t a = 0; a < 40; ++a) image.Add(a, static_cast<uint8_t>(a));
  struct Case {
    const char* name;
    bool readOnly;
    TBeforeSaveByte onByte;
    // A cancel is reported as False, while the other two failures raise.
    bool raises;
  } cases[] = {
      {"read-only target", true, nullptr, true},
      {"handler fails part-way", false,
       [](vcl::TObject*, uint32_t Address, bool&, uint8_t&, bool&) {
         // A different exception class from the one expected below: SaveToFile turns it into
         // EHexFileError with its own message.
         if (Address == 20) throw vcl::Exception("disk gone");
       },
       true},
      {"cancelled part-way", false,
       [](vcl::TObject*, uint32_t Address, bool&, uint8_t&, bool& Cancel) {
         Cancel = Address == 20;
       },
       false},
  };
  for (const Case& c : cases) {
    const fs::path file = dir / (std::string(c.name) + ".hex");
    std::ofstream(file, std::ios::binary) << old;
    if (c.readOnly)
      fs::permissions(file, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    TNewIntelFile hex;
    // With eight bytes each, address 20 falls in the third record, so two complete ones come
    // before the failure.
    hex.RecordLength = 8;  // the first records are written before the failure
    hex.OnBeforeSaveByte = c.onByte;
    bool raised = false;
    try {
      EXPECT_FALSE(hex.SaveToFile(file.string(), image)) << c.name;
    } catch (const EHexFileError& e) {
      raised = true;
      EXPECT_EQ(e.Message, "Error in saving Intel file") << c.name;
    }
    EXPECT_EQ(raised, c.raises) << c.name;
    EXPECT_EQ(ReadText(file), old) << c.name;
  }
  // No temporary file is left beside the targets.
  size_t files = 0;
  for (const auto& e : fs::directory_iterator(dir)) files += e.is_regular_file();
  // One file per case; a leftover from a save would raise the number.
  EXPECT_EQ(files, std::size(cases));

  // A complete save replaces the old file and keeps its permissions.
  const fs::path file = dir / "replaced.hex";
  std::ofstream(file, std::ios::binary) << old;
  // Group read without read for others is an uncommon set, so it is unlikely to match the default
  // permissions of a new file by chance.
  fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  TNewIntelFile hex;
  ASSERT_TRUE(hex.SaveToFile(file.string(), image));
  TByteCollection back;
  ASSERT_TRUE(hex.ReadFromFile(file.string(), back));
  EXPECT_EQ(RunsOf(back), RunsOf(image));
  EXPECT_EQ(fs::status(file).permissions(),
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

// Runs of 1 to 300 bytes are spread over 4 MiB and may overlap. The images are compared as runs,
// since blocks made in random order need not match those made by reading in ascending order.
TEST(IntelHexWrite, RoundTripOfASparseImage) {
  std::mt19937 rng(5);
  TByteCollection image;
  for (int run = 0; run < 60; ++run) {
    const uint32_t start = rng() % 0x400000;
    const uint32_t n = rng() % 300 + 1;
    for (uint32_t i = 0; i < n; ++i) image.Add(start + i, static_cast<uint8_t>(rng()));
  }
  const fs::path file = fs::path(orvtest::MakeTempDir("hexrt")) / "rt.hex";
  TNewIntelFile hex;
  ASSERT_TRUE(hex.SaveToFile(file.string(), image));
  TByteCollection back;
  ASSERT_TRUE(hex.ReadFromFile(file.string(), back));
  EXPECT_EQ(RunsOf(back), RunsOf(image));
  EXPECT_EQ(back.Count(), image.Count());
}

// ---------------------------------------------------------------- python3-intelhex

std::string RunPython(const std::string& args) {
  // The script is looked for under the source directory from the environment, or under the current
  // directory when the variable is not set.
  const char* src = std::getenv("ORV_SOURCE_DIR");
  const std::string script = std::string(src ? src : ".") + "/tests/app/module/hex_interop.py";
  // The command goes through a shell, so callers put their paths in quotes within args. Error
  // output is joined to normal output, which brings a Python traceback into the test's message.
  const std::string cmd = "/usr/bin/python3 '" + script + "' " + args + " 2>&1";
  std::string out;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return "popen failed";
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  const int rc = ::pclose(p);
  // A failed script must not pass for a good one: the prefix makes the text differ from what both
  // callers expect and still shows the output.
  if (rc != 0) out = "FAILED (" + std::to_string(rc) + "): " + out;
  return out;
}

// Runs have 40 to 739 bytes. At least 40 bytes from 0xFFF0 and 0x7FFF8 always cross a 64 KiB
// boundary, and the starts are far enough apart that runs never touch. The fixed seed gives both
// tests the same image.
Runs InteropImage() {
  Runs runs;
  std::mt19937 rng(3);
  for (uint32_t start : {0x0u, 0xFFF0u, 0x12345u, 0x7FFF8u, 0x2000000u}) {
    std::vector<uint8_t> data(rng() % 700 + 40);
    for (auto& b : data) b = static_cast<uint8_t>(rng());
    runs[start] = data;
  }
  return runs;
}

TEST(IntelHexInterop, PythonIntelhexReadsOurFiles) {
  TByteCollection image;
  const Runs runs = InteropImage();
  for (const auto& [start, data] : runs)
    for (size_t i = 0; i < data.size(); ++i) image.Add(start + static_cast<uint32_t>(i), data[i]);
  const fs::path file = fs::path(orvtest::MakeTempDir("interop")) / "ours.hex";
  TNewIntelFile hex;
  ASSERT_TRUE(hex.SaveToFile(file.string(), image));
  // The script prints the bytes it read as RunsText would, so equal texts mean that both sides see
  // the same image.
  EXPECT_EQ(RunPython("dump '" + file.string() + "'"), RunsText(runs));
}

// The opposite direction: the runs go to the script as text, it writes the HEX file, and our
// reader must find the same runs in it.
TEST(IntelHexInterop, WeReadPythonIntelhexFiles) {
  const Runs runs = InteropImage();
  const fs::path dir = orvtest::MakeTempDir("interop");
  std::ofstream(dir / "runs.txt") << RunsText(runs);
  // The script prints nothing when it succeeds. An assertion is used because without its file
  // there is nothing to read below.
  ASSERT_EQ(RunPython("write '" + (dir / "runs.txt").string() + "' '" +
                      (dir / "theirs.hex").string() + "'"),
            "");
  TNewIntelFile hex;
  TByteCollection image;
  ASSERT_TRUE(hex.ReadFromFile((dir / "theirs.hex").string(), image));
  EXPECT_EQ(RunsOf(image), runs);
}

}  // namespace
