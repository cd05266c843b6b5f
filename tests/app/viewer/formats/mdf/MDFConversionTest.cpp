// Conversion blocks: reading, size and version rules, every evaluator and the formula texts.
#include <cmath>

#include "MdfTestSupport.h"

using namespace mdffx;

namespace {

// A channel "x" of the given data type holding Values (one record each), with conversion C.
File ConvertedFile(const Conversion& C, const std::vector<double>& Values, uint16_t DataType = 3,
                   uint16_t Bits = 64, uint16_t Version = 330) {
  Channel c;
  c.Name = "x";
  c.DataType = DataType;
  c.Bits = Bits;
  c.Conv = C;
  std::vector<std::vector<uint8_t>> records;
  for (double v : Values) {
    std::vector<uint8_t> r;
    // The record bytes must match the declared data type: 3 is written as a double, 2 as a float
    // and the rest as integers of the given width. Integers go through int64_t first, because
    // converting a negative double straight to an unsigned type is undefined; this way -1 becomes
    // all ones, of which the low bits are stored.
    if (DataType == 3)
      PutDouble(r, 0, v);
    else if (DataType == 2)
      PutFloat(r, 0, static_cast<float>(v));
    else
      PutInt(r, 0, Bits, static_cast<uint64_t>(static_cast<int64_t>(v)));
    records.push_back(r);
  }
  return OneChannelFile(c, records, Version);
}

// The parameters are stored in block order, P1 first; for the table types 1 and 2 they are pairs
// of raw and physical value. The unit "V" is what the text test later expects from each channel
// with such a conversion.
Conversion Params(uint16_t Type, std::vector<double> P) {
  Conversion c;
  c.Type = Type;
  c.Params = std::move(P);
  c.Unit = "V";
  return c;
}

}  // namespace

TEST_F(MdfTest, NumericEvaluators) {
  // X holds raw values, one per record, and Expected the physical value at the same index, so the
  // two lists must have equal length.
  struct Case {
    const char* What;
    Conversion C;
    uint16_t DataType, Bits;
    std::vector<double> X, Expected;
  };
  const double p1 = 2, p2 = 3, p3 = 4, p4 = 5, p5 = 1, p6 = 100;
  // This is the type 6 formula with s as the sign offset, either 0 or P6. For x = 40 and s = 0 it
  // gives (3 - 5 * 39) / (4 * 39 - 2) = -192 / 154, the number written out in the first unsigned
  // case as a check on this helper itself.
  auto poly = [&](double x, double s) {
    return (p2 - p4 * (x - p5 - s)) / (p3 * (x - p5 - s) - p1);
  };
  // The tables run from (0, 0) to (10, 100). Interpolation gives 50 at 5 and holds the end values
  // outside, so -5 gives 0 and 20 gives 100. The plain table takes the entry at or below the raw
  // value, so 9.99 still gives 0. The rational case is x * x / 2, hence 4.5 for 3. In the
  // exponential case with P4 zero, ((2 - 1) * 3 - 1) / 2 = 1, whose logarithm is 0. With P1 and P4
  // both set no formula applies and the result is 0. For the polynomial, P6 = 100 puts the limit
  // at 49.
  const Case cases[] = {
      {"interpolation", Params(1, {0, 0, 10, 100}), 3, 64, {-5, 5, 10, 20}, {0, 50, 100, 100}},
      {"tabular", Params(2, {0, 0, 10, 100}), 3, 64, {5, 10, 9.99, -1}, {0, 100, 0, 0}},
      {"linear", Params(0, {1, 2}), 3, 64, {3, -1}, {7, -1}},
      {"rational", Params(9, {1, 0, 0, 0, 0, 2}), 3, 64, {3, -4}, {4.5, 8}},
      {"exponential, P1 and P4 set", Params(7, {1, 2, 3, 4, 5, 6, 7}), 3, 64, {1, 50}, {0, 0}},
      {"exponential, P1 zero", Params(7, {0, 0, 4, 1, 2, 0, 0}), 3, 64, {2}, {std::log(2.0) / 2}},
      {"exponential, P4 zero", Params(7, {2, 4, 1, 0, 0, 3, 1}), 3, 64, {2}, {std::log(1.0) / 4}},
      {"logarithmic, P1 zero", Params(8, {0, 0, 4, 1, 2, 0, 0}), 3, 64, {2}, {std::exp(2.0) / 2}},
      // The sign offset P6 counts only for signed integers above 16 bits and x > P6 / 2 - 1.
      {"polynomial unsigned",
       Params(6, {p1, p2, p3, p4, p5, p6}),
       0,
       16,
       {60, 40},
       {poly(60, 0), -192.0 / 154.0}},
      {"polynomial unsigned 32",
       Params(6, {p1, p2, p3, p4, p5, p6}),
       0,
       32,
       {60, 40},
       {poly(60, 0), poly(40, 0)}},
      {"polynomial signed 16",
       Params(6, {p1, p2, p3, p4, p5, p6}),
       1,
       16,
       {60, 40},
       {poly(60, 0), poly(40, 0)}},
      {"polynomial signed 32",
       Params(6, {p1, p2, p3, p4, p5, p6}),
       1,
       32,
       {60, 50, 49, 40},
       {poly(60, p6), poly(50, p6), poly(49, 0), poly(40, 0)}},
      {"identical", Conversion{}, 3, 64, {1.25}, {1.25}},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    // A path that is already loaded is refused, so each case is written under a name of its own.
    TmdfRoot* root =
        Load(ConvertedFile(c.C, c.X, c.DataType, c.Bits), "c" + std::to_string(n++) + ".dat");
    ASSERT_NE(root, nullptr);
    TmdfCN* x = root->FindSignalByName("x");
    for (size_t i = 0; i < c.X.size(); ++i) {
      EXPECT_NEAR(Value(x, static_cast<uint32_t>(i)), c.Expected[i], 1e-12) << "x = " << c.X[i];
      // The conversion must leave the raw value as it was in the record; reading the physical
      // value sets both.
      EXPECT_DOUBLE_EQ(static_cast<double>(x->RawValue), c.X[i]);
    }
    EXPECT_TRUE(Errors.empty());
  }
}

TEST_F(MdfTest, FormulaAndTypeTexts) {
  // In the texts the letters A to G stand for P1 to P7, so a linear conversion with P1 = 1 and P2
  // = 2 reads as B * raw + A. The exponential and logarithmic types have two formulas, chosen by
  // whether P1 or P4 is zero; with both set the text says that the parameters are incorrect. Table
  // types have no formula and give an empty text.
  struct {
    Conversion C;
    const char* Type;
    const char* Formula;
  } cases[] = {
      {Params(0, {1, 2}), "Linear (parametric)", "phys = B * raw + A"},
      {Params(6, {1, 2, 3, 4, 5, 6}), "Polynomial function",
       "phys = (B - D * (raw - E - G)) / (C * (raw - E - G) - A)"},
      {Params(7, {1, 2, 3, 4, 5, 6, 7}), "Exponential function", "incorrect formula parameters"},
      {Params(7, {0, 2, 3, 4, 5, 6, 7}), "Exponential function",
       "phys = Ln((C / (raw - G) - F) / D) / E"},
      {Params(8, {1, 2, 3, 0, 5, 6, 7}), "Logaritmic function",
       "phys = e^(((raw - G) * F - C) / A) / B"},
      {Params(9, {1, 2, 3, 4, 5, 6}), "Rational conversion formula",
       "phys = (A * raw^2 + B * raw + C) / (D * raw^2 + E * raw + F)"},
      {Conversion{}, "Identical (1:1)", "phys = raw"},
      {Params(1, {0, 0, 1, 1}), "Tabular with interpolation", ""},
  };
  Conversion formula;
  formula.Type = 10;
  formula.Formula = "X1 * 2";
  int n = 0;
  for (auto& c : cases) {
    TmdfRoot* root = Load(ConvertedFile(c.C, {1}), "t" + std::to_string(n++) + ".dat");
    ASSERT_NE(root, nullptr);
    TmdfCN* x = root->FindSignalByName("x");
    EXPECT_EQ(x->GetConversionTypeText(), c.Type);
    EXPECT_EQ(x->Conversion->GetFormulaText(), c.Formula);
    // Type 65535 is what a default Conversion carries; it is the 1:1 case and the one entry
    // without a unit.
    EXPECT_EQ(x->Unit, c.C.Type == 65535 ? "" : "V");
  }
  TmdfRoot* root = Load(ConvertedFile(formula, {3}), "formula.dat");
  ASSERT_NE(root, nullptr);
  TmdfCN* x = root->FindSignalByName("x");
  EXPECT_EQ(x->Conversion->GetFormulaText(), "X1 * 2");
  EXPECT_EQ(Value(x, 0), 3);  // the formula is not evaluated
  // Channel 0 is the time channel put in front of x. It has no conversion block, which is a
  // different text from the 1:1 conversion.
  EXPECT_EQ(root->Channels[0]->GetConversionTypeText(), "(none)");
}

TEST_F(MdfTest, DivisionByZeroIsAReadingException) {
  // Each case fails at another step. The rational one has a denominator of 0 for every x. With x =
  // P7 = 2 the exponential one divides by 2 - 2. In the last one -1 / 2 is computed without
  // trouble, but the logarithm of -0.5 does not exist.
  struct {
    const char* What;
    Conversion C;
    double X;
  } cases[] = {
      {"rational, zero denominator", Params(9, {1, 2, 3, 0, 0, 0}), 5},
      {"exponential, x = P7", Params(7, {0, 1, 1, 1, 1, 0, 2}), 2},
      {"exponential, log of negative", Params(7, {0, 1, -1, 1, 1, 0, 0}), 2},
  };
  int n = 0;
  for (auto& c : cases) {
    SCOPED_TRACE(c.What);
    Errors.clear();
    TmdfRoot* root = Load(ConvertedFile(c.C, {c.X}), "z" + std::to_string(n++) + ".dat");
    ASSERT_NE(root, nullptr);
    TmdfCN* x = root->FindSignalByName("x");
    x->CursorTime = 0;
    // The value 42 is a marker: a failed conversion must report the error and leave the cursor
    // value untouched.
    x->CursorValue = 42;
    x->ReadValueAtCursor(true);
    EXPECT_EQ(Errors, std::vector<std::string>{"Reading data exception."});
    EXPECT_EQ(x->CursorValue, 42);
    // The raw value is already decoded when the conversion fails, so it is the new one while the
    // cursor value is still the old.
    EXPECT_DOUBLE_EQ(static_cast<double>(x->RawValue), c.X);
  }
}

TEST_F(MdfTest, TextAndRangeTables) {
  Conversion text;
  text.Type = 11;
  // Raw 2 has an entry and gives "two". Raw 3 has none and gives an empty text, though its number
  // is still kept in the buffer.
  text.Texts = {{1, "one"}, {2, "two"}};
  TmdfRoot* root = Load(ConvertedFile(text, {2, 3}, 0, 8));
  ASSERT_NE(root, nullptr);
  TmdfCN* x = root->FindSignalByName("x");
  EXPECT_EQ(x->StorageKind, 2);
  TmdfBufferValues buffer(4, x->DataType, x->StorageKind);
  x->SetBuffer(&buffer);
  ASSERT_TRUE(x->SeekRecord(0) && x->ReadValue(false));
  ASSERT_TRUE(x->SeekRecord(1) && x->ReadValue(false));
  // The channel holds a pointer to this local buffer, so it is detached once the records are read.
  x->SetBuffer(nullptr);
  EXPECT_EQ(buffer.GetPhysText(0), "two");
  EXPECT_EQ(buffer.GetPhysText(1), "");
  EXPECT_EQ(buffer.GetRawValue(1), 3);
  EXPECT_EQ(x->CurrentValue, 3);

  Conversion range;
  range.Type = 12;
  // The first entry is the default and its limits are not used: 25 lies in no range and gives
  // "other". The ranges share the limit 10 on purpose. For integers the upper limit belongs to the
  // range, so 10 is "low"; for floating-point data it does not, so 10 is "high".
  range.Ranges = {{0, 0, "other"}, {0, 10, "low"}, {10, 20, "high"}};
  for (uint16_t type : {0, 3}) {
    SCOPED_TRACE(type);
    root = Load(ConvertedFile(range, {10, 25, 5}, type, type == 0 ? 8 : 64),
                "range" + std::to_string(type) + ".dat");
    ASSERT_NE(root, nullptr);
    x = root->FindSignalByName("x");
    std::vector<std::string> got;
    for (uint32_t r = 0; r < 3; ++r) {
      ASSERT_TRUE(x->SeekRecord(r) && x->ReadValue(false));
      got.push_back(x->PhysText);
    }
    EXPECT_EQ(got, (std::vector<std::string>{type == 0 ? "low" : "high", "other", "low"}));
  }
}

namespace {

// Data type 8 is a byte array, the form in which the date (7 bytes, 56 bits) and time (6 bytes, 48
// bits) patterns are stored.
Channel PatternChannel(uint16_t Type, uint16_t Bits) {
  Conversion conv;
  conv.Type = Type;
  Channel c;
  c.Name = "x";
  c.DataType = 8;
  c.Bits = Bits;
  c.Conv = conv;
  return c;
}

// Reads every record of x into a buffer.
TmdfBufferValues ReadAll(TmdfCN* X, uint32_t Count) {
  TmdfBufferValues buffer(static_cast<int32_t>(Count), X->DataType, X->StorageKind);
  // Filling with -1 makes a record that stores nothing visible: the slot keeps -1, whereas an
  // empty date is stored as 0.
  for (auto& d : buffer.PhysDoubles) d = -1;
  X->SetBuffer(&buffer);
  for (uint32_t r = 0; r < Count; ++r) EXPECT_TRUE(X->SeekRecord(r) && X->ReadValue(false));
  X->SetBuffer(nullptr);
  return buffer;
}

}  // namespace

TEST_F(MdfTest, DatePattern) {
  // The year byte is the year number as it stands: 24 Dec 120, 10:20:30.250.
  const vcl::TDateTime day = vcl::EncodeDate(120, 12, 24);
  const int weekday = vcl::DayOfWeek(day);
  const int ms = 30250;
  auto pattern = [&](int Weekday, int Month) {
    // Seconds and milliseconds share the first two bytes, low byte first: 30250 is 0x762A, stored
    // as 2A 76. Minute, hour, day, month and year follow, one byte each. The day takes the low
    // five bits of its byte and the weekday the upper three.
    return std::vector<uint8_t>{uint8_t(ms & 0xFF),           uint8_t(ms >> 8), 20, 10,
                                uint8_t(24 | (Weekday << 5)), uint8_t(Month),   120};
  };
  // This gives the next weekday in the range 1 to 7, with 7 wrapping to 1, so it differs from the
  // right one whatever the date is.
  const int wrongDay = weekday % 7 + 1;
  TmdfRoot* root =
      Load(OneChannelFile(PatternChannel(132, 56),
                          {pattern(weekday, 12), pattern(wrongDay, 12), pattern(weekday, 13)}));
  ASSERT_NE(root, nullptr);
  TmdfCN* x = root->FindSignalByName("x");
  EXPECT_EQ(x->StorageKind, 3);
  TmdfBufferValues b = ReadAll(x, 3);
  // A TDateTime before 30 Dec 1899 is negative, but its fraction still counts forward within the
  // day: -1.25 is 6:00 on day -1. Adding the time here would give a wrong moment.
  const vcl::TDateTime expected = day - vcl::EncodeTime(10, 20, 30, 250);  // before 1899: minus
  EXPECT_NEAR(b.GetDoubleValue(0), expected, 1e-9);
  EXPECT_EQ(b.GetDoubleValue(1), -1);  // weekday mismatch: nothing stored
  EXPECT_EQ(b.GetDoubleValue(2), 0);   // month 13: no date
  // The list holds a single message: the wrong weekday is reported, while month 13 gives 0 without
  // any.
  EXPECT_EQ(Errors, std::vector<std::string>{"Channel conversion block: Invalid Date value. Day of "
                                             "week do not match."});
}

TEST_F(MdfTest, TimePattern) {
  // 1000 days after 1 Jan 1984 and 6 hours; the 5 bits above the milliseconds are ignored.
  const uint32_t msec = (6u * 3600u * 1000u) | (0x1Fu << 27);
  std::vector<uint8_t> t = {uint8_t(msec),       uint8_t(msec >> 8),   uint8_t(msec >> 16),
                            uint8_t(msec >> 24), uint8_t(1000 & 0xFF), uint8_t(1000 >> 8)};
  TmdfRoot* root = Load(OneChannelFile(PatternChannel(133, 48), {t}));
  ASSERT_NE(root, nullptr);
  TmdfCN* x = root->FindSignalByName("x");
  TmdfBufferValues b = ReadAll(x, 1);
  EXPECT_NEAR(b.GetDoubleValue(0), vcl::EncodeDate(1984, 1, 1) + 1000 + 0.25, 1e-9);
}

TEST_F(MdfTest, ConversionBlockRules) {
  // A conversion block that breaks a rule costs its channel, not the file: the load still
  // succeeds, and two messages appear, one from the conversion block and one from the channel that
  // needed it. The limits are just missed on purpose: 215 is below 3.00 for range tables, and 214
  // is below 2.15 for dates.
  struct {
    const char* What;
    Conversion C;
    uint16_t Version;
    const char* Message;
  } cases[] = {
      {"range table below 3.00",
       [] {
         Conversion c;
         c.Type = 12;
         c.Ranges = {{0, 0, "d"}};
         return c;
       }(),
       215, "Channel conversion block: Conversion type is invalid."},
      {"linear with 3 parameters",
       [] {
         Conversion c = Params(0, {1, 2, 3});
         return c;
       }(),
       330,
       "Channel conversion block: Conversion data size and(or) remaining data from block "
       "are invalid."},
      {"table without pairs", Params(1, {}), 330,
       "Channel conversion block: Conversion data size and(or) remaining data from block are "
       "invalid."},
      {"unknown type", Params(3, {}), 330, "Channel conversion block: Conversion type is invalid."},
      {"date below 2.15",
       [] {
         Conversion c;
         c.Type = 132;
         return c;
       }(),
       214, "Channel conversion block: Conversion type is invalid."},
  };
  int n = 0;
  for (auto& c : cases) {
    SCOPED_TRACE(c.What);
    Errors.clear();
    ASSERT_NE(Load(ConvertedFile(c.C, {1}, 3, 64, c.Version), "r" + std::to_string(n++) + ".dat"),
              nullptr);
    EXPECT_TRUE(Has(Errors, c.Message));
    EXPECT_TRUE(Has(Errors, "Channel block: Conversion block cannot be read."));
  }
}

TEST_F(MdfTest, SameConversionComparesParameters) {
  File f = ConvertedFile(Params(0, {1, 2}), {1});
  // The time channel gets a conversion of its own with equal parameters, so two separate blocks
  // are compared by content and not by address.
  f.DataGroups[0].Groups[0].Channels[0].Conv = Params(0, {1, 2});
  TmdfRoot* root = Load(f);
  ASSERT_NE(root, nullptr);
  TmdfCC* a = root->Channels[0]->Conversion.get();
  TmdfCC* b = root->Channels[1]->Conversion.get();
  EXPECT_TRUE(a->SameConversion(b));
  // One parameter differs, 2.5 against 2, which is enough to make the conversions unequal although
  // type and unit are the same.
  f.DataGroups[0].Groups[0].Channels[0].Conv = Params(0, {1, 2.5});
  root = Load(f, "other.dat");
  EXPECT_FALSE(root->Channels[0]->Conversion->SameConversion(root->Channels[1]->Conversion.get()));
}
