// The main road on the real driver and diagnostic library, the stand-in CAN library and a
// simulated module at 500 kbit/s: start-up opens the adapter of devices.ini, the receive
// callback is the main window's, an inquiry returns the module's serial with its status lines,
// and the CAN trace brings the module's frames while the loop pumps.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <memory>

#include "DriverFixture.h"
#include "mainwindow/MainForm.h"
#include "PumpFor.h"
#include "process.h"
#include "sim/SimModule.h"
#include "module/ProgramImports.h"
#include "win/library.h"
#include "win/messages.h"

namespace {

// Each record is copied before the real call, so the checks see what the manager passed in,
// whatever the driver does with the record afterwards.
std::vector<AdapterInitRecord> gInits;
// Must be set before the first RecordingInit call, which forwards to it unconditionally.
Sevrik_DR_Init_Device gRealInit = nullptr;
uint32_t RecordingInit(AdapterInitRecord* r) {
  gInits.push_back(*r);
  return gRealInit(r);
}

// Counts measurement frames only; calibration samples are accepted and dropped.
struct CountingConsumer : TfrmMain::ITraceConsumer {
  bool AddCalibrationSample(const TraceFrameRecord&) override { return true; }
  void ProcessMeasurementFrame(const TraceFrameRecord&) override { ++frames; }
  int frames = 0;
};

// The stages build on each other and cannot be reordered: hardware and module, libraries, adapter,
// device choice, inquiry, trace, and last the time-outs, which need the module gone.
TEST(MainRoad, StartUpOpensTheLeafAndAnInquiryReadsTheModule) {
  const std::string bus = sevriktest::TestChannel();
  // The leaf and the module below use the same channel name, which puts them on one bus.
  vbus::SetHardware("canlib", {sevriktest::Leaf(bus)});
  sim::SimModuleConfig config;
  config.channel = bus;
  config.bitRate = 500000;
  config.serial = 0x12345678;
  config.nodeId = 1;
  // Held by pointer so that the module can be taken off the bus halfway through the test.
  auto module = std::make_unique<sim::SimModule>(config);

  // The program's folder: the real libraries and the no-device Ambrett and Lintorn.
  const std::string folder = orvtest::MakeTempDir("road");
  const std::string out = win::GetProgramFolder() + "/..";
  ASSERT_EQ(::symlink((out + "/Sevrik.so").c_str(), (folder + "/Sevrik.so").c_str()), 0);
  ASSERT_EQ(::symlink((out + "/Halcomb.so").c_str(), (folder + "/Halcomb.so").c_str()), 0);
  ASSERT_EQ(::symlink((std::string(START_FIXTURES) + "/complete/Ambrett.so").c_str(),
                      (folder + "/Ambrett.so").c_str()),
            0);
  ASSERT_EQ(::symlink((std::string(START_FIXTURES) + "/complete/Lintorn.so").c_str(),
                      (folder + "/Lintorn.so").c_str()),
            0);
  ProgramImports imports;
  std::string error;
  ASSERT_TRUE(BindProgramImports(folder, imports, error)) << error;
  // The swap comes before the manager is given the table, so that its opening of the adapter
  // passes through RecordingInit.
  gRealInit = imports.Sevrik.DR_Init_Device;
  imports.Sevrik.DR_Init_Device = RecordingInit;

  const std::string ini = orvtest::MakeTempDir("ini");
  // The temporary stream closes at the end of the statement, so the file is complete before the
  // manager is given its folder.
  std::ofstream(ini + "/devices.ini")
      << "[Kvaser Leaf Light HS]\nACTIVE=ON\nACTIVE_1=1\nRATE_1=500\n";
  auto form = std::make_unique<TfrmMain>(nullptr);
  form->SetStatusLogEnabled(true);
  form->CreateInterfaceManager(imports, ini);
  form->InterfaceManager->InitAdapters(form->AdapterSettings, -1);
  form->InterfaceManager->TraceCallback = OnCanTrace;
  ASSERT_EQ(gInits.size(), 1u);
  const AdapterInitRecord r = gInits[0];
  // The plus turns each field into a plain temporary, so EXPECT_EQ binds no reference into the
  // record and a byte-sized field prints as a number.
  EXPECT_EQ(+r.AdapterType, 1);
  EXPECT_EQ(+r.SubMode, 1);
  EXPECT_EQ(+r.IdMode, 0);
  EXPECT_EQ(+r.Channel1, 0);
  EXPECT_EQ(+r.Channel2, -1);
  // RATE_1 is in kbit/s and the record in bit/s: 500 becomes 500000. The second channel, absent
  // from the file, gets -1 and rate 0.
  EXPECT_EQ(+r.BitRate1, 500000u);
  EXPECT_EQ(+r.BitRate2, 0u);
  EXPECT_TRUE(form->AdapterSettings[1].Channel1On) << "opened";
  EXPECT_EQ(form->ecbBitRate->Text(), "500 kbit/s");

  form->InterfaceManager->QueryAdapterChannels(form->AdapterSettings, form->Devices);
  form->InterfaceManager->UpdateDeviceStates(form->AdapterSettings, form->Devices);
  form->FindActiveDevice();
  ASSERT_EQ(form->CurrentAdapterType, 1);
  form->PrepareCommandRecord(0x7E5);
  form->ecbNodeID->SetText("1");

  // 93 is 0x5D, the first byte of the request's status line below.
  ASSERT_TRUE(form->SendInquiry(93, 0, 0, 0));
  const auto& reply = form->Exchange.ReplyBytes;
  EXPECT_EQ(reply[0], 93);
  // The serial comes low byte first: 78 56 34 12. The top byte is widened before the shift, since
  // 0x80 or more shifted by 24 as an int would run into the sign bit.
  EXPECT_EQ(reply[1] | reply[2] << 8 | reply[3] << 16 | uint32_t(reply[4]) << 24, 0x12345678u);
  EXPECT_EQ(reply[5], 1) << "the node";
  packs::TAdvStringGrid& g = *form->asgStatusMessages;
  ASSERT_GE(form->StatusLineCount(), 2);
  // Row 0 is the header; row 1 holds the request on 0x07E5 and row 2 the reply on 0x07E4.
  EXPECT_EQ(g.Cells(1, 1), "0x07E5");
  EXPECT_EQ(g.Cells(2, 1), "5D 00 00 00 00 00 00 00 ");
  EXPECT_EQ(g.Cells(3, 1), "Inquire Serial Number");
  EXPECT_EQ(g.GetImageIdx(0, 1), StatusKindIcon(2));
  EXPECT_EQ(g.Cells(1, 2), "0x07E4");
  EXPECT_EQ(g.Cells(3, 2), "");
  ASSERT_EQ(form->ReceivedReplies.size(), 1u);
  form->TakeReplyFrames(false);
  ASSERT_EQ(form->AllNodeReplies.size(), 1u);
  // Index 4 is the serial's highest byte, 0x12 of 0x12345678.
  EXPECT_EQ(form->AllNodeReplies[0][4], 0x12);

  // The module's periodic frames reach the trace callback while the loop pumps.
  CountingConsumer consumer;
  form->TraceConsumer = &consumer;
  form->MeasurementRunning = true;
  const TDeviceRec device = form->Devices[static_cast<size_t>(form->CurrentDeviceIndex)];
  form->InterfaceManager->StartCanTrace(true, device, false);
  PumpFor(1500);
  EXPECT_TRUE(form->TraceSeen);
  EXPECT_GT(consumer.frames, 0);
  form->InterfaceManager->StartCanTrace(false, device, false);
  // Frames already under way at the stop may still arrive; they are drained before the count is
  // taken.
  PumpFor(100);
  const int stopped = consumer.frames;
  // As long as the run that did bring frames, so an unchanged count means silence and not too
  // short a wait.
  PumpFor(1500);
  EXPECT_EQ(consumer.frames, stopped) << "no frames after the stop";
  // The form holds a bare pointer to a local object, so it is detached once the counting is over.
  form->TraceConsumer = nullptr;

  // With the module gone, the waits the wrappers fix run out on the driver.
  module.reset();
  // Each wait must last its own time and less than 500 ms more. 0x5E thus ends before 1000 ms,
  // while 0x5F takes at least 2000 although it goes through SendCommand500ms.
  const struct {
    uint8_t cmd;
    uint32_t atLeast;
  } waits[] = {{0x5F, 2000}, {0x5E, 500}};
  for (const auto& w : waits) {
    const uint32_t start = win::GetTickCount();
    EXPECT_FALSE(form->SendCommand500ms(w.cmd));
    // Unsigned subtraction stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10 gives
    // 32.
    const uint32_t took = win::GetTickCount() - start;
    EXPECT_GE(took, w.atLeast) << int(w.cmd);
    EXPECT_LT(took, w.atLeast + 500) << int(w.cmd);
    EXPECT_EQ(g.Cells(3, form->StatusLineCount()), "NOT responding");
  }
  // Taken down from the top: the device is closed while the form still exists, and the simulated
  // hardware goes last.
  imports.Sevrik.CloseDevice(1);
  form.reset();
  vbus::ClearHardware("canlib");
}

}  // namespace
