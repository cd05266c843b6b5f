/*
 * Checks the calibration manager through its public calls: version and range lookups, sign
 * handling of raw codes, the averaging window of each slot, nominal values and points read back
 * from a device. Most tests push samples or point bytes in and then take a snapshot with
 * GetChannelData, which has to be called again after each change. Voltage codes are 18 bits wide
 * with negative values as the bitwise complement, so zero has two forms, and several tests turn on
 * that.
 */
#include "calibration/CalibrationManager.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "CalibrationCodes.h"

namespace {

// Splits both 24-bit numbers into bytes, low byte first, in the order AddSample takes them.
void Feed(TCalibrationManager& m, int slot, uint32_t raw, uint32_t code) {
  m.AddSample(slot, raw & 0xFF, (raw >> 8) & 0xFF, (raw >> 16) & 0xFF, code & 0xFF,
              (code >> 8) & 0xFF, (code >> 16) & 0xFF);
}

TEST(CustomManager, VersionsResolutionRanges) {
  TCalibrationManager m;
  EXPECT_EQ(m.GetResolution(), 1.0);
  m.SetHWVersion(4, 3);
  EXPECT_EQ(m.HWVersionText(), "4.3");
  // Major times 100 plus minor: 4 * 100 + 3.
  EXPECT_EQ(m.HWVersionNumber(), 403);
  EXPECT_DOUBLE_EQ(m.GetResolution(), 0.313036);
  m.SetHWVersion(5, 0);
  // Version 5.0 is not recognised: the text is empty and the resolution falls back to 1.0, though
  // the number is still formed.
  EXPECT_EQ(m.HWVersionText(), "");
  EXPECT_EQ(m.HWVersionNumber(), 500);
  EXPECT_EQ(m.GetResolution(), 1.0);
  double lo = 0, hi = 0;
  m.SetTemperatureUnits(2);
  m.GetTCRange(1, lo, hi);
  // The range is -200 to 400 degrees Celsius in Fahrenheit: -200 * 1.8 + 32 = -328 and 400 * 1.8 +
  // 32 = 752.
  EXPECT_DOUBLE_EQ(lo, -328);
  EXPECT_DOUBLE_EQ(hi, 752);
}

TEST(CustomManager, RawToValueSignHandling) {
  TCalibrationManager m;
  m.SetSignBit(0x800000);
  m.SetScale(0.015625);
  // The qualified name selects the base class version, which takes no slot. All bits set is the
  // complement of 0, so the result is negative zero; comparing with 0 cannot show the sign, hence
  // signbit.
  double v = m.TCustomManager::RawToValue(0xFF, 0xFF, 0xFF, false, false);
  EXPECT_EQ(v, 0);
  EXPECT_TRUE(std::signbit(v));
  m.SetSignBit(0x20000);
  m.SetScale(1);
  // Bit 17 is the sign here and is clear, so the code is the largest positive one.
  EXPECT_EQ(m.TCustomManager::RawToValue(0xFF, 0xFF, 0x01, false, false), 0x1FFFF);
  m.SetSignBit(0x8000);
  EXPECT_EQ(m.TCustomManager::RawToValue(0xFF, 0xFF, 0, false, false), 0);
  // 0x8000 has only the sign bit set; its complement within 15 bits is 0x7FFF, giving -32767 and
  // not -32768.
  EXPECT_EQ(m.TCustomManager::RawToValue(0x00, 0x80, 0, false, false), -32767);
}

TEST(CalibrationManager, SlotsAndSampleWindow) {
  TCalibrationManager m;
  TOneCalibartionData d;
  m.FindChannelByCANID(999, d);
  EXPECT_EQ(d.SlotIndex, 7);
  EXPECT_EQ(d.Name, "ADC7");
  EXPECT_EQ(d.IDText, "0x3E7");
  m.GetChannelData(45, d);
  EXPECT_EQ(d.Name, "TC13");
  EXPECT_EQ(d.CANID, 1013);
  EXPECT_EQ(d.ModuleChannel, d.CANID - 968);
  m.GetChannelData(90, d);
  EXPECT_EQ(d.SlotIndex, -1);
  // The window holds 20 samples, so 19 must not make it ready.
  for (int i = 0; i < 19; ++i) Feed(m, 7, 100, 1000 + i);
  m.GetChannelData(7, d);
  EXPECT_FALSE(d.SampleReady);
  Feed(m, 7, 104, 1019);
  m.GetChannelData(7, d);
  EXPECT_TRUE(d.SampleReady);
  EXPECT_EQ(d.AverageCode, 1010);  // 1009.5, halves to even
  // Raw samples run from 100 to 104.
  EXPECT_EQ(d.RawSpread, 4);
  Feed(m, 7, 5000, 5000);  // ignored while the window waits
  m.GetChannelData(7, d);
  EXPECT_EQ(d.LastRawSample, 104u);
  // Clearing the flag starts a new window, so the next sample is accepted and counted as the
  // first.
  m.ClearSampleReady(7);
  Feed(m, 7, 5000, 5000);
  m.GetChannelData(7, d);
  EXPECT_EQ(d.LastRawSample, 5000u);
  EXPECT_EQ(d.SampleCount, 1);
}

TEST(CalibrationManager, MixedSignWindowAverage) {
  TCalibrationManager m;
  // Ten codes of +3 and ten of -5: -1 on average, in the module's negative code.
  for (int i = 0; i < 20; ++i) Feed(m, 0, 0, i < 10 ? 3 : calcode::EncodeVoltageCode(-5));
  TOneCalibartionData d;
  m.GetChannelData(0, d);
  EXPECT_EQ(d.AverageCode, static_cast<int32_t>(calcode::EncodeVoltageCode(-1)));
  EXPECT_TRUE(m.NegativeAverage());
  m.ClearSampleReady(0);
  // Ten of +5 and ten of -5 cancel out.
  for (int i = 0; i < 20; ++i) Feed(m, 0, 0, i < 10 ? 5 : calcode::EncodeVoltageCode(-5));
  m.GetChannelData(0, d);
  EXPECT_EQ(d.AverageCode, 0x3FFFF);  // exactly 0: negative zero
  EXPECT_TRUE(m.NegativeAverage());
}

TEST(CalibrationManager, NominalsTextsAndColumns) {
  TCalibrationManager m;
  EXPECT_EQ(m.GetNominalText(0, 8, false), "   +40 V");
  EXPECT_EQ(m.GetNominalText(0, 4, false), "     0 V");
  // With the last argument true the index is a column and not a place in the nominal list: column
  // 3 holds +12 V by default, while list index 3 is -9 V.
  EXPECT_EQ(m.GetNominalText(0, 3, true), "   +12 V");
  const int defaults[4] = {-12, -9, 9, 12};
  for (int c = 0; c < 4; ++c) EXPECT_EQ(m.GetColumnNominal(0, c), defaults[c]);
  EXPECT_EQ(m.GetColumnNominal(8, 0), -50);
  // The flags select nominals by list index. Only index 2, -12 V, is chosen here, so it fills all
  // four columns.
  m.ApplyNominalSettings({0, 0, 1, 0, 0, 0, 0, 0, 0}, 4);
  for (int c = 0; c < 4; ++c) EXPECT_EQ(m.GetColumnNominal(0, c), -12);
  m.ApplyNominalSettings({1, 0, 0, 0, 0, 0, 0, 0, 1}, 5);
  EXPECT_EQ(m.GetColumnNominal(8, 0), -100);
  // Two nominals are chosen, the first and the last, and the last one is repeated in the remaining
  // columns.
  EXPECT_EQ(m.GetColumnNominal(8, 1), 1200);
  EXPECT_EQ(m.GetColumnNominal(8, 3), 1200);
  // The padding differs from what GetNominalText produces, so the match must not depend on leading
  // spaces.
  m.SetNominalByText(0, "  +12 V");
  TOneCalibartionData d;
  m.GetChannelData(0, d);
  EXPECT_EQ(d.ChosenNominal, 6);
  m.SetNominalByText(0, "-12 V");
  m.GetChannelData(0, d);
  EXPECT_EQ(d.ChosenNominal, 2);
}

// The allowance is wider for the thermocouple model: its limit lies between 104.2 and 104.4,
// against 102.7 to 102.9 otherwise.
TEST(CalibrationManager, NearNominalAllowance) {
  struct Case {
    double value;
    bool model;
    bool near;
  } cases[] = {
      {102.7, false, true}, {102.9, false, false}, {104.2, true, true}, {104.4, true, false}};
  for (const Case& c : cases) {
    TCalibrationManager m;
    m.ThermocoupleModel = c.model;
    // 64 counts per degree: TC0 measures the value through a window of equal codes.
    uint32_t code = static_cast<uint32_t>(std::lround(c.value * 64));
    for (int i = 0; i < 20; ++i) Feed(m, 8, 0, code);
    EXPECT_EQ(m.IsMeasuredNearNominal(8, 4), c.near) << c.value << " model " << c.model;
  }
}

// A value written is read back as the same value: every nominal code, and every window of
// mixed-sign codes, decodes within one count of what was encoded.
TEST(CalibrationManager, NegativeVoltageCodesReadBackAsWritten) {
  TCalibrationManager m;
  m.SetHWVersion(4, 3);
  double unknown = 0;
  m.OnUnknownPoint = [&](int32_t, int32_t, double n) { unknown = n; };
  for (int idx = 0; idx < 9; ++idx) {
    m.ResetData(true, -1, true);
    m.SetNominalIndex(0, idx);
    m.SetPointColumn(1);
    uint8_t n0, n1, n2;
    m.SetCalibrationPoint(0, 0, 0, 0, n0, n1, n2);
    // The same bytes serve as measured and nominal code, so the point must land on the nominal it
    // was made from.
    m.StoreDevicePoint(0, 1, n0, n1, n2, n0, n1, n2);
    TOneCalibartionData d;
    m.GetChannelData(0, d);
    int nominal = m.GetNominal(0, idx);
    EXPECT_EQ(d.Points[idx].Column, 1) << nominal;
    // Values are in millivolts and nominals in volts. A code is a whole number, so one resolution
    // step of error is allowed.
    EXPECT_NEAR(d.Points[idx].Value, nominal * 1000.0, m.GetResolution()) << nominal;
  }
  EXPECT_EQ(unknown, 0);
  // A fixed seed keeps the trials the same on each run.
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> count(-0x1FFFF, 0x1FFFF);
  for (int trial = 0; trial < 300; ++trial) {
    m.ResetData(false, -1, false);
    int64_t sum = 0;
    // The spread grows from 1, where all codes are equal, to 14951. The remainder keeps its sign,
    // so codes fall on both sides of the base.
    int base = count(rng) / 2, spread = 1 + trial * 50;
    for (int i = 0; i < 20; ++i) {
      int n = std::clamp(base + count(rng) % spread, -0x1FFFF, 0x1FFFF);
      sum += n;
      Feed(m, 0, 0, calcode::EncodeVoltageCode(n));
    }
    TOneCalibartionData d;
    m.GetChannelData(0, d);
    // The average is rounded to a whole code, hence the tolerance of one count.
    EXPECT_NEAR(calcode::DecodeVoltageCode(d.AverageCode), sum / 20.0, 1.0) << trial;
  }
}

TEST(CalibrationManager, MinusTwelveVoltsOnHardware43) {
  TCalibrationManager m;
  m.SetHWVersion(4, 3);
  m.SetNominalIndex(0, 2);
  uint8_t n0, n1, n2;
  m.SetCalibrationPoint(0, 0, 0, 0, n0, n1, n2);
  EXPECT_EQ(m.RawToValue(0, n0, n1, n2, true, true) / 1000, -12);
  // A 24-bit sign-extended form of the same code reads the same.
  EXPECT_EQ(m.RawToValue(0, n0, n1, n2 | 0xFC, true, true) / 1000, -12);
}

TEST(CalibrationManager, PointsReadBackAndUnknown) {
  TCalibrationManager m;
  m.SetHWVersion(4, 3);
  std::vector<double> unknown;
  m.OnUnknownPoint = [&](int32_t, int32_t, double n) { unknown.push_back(n); };
  // 3000 / 0.313036 rounds to 9584, which reads back as about 3000.14 mV and is reported as 3 V.
  uint32_t three = calcode::EncodeVoltageCode(std::lround(3000 / 0.313036));
  m.StoreDevicePoint(0, 2, 0, 0, 0, three & 0xFF, (three >> 8) & 0xFF, three >> 16);
  ASSERT_EQ(unknown.size(), 1u);
  EXPECT_EQ(unknown[0], 3);
  // A nominal outside the list is only reported, and no point is kept.
  EXPECT_EQ(m.GetValidPointCount(0), 0);
  uint32_t nine = calcode::EncodeVoltageCode(-std::lround(9000 / 0.313036));
  m.StoreDevicePoint(0, 2, nine & 0xFF, (nine >> 8) & 0xFF, nine >> 16, nine & 0xFF,
                     (nine >> 8) & 0xFF, nine >> 16);
  TOneCalibartionData d;
  m.GetChannelData(0, d);
  EXPECT_EQ(d.State, 3);
  // -9 V is index 3 in the nominal list. The column is the one passed in, even though column 2
  // stands for +9 V by default.
  EXPECT_EQ(d.Points[3].Column, 2);
  EXPECT_TRUE(m.IsPointInDevice(0, 2));
  EXPECT_EQ(m.GetColumnGrade(0, 2), 1);
  // 255 is the grade of a column without a point.
  EXPECT_EQ(m.GetColumnGrade(0, 3), 255);
  EXPECT_EQ(m.GetValidPointCount(0), 1);
  m.BeginPointCalibration(0, 2);
  // Starting a calibration withdraws the mark that the device holds this point.
  EXPECT_FALSE(m.IsPointInDevice(0, 2));
  m.ResetData(true, 0, false);
  EXPECT_EQ(m.GetValidPointCount(0), 0);
}

}  // namespace
