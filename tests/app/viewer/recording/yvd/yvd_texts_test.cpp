// Texts and small decoders of the recording reader and its vehicle-structure block.
#include <gtest/gtest.h>

#include <array>
#include <tuple>

#include "viewer/recording/CUnitYVDBlocks.h"
#include "viewer/recording/CUnitYVDReader.h"

namespace {

// One TyvsTriggerFields is passed to each DescribeTrigger call in turn, so these checks also show
// that a later call overwrites what an earlier one left in it.
TEST(YvdTexts, TriggerDescriptions) {
  TyvdYVS yvs(nullptr, nullptr);
  Taddress_remote_list_event_daq_struct list;
  list.list_number = 3;
  const char name[] = "  Brakes  ";
  // The ten characters go in without their terminating zero; the blanks on both sides are there to
  // be trimmed when the name is shown.
  std::memcpy(list.name.data(), name, sizeof name - 1);
  yvs.Structure().modules.emplace_back().one_shot_lists.push_back(list);
  TyvsTriggerFields f;
  yvs.DescribeTrigger(1, 0, f, 7, 4, 2);
  EXPECT_EQ(f.TriggerType, "Start");
  EXPECT_EQ(f.Duration, 60);
  EXPECT_EQ(f.LogMode, "after first event log for the defined time");
  EXPECT_EQ(f.Value, 7);
  // Only the last two codes differ from the call before, yet the value 7 that was taken over there
  // now comes back as -1.
  yvs.DescribeTrigger(1, 0, f, 7, 7, 0);
  EXPECT_EQ(f.Duration, -1);
  EXPECT_EQ(f.Value, -1);
  // Action 8 leads to the one-shot list stored above, so its text is the trimmed list name and not
  // a fixed one.
  yvs.DescribeTrigger(4, 8, f, 0, 0, 0);
  EXPECT_EQ(f.TriggerAction, "Brakes");
  EXPECT_EQ(f.LogMode, "Continuous");
  // Type 255 leaves the type and action texts empty and the duration at -1, although action 8
  // still has a name and f held "Brakes" from the last call.
  yvs.DescribeTrigger(255, 8, f, 0, 1, 1);
  EXPECT_TRUE(f.TriggerType.empty() && f.TriggerAction.empty() && f.Duration == -1);
  // Action 9 has no list behind it here and gives an empty text, whereas 25 gives "Unknown".
  EXPECT_EQ(yvs.TriggerActionText(9), "");
  EXPECT_EQ(yvs.TriggerActionText(22), "Custom B");
  EXPECT_EQ(yvs.TriggerActionText(25), "Unknown");
  EXPECT_EQ(TyvdYVS::TriggerTypeText(8), "Unknown");
  // No events are stored, so the name is made up from the number and the fields are refused with
  // false.
  EXPECT_EQ(yvs.GetEventName(4), "Event 4");
  EXPECT_FALSE(yvs.GetEventTriggerFields(4, f));
}

TEST(YvdTexts, DtcCodesHandlesAndShortFloats) {
  EXPECT_EQ(TYVDReader::FormatDtcCode(0), "No freeze frame stored");
  // The top two bits choose the letter and the other 14 are printed as four hex digits: 0x4123 has
  // 01 on top, hence C and 0123; 0xC000 has 11, hence U.
  EXPECT_EQ(TYVDReader::FormatDtcCode(0x4123), "C0123");
  EXPECT_EQ(TYVDReader::FormatDtcCode(0xC000), "U0000");
  EXPECT_EQ(TYVDReader::GetDtcKindText(25), "Advanced DTC");
  EXPECT_EQ(TYVDReader::GetDtcKindText(4), "");
  EXPECT_TRUE(TYVDReader::IsDtcHandle(0xA0FA));
  EXPECT_FALSE(TYVDReader::IsDtcHandle(0x30FA));
  EXPECT_TRUE(TYVDReader::IsSpecialHandle(0x00E8));
  EXPECT_FALSE(TYVDReader::IsSpecialHandle(0x0111));
  // The 16 bits are the upper half of an IEEE single. 0x7F80 is infinity there, which becomes 0
  // rather than reaching the caller.
  EXPECT_EQ(TYVDReader::ShortFloatToDouble(0x7F80), 0);
  EXPECT_EQ(TYVDReader::ShortFloatToDouble(0x3F80), 1);
  EXPECT_EQ(TYVDReader::ShortFloatToDouble(0x42F7), 120);  // 123.5 -> two digits
  EXPECT_EQ(TYVDReader::ShortFloatToDouble(0x4120), 10);   // an exact power of ten
}

TEST(YvdTexts, StringsHexAndGpsTime) {
  const uint8_t text[] = {' ', 'A', 'b', ' ', 0, 'x'};
  std::string s;
  // The zero at index 4 ends the text, so the x behind it is not taken; true tells that a
  // terminator was found within the length.
  EXPECT_TRUE(TYVDReader::BytesToString(text, 6, s));
  EXPECT_EQ(s, " Ab ");
  TYVDReader::BytesToTrimmedString(text, 6, s);
  EXPECT_EQ(s, "Ab");
  // Three bytes hold no terminator: the result is false, but the characters read so far are still
  // delivered.
  EXPECT_FALSE(TYVDReader::BytesToString(text, 3, s));
  EXPECT_EQ(s, " Ab");
  const uint8_t d[8] = {0x01, 0xAB, 0x00, 0xFF, 0x10, 0x20, 0x30, 0x40};
  EXPECT_EQ(TYVDReader::FormatBytesHex(d, 0), "01AB00FF10203040");
  EXPECT_EQ(TYVDReader::FormatBytesHex(d, 1), "01 AB 00 FF 10 20 30 40");
  // 13:45:30.25, 7 satellites, fix 1, altitude -123.4, geoid 5.6
  uint8_t g[8] = {static_cast<uint8_t>(13 | (45 & 7) << 5),
                  static_cast<uint8_t>((45 >> 3) | (30 & 31) << 3),
                  25,
                  0x71,
                  0x81,
                  23,
                  0x64,
                  5};
  // The minute is split over two bytes: its low three bits (5) lie above the hour in byte 0 and
  // the rest (5) below the seconds in byte 1, 5 * 8 + 5 = 45. In byte 6 (0x64) the low nibble is
  // the altitude's tenth and the high one the geoid's.
  TYVDReader::TGpsTime t;
  ASSERT_TRUE(TYVDReader::DecodeGpsTime(g, t));
  EXPECT_EQ(t.Hour, 13);
  EXPECT_EQ(t.Minute, 45);
  EXPECT_EQ(t.Second, 30);
  EXPECT_EQ(t.Satellites, 7);
  EXPECT_DOUBLE_EQ(t.Altitude, -123.4);
  EXPECT_DOUBLE_EQ(t.GeoidSeparation, 5.6);
  g[3] = 0x77;  // fix indicator 7
  EXPECT_FALSE(TYVDReader::DecodeGpsTime(g, t));
}

TEST(YvdTexts, GpsDate) {
  // 15.06.24, 123.45 over ground, course 678.91, -12 degrees.
  const uint8_t ok[8] = {0xCF, 24, 0x12, 0x34, 0x65, 0x78, 0x91, 0x8C};
  // Byte 4 (0x65) is shared: its low nibble ends the speed 12345 and its high nibble starts the
  // course 67891, both in hundredths. The temperature is sign and magnitude, so 0x8C is -12.
  TYVDReader::TGpsDate d;
  ASSERT_TRUE(TYVDReader::DecodeGpsDate(ok, d));
  EXPECT_EQ(d.Day, 15);
  EXPECT_EQ(d.Month, 6);
  EXPECT_EQ(d.Year, 24);
  EXPECT_NEAR(d.Speed, 123.45, 1e-9);
  EXPECT_NEAR(d.Course, 678.91, 1e-9);
  EXPECT_EQ(d.Temperature, -12);
  // The month's fourth bit is bit 7 of the year byte: 0x9F holds day 31 and month bits 4, and the
  // 0x80 adds 8 to give 12.
  const uint8_t december[8] = {0x9F, 0x80 | 99, 0, 0, 0, 0, 0, 5};  // 31.12.99
  ASSERT_TRUE(TYVDReader::DecodeGpsDate(december, d));
  EXPECT_EQ(d.Month, 12);
  EXPECT_EQ(d.Day, 31);
  EXPECT_EQ(d.Temperature, 5);
  // Out-of-range fields: month 0, month 13, year 100, a speed digit and a course digit above 9.
  const std::array<std::array<uint8_t, 8>, 5> bad = {{{0x0F, 24, 0, 0, 0, 0, 0, 0},
                                                      {0xAF, 0x80 | 24, 0, 0, 0, 0, 0, 0},
                                                      {0xCF, 100, 0, 0, 0, 0, 0, 0},
                                                      {0xCF, 24, 0x1A, 0, 0, 0, 0, 0},
                                                      {0xCF, 24, 0, 0, 0, 0, 0x0B, 0}}};
  for (size_t k = 0; k < bad.size(); ++k)
    EXPECT_FALSE(TYVDReader::DecodeGpsDate(bad[k].data(), d)) << k;
}

TEST(YvdTexts, GpsMotion) {
  struct Case {
    std::array<uint8_t, 8> data;
    uint8_t status, kind;
    int direction;
    int16_t x, y, z;
  };
  const Case cases[] = {
      // No data and raw: the words are taken over unchanged.
      {{255, 7, 0x34, 0x12, 0xFF, 0xFF, 0, 0x80},
       1,
       7,
       0,
       0x1234,
       -1,
       static_cast<int16_t>(0x8000)},
      {{254, 3, 0, 0, 0, 0, 0, 0}, 2, 3, 0, 0, 0, 0},
      // Direction 275, X -123, Y 456, Z -512.
      {{0x27, 0x95, 0x23, 0x45, 0xD6, 0x12, 0, 0}, 0, 2, 275, -123, 456, -512},
  };
  // In the last case 0x95 carries the direction's final digit 5 and, in its high nibble, the sign
  // (8) and hundreds digit (1) of X; 0x23 completes -123. 0xD6 is split the same way between Y and
  // Z.
  for (const Case& c : cases) {
    TYVDReader::TGpsMotion m;
    ASSERT_TRUE(TYVDReader::DecodeGpsMotion(c.data.data(), m));
    EXPECT_EQ(std::make_tuple(m.Status, m.Kind, m.Direction, m.AccelerationX, m.AccelerationY,
                              m.AccelerationZ),
              std::make_tuple(c.status, c.kind, c.direction, c.x, c.y, c.z));
  }
  // X may be -512 but not +512, so the second entry differs from a valid one by its sign alone.
  TYVDReader::TGpsMotion m;
  // Direction 360, X +512, X hundreds digit 6, a BCD digit above 9.
  const std::array<std::array<uint8_t, 8>, 4> bad = {{{0x36, 0x90, 0, 0, 0, 0, 0, 0},
                                                      {0x27, 0x55, 0x12, 0, 0, 0, 0, 0},
                                                      {0x27, 0xE5, 0x00, 0, 0, 0, 0, 0},
                                                      {0x27, 0x05, 0x2C, 0, 0, 0, 0, 0}}};
  for (size_t k = 0; k < bad.size(); ++k)
    EXPECT_FALSE(TYVDReader::DecodeGpsMotion(bad[k].data(), m)) << k;
}

TEST(YvdTexts, MultiFrameAndHandleBytes) {
  uint8_t d[20];
  for (int i = 0; i < 20; ++i) d[i] = static_cast<uint8_t>(i);
  // The sequence bytes 8 and 16 of the further frames are left out; a short last frame counts.
  EXPECT_EQ(TYVDReader::FormatMultiFrameHex(d, 16, 0), "0001020304050607090A0B0C0D0E0F");
  EXPECT_EQ(TYVDReader::FormatMultiFrameHex(d, 20, 1),
            "00 01 02 03 04 05 06 07 09 0A 0B 0C 0D 0E 0F 11 12 13");
  EXPECT_EQ(TYVDReader::FormatMultiFrameHex(d, 5, 0), "0001020304");
  EXPECT_EQ(TYVDReader::FormatMultiFrameHex(d, 0, 1), "");
  // Bytes 7 and 14 are dropped here, not 8 and 16, and a blank follows every byte printed, the
  // last included.
  EXPECT_EQ(TYVDReader::FormatHandleBytes(d, 15), "00 01 02 03 04 05 06 08 09 0A 0B 0C 0D ");
  EXPECT_EQ(TYVDReader::FormatHandleBytes(d, 1), "00 ");
  EXPECT_EQ(TYVDReader::FormatHandleBytes(d, 0), "");
}

}  // namespace
