// Structure reading and value decoding of MDF files made by the fixture writer.
#include <cmath>
#include <cstring>
#include <fstream>

#include <functional>

#include "MdfTestSupport.h"

using namespace mdffx;

namespace {

std::vector<uint8_t> Bytes(std::initializer_list<int> List) {
  std::vector<uint8_t> b;
  for (int x : List) b.push_back(static_cast<uint8_t>(x));
  return b;
}

// The helpers here start from an empty record and let the writer extend it to the width of the
// value.
std::vector<uint8_t> FloatBytes(float V, bool Big) {
  std::vector<uint8_t> r;
  PutFloat(r, 0, V, Big);
  return r;
}

std::vector<uint8_t> DoubleBytes(double V, bool Big) {
  std::vector<uint8_t> r;
  PutDouble(r, 0, V, Big);
  return r;
}

std::vector<uint8_t> IntBytes(int StartBit, int Bits, uint64_t V, bool Big) {
  std::vector<uint8_t> r;
  PutInt(r, StartBit, Bits, V, Big);
  return r;
}

Channel Ch(uint16_t DataType, uint16_t Bits, uint16_t StartBit = 0) {
  Channel c;
  c.Name = "value";
  c.DataType = DataType;
  c.Bits = Bits;
  c.StartBit = StartBit;
  return c;
}

std::vector<uint8_t> Extended80(long double V) {
  // x87 extended, little-endian: 64-bit mantissa, then sign and exponent.
  int e = 0;
  // frexp gives a fraction from 0.5 up to 1, so scaling by 2^64 sets the top bit, which this
  // format stores explicitly. The value then reads as 1.x times 2^(e - 1), hence the e - 1 in the
  // exponent. For -3.5 the fraction is 0.875 and e is 2: the mantissa is 0xE000000000000000 and
  // the last two bytes hold 0xC000. The scheme holds for normal values other than zero.
  const long double m = std::frexp(std::fabs(V), &e);
  const uint64_t mantissa = static_cast<uint64_t>(std::ldexp(m, 64));
  const uint16_t se = static_cast<uint16_t>((V < 0 ? 0x8000 : 0) | (e - 1 + 16383));
  std::vector<uint8_t> r(10);
  std::memcpy(r.data(), &mantissa, 8);
  std::memcpy(r.data() + 8, &se, 2);
  return r;
}

// ByteOrder is that of the whole file, 0 for little-endian and 1 for big-endian; data types with
// an order of their own ignore it.
struct DecodeCase {
  const char* What;
  uint16_t ByteOrder;
  Channel C;
  std::vector<uint8_t> Record;
  double Expected;
  const char* Warning;  // expected warning, or null
};

}  // namespace

TEST_F(MdfTest, DecodesEveryDataTypeInBothByteOrders) {
  // Types 0 to 3 follow the byte order of the file, 9 to 12 are big-endian and 13 to 16
  // little-endian in any file. VAX F 1.0 is the word 0x4080: exponent 129 less the bias 128 gives
  // 2, times the fraction 0.5. Twelve set bits read as -1 when signed and as 4095 when unsigned.
  // In the last three cases the width does not fit the type name: that gives a warning, and the
  // width decides how the bytes are read.
  const DecodeCase cases[] = {
      {"unsigned default LE", 0, Ch(0, 16), IntBytes(0, 16, 0x1234, false), 0x1234, nullptr},
      {"unsigned default BE", 1, Ch(0, 16), IntBytes(0, 16, 0x1234, true), 0x1234, nullptr},
      {"signed default LE", 0, Ch(1, 16), IntBytes(0, 16, 0xFFFE, false), -2, nullptr},
      {"signed default BE", 1, Ch(1, 32), IntBytes(0, 32, 0xFFFFFFF0u, true), -16, nullptr},
      {"float default LE", 0, Ch(2, 32), FloatBytes(1.5f, false), 1.5, nullptr},
      {"float default BE", 1, Ch(2, 32), FloatBytes(-0.25f, true), -0.25, nullptr},
      {"double default LE", 0, Ch(3, 64), DoubleBytes(-2.25, false), -2.25, nullptr},
      {"double default BE", 1, Ch(3, 64), DoubleBytes(1e10, true), 1e10, nullptr},
      {"extended 80 bit", 0, Ch(3, 80), Extended80(-3.5L), -3.5, nullptr},
      {"unsigned BE", 0, Ch(9, 16), IntBytes(0, 16, 0xABCD, true), 0xABCD, nullptr},
      {"signed BE", 0, Ch(10, 16), IntBytes(0, 16, 0xFFFD, true), -3, nullptr},
      {"float BE", 0, Ch(11, 32), FloatBytes(2.5f, true), 2.5, nullptr},
      {"double BE", 0, Ch(12, 64), DoubleBytes(-7.125, true), -7.125, nullptr},
      {"unsigned LE in BE file", 1, Ch(13, 24), IntBytes(0, 24, 0x123456, false), 0x123456,
       nullptr},
      {"signed LE in BE file", 1, Ch(14, 8), IntBytes(0, 8, 0x80, false), -128, nullptr},
      {"float LE in BE file", 1, Ch(15, 32), FloatBytes(0.5f, false), 0.5, nullptr},
      {"double LE in BE file", 1, Ch(16, 64), DoubleBytes(123.5, false), 123.5, nullptr},
      {"12-bit signed all ones", 0, Ch(1, 12, 4), IntBytes(4, 12, 0xFFF, false), -1, nullptr},
      {"12-bit unsigned all ones", 0, Ch(0, 12, 4), IntBytes(4, 12, 0xFFF, false), 4095, nullptr},
      {"12-bit signed positive", 0, Ch(1, 12, 3), IntBytes(3, 12, 0x7FF, false), 2047, nullptr},
      {"12 bits at offset 4, BE", 1, Ch(0, 12, 4), IntBytes(4, 12, 0xABC, true), 0xABC, nullptr},
      {"0-bit unsigned", 0, Ch(0, 0, 3), IntBytes(0, 8, 0xFF, false), 0, nullptr},
      {"32-bit unsigned", 0, Ch(0, 32), IntBytes(0, 32, 0xFFFFFFFFu, false), 4294967295.0, nullptr},
      {"VAX F 1.0", 0, Ch(4, 32), Bytes({0x80, 0x40, 0, 0}), 1.0, nullptr},
      {"VAX F -0.75", 0, Ch(4, 32), Bytes({0x40, 0xC0, 0, 0}), -0.75, nullptr},
      {"VAX G 1.0", 0, Ch(5, 64), Bytes({0x10, 0x40, 0, 0, 0, 0, 0, 0}), 1.0, nullptr},
      {"VAX D 3.0", 0, Ch(6, 64), Bytes({0x40, 0x41, 0, 0, 0, 0, 0, 0}), 3.0, nullptr},
      {"float of 64 bits", 0, Ch(2, 64), DoubleBytes(0.1, false), 0.1,
       "Channel block: Invalid bitcount for IEEE 754 Single type."},
      {"double of 32 bits", 0, Ch(3, 32), FloatBytes(0.75f, false), 0.75,
       "Channel block: Invalid bitcount for IEEE 754 Double/Extended type."},
      {"LE double of 32 bits", 0, Ch(16, 32), FloatBytes(0.75f, false), 0.75,
       "Channel block: Invalid bitcount for IEEE 754 Single/Extended type."},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    Warnings.clear();
    // The record is written twice and the second one is read, so the position of a record within
    // the data is part of the check.
    TmdfRoot* root = Load(OneChannelFile(c.C, {c.Record, c.Record}, 330, c.ByteOrder),
                          "case" + std::to_string(n++) + ".dat");
    ASSERT_NE(root, nullptr);
    TmdfCN* ch = root->FindSignalByName("value");
    ASSERT_NE(ch, nullptr);
    EXPECT_DOUBLE_EQ(Value(ch, 1), c.Expected);
    if (c.Warning != nullptr) {
      EXPECT_TRUE(Has(Warnings, c.Warning));
    }
    EXPECT_TRUE(Errors.empty()) << Errors.front();
  }
}

TEST_F(MdfTest, StringsAndByteArraysAndRawBytes) {
  Channel s = Ch(7, 48);
  s.Name = "text";
  Channel b = Ch(8, 24, 48);
  b.Name = "bytes";
  // The nine bytes are the text in the first six, padded with zeros, and the byte array in the
  // last three.
  auto f = OneChannelFile(s, {Bytes({'a', 'b', 'c', 0, 0, 0, 1, 2, 0xFF})});
  f.DataGroups[0].Groups[0].Channels.push_back(b);
  // OneChannelFile puts an 8-byte time in front and shifts only the channel it is given. This one
  // is added by hand, so its start bit 48 has to be moved to 112 here.
  f.DataGroups[0].Groups[0].Channels.back().StartBit += 64;
  TmdfRoot* root = Load(f);
  ASSERT_NE(root, nullptr);
  TmdfCN* text = root->FindSignalByName("text");
  TmdfCN* bytes = root->FindSignalByName("bytes");
  ASSERT_TRUE(text && bytes);
  EXPECT_EQ(text->StorageKind, 2);
  TmdfBufferValues buffer(4, bytes->DataType, bytes->StorageKind);
  bytes->SetBuffer(&buffer);
  ASSERT_TRUE(bytes->SeekRecord(0) && bytes->ReadValue(false));
  bytes->SetBuffer(nullptr);
  // The buffer stores a byte array as hexadecimal text, two digits per byte, whereas ReadRawBytes
  // below returns the bytes themselves.
  EXPECT_EQ(buffer.GetRawText(0), "0102FF");
  ASSERT_TRUE(text->SeekRecord(0) && text->ReadValue(false));
  // The length is given because the literal would otherwise end at its first zero; the padding
  // belongs to the raw text.
  EXPECT_EQ(text->RawText, std::string("abc\0\0\0", 6));
  EXPECT_EQ(text->GetDataTypeText(), "String value");
  std::string raw;
  ASSERT_TRUE(bytes->SeekRecord(0) && bytes->ReadRawBytes(raw));
  EXPECT_EQ(raw, "\x01\x02\xFF");
}

TEST_F(MdfTest, ReadsEveryFileVersion) {
  for (uint16_t version : {210, 212, 300, 320, 330}) {
    SCOPED_TRACE(version);
    Channel c = Ch(1, 16);
    c.LongName = "a long channel name";
    TmdfRoot* root = Load(
        OneChannelFile(c, {IntBytes(0, 16, 5, false), IntBytes(0, 16, 0xFFF9, false)}, version),
        "v" + std::to_string(version) + ".dat");
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->FileVersion(), version);
    // The channel is taken by position, since its name depends on the version: below 2.12 the long
    // name is not used and the short one remains. Record 1 holds 0xFFF9, which is -7 in 16 signed
    // bits.
    TmdfCN* ch = root->Channels.at(1);
    EXPECT_EQ(ch->Name, version >= 212 ? "a long channel name" : "value");
    EXPECT_EQ(Value(ch, 0), 5);
    EXPECT_EQ(Value(ch, 1), -7);
    EXPECT_DOUBLE_EQ(Value(root->Channels[0], 1), 0.01);
    EXPECT_DOUBLE_EQ(ch->Group->EndTime, 0.01);
  }
}

TEST_F(MdfTest, VersionRulesForDataTypes) {
  // The versions lie just below what each type needs: little-endian type 13 starts with 3.10,
  // string type 7 with 2.15.
  struct {
    uint16_t Version, DataType, Bits;
    const char* Message;
  } cases[] = {
      {300, 13, 16,
       "Channel block: Read data type is not supported by current file version. Required version "
       "is 3.10 or higher."},
      {214, 7, 16,
       "Channel block: Read data type is not supported by current file version. Required version "
       "is 2.15 or higher."},
  };
  for (auto& c : cases) {
    Errors.clear();
    TmdfRoot* root = Load(OneChannelFile(Ch(c.DataType, c.Bits), {{1, 2}}, c.Version),
                          "r" + std::to_string(c.Version) + ".dat");
    // The group keeps what was read before the refused channel; the file still loads.
    ASSERT_NE(root, nullptr);
    EXPECT_TRUE(Has(Errors, c.Message));
    EXPECT_TRUE(Has(Errors,
                    "Channel group block: Only 1 channels from 2 are read. Next one cannot "
                    "be read."));
    EXPECT_EQ(root->Channels.size(), 1u);
  }
}

TEST_F(MdfTest, ChannelChecksRefuseBadLayouts) {
  // Unlike the width warnings in the decoding test, these layouts cannot be read at all. A float
  // of 64 bits can still be taken as a double, but one of 16 bits has no meaning here. The refusal
  // costs the channel, and the load itself still succeeds.
  struct {
    Channel C;
    const char* Message;
  } cases[] = {
      {Ch(0, 33), "Channel block: Integer cannot exceed 32 bits."},
      {Ch(2, 32, 3), "Channel block: Invalid bit offset for IEEE 754 Single type."},
      {Ch(2, 16), "Channel block: Invalid bitcount for IEEE 754 Single type."},
      {Ch(3, 48), "Channel block: Invalid bitcount for IEEE 754 Single/Extended type."},
      {Ch(4, 64), "Channel block: Invalid bitcount for VAX F-Float type."},
      {Ch(7, 12), "Channel block: Invalid bitcount for String type."},
      {Ch(8, 8, 1), "Channel block: Invalid bit offset for ByteArray type."},
      {Ch(17, 8), "Channel block: Data type is invalid."},
  };
  int n = 0;
  for (auto& c : cases) {
    Errors.clear();
    ASSERT_NE(Load(OneChannelFile(c.C, {{0}}), "bad" + std::to_string(n++) + ".dat"), nullptr);
    EXPECT_TRUE(Has(Errors, c.Message)) << c.Message;
  }
}

TEST_F(MdfTest, FormatIdentifierMustMatchVersion) {
  auto f = OneChannelFile(Ch(0, 8), {{1}}, 320);
  // The version number says 3.20 and the identifier text 3.30. The mismatch itself is just a
  // warning, yet the identification block counts as unreadable and the file is refused.
  f.FormatId = "3.30";
  EXPECT_EQ(Load(f), nullptr);
  EXPECT_EQ(Warnings,
            std::vector<std::string>{"Identification block: File version do not match with "
                                     "Format identifier."});
  EXPECT_TRUE(Has(Errors, "Identification block cannot be read."));
  EXPECT_TRUE(Has(Errors, "MDF structure cannot be read. File is not loaded."));
  EXPECT_EQ(Reader.GetFileCount(), 0);
}

TEST_F(MdfTest, SecondTimeChannelIsDropped) {
  Group g = TimedGroup(12, {0, 1, 2});
  Channel a = Ch(0, 8, 64);
  a.Name = "a";
  Channel t2 = Ch(0, 8, 72);
  t2.Name = "time2";
  t2.Type = 1;
  Channel b = Ch(0, 8, 80);
  b.Name = "b";
  g.Channels.insert(g.Channels.end(), {a, t2, b});
  // Bytes 8, 9 and 10 lie behind the time and match the start bits 64, 72 and 80, so each channel
  // has a value that identifies it.
  for (auto& r : g.Records) r[8] = 1, r[9] = 2, r[10] = 3;
  File f;
  f.DataGroups.push_back({});
  f.DataGroups[0].Groups.push_back(g);
  TmdfRoot* root = Load(f);
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(
      std::count(Warnings.begin(), Warnings.end(),
                 "Channel group block: Only one time channel is supported per channel group."),
      1);
  TmdfCG* cg = root->DataGroups[0]->Groups[0].get();
  // Of the four channels time, a, time2 and b, three are left. The one after the dropped channel
  // moves up to index 2 but keeps its own start bit, so it must read 3 and not the 2 of time2.
  ASSERT_EQ(cg->Channels.size(), 3u);
  EXPECT_EQ(cg->TimeChannel->Name, "time");
  EXPECT_EQ(cg->Channels[2]->Name, "b");
  EXPECT_EQ(Value(cg->Channels[2].get(), 2), 3);
  // The signal count leaves out the time channel, so it is one less than the number of channels.
  EXPECT_EQ(cg->GetSignalCount(), 2);
  EXPECT_DOUBLE_EQ(cg->EndTime, 2);
}

TEST_F(MdfTest, DataGroupWithoutDataLoadsEmpty) {
  auto f = OneChannelFile(Ch(0, 8), {{1}});
  f.DataGroups[0].NoData = true;
  TmdfRoot* root = Load(f);
  ASSERT_NE(root, nullptr);
  // The data group stays in the list, so the indexes of other groups would not shift, but it has
  // no channel groups.
  EXPECT_TRUE(root->DataGroups.at(0)->Groups.empty());
  EXPECT_TRUE(root->Channels.empty());
}

TEST_F(MdfTest, HeaderCountLargerThanChain) {
  auto f = OneChannelFile(Ch(0, 8), {{1}});
  f.DataGroups.push_back(f.DataGroups[0]);
  // Three data groups are declared and two are linked. The reader stops at the end of the chain,
  // warns, and corrects the header count to 2.
  f.DeclaredDataGroups = 3;
  TmdfRoot* root = Load(f);
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->DataGroups.size(), 2u);
  EXPECT_EQ(root->HD->DataGroupCount, 2);
  EXPECT_TRUE(Has(Warnings, "File must contain 3 data groups, but there is only 2."));
}

namespace {

// Two groups in one data group: group 1 (record ID 1, 6 bytes: time as float, value 16 bits)
// and group 2 (record ID 2, 4 bytes: time as float), records interleaved.
File UnsortedFile(uint16_t RecordIds) {
  File f;
  DataGroup dg;
  dg.RecordIds = RecordIds;
  for (int g = 0; g < 2; ++g) {
    Group cg;
    cg.RecordId = static_cast<uint16_t>(g + 1);
    cg.RecordSize = g == 0 ? 6 : 4;
    Channel t = Ch(2, 32);
    t.Name = g == 0 ? "t1" : "t2";
    t.Type = 1;
    cg.Channels.push_back(t);
    if (g == 0) {
      Channel v = Ch(0, 16, 32);
      v.Name = "v1";
      cg.Channels.push_back(v);
    }
    for (int i = 0; i < (g == 0 ? 4 : 3); ++i) {
      // The record starts at its full size with zeros, so its length is right whichever fields are
      // then written.
      std::vector<uint8_t> r(cg.RecordSize, 0);
      PutFloat(r, 0, g == 0 ? i * 0.5f : 10.0f + i);
      if (g == 0) PutInt(r, 32, 16, 100 + i);
      cg.Records.push_back(r);
    }
    dg.Groups.push_back(cg);
  }
  // The order must use up the records exactly: four entries for the first group and three for the
  // second. With one ID byte the records take 7, 5, 7, 7, 5, 5 and 7 bytes, so no fixed stride can
  // find them.
  dg.Interleave = {0, 1, 0, 0, 1, 1, 0};
  f.DataGroups.push_back(dg);
  return f;
}

}  // namespace

TEST_F(MdfTest, UnsortedGroupsAreLocatedByRecordId) {
  // With one ID the byte stands before the record; with two it is repeated after it, which makes
  // each record one byte longer without changing its contents.
  for (uint16_t ids : {1, 2}) {
    SCOPED_TRACE(ids);
    TmdfRoot* root = Load(UnsortedFile(ids), "unsorted" + std::to_string(ids) + ".dat");
    ASSERT_NE(root, nullptr);
    TmdfCN* v1 = root->FindSignalByName("v1");
    TmdfCN* t1 = root->FindSignalByName("t1");
    TmdfCN* t2 = root->FindSignalByName("t2");
    ASSERT_TRUE(v1 && t1 && t2);
    for (uint32_t i = 0; i < 4; ++i) {
      EXPECT_EQ(Value(v1, i), 100 + i);
      EXPECT_DOUBLE_EQ(Value(t1, i), i * 0.5);
    }
    for (uint32_t i = 0; i < 3; ++i) EXPECT_DOUBLE_EQ(Value(t2, i), 10 + i);
    EXPECT_DOUBLE_EQ(t1->Group->EndTime, 1.5);
    EXPECT_DOUBLE_EQ(t2->Group->EndTime, 12);
    // Group 2 has the times 10, 11 and 12, so 11 is its record 1, although it is the fifth record
    // in the data. Record numbers count within a group.
    EXPECT_EQ(Reader.FindRecordByTime(t2->Group, 0, 11), 1u);
    // The size is the sum over both groups plus the IDs: 6 + 4 + 1 = 11, or 12 with two IDs.
    EXPECT_EQ(root->DataGroups[0]->RecordSize, 10u + ids);
    EXPECT_TRUE(Errors.empty());
  }
}

namespace {

// Three groups of 5, 9 and 14 bytes (a 32-bit counter at byte 0) interleaved in an irregular
// order, enough records that the index walks across read windows (of 1 MiB) with records
// straddling the window ends.
File ManyInterleavedFile(uint16_t RecordIds, uint32_t Periods, std::vector<uint32_t>& Counts) {
  static constexpr uint16_t kSizes[3] = {5, 9, 14};
  // One pass of the pattern has three records of group 0 and two each of groups 1 and 2. With one
  // ID byte that makes 3 * 6 + 2 * 10 + 2 * 15 = 68 bytes, so 20,000 passes take 1,360,000 bytes,
  // more than one window.
  static constexpr int kPattern[7] = {0, 2, 1, 0, 0, 2, 1};
  File f;
  DataGroup dg;
  dg.RecordIds = RecordIds;
  Counts.assign(3, 0);
  for (int g = 0; g < 3; ++g) {
    Group cg;
    cg.RecordId = static_cast<uint16_t>(g + 1);
    cg.RecordSize = kSizes[g];
    Channel v = Ch(0, 32);
    v.Name = "n" + std::to_string(g);
    cg.Channels.push_back(v);
    dg.Groups.push_back(cg);
  }
  for (uint32_t p = 0; p < Periods; ++p)
    for (int g : kPattern) {
      std::vector<uint8_t> r(kSizes[g], 0);
      // The remainder by 7 gives the group and the quotient the record number, so a record taken
      // from the wrong group or position cannot show the expected value.
      PutInt(r, 0, 32, 7 * Counts[g] + static_cast<uint32_t>(g));
      dg.Groups[g].Records.push_back(r);
      dg.Interleave.push_back(g);
      ++Counts[g];
    }
  f.DataGroups.push_back(dg);
  return f;
}

}  // namespace

TEST_F(MdfTest, RecordIndexAcrossReadWindowsAndAtTheEnd) {
  // A record counts only when it is there in full, with its IDs. Cutting one byte takes the end of
  // the last record, or its closing ID when there are two; the record is dropped either way.
  // Cutting nine bytes leaves just the ID in front of it.
  struct Case {
    const char* Name;
    uint16_t Ids;
    size_t Cut;          // bytes taken off the end of the file
    int LastGroupShort;  // group whose last record the cut removes, -1 for none
  };
  // The last record of the pattern is of group 1 (9 bytes + IDs).
  const Case cases[] = {
      {"one ID, whole", 1, 0, -1},
      {"two IDs, whole", 2, 0, -1},
      {"one ID, last record cut by one byte", 1, 1, 1},
      {"two IDs, closing ID cut", 2, 1, 1},
      {"one ID, last record cut to its ID", 1, 9, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Warnings.clear();
    std::vector<uint32_t> counts;
    std::vector<uint8_t> bytes = mdffx::Build(ManyInterleavedFile(c.Ids, 20000, counts));
    // The records are the last thing in the file, so shortening the bytes cuts into the last
    // record and leaves all blocks intact.
    bytes.resize(bytes.size() - c.Cut);
    const std::string path = Dir + "/many" + std::to_string(&c - cases) + ".dat";
    mdffx::Save(bytes, path);
    ASSERT_TRUE(Reader.LoadFile(path));
    TmdfRoot* root = Reader.FindFile(path);
    ASSERT_NE(root, nullptr);
    ASSERT_GT(root->FileSize, 1 << 20);
    for (int g = 0; g < 3; ++g) {
      SCOPED_TRACE(g);
      TmdfCN* n = root->FindSignalByName("n" + std::to_string(g));
      ASSERT_NE(n, nullptr);
      // Each pass adds three or two records to a group, so after 20,000 passes the counts are
      // 60,000, 40,000 and 40,000; the cut takes one from group 1.
      const uint32_t expected = counts[g] - (g == c.LastGroupShort ? 1 : 0);
      ASSERT_EQ(n->Group->RecordCount, expected);
      EXPECT_EQ(n->Group->RecordIndex.size(), expected);
      // Every record holds its own counter; a mislaid record shows another (the cut files
      // check their last records only).
      uint32_t wrong = 0;
      for (uint32_t r = c.Cut == 0 ? 0 : expected - 500; r < expected; ++r)
        if (Value(n, r) != 7.0 * r + g) ++wrong;
      EXPECT_EQ(wrong, 0u);
      // The record just past the count must not be readable, even where part of it is still in the
      // file.
      EXPECT_TRUE(std::isnan(Value(n, expected)));
    }
    // The comparison works both ways: the warning must appear for the cut files and must be absent
    // for the whole ones.
    EXPECT_EQ(
        Has(Warnings, "Channel group block: Records count exceeds the records in file; only " +
                          std::to_string(counts[1] - 1) + " records are read."),
        c.LastGroupShort == 1);
    EXPECT_TRUE(Errors.empty());
    Reader.CloseAll();
  }
}

TEST_F(MdfTest, UnknownRecordIdPastTheFirstWindowEndsTheIndex) {
  std::vector<uint32_t> counts;
  File f = ManyInterleavedFile(1, 20000, counts);
  std::vector<uint8_t> bytes = mdffx::Build(f);
  // The records take the end of the file; the ID of the record about 200,000 bytes before the
  // end (past the first window; a record boundary found by walking back over the pattern)
  // becomes 9.
  const size_t periodBytes = 2 * 6 + 2 * 15 + 2 * 10 + 6;
  const size_t periodsBack = 200000 / periodBytes;
  const size_t at = bytes.size() - periodsBack * periodBytes;
  // A pass starts with group 0, whose record ID is 1; any other byte here would mean that the
  // position is not a record boundary.
  ASSERT_EQ(bytes[at], 1);
  bytes[at] = 9;
  const std::string path = Dir + "/unknown.dat";
  mdffx::Save(bytes, path);
  ASSERT_TRUE(Reader.LoadFile(path));
  TmdfRoot* root = Reader.FindFile(path);
  ASSERT_NE(root, nullptr);
  EXPECT_TRUE(Has(Warnings,
                  "Data group block: Record ID 9 belongs to no channel group; the records after it "
                  "cannot be read."));
  // Everything before the changed ID remains: 20,000 - 2941 = 17,059 whole passes. That gives
  // 51,177 records for group 0 and 34,118 for each of the others.
  const uint32_t before = static_cast<uint32_t>(20000 - periodsBack);
  for (int g = 0; g < 3; ++g) {
    TmdfCN* n = root->FindSignalByName("n" + std::to_string(g));
    ASSERT_NE(n, nullptr);
    const uint32_t per = g == 0 ? 3 : 2;
    EXPECT_EQ(n->Group->RecordCount, before * per);
    EXPECT_EQ(Value(n, before * per - 1), 7.0 * (before * per - 1) + g);
  }
}

TEST_F(MdfTest, UnknownRecordIdEndsTheRecordsFound) {
  File f = UnsortedFile(1);
  auto bytes = Build(f);
  // The fourth record (group 1's third) gets a record ID no group has.
  TmdfRoot* root = nullptr;
  {
    const std::string path = Dir + "/badid.dat";
    Save(bytes, path);
    ASSERT_TRUE(Reader.LoadFile(path));
    root = Reader.GetFile(0);
    // The position of the data is taken from a first, undamaged load. It has to be copied before
    // CloseAll, after which the root must not be used.
    const int64_t data = root->DataGroups[0]->DataLink;
    Reader.CloseAll();
    // The three records before it take 7, 5 and 7 bytes including their ID, so this is the ID byte
    // of the fourth.
    bytes[data + 7 + 5 + 7] = 9;
    Save(bytes, path);
    ASSERT_TRUE(Reader.LoadFile(path));
    root = Reader.GetFile(0);
  }
  TmdfCN* v1 = root->FindSignalByName("v1");
  // Ahead of the bad ID lie two records of the first group and one of the second. The rest is not
  // searched, even though later records have valid IDs, because without a known group the length
  // of the bad record is unknown.
  EXPECT_EQ(v1->Group->RecordCount, 2u);
  EXPECT_EQ(root->FindSignalByName("t2")->Group->RecordCount, 1u);
  EXPECT_EQ(Value(v1, 1), 101);
  EXPECT_TRUE(std::isnan(Value(v1, 2)));
}

TEST_F(MdfTest, DependenciesResolveAndFail) {
  auto make = [](uint16_t Version, uint16_t Type, std::optional<uint32_t> Raw) {
    File f = OneChannelFile(Ch(0, 8), {{1}}, Version);
    Dependency d;
    d.Type = Type;
    // A target is given by data group, channel group and channel index. The second one is the very
    // channel that carries the dependency, so a link back to its owner has to resolve too.
    d.Targets = {{0, 0, 0}, {0, 0, 1}};
    d.RawChannelLink = Raw;
    // Type 258 is 256 plus the number of dimensions, so it comes with two sizes.
    if (Type == 258) d.Sizes = {3, 4};
    f.DataGroups[0].Groups[0].Channels[1].Dep = d;
    return f;
  };
  TmdfRoot* root = Load(make(330, 258, std::nullopt), "dep1.dat");
  ASSERT_NE(root, nullptr);
  TmdfCD* cd = root->Channels[1]->Dependency.get();
  ASSERT_NE(cd, nullptr);
  EXPECT_EQ(cd->Kind, 3);
  EXPECT_EQ(cd->DimensionSizes, (std::vector<uint16_t>{3, 4}));
  EXPECT_EQ(cd->Resolved[0], root->Channels[0]);
  EXPECT_EQ(cd->Resolved[1], root->Channels[1]);
  EXPECT_EQ(cd->GetDependencyTypeText(), "multidimensional dependency");

  // An invalid dependency block fails its channel; a missing target fails the file.
  root = Load(make(300, 258, std::nullopt), "dep2.dat");
  ASSERT_NE(root, nullptr);
  EXPECT_TRUE(Has(Errors, "Channel dependency block: Dependency type is invalid."));
  EXPECT_EQ(root->Channels.size(), 1u);
  // No channel lies at position 12345. Links are matched against the channels that were read, and
  // one without a match refuses the whole file.
  EXPECT_EQ(Load(make(330, 1, 12345), "dep3.dat"), nullptr);
  EXPECT_TRUE(Has(Errors, "Channel dependency block: Dependency link not found."));
}

TEST_F(MdfTest, DependencyBlockSharedByManyChannelsIsReadOnceAndResolvedAcrossGroups) {
  // Two data groups; the data channel of the first links a block whose entries name channels of
  // both groups, some more than once, and every data channel of the second links the same block.
  File f = OneChannelFile(Ch(0, 8), {{1}, {2}});
  f.DataGroups.push_back(OneChannelFile(Ch(0, 8), {{3}}).DataGroups[0]);
  // The reference is taken after the data group was added, since push_back can move the elements
  // and leave an earlier reference dangling.
  auto& second = f.DataGroups[1].Groups[0].Channels;
  for (int i = 0; i < 4; ++i) {
    // The added channels w0 to w3 become channels 2 to 5 of the second group. They may overlap
    // other channels in the record, as this test looks at links and not at values.
    Channel c = Ch(0, 8, 8 * i);
    c.Name = "w" + std::to_string(i);
    second.push_back(c);
  }
  Dependency d;
  d.Type = 2;
  const std::vector<std::array<int, 3>> targets = {{0, 0, 1}, {1, 0, 2}, {0, 0, 0},
                                                   {1, 0, 5}, {0, 0, 1}, {1, 0, 2}};
  d.Targets = targets;
  f.DataGroups[0].Groups[0].Channels[1].Dep = d;
  // The loop starts at 1 to leave the time channel without a dependency. Each of the other five
  // links to the block written for channel 1 of the first group.
  for (size_t i = 1; i < second.size(); ++i) second[i].DepOf = std::array<int, 3>{0, 0, 1};
  TmdfRoot* root = Load(f, "shared.dat");
  ASSERT_NE(root, nullptr);
  const auto& g0 = root->DataGroups[0]->Groups[0]->Channels;
  const auto& g1 = root->DataGroups[1]->Groups[0]->Channels;
  TmdfCD* cd = g0[1]->Dependency.get();
  ASSERT_NE(cd, nullptr);
  // The pointers are compared, not the contents: one object is shared by all the channels that
  // link to the block.
  for (TmdfCN* c : {g1[1].get(), g1[2].get(), g1[3].get(), g1[4].get(), g1[5].get()})
    EXPECT_EQ(c->Dependency.get(), cd) << c->Name;
  EXPECT_EQ(g0[0]->Dependency, nullptr);
  EXPECT_EQ(g1[0]->Dependency, nullptr);
  std::vector<TmdfCN*> expected;
  // The expected list follows the entries one by one, keeping their order and the repeated ones,
  // so six entries give six pointers.
  for (auto& t : targets) expected.push_back((t[0] == 0 ? g0 : g1)[t[2]].get());
  EXPECT_EQ(cd->Resolved, expected);
  EXPECT_EQ(cd->GetDependencyTypeText(), "matrix dependency");
  EXPECT_TRUE(Errors.empty());
}

TEST_F(MdfTest, ExtensionBlocks) {
  File f = OneChannelFile(Ch(0, 8), {{1}});
  // Type 2 describes an ECU signal and fills the description; type 19 describes a CAN message and
  // fills the message name.
  f.DataGroups[0].Groups[0].Channels[0].Extension = 2;
  f.DataGroups[0].Groups[0].Channels[1].Extension = 19;
  TmdfRoot* root = Load(f);
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->Channels[0]->Extension->GetExtensionTypeText(), "DIM - ECU signals (CCP, XCP)");
  EXPECT_EQ(root->Channels[0]->Extension->Description, "engine ECU");
  EXPECT_EQ(root->Channels[1]->Extension->GetExtensionTypeText(), "Vector CAN - CAN signals");
  EXPECT_EQ(root->Channels[1]->Extension->MessageName, "EngineData");

  f.Version = 212;
  ASSERT_NE(Load(f, "old.dat"), nullptr);
  EXPECT_TRUE(Has(Errors, "Channel extension block: Extension type is invalid."));
  EXPECT_TRUE(Has(Errors, "Channel block: Channel extension block cannot be read."));
}

TEST_F(MdfTest, ProgramBlockEventsAndTriggers) {
  std::string events(MdfEventMarker);
  // The count of events is a 16-bit number, low byte first. The length is given so that the zero
  // byte is not lost.
  events += std::string("\x02\x00", 2);
  std::string records(110, 'x');
  // Each event record has 55 bytes, so index 55 is the first byte of the second one; the different
  // letter shows where the reader splits them.
  records[55] = 'y';
  File f = OneChannelFile(Ch(0, 8), {{1}});
  f.Program = events + records;
  f.DataGroups[0].WithTrigger = true;
  // The three numbers are the time, the span before it and the span after it.
  f.DataGroups[0].Triggers = {{1.0, 0.5, 2.0}, {3.0, 0.0, 1.0}};
  TmdfRoot* root = Load(f);
  ASSERT_NE(root, nullptr);
  ASSERT_EQ(root->HD->Program->Events.size(), 2u);
  EXPECT_EQ(root->HD->Program->Events[1][0], 'y');
  TmdfTR* tr = root->DataGroups[0]->Trigger.get();
  ASSERT_NE(tr, nullptr);
  ASSERT_EQ(tr->EventCount, 2);
  EXPECT_EQ(tr->Triggers[1].Time, 3.0);
  EXPECT_EQ(tr->Triggers[0].PostTime, 2.0);

  // A hundred bytes hold one whole record, but the count says two. No event is taken then, not
  // even the complete one, and the file still loads.
  f.Program = events + records.substr(0, 100);  // shorter than 29 + 55 * 2
  root = Load(f, "short.dat");
  ASSERT_NE(root, nullptr);
  EXPECT_TRUE(root->HD->Program->Events.empty());
}

TEST_F(MdfTest, HeaderTimes) {
  File f = OneChannelFile(Ch(0, 8), {{1}}, 300);
  TmdfRoot* root = Load(f);
  ASSERT_NE(root, nullptr);
  EXPECT_DOUBLE_EQ(root->HD->RecordingTime,
                   vcl::EncodeDate(2020, 12, 24) + vcl::EncodeTime(10, 20, 30, 0));
  EXPECT_EQ(root->HD->GetTimeQualityText(), "Local PC reference time");

  f.Version = 330;
  // The stamp counts nanoseconds since the start of 1970. When it is set it takes precedence over
  // the date text, which this file still carries.
  f.TimeStamp = 86400ull * 1000000000ull * 2 + 43200ull * 1000000000ull;  // 3 Jan 1970, noon
  root = Load(f, "ts.dat");
  ASSERT_NE(root, nullptr);
  EXPECT_DOUBLE_EQ(root->HD->RecordingTime, vcl::EncodeDate(1970, 1, 3) + 0.5);

  // With a stamp of zero the reader falls back to the date text. An empty one gives a warning and
  // a file without a usable time; a text that is no date, as below, refuses the file.
  f.TimeStamp = 0;
  f.Date = "";
  root = Load(f, "nodate.dat");
  ASSERT_NE(root, nullptr);
  EXPECT_TRUE(Has(Warnings, "Header block: Recording date and(or) time are missing."));
  EXPECT_EQ(root->HD->GetRecordingTimeText(Reader.FormatSettings), "incorrect data");

  f.Date = "not-a-date";
  f.TimeStamp = 0;
  EXPECT_EQ(Load(f, "baddate.dat"), nullptr);
  EXPECT_TRUE(Has(Errors,
                  "Unexpected error occured while trying to read MDF structure. File is "
                  "not loaded."));
}

TEST_F(MdfTest, ReadingForwardBackwardAndAcrossCacheSizesGivesTheFileValues) {
  // 150,000 records of 13 bytes (about 2 MB, a record size that does not divide the read
  // sizes): each holds a 32-bit counter at byte 8.
  constexpr uint32_t kRecords = 150000;
  // The group is created without times and gets its records by hand, so that time and counter are
  // written together into each 13-byte record.
  Group g = TimedGroup(13, {}, 0.001);
  Channel c = Ch(0, 32, 64);
  c.Name = "n";
  g.Channels.push_back(c);
  for (uint32_t i = 0; i < kRecords; ++i) {
    std::vector<uint8_t> r(13, 0);
    PutDouble(r, 0, i * 0.001);
    PutInt(r, 64, 32, 3 * i + 1);
    g.Records.push_back(r);
  }
  File f;
  f.DataGroups.push_back({});
  f.DataGroups[0].Groups.push_back(g);
  TmdfRoot* root = Load(f);
  ASSERT_NE(root, nullptr);
  TmdfCN* n = root->FindSignalByName("n");
  ASSERT_NE(n, nullptr);
  ASSERT_EQ(n->Group->RecordCount, kRecords);
  // The patterns aim at different ways of refilling the read buffers. The zigzag jumps between i /
  // 2 and 90,000 + i / 2, about 1.17 MB apart, and reaches record 139,999 at most. The strides end
  // at record 149,997. The cache sizes go from a single record of 13 bytes to 3 MiB.
  struct Step {
    const char* name;
    int32_t cache;
    std::function<uint32_t(uint32_t)> record;  // the record read at step i
    uint32_t steps;
  } steps[] = {
      {"forward, every record", 5120, [](uint32_t i) { return i; }, kRecords},
      {"backward", 5120, [](uint32_t i) { return kRecords - 1 - i; }, kRecords},
      {"forward in strides of 3", 64, [](uint32_t i) { return 3 * i; }, kRecords / 3},
      {"forward, cache of one record", 13, [](uint32_t i) { return i; }, kRecords},
      {"zigzag over a megabyte", 5120, [](uint32_t i) { return (i % 2 ? 90000 : 0) + i / 2; },
       100000},
      {"forward, cache larger than the read-ahead", 3 << 20, [](uint32_t i) { return i; },
       kRecords},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    Reader.SetCacheSize(s.cache);
    uint32_t wrong = 0;
    for (uint32_t i = 0; i < s.steps; ++i) {
      const uint32_t r = s.record(i);
      // The values are small whole numbers, which a double holds exactly, so a plain comparison is
      // enough. Counting the misses avoids one message for each of 150,000 records.
      if (Value(n, r) != 3.0 * r + 1) ++wrong;
    }
    EXPECT_EQ(wrong, 0u);
    // However far the reader looks ahead, the cache of the file keeps the size that was asked for.
    EXPECT_EQ(root->Cache.size(), static_cast<size_t>(s.cache));
  }
  EXPECT_TRUE(std::isnan(Value(n, kRecords)));
  EXPECT_TRUE(Errors.empty());
}

TEST_F(MdfTest, SmallReadCacheGivesSameValues) {
  Group g = TimedGroup(10, {0, 1, 2, 3, 4, 5});
  Channel c = Ch(0, 16, 64);
  c.Name = "v";
  g.Channels.push_back(c);
  for (size_t i = 0; i < g.Records.size(); ++i) PutInt(g.Records[i], 64, 16, 1000 + i);
  File f;
  f.DataGroups.push_back({});
  f.DataGroups[0].Groups.push_back(g);
  TmdfRoot* root = Load(f);
  ASSERT_NE(root, nullptr);
  // Eight bytes are less than the 10-byte record, so no cache filling can hold a whole record,
  // just enough for the time value.
  Reader.SetCacheSize(8);
  EXPECT_EQ(root->Cache.size(), 8u);
  TmdfCN* v = root->FindSignalByName("v");
  // The records are read from the last to the first, so each one lies before the bytes cached
  // last.
  for (uint32_t i = 0; i < 6; ++i) EXPECT_EQ(Value(v, 5 - i), 1005 - i);
  EXPECT_EQ(Reader.FindRecordByTime(v->Group, 0, 4), 4u);
}

TEST_F(MdfTest, IntegersEndingTheFileReadAlikeInEveryOrderAndCacheSize) {
  // The last channel's bytes are the file's last bytes: reads there cannot take eight bytes at
  // once from the window, reads further up can. Every channel is read at each record in jumps
  // (last, first, middle, ...) and in order, through caches smaller and larger than a record.
  constexpr uint32_t kRecords = 40;
  struct Case {
    const char* What;
    uint16_t ByteOrder;
    Channel C;
    bool Big;
    bool Signed;
  } cases[] = {
      {"unsigned 16 LE", 0, Ch(0, 16, 16), false, false},
      {"signed 12 at bit 4 LE", 0, Ch(1, 12, 20), false, true},
      {"unsigned 16 BE type", 0, Ch(9, 16, 16), true, false},
      {"signed 24 in a BE file", 1, Ch(1, 24, 8), true, true},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    const int bits = c.C.Bits, start = c.C.StartBit;
    auto raw = [&](uint32_t r) {
      // The multiplication spreads the bits so that neighbouring records differ in all their
      // bytes, and the mask keeps the width of the channel. For r = 0 and 16 bits the result is
      // 0x79B1. It is done in 64 bits, so it cannot overflow.
      return (uint64_t{0x9E3779B1u} * (r + 1)) & ((uint64_t{1} << bits) - 1);
    };
    auto expected = [&](uint32_t r) {
      // A signed value with its top bit set stands for v - 2^bits. With 12 bits, r = 0 gives 0x9B1
      // = 2481, which reads as 2481 - 4096 = -1615.
      const uint64_t v = raw(r);
      return c.Signed && (v >> (bits - 1))
                 ? static_cast<double>(static_cast<int64_t>(v) - (int64_t{1} << bits))
                 : static_cast<double>(v);
    };
    std::vector<std::vector<uint8_t>> records;
    for (uint32_t r = 0; r < kRecords; ++r) {
      // The bit count is rounded up to whole bytes. In each of the four cases the channel ends at
      // bit 32, so this part of the record has 4 bytes and the channel takes the last of them.
      std::vector<uint8_t> b((start + bits + 7) / 8, 0);
      PutInt(b, start, bits, raw(r), c.Big);
      records.push_back(b);
    }
    TmdfRoot* root =
        Load(OneChannelFile(c.C, records, 330, c.ByteOrder), "end" + std::to_string(n++) + ".dat");
    ASSERT_NE(root, nullptr);
    TmdfCN* ch = root->FindSignalByName("value");
    ASSERT_NE(ch, nullptr);
    // With the 8-byte time in front a record has 12 bytes. The first three sizes are below that,
    // and a cache of one byte is smaller than the value itself, so a single value has to be put
    // together from several reads.
    for (int32_t cache : {1, 3, 11, 5120}) {
      SCOPED_TRACE(cache);
      Reader.SetCacheSize(cache);
      uint32_t wrong = 0;
      for (uint32_t i = 0; i < kRecords; ++i) {
        // Even steps go down from record 39 and odd steps up from record 0: 39, 0, 38, 1 and so
        // on. Each record is visited once, and the first read is already at the end of the file.
        const uint32_t jump = i % 2 ? i / 2 : kRecords - 1 - i / 2;
        if (Value(ch, jump) != expected(jump)) ++wrong;
      }
      for (uint32_t r = 0; r < kRecords; ++r) {
        // The value in full precision, alike in all three of the channel's values.
        const Extended e = static_cast<Extended>(expected(r));
        if (Value(ch, r) != expected(r) || ch->CurrentValue != e || ch->RawValue != e ||
            ch->PhysValue != e)
          ++wrong;
      }
      EXPECT_EQ(wrong, 0u);
    }
    // Behind the last record there are no bytes at all, and reading there must give NaN without
    // raising an error.
    EXPECT_TRUE(std::isnan(Value(ch, kRecords)));
    EXPECT_TRUE(Errors.empty());
  }
}
