// Raw-to-physical descriptions, the formula parser's ranges, and the live channel pin.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "process.h"
#include "vcl/SysUtils.h"
#include "viewer/recording/CUnitDVUtils.h"
#include "viewer/scope/CDataConvert.h"
#include "viewer/scope/CFramePinSource.h"
#include "viewer/scope/Parser12.h"

// Checks how a description of raw bytes turns into a type code, a byte count and a linear scaling,
// how the formula parser limits its input, and how a pin's description ends up in a live channel
// and its file. The early tests drive TDataConvert and TParser12 alone. The later ones fill a
// TTester through AData(), let ConfigureLiveChannel build the header and open the file, and then
// compare channel, configuration and file. Recording a sample takes AddSample, SetValue and
// WriteRawSample in turn, with LiveActive set beforehand. The LivePin tests share the global temp
// folder setting, which their fixture redirects and restores.
TEST(DataConvert, TypeCodesFromLabels) {
  struct Case {
    const char* label;
    const char* order;
    uint16_t bits;
    uint16_t size;
    int32_t code;
    uint16_t bytes;
  } cases[] = {
      {"Unsigned", "MSB First", 12, 0, 4, 2},
      {"Unsigned", "MSB Last", 12, 0, 2, 2},
      {"Signed", "MSB First", 24, 0, 9, 4},
      {"Signed", "MSB First", 24, 3, 9, 3},
      {"Signed", "Intel", 8, 0, 1, 1},
      {"Unsigned", "MSB First", 32, 0, 8, 4},
      {"IEEE Float", "MSB First", 64, 0, 13, 8},
      {"IEEE Float", "MSB Last", 32, 0, 10, 4},
      {"IEEE Float", "MSB First", 16, 0, 19, 2},
      {"Raw Data", "MSB First", 0, 6, 17, 6},
      {"DTC", "MSB First", 0, 0, 15, 4},
      {"Bitfield", "MSB Last", 0, 0, 14, 1},
      {"Signed Word", "MSB Last", 0, 0, 3, 2},
      {"Unsigned Long Word", "MSB Last", 0, 3, 6, 3},
      {"Half-Precision Float", "MSB Last", 0, 0, 18, 2},
      {"Double-Precision Float", "MSB First", 0, 0, 13, 8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.label) + "/" + c.order);
    TDataConvert d;
    // A nonzero Size replaces the byte count that follows from the bits: signed 24 bits give 4
    // bytes with Size 0 and 3 bytes with Size 3, both under code 9.
    d.Size = c.size;
    d.SetByteOrder(c.order);
    d.SetBitLength(c.bits);
    // The label comes last so that the code is picked from a complete description: "Unsigned" with
    // 12 bits gives 4 for "MSB First" but 2 for "MSB Last".
    d.SetDataType(c.label);
    EXPECT_EQ(d.TypeCode, c.code);
    EXPECT_EQ(d.ByteCount, c.bytes);
    EXPECT_EQ(d.RawBytes.size(), c.bytes);
  }
}

// One object is carried through all steps, so each expectation depends on what the earlier calls
// left behind; moving a step changes the numbers after it.
TEST(DataConvert, LabelsWithoutARowKeepWhatTheyHad) {
  TDataConvert d;
  EXPECT_EQ(d.FormulaScale, 0);
  EXPECT_TRUE(d.RawBytes.empty());
  EXPECT_EQ(d.ByteCount, 8);
  d.SetDataType("Signed Word");
  // No byte order has been set here, and the word gets code 5; with "MSB Last" the same label
  // gives 3.
  ASSERT_EQ(d.TypeCode, 5);
  // 40 bits: no row; the code stays, the byte count follows, the bytes are not resized.
  d.SetBitLength(40);
  d.SetDataType("Signed");
  EXPECT_EQ(d.TypeCode, 5);
  // 40 bits / 8 = 5 bytes, while the buffer still has the word's 2.
  EXPECT_EQ(d.ByteCount, 5);
  EXPECT_EQ(d.RawBytes.size(), 2u);
  // Another letter case matches nothing: code and count stay, the bytes take the count.
  d.SetDataType("signed");
  EXPECT_EQ(d.TypeCode, 5);
  EXPECT_EQ(d.ByteCount, 5);
  EXPECT_EQ(d.RawBytes.size(), 5u);
  d.Size = 12;
  // The count comes from Size here, not from the 40 bits still set, which would give 5.
  d.SetDataType("ASCII");
  EXPECT_EQ(d.TypeCode, 16);
  EXPECT_EQ(d.ByteCount, 12);
  EXPECT_EQ(d.RawBytes.size(), 5u);  // not resized
  d.SetDataType("SPN");
  EXPECT_EQ(d.TypeCode, 20);
  EXPECT_EQ(d.ByteCount, 12);
  // Kinds of types.
  struct Kind {
    int32_t code;
    bool isFloat, isSigned;
  } kinds[] = {{10, true, false}, {13, true, false}, {18, false, false}, {19, false, false},
               {1, false, true},  {9, false, true},  {8, false, false},  {0, false, false}};
  // The code is set directly, without a label. The half-precision codes 18 and 19 do not count as
  // float types, so callers of IsFloatType treat them like the integer codes.
  for (const auto& k : kinds) {
    d.TypeCode = k.code;
    EXPECT_EQ(d.IsFloatType(), k.isFloat) << k.code;
    EXPECT_EQ(d.IsSignedType(), k.isSigned) << k.code;
  }
  // The kind is matched with its letter case and in this spelling, so the literal must stay as it
  // is.
  d.SetConversionKind("Algebric");
  EXPECT_TRUE(d.IsAlgebraic());
  d.SetConversionKind("algebric");
  EXPECT_FALSE(d.IsAlgebraic());
  d.SetPrecision(3);
  EXPECT_EQ(d.PrecisionFormat(), "0.###");
  d.SetPrecision(0);
  EXPECT_EQ(d.PrecisionFormat(), "0.");
  ASSERT_EQ(d.PowersOfTen().size(), 84u);
  // Ten to the power zero sits at index 45, not at the start of the table.
  EXPECT_NEAR(static_cast<double>(d.PowersOfTen()[45]), 1.0, 1e-15);
}

// An accepted text is stored without blanks and in lower case, and its scale and offset are worked
// out: 3*x/4-x/2 is 0.75x - 0.5x, so 0.25 and 0. A refused text leaves the identity: scale 1,
// offset 0, text "x".
TEST(DataConvert, FormulasBecomeScaleAndOffset) {
  struct Case {
    const char* text;
    double scale, offset;
    const char* stored;
  } cases[] = {
      {"2*x+3", 2, 3, "2*x+3"},
      {"x*2-1", 2, -1, "x*2-1"},
      {"-x+5", -1, 5, "-x+5"},
      {"(4*x+2)/2", 2, 1, "(4*x+2)/2"},
      {"12.5", 0, 12.5, "12.5"},
      {" 0.5 * X ", 0.5, 0, "0.5*x"},
      {"-2*x-0.25", -2, -0.25, "-2*x-0.25"},
      {"1e-3*x+1E+2", 0.001, 100, "1e-3*x+1e+2"},
      {"x", 1, 0, "x"},
      {"x/4", 0.25, 0, "x/4"},
      // Short texts are read as any other.
      {"-x", -1, 0, "-x"},
      {"7", 0, 7, "7"},
      // Any arrangement of a line is evaluated as one.
      {"x/2+1", 0.5, 1, "x/2+1"},
      {"x-1+2", 1, 1, "x-1+2"},
      {"(x+1)*2", 2, 2, "(x+1)*2"},
      {"2*(x-3)", 2, -6, "2*(x-3)"},
      {"x*1e3", 1000, 0, "x*1e3"},
      {"3*x/4-x/2", 0.25, 0, "3*x/4-x/2"},
      // An x below the line, or any other curve, is refused.
      {"x/(x+1)", 1, 0, "x"},
      {"x*x", 1, 0, "x"},
      {"abs(x)", 1, 0, "x"},
      {"sqrt(x)", 1, 0, "x"},
      {"1/x", 1, 0, "x"},
      // Texts the parser refuses.
      {"2*", 1, 0, "x"},
      {"", 1, 0, "x"},
      {"foo", 1, 0, "x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    TDataConvert d;
    d.SetFormula(c.text);
    // Evaluating an arbitrary arrangement may round, so this comparison allows a few units in the
    // last place; the "%.17g" test below compares exactly.
    EXPECT_DOUBLE_EQ(d.FormulaScale, c.scale);
    EXPECT_DOUBLE_EQ(d.FormulaOffset, c.offset);
    EXPECT_EQ(d.FormulaText(), c.stored);
  }
}

// Seventeen significant digits restore a double exactly, so the numbers have to be taken from the
// text itself. With 1e-10 and 1e10, neighbouring doubles near 1e10 lie about 2e-6 apart: f(1)
// equals f(0) and the difference would give a scale of 0.
TEST(DataConvert, WrittenFormulasKeepEveryDigit) {
  // The module side writes its scaling as "%.17g*x%+.17g"; f(1)-f(0) would round these.
  const double pairs[][2] = {
      {0.1, 0.2}, {1e-10, 1e10}, {3.0000000000000004, -7.1}, {-2.5e-5, -0.0}};
  for (const auto& p : pairs) {
    char text[96];
    // The plus flag writes the sign of the offset in both cases, which also serves as the operator
    // after x.
    std::snprintf(text, sizeof text, "%.17g*x%+.17g", p[0], p[1]);
    SCOPED_TRACE(text);
    TDataConvert d;
    d.SetFormula(text);
    EXPECT_EQ(d.FormulaScale, p[0]);
    // Zero and negative zero compare equal, so the sign of the last pair's offset is not checked.
    EXPECT_EQ(d.FormulaOffset, p[1]);
  }
}

// The fields are set directly, without a formula. A scale of 1 and an offset of 0 are left out of
// the text, but a scale of -1 is written in full as "-1*x".
TEST(DataConvert, FormulaTextFromScaleAndOffset) {
  struct Case {
    double scale, offset;
    const char* text;
  } cases[] = {{1, -2.5, "x-2.5"},
               {0.5, 0, "0.5*x"},
               {1, 0, "x"},
               {2, 3, "2*x+3"},
               {-1, 0.125, "-1*x+0.125"}};
  for (const auto& c : cases) {
    TDataConvert d;
    d.FormulaScale = c.scale;
    d.FormulaOffset = c.offset;
    EXPECT_EQ(d.GetFormula(), c.text);
    // What is written reads back the same.
    TDataConvert back;
    back.SetFormula(d.GetFormula());
    EXPECT_DOUBLE_EQ(back.FormulaScale, c.scale);
    EXPECT_DOUBLE_EQ(back.FormulaOffset, c.offset);
  }
}

// SetInput fits the value into the range of the type set before it. The limits are the parser's
// own and differ from the C types: a signed word runs from -32767 to 32768, and an unsigned long
// ends at 2^32 = 4294967296.
TEST(Parser12, InputIsClampedByTheDataType) {
  struct Case {
    Idatatype type;
    double in, out;
  } cases[] = {
      {dtbyte, 300, 255},
      {dtbyte, -4, 0},
      {dtwordsigned, -40000, -32767},
      {dtwordsigned, 32768, 32768},
      {dtwordunsigned, 70000, 65535},
      {dtlongsigned, -3e9, -2147483648.0},
      {dtlongunsigned, 5e9, 4294967296.0},
      {dtsingle, -1, 1.4e-45f},   // the single's lower end is its smallest positive value
      {dtbyte, std::nan(""), 0},  // does not compare: the minimum
  };
  TParser12 p;
  EXPECT_EQ(p.datatype(), dtsingle);
  EXPECT_FLOAT_EQ(p.max, 3.4e38f);
  for (const auto& c : cases) {
    p.SetDatatype(c.type);
    p.SetInput(c.in);
    EXPECT_DOUBLE_EQ(p.input(), c.out) << c.in;
  }
  p.SetDatatype(dtbyte);
  p.SetExpression("2*x+1");
  // 100 lies within the byte range and passes unchanged, so the result is 2*100+1 = 201.
  p.SetInput(100);
  EXPECT_EQ(p.Value(), 201);
}

TEST(LiveChannelPin, TheWorkRecordKeepsItsFifthByte) {
  TTesterRecord r;
  // The fill has no zeros, so a byte that was cleared can be told from one that was left alone;
  // index 4 starts as 5 and must still be 5.
  for (int i = 0; i < 11; ++i) r.Bytes[i] = static_cast<uint8_t>(i + 1);
  ClearTesterRecord(r);
  for (int i = 0; i < 11; ++i) EXPECT_EQ(r.Bytes[i], i == 4 ? 5 : 0) << i;
}

namespace {

// Live pins write their channels into temporary PIN files: each test gets a folder of its own.
class LivePin : public testing::Test {
 protected:
  // The setting belongs to the shared TdvUtils object and outlives the test, so the old value is
  // read before it is replaced.
  void SetUp() override {
    TdvUtils* dv = GetDvUtils();
    savedTemp_ = dv->GetTempFolderSetting();
    dv->SetTempFolder(orvtest::MakeTempDir("livepin") + "/");
  }
  void TearDown() override { GetDvUtils()->SetTempFolder(savedTemp_); }

  // One delivered record. Raw is a copy of the callback's bytes, and stays empty when the callback
  // gets a null pointer.
  struct Record {
    uint32_t Time;
    double Value;
    std::vector<uint8_t> Raw;
  };
  // Reads the records of a pin's live channel back from its file through an online signal set,
  // as the scope does: only the records written after the set went online.
  class ReadBack {
   public:
    // The set is built from live_->Reader, so live_ must stay declared before set_. Create this
    // object before writing the samples that are to be read back.
    explicit ReadBack(TTester& T) : live_(T.LiveChannel()), set_(live_->Reader) {
      EXPECT_EQ(set_.AddLiveChannel(live_), 0);
      set_.SetOnlineMode(true);
      set_.TimeBase = 0;
    }
    std::vector<Record> Read() {
      std::vector<Record> out;
      set_.FullPass = true;
      // The handler refers to the local vector, so it is valid only until Read returns; each Read
      // installs a new one before reading.
      set_.OnReadData = [&](TPinChannel*, int, uint32_t Time, double Value, const uint8_t* Raw) {
        out.push_back(
            {Time, Value,
             Raw ? std::vector<uint8_t>(Raw, Raw + live_->RawSize) : std::vector<uint8_t>{}});
      };
      set_.ReadData(1000000, 0, 1000000);
      return out;
    }

   private:
    TPinChannelLive* live_;
    TPinSignalSet set_;
  };
  // The header of the pin's live channel as a reader of its file sees it.
  static void ExpectFileHeaderLike(const TPinChannelLive& Live) {
    TPinReader reader(nullptr);
    TPinRoot* root = reader.LoadFile(Live.GetFileName());
    ASSERT_NE(root, nullptr);
    ASSERT_EQ(root->Channels.size(), 1u);
    const TPinChannel& c = *root->Channels[0];
    EXPECT_EQ(c.Name, Live.Name);
    EXPECT_EQ(c.Units, Live.Units);
    EXPECT_EQ(c.DataType, Live.DataType);
    EXPECT_EQ(c.RawSize, Live.RawSize);
    EXPECT_EQ(c.BitPosition, Live.BitPosition);
    EXPECT_EQ(c.BitLength, Live.BitLength);
    // NaN is unequal to itself, so it needs isnan instead of a comparison.
    EXPECT_TRUE(std::isnan(c.Minimum));
    EXPECT_EQ(c.Conversion->ConvType, Live.Conversion->ConvType);
    EXPECT_EQ(c.Conversion->EntryCount, Live.Conversion->EntryCount);
    EXPECT_EQ(c.Conversion->Params, Live.Conversion->Params);
    // Must stop here on a mismatch, because the loop indexes both tables by one size.
    ASSERT_EQ(c.Conversion->Table.size(), Live.Conversion->Table.size());
    for (size_t i = 0; i < c.Conversion->Table.size(); ++i) {
      EXPECT_EQ(c.Conversion->Table[i].Raw, Live.Conversion->Table[i].Raw) << i;
      EXPECT_EQ(c.Conversion->Table[i].Phys, Live.Conversion->Table[i].Phys) << i;
    }
  }

 private:
  std::string savedTemp_;
};

}  // namespace

TEST_F(LivePin, CreationAndIdentifier) {
  TTester t(nullptr);
  EXPECT_EQ(t.WorkInteger, -1);
  EXPECT_EQ(t.WorkBuffer.size(), 277u);
  ASSERT_NE(t.LiveChannel(), nullptr);
  // Without a hub the pin's channel still has a reader to write through.
  ASSERT_NE(t.LiveChannel()->Reader, nullptr);
  EXPECT_FALSE(t.LiveChannel()->IsFileOpen());
  struct Case {
    const char* text;
    int32_t value;
  } cases[] = {{"0x1A2", 0x1A2},
               {"$ff", 0xFF},
               {"id 7F0", 0x7F0},
               {"zz", std::numeric_limits<int32_t>::max()},
               {"", std::numeric_limits<int32_t>::max()}};
  // The text is kept as given while the value is read as hexadecimal past a prefix: "id 7F0" gives
  // 0x7F0, although the d is a hex digit too. Text without a number gives the largest int32_t, not
  // zero.
  for (const auto& c : cases) {
    t.SetHexId(c.text);
    EXPECT_EQ(t.HexId(), c.text);
    EXPECT_EQ(t.HexIdValue, c.value) << c.text;
  }
}

TEST_F(LivePin, HeaderFromTheDescription) {
  struct Case {
    const char* type;
    uint8_t dataType;
  } cases[] = {{"Double-Precision Float", 6},
               {"Single-Precision Float", 5},
               {"Signed Word", 3},
               {"Unsigned Byte", 4},
               {"Half-Precision Float", 4}};
  // The header knows fewer types than the description: 6 for double, 5 for single, 3 for the
  // signed word and 4 for the unsigned byte. Half precision also gets 4, in line with IsFloatType
  // denying it.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    TTester t(nullptr);
    t.SetItemLabel("Oil");
    t.SetItemUnits("bar");
    t.AData().SetDataType(c.type);
    t.AData().SetConversionKind("Algebric");
    t.AData().SetFormula("2*x-1");
    t.AData().Shright = 3;
    t.AData().SetBitLength(300);  // only the low byte goes into the header
    // Applied again after the bit length changed, so the description is settled before it is
    // copied to the header.
    t.AData().SetDataType(c.type);
    t.SampleIntervalMs = 250;
    // Copies the description into the header and opens the file, so label, units, type and formula
    // have to be set by now.
    t.ConfigureLiveChannel();
    const TPinChannelLive& ch = *t.LiveChannel();
    EXPECT_EQ(ch.DataType, c.dataType);
    EXPECT_EQ(ch.Name, "Oil");
    EXPECT_EQ(ch.Units, "bar");
    EXPECT_EQ(ch.RawSize, t.AData().ByteCount);
    EXPECT_EQ(ch.BitPosition, 3);
    // 300 is 0x12C, and its low byte 0x2C is 44.
    EXPECT_EQ(ch.BitLength, 300 & 0xFF);
    EXPECT_TRUE(std::isnan(ch.SumOfSquaredIntervals));
    EXPECT_EQ(ch.Conversion->ConvType, pctRational);
    // The parameters are numerator then denominator, (2*x - 1) / (0*x + 1), so an input of 3 gives
    // 5 below.
    EXPECT_EQ(ch.Conversion->Params, (std::vector<double>{2, -1, 0, 1}));
    // Prepared: the conversion computes the formula.
    EXPECT_EQ(ch.Conversion->Value(3), 5);
    EXPECT_TRUE(ch.IsFileOpen());
    ExpectFileHeaderLike(ch);
    EXPECT_TRUE(t.Configuration.Filled);
    EXPECT_TRUE(t.Configuration.IsAlgebraic);
    // The interval is set in milliseconds and kept here in seconds: 250 becomes 0.25.
    EXPECT_DOUBLE_EQ(t.Configuration.SamplePeriod, 0.25);
    // The coefficients hold the same parameters as floats, starting at index 1 instead of 0.
    EXPECT_EQ(t.Coefficients[1], 2.0f);
    EXPECT_EQ(t.Coefficients[2], -1.0f);
    EXPECT_EQ(t.Coefficients[4], 1.0f);
  }
}

TEST_F(LivePin, TablesAndASecondConfiguration) {
  TTester t(nullptr);
  t.AData().SetDataType("Unsigned Word");
  t.AData().TableLines.Add("0=0");
  t.AData().TableLines.Add("10=abc");
  t.AData().TableLines.Add("abc=5");
  t.AData().TableLines.Add("100 = 12.5");
  t.AData().TableLines.Add("no separator");
  t.SetItemLabel("Temp");
  t.ConfigureLiveChannel();
  // Each line keeps its place as a point even when it cannot be read. "10=abc" becomes 10 and 0,
  // while "abc=5" becomes 0 and 0: an unreadable raw side drops the physical value too. Blanks
  // around the equals sign are accepted.
  EXPECT_EQ(t.Configuration.RawPoints, (std::vector<double>{0, 10, 0, 100, 0}));
  EXPECT_EQ(t.Configuration.PhysPoints, (std::vector<double>{0, 0, 0, 12.5, 0}));
  const TPinChannelLive& ch = *t.LiveChannel();
  EXPECT_EQ(ch.Conversion->ConvType, pctTable);
  EXPECT_EQ(ch.Conversion->EntryCount, 5);
  ASSERT_EQ(ch.Conversion->Table.size(), 5u);
  EXPECT_EQ(ch.Conversion->Table[3].Raw, 100);
  EXPECT_EQ(ch.Conversion->Table[3].Phys, 12.5);
  ExpectFileHeaderLike(ch);
  // The header of an open file stays; the pin's configuration follows.
  t.SetItemLabel("Changed");
  t.AData().TableLines.Add("200=20");
  // The file is already open, so this second call renews the configuration to six points and
  // leaves the channel with its old name and five entries.
  t.ConfigureLiveChannel();
  EXPECT_EQ(ch.Name, "Temp");
  EXPECT_EQ(ch.Conversion->EntryCount, 5);
  EXPECT_EQ(t.Configuration.RawPoints.size(), 6u);
  // A table beyond one byte of points keeps its first 255.
  TTester big(nullptr);
  for (int i = 0; i < 300; ++i)
    big.AData().TableLines.Add(std::to_string(i) + "=" + std::to_string(2 * i));
  big.ConfigureLiveChannel();
  EXPECT_EQ(big.LiveChannel()->Conversion->EntryCount, 255);
  EXPECT_EQ(big.LiveChannel()->Conversion->Table.size(), 255u);
  EXPECT_EQ(big.Configuration.RawPoints.size(), 300u);
  // Raw 100 is nearest to 100.2 and maps to 200; interpolating would give 200.4.
  EXPECT_EQ(big.LiveChannel()->Conversion->Value(100.2), 200);  // prepared: the nearest point
  ExpectFileHeaderLike(*big.LiveChannel());
}

TEST_F(LivePin, SamplesAreRecordedOnlyWhileLive) {
  TTester t(nullptr);
  t.AData().SetDataType("Double-Precision Float");
  t.AData().SetConversionKind("Algebric");
  t.ConfigureLiveChannel();
  const TPinChannelLive& ch = *t.LiveChannel();
  ASSERT_EQ(ch.RawSize, 8);
  // Goes online before the first sample, since records written earlier would not be read back.
  ReadBack file(t);
  t.AData().RawBytes = {1, 2, 3, 4, 5, 6, 7, 8};
  t.AddSample(0.5, 3);
  t.SetValue(3);
  t.WriteRawSample();
  // The three calls above leave no trace while LiveActive is false; a Newest of -1 means the
  // stream holds no sample yet.
  EXPECT_EQ(ch.RecordCount, 0u);
  EXPECT_EQ(ch.Stream->Newest, -1);
  t.LiveActive = true;
  t.AddSample(1.2345, 7.5);
  t.SetValue(7.5);
  t.WriteRawSample();
  EXPECT_EQ(ch.RecordCount, 1u);
  // The live display sees the newest sample.
  ASSERT_GE(ch.Stream->Newest, 0);
  const auto newest = static_cast<size_t>(ch.Stream->Newest);
  // Times are kept as whole milliseconds: 1.2345 s is stored as 1234.
  EXPECT_EQ(ch.Stream->Times[newest], 1234u);
  EXPECT_EQ(ch.Stream->Values[newest], 7.5);
  // The raw parts lie one after another, 8 bytes each, so the newest starts at newest * 8.
  EXPECT_EQ(std::vector<uint8_t>(
                ch.Stream->RawBytes.begin() + static_cast<std::ptrdiff_t>(newest * 8),
                ch.Stream->RawBytes.begin() + static_cast<std::ptrdiff_t>(newest * 8 + 8)),
            (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}));
  // An older time is ignored by the channel.
  t.AddSample(1.0, 1);
  t.WriteRawSample();
  EXPECT_EQ(ch.RecordCount, 1u);
  // Fewer bytes than the header's raw size: the rest of the record's raw part is zero.
  t.AData().SetDataType("Unsigned Word");
  // Assigned after SetDataType, which may resize RawBytes. The open header keeps its raw size of
  // 8, so six zeros follow these two bytes.
  t.AData().RawBytes = {9, 8};
  t.AddSample(2.0, 2);
  t.SetValue(2);
  t.WriteRawSample();
  // More than eight bytes: eight are recorded.
  t.AData().SetDataType("Double-Precision Float");
  // The last two bytes, 19 and 20, do not reach the record.
  t.AData().RawBytes = {11, 12, 13, 14, 15, 16, 17, 18, 19, 20};
  t.AddSample(3.0, 4);
  t.SetValue(4);
  t.WriteRawSample();
  EXPECT_EQ(ch.RecordCount, 3u);
  // Three records remain: neither the sample from before LiveActive nor the one with the older
  // time is in the file.
  const auto records = file.Read();
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].Time, 1234u);
  EXPECT_EQ(records[0].Value, 7.5);
  EXPECT_EQ(records[0].Raw, (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_EQ(records[1].Time, 2000u);
  EXPECT_EQ(records[1].Value, 2);
  EXPECT_EQ(records[1].Raw, (std::vector<uint8_t>{9, 8, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(records[2].Time, 3000u);
  EXPECT_EQ(records[2].Value, 4);
  EXPECT_EQ(records[2].Raw, (std::vector<uint8_t>{11, 12, 13, 14, 15, 16, 17, 18}));
}

TEST_F(LivePin, TheFileGoesWithThePin) {
  auto t = std::make_unique<TTester>(nullptr);
  t->ConfigureLiveChannel();
  // Copied into a string of its own, because the channel that supplies it is gone after the reset.
  const std::string name = t->LiveChannel()->GetFileName();
  ASSERT_FALSE(name.empty());
  EXPECT_TRUE(vcl::FileExists(name));
  t.reset();
  EXPECT_FALSE(vcl::FileExists(name));
}

TEST(LiveChannelPin, SinksAreLetGoWhenThePinGoes) {
  auto t = std::make_unique<TTester>(nullptr);
  TVarlowBaseInputPin in(nullptr);
  t->Connect(&in);
  t->SetValue(1.5);
  EXPECT_EQ(in.Value(), 1.5);
  // The pin is destroyed explicitly while its sink is still alive; at the end of the scope the
  // sink, declared later, would go first.
  t.reset();
  EXPECT_FALSE(in.IsConnected());
}
