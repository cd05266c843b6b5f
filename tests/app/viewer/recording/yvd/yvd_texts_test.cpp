// Texts and small decoders of the recording reader and its vehicle-structure block.
#include <gtest/gtest.h>

#include "viewer/recording/CUnitYVDBlocks.h"
#include "viewer/recording/CUnitYVDReader.h"

namespace {

TEST(YvdTexts, TriggerDescriptions) {
  TyvdYVS yvs(nullptr, nullptr);
  Taddress_remote_list_event_daq_struct list;
  list.list_number = 3;
  const char name[] = "  Brakes  ";
  std::memcpy(list.name.data(), name, sizeof name - 1);
  yvs.Structure().modules.emplace_back().one_shot_lists.push_back(list);
  TyvsTriggerFields f;
  yvs.DescribeTrigger(1, 0, f, 7, 4, 2);
  EXPECT_EQ(f.TriggerType, "Start");
  EXPECT_EQ(f.Duration, 60);
  EXPECT_EQ(f.LogMode, "after first event log for the defined time");
  EXPECT_EQ(f.Value, 7);
  yvs.DescribeTrigger(1, 0, f, 7, 7, 0);
  EXPECT_EQ(f.Duration, -1);
  EXPECT_EQ(f.Value, -1);
  yvs.DescribeTrigger(4, 8, f, 0, 0, 0);
  EXPECT_EQ(f.TriggerAction, "Brakes");
  EXPECT_EQ(f.LogMode, "Continuous");
  yvs.DescribeTrigger(255, 8, f, 0, 1, 1);
  EXPECT_TRUE(f.TriggerType.empty() && f.TriggerAction.empty() && f.Duration == -1);
  EXPECT_EQ(yvs.TriggerActionText(9), "");
  EXPECT_EQ(yvs.TriggerActionText(22), "Custom B");
  EXPECT_EQ(yvs.TriggerActionText(25), "Unknown");
  EXPECT_EQ(TyvdYVS::TriggerTypeText(8), "Unknown");
  EXPECT_EQ(yvs.GetEventName(4), "Event 4");
  EXPECT_FALSE(yvs.GetEventTriggerFields(4, f));
}

TEST(YvdTexts, DtcCodesHandlesAndShortFloats) {
  EXPECT_EQ(TYVDReader::FormatDtcCode(0), "No freeze frame stored");
  EXPECT_EQ(TYVDReader::FormatDtcCode(0x4123), "C0123");
  EXPECT_EQ(TYVDReader::FormatDtcCode(0xC000), "U0000");
  EXPECT_EQ(TYVDReader::GetDtcKindText(25), "Advanced DTC");
  EXPECT_EQ(TYVDReader::GetDtcKindText(4), "");
  EXPECT_TRUE(TYVDReader::IsDtcHandle(0xA0FA));
  EXPECT_FALSE(TYVDReader::IsDtcHandle(0x30FA));
  EXPECT_TRUE(TYVDReader::IsSpecialHandle(0x00E8));
  EXPECT_FALSE(TYVDReader::IsSpecialHandle(0x0111));
  EXPECT_EQ(TYVDReader::ShortFloatToDouble(0x7F80), 0);
  EXPECT_EQ(TYVDReader::ShortFloatToDouble(0x3F80), 1);
  EXPECT_EQ(TYVDReader::ShortFloatToDouble(0x42F7), 120);   // 123.5 -> two digits
  EXPECT_EQ(TYVDReader::ShortFloatToDouble(0x4120), 10);    // an exact power of ten
}

TEST(YvdTexts, StringsHexAndGpsTime) {
  const uint8_t text[] = {' ', 'A', 'b', ' ', 0, 'x'};
  std::string s;
  EXPECT_TRUE(TYVDReader::BytesToString(text, 6, s));
  EXPECT_EQ(s, " Ab ");
  TYVDReader::BytesToTrimmedString(text, 6, s);
  EXPECT_EQ(s, "Ab");
  EXPECT_FALSE(TYVDReader::BytesToString(text, 3, s));
  EXPECT_EQ(s, " Ab");
  const uint8_t d[8] = {0x01, 0xAB, 0x00, 0xFF, 0x10, 0x20, 0x30, 0x40};
  EXPECT_EQ(TYVDReader::FormatBytesHex(d, 0), "01AB00FF10203040");
  EXPECT_EQ(TYVDReader::FormatBytesHex(d, 1), "01 AB 00 FF 10 20 30 40");
  // 13:45:30.25, 7 satellites, fix 1, altitude -123.4, geoid 5.6
  uint8_t g[8] = {static_cast<uint8_t>(13 | (45 & 7) << 5), static_cast<uint8_t>((45 >> 3) | (30 & 31) << 3),
                  25, 0x71, 0x81, 23, 0x64, 5};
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

}  // namespace
