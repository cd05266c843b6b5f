// The logger USB library against the simulated front ends: opening with the firmware download,
// enumeration, bounded reads, writes that do not complete, the stop flag, and the loaders.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "Gorvale.h"
#include "GorvaleFixture.h"
#include "IntelHex.h"
#include "Lintorn.h"
#include "PackedRecord.h"
#include "process.h"
#include "sim/LoggerFrontEnd.h"
#include "sim/ThermoModule.h"
#include "usb/cypress.h"
#include "usb/sim.h"
#include "win/clock.h"
#include "win/imports.h"
#include "win/library.h"
#include "win/sync.h"
#include "win/threads.h"

namespace {

namespace fs = std::filesystem;
using usb::sim::Bus;
using usb::sim::LogEntry;

std::string OutFolder() {
  char cwd[4096];
  // Taken once, at the first call, and kept for the rest of the process. That call has to come
  // while the working directory is still the one that holds the libraries.
  static const std::string path = ::getcwd(cwd, sizeof cwd);
  return path;
}

// A record's handle, read by value (the record is packed).
uint32_t H(const LoggerInfo& r) { return orv::ByValue(r.handle); }

std::string Cwd() {
  char cwd[4096];
  // Asked anew at each call, unlike OutFolder, so that a test can compare the directory before and
  // after a library call. A failure gives an empty string.
  return ::getcwd(cwd, sizeof cwd) ? cwd : "";
}

std::string Record(uint16_t address, const std::vector<uint8_t>& data) {
  char buf[16];
  // Count, address and type 00 take nine characters: eight bytes at 0x0200 give ":08020000". The
  // count has two digits, so data must stay within 255 bytes.
  std::snprintf(buf, sizeof buf, ":%02X%04X00", static_cast<unsigned>(data.size()), address);
  std::string s = buf;
  for (uint8_t b : data) {
    std::snprintf(buf, sizeof buf, "%02X", b);
    s += buf;
  }
  // The checksum place holds a constant 00, not the sum of the record.
  return s + "00\n";
}

// Communication firmware with blocks above and below 0x2000.
std::string CommunicationHex() {
  std::vector<uint8_t> a(16), b(16), c(8);
  for (int i = 0; i < 16; ++i)
    a[i] = static_cast<uint8_t>(0x10 + i), b[i] = static_cast<uint8_t>(0x40 + i);
  for (int i = 0; i < 8; ++i) c[i] = static_cast<uint8_t>(0x80 + i);
  // The records are out of order on purpose of coverage: low and high blocks alternate, so a
  // loader has to sort them into those it can write directly and those above 0x2000. The two
  // records at 0x0000 and 0x0010 adjoin and form one 32-byte block.
  return Record(0x0000, a) + Record(0x0010, a) + Record(0x3000, b) + Record(0x0200, c) +
         Record(0x3010, b) + ":00000001FF\n";
}

class GorvaleTest : public orvtest::GorvaleLoaded {
 protected:
  void SetUp() override {
    usb::SelectBackend(usb::BackendKind::Simulated);
    Bus::Instance().Reset();
    folder_ = orvtest::MakeTempDir("gorvale");
    fs::create_directories(fs::path(folder_) / "HEX");
    // The temporary stream closes the file at the end of the statement, so its content is complete
    // before the library is loaded.
    std::ofstream(fs::path(folder_) / "HEX" / "Communication.hex") << CommunicationHex();
    // The load folder is the current directory when the library is loaded.
    LoadIn(folder_);
  }

  template <class T>
  std::shared_ptr<T> Plug(std::shared_ptr<T> d) {
    // The bus and the test share the device, so the test can still inspect or feed it after
    // plugging it in.
    Bus::Instance().Plug(d);
    return d;
  }

  std::string folder_;
};

TEST_F(GorvaleTest, NoLoggerGivesMinusOneAndNoHandle) {
  EXPECT_EQ(api_.SetInterface(), -1);
  uint8_t type = 0;
  // The missing handle is all ones here, while a record that was never filled in a zeroed array
  // reads 0; the two must not be mixed up.
  EXPECT_EQ(api_.GetUSBDeviceHandle(&type), 0xFFFFFFFFu);
  EXPECT_EQ(api_.GetPipes(), 0);
  uint8_t buf[512];
  EXPECT_EQ(api_.USBRead(100, 64, buf), -1);
  EXPECT_EQ(api_.USBWrite(100, 3, buf), -1);
  EXPECT_EQ(api_.Reset8051(10), -1);
  LoggerInfo rec[10];
  EXPECT_EQ(api_.FindConnectedLoggers(rec), 0);
}

TEST_F(GorvaleTest, ControllerWithoutFirmwareGetsItAndReenumerates) {
  // The last argument, false, makes a controller that has no firmware yet. Opening it has to
  // download the firmware and then find the device again.
  auto fx = Plug(std::make_shared<sim::CyUsbFrontEnd>("FX2-1", 2, false));
  // The HEX file is opened relative to the load folder, and the caller's working directory must be
  // the same afterwards.
  const std::string cwd = Cwd();
  EXPECT_EQ(api_.SetInterface(), 0);
  EXPECT_EQ(Cwd(), cwd);
  // One enumeration for plugging in and one after the download, when the controller comes back
  // running the new firmware.
  EXPECT_EQ(fx->Enumerations(), 2);
  const auto sizes = fx->TransferSizes();
  ASSERT_GE(sizes.size(), 2u);
  EXPECT_EQ(sizes[0], (std::pair<uint8_t, uint32_t>{0x86, 4096}));
  EXPECT_EQ(sizes[1], (std::pair<uint8_t, uint32_t>{0x04, 512}));

  // hold, loader, release; external blocks through the loader; hold, internal blocks, release.
  std::vector<std::string> got;
  // Each write is reduced to request, value, index and size for the comparison below, while its
  // 38-byte transfer header is checked here: the length at 6, the time-out at 8, endpoint 0 at 13,
  // the start of the data at 30 and its size at 34.
  for (const auto& w : fx->Writes()) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%02X %04X %04X %zu", w.request, w.value, w.index,
                  w.data.size());
    std::string s = buf;
    // 0xE600 is the controller's CPU control register; a 1 holds the processor in reset and a 0
    // lets it run.
    if (w.value == 0xE600) s += w.data[0] ? " hold" : " release";
    got.push_back(s);
    EXPECT_EQ(w.header[0], 0x40);
    EXPECT_EQ(orv::LoadLE<uint32_t>(w.header.data() + 8), 1000u);
    EXPECT_EQ(w.header[13], 0);
    EXPECT_EQ(orv::LoadLE<uint32_t>(w.header.data() + 30), 38u);
    EXPECT_EQ(orv::LoadLE<uint32_t>(w.header.data() + 34), w.data.size());
    EXPECT_EQ(orv::LoadLE<uint16_t>(w.header.data() + 6), w.data.size());
  }
  // The order matters. Memory from 0x2000 up is written by the loader, which has to be running, so
  // those blocks come first. The internal blocks then overwrite the loader at 0x0000 and need the
  // processor held while they do.
  const std::vector<std::string> want = {
      "A0 E600 0000 1 hold", "A0 0000 0000 3456", "A0 E600 0000 1 release",
      "A3 3000 BEEF 16",     "A3 3010 BEEF 16",   "A0 E600 0000 1 hold",
      "A0 0000 0000 32",     "A0 0200 0000 8",    "A0 E600 0000 1 release"};
  EXPECT_EQ(got, want);
  const auto mem = fx->Memory();
  const gorvale::HexImage img = gorvale::ReadIntelHex(CommunicationHex());
  // The first and last address of each block, so a block that is cut short or shifted is noticed.
  for (uint32_t a : {0x0u, 0x1Fu, 0x200u, 0x207u, 0x3000u, 0x301Fu})
    EXPECT_EQ(mem[a], img.image[a]) << a;

  // CPU hold and release on the running device.
  EXPECT_EQ(api_.Reset8051(10), 1);
  EXPECT_EQ(api_.Reset8051(11), 1);
  const auto w = fx->Writes();
  ASSERT_GE(w.size(), 2u);
  // The command 10 holds the processor and 11 releases it, seen as the last two writes after those
  // of the download.
  EXPECT_EQ(w[w.size() - 2].data, std::vector<uint8_t>{1});
  EXPECT_EQ(w[w.size() - 1].data, std::vector<uint8_t>{0});
}

// The header of a bulk read counts one 8-byte entry per packet: 512 bytes are one packet at high
// speed and eight at full speed.
TEST_F(GorvaleTest, BulkReadHeaderFollowsTheSpeed) {
  for (uint8_t cySpeed : {2, 1}) {
    SCOPED_TRACE(cySpeed);
    // Each round starts with an empty bus, so the device of the other speed cannot be found
    // instead.
    Bus::Instance().Reset();
    auto fx = Plug(std::make_shared<sim::CyUsbFrontEnd>("FX2-S", cySpeed, true));
    ASSERT_EQ(api_.SetInterface(), 0);
    uint8_t speed = 0;
    EXPECT_EQ(api_.GetUSBSpeed(&speed), 1);
    EXPECT_EQ(speed, cySpeed);
    fx->Send(0x86, {1, 2, 3});
    Bus::Instance().ClearLog();
    uint8_t buf[512];
    // A packet shorter than the request ends the read, so three bytes come back although 512 were
    // asked for.
    EXPECT_EQ(api_.USBRead(100, 512, buf), 3);
    size_t header = 0;
    for (const LogEntry& e : Bus::Instance().Log())
      if (e.kind == LogEntry::IoControl && e.code == usb::cypress::kCyBulkTransfer)
        header = e.bytes.size();
    // The fixed header has 38 bytes. High speed adds one entry of 8 for a 512-byte packet, giving
    // 46; full speed adds eight for 64-byte packets, giving 102.
    EXPECT_EQ(header, cySpeed == 2 ? 46u : 102u);
    api_.CloseUSBDeviceHandle(1, 0);
    api_.LoadJ2534Firmware();  // closes the device
  }
}

TEST_F(GorvaleTest, WinUsbLoggerIsEnumeratedWithTheTag) {
  auto lg = Plug(std::make_shared<sim::WinUsbLogger>());
  LoggerInfo rec[10];
  // The filling shows which bytes the library writes: what still reads 0xAB afterwards was left
  // alone.
  std::memset(rec, 0xAB, sizeof rec);
  ASSERT_EQ(api_.FindConnectedLoggers(rec), 1);
  EXPECT_EQ(rec[0].tag[0], 0x35);
  EXPECT_EQ(rec[0].tag[1], 0x36);
  EXPECT_EQ(rec[0].tag[2], 0x37);
  EXPECT_EQ(rec[0].tag[3], 0x00);
  for (uint8_t b : rec[0].spare) EXPECT_EQ(b, 0xAB);
  for (uint8_t b : rec[0].spare2) EXPECT_EQ(b, 0xAB);
  EXPECT_EQ(H(rec[1]), 0xABABABABu);
  uint8_t type = 0;
  const uint32_t h = api_.GetUSBDeviceHandle(&type);
  EXPECT_EQ(h, H(rec[0]));
  EXPECT_NE(h, 0u);
  // Type 2 is a WinUSB logger, type 1 a CyUSB one, as the next test expects.
  EXPECT_EQ(type, 2);
  uint8_t speed = 0;
  EXPECT_EQ(api_.GetUSBSpeed(&speed), 1);
  EXPECT_EQ(speed, 1);
}

TEST_F(GorvaleTest, TwoCyUsbLoggersGiveTwoRecords) {
  Plug(std::make_shared<sim::CyUsbFrontEnd>("FX2-A", 2, true));
  Plug(std::make_shared<sim::CyUsbFrontEnd>("FX2-B", 2, true));
  LoggerInfo rec[10] = {};
  ASSERT_EQ(api_.FindConnectedLoggers(rec), 2);
  EXPECT_NE(H(rec[0]), 0u);
  EXPECT_NE(H(rec[1]), 0u);
  EXPECT_NE(H(rec[0]), H(rec[1]));
  uint8_t type = 0;
  // With several loggers connected, the library's own device is the first one recorded.
  EXPECT_EQ(api_.GetUSBDeviceHandle(&type), H(rec[0]));
  EXPECT_EQ(type, 1);
  EXPECT_EQ(H(rec[2]), 0u);
}

TEST_F(GorvaleTest, AtMostTenLoggersAreRecorded) {
  for (int i = 0; i < 12; ++i)
    Plug(std::make_shared<sim::CyUsbFrontEnd>("FX2-" + std::to_string(100 + i), 2, true));
  // Eleven records for twelve devices: the last one is a guard that shows whether the library
  // writes past the ten it may fill.
  LoggerInfo rec[11];
  std::memset(rec, 0xAB, sizeof rec);
  ASSERT_EQ(api_.FindConnectedLoggers(rec), 10);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(rec[i].tag[0], 0x35) << i;
  EXPECT_EQ(H(rec[10]), 0xABABABABu);  // the caller's array ends at 10
  // The records' handles stay open for the caller, who closes them; other types do nothing.
  EXPECT_EQ(api_.CloseUSBDeviceHandle(3, H(rec[1])), 0);
  EXPECT_EQ(api_.CloseUSBDeviceHandle(1, H(rec[1])), 1);
  // The handle is already closed, so closing it a second time reports 0 instead of 1.
  EXPECT_EQ(api_.CloseUSBDeviceHandle(1, H(rec[1])), 0);
  // Without a buffer nothing is read: the call hands back its third argument, or -1 when that is
  // 0.
  EXPECT_EQ(api_.USBRead1(0, 100, 0, nullptr), -1);
  EXPECT_EQ(api_.USBRead1(0, 100, 77, nullptr), 77);
}

// Driver answers the link cannot use give the device up instead of running on a guess.
TEST_F(GorvaleTest, ControllerWithAnUnknownSpeedIsGivenUp) {
  // The driver reports speed 3, which is neither full (1) nor high (2) speed. The packet size
  // depends on the speed, so the device cannot be used.
  auto fx = Plug(std::make_shared<sim::CyUsbFrontEnd>("FX2-X", 3, true));
  EXPECT_EQ(api_.SetInterface(), -1);
  uint8_t buf[16];
  EXPECT_EQ(api_.USBRead(100, 16, buf), -1);
  EXPECT_TRUE(fx->Writes().empty());
}

TEST_F(GorvaleTest, CyUsbReadsAndWritesGoThroughTheTransferCode) {
  auto fx = Plug(std::make_shared<sim::CyUsbFrontEnd>("FX2-R", 2, true));
  ASSERT_EQ(api_.SetInterface(), 0);
  Bus::Instance().ClearLog();
  const uint8_t frame[300] = {1, 2, 3};
  EXPECT_EQ(api_.USBWrite(0, sizeof frame, frame), 1);
  // The data arrives 50 ms after the call, so the first read has to wait for it and not return
  // empty.
  fx->SendAfter(0x86, std::vector<uint8_t>(600, 0x5A), 50);
  uint8_t buf[512];
  EXPECT_EQ(api_.USBRead(500, 512, buf), 512);  // a packet at most; the rest stays
  EXPECT_EQ(api_.USBRead(500, 512, buf), 88);
  size_t writeHeader = 0;
  std::vector<uint8_t> written;
  // A write leaves two entries: the control call, whose size shows the header, and the write
  // itself with the bytes that reached the endpoint.
  for (const LogEntry& e : Bus::Instance().Log()) {
    if (e.kind == LogEntry::IoControl && e.pipe == 0x04) writeHeader = e.bytes.size();
    if (e.kind == LogEntry::Write && e.pipe == 0x04) written = e.bytes;
  }
  EXPECT_EQ(writeHeader, 38u + 2 * 8);  // 300 bytes are two 256-byte units at high speed
  ASSERT_EQ(written.size(), 300u);
  EXPECT_EQ(written[2], 3);
  fx->SetEndpoints({});
  EXPECT_EQ(api_.GetPipes(), 255);  // a count of 0 from the driver
}

// The aborts in the log, in order, as endpoint addresses.
std::vector<uint8_t> Aborts() {
  // Collected in log order, so the tests can also check which pipe was aborted first.
  std::vector<uint8_t> eps;
  for (const LogEntry& e : Bus::Instance().Log())
    if (e.kind == LogEntry::Abort) eps.push_back(e.pipe);
  return eps;
}

TEST_F(GorvaleTest, PingIsOneSingleTransferBoundedByThePipeWatchdog) {
  auto fx = Plug(std::make_shared<sim::CyUsbFrontEnd>("FX2-P", 2, true));
  ASSERT_EQ(api_.SetInterface(), 0);
  Bus::Instance().ClearLog();
  std::vector<uint8_t> sent(600);
  for (size_t i = 0; i < sent.size(); ++i) sent[i] = static_cast<uint8_t>(i);
  fx->Send(0x86, sent);
  // Eight guard bytes follow the largest transfer, and the filling reveals a write beyond it.
  uint8_t buf[512 + 8];
  std::memset(buf, 0xEE, sizeof buf);
  ASSERT_EQ(api_.USBPing(100, 512, buf), 512);  // a single transfer holds at most 512 bytes
  EXPECT_EQ(0, std::memcmp(buf, sent.data(), 512));
  for (size_t i = 512; i < sizeof buf; ++i) EXPECT_EQ(buf[i], 0xEE) << i;
  ASSERT_EQ(api_.USBPing(100, 40, buf), 40);  // the caller's length bounds it; the rest stays
  EXPECT_EQ(0, std::memcmp(buf, sent.data() + 512, 40));
  // The rest of the 600 bytes: 600 - 512 - 40 = 48. Nothing is lost between calls that read less
  // than is queued.
  ASSERT_EQ(api_.USBPing(100, 512, buf), 48);
  // A released watchdog aborts nothing later, while the next transfers run.
  win::Sleep(3000);
  // The pause is longer than the watchdog's 2000 ms, so a watchdog left running after its transfer
  // would show up here as an abort.
  EXPECT_TRUE(Aborts().empty());
  std::vector<uint32_t> reads;
  for (const LogEntry& e : Bus::Instance().Log())
    if (e.kind == LogEntry::Read && e.pipe == 0x86) reads.push_back(e.length);
  EXPECT_EQ(reads, (std::vector<uint32_t>{512, 40, 512}));

  // Nothing arrives: the watchdog aborts the OUT and then the IN pipe after 2000 ms.
  Bus::Instance().ClearLog();
  const uint64_t start = win::GetTickCount64();
  // The call asks for 100 ms, but the wait is ended by the watchdog, which is why at least 2000 ms
  // must pass.
  EXPECT_EQ(api_.USBPing(100, 512, buf), 0);
  const uint64_t took = win::GetTickCount64() - start;
  EXPECT_GE(took, 2000u);
  EXPECT_LT(took, 3000u);
  EXPECT_EQ(Aborts(), (std::vector<uint8_t>{0x04, 0x86}));
}

TEST_F(GorvaleTest, PingWithoutADeviceAbortingAndClearingTheReceiveSide) {
  EXPECT_EQ(api_.USBPing(100, 512, nullptr), -1);
  uint8_t buf[512];
  EXPECT_EQ(api_.USBPing(100, 512, buf), -1);
  EXPECT_EQ(api_.USBAbortPipe(1), 0);
  auto fx = Plug(std::make_shared<sim::CyUsbFrontEnd>("FX2-C", 2, true));
  ASSERT_EQ(api_.SetInterface(), 0);
  Bus::Instance().ClearLog();
  // Pipe 0 is the OUT endpoint 0x04 and pipe 1 the IN endpoint 0x86. Without a device the same
  // call reports 0.
  EXPECT_EQ(api_.USBAbortPipe(0), 1);
  EXPECT_EQ(api_.USBAbortPipe(1), 1);
  EXPECT_EQ(Aborts(), (std::vector<uint8_t>{0x04, 0x86}));
  fx->Send(0x86, {1, 2, 3});
  Bus::Instance().ClearLog();
  // Returns 1 when there was something to discard and 0 when the receive side was already empty.
  EXPECT_EQ(api_.USBCleaRxBuffer(), 1);
  EXPECT_EQ(fx->Queued(0x86), 0u);
  // Nothing left: the 1 ms read aborts the IN pipe itself; the released watchdog aborts nothing.
  EXPECT_EQ(api_.USBCleaRxBuffer(), 0);
  // Waits past the watchdog's time, so that the single abort counted next is known to be the
  // read's own.
  win::Sleep(3000);
  EXPECT_EQ(Aborts(), (std::vector<uint8_t>{0x86}));
}

TEST_F(GorvaleTest, J2534ReadCopiesAtMostWhatTheCallerAsked) {
  auto lg = Plug(std::make_shared<sim::WinUsbLogger>());
  LoggerInfo rec[10] = {};
  ASSERT_EQ(api_.FindConnectedLoggers(rec), 1);
  std::vector<uint8_t> sent(200);
  for (size_t i = 0; i < sent.size(); ++i) sent[i] = static_cast<uint8_t>(i + 1);
  lg->Send(sim::WinUsbLogger::kInPipe, sent);
  // Sixteen guard bytes behind the 64 requested catch a copy of the full 200-byte transfer.
  uint8_t buf[64 + 16];
  std::memset(buf, 0xEE, sizeof buf);
  ASSERT_EQ(api_.J2534_USBRead(H(rec[0]), 500, 64, buf), 64);
  EXPECT_EQ(0, std::memcmp(buf, sent.data(), 64));
  for (size_t i = 64; i < sizeof buf; ++i) EXPECT_EQ(buf[i], 0xEE) << i;
  uint8_t rest[512];
  // The remaining 200 - 64 = 136 bytes come with the next read, continuing where the first one
  // stopped.
  ASSERT_EQ(api_.J2534_USBRead(H(rec[0]), 500, 512, rest), 136);
  EXPECT_EQ(0, std::memcmp(rest, sent.data() + 64, 136));
  // Nothing more: the read times out with 0 after its time-out.
  const uint64_t start = win::GetTickCount64();
  EXPECT_EQ(api_.J2534_USBRead(H(rec[0]), 300, 512, rest), 0);
  EXPECT_GE(win::GetTickCount64() - start, 300u);
  EXPECT_EQ(api_.J2534_USBRead(0x7777, 300, 512, rest), 0);  // invalid handle
}

TEST_F(GorvaleTest, WritesCountAsDoneAfterATimeOutButNotWhenRefused) {
  auto lg = Plug(std::make_shared<sim::WinUsbLogger>());
  // The open fails for the library's own device, yet the enumeration below still finds this logger
  // and gives it a handle.
  ASSERT_EQ(api_.SetInterface(), -1);  // a WinUSB logger with three pipes is not the front end
  LoggerInfo rec[10] = {};
  ASSERT_EQ(api_.FindConnectedLoggers(rec), 1);
  const uint8_t frame[3] = {3, 0x62, 0x64};
  lg->SetWriteOutcome(usb::sim::WriteOutcome::Pending);
  uint64_t start = win::GetTickCount64();
  // The write never completes, and the call still reports 1 once its 2000 ms are over. Callers
  // therefore cannot take 1 as proof of delivery.
  EXPECT_EQ(api_.USBWrite(0, 3, frame), 1);
  EXPECT_GE(win::GetTickCount64() - start, 2000u);
  start = win::GetTickCount64();
  // The time-out is cut to 16 bits: 0x10000 + 300 acts as 300 ms. The upper limit below would fail
  // if the full 65836 ms were used or the fixed 2000 ms applied.
  EXPECT_EQ(api_.J2534_USBWrite(H(rec[0]), 0x10000 + 300, 3, frame), 1);  // low 16 bits
  const uint64_t took = win::GetTickCount64() - start;
  EXPECT_GE(took, 300u);
  EXPECT_LT(took, 2000u);
  lg->SetWriteOutcome(usb::sim::WriteOutcome::Refuse);
  // A refused write is the one outcome here that gives -1, which separates it from a time-out.
  EXPECT_EQ(api_.J2534_USBWrite(H(rec[0]), 300, 3, frame), -1);
  lg->SetWriteOutcome(usb::sim::WriteOutcome::Complete);
  EXPECT_EQ(api_.J2534_USBWrite(H(rec[0]), 300, 3, frame), 1);
  EXPECT_EQ(lg->Written().back(), std::vector<uint8_t>(frame, frame + 3));
}

TEST_F(GorvaleTest, UnplugDuringAReadStopsReadsUntilTheNextEnumeration) {
  auto lg = Plug(std::make_shared<sim::WinUsbLogger>());
  LoggerInfo rec[10] = {};
  ASSERT_EQ(api_.FindConnectedLoggers(rec), 1);
  // Unplugs the logger 100 ms into the read, which could otherwise wait 2000 ms. The thread holds
  // its own reference, so the device stays alive for it.
  win::HANDLE th = win::CreateThread([lg]() -> win::DWORD {
    win::Sleep(100);
    Bus::Instance().Unplug(lg);
    return 0;
  });
  uint8_t buf[512];
  EXPECT_EQ(api_.J2534_USBRead(H(rec[0]), 2000, 512, buf), 0);
  win::WaitForSingleObject(th, win::INFINITE);
  win::CloseHandle(th);
  Bus::Instance().Plug(lg);
  // Data is waiting again, so the zeros returned below come from the stopped state and not from an
  // empty pipe.
  lg->Send(sim::WinUsbLogger::kInPipe, {1, 2, 3});
  Bus::Instance().ClearLog();
  EXPECT_EQ(api_.J2534_USBRead(H(rec[0]), 100, 512, buf), 0);
  EXPECT_EQ(api_.J2534_USBReadFR(H(rec[0]), 100, 512, buf), 0);
  // No read reaches the bus at all: the calls give up before touching the device.
  for (const LogEntry& e : Bus::Instance().Log()) EXPECT_NE(e.kind, LogEntry::Read);
  ASSERT_EQ(api_.FindConnectedLoggers(rec), 1);
  // The enumeration has lifted the stop, and the three bytes queued before it are still delivered.
  EXPECT_EQ(api_.J2534_USBRead(H(rec[0]), 100, 512, buf), 3);
}

TEST_F(GorvaleTest, J2534LoaderWithoutFileStillClosesAndPauses) {
  auto fx = Plug(std::make_shared<sim::CyUsbFrontEnd>("FX2-J", 2, true));
  ASSERT_EQ(api_.SetInterface(), 0);
  const std::string cwd = Cwd();
  const uint64_t start = win::GetTickCount64();
  api_.LoadJ2534Firmware();
  // The pause of at least 200 ms is kept even when there is no file to download.
  EXPECT_GE(win::GetTickCount64() - start, 200u);
  EXPECT_EQ(Cwd(), cwd);
  EXPECT_TRUE(fx->Writes().empty());
  // The device was closed: the next operation opens it again.
  Bus::Instance().ClearLog();
  EXPECT_EQ(api_.SetInterface(), 0);
  int speedQueries = 0;
  for (const LogEntry& e : Bus::Instance().Log())
    if (e.kind == LogEntry::IoControl && e.code == usb::cypress::kCySpeed) ++speedQueries;
  // Opening a device asks the driver for its speed, so a new query proves that the earlier handle
  // was not simply used again.
  EXPECT_GE(speedQueries, 1);
  // With the file under the load folder's J2534 folder it is downloaded.
  fs::create_directories(fs::path(folder_) / "J2534");
  std::ofstream(fs::path(folder_) / "J2534" / "J2534.hex")
      << Record(0x0100, {7, 8, 9}) << ":00000001FF\n";
  api_.LoadJ2534Firmware();
  const auto w = fx->Writes();
  // Hold, one data block, release. The block lies at 0x0100, below 0x2000, so no loader is sent.
  ASSERT_EQ(w.size(), 3u);
  EXPECT_EQ(w[1].value, 0x0100);
  EXPECT_EQ(w[1].data, (std::vector<uint8_t>{7, 8, 9}));
}

TEST_F(GorvaleTest, FileLoadersOpenRelativeNamesInTheLoadFolder) {
  auto fx = Plug(std::make_shared<sim::CyUsbFrontEnd>("FX2-F", 2, true));
  ASSERT_EQ(api_.SetInterface(), 0);
  std::ofstream(fs::path(folder_) / "HEX" / "cal.hex") << Record(0x0040, {1, 2}) << ":00000001FF\n";
  const std::string cwd = Cwd();
  // A relative name with a backslash is found in the load folder although the working directory is
  // elsewhere.
  EXPECT_EQ(api_.UploadCalibrationHex("HEX\\cal.hex"), 1);
  EXPECT_EQ(api_.LoadFirmware("HEX\\missing.hex"), -1);
  EXPECT_EQ(api_.LoadFirmware((folder_ + "/HEX/cal.hex").c_str()), 1);
  // The return values differ between the loaders: LoadFile reports success as 0, the other two as
  // 1. All three give or may give -1 for a file that is missing.
  EXPECT_EQ(api_.LoadFile(1, "HEX/cal.hex"), 0);
  EXPECT_EQ(api_.LoadFile(1, "nothing.hex"), -1);
  EXPECT_EQ(Cwd(), cwd);
  int dataWrites = 0;
  for (const auto& w : fx->Writes())
    if (w.value == 0x0040) ++dataWrites;
  // One data write for each successful load: the calibration upload, the absolute path and
  // LoadFile. The two missing files add nothing.
  EXPECT_EQ(dataWrites, 3);
}

// A load folder longer than 200 characters is kept whole: relative names open under it and never
// under the root.
TEST_F(GorvaleTest, LongLoadFolderIsKeptWhole) {
  // The library keeps the folder it was loaded in, so the copy from SetUp has to go before it can
  // be loaded in another one.
  win::FreeLibrary(module_);
  module_ = nullptr;
  std::string deep = folder_;
  while (deep.size() < 274 - 11) deep += "/deepfolder";
  // Each "/deepfolder" adds 11 characters, so the loop ends between 263 and 273. The last
  // component fills the gap: from 266 it is a slash and seven letters, giving 274.
  deep += "/" + std::string(274 - deep.size() - 1, 'd');
  ASSERT_EQ(deep.size(), 274u);
  WriteFile(deep + "/HEX/cal.hex", Record(0x0040, {1, 2}) + ":00000001FF\n");
  LoadIn(deep);
  auto fx = Plug(std::make_shared<sim::CyUsbFrontEnd>("FX2-D", 2, true));
  ASSERT_EQ(api_.SetInterface(), 0);
  EXPECT_EQ(api_.UploadCalibrationHex("HEX\\cal.hex"), 1);
  int dataWrites = 0;
  for (const auto& w : fx->Writes()) dataWrites += w.value == 0x0040;
  EXPECT_EQ(dataWrites, 1);
}

// On a real device a file that needs the loader is refused before anything is written: the
// loaders say so.
TEST_F(GorvaleTest, RefusedDownloadsReportFailure) {
  // The block at 0x3000 cannot be written without the loader, which makes the whole file unusable
  // on this backend.
  std::ofstream(fs::path(folder_) / "HEX" / "ext.hex") << Record(0x3000, {1, 2}) << ":00000001FF\n";
  usb::SelectBackend(usb::BackendKind::Libusb);
  EXPECT_EQ(api_.LoadFirmware("HEX\\ext.hex"), -1);
  EXPECT_EQ(api_.UploadCalibrationHex("HEX\\ext.hex"), -1);
  // Blocks below 0x2000 alone need no loader and are not refused.
  std::ofstream(fs::path(folder_) / "HEX" / "int.hex") << Record(0x0040, {1}) << ":00000001FF\n";
  EXPECT_EQ(api_.LoadFirmware("HEX\\int.hex"), 1);
  // The backend is a setting of the whole process, so it is put back before the teardown and the
  // following tests.
  usb::SelectBackend(usb::BackendKind::Simulated);
}

// Enumerating without records hands out the logger handle alone: the other files are closed.
TEST_F(GorvaleTest, EnumerationWithoutRecordsClosesTheHandlesNotHandedOut) {
  for (const char* id : {"FX2-A", "FX2-B", "FX2-C"})
    Plug(std::make_shared<sim::CyUsbFrontEnd>(id, 2, true));
  const std::string path = usb::ListInterfacePaths(orv::kLoggerCyUsbGuid).at(0);
  // This handle and the one opened after the enumeration bracket those the library opened in
  // between. That works because handle numbers are given out in rising order.
  const usb::UsbHandle before = usb::OpenDevice(path);
  ASSERT_EQ(api_.FindConnectedLoggers(nullptr), 3);
  const usb::UsbHandle after = usb::OpenDevice(path);
  const uint32_t logger = api_.GetUSBDeviceHandle(nullptr);
  ASSERT_GT(logger, before);
  ASSERT_LT(logger, after);
  // Closing succeeds only for a handle that is still open. The logger's must be the one success in
  // the range; the others must have been closed by the library already.
  for (usb::UsbHandle h = before + 1; h < after; ++h)
    EXPECT_EQ(usb::CloseDevice(h), h == logger) << h;
  usb::CloseDevice(before);
  usb::CloseDevice(after);
}

TEST(GorvaleAndLintorn, EachCallsItsOwnGetPipes) {
  usb::SelectBackend(usb::BackendKind::Simulated);
  Bus::Instance().Reset();
  auto thermo = std::make_shared<sim::ThermoModule>();
  Bus::Instance().Plug(thermo);
  // Both libraries export a function named GetPipes and are loaded together, so a call inside one
  // could bind to the other's if the names were shared across the process.
  win::HMODULE g = win::LoadLibrary((OutFolder() + "/Gorvale.so").c_str());
  win::HMODULE l = win::LoadLibrary((OutFolder() + "/Lintorn.so").c_str());
  ASSERT_NE(g, nullptr);
  ASSERT_NE(l, nullptr);
  auto gp = win::GetProcAddressAs<Gorvale_GetPipes>(g, "GetPipes");
  auto lp = win::GetProcAddressAs<Lintorn_GetPipes>(l, "GetPipes");
  ASSERT_NE(gp, nullptr);
  ASSERT_NE(lp, nullptr);
  EXPECT_NE(reinterpret_cast<void*>(gp), reinterpret_cast<void*>(lp));
  // The only device on the bus belongs to Lintorn, so the two results differ: four pipes there and
  // 0 from Gorvale, which has no logger.
  EXPECT_EQ(lp(), 4);
  EXPECT_EQ(gp(), 0);
  win::FreeLibrary(l);
  win::FreeLibrary(g);
  Bus::Instance().Reset();
}

TEST(GorvaleLibusb, NoLoggerOnRealUsb) {
  usb::SelectBackend(usb::BackendKind::Libusb);
  win::HMODULE g = win::LoadLibrary((OutFolder() + "/Gorvale.so").c_str());
  ASSERT_NE(g, nullptr);
  auto si = win::GetProcAddressAs<Gorvale_SetInterface>(g, "SetInterface");
  // Runs against the machine's real USB, so it expects that no logger is connected where the tests
  // are run.
  EXPECT_EQ(si(), -1);
  win::FreeLibrary(g);
  usb::SelectBackend(usb::BackendKind::Simulated);
}

}  // namespace
