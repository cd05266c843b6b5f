// The logger and gateway library through its exports against the simulated WinUSB devices:
// slots and device queries, firmware updates in the worker, log download and configuration
// upload, and the firmware-file reader.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <regex>
#include <string>
#include <vector>

#include "AmbrettRecords.h"
#include "process.h"
#include "sim/UsbGateway.h"
#include "usb/sim.h"
#include "win/clock.h"
#include "win/imports.h"
#include "win/library.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;
using sim::UsbGateway;
using usb::sim::Bus;

typedef void (*ProgressCallback)(uint8_t);

// Entry points of the library, null until SetUp binds them by export name. For most calls the
// tests expect 0 for success, 1 while an update runs, 2 for an empty or null file name, 3 for a
// file that can't be opened, 5 without a callback, 6 for no usable answer, 7 without a device and
// 9 for a wrong download sum. Two calls differ: DeviceIsReady gives 3 when a device is open and 0
// when none is, and GetFileNameFirmwareVersion gives 1 on success and 0 on failure.
struct AmbrettApi {
  uint8_t (*DeviceIsReady)() = nullptr;
  uint8_t (*GetConnected)(ConnectedDevice*) = nullptr;
  uint8_t (*GetFileNameFirmwareVersion)(const char*, FirmwareFileVersion*) = nullptr;
  void (*CloseDevice)(int32_t) = nullptr;
  uint8_t (*GetFirmwareVersion)(char*) = nullptr;
  uint8_t (*GetConfigurationInfo)(uint8_t*) = nullptr;
  uint8_t (*UpdateFirmware)(const char*, const char*) = nullptr;
  uint8_t (*UpdateLoggerFirmware)(const char*, const char*) = nullptr;
  void (*ReflashStatusCallBack)(ProgressCallback) = nullptr;
  uint8_t (*StopFirmwareUpdate)() = nullptr;
  uint8_t (*OstrelXXGetLogCount)(uint16_t*, uint16_t*) = nullptr;
  uint8_t (*OstrelXXGetActiveLogSection)(uint32_t*, uint32_t*, uint32_t*, uint32_t*) = nullptr;
  uint8_t (*OstrelXXGetFirstLogSection)(uint32_t*, uint32_t*) = nullptr;
  uint8_t (*OstrelXXGetDescriptorInfo)(uint32_t, uint8_t*) = nullptr;
  uint8_t (*OstrelXXGetFirstLogFile)(uint32_t, uint32_t, const char*) = nullptr;
  // Takes the slot, the byte count and the data. The busy check comes before the slot and data are
  // looked at, which lets WaitIdle poll with slot 10 and a null pointer: 1 means an update still
  // runs.
  uint8_t (*SendMerrowConfiguration)(uint8_t, uint32_t, const uint8_t*) = nullptr;
};

// What the progress callback records. It has to be global because the callback is a plain function
// pointer that carries no context, so SetUp clears it for every test.
struct Progress {
  std::mutex lock;
  std::vector<int> seen;
  // Set only by a test that wants the device closed from inside the callback. SetUp resets it,
  // since the pointer belongs to a library that TearDown frees.
  void (*closeDevice)(int32_t) = nullptr;
};
Progress g_progress;

// Runs on the library's side of an update, so the list is guarded. The lock is still held while
// closeDevice runs, so that call must not report progress on the same thread: the mutex is not
// recursive.
void OnProgress(uint8_t percent) {
  std::lock_guard<std::mutex> g(g_progress.lock);
  g_progress.seen.push_back(percent);
  // The host closes the device when the progress reaches 100; the update must not mind.
  if (percent == 100 && g_progress.closeDevice) g_progress.closeDevice(0);
}

// Test data that shows up misplaced blocks. i * 31 alone repeats every 256 bytes, so i >> 9 adds
// one for each 512 bytes. With seed 7, byte 0 is 7, byte 1 is 38 and byte 512 is 8, and data 16384
// bytes apart differs by 32.
Bytes Pattern(size_t n, uint32_t seed) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 31 + seed + (i >> 9));
  return b;
}

// Binary mode keeps the \r\r\n line ends as written. A file that can't be opened reads as an empty
// string.
std::string ReadText(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// The log with its calendar time (checked for its form) as <time>.
std::string Normalized(std::string log) {
  // The day may be padded with a blank, as in "Jan  5". A time in another form is left in the
  // text, so the comparison with <time> fails.
  static const std::regex time(
      "[A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9][0-9] [0-9]{2}:[0-9]{2}:[0-9]{2} [0-9]{4}");
  return std::regex_replace(log, time, "<time>");
}

class AmbrettTest : public testing::Test {
 protected:
  // The simulated backend is chosen and the bus emptied before the library loads, so it can't meet
  // real devices or those of an earlier test. A failed ASSERT leaves SetUp early, but TearDown
  // still runs.
  void SetUp() override {
    usb::SelectBackend(usb::BackendKind::Simulated);
    Bus::Instance().Reset();
    char cwd[4096];
    // The library is taken by full path from the current directory, so the test must be started in
    // the folder that holds Ambrett.so.
    module_ = win::LoadLibrary((std::string(::getcwd(cwd, sizeof cwd)) + "/Ambrett.so").c_str());
    ASSERT_NE(module_, nullptr);
    win::ImportTable t(module_);
    t.Bind(api_.DeviceIsReady, "DeviceIsReady")
        .Bind(api_.GetConnected, "GetConnected")
        .Bind(api_.GetFileNameFirmwareVersion, "GetFileNameFirmwareVersion")
        .Bind(api_.CloseDevice, "CloseDevice")
        .Bind(api_.GetFirmwareVersion, "GetFirmwareVersion")
        .Bind(api_.GetConfigurationInfo, "GetConfigurationInfo")
        .Bind(api_.UpdateFirmware, "UpdateFirmware")
        .Bind(api_.UpdateLoggerFirmware, "UpdateLoggerFirmware")
        .Bind(api_.ReflashStatusCallBack, "ReflashStatusCallBack")
        .Bind(api_.StopFirmwareUpdate, "StopFirmwareUpdate")
        .Bind(api_.OstrelXXGetLogCount, "OstrelXXGetLogCount")
        .Bind(api_.OstrelXXGetActiveLogSection, "OstrelXXGetActiveLogSection")
        .Bind(api_.OstrelXXGetFirstLogSection, "OstrelXXGetFirstLogSection")
        .Bind(api_.OstrelXXGetDescriptorInfo, "OstrelXXGetDescriptorInfo")
        .Bind(api_.OstrelXXGetFirstLogFile, "OstrelXXGetFirstLogFile")
        .Bind(api_.SendMerrowConfiguration, "SendMerrowConfiguration");
    ASSERT_TRUE(t.Ok());
    dir_ = orvtest::MakeTempDir("ambrett");
    log_ = dir_ + "/Reflash.log";
    std::lock_guard<std::mutex> g(g_progress.lock);
    g_progress.seen.clear();
    g_progress.closeDevice = nullptr;
  }
  void TearDown() override {
    // module_ is null when the load in SetUp failed.
    if (module_) win::FreeLibrary(module_);
    Bus::Instance().Reset();
  }
  // Puts a device on the bus and keeps a shared handle to it, so a test can change its behaviour
  // and read its frames later. The serial doubles as the device id that GetConnected reports.
  std::shared_ptr<UsbGateway> Plug(uint16_t pid, const std::string& serial, uint8_t mode = 0) {
    auto d = std::make_shared<UsbGateway>(pid, serial, mode);
    d->SetDeviceId(serial);
    Bus::Instance().Plug(d);
    return d;
  }
  // The temporary stream is closed at the end of the statement, so all bytes are in the file
  // before the path is handed to the library.
  std::string File(const std::string& name, const Bytes& bytes) {
    const std::string path = dir_ + "/" + name;
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    return path;
  }
  // Waits (on the virtual clock) until no update runs.
  void WaitIdle() {
    while (api_.SendMerrowConfiguration(10, 0, nullptr) == 1) win::Sleep(100);
  }
  // Returns a copy made under the lock, since the callback may still be adding values.
  std::vector<int> Seen() {
    std::lock_guard<std::mutex> g(g_progress.lock);
    return g_progress.seen;
  }
  // Counts frames that match in full, length and check bytes included. Each comparison adds 0 or
  // 1.
  static size_t Count(const std::shared_ptr<UsbGateway>& d, const Bytes& frame) {
    size_t n = 0;
    for (const auto& f : d->Frames()) n += f == frame;
    return n;
  }

  win::HMODULE module_ = nullptr;
  AmbrettApi api_;
  std::string dir_, log_;
};

// The long frame form: four zero bytes, the whole frame's length as a little-endian 16-bit number
// (9 here), the command bytes, then their sum in one byte: 0xBC + 0x02 = 0xBE. Each opening of
// such a device sends this frame once, so counting it counts the openings.
const Bytes kIdentityLong = {0, 0, 0, 0, 0x09, 0x00, 0xBC, 0x02, 0xBE};

TEST_F(AmbrettTest, TwoDevicesFillSlotsZeroAndOne) {
  auto a = Plug(orv::ambrett::kModulePid, "MODULE0001");
  auto b = Plug(orv::ambrett::kGateway3Pid, "GATEWAY003");
  // The result 3 is not a device count: tests with a single device expect it too. The second call
  // must find both devices already open and send no new identity frames.
  EXPECT_EQ(api_.DeviceIsReady(), 3);
  EXPECT_EQ(api_.DeviceIsReady(), 3);
  EXPECT_EQ(Count(a, kIdentityLong), 1u);  // opened once
  EXPECT_EQ(Count(b, {0x04, 0xBC, 0x02, 0xBC}), 1u);
  ConnectedDevice rec{};
  ASSERT_EQ(api_.GetConnected(&rec), 0);
  EXPECT_EQ(rec.kind, 1);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(rec.deviceId), 10), "MODULE0001");

  // The second device is reached by slot number only.
  const Bytes config(100, 0x42);
  EXPECT_EQ(api_.SendMerrowConfiguration(1, 100, config.data()), 0);
  EXPECT_EQ(b->Configuration(), config);
  EXPECT_TRUE(a->Configuration().empty());

  // Only slot 0 is released. The next check opens the first device again in the same slot, while
  // the second device neither moves up nor is asked again.
  api_.CloseDevice(0);
  EXPECT_EQ(api_.DeviceIsReady(), 3);
  ASSERT_EQ(api_.GetConnected(&rec), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(rec.deviceId), 10), "MODULE0001");
  EXPECT_EQ(Count(a, kIdentityLong), 2u);
  EXPECT_EQ(Count(b, {0x04, 0xBC, 0x02, 0xBC}), 1u);  // still held by slot 1

  // Slots are ten: a higher number names none.
  EXPECT_EQ(api_.SendMerrowConfiguration(12, 100, config.data()), 6);
}

TEST_F(AmbrettTest, KindsAndVersionTexts) {
  struct Case {
    uint16_t pid;
    uint8_t mode;
    uint8_t kind;
    size_t versionChars;
  };
  // The product id alone doesn't settle the kind: kGatewayPid gives kind 2 with mode 0 and kind 4
  // with mode 0x80.
  const Case cases[] = {{orv::ambrett::kModulePid, 0, 1, 5},
                        {orv::ambrett::kGateway3Pid, 0, 3, 13},
                        {orv::ambrett::kGatewayPid, 0, 2, 13},
                        {orv::ambrett::kGatewayPid, 0x80, 4, 13}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pid);
    Bus::Instance().Reset();
    api_.DeviceIsReady();  // releases the slots of the last case
    auto d = Plug(c.pid, "DEV0000001", c.mode);
    ConnectedDevice rec{};
    ASSERT_EQ(api_.GetConnected(&rec), 0);
    EXPECT_EQ(rec.kind, c.kind);
    char version[14];
    // With no zero byte in the buffer beforehand, strlen is right only if the library wrote the
    // terminator. The longest text is 13 characters, which with its terminator fills all 14 bytes.
    std::memset(version, 0x7F, sizeof version);
    ASSERT_EQ(api_.GetFirmwareVersion(version), 0);
    EXPECT_EQ(std::strlen(version), c.versionChars);
    EXPECT_EQ(std::string(version, 5), "V1.00");
    uint8_t info[26];
    EXPECT_EQ(api_.GetConfigurationInfo(info), 0);
    EXPECT_EQ(info[0], 0x11);
    // Silence: the queries fail with 6, the record stays.
    d->SetSilent(true);
    EXPECT_EQ(api_.GetFirmwareVersion(version), 6);
    EXPECT_EQ(api_.GetConfigurationInfo(info), 6);
  }
  Bus::Instance().Reset();
  EXPECT_EQ(api_.DeviceIsReady(), 0);
  // The missing device is noticed before the buffer is touched, so a null pointer still gives 7.
  EXPECT_EQ(api_.GetFirmwareVersion(nullptr), 7);
  uint32_t v = 0;
  EXPECT_EQ(api_.OstrelXXGetActiveLogSection(&v, &v, &v, &v), 7);
}

TEST_F(AmbrettTest, FirmwareFileVersionBytes) {
  // The letter the file holds at offset + i. At 0x3FF0 (16368, remainder 14 by 26) the head reads
  // "OPQRS", and at 0x7FFF8 (remainder 16) the tail reads "QRSTUV".
  auto at = [](size_t offset, size_t i) { return static_cast<uint8_t>('A' + (offset + i) % 26); };
  struct Case {
    const char* name;
    size_t size;  // 0: no file
    uint8_t result;
    bool tail;
  };
  const Case cases[] = {
      {"missing.hex", 0, 0, false},       {"short.bin", 0x3FF0, 0, false},  // nothing at 0x3FF0
      {"head.bin", 0x3FF0 + 3, 1, false},  // part of the head, no tail
      {"half.bin", 0x4000, 1, false},      // the head only
      {"whole.bin", 0x80000, 1, true},     // head and tail
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes bytes(c.size);
    for (size_t i = 0; i < c.size; ++i) bytes[i] = static_cast<uint8_t>('A' + i % 26);
    const std::string path = c.size ? File(c.name, bytes) : dir_ + "/" + c.name;
    FirmwareFileVersion record;
    // The fill shows that a successful call writes the whole record: parts the file doesn't reach
    // must come back as 0, not 0xEE.
    std::memset(&record, 0xEE, sizeof record);
    ASSERT_EQ(api_.GetFileNameFirmwareVersion(path.c_str(), &record), c.result);
    if (!c.result) continue;
    // How much of the five-byte head the file holds: head.bin gives 3, larger files 5. The
    // subtraction can't wrap, because cases too small for a head have result 0 and were skipped
    // above.
    const size_t headBytes = std::min<size_t>(5, c.size - 0x3FF0);
    for (size_t i = 0; i < 5; ++i)
      EXPECT_EQ(record.head[i], i < headBytes ? at(0x3FF0, i) : 0) << i;
    EXPECT_EQ(record.separator, '_');
    for (size_t i = 0; i < 6; ++i) EXPECT_EQ(record.tail[i], c.tail ? at(0x7FFF8, i) : 0) << i;
    EXPECT_EQ(record.zero[0], 0);
    EXPECT_EQ(record.zero[1], 0);
  }
  FirmwareFileVersion record;
  EXPECT_EQ(api_.GetFileNameFirmwareVersion(nullptr, &record), 0);
  EXPECT_EQ(api_.GetFileNameFirmwareVersion("", &record), 0);
}

TEST_F(AmbrettTest, UpdateStartsCheckTheirArgumentsInOrder) {
  const std::string image = File("image.bin", Pattern(64, 1));
  const std::string missing = dir_ + "/none.bin";
  using Start = uint8_t (*)(const char*, const char*);
  for (Start start : {api_.UpdateFirmware, api_.UpdateLoggerFirmware}) {
    api_.ReflashStatusCallBack(nullptr);
    EXPECT_EQ(start("", ""), 5);  // no callback comes first, even with empty names
    EXPECT_EQ(api_.StopFirmwareUpdate(), 5);
    api_.ReflashStatusCallBack(OnProgress);
    EXPECT_EQ(start(nullptr, log_.c_str()), 2);
    EXPECT_EQ(start(image.c_str(), ""), 2);
    EXPECT_EQ(start(missing.c_str(), log_.c_str()), 3);
    EXPECT_EQ(start(image.c_str(), (dir_ + "/no/such/folder/Reflash.log").c_str()), 3);
  }
  // No refused start leaves a log behind, not even the one with a good log name and a missing
  // image.
  EXPECT_FALSE(fs::exists(log_));
}

TEST_F(AmbrettTest, GatewayUpdateOfAKindOneDevice) {
  auto d = Plug(orv::ambrett::kModulePid, "MODULE0001");
  ASSERT_EQ(api_.DeviceIsReady(), 3);
  Bytes image = Pattern(49152, 7);
  const char version[] = "V2.07";
  // The five characters go in without a terminator, at the offset where the file reader looks for
  // the head. After the update the device reports them as its version.
  std::copy(version, version + 5, image.begin() + 0x3FF0);
  const std::string path = File("gateway.bin", image);
  api_.ReflashStatusCallBack(OnProgress);
  // Set before the update starts, so the callback finds it when 100 arrives.
  g_progress.closeDevice = api_.CloseDevice;
  ASSERT_EQ(api_.UpdateFirmware(path.c_str(), log_.c_str()), 0);
  WaitIdle();
  // The values fit the block number over 49152 / 16384 = 3 steps: 33, 66, then 100 held back to
  // 99. The fourth block, needed because each frame also carries overhead, brings 100.
  EXPECT_EQ(Seen(), (std::vector<int>{33, 66, 99, 100}));

  const auto frames = d->Frames();
  // The start frame has the long form: length 13, then the image size as a little-endian 32-bit
  // number, 00 C0 00 00 for 49152, and the sum 0xE3.
  auto it = std::find(frames.begin(), frames.end(),
                      Bytes{0, 0, 0, 0, 0x0D, 0x00, 0x10, 0x13, 0x00, 0xC0, 0x00, 0x00, 0xE3});
  ASSERT_NE(it, frames.end());
  std::vector<size_t> blocks;
  // Collects the run of block frames after the start frame, known by 0x13 at index 6, and stops at
  // the first other command.
  for (++it; it != frames.end() && (*it)[6] == 0x13; ++it) blocks.push_back(it->size());
  // Each frame has 10 bytes besides image data, so three full ones carry 3 * 16374 = 49122 bytes
  // and the last carries the other 30.
  EXPECT_EQ(blocks, (std::vector<size_t>{16384, 16384, 16384, 40}));
  EXPECT_EQ(d->Image(), image);
  EXPECT_EQ(d->Reenumerations(), 1);
  // Released, opened again, then told to restart.
  EXPECT_EQ(frames.back(), (Bytes{0, 0, 0, 0, 0x09, 0x00, 0x61, 0x01, 0x62}));
  EXPECT_EQ(Count(d, kIdentityLong), 2u);

  // The device re-enumerated: the first check finds the old handle dead, the next opens it.
  EXPECT_EQ(api_.DeviceIsReady(), 0);
  ASSERT_EQ(api_.DeviceIsReady(), 3);
  char text[14];
  ASSERT_EQ(api_.GetFirmwareVersion(text), 0);
  EXPECT_STREQ(text, "V2.07");

  // The heading text is 40 characters long and is padded so that the time begins at column 50. The
  // size lines do the same: 11 characters and 39 blanks.
  const std::string pad = std::string(50 - 40, ' ');
  EXPECT_EQ(Normalized(ReadText(log_)),
            "\r\r\n" + std::string(93, '*') + "\r\r\n" +
                "Orvath Gateway reprogramming started at " + pad + "<time>\r\n" + "49152 bytes" +
                std::string(39, ' ') + path + "\r\r\n" + "49152 bytes" + std::string(39, ' ') +
                "Transfered data\r\r\n" + "Firmware update is finished successfully.\r\r\n");
}

TEST_F(AmbrettTest, GatewayProgressHoldsNinetyNineUntilTheLastByte) {
  auto d = Plug(orv::ambrett::kModulePid, "MODULE0001");
  ASSERT_EQ(api_.DeviceIsReady(), 3);
  // Two full blocks carry 2 * 16374 = 32748 bytes and leave 12 for a third. The size counts as two
  // steps of 16384, so the second block would already report 100; 99 is expected until the third
  // is through.
  const std::string path = File("gateway.bin", Pattern(32760, 3));
  api_.ReflashStatusCallBack(OnProgress);
  ASSERT_EQ(api_.UpdateFirmware(path.c_str(), log_.c_str()), 0);
  WaitIdle();
  EXPECT_EQ(Seen(), (std::vector<int>{50, 99, 100}));
  EXPECT_EQ(d->Image(), Pattern(32760, 3));
}

TEST_F(AmbrettTest, GatewayBlockWithoutAnswerEndsTheUpdate) {
  struct Case {
    UsbGateway::Hostile hostile;
    const char* line;
  };
  const Case cases[] = {
      {UsbGateway::Hostile::Silent, "Block 1 bytes    16378  CRC - Failed\r\r\n"},
      {UsbGateway::Hostile::Unplug, "Block 1 bytes    16378  CRC - Failed\r\r\n"}};
  for (const Case& c : cases) {
    Bus::Instance().Reset();
    fs::remove(log_);
    api_.DeviceIsReady();
    auto d = Plug(orv::ambrett::kGateway3Pid, "GATEWAY003");
    ASSERT_EQ(api_.DeviceIsReady(), 3);
    // The first block is still answered and the trouble starts with the next. Hence one progress
    // value of 33, 16378 bytes in the log, and a failure in "Block 1", as this log counts blocks
    // from 0.
    d->SetHostile(c.hostile, 1);
    const std::string path = File("gateway.bin", Pattern(40000, 5));
    api_.ReflashStatusCallBack(OnProgress);
    g_progress.seen.clear();
    ASSERT_EQ(api_.UpdateFirmware(path.c_str(), log_.c_str()), 0);
    WaitIdle();
    EXPECT_EQ(Seen(), (std::vector<int>{33}));
    const std::string log = ReadText(log_);
    EXPECT_NE(log.find(c.line), std::string::npos) << log;
    EXPECT_NE(log.find("16378 bytes"), std::string::npos);
    EXPECT_NE(log.find("Firmware update is not finished successfuly.\r\r\n"), std::string::npos);
    // A failed update must not restart the device.
    EXPECT_EQ(d->Reenumerations(), 0);
  }
}

TEST_F(AmbrettTest, LoggerUpdateInFiftyNineByteBlocks) {
  auto d = Plug(orv::ambrett::kGatewayPid, "LOGGER0001", 0x80);
  ASSERT_EQ(api_.DeviceIsReady(), 3);
  const Bytes image = Pattern(6400, 9);
  const std::string path = File("logger.bin", image);
  api_.ReflashStatusCallBack(OnProgress);
  ASSERT_EQ(api_.UpdateLoggerFirmware(path.c_str(), log_.c_str()), 0);
  // A second start is refused while the first update runs.
  EXPECT_EQ(api_.UpdateLoggerFirmware(path.c_str(), log_.c_str()), 1);
  WaitIdle();
  const auto seen = Seen();
  // 6400 bytes are 108 blocks of 59 and a last one of 28, with one progress value each.
  ASSERT_EQ(seen.size(), 109u);
  // Progress doesn't follow the bytes sent: after 108 of 109 blocks it is only 54, which fits
  // steps of 32 bytes (108 of 200), and the last block jumps to 100.
  EXPECT_EQ(seen[107], 54);
  EXPECT_EQ(seen[108], 100);
  EXPECT_EQ(d->Image(), image);
  const auto frames = d->Frames();
  size_t blocks = 0;
  for (const auto& f : frames) blocks += f.size() > 5 && f[1] == 0x78;
  EXPECT_EQ(blocks, 109u);
  EXPECT_EQ(Count(d, {0x04, 0x84, 0x00, 0x00}), 1u);
  EXPECT_EQ(Count(d, {0x04, 0x88, 0x00, 0x00}), 1u);
  ASSERT_FALSE(frames.empty());
  EXPECT_EQ(frames.back(), (Bytes{0x04, 0x7C, 0x00, 0x62}));
  EXPECT_EQ(d->Reenumerations(), 1);
  EXPECT_NE(ReadText(log_).find("Orvath Lunvar reprogramming started at "), std::string::npos);
}

TEST_F(AmbrettTest, LoggerStartRefusedIsLoggedAndTheSlotReleased) {
  auto d = Plug(orv::ambrett::kGatewayPid, "LOGGER0001", 0x80);
  ASSERT_EQ(api_.DeviceIsReady(), 3);
  d->SetSilent(true);
  const std::string path = File("logger.bin", Pattern(640, 1));
  api_.ReflashStatusCallBack(OnProgress);
  // The start still succeeds, because the device is first addressed in the worker. The refusal
  // shows only in the log, and no progress is reported.
  ASSERT_EQ(api_.UpdateLoggerFirmware(path.c_str(), log_.c_str()), 0);
  WaitIdle();
  EXPECT_TRUE(Seen().empty());
  const std::string log = ReadText(log_);
  const std::string failed = "Reprogramming  start - Failed\r\r\n";
  // Guards the subtraction below, which would wrap on a shorter log.
  ASSERT_GE(log.size(), failed.size());
  EXPECT_EQ(log.substr(log.size() - failed.size()), failed);
  EXPECT_EQ(log.find("Transfered data"), std::string::npos);
  d->SetSilent(false);
  EXPECT_EQ(api_.DeviceIsReady(), 3);  // slot 0 was released: opened anew
  EXPECT_EQ(Count(d, {0x04, 0xBC, 0x02, 0xBC}), 2u);
}

TEST_F(AmbrettTest, LogDownloadInSixteenKiBBlocks) {
  auto d = Plug(orv::ambrett::kModulePid, "MODULE0001");
  const Bytes memory = Pattern(50000, 2);
  d->SetLogMemory(memory);
  ASSERT_EQ(api_.DeviceIsReady(), 3);
  const std::string out = dir_ + "/log.bin";
  ASSERT_EQ(api_.OstrelXXGetFirstLogFile(0, 40000, out.c_str()), 0);
  // Here the size is big-endian, unlike in the update's start frame: 40000 is 0x9C40. The sum is
  // 0x15 + 0x9C + 0x40 = 0xF1.
  const Bytes request = {0, 0, 0, 0, 0x11, 0x00, 0x15, 0x00, 0, 0, 0, 0, 0, 0, 0x9C, 0x40, 0xF1};
  EXPECT_EQ(Count(d, request), 1u);
  const std::string got = ReadText(out);
  EXPECT_EQ(Bytes(got.begin(), got.end()), Bytes(memory.begin(), memory.begin() + 40000));
  EXPECT_EQ(Count(d, {0, 0, 0, 0, 0x09, 0x00, 0x05, 0x00, 0x05}), 1u);

  // Exactly two blocks of 16384: the download must end cleanly without a shorter last block.
  ASSERT_EQ(api_.OstrelXXGetFirstLogFile(0, 32768, out.c_str()), 0);
  EXPECT_EQ(ReadText(out).size(), 32768u);

  d->SetDownloadSumSkew(1);
  EXPECT_EQ(api_.OstrelXXGetFirstLogFile(0, 40000, out.c_str()), 9);
  d->SetDownloadSumSkew(0);

  for (UsbGateway::Hostile h : {UsbGateway::Hostile::Silent, UsbGateway::Hostile::Short}) {
    d->SetHostile(h, 1);
    EXPECT_EQ(api_.OstrelXXGetFirstLogFile(0, 40000, out.c_str()), 6);
    // A failed download keeps what had arrived: the first block, plus, with a short reply, half of
    // the second.
    const size_t kept = h == UsbGateway::Hostile::Silent ? 16384u : 16384u + 8192u;
    EXPECT_EQ(ReadText(out).size(), kept);
  }
  EXPECT_EQ(api_.OstrelXXGetFirstLogFile(0, 40000, nullptr), 2);
}

TEST_F(AmbrettTest, LogQueriesPassTheDeviceStatus) {
  auto d = Plug(orv::ambrett::kModulePid, "MODULE0001");
  d->SetLogValues(3, 4, {}, {10, 20, 30, 40}, 0);
  ASSERT_EQ(api_.DeviceIsReady(), 3);
  uint16_t c1 = 0, c2 = 0;
  ASSERT_EQ(api_.OstrelXXGetLogCount(&c1, &c2), 0);
  EXPECT_EQ(c1, 3);
  EXPECT_EQ(c2, 4);
  uint32_t v[4] = {};
  ASSERT_EQ(api_.OstrelXXGetActiveLogSection(&v[0], &v[1], &v[2], &v[3]), 0);
  EXPECT_EQ(v[3], 40u);
  d->SetLogValues(3, 4, {}, {1, 2, 3, 4}, 3);
  // The device's own status becomes the result, and the caller's values stay as the last good
  // query left them.
  EXPECT_EQ(api_.OstrelXXGetActiveLogSection(&v[0], &v[1], &v[2], &v[3]), 3);
  EXPECT_EQ(v[0], 10u);  // kept
}

// A log query whose reply ends before the last value byte it copies fails with 6 and leaves the
// caller's values as they were; a reply that holds every copied byte is taken.
TEST_F(AmbrettTest, LogQueriesRefuseShortReplies) {
  auto d = Plug(orv::ambrett::kModulePid, "MODULE0001");
  d->SetLogValues(3, 4, {5, 6}, {10, 20, 30, 40}, 0);
  ASSERT_EQ(api_.DeviceIsReady(), 3);
  uint16_t c[2] = {};
  uint32_t v[4] = {};
  uint8_t descriptor[32] = {};
  struct Case {
    const char* name;
    // The values start at index 5 of the reply: two of 2 bytes end at 9, two of 4 at 13, four of 4
    // at 21, and the 32 descriptor bytes at 37.
    size_t copiedEnd;  // one past the last reply byte the query copies
    std::function<uint8_t()> call;
    std::function<bool()> lastValueTaken;
  } cases[] = {
      {"log count", 9, [&] { return api_.OstrelXXGetLogCount(&c[0], &c[1]); },
       [&] { return c[1] == 4; }},
      {"first section", 13, [&] { return api_.OstrelXXGetFirstLogSection(&v[0], &v[1]); },
       [&] { return v[1] == 6; }},
      {"active section", 21,
       [&] { return api_.OstrelXXGetActiveLogSection(&v[0], &v[1], &v[2], &v[3]); },
       [&] { return v[3] == 40; }},
      {"descriptor", 37, [&] { return api_.OstrelXXGetDescriptorInfo(1, descriptor); },
       [&] { return descriptor[31] == 3 + 31; }},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    std::memset(c, 0xEE, sizeof c);
    std::memset(v, 0xEE, sizeof v);
    std::memset(descriptor, 0xEE, sizeof descriptor);
    // One byte too few must fail without touching the output, and the exact length must pass, so a
    // limit off by one in either direction is caught.
    d->SetReplyLimit(k.copiedEnd - 1);
    EXPECT_EQ(k.call(), 6);
    EXPECT_EQ(c[0], 0xEEEE);
    EXPECT_EQ(v[0], 0xEEEEEEEEu);
    EXPECT_EQ(descriptor[0], 0xEE);
    d->SetReplyLimit(k.copiedEnd);
    EXPECT_EQ(k.call(), 0);
    EXPECT_TRUE(k.lastValueTaken());
  }
}

TEST_F(AmbrettTest, ConfigurationUploadAndItsLog) {
  auto d = Plug(orv::ambrett::kModulePid, "MODULE0001");
  ASSERT_EQ(api_.DeviceIsReady(), 3);
  // This log goes to a logs folder beside the running program, not to the test's own folder. The
  // old file is removed first because the whole text is compared below.
  const fs::path logs = fs::path(win::GetModuleFileName(nullptr)).parent_path() / "logs";
  fs::create_directories(logs);
  const fs::path log = logs / "Configuration.log";
  fs::remove(log);

  // One byte more than a full block: a 16384-byte frame has 4 bytes in front and a 2-byte sum
  // behind, leaving room for 16378.
  const Bytes config = Pattern(16379, 4);
  ASSERT_EQ(api_.SendMerrowConfiguration(0, 16379, config.data()), 0);
  EXPECT_EQ(d->Configuration(), config);
  const auto frames = d->Frames();
  ASSERT_GE(frames.size(), 3u);
  const Bytes& full = frames[frames.size() - 2];
  EXPECT_EQ(full.size(), 16384u);
  EXPECT_EQ(Bytes(full.begin(), full.begin() + 4), (Bytes{0x00, 0x40, 0x12, 0x02}));
  // The sum covers the two command bytes and the data, low byte first. The last data byte is 0x69
  // here, so the sum is 0x12 + 0x02 + 0x69 = 0x7D.
  const uint16_t lastSum = static_cast<uint16_t>(0x12 + 0x02 + config.back());
  EXPECT_EQ(frames.back(),
            (Bytes{0x07, 0x00, 0x12, 0x02, config.back(), static_cast<uint8_t>(lastSum),
                   static_cast<uint8_t>(lastSum >> 8)}));
  EXPECT_EQ(
      Normalized(ReadText(log.string())),
      "\r\r\n" + std::string(93, '*') +
          "\r\r\nOrvath Gateway re-configuration started at <time>\r\n"
          "Configuration size 16379   preparation - OK\r\r\nSuccesfully sent 16379 bytes    ");

  // A short reply is no answer.
  fs::remove(log);
  d->SetHostile(UsbGateway::Hostile::Short, 1);
  EXPECT_EQ(api_.SendMerrowConfiguration(0, 16379, config.data()), 6);
  // This log counts blocks from 1, so the single leftover byte is block 2.
  EXPECT_NE(ReadText(log.string()).find("Block 2 bytes    1  CRC - Failed\r\r\n"),
            std::string::npos);

  // During an update: busy, nothing written.
  fs::remove(log);
  d->SetHostile(UsbGateway::Hostile::Silent, 2);
  api_.ReflashStatusCallBack(OnProgress);
  const std::string path = File("gateway.bin", Pattern(60000, 1));
  ASSERT_EQ(api_.UpdateFirmware(path.c_str(), log_.c_str()), 0);
  EXPECT_EQ(api_.SendMerrowConfiguration(0, 16379, config.data()), 1);
  EXPECT_FALSE(fs::exists(log));
  api_.CloseDevice(0);  // ignored while the update runs
  WaitIdle();
  fs::remove_all(logs);
}

// Replies shorter than the bytes read from them count as none: the slot keeps its kind and id.
TEST_F(AmbrettTest, ShortRepliesAreNoAnswer) {
  auto d = Plug(orv::ambrett::kGatewayPid, "LOGGER0001", 0x80);
  d->SetReplyLimit(2);
  ASSERT_EQ(api_.DeviceIsReady(), 3);
  ConnectedDevice rec{};
  ASSERT_EQ(api_.GetConnected(&rec), 0);
  // The device would be kind 4 with a complete mode reply. Without the flags it falls back to the
  // kind of its product id, and the id bytes stay zero.
  EXPECT_EQ(rec.kind, 2);  // the mode reply was too short for its flags
  EXPECT_EQ(Bytes(rec.deviceId, rec.deviceId + 10), Bytes(10, 0));
  d->SetReplyLimit(21);
  char text[14];
  EXPECT_EQ(api_.GetFirmwareVersion(text), 6);
  uint8_t info[26];
  EXPECT_EQ(api_.GetConfigurationInfo(info), 6);
}

}  // namespace
