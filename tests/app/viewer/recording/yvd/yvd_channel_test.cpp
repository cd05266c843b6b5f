// Decoding of recorded items: rational and table conversions, value layouts of every item and
// data type, monitor bit layouts, multi-frame assembly, multiplexor images, texts and notes; and
// layouts from hostile files that must yield no value without touching memory outside a buffer.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "viewer/recording/CUnitYVDChannel.h"
#include "viewer/recording/CUnitYVDSignal.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct ItemLayout {
  uint8_t item_type = 5;
  uint8_t data_type = 6;
  uint8_t start_bit = 0;
  uint8_t bit_length = 16;
  uint8_t byte_order = 0;
  uint8_t value_byte_count = 8;
  uint32_t mask = 0;
  uint16_t left_shift = 0, right_shift = 0;
  uint8_t multiplex = 0;
  bool from_core = false;  // CAN monitor: the byte offset comes from the left-shift field
  float p1 = 1, p2 = 0, p3 = 0, p4 = 1;
};

Tcore_daq_item_struct MakeItem(const ItemLayout& L) {
  Tcore_daq_item_struct c;
  c.handle = 0x0102;
  c.value_byte_count = L.value_byte_count;
  c.mask = L.mask;
  c.left_shift = L.left_shift;
  c.right_shift = L.right_shift;
  c.multiplex = L.multiplex;
  c.info.item_type = L.item_type;
  c.info.data_type = L.data_type;
  c.info.start_bit = L.start_bit;
  c.info.bit_length = L.bit_length;
  c.info.byte_order = L.byte_order;
  c.info.p1 = L.p1;
  c.info.p2 = L.p2;
  c.info.p3 = L.p3;
  c.info.p4 = L.p4;
  return c;
}

// A signal of one item outside any recording: the common set-up runs on the item as given.
class ItemSignal : public TyvdSignal {
 public:
  explicit ItemSignal(const ItemLayout& L, int32_t Offset = -1, bool Multi = false)
      : TyvdSignal(nullptr, nullptr), core(MakeItem(L)) {
    ByteOffsetOverride = Offset;
    MultiFrame = Multi;
    ByteOffsetFromCore = L.from_core;
    if (L.item_type == 4) FrameLength = L.value_byte_count;
    Setup(-1, -1);
    SetHandle(0x0021);
  }
  void Setup(int, int) override {
    Item = &core;
    Info = &core.info;
    CommonSetup();
  }
  bool Feed(std::initializer_list<uint8_t> Data, uint16_t Handle = 0x0021) {
    TyvdSlot s{};
    s.bytes[0] = static_cast<uint8_t>(Handle);
    s.bytes[1] = static_cast<uint8_t>(Handle >> 8);
    size_t i = 6;
    for (uint8_t b : Data) s.bytes[i++] = b;
    return MatchesHandle(s) && AcceptMessage(s);
  }
  // The physical value of what sits in the data buffer; NaN when none.
  double Value() const {
    double v;
    return ReadCurrentValue(v) ? v : NAN;
  }
  Tcore_daq_item_struct core;
};

bool Same(double a, double b) { return (std::isnan(a) && std::isnan(b)) || a == b; }

}  // namespace

// ---------------------------------------------------------------- conversion

TEST(YvdChannelConversion, RationalEvaluatorFollowsTheZeroPattern) {
  struct Case {
    double p1, p2, p3, p4, x, y;
  };
  const double nan = NAN;
  const Case cases[] = {
      {0, 5, 0, 2, 7, 2.5},                             // constant
      {0, 5, 0, 2, 0, 2.5},  {1, 0, 0, 1, 3.75, 3.75},  // identity
      {2, 0, 0, 4, 3, 1.5},                             // factor
      {2, 1, 0, 4, 3, 1.75},                            // factor and offset
      {0, 0, 0, 0, 1, nan},                             // no denominator
      {0, 0, 2, 0, 0, nan},                             // 0 / x at x = 0
      {0, 6, 2, 0, 3, 1},                               // (P2/P3) / x
      {1, 6, 2, 0, 3, 1.5},                             // (P2/P3) / x + P1/P3
      {0, 0, 1, 2, -2, nan},                            // pole
      {0, 0, 1, 2, 3, 0},    {4, 0, 1, 2, 0, 0},        // P1 x / (P3 x + P4) at 0
      {4, 0, 1, 2, 2, 2},    {4, 0, 1, 2, -2, nan},    {0, 8, 1, 2, 2, 2},  // P2 / (P3 x + P4)
      {1, 2, 1, 1, 1, 1.5},                                                 // full formula
      {1, 2, 1, 1, -1, nan},
  };
  for (const Case& c : cases) {
    TyvdChannel ch(nullptr);
    ch.SetRational(c.p1, c.p2, c.p3, c.p4);
    EXPECT_PRED2(Same, ch.Convert(c.x), c.y)
        << c.p1 << " " << c.p2 << " " << c.p3 << " " << c.p4 << " at " << c.x;
  }
}

TEST(YvdChannelConversion, CoefficientsAreRoundedToSevenDecimalsHalvesAwayFromZero) {
  struct Case {
    float stored;
    double rounded;
  };
  const Case cases[] = {
      {0.1f, 0.1},
      {-0.1f, -0.1},
      {-40.0f, -40.0},
      {40.0f, 40.0},
      {1234.5678f, 1234.5677490},
      {-1234.5678f, -1234.5677490},
      {3e20f, 3e20},
  };
  for (const Case& c : cases) {
    TyvdChannel ch(nullptr);
    ch.SetRational(c.stored, c.stored, c.stored, c.stored);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(ch.P(i), c.rounded) << c.stored;
  }
  // A coefficient that is not a number leaves the channel without a value.
  TyvdChannel bad(nullptr);
  bad.SetRational(NAN, 0, 0, 1);
  EXPECT_TRUE(std::isnan(bad.Convert(1)));
}

TEST(YvdChannelConversion, SecondStageComposesWithTheFirst) {
  struct Case {
    double q1, q2, q3, q4, x, y;
  };
  const double nan = NAN;
  const Case cases[] = {
      {1, 0, 0, 1, 6, 7},          // unchanged: 2x + 1 over 2
      {2, 0, 0, 1, 6, 14},         // doubled
      {0, 1, 1, 0, 6, 1.0 / 7.0},  // reciprocal of the first stage
      {nan, 0, 0, 1, 6, 7},        // a missing second stage is not applied
  };
  for (const Case& c : cases) {
    TyvdChannel ch(nullptr);
    ch.SetTwoStageRational(2, 2, 0, 2, c.q1, c.q2, c.q3, c.q4);
    EXPECT_NEAR(ch.Convert(c.x), c.y, 1e-12) << c.q1 << " " << c.q2 << " " << c.q3 << " " << c.q4;
  }
}

TEST(YvdChannelConversion, LookupTableInterpolatesOrTakesTheNearestPoint) {
  struct Case {
    std::vector<float> in, out;
    bool interpolate;
    double x, y;
  };
  const double nan = NAN;
  const Case cases[] = {
      {{0, 10}, {0, 100}, true, 15, 150},  // beyond the last point: the last line
      {{0, 10}, {0, 100}, false, 15, 100},
      {{0, 10}, {0, 100}, true, -5, -50},  // before the first point: the first line
      {{0, 10}, {0, 100}, false, -5, 0},
      {{10, 0, 20}, {100, 0, 400}, true, 15, 250},  // points sorted by input first
      {{0, 10, 20}, {1, 2, 3}, false, 5, 1},        // a tie goes to the earlier point
      {{0, 10, 20}, {1, 2, 3}, false, 6, 2},
      {{5}, {42}, true, 1000, 42},
      {{}, {}, true, 1, nan},
      {{0, 10, 20}, {0, 100}, true, 15, 150},  // unpaired input dropped
      {{0, 10}, {0, 100}, true, nan, nan},
  };
  for (const Case& c : cases) {
    TyvdChannel ch(nullptr);
    ch.SetRational(1, 0, 0, 1);
    ch.TableInputs = c.in;
    ch.TableOutputs = c.out;
    ch.SetTable(c.interpolate);
    EXPECT_FALSE(ch.IsRational());
    EXPECT_PRED2(Same, ch.Convert(c.x), c.y)
        << c.x << (c.interpolate ? " interpolated" : " nearest");
  }
}

TEST(YvdChannelConversion, TableInputsInPhysicalUnitsMapBackOrFollowTheRationalStage) {
  TyvdChannel scaled(nullptr);
  scaled.SetRational(2, 100, 0, 1);  // physical = 2 x + 100
  scaled.TableInputs = {100, 120};
  scaled.TableOutputs = {0, 1};
  scaled.SetTable(true);
  scaled.ScaleTableInputs(100, 2);
  EXPECT_EQ(scaled.TableInputs, (std::vector<float>{0, 10}));
  EXPECT_DOUBLE_EQ(scaled.Convert(5), 0.5);
  scaled.ScaleTableInputs(0, 0);  // no factor: unchanged
  EXPECT_EQ(scaled.TableInputs, (std::vector<float>{0, 10}));

  TyvdChannel before(nullptr);
  before.SetRational(0, 10, 1, 0);  // 10 / x, then the table
  before.TableInputs = {0, 10};
  before.TableOutputs = {0, 100};
  before.SetTable(true);
  before.RationalBeforeTable = true;
  EXPECT_DOUBLE_EQ(before.Convert(2), 50);
  EXPECT_NEAR(before.Convert(3), 33.33333, 1e-9);  // rounded to 7 significant digits first
}

// ---------------------------------------------------------------- layouts and decoders

TEST(YvdChannelLayout, ItemValuesByDataTypeAndByteOrder) {
  struct Case {
    ItemLayout item;
    std::initializer_list<uint8_t> data;
    double value;
  };
  auto L = [](uint8_t item, uint8_t type, uint8_t order, uint8_t count = 8) {
    ItemLayout l;
    l.item_type = item;
    l.data_type = type;
    l.byte_order = order;
    l.value_byte_count = count;
    return l;
  };
  const double nan = NAN;
  const Case cases[] = {
      {L(5, 4, 0), {0xFE, 1, 2, 3, 4, 5, 6, 7}, 254},
      {L(5, 5, 0), {0xFE, 1, 2, 3, 4, 5, 6, 7}, -2},
      {L(5, 6, 0), {0x34, 0x12, 0, 0, 0, 0, 0, 0}, 0x1234},
      {L(5, 6, 1), {0x12, 0x34, 0, 0, 0, 0, 0, 0}, 0x1234},  // set flag: bytes reversed
      {L(5, 7, 0), {0xFF, 0xFF, 0, 0, 0, 0, 0, 0}, -1},
      {L(5, 8, 0), {1, 2, 3, 0x84, 0, 0, 0, 0}, 0x84030201},
      {L(5, 9, 0),
       {1, 2, 3, 0x84, 0, 0, 0, 0},
       static_cast<double>(static_cast<int32_t>(0x84030201))},
      {L(1, 9, 0, 3), {1, 2, 3, 0xFF, 0, 0, 0, 0}, 0x030201},  // three bytes: the fourth stays out
      {L(1, 8, 0, 3), {1, 2, 3, 0xFF, 0, 0, 0, 0}, 0x030201},
      {L(5, 10, 0), {0, 0, 0xC0, 0x3F, 0, 0, 0, 0}, 1.5},
      {L(5, 10, 0), {0, 0, 0xC0, 0x7F, 0, 0, 0, 0}, nan},  // a single that is not a number
      {L(5, 11, 0), {0, 0, 0, 0, 0, 0, 0xF8, 0x3F}, 1.5},
      {L(5, 12, 0), {0xC0, 0x3F, 0, 0, 0, 0, 0, 0}, 1.5},
      {L(5, 12, 0), {0x80, 0x7F, 0, 0, 0, 0, 0, 0}, nan},  // bits 7..14 all set
      {L(5, 0, 0), {1, 2, 3, 4, 5, 6, 7, 8}, nan},         // no data type
      {L(0, 6, 0), {1, 2, 3, 4, 5, 6, 7, 8}, nan},         // no item type
      {L(9, 6, 0), {1, 2, 3, 4, 5, 6, 7, 8}, nan},         // item type out of range
  };
  for (const Case& c : cases) {
    ItemSignal s(c.item);
    ASSERT_TRUE(s.Feed(c.data));
    EXPECT_PRED2(Same, s.Value(), c.value)
        << "item " << int(c.item.item_type) << " type " << int(c.item.data_type) << " order "
        << int(c.item.byte_order);
  }
}

TEST(YvdChannelLayout, NegativeAndTesterPresentRepliesGiveNoValueForAddressAndCcpItems) {
  struct Case {
    uint8_t item_type;
    std::initializer_list<uint8_t> data;
    bool value;
  };
  const Case cases[] = {
      {2, {0x03, 0x7F, 0x22, 0x31, 0, 0, 0, 0}, false},
      {3, {0x03, 0x7F, 0x22, 0x31, 0, 0, 0, 0}, false},
      {2, {0x02, 0x7E, 0x00, 0, 0, 0, 0, 0}, false},
      {3, {0x03, 0x62, 0x22, 0x31, 0, 0, 0, 0}, true},
      {1, {0x03, 0x7F, 0x22, 0x31, 0, 0, 0, 0}, true},
      {5, {0x03, 0x7F, 0x22, 0x31, 0, 0, 0, 0}, true},
  };
  for (const Case& c : cases) {
    ItemLayout l;
    l.item_type = c.item_type;
    ItemSignal s(l, 2);
    ASSERT_TRUE(s.Feed(c.data));
    EXPECT_EQ(!std::isnan(s.Value()), c.value) << int(c.item_type);
  }
}

TEST(YvdChannelLayout, MaskAndShiftsApplyBeforeTheIntegerIsRead) {
  struct Case {
    uint8_t type;
    uint32_t mask;
    uint8_t left, right;
    double value;
  };
  const Case cases[] = {
      {6, 0x0FF0, 0, 4, 0xBC},    // middle byte of 0xABCD
      {6, 0, 4, 0, 0xBCD0},       // shifted out of the 16 bits
      {6, 0xFFFF, 0, 0, 0xABCD},  // covering mask, no shifts: read as it is
      {8, 0x00FFFF00, 0, 8, 0xABCD},
      {6, 0xFFFF, 64, 0, NAN},  // shifts of 64 bits or more: no value
      {6, 0xFFFF, 0, 200, NAN},
  };
  for (const Case& c : cases) {
    ItemLayout l;
    l.data_type = c.type;
    l.mask = c.mask;
    l.left_shift = c.left;
    l.right_shift = c.right;
    ItemSignal s(l, 0);
    ASSERT_TRUE(s.Feed(c.type == 8 ? std::initializer_list<uint8_t>{0, 0xCD, 0xAB, 0, 0, 0, 0, 0}
                                   : std::initializer_list<uint8_t>{0xCD, 0xAB, 0, 0, 0, 0, 0, 0}));
    EXPECT_PRED2(Same, s.Value(), c.value)
        << std::hex << c.mask << " " << int(c.left) << " " << int(c.right);
  }
}

TEST(YvdChannelLayout, MonitorBitLayoutsInBothOrders) {
  struct Case {
    uint8_t start, length, order, value_type;
    int shift, count;
    std::initializer_list<uint8_t> data;
    double value;
  };
  const Case cases[] = {
      {7, 12, 0, 0, 4, 2, {0xAB, 0xCD, 0, 0, 0, 0, 0, 0}, 0xABC},  // Motorola 12 bits from bit 7
      {7, 12, 0, 1, 4, 2, {0xFF, 0xF0, 0, 0, 0, 0, 0, 0}, -1},     // signed
      {7, 12, 0, 1, 4, 2, {0x7F, 0xF0, 0, 0, 0, 0, 0, 0}, 0x7FF},
      {3, 10, 1, 0, 3, 2, {0xF8, 0x1F, 0, 0, 0, 0, 0, 0}, 0x3FF},  // Intel 10 bits from bit 3
      {0, 8, 1, 0, 0, 1, {0x80, 0, 0, 0, 0, 0, 0, 0}, 128},
      {0, 8, 1, 1, 0, 1, {0x80, 0, 0, 0, 0, 0, 0, 0}, -128},
      {0, 32, 1, 2, 0, 4, {0, 0, 0xC0, 0x3F, 0, 0, 0, 0}, 1.5},  // IEEE single
      {0, 16, 1, 2, 0, 2, {0, 0x3F, 0, 0, 0, 0, 0, 0}, NAN},     // IEEE of 16 bits: none
      {0, 64, 1, 0, 0, 8, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, -1},  // full 64-bit
                                                                                  // word
      {0, 8, 1, 3, 0, 1, {0x80, 0, 0, 0, 0, 0, 0, 0}, NAN},  // unknown value type
  };
  for (const Case& c : cases) {
    ItemLayout l;
    l.item_type = 4;
    l.data_type = c.value_type;
    l.start_bit = c.start;
    l.bit_length = c.length;
    l.byte_order = c.order;
    ItemSignal s(l);
    EXPECT_EQ(s.GetBitShift(), c.shift) << int(c.start) << "/" << int(c.length);
    EXPECT_EQ(s.GetByteCount(), c.count) << int(c.start) << "/" << int(c.length);
    ASSERT_TRUE(s.Feed(c.data));
    EXPECT_PRED2(Same, s.Value(), c.value)
        << int(c.start) << "/" << int(c.length) << " type " << int(c.value_type);
  }
}

// Layouts a hostile file can describe: each yields no value, and nothing is read or written
// outside the buffers (the test runs under AddressSanitizer).
TEST(YvdChannelLayout, LayoutsThatDoNotFitYieldNoValue) {
  struct Case {
    const char* what;
    ItemLayout item;
    int32_t offset;
  };
  auto M = [](uint8_t start, uint8_t length, uint8_t order, uint8_t count,
              uint16_t core_offset = 0) {
    ItemLayout l;
    l.from_core = core_offset != 0;
    l.left_shift = core_offset;
    l.item_type = 4;
    l.data_type = 0;
    l.start_bit = start;
    l.bit_length = length;
    l.byte_order = order;
    l.value_byte_count = count;
    return l;
  };
  const Case cases[] = {
      {"64 bits not on a byte boundary", M(3, 64, 1, 8), -1},
      {"more than 64 bits", M(0, 200, 1, 8), -1},
      {"bits past the frame", M(60, 16, 1, 8), -1},
      {"Motorola bits past the frame", M(63, 16, 0, 8), -1},
      {"offset from the core item past the data", M(0, 8, 1, 8, 300), -1},
      {"offset from the core item past a long buffer", M(0, 8, 1, 24, 30), -1},
  };
  for (const Case& c : cases) {
    ItemSignal s(c.item, c.offset);
    EXPECT_GE(s.DataBuffer().size(), 8u) << c.what;
    s.Feed({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
    Bytes raw;
    EXPECT_FALSE(s.GetRawBytes(raw)) << c.what;
    EXPECT_TRUE(std::isnan(s.Value())) << c.what;
  }
  // A value byte count of 0 still gets a whole frame to copy into.
  ItemSignal empty(M(0, 8, 1, 0));
  EXPECT_EQ(empty.DataBuffer().size(), 8u);
  ASSERT_TRUE(empty.Feed({0x2A, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(empty.Value(), 42);
}

TEST(YvdChannelLayout, RawDataAndStringsGiveTextsOnly) {
  ItemLayout raw;
  raw.data_type = 1;
  raw.bit_length = 3;
  ItemSignal r(raw, 1);
  ASSERT_TRUE(r.Feed({0, 0xAB, 0x01, 0xFF, 0, 0, 0, 0}));
  Bytes b;
  ASSERT_TRUE(r.GetRawBytes(b));
  EXPECT_EQ(b, (Bytes{0xAB, 0x01, 0xFF}));
  double v;
  EXPECT_FALSE(r.GetValue(b, v));
  std::string text;
  ASSERT_TRUE(r.GetTextValue(b, text));
  EXPECT_EQ(text, TdvUtils::FormatByteArray(b, false));

  ItemLayout str = raw;
  str.data_type = 2;
  ItemSignal s(str, 0);
  ASSERT_TRUE(s.Feed({'a', 'b', 'c', 0, 0, 0, 0, 0}));
  ASSERT_TRUE(s.GetRawBytes(b));
  ASSERT_TRUE(s.GetTextValue(b, text));
  EXPECT_EQ(text, "abc");

  ItemSignal number{ItemLayout{}};
  EXPECT_FALSE(number.GetTextValue(b, text));
}

TEST(YvdChannelLayout, NormalizedRawBytes) {
  struct Case {
    ItemLayout item;
    Bytes in, out;
  };
  auto L = [](uint8_t item, uint8_t type, uint8_t start, uint32_t mask, uint8_t right) {
    ItemLayout l;
    l.item_type = item;
    l.data_type = type;
    l.start_bit = start;
    l.mask = mask;
    l.right_shift = right;
    return l;
  };
  float one_and_half = 1.5f;
  Bytes single(4);
  std::memcpy(single.data(), &one_and_half, 4);
  const Case cases[] = {
      {L(5, 3, 4, 0, 0), {0xA5}, {0x0A}},                   // bit field
      {L(5, 12, 0, 0, 0), {0xC0, 0x3F}, single},            // half float widened to a single
      {L(5, 6, 0, 0xFF00, 8), {0x34, 0x12}, {0x12, 0x00}},  // masked and shifted in place
      {L(5, 6, 0, 0, 0), {0x34, 0x12}, {0x34, 0x12}},       // nothing to apply
      {L(4, 6, 0, 0xFF00, 8), {0x34, 0x12}, {0x34, 0x12}},  // CAN monitor: as it is
      {L(6, 6, 0, 0xFF00, 8), {0x34, 0x12}, {0x34, 0x12}},  // GPS: as it is
      {L(5, 6, 0, 0xFF00, 8), {}, {}},
  };
  for (const Case& c : cases) {
    ItemSignal s(c.item);
    Bytes b = c.in;
    s.NormalizeRawBytes(b);
    EXPECT_EQ(b, c.out) << "item " << int(c.item.item_type) << " type " << int(c.item.data_type);
  }
}

// ---------------------------------------------------------------- message acceptance

TEST(YvdChannelAcceptance, SequencedFramesAssembleAValueAndAWrongSequenceWaitsForANewStart) {
  ItemLayout l;
  l.item_type = 1;
  l.data_type =
      8;  // 4 bytes at offset 12: in the second frame, the third frame completes the buffer
  ItemSignal s(l, 12);
  ASSERT_EQ(s.DataBuffer().size(), 24u);
  ASSERT_TRUE(s.IsMultiFrame());
  const auto frames = [&](std::initializer_list<uint8_t> seq) {
    bool done = false;
    for (uint8_t q : seq) done = s.Feed({q, 0xA0, 0xA1, 0xA2, 0x04, 0x03, 0x02, 0x01});
    return done;
  };
  EXPECT_FALSE(frames({0x10, 0x21}));
  EXPECT_FALSE(frames({0x23}));  // 3 instead of 2: discarded
  EXPECT_FALSE(frames({0x22}));  // no value under way
  EXPECT_TRUE(frames({0x10, 0x21, 0x22}));
  // Value bytes 12..15 of the buffer: positions 12, 13, 14, 15 of the second frame.
  EXPECT_EQ(s.Value(), static_cast<double>(0x01020304u));
  EXPECT_FALSE(s.Feed({0x23, 0, 0, 0, 0, 0, 0, 0}));  // a full buffer refuses
}

TEST(YvdChannelAcceptance, MultiFrameValueSkipsTheSequenceBytes) {
  ItemLayout l;
  l.item_type = 1;
  l.data_type = 8;
  ItemSignal s(l,
               6);  // bytes 6, 7 of the first frame, 9, 10 of the second (8 is its sequence byte)
  ASSERT_EQ(s.DataBuffer().size(), 16u);
  EXPECT_FALSE(s.Feed({0x10, 0, 0, 0, 0, 0, 0x04, 0x03}));
  EXPECT_TRUE(s.Feed({0x21, 0x02, 0x01, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}));
  EXPECT_EQ(s.Value(), static_cast<double>(0x01020304u));
  Bytes b;
  ASSERT_TRUE(s.GetRawBytes(b));
  EXPECT_EQ(b, (Bytes{0x04, 0x03, 0x02, 0x01}));
}

TEST(YvdChannelAcceptance, HandleSequencedMonitorFrames) {
  ItemLayout l;
  l.item_type = 4;
  l.data_type = 0;
  l.start_bit = 128;  // bits 128..143: bytes 16 and 17, in the third frame
  l.bit_length = 16;
  l.byte_order = 1;
  l.value_byte_count = 24;
  ItemSignal s(l);
  ASSERT_EQ(s.DataBuffer().size(), 24u);
  const auto frame = [&](uint16_t seq, uint8_t first) {
    return s.Feed({first, 0x12, 0, 0, 0, 0, 0, 0}, static_cast<uint16_t>(0x0021 | (seq << 8)));
  };
  EXPECT_FALSE(frame(0, 0x34));
  EXPECT_FALSE(frame(1, 0));
  EXPECT_FALSE(frame(3, 0));  // 3 instead of 2: back to the start
  EXPECT_FALSE(frame(2, 0));  // position 0 expects a start
  EXPECT_FALSE(frame(0, 0));
  EXPECT_FALSE(frame(1, 0));
  EXPECT_TRUE(frame(2, 0x34));
  EXPECT_EQ(s.Value(), 0x1234);
  EXPECT_FALSE(frame(3, 0));  // full
}

TEST(YvdChannelAcceptance, LengthPrefixedLongFrameSizesItsBuffersFromTheFirstFrame) {
  ItemLayout l;
  l.item_type = 4;
  l.data_type = 0;
  l.start_bit = 8;  // byte 1 of the payload that follows the first frame
  l.bit_length = 8;
  l.byte_order = 1;
  l.value_byte_count = 12;
  ItemSignal s(l);
  s.LongFrame = true;
  s.FrameLength = 20;
  s.Setup(-1, -1);
  s.SetHandle(0x0021);
  EXPECT_FALSE(s.Feed({0, 0, 0, 0, 0, 0, 0, 0}, 0x0021));   // length 0: below the value's end
  EXPECT_FALSE(s.Feed({0, 0, 0, 0, 0, 0, 0, 12}, 0x0021));  // length 12: buffer 24
  EXPECT_EQ(s.DataBuffer().size(), 24u);
  EXPECT_FALSE(s.Feed({0x11, 0x77, 0, 0, 0, 0, 0, 0}, 0x0121));
  EXPECT_TRUE(s.Feed({0, 0, 0, 0, 0, 0, 0, 0}, 0x0221));
  EXPECT_EQ(s.Value(), 0x77);
}

TEST(YvdChannelAcceptance, MultiplexedSignalMatchesOnlyItsMultiplexorValue) {
  ItemLayout mux;
  mux.item_type = 4;
  mux.data_type = 0;
  mux.start_bit = 4;
  mux.bit_length = 4;
  mux.byte_order = 1;
  mux.multiplex = 1;
  ItemSignal m(mux);
  ItemLayout v = mux;
  v.start_bit = 8;
  v.bit_length = 8;
  v.multiplex = 0x83;
  ItemSignal s(v);
  s.LinkMultiplexor(&m);
  EXPECT_TRUE(s.IsMultiplexed());
  EXPECT_EQ(s.MultiplexorMask()[0], 0xF0);
  EXPECT_EQ(s.MultiplexorValue()[0], 0x30);
  EXPECT_TRUE(s.Feed({0x35, 0x42, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(s.Value(), 0x42);
  EXPECT_FALSE(s.Feed({0x45, 0x43, 0, 0, 0, 0, 0, 0}));
  EXPECT_FALSE(s.Feed({0x35, 0x44, 0, 0, 0, 0, 0, 0}, 0x0022));
  EXPECT_EQ(s.Value(), 0x42);

  // A multiplexor whose bits lie past the message: nothing matches.
  ItemLayout far = mux;
  far.start_bit = 60;
  far.bit_length = 16;
  ItemSignal f(far);
  ItemSignal t(v);
  t.LinkMultiplexor(&f);
  EXPECT_FALSE(t.Feed({0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_FALSE(t.Feed({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
}

// ---------------------------------------------------------------- rates, texts, notes

TEST(YvdSignalTexts, RatesAndTheirTexts) {
  struct Case {
    uint8_t item_type, code;
    double period;
    const char* text;
  };
  const Case cases[] = {
      {1, 0, 0, "Polling Mode"}, {1, 1, 0.01, "0.01"},     {4, 12, 60, "60"},
      {4, 13, 0.1, "0.1"},       {5, 0, 0, "Slow"},        {5, 1, 0, "Medium"},
      {5, 2, 0, "Fast"},         {5, 3, 0.01, "0.01"},     {5, 14, 60, "60"},
      {5, 255, 0.1, "0.1"},      {6, 3, 0.01, "GPS mode"},
  };
  for (const Case& c : cases) {
    ItemLayout l;
    l.item_type = c.item_type;
    ItemSignal s(l);
    s.SetRate(c.code);
    EXPECT_EQ(s.GetSamplingPeriod(), c.period) << int(c.item_type) << "/" << int(c.code);
    std::string text;
    ASSERT_TRUE(s.GetRateText(text));
    EXPECT_EQ(text, c.text) << int(c.item_type) << "/" << int(c.code);
  }
}

TEST(YvdSignalTexts, DataTypeTextsBitSizesAndValueKinds) {
  struct Case {
    uint8_t item_type, data_type, bit_length, order;
    const char* text;
    int bits, kind;
  };
  const Case cases[] = {
      {6, 11, 64, 0, "64bit GPS", 64, 1},
      {5, 7, 16, 1, "16bit Signed Integer (Little Endian)", 16, 2},
      {5, 7, 16, 0, "16bit Signed Integer (Big Endian)", 16, 2},
      {5, 3, 3, 1, "Bit field", 3, 4},
      {5, 1, 4, 1, "Raw data", 0, 0},
      {5, 2, 4, 1, "String value", 0, 0},
      {5, 10, 32, 0, "32bit IEEE 754 - Single (Big Endian)", 32, 1},
      {5, 12, 16, 1, "16bit IEEE 754 - Half (Little Endian)", 16, 1},
      {5, 8, 32, 1, "32bit Unsigned Integer (Little Endian)", 32, 3},
      {5, 40, 32, 1, "", 0, 0},
      {4, 0, 12, 1, "12 bit Unsigned Integer (Little Endian)", 12, 3},
      {4, 1, 12, 0, "12 Signed Integer (Big Endian)", 12, 2},
      {4, 2, 32, 1, "32 IEEE 754 (Little Endian)", 32, 1},
      {4, 7, 12, 1, "Unknown", 12, 0},
  };
  for (const Case& c : cases) {
    ItemLayout l;
    l.item_type = c.item_type;
    l.data_type = c.data_type;
    l.bit_length = c.bit_length;
    l.byte_order = c.order;
    ItemSignal s(l);
    std::string text;
    ASSERT_TRUE(s.GetDataTypeText(text));
    EXPECT_EQ(text, c.text);
    if (c.item_type == 6) continue;
    EXPECT_EQ(s.GetBitSize(), c.bits) << c.text;
    EXPECT_EQ(s.GetValueKind(), c.kind) << c.text;
  }
}

TEST(YvdSignalTexts, NoteSectionAndKey) {
  ItemSignal s{ItemLayout{}};
  EXPECT_EQ(s.GetItemHandle(), 0x0102);
  EXPECT_EQ(s.NoteSection(0), "ItemHandle: 0102 RecordingNr: 00001");
  EXPECT_EQ(TyvdSignal::NoteKey(12.5), "Time: 00012.500 sec");
}

TEST(YvdSignalTexts, HandleNibbleAndTheGroupHandle) {
  ItemSignal s{ItemLayout{}};
  s.SetHandle(0x0A35);
  EXPECT_EQ(s.GetFrameNibble(), 0x0A);
  EXPECT_EQ(s.GetHandleWithoutNibble(), 0x0035);
}
