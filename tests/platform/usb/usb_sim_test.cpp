// The simulated backend as the device libraries see it through the layer's interface.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "usb/cypress.h"
#include "usb/sim.h"
#include "usb/usb.h"
#include "win/clock.h"
#include "win/sync.h"
#include "win/threads.h"

namespace {

using usb::sim::Bus;
using usb::sim::Device;
using usb::sim::WriteOutcome;

// Plugs scripted devices into the process-wide simulated bus, opens them by their listed paths and
// checks what reads, writes, control requests and queries return. The device side is played by the
// test: Send queues bytes as one transfer on the inward pipe, and the outcome field decides how a
// write ends. A read takes queued bytes at once, blocks up to its time-out, or stays pending on an
// Overlapped until data, an abort, a cancel or an unplug ends it. Because the bus outlives each
// test, the fixture resets it before and after.
constexpr const char* kGuid = "{11111111-2222-3333-4444-555555555555}";

class ScriptedDevice : public Device {
 public:
  // The order of the pipe list matters: QueryPipe counts through it, so index 0 is the inward pipe
  // 0x81 and index 1 the outward pipe 0x02.
  ScriptedDevice(std::string id, uint8_t speed = usb::kHighSpeed)
      : Device(std::move(id), {kGuid}, speed,
               {{usb::PipeType::Bulk, 0x81, 512}, {usb::PipeType::Bulk, 0x02, 512}}) {}
  // The bytes are recorded whatever the outcome, even for a refused write. An echo is queued
  // before the outcome is returned, so a read right after the write finds it waiting.
  WriteOutcome OnWrite(uint8_t pipe, const std::vector<uint8_t>& bytes) override {
    written.push_back(bytes);
    if (pipe == 0x02 && echo) Send(0x81, bytes);
    return outcome;
  }
  usb::DWORD OnControl(const usb::ControlSetup& s, std::vector<uint8_t>& data,
                       uint32_t* transferred) override {
    // Bit 7 of the request type marks a transfer towards the host. Such a request is answered with
    // bytes counting up from the low byte of its value: value 0x10 and four bytes give 0x10 to
    // 0x13.
    if (s.requestType & 0x80) {
      for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(s.value + i);
    }
    *transferred = static_cast<uint32_t>(data.size());
    return usb::kOk;
  }
  // Consulted on every write, so a test can change it between two transfers.
  WriteOutcome outcome = WriteOutcome::Complete;
  bool echo = false;
  std::vector<std::vector<uint8_t>> written;
};

class UsbSimTest : public testing::Test {
 protected:
  void SetUp() override {
    usb::SelectBackend(usb::BackendKind::Simulated);
    Bus::Instance().Reset();
  }
  void TearDown() override { Bus::Instance().Reset(); }

  // The bus and the test share the device, which lets the test go on sending from it, or unplug
  // it, after this returns. The serial becomes the last part of the instance id.
  std::shared_ptr<ScriptedDevice> Plug(const std::string& serial) {
    auto d = std::make_shared<ScriptedDevice>("USB\\VID_16D0&PID_1234\\" + serial);
    Bus::Instance().Plug(d);
    return d;
  }
  // Lists the paths afresh on each call, so it also finds a device that was enumerated again. A
  // member past the end gives kNoHandle, the same as a failed open.
  usb::UsbHandle Open(size_t member = 0) {
    const auto paths = usb::ListInterfacePaths(kGuid);
    if (member >= paths.size()) return usb::kNoHandle;
    return usb::OpenDevice(paths[member]);
  }
};

// Every device is listed behind the USB device class, in plug order, and its path gives back
// its instance id.
TEST_F(UsbSimTest, DeviceClassListsEveryDeviceWithItsInstanceId) {
  Plug("B");
  // This device has no interface GUID and no pipes, yet must still be listed and opened through
  // the device class.
  auto other = std::make_shared<Device>("USB\\VID_16D0&PID_0D7C\\G1", std::vector<std::string>{},
                                        usb::kFullSpeed, std::vector<usb::PipeInfo>{});
  Bus::Instance().Plug(other);
  const auto paths = usb::ListInterfacePaths("{a5dcbf10-6530-11d2-901f-00c04fb951ed}");
  ASSERT_EQ(paths.size(), 2u);
  EXPECT_EQ(usb::InstanceIdOfPath(paths[0]), "USB\\VID_16D0&PID_1234\\B");
  EXPECT_EQ(usb::InstanceIdOfPath(paths[1]), "USB\\VID_16D0&PID_0D7C\\G1");
  // A well-formed path of a device that is not plugged gives an empty id.
  EXPECT_EQ(usb::InstanceIdOfPath("\\\\?\\usb#vid_16d0&pid_9999#x#{guid}"), "");
  const usb::UsbHandle h = usb::OpenDevice(paths[1]);
  EXPECT_NE(h, usb::kNoHandle);
  EXPECT_TRUE(usb::CloseDevice(h));
}

TEST_F(UsbSimTest, ListsInPlugOrderAndOpensByPath) {
  // B is plugged before A so that a sorted list would fail the checks on the order.
  Plug("B");
  Plug("A");
  const auto ids = usb::ListDeviceInstanceIds();
  ASSERT_EQ(ids.size(), 2u);
  EXPECT_EQ(ids[0], "USB\\VID_16D0&PID_1234\\B");
  EXPECT_EQ(ids[1], "USB\\VID_16D0&PID_1234\\A");
  // The GUID matches without braces and in any case.
  const auto paths = usb::ListInterfacePaths("11111111-2222-3333-4444-555555555555");
  ASSERT_EQ(paths.size(), 2u);
  // The serial appears in lower case in the path, while the instance id keeps its capital letter.
  EXPECT_NE(paths[0].find("#b#"), std::string::npos);
  EXPECT_TRUE(usb::ListInterfacePaths("{00000000-2222-3333-4444-555555555555}").empty());
  usb::DWORD error = 0;
  const usb::UsbHandle h1 = usb::OpenDevice(paths[0], &error);
  const usb::UsbHandle h2 = usb::OpenDevice(paths[0], &error);
  for (usb::UsbHandle h : {h1, h2}) {
    // Callers in the Win32 manner may take either zero or all ones as a failed open, so a real
    // handle must be neither.
    EXPECT_NE(h, 0u);
    EXPECT_NE(h, 0xFFFFFFFFu);
  }
  // Two opens of the same path give separate handles.
  EXPECT_NE(h1, h2);
  EXPECT_EQ(usb::OpenDevice("\\\\?\\usb#nothing", &error), usb::kNoHandle);
  EXPECT_EQ(error, usb::kErrorFileNotFound);
  uint8_t speed = 0;
  usb::InterfaceInfo info;
  usb::PipeInfo pipe;
  ASSERT_TRUE(usb::QueryDeviceSpeed(h1, &speed));
  EXPECT_EQ(speed, usb::kHighSpeed);
  ASSERT_TRUE(usb::QueryInterfaceSettings(h1, 0, &info));
  EXPECT_EQ(info.endpointCount, 2);
  ASSERT_TRUE(usb::QueryPipe(h1, 0, 1, &pipe));
  EXPECT_EQ(pipe.id, 0x02);
  // Two pipes have the indexes 0 and 1, so 2 is the first one past the end.
  EXPECT_FALSE(usb::QueryPipe(h1, 0, 2, &pipe, &error));
  EXPECT_EQ(error, usb::kErrorNoMoreItems);
  EXPECT_TRUE(usb::CloseDevice(h1));
  // A closed handle is dead: closing it again or querying through it fails.
  EXPECT_FALSE(usb::CloseDevice(h1));
  EXPECT_FALSE(usb::QueryDeviceSpeed(h1, &speed, &error));
}

TEST_F(UsbSimTest, ShortReadsKeepTheRestForTheNextRead) {
  auto d = Plug("A");
  const usb::UsbHandle h = Open();
  std::vector<uint8_t> sent(200);
  for (size_t i = 0; i < sent.size(); ++i) sent[i] = static_cast<uint8_t>(i);
  d->Send(0x81, sent);
  // A second transfer of its own. A read stops at the end of a transfer even when its buffer has
  // room, so the 200 bytes arrive as 64 and 136, and this byte needs a third read.
  d->Send(0x81, {0xEE});
  uint8_t buf[300];
  uint32_t n = 0;
  ASSERT_EQ(usb::ReadPipe(h, 0x81, buf, 64, &n, nullptr), usb::kOk);
  ASSERT_EQ(n, 64u);
  EXPECT_EQ(0, std::memcmp(buf, sent.data(), 64));
  ASSERT_EQ(usb::ReadPipe(h, 0x81, buf, 300, &n, nullptr), usb::kOk);
  ASSERT_EQ(n, 136u);
  EXPECT_EQ(0, std::memcmp(buf, sent.data() + 64, 136));
  ASSERT_EQ(usb::ReadPipe(h, 0x81, buf, 300, &n, nullptr), usb::kOk);
  EXPECT_EQ(n, 1u);
  EXPECT_EQ(buf[0], 0xEE);
}

// The Cypress single transfer: the data lands behind the header, bounded by the header's length
// and the output buffer; the count covers both; bad headers are refused.
TEST_F(UsbSimTest, SingleTransferPlacesTheDataBehindItsHeader) {
  namespace cy = usb::cypress;
  auto d = Plug("S");
  const usb::UsbHandle h = Open();
  std::vector<uint8_t> sent(100);
  for (size_t i = 0; i < sent.size(); ++i) sent[i] = static_cast<uint8_t>(i + 1);
  d->Send(0x81, sent);
  const auto header = cy::SingleInHeader(0x81, 64);
  // Four bytes more than the call is told about. They hold 0xEE, so a write beyond the stated
  // length would show.
  uint8_t out[38 + 64 + 4];
  std::memset(out, 0xEE, sizeof out);
  uint32_t n = 0;
  ASSERT_EQ(
      usb::DeviceIoControl(h, cy::kCySingleTransfer, header.data(), 38, out, 38 + 64, &n, nullptr),
      usb::kOk);
  // The count includes the 38 header bytes, which come back unchanged in front of the data.
  EXPECT_EQ(n, 38u + 64u);
  EXPECT_EQ(0, std::memcmp(out, header.data(), 38));
  EXPECT_EQ(0, std::memcmp(out + 38, sent.data(), 64));
  for (size_t i = 38 + 64; i < sizeof out; ++i) EXPECT_EQ(out[i], 0xEE) << i;
  // The header asks for more than the buffer holds: the buffer bounds it; the rest stays queued.
  const auto big = cy::SingleInHeader(0x81, 512);
  // Of the 100 bytes sent, 64 are gone and 36 wait. The buffer has room for 20 behind the header,
  // so 16 remain for the next call although the header asks for 512.
  ASSERT_EQ(
      usb::DeviceIoControl(h, cy::kCySingleTransfer, big.data(), 38, out, 38 + 20, &n, nullptr),
      usb::kOk);
  EXPECT_EQ(n, 58u);
  EXPECT_EQ(0, std::memcmp(out + 38, sent.data() + 64, 20));
  // Nothing queued: the blocking call ends after its time with the header only.
  EXPECT_EQ(usb::DeviceIoControl(h, cy::kCySingleTransfer, big.data(), 38, out, sizeof out, &n,
                                 nullptr, 100),
            usb::kOk);
  EXPECT_EQ(n, 38u + 16u);  // the 16 left of the transfer
  EXPECT_EQ(usb::DeviceIoControl(h, cy::kCySingleTransfer, big.data(), 38, out, sizeof out, &n,
                                 nullptr, 100),
            usb::kErrorSemTimeout);
  // Even on a time-out the count covers the header, so zero data bytes show as 38, not 0.
  EXPECT_EQ(n, 38u);
  // A header naming the outward pipe is refused, as this request reads.
  const auto outward = cy::SingleInHeader(0x02, 8);
  EXPECT_EQ(usb::DeviceIoControl(h, cy::kCySingleTransfer, outward.data(), 38, out, sizeof out, &n,
                                 nullptr),
            usb::kErrorInvalidParameter);
  // An input of 20 bytes cannot hold the 38-byte header.
  EXPECT_EQ(
      usb::DeviceIoControl(h, cy::kCySingleTransfer, big.data(), 20, out, sizeof out, &n, nullptr),
      usb::kErrorInvalidParameter);
  // The request works in blocking form here; passing an Overlapped is refused.
  usb::Overlapped ov;
  EXPECT_EQ(
      usb::DeviceIoControl(h, cy::kCySingleTransfer, big.data(), 38, out, sizeof out, &n, &ov),
      usb::kErrorInvalidParameter);
}

TEST_F(UsbSimTest, PendingReadCompletesWhenTheDeviceSendsAndCopiesOnlyAtCollection) {
  auto d = Plug("A");
  const usb::UsbHandle h = Open();
  // An auto-reset event that starts unsignalled, so the wait below can end only through the
  // transfer's completion.
  win::HANDLE ev = win::CreateEvent(nullptr, 0, 0, nullptr);
  usb::Overlapped ov{ev, nullptr};
  uint8_t buf[16];
  // The pattern makes it visible which bytes a read has touched, and when.
  std::memset(buf, 0x55, sizeof buf);
  uint32_t n = 99;
  ASSERT_EQ(usb::ReadPipe(h, 0x81, buf, 8, &n, &ov), usb::kErrorIoPending);
  // With a wait of zero this polls: the transfer is still open and the call returns at once.
  EXPECT_EQ(usb::GetOverlappedResult(&ov, &n, 0), usb::kErrorIoIncomplete);
  // The start is taken before the delivery is scheduled: should this thread go without a core
  // for the virtual clock's stall grace, the clock may run on to the delivery meanwhile. The wait
  // has no time-out for the same reason (the clock could pass its deadline while the woken
  // delivery thread waits for a core).
  const uint64_t start = win::GetTickCount64();
  d->SendAfter(0x81, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, 300);
  ASSERT_EQ(win::WaitForSingleObject(ev, win::INFINITE), win::WAIT_OBJECT_0);
  EXPECT_GE(win::GetTickCount64() - start, 300u);
  EXPECT_EQ(buf[0], 0x55);  // not yet collected
  // Collecting the result is what copies the data into the buffer, so the buffer must live until
  // then.
  ASSERT_EQ(usb::GetOverlappedResult(&ov, &n, 0), usb::kOk);
  EXPECT_EQ(n, 8u);
  EXPECT_EQ(buf[7], 8);
  EXPECT_EQ(buf[8], 0x55);  // the rest stays in the pipe
  // Ten bytes were sent and eight taken; the 9 and the 10 are still in the pipe.
  ASSERT_EQ(usb::ReadPipe(h, 0x81, buf, 8, &n, nullptr), usb::kOk);
  EXPECT_EQ(n, 2u);
  EXPECT_EQ(buf[0], 9);
  win::CloseHandle(ev);
}

TEST_F(UsbSimTest, AbortCancelAndTimeOutEndPendingTransfers) {
  auto d = Plug("A");
  const usb::UsbHandle h = Open();
  uint8_t buf[8];
  uint32_t n = 0;
  // A blocking read that nothing answers ends at its time-out.
  const uint64_t start = win::GetTickCount64();
  EXPECT_EQ(usb::ReadPipe(h, 0x81, buf, 8, &n, nullptr, 250), usb::kErrorSemTimeout);
  EXPECT_GE(win::GetTickCount64() - start, 250u);
  EXPECT_EQ(n, 0u);
  // Abort ends the transfers of that pipe only; CancelIo ends the rest.
  usb::Overlapped r{win::CreateEvent(nullptr, 1, 0, nullptr), nullptr};
  usb::Overlapped w{win::CreateEvent(nullptr, 1, 0, nullptr), nullptr};
  // Keeps the write below open, so that there is a transfer on another pipe for the abort to leave
  // alone.
  d->outcome = WriteOutcome::Pending;
  ASSERT_EQ(usb::ReadPipe(h, 0x81, buf, 8, &n, &r), usb::kErrorIoPending);
  ASSERT_EQ(usb::WritePipe(h, 0x02, "ab", 2, &n, &w), usb::kErrorIoPending);
  EXPECT_TRUE(usb::AbortPipe(h, 0x81));
  EXPECT_EQ(usb::GetOverlappedResult(&r, &n, 0), usb::kErrorOperationAborted);
  EXPECT_EQ(n, 0u);
  // The write on pipe 0x02 survived the abort of 0x81.
  EXPECT_EQ(usb::GetOverlappedResult(&w, &n, 0), usb::kErrorIoIncomplete);
  EXPECT_TRUE(usb::CancelIo(h));
  EXPECT_EQ(usb::GetOverlappedResult(&w, &n, 0), usb::kErrorOperationAborted);
  // A device that sends after the abort keeps its bytes for the next read.
  d->Send(0x81, {7});
  ASSERT_EQ(usb::ReadPipe(h, 0x81, buf, 8, &n, nullptr), usb::kOk);
  EXPECT_EQ(n, 1u);
  // Refused writes.
  d->outcome = WriteOutcome::Refuse;
  EXPECT_EQ(usb::WritePipe(h, 0x02, "ab", 2, &n, nullptr), usb::kErrorNoAccess);
  win::CloseHandle(r.event);
  win::CloseHandle(w.event);
}

TEST_F(UsbSimTest, UnplugEndsPendingTransfersAndKillsHandles) {
  auto d = Plug("A");
  const usb::UsbHandle h = Open();
  usb::Overlapped r{win::CreateEvent(nullptr, 1, 0, nullptr), nullptr};
  uint8_t buf[8];
  uint32_t n = 0;
  ASSERT_EQ(usb::ReadPipe(h, 0x81, buf, 8, &n, &r), usb::kErrorIoPending);
  Bus::Instance().Unplug(d);
  // The pending read ends with an error instead of waiting for a device that is gone.
  EXPECT_EQ(usb::GetOverlappedResult(&r, &n, 0), usb::kErrorBadCommand);
  EXPECT_EQ(usb::ReadPipe(h, 0x81, buf, 8, &n, nullptr), usb::kErrorBadCommand);
  EXPECT_EQ(usb::WritePipe(h, 0x02, "a", 1, &n, nullptr), usb::kErrorBadCommand);
  uint8_t speed;
  usb::DWORD error = 0;
  EXPECT_FALSE(usb::QueryDeviceSpeed(h, &speed, &error));
  // Queries and transfers report a missing device differently: file not found here, bad command
  // for the reads and writes above.
  EXPECT_EQ(error, usb::kErrorFileNotFound);
  EXPECT_TRUE(usb::ListInterfacePaths(kGuid).empty());
  // Plugged again, re-enumerated with one endpoint: the old handle stays dead.
  Bus::Instance().Reenumerate(d, {{usb::PipeType::Bulk, 0x81, 64}});
  EXPECT_FALSE(usb::QueryDeviceSpeed(h, &speed, &error));
  // The device is back, but the old handle no longer leads to it, so the read now fails with file
  // not found where it gave bad command before.
  EXPECT_EQ(usb::ReadPipe(h, 0x81, buf, 8, &n, nullptr), usb::kErrorFileNotFound);
  const usb::UsbHandle h2 = Open();
  usb::InterfaceInfo info;
  ASSERT_TRUE(usb::QueryInterfaceSettings(h2, 0, &info));
  EXPECT_EQ(info.endpointCount, 1);
  win::CloseHandle(r.event);
}

TEST_F(UsbSimTest, LogsTransfersAndControlRequests) {
  auto d = Plug("A");
  // With the echo on, the reply is queued before WritePipe returns, so the blocking read below
  // does not have to wait.
  d->echo = true;
  const usb::UsbHandle h = Open();
  uint32_t n = 0;
  ASSERT_EQ(usb::WritePipe(h, 0x02, "xyz", 3, &n, nullptr), usb::kOk);
  EXPECT_EQ(n, 3u);
  uint8_t buf[8];
  ASSERT_EQ(usb::ReadPipe(h, 0x81, buf, 8, &n, nullptr), usb::kOk);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), n), "xyz");
  // The buffer holds two bytes but the transfer is told one; the log must then show just the 1.
  uint8_t out[2] = {1, 0};
  // The setup lists request type, request, value and index. 0x40 is a vendor request to the
  // device, 0xC0 one from it.
  ASSERT_EQ(usb::ControlTransfer(h, {0x40, 0xA0, 0xE600, 0}, out, 1, &n), usb::kOk);
  uint8_t in[4] = {};
  ASSERT_EQ(usb::ControlTransfer(h, {0xC0, 0xB0, 0x10, 0}, in, 4, &n), usb::kOk);
  EXPECT_EQ(n, 4u);
  EXPECT_EQ(in[3], 0x13);
  const auto log = Bus::Instance().Log();
  // One write, one read and two control requests. The device's own Send makes no entry.
  ASSERT_EQ(log.size(), 4u);
  EXPECT_EQ(log[0].kind, usb::sim::LogEntry::Write);
  EXPECT_EQ(log[0].bytes, (std::vector<uint8_t>{'x', 'y', 'z'}));
  EXPECT_EQ(log[1].kind, usb::sim::LogEntry::Read);
  // A read is logged with the length asked for, 8, not the 3 bytes it delivered.
  EXPECT_EQ(log[1].length, 8u);
  EXPECT_EQ(log[2].kind, usb::sim::LogEntry::Control);
  EXPECT_EQ(log[2].setup.value, 0xE600);
  EXPECT_EQ(log[2].bytes, (std::vector<uint8_t>{1}));
  EXPECT_EQ(log[3].setup.requestType, 0xC0);
  // An inward request is logged without the data it returned.
  EXPECT_TRUE(log[3].bytes.empty());
  EXPECT_EQ(log[0].instanceId, "USB\\VID_16D0&PID_1234\\A");
}

}  // namespace
