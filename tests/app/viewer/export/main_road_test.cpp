// The whole road of live measurements into export files: a simulated module sends its
// measurement frames on the virtual bus; the CAN library stand-in reads them; each channel's
// live pin converts and records them in its live PIN channel; the PIN set goes out as CSV and
// as the MAT channel structure; Python (csv, scipy) reads the module's values back.
#include <cstring>

#include "ExportTestSupport.h"
#include "canlib_standin.h"
#include "sim/SimModule.h"
#include "vbus/hardware.h"
#include "viewer/formats/OrvathPIN.h"
#include "viewer/scope/CFramePinSource.h"
#include "win/clock.h"
#include "win/library.h"

using namespace exporttest;

namespace {

class MainRoadExport : public ExportTest {
 protected:
  void SetUp() override {
    ExportTest::SetUp();
    lib_ = win::LoadLibrary("dlls\\canlib32.dll");
    ASSERT_NE(lib_, nullptr);
    init_ = win::GetProcAddressAs<canInitializeLibrary_t>(lib_, "canInitializeLibrary");
    open_ = win::GetProcAddressAs<canOpenChannel_t>(lib_, "canOpenChannel");
    params_ = win::GetProcAddressAs<canSetBusParams_t>(lib_, "canSetBusParams");
    on_ = win::GetProcAddressAs<canBusOn_t>(lib_, "canBusOn");
    ioctl_ = win::GetProcAddressAs<canIoCtl_t>(lib_, "canIoCtl");
    read_ = win::GetProcAddressAs<canRead_t>(lib_, "canRead");
    close_ = win::GetProcAddressAs<canClose_t>(lib_, "canClose");
    unload_ = win::GetProcAddressAs<canUnloadLibrary_t>(lib_, "canUnloadLibrary");
    ASSERT_TRUE(init_ && open_ && params_ && on_ && ioctl_ && read_ && close_ && unload_);
    vbus::HardwareChannel c;
    c.busChannel = "export-road";
    c.cardType = canHWTYPE_LEAF;
    c.transceiverType = canTRANSCEIVER_TYPE_HS;
    c.deviceName = "Kvaser Leaf Light HS";
    c.manufacturer = "KVASER AB";
    c.defaultBitRate = 500000;
    vbus::SetHardware("canlib", {c});
    init_();
  }
  void TearDown() override {
    if (unload_) unload_();
    vbus::ClearHardware("canlib");
    if (lib_) win::FreeLibrary(lib_);
    ExportTest::TearDown();
  }

  win::HMODULE lib_ = nullptr;
  canInitializeLibrary_t init_ = nullptr;
  canOpenChannel_t open_ = nullptr;
  canSetBusParams_t params_ = nullptr;
  canBusOn_t on_ = nullptr;
  canIoCtl_t ioctl_ = nullptr;
  canRead_t read_ = nullptr;
  canClose_t close_ = nullptr;
  canUnloadLibrary_t unload_ = nullptr;
};

TEST_F(MainRoadExport, ModuleFramesThroughLivePinsIntoCsvAndMat) {
  sim::SimModuleConfig mc;
  mc.channel = "export-road";
  sim::SimModule module(mc);
  const canHandle h = open_(0, canOPEN_REQUIRE_INIT_ACCESS);
  ASSERT_GE(h, 0);
  ASSERT_EQ(params_(h, canBITRATE_500K, 0, 0, 0, 0, 0), canOK);
  uint32_t scale = 1000;  // time stamps in ms
  ASSERT_EQ(ioctl_(h, canIOCTL_SET_TIMER_SCALE, &scale, sizeof scale), canOK);
  ASSERT_EQ(on_(h), canOK);

  // ADC 0 and ADC 1 of the module's first group (0x181: four Intel words every 100 ms).
  TTester adc0(nullptr), adc1(nullptr);
  struct Pin {
    TTester& T;
    const char* Name;
    const char* Formula;
    int Byte;
  };
  Pin pins[] = {{adc0, "ADC 0", "0.5*x+1", 0}, {adc1, "ADC 1", "2*x-3", 2}};
  for (Pin& p : pins) {
    p.T.SetItemLabel(p.Name);
    p.T.SetItemUnits("mV");
    p.T.AData().SetDataType("Unsigned Word");
    p.T.AData().SetConversionKind("Algebric");
    p.T.AData().SetFormula(p.Formula);
    p.T.SampleIntervalMs = 100;
    p.T.ConfigureLiveChannel();
    p.T.LiveActive = true;
  }

  // One set of both channels, as the online scope holds them, switched online.
  TPinSignalSet both(adc0.LiveChannel()->Reader);
  ASSERT_EQ(both.AddLiveChannel(adc0.LiveChannel()), 0);
  ASSERT_EQ(both.AddLiveChannel(adc1.LiveChannel()), 1);
  both.SetOnlineMode(true);

  // Two seconds of the bus, read as the online view reads it.
  win::Sleep(2050);
  struct Sample {
    uint32_t Time;
    uint16_t Raw[2];
  };
  std::vector<Sample> frames;
  int32_t id;
  uint8_t data[8];
  uint32_t dlc, flags, time;
  while (read_(h, &id, data, &dlc, &flags, &time) == canOK) {
    if (id != 0x181 || dlc != 8) continue;
    Sample s{time,
             {static_cast<uint16_t>(data[0] | data[1] << 8),
              static_cast<uint16_t>(data[2] | data[3] << 8)}};
    frames.push_back(s);
  }
  close_(h);
  ASSERT_GE(frames.size(), 19u);
  const uint32_t t0 = frames[0].Time;
  for (const Sample& s : frames)
    for (int k = 0; k < 2; ++k) {
      TTester& t = pins[k].T;
      const uint16_t raw = s.Raw[k];
      t.AData().RawBytes = {static_cast<uint8_t>(raw), static_cast<uint8_t>(raw >> 8)};
      const double value = t.LiveChannel()->Conversion->Value(raw);
      t.AddSample((s.Time - t0) / 1000.0, value);
      t.SetValue(value);
      t.WriteRawSample();
    }
  for (Pin& p : pins) ASSERT_TRUE(p.T.LiveChannel()->FlushFile());
  // The module's readings move on by 16 with every frame; ADC 1 reads 1000 above ADC 0.
  std::string expected;
  char line[96];
  for (const Sample& s : frames) {
    EXPECT_EQ(s.Raw[1], static_cast<uint16_t>(s.Raw[0] + 1000));
    std::snprintf(line, sizeof line, "%.3f %g %g\n", (s.Time - t0) / 1000.0, 0.5 * s.Raw[0] + 1,
                  2.0 * s.Raw[1] - 3);
    expected += line;
  }
  for (size_t i = 1; i < frames.size(); ++i) EXPECT_EQ(frames[i].Raw[0] - frames[i - 1].Raw[0], 16);

  // Going offline ends the recorded span of both channels.
  both.SetOnlineMode(false);
  ASSERT_EQ(both.GetSignal(0)->RecordCount, frames.size());

  ASSERT_EQ(Conv.ExportToFile(Dir + "/road.csv", ofCsv, nullptr, nullptr, nullptr, &both, -1, false,
                              true),
            1);
  EXPECT_EQ(Python(R"(
import sys, csv
rows = list(csv.reader(open(sys.argv[1], newline='')))
print(rows[1][1:], rows[4][1:])
for r in rows[5:]:
    print('%.3f %g %g' % (float(r[0]), float(r[1]), float(r[2])))
)",
                   Dir + "/road.csv"),
            "['ADC 0', 'ADC 1'] ['mV', 'mV']\n" + expected);

  bool fresh;
  ASSERT_TRUE(Conv.ExecuteExportOptions(ofMatlabStructure, 240, 100, 0, fresh));
  ASSERT_EQ(Conv.ExportToFile(Dir + "/road.mat", ofMatlabStructure, nullptr, nullptr, nullptr,
                              &both, -1, false, true),
            1);
  std::string mat;
  for (const Sample& s : frames) {
    std::snprintf(line, sizeof line, "%g %g\n", 0.5 * s.Raw[0] + 1, 2.0 * s.Raw[1] - 3);
    mat += line;
  }
  EXPECT_EQ(Python(R"(
import sys, scipy.io
s = scipy.io.loadmat(sys.argv[1], squeeze_me=True)['road']
print(s['chname'][0], s['chname'][1], s['samplerate'][0], s['yunits'][0].strip())
for a, b in zip(s['data'][0], s['data'][1]):
    print('%g %g' % (a, b))
)",
                   Dir + "/road.mat"),
            "ADC 0 ADC 1 10 mV\n" + mat);
}

}  // namespace
