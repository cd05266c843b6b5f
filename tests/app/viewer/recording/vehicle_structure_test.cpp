// Vehicle structures: envelope and check value, version-dependent fields and defaults, module
// records and items, and bounded reads on damaged input. Fixtures come from the test writer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "VehicleStructureWriter.h"
#include "viewer/recording/CYVSFunctions.h"
#include "win/hooks.h"

using vstest::Bytes;

namespace {

// Uses a new parser for each call, so nothing held in one parser can reach the next case. The
// fields land in the caller's s, and the result only says whether the parse succeeded.
bool Parse(const std::string& data, Ttarget_vehicle_struct& s) {
  TYVSFunctions f;
  return f.ParseStructure(s, data);
}

// Collects message boxes for the test's duration; answers OK.
struct BoxRecorder {
  std::vector<std::string> texts;
  // The hook that was in force before; the destructor puts it back, so recorders may be nested as
  // long as they end in reverse order.
  win::MessageBoxHook previous;
  // The hook captures this, so a recorder has to stay at its address until it is destroyed; a copy
  // would leave the hook pointing at the first object.
  BoxRecorder() {
    previous = win::SetMessageBoxHook(
        [this](win::HWND, const std::string& text, const std::string&, win::UINT) {
          texts.push_back(text);
          return win::IDOK;
        });
  }
  ~BoxRecorder() { win::SetMessageBoxHook(previous); }
};

TEST(VehicleCheckValue, ByteValues) {
  EXPECT_EQ(ByteCrc32(0xFF), 0xFF000000u);
  EXPECT_EQ(ByteCrc32(0x00), 0x4EF740B4u);
  // Against the test writer's own computation, every byte value.
  for (int b = 0; b < 256; ++b) {
    const std::string one(1, static_cast<char>(b));
    ASSERT_EQ(ByteCrc32(static_cast<uint8_t>(b)), vstest::CheckSum(one, 1)) << b;
  }
  const std::string s = "\x01\x02\xFF";
  // The check value is a plain sum of per-byte values that wraps at 32 bits, not a running CRC
  // over the text. The order of the bytes therefore has no effect on it.
  EXPECT_EQ(SumByteCrcs(s.data(), 3), ByteCrc32(1) + ByteCrc32(2) + ByteCrc32(0xFF));
}

TEST(VehicleStructure, MinimalStructuresOfEveryFormatVersion) {
  for (unsigned F = 1; F <= 8; ++F) {
    // A new structure per version keeps values read for one version from standing in for a default
    // that the next one fails to set.
    Ttarget_vehicle_struct s;
    ASSERT_TRUE(Parse(vstest::Minimal(F, vstest::NoLists()), s)) << F;
    EXPECT_EQ(s.format_version, F);
    EXPECT_EQ(FixedTextToString(s.vehicle.name), "Test vehicle");
    EXPECT_EQ(FixedTextToString(s.vehicle.vin), "WVWZZZ1JZXW000001");
    EXPECT_TRUE(s.bus_hdr.buses.empty());
    EXPECT_EQ(s.setting_a, 1);
    EXPECT_EQ(s.setting_b, 2);
    // Settings C..H by format version.
    EXPECT_EQ(s.setting_c, F > 4 ? 3 : 0) << F;
    EXPECT_EQ(s.setting_d, F > 6 ? 4 : 0) << F;
    EXPECT_EQ(s.setting_e, F > 4 ? 5 : 3) << F;
    EXPECT_EQ(s.setting_f, F > 4 ? 6u : 1616u) << F;
    // Setting G has three ranges: 1 up to version 4, 10 for versions 5 and 6, and 7 from version 7
    // on. The neighbouring settings have just two, with their limit at version 4, 5 or 6.
    EXPECT_EQ(s.setting_g, F > 6 ? 7u : F > 4 ? 10u : 1u) << F;
    EXPECT_EQ(s.setting_h, F > 5 ? 8 : 0) << F;
  }
}

TEST(VehicleStructure, SampleShapesParse) {
  for (const auto& sample : vstest::SampleStructures()) {
    Ttarget_vehicle_struct s;
    EXPECT_TRUE(Parse(sample, s)) << sample.size();
  }
  Ttarget_vehicle_struct s;
  // The last sample is checked field by field. The ASSERT lines on list sizes guard the indexing
  // after them: a missing bus or item ends the test there instead of reading past the end of a
  // vector.
  ASSERT_TRUE(Parse(vstest::SampleStructures().back(), s));
  EXPECT_EQ(s.identification, 0x0B);
  EXPECT_EQ(s.vehicle.version, 4);
  EXPECT_EQ(s.vehicle.text_d, "D text");
  EXPECT_EQ(s.vehicle.text_e, "EEE");
  ASSERT_EQ(s.bus_hdr.buses.size(), 1u);
  EXPECT_EQ(s.bus_hdr.buses[0].bus_number, 1);
  ASSERT_EQ(s.modules.size(), 1u);
  const auto& m = s.modules[0];
  EXPECT_EQ(FixedTextToString(m.name), "Engine");
  EXPECT_EQ(m.bus_number, 1);
  ASSERT_EQ(m.inst_monitor.channels.size(), 1u);
  ASSERT_EQ(m.inst_monitor.channels[0].items.size(), 2u);
  EXPECT_EQ(m.inst_monitor.channels[0].items[1].handle, 2);
  // 0.5 has an exact binary form, so comparing with plain equality is sound here.
  EXPECT_EQ(m.inst_monitor.channels[0].items[1].info.p2, 0.5f);
  // GPS monitor of version 1 keeps the defaults.
  EXPECT_EQ(m.gps_tag, 0x0A);
  EXPECT_EQ(m.gps_monitor.setting_1, 255);
  EXPECT_EQ(m.gps_monitor.setting_word, 0x80F5);
}

TEST(VehicleStructure, AnySingleByteChangeBeforeTheCheckValueFails) {
  for (const auto& sample : vstest::SampleStructures()) {
    // The last four bytes are the check value and stay as they are. Adding 4 to i, rather than
    // taking 4 from the size, avoids an unsigned wrap if a sample were shorter than that.
    for (size_t i = 0; i + 4 < sample.size(); ++i) {
      // Adding 1 disturbs the low bits and adding 0x80 flips just the top bit, so both ends of the
      // byte are tried. The cast back to char drops a carry out of the byte.
      for (int delta : {1, 0x80}) {
        std::string bad = sample;
        bad[i] = static_cast<char>(bad[i] + delta);
        Ttarget_vehicle_struct s;
        ASSERT_FALSE(Parse(bad, s)) << "byte " << i << " of " << sample.size();
      }
    }
  }
}

TEST(VehicleStructure, EnvelopeRules) {
  struct Case {
    const char* what;
    std::string data;
    bool ok;
  };
  // Both structures get the same tail and lists and differ in the format version given to the
  // head, so the failure expected for f0 comes from the version and not from missing fields.
  Bytes f0 = vstest::RootHead(0);
  f0.add(vstest::NoLists()).add(vstest::RootTail(1));
  Bytes f1 = vstest::RootHead(1);
  f1.add(vstest::NoLists()).add(vstest::RootTail(1));
  const std::string good = vstest::Envelope(f1);
  std::string zeroLength = good;
  // Bytes 1 and 2 hold the 16-bit length that follows the identification byte. Clearing both
  // declares an empty structure although the fields are still there.
  zeroLength[1] = 0;
  zeroLength[2] = 0;
  // The declared length, not the size of the input, says where the structure ends: trailing bytes
  // after a good structure do no harm, while one byte too few makes it fail.
  const std::vector<Case> cases = {
      {"format version 0 with a right check value", vstest::Envelope(f0), false},
      {"declared length 3 short of the fields", vstest::Envelope(f1, 0x0A, 3), true},
      {"declared length 1 short of the fields", vstest::Envelope(f1, 0x0A, 1), false},
      {"32-bit length", vstest::Envelope(f1, 0x0B), true},
      {"bytes after the structure", good + "trailing", true},
      {"length 0", zeroLength, false},
      {"truncated", good.substr(0, good.size() - 1), false},
      {"empty", std::string(), false},
      {"identification only", std::string(1, '\x0A'), false},
  };
  for (const auto& c : cases) {
    Ttarget_vehicle_struct s;
    EXPECT_EQ(Parse(c.data, s), c.ok) << c.what;
  }
}

TEST(VehicleStructure, NewerStructureVersionWarnsAndFails) {
  // The recorder has to exist before the first parse, as it answers the box that the refused
  // version brings up and counts how many were shown.
  BoxRecorder boxes;
  Ttarget_vehicle_struct s;
  // Version 7 is the newest structure version accepted and must pass silently. Version 8 is the
  // first one refused, and the refusal must show exactly one box.
  EXPECT_TRUE(Parse(vstest::Minimal(2, vstest::NoLists(), 7), s));
  EXPECT_TRUE(boxes.texts.empty());
  EXPECT_FALSE(Parse(vstest::Minimal(2, vstest::NoLists(), 8), s));
  ASSERT_EQ(boxes.texts.size(), 1u);
  EXPECT_EQ(boxes.texts[0],
            "This structure was generated by newer version of Zelvor. Please update your Zelvor "
            "version.");
}

TEST(VehicleStructure, NoBusListMeansNoModulesAndTheLoggerHeaderTagFollows) {
  // Bus list tag absent, logger header present with no entries and no events.
  Bytes middle;
  // The tag here is 0x0B, not the 0 used for absent groups elsewhere. It must count as absent too
  // and take just this one byte, or the 0x0A after it would not be found as the logger header tag.
  middle.u8(0x0B);
  // After the tag and version come a spare zero and an event count of 0, so the next two bytes, 2
  // and 1, are already the logger type and the logging mode.
  middle.u8(0x0A).u8(1).u8(0).u8(0).u8(2).u8(1).zeros(8);
  middle.u8(0);
  Ttarget_vehicle_struct s;
  ASSERT_TRUE(Parse(vstest::Minimal(1, middle), s));
  EXPECT_TRUE(s.modules.empty());
  EXPECT_EQ(s.logger_hdr_tag, 0x0A);
  EXPECT_EQ(s.logger_hdr.logger_type, 2);
  EXPECT_EQ(s.logger_hdr.logging_mode, 1);
}

// ---------------------------------------------------------------- buses

Bytes CanBus(int C, unsigned busNumber) {
  Bytes b;
  b.u8(0).u8(3).u8(2);  // W = 3, bus type 2
  b.u8(0);              // network group absent
  if (C < 0) {
    b.u8(0);
  } else {
    b.u8(0x0A).u8(static_cast<unsigned>(C)).zeros(5).u16(500);
    // Each condition appends to what lower versions have already written, so these lines must keep
    // their order. Version 3 ends with 250000, version 4 adds nothing, and version 5 adds a run of
    // fields of which the test looks at the 77.
    if (C > 1) b.u8(11);
    if (C > 2) b.u32(12).u8(13).u32(250000);
    if (C > 4) b.u8(1).u8(2).u32(3).u8(4).zeros(8).u8(5).u16(6).u32(77).u8(8).zeros(8).u16(9);
  }
  b.u8(0).u8(0).u8(0);            // timing, channel, pair absent
  b.u8(0x0A).u8(3).u16(0).u8(9);  // count group Q = 3: 0 read as 1
  b.u8(0).u8(0);                  // text, flag absent
  b.u8(0).u8(busNumber).u16(0);
  return b;
}

TEST(VehicleStructure, BusCanSettingsByVersion) {
  struct Case {
    int C;
    uint8_t c1;
    uint32_t c2value1, c2value2, c4value2;
  };
  // The first two rows are alike: a CAN group of version 1 and no group at all both leave 0 and
  // 5000000. The 250000 appears from version 3 on, and the 77 from version 5 on.
  const Case cases[] = {
      {-1, 0, 0, 5000000, 0}, {1, 0, 0, 5000000, 0},  {2, 11, 0, 5000000, 0},
      {3, 11, 12, 250000, 0}, {4, 11, 12, 250000, 0}, {5, 11, 12, 250000, 77},
  };
  for (const auto& c : cases) {
    Bytes middle = vstest::BusList({CanBus(c.C, 4)}, {});
    // The logger header and the logger information follow the bus and module lists; one zero byte
    // for each marks it as absent.
    middle.u8(0).u8(0);
    Ttarget_vehicle_struct s;
    ASSERT_TRUE(Parse(vstest::Minimal(2, middle), s)) << c.C;
    ASSERT_EQ(s.bus_hdr.buses.size(), 1u);
    const auto& b = s.bus_hdr.buses[0];
    EXPECT_EQ(b.can_c1_byte, c.c1) << c.C;
    EXPECT_EQ(b.can_c2_value_1, c.c2value1) << c.C;
    EXPECT_EQ(b.can_c2_value_2, c.c2value2) << c.C;
    EXPECT_EQ(b.can_c4_value_2, c.c4value2) << c.C;
    EXPECT_EQ(b.count_word, 1) << c.C;
    EXPECT_EQ(b.count_byte_1, 9) << c.C;
    EXPECT_EQ(b.count_byte_2, 0) << c.C;
    // The bus was written without a channel group, so this 2 is a default and not a value from the
    // data.
    EXPECT_EQ(b.channel_last, 2) << c.C;
    EXPECT_EQ(b.bus_number, 4);
  }
}

// ---------------------------------------------------------------- events

Bytes Event(unsigned E, unsigned logMode, unsigned duration, unsigned action) {
  Bytes b;
  b.u8(0).u8(E).text(35, "Ev").u8(3).u8(0).u8(0);
  if (E > 4) b.u8(1);
  b.u8(2).u8(0);
  if (E > 4) b.u8(0);
  b.u8(logMode);
  if (E > 3) b.u16(0);
  b.u16(duration).u16(100);
  if (E >= 2) {
    b.u8(0).u8(0);
    // The action is stored from version 3 on. For versions 1 and 2 the argument is dropped, and
    // the parser has to derive the action from the log mode.
    if (E > 2) b.u8(action);
    if (E > 6) b.u8(0);
    if (E > 7) b.u8(0);
    // The filler shrinks as the two bytes above are added, so that part of the event stays 8 bytes
    // long: 8 for versions 2 to 6, 1 + 7 for version 7, and 2 + 6 from version 8 on.
    b.zeros(E < 7 ? 8 : E == 7 ? 7 : 6);
  } else {
    b.zeros(10);
  }
  if (E > 8) b.u8(0).u8(0);
  if (E > 9) b.u8(0).u8(0);
  return b;
}

Tevent_struct ParseEvent(unsigned E, unsigned logMode, unsigned duration, unsigned action) {
  Bytes middle;
  middle.u8(0);
  middle.u8(0x0A).u8(1).u8(0).u8(1).add(Event(E, logMode, duration, action)).u8(0).u8(0).zeros(8);
  middle.u8(0);
  Ttarget_vehicle_struct s;
  // EXPECT and not ASSERT, because a fatal check returns without a value and this function has to
  // return an event. If the parse left no events, the caller gets an empty one and its own checks
  // fail.
  EXPECT_TRUE(Parse(vstest::Minimal(1, middle), s)) << E;
  return s.logger_hdr.events.empty() ? Tevent_struct{} : s.logger_hdr.events[0];
}

TEST(VehicleStructure, EventDurationsBelowVersionSix) {
  struct Case {
    unsigned E, duration, expected;
  };
  // Below version 6 a stored duration other than 0 comes out three higher: 2 becomes 5 and 7
  // becomes 10, while 0 stays 0. From version 6 on the stored index is taken as it is, so 2 stays
  // 2.
  const Case cases[] = {{5, 2, 5}, {5, 0, 0}, {1, 7, 10}, {6, 2, 2}, {10, 2, 2}};
  for (const auto& c : cases) {
    const auto e = ParseEvent(c.E, 3, c.duration, 4);
    EXPECT_EQ(e.duration_index, c.expected) << c.E;
    EXPECT_EQ(e.event_number, 3);
    EXPECT_EQ(e.trigger_value, 100);
  }
}

TEST(VehicleStructure, TriggerActionsBelowVersionThree) {
  struct Case {
    unsigned logMode, mode, action;
  };
  // In versions 1 and 2 a single log mode stands for both mode and action, and the parser splits
  // it. Mode 5 becomes mode 3 with action 5, and 12 becomes mode 3 with action 11. Mode 9 becomes
  // 5 with no action, and 16 passes through unchanged.
  const Case cases[] = {{0, 0, 0},   {1, 1, 0},   {2, 2, 2},   {3, 3, 2},   {4, 3, 2},  {5, 3, 5},
                        {6, 2, 3},   {7, 3, 3},   {8, 3, 3},   {9, 5, 0},   {10, 6, 0}, {11, 3, 1},
                        {12, 3, 11}, {13, 3, 12}, {14, 3, 13}, {15, 3, 14}, {16, 16, 0}};
  for (unsigned E : {1u, 2u}) {
    for (const auto& c : cases) {
      const auto e = ParseEvent(E, c.logMode, 0, 0);
      EXPECT_EQ(e.log_mode, c.mode) << "E " << E << " mode " << c.logMode;
      EXPECT_EQ(e.trigger_action, c.action) << "E " << E << " mode " << c.logMode;
    }
  }
  // From version 3 on the action is read and the mode kept.
  const auto e = ParseEvent(3, 4, 0, 9);
  EXPECT_EQ(e.log_mode, 4);
  EXPECT_EQ(e.trigger_action, 9);
}

// ---------------------------------------------------------------- logger information

Bytes LoggerInfo(unsigned I, unsigned tick, bool alarm, bool codes) {
  // Writes logger information of version I. Versions 1 and 2 close with layouts of their own and
  // return early; later ones share a longer tail that grows with the version. The alarm and codes
  // flags choose between a filled group and the zero byte for an absent one.
  Bytes b;
  b.u8(I).u8(0).u16(0);
  if (alarm)
    b.u8(0x0A).u8(0).u8(1).u8(24).u8(12).u8(31).u8(0).u8(23).u8(59).u8(58);
  else
    b.u8(0);
  b.u8(0);                 // alarm 2 absent
  b.u8(0x0A).u8(1).u8(1);  // one lookup table
  // Table 7 has two points. The inputs 0 and 10 come first and the outputs 1 and 2 after them, not
  // in pairs, so a reader that mixed them up would not return {1, 2} as outputs.
  b.u8(0).u8(1).text(35, "Table").u8(1).text(35).text(35).text(35).text(35).u8(7).u8(2);
  b.f32(0).f32(10).f32(1).f32(2).zeros(2);
  b.zeros(2);
  if (I < 2) {
    b.u16(0).zeros(12);
    return b;
  }
  b.u8(0).u16(0).u8(0).u16(0).u16(0);
  if (I == 2) {
    b.zeros(7);
    return b;
  }
  b.u32(1).u32(2).u8(0);
  if (I > 3) b.u8(0);
  if (I > 4) {
    // The five codes are four characters each with nothing between them, 20 bytes in all. The test
    // reads the first and the last to see that the split falls on every fourth byte.
    if (codes)
      b.u8(0x0A).u8(0).add(std::string("AAAABBBBCCCCDDDDEEEE"));
    else
      b.u8(0);
    b.u16(tick);
  }
  return b;
}

TEST(VehicleStructure, LoggerInformationByVersion) {
  struct Case {
    unsigned I, tick;
    bool codes;
    uint32_t value2;
    uint16_t expectedTick;
    const char* firstCode;
  };
  // Without a code group the first code is the default C1. The second value appears once the
  // version is above 2, and the tick just with version 5, where it is the last field.
  const Case cases[] = {{1, 0, false, 0, 0, "C1"},
                        {2, 0, false, 0, 0, "C1"},
                        {4, 0, false, 2, 0, "C1"},
                        {5, 250, false, 2, 250, "C1"},
                        {5, 0, true, 2, 0, "AAAA"}};
  for (const auto& c : cases) {
    Bytes middle;
    middle.u8(0).u8(0).u8(0x0A).add(LoggerInfo(c.I, c.tick, c.I == 5, c.codes));
    Ttarget_vehicle_struct s;
    ASSERT_TRUE(Parse(vstest::Minimal(1, middle), s)) << c.I;
    const auto& info = s.lunvar_info;
    EXPECT_EQ(info.value_2, c.value2) << c.I;
    EXPECT_EQ(info.time_stamp_tick, c.expectedTick) << c.I;
    // A code such as AAAA fills its four bytes and leaves no room for a terminating zero, so the
    // length search is limited to 4.
    EXPECT_EQ(std::string(info.codes[0].data(), strnlen(info.codes[0].data(), 4)), c.firstCode);
    EXPECT_EQ(info.codes[4][0], c.codes ? 'E' : 'C');
    ASSERT_EQ(info.tables.size(), 1u);
    EXPECT_EQ(info.tables[0].table_number, 7);
    EXPECT_EQ(info.tables[0].outputs, (std::vector<float>{1, 2}));
    if (c.I == 5) {
      EXPECT_EQ(info.alarm_1.enable, 1);
      EXPECT_EQ(info.alarm_1.year, 24);
      EXPECT_EQ(info.alarm_1.second, 58);
    }
  }
}

// ---------------------------------------------------------------- modules and items

std::string WithModule(const Bytes& module) {
  Bytes middle = vstest::BusList({}, {module});
  middle.u8(0).u8(0);
  return vstest::Minimal(2, middle);
}

// Builds a one-shot list of version L with one address and one item, handle 40. Finding that item
// proves that the optional fields before it were skipped correctly. The name exists from version 2
// on, and the byte after the number from version 5 on.
Bytes OneShotList(unsigned L, const std::string& name, unsigned number, uint32_t period) {
  Bytes b;
  b.u8(0).u8(L);
  if (L > 1) b.text(35, name);
  b.u8(number);
  if (L > 4) b.u8(5);
  b.u8(0).u8(7).u32(period).u8(0);
  b.u8(1).u8(0).u8(0).u8(0).u32(0x1000).u16(0).u8(3).u8(0).u8(0).u8(1);
  b.add(vstest::Item(40, "Addr item", "V"));
  if (L > 2) b.u8(0);
  return b;
}

TEST(VehicleStructure, OneShotListPeriodsNamesAndModes) {
  struct Case {
    unsigned L;
    std::string name;
    uint32_t period, expected;
    std::string expectedName;
  };
  // Periods from 500 to 1200000 are kept and others become 1000, so 499 and 1200001 fall just
  // outside. An empty or blank name, or version 1, which stores none, gives OneShotList followed
  // by the list number.
  const Case cases[] = {{5, "", 400, 1000, "OneShotList7"},
                        {5, "Brake", 1200000, 1200000, "Brake"},
                        {3, "Brake", 1200001, 1000, "Brake"},
                        {1, "ignored", 500, 500, "OneShotList7"},
                        {2, "  ", 499, 1000, "OneShotList7"}};
  for (const auto& c : cases) {
    Bytes daq;
    daq.u8(2).u8(0).u8(0).u8(0).u8(0).u8(0).u8(0);  // D = 2, no monitors
    daq.u8(1).add(OneShotList(c.L, c.name, 7, c.period));
    Ttarget_vehicle_struct s;
    ASSERT_TRUE(Parse(WithModule(vstest::Module("M", nullptr, &daq, 0)), s)) << c.L;
    ASSERT_EQ(s.modules[0].one_shot_lists.size(), 1u);
    const auto& l = s.modules[0].one_shot_lists[0];
    EXPECT_EQ(l.period, c.expected) << c.L;
    EXPECT_EQ(FixedTextToString(l.name), c.expectedName) << c.L;
    EXPECT_EQ(l.mode, 1);  // 7 is above 2
    EXPECT_EQ(l.byte_1, c.L > 4 ? 5 : 238);
    ASSERT_EQ(l.addresses.size(), 1u);
    // at() throws when the list is empty, so a lost item shows up as a failed test rather than as
    // a read outside the vector.
    EXPECT_EQ(l.addresses[0].items.at(0).handle, 40);
  }
}

TEST(VehicleStructure, GpsMonitorDefaultsByVersion) {
  struct Case {
    unsigned G;
    uint8_t s1, s4;
    uint16_t word;
  };
  // Version 1 leaves both byte settings and the word at their defaults. Version 2 brings the 21
  // and version 3 the 24 and 0x1234, so each row moves the line between stored and default by one
  // step.
  const Case cases[] = {{1, 255, 255, 0x80F5}, {2, 21, 255, 0x80F5}, {3, 21, 24, 0x1234}};
  for (const auto& c : cases) {
    Bytes daq;
    daq.u8(1).u8(0).u8(0).u8(0).u8(0);  // D = 1, no diagnostic, CCP, CAN monitor, instruments
    daq.u8(0x0A).u8(0).u8(0).u8(c.G);
    if (c.G < 2)
      daq.u16(1).u16(2);
    else
      daq.u8(21).u8(22).u8(23);
    if (c.G > 2) daq.u8(24).u16(0x1234);
    daq.u8(1).u8(0).u8(0).u16(0).u8(1).add(vstest::Item(9, "Lat", "deg", 6)).zeros(4);
    daq.u8(0);
    Ttarget_vehicle_struct s;
    ASSERT_TRUE(Parse(WithModule(vstest::Module("GPS", nullptr, &daq, 0)), s)) << c.G;
    const auto& g = s.modules[0].gps_monitor;
    EXPECT_EQ(g.setting_1, c.s1);
    EXPECT_EQ(g.setting_3, c.G < 2 ? 1 : 23);
    EXPECT_EQ(g.setting_4, c.s4);
    EXPECT_EQ(g.setting_word, c.word);
    EXPECT_EQ(g.entries.at(0).items.at(0).handle, 9);
  }
}

// Builds protocol settings with a CCP group of version K. The lists are pairs of the two values
// stored for each DAQ list. The two u32 fields are right for versions below 14, so K must stay
// below that.
Bytes CcpProtocols(unsigned K, const std::vector<std::pair<unsigned, unsigned>>& lists) {
  Bytes b;
  b.u8(0).u8(0).u8(1);  // protocol bytes, P = 1
  b.u8(0);              // no diagnostic communication
  b.u8(0x0A).u8(K).text(35, "CCP ECU").u16(0);
  // This field is one byte wide up to version 6 and two bytes from version 7 on. The wrong width
  // would shift everything after it by one byte.
  if (K < 7)
    b.u8(0);
  else
    b.u16(0);
  b.u8(0).u8(5).u8(0);
  b.u32(0).u32(0);  // K < 14
  b.u8(static_cast<unsigned>(lists.size()));
  for (const auto& [a, bb] : lists) vstest::CcpDaqList(b, K, 1, "List", a, bb);
  // Version-chained rows.
  if (K > 1) b.u8(1);
  if (K > 2) b.u8(2);
  if (K > 3) b.u8(3).u16(4).u32(5);
  if (K > 4) b.u8(6);
  if (K > 5) b.text(35, "Row five");
  if (K > 7) b.u8(7);
  if (K > 9) b.u8(8).u8(9);
  if (K > 10) b.u8(10).u32(11).u8(12);
  if (K > 11) b.text(35, "Row eleven");
  if (K > 12) b.u8(0).u8(0).u8(0).u8(0);
  // The closing filler does not simply shrink with the version: it is 4 bytes for K = 1, 3 for 2,
  // 2 for 3, then 4 again for K = 4, 3 for 5 to 7, 1 for 8 and none from 9 on.
  if (K == 1 || K == 4)
    b.zeros(4);
  else if (K == 2 || K == 5 || K == 6 || K == 7)
    b.zeros(3);
  else if (K == 3)
    b.zeros(2);
  else if (K == 8)
    b.zeros(1);
  b.u8(0);              // CAN monitor group absent
  b.u8(0).u8(0).u8(0);  // instrumentation, GPS, digital input groups absent
  return b;
}

TEST(VehicleStructure, CcpListChainAndRowDefaults) {
  const std::vector<std::pair<unsigned, unsigned>> lists = {{0, 99}, {5, 7}, {0, 99}, {0, 99}};
  Ttarget_vehicle_struct s;
  Bytes protocols = CcpProtocols(3, lists);
  ASSERT_TRUE(Parse(WithModule(vstest::Module("ECU", &protocols, nullptr, 0)), s));
  const auto& c = s.modules[0].ccp_comm;
  ASSERT_EQ(c.daq_lists.size(), 4u);
  // A list stored with 0 as its first value gets 15 there, and its stored 99 is dropped. Its
  // second value is chained instead: 0, 15 and 30 for the three such lists. The list {5, 7}
  // between them keeps its own values and does not move the chain.
  const unsigned expectB[] = {0, 7, 15, 30};
  const unsigned expectA[] = {15, 5, 15, 15};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(c.daq_lists[i].a, expectA[i]) << i;
    EXPECT_EQ(c.daq_lists[i].b, expectB[i]) << i;
  }
  EXPECT_EQ(c.byte_2, 0);  // 5 is above 1
  // K = 3 stops before row 3: its defaults hold.
  EXPECT_EQ(c.row2, 2);
  EXPECT_EQ(c.row3_word, 500);
  EXPECT_EQ(c.row3_value, 256u);

  struct Case {
    unsigned K;
    uint8_t row6, row7, row8, row10;
  };
  // The versions stand at the steps of the chain: 8 is the first with row 6, 10 the first with
  // rows 7 and 8, and 11 the first with row 10. Below those steps the defaults 0, 1, 0 and 238
  // hold.
  for (const Case k : {Case{1, 0, 1, 0, 238}, Case{8, 7, 1, 0, 238}, Case{9, 7, 1, 0, 238},
                       Case{10, 7, 8, 9, 238}, Case{11, 7, 8, 9, 12}, Case{13, 7, 8, 9, 12}}) {
    Bytes p = CcpProtocols(k.K, {{1, 2}});
    Ttarget_vehicle_struct t;
    ASSERT_TRUE(Parse(WithModule(vstest::Module("ECU", &p, nullptr, 0)), t)) << k.K;
    const auto& cc = t.modules[0].ccp_comm;
    EXPECT_EQ(cc.row6, k.row6) << k.K;
    EXPECT_EQ(cc.row7, k.row7) << k.K;
    EXPECT_EQ(cc.row8, k.row8) << k.K;
    EXPECT_EQ(cc.row10, k.row10) << k.K;
    EXPECT_EQ(FixedTextToString(cc.row11_text), k.K > 11 ? "Row eleven" : "") << k.K;
    // With K = 1 the value 15 is expected although the builder was given 1.
    EXPECT_EQ(cc.daq_lists[0].a, k.K > 1 ? 1 : 15) << k.K;
  }
}

TEST(VehicleStructure, OldAddressMaskAndShiftsHoldForItsItems) {
  Bytes daq;
  daq.u8(1);
  daq.u8(0x0A).zeros(3).u16(0).u16(0).u8(0).zeros(4);     // no PIDs
  daq.u8(0).u8(1).u16(0).u16(0).zeros(4).zeros(5).u8(1);  // address version 1, one address
  daq.u8(0).u8(3).u8(0).u32(0x2000).u16(0).u8(4).u8(0).u8(2);
  // In address version 1 the mask 0xFF and the shifts 3 and 1 belong to the address and replace
  // what its items carry. Item B has type 5, which loses its own shifts in an instrumentation
  // channel, yet here it must end up with 3 and 1 like item A.
  daq.u32(0x00FF).u16(3).u16(1);
  daq.u8(2)
      .add(vstest::Item(1, "A", "", 1, 2, 0xF0F0, 7, 7))
      .add(vstest::Item(2, "B", "", 5, 2, 1, 2, 3));
  daq.zeros(4);
  daq.u8(0).u8(0).u8(0).u8(0).u8(0);
  Ttarget_vehicle_struct s;
  ASSERT_TRUE(Parse(WithModule(vstest::Module("Diag", nullptr, &daq, 0)), s));
  const auto& a = s.modules[0].diag_monitor.addresses.at(0);
  EXPECT_EQ(a.rate, 4);
  for (const auto& item : a.items) {
    EXPECT_EQ(item.mask, 0xFFu);
    EXPECT_EQ(item.left_shift, 3);
    EXPECT_EQ(item.right_shift, 1);
  }
  std::vector<uint16_t> handles;
  // Asking for item 2 returns its neighbour 1 and leaves out 2 itself. Handle 77 belongs to no
  // item, so the lookup reports false.
  EXPECT_TRUE(GetGroupHandles(s, 2, handles));
  EXPECT_EQ(handles, (std::vector<uint16_t>{1}));
  EXPECT_FALSE(GetGroupHandles(s, 77, handles));
}

TEST(VehicleStructure, ItemTypesFiveAndSevenLoseTheirShifts) {
  Bytes daq;
  daq.u8(1).u8(0).u8(0).u8(0);
  daq.u8(0x0A).zeros(3).u16(0).u16(0).u8(1).u8(0).u8(1).u16(0).u8(3);
  // Types 4, 5 and 7 get the same mask and the same shifts 2 and 3. Type 4 is the control that
  // keeps them; types 5 and 7 must drop the shifts but keep the mask.
  daq.add(vstest::Item(1, "a", "", 4, 2, 0xFF, 2, 3))
      .add(vstest::Item(2, "b", "", 5, 2, 0xFF, 2, 3))
      .add(vstest::Item(3, "c", "", 7, 2, 0xFF, 2, 3));
  daq.zeros(4).u8(0).u8(0);
  Ttarget_vehicle_struct s;
  ASSERT_TRUE(Parse(WithModule(vstest::Module("I", nullptr, &daq, 0)), s));
  const auto& items = s.modules[0].inst_monitor.channels.at(0).items;
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0].left_shift, 2);
  EXPECT_EQ(items[0].right_shift, 3);
  for (size_t i : {1u, 2u}) {
    EXPECT_EQ(items[i].left_shift, 0);
    EXPECT_EQ(items[i].right_shift, 0);
    EXPECT_EQ(items[i].mask, 0xFFu);
  }
}

TEST(VehicleStructure, NameOfThirtyFiveCharactersContinuesIntoTheUnit) {
  const std::string name35 = "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345678";
  struct Case {
    std::string unit, name, expectedUnit;
  };
  // When a name fills its 35 characters, a unit that starts with a zero byte continues it up to
  // the next zero, and the real unit follows. In the second row the 14 letters fill the 15-byte
  // unit field; 13 reach the name and no unit is left. The lengths are given because a plain
  // literal would end at its first zero.
  const Case cases[] = {
      {std::string("\0XYZ\0km/h", 9), name35 + "XYZ", "km/h"},
      {std::string("\0abcdefghijklmn", 15), name35 + "abcdefghijklm", ""},
      {"km/h", name35, "km/h"},
  };
  for (const auto& c : cases) {
    Bytes daq;
    daq.u8(1).u8(0).u8(0).u8(0);
    daq.u8(0x0A).zeros(3).u16(0).u16(0).u8(1).u8(0).u8(1).u16(0).u8(1);
    daq.add(vstest::Item(1, name35, c.unit)).zeros(4).u8(0).u8(0);
    Ttarget_vehicle_struct s;
    ASSERT_TRUE(Parse(WithModule(vstest::Module("I", nullptr, &daq, 0)), s));
    std::string name, unit;
    GetItemNameAndUnit(s.modules[0].inst_monitor.channels.at(0).items.at(0).info, name, unit);
    EXPECT_EQ(name, c.name);
    EXPECT_EQ(unit, c.expectedUnit);
  }
  Tdata_item_info_struct shortName;
  // This name ends in zeros before character 35, so a unit with a leading zero must not be taken
  // as its continuation. Both texts are filled up to their full field widths of 35 and 15.
  shortName.name = std::string("Speed") + std::string(30, '\0');
  shortName.unit = std::string("\0XYZ", 4) + std::string(11, '\0');
  std::string name, unit;
  GetItemNameAndUnit(shortName, name, unit);
  EXPECT_EQ(name, "Speed");
  EXPECT_EQ(unit, "XYZ");  // trimmed: the leading zero byte goes
}

TEST(VehicleStructure, DamagedInputFailsWithoutReadingOutside) {
  // Every truncation of a sample, with a check value made to match, fails cleanly. (Cut short
  // enough, the check value lands in the structure version and may ask for a newer reader.)
  BoxRecorder boxes;
  const std::string sample = vstest::SampleStructures()[8];  // 16-bit length
  Bytes fields;
  // Takes off the identification byte and 16-bit length in front and the 4-byte check value
  // behind, 7 bytes together. Wrapping the rest again must give the sample back, which shows that
  // the cuts below damage the fields and not the envelope.
  fields.add(sample.substr(3, sample.size() - 7));
  ASSERT_EQ(vstest::Envelope(fields), sample);
  for (size_t cut = 1; cut < fields.size(); cut += 3) {
    Bytes part;
    part.add(fields.str().substr(0, fields.size() - cut));
    Ttarget_vehicle_struct s;
    ASSERT_FALSE(Parse(vstest::Envelope(part), s)) << cut;
  }
  // Counts that promise more than there is.
  Bytes middle = vstest::BusList({}, {});
  middle.data[2] = static_cast<char>(200);  // 200 buses
  middle.u8(0).u8(0);
  Ttarget_vehicle_struct s;
  EXPECT_FALSE(Parse(vstest::Minimal(1, middle), s));
}

}  // namespace

namespace {

void CollectHandles(const TItemList& items, std::vector<unsigned>& out) {
  for (const auto& i : items) out.push_back(i.handle);
}

// Item handles of a parsed tree in the order the generator lists them.
std::vector<unsigned> TreeHandles(const Ttarget_vehicle_struct& s) {
  std::vector<unsigned> out;
  for (const auto& m : s.modules) {
    for (const auto& p : m.diag_monitor.pids) CollectHandles(p.items, out);
    for (const auto& a : m.diag_monitor.addresses) CollectHandles(a.items, out);
    for (const auto& e : m.ccp_monitor.entries) CollectHandles(e.items, out);
    for (const auto& e : m.can_monitor.messages) CollectHandles(e.items, out);
    for (const auto& c : m.inst_monitor.channels) CollectHandles(c.items, out);
    for (const auto& g : m.gps_monitor.entries) CollectHandles(g.items, out);
    for (const auto& d : m.dig_monitor.inputs) CollectHandles(d.items, out);
    for (const auto& e : m.lin_monitor.messages) CollectHandles(e.items, out);
    // The one-shot lists come last and list addresses before PIDs, the reverse of the diagnostic
    // monitor above. The comparison depends on order, so these loops have to change together with
    // the generator.
    for (const auto& l : m.one_shot_lists) {
      for (const auto& a : l.addresses) CollectHandles(a.items, out);
      for (const auto& p : l.pids) CollectHandles(p.items, out);
    }
  }
  return out;
}

TEST(VehicleStructure, GeneratedStructuresOfRandomVersions) {
  // The seeds are fixed, so the number printed with a failure is enough to build the same
  // structure again.
  for (uint32_t seed = 1; seed <= 400; ++seed) {
    const vstest::Generated g = vstest::RandomStructure(seed);
    Ttarget_vehicle_struct s;
    ASSERT_TRUE(Parse(g.data, s)) << "seed " << seed;
    EXPECT_EQ(s.format_version, g.formatVersion) << seed;
    // A field read with the wrong width shifts the bytes behind it, so matching handles in the
    // right order show that the lists were reached at their true positions.
    ASSERT_EQ(TreeHandles(s), g.handles) << "seed " << seed;
    ASSERT_EQ(s.modules.size(), g.moduleNames.size()) << seed;
    for (size_t i = 0; i < s.modules.size(); ++i)
      EXPECT_EQ(FixedTextToString(s.modules[i].name), g.moduleNames[i]) << seed;
    ASSERT_EQ(s.bus_hdr.buses.size(), g.busNumbers.size()) << seed;
    for (size_t i = 0; i < g.busNumbers.size(); ++i)
      EXPECT_EQ(s.bus_hdr.buses[i].bus_number, g.busNumbers[i]) << seed;
    EXPECT_EQ(s.logger_hdr.events.size(), g.events) << seed;
    // One byte less never parses.
    Ttarget_vehicle_struct t;
    ASSERT_FALSE(Parse(g.data.substr(0, g.data.size() - 1), t)) << seed;
  }
}

}  // namespace
