// The calibration run bound to the main window: its frames go through the window's command
// wrappers with their waits and identifiers, and traced frames reach the real managers.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>

#include "module/MainForm.h"
#include "process.h"
#include "vcl/IniFiles.h"
#include "vcl/SysUtils.h"
#include "win/clock.h"

namespace {

struct CalSent {
  std::array<uint8_t, 8> data;
  int32_t id, timeoutMs;
};
std::vector<CalSent> gCalSent;
std::deque<std::array<uint8_t, 8>> gCalReplies;

// Takes the place of the channel's send and copies the record's bytes, identifier and wait into
// gCalSent. It returns 1 for every frame, so in these tests a command fails through a missing
// reply, not a failed send.
uint8_t CalSend(BusMessageRecord m) {
  CalSent s{};
  std::memcpy(s.data.data(), m.Data, 8);
  s.id = m.TransmitId;
  s.timeoutMs = m.TimeoutMs;
  gCalSent.push_back(s);
  return 1;
}
// Hands out the queued replies first in, first out, whatever was sent, so a test queues a reply
// before its command. With an empty queue it lets the whole timeout pass on the win clock and
// returns 0.
uint8_t CalRead(BusMessageRecord* m, int32_t timeout) {
  if (gCalReplies.empty()) {
    win::Sleep(static_cast<win::DWORD>(timeout));
    return 0;
  }
  std::memcpy(m->Data, gCalReplies.front().data(), 8);
  gCalReplies.pop_front();
  m->Length = 8;
  return 1;
}
void CalText(StatusTextCallback) {}
uint8_t CalReceive(ReceiveCallback) { return 1; }
void CalRecords(ModuleRecordsCallback) {}
void CalReflash(ReflashStatusCallback) {}

struct CalibrationBinding : testing::Test {
  void SetUp() override {
    // The recordings are globals and outlive a fixture, so frames or replies left by one test
    // would otherwise show up in the next.
    gCalSent.clear();
    gCalReplies.clear();
    imports.Sevrik.SendSimpleMessageToCANChannel = CalSend;
    imports.Sevrik.ReadSimpleMessageFromCANChannel = CalRead;
    imports.Halcomb.SendNewInterfaceMessage = CalText;
    imports.Halcomb.SendCallBackToQuenby = CalReceive;
    imports.Lintorn.DllRcvCallBack = CalRecords;
    imports.Ambrett.ReflashStatusCallBack = CalReflash;
    form = std::make_unique<TfrmMain>(nullptr);
    form->CreateInterfaceManager(imports, "/nonexistent");
    form->ecbNodeID->SetText("5");
    form->StatusLogEnabled = true;
    form->CalibrationManager = std::make_unique<mainmgr::TCalibrationManager>();
    form->ConvTableManager = std::make_unique<mainmgr::TConvTableManager>(TFolders{});
    // Binding follows the creation of both managers, because it is what ties them to the form.
    form->BindCalibrationManagers();
  }
  ProgramImports imports;
  std::unique_ptr<TfrmMain> form;
};

TEST_F(CalibrationBinding, RunFramesGoThroughTheWindowsWrappers) {
  ASSERT_TRUE(form->CalibrationLink && form->CalibrationSession);
  auto* grid = form->Find<vcl::TStringGrid>("asgCalTable");
  ASSERT_TRUE(grid);
  EXPECT_EQ(grid->Cells(0, 0), " Channel");
  EXPECT_EQ(grid->Cells(1, 0), " Nominal 1");
  // Row 0 holds the headings, so entries 16 and 85 lie in rows 17 and 86; a height of 0 hides
  // them.
  EXPECT_EQ(grid->RowHeights(16 + 1), 0);
  EXPECT_EQ(grid->RowHeights(85 + 1), 0);
  TCalRunLink& link = *form->CalibrationLink;
  TCalFrame reply{};
  gCalReplies.push_back({240, 0, 6, 3, 0x20, 0, 0, 0});
  ASSERT_TRUE(link.Command({240, 6, 5, 2}, 500, reply));
  EXPECT_EQ(reply[3], 3);
  EXPECT_EQ(reply[4], 0x20);
  ASSERT_EQ(gCalSent.size(), 1u);
  EXPECT_EQ(gCalSent[0].id, 0x7E5);
  EXPECT_EQ(gCalSent[0].timeoutMs, 500);
  // The start goes with 50 ms, the flash with the default wait; a missing reply is no reply.
  EXPECT_FALSE(link.Command({240, 1, 5}, 50, reply));
  EXPECT_EQ(gCalSent.back().timeoutMs, 50);
  gCalReplies.push_back({240, 0, 2, 0, 0, 0, 0, 0});
  EXPECT_TRUE(link.Command({240, 2, 5}, 2000, reply));
  EXPECT_EQ(gCalSent.back().timeoutMs, 2000);
  // Point data on 0x2F3, then the command identifiers again.
  link.PointData({3, 1, 2, 3, 4, 5, 6, 0});
  EXPECT_EQ(gCalSent.back().id, 0x2F3);
  EXPECT_EQ(gCalSent.back().data, (std::array<uint8_t, 8>{3, 1, 2, 3, 4, 5, 6, 0}));
  // The identifier is state kept in Exchange between calls: if 0x2F3 stayed there after the point
  // data, the next command would go out under it.
  EXPECT_EQ(form->Exchange.TransmitId, 0x7E5);
  link.Status("Load Calibration", "Calibration table was loaded.", 5);
  EXPECT_EQ(form->asgStatusMessages->Cells(3, form->StatusLineCount()), "Calibration table was loaded.");
}

TEST_F(CalibrationBinding, TracedFramesReachTheManagers) {
  form->CalibrationMode = true;
  TraceFrameRecord f{};
  f.Id = 992 + 2;  // ADC2's calibration samples
  f.Length = 8;
  f.Data[1] = 0x10;
  f.Data[4] = 0x40;
  // One whole window of identical frames, so the average has to equal the single code 0x40.
  for (int i = 0; i < kCalSamplesPerWindow; ++i) form->FeedTraceFrame(f);
  TOneCalibartionData d;
  form->CalibrationManager->GetChannelData(2, d);
  EXPECT_TRUE(d.SampleReady);
  EXPECT_EQ(d.AverageCode, 0x40);
  // Out of calibration mode the measurement frames go to the conversion tables.
  form->CalibrationMode = false;
  form->MeasurementRunning = true;
  mainmgr::TConvTableManager& conv = *form->ConvTableManager;
  conv.SetChannelInfo(8, 0x281, 0, 0);  // TC0
  conv.SetCurrentChannel(8);
  TraceFrameRecord m{};
  m.Id = 0x281;
  m.Length = 8;
  // Taken low byte first, 0x40 and 0x06 make 0x0640, which is 1600; the expected 100 is a
  // sixteenth of that.
  m.Data[0] = 0x40;
  m.Data[1] = 0x06;
  form->FeedTraceFrame(m);
  EXPECT_DOUBLE_EQ(conv.Measured, 100);
}

TEST_F(CalibrationBinding, StoredNominalsTakeEffectAtStart) {
  const std::string ini = orvtest::MakeTempDir("calnominals") + "/ini/";
  vcl::ForceDirectories(ini);
  {
    vcl::TMemIniFile f(ini + "nominal.ini");
    f.WriteInteger("ADC0", "VAL", -35);
    f.WriteInteger("ADC0", "USE", 1);
    // The memory ini file reaches the disk only with this call, and the form reads it from there.
    f.UpdateFile();
  }
  form->Folders.IniFolder = ini;
  // SetUp has already bound the managers without this folder, so the stored nominals are picked up
  // by binding again, after the file is written and the folder set.
  form->BindCalibrationManagers();
  EXPECT_EQ(form->CalibrationManager->GetNominalValue(skADC, 0, false), -35);
  EXPECT_EQ(form->CalibrationManager->GetColumnNominal(0, 0), -35);
}

}  // namespace
