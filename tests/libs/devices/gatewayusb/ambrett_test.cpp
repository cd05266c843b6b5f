// The logger and gateway library with no device attached, through its exports: device queries
// report none, the firmware-file reader reads the version bytes, and an update start checks its
// arguments in order before it is refused for want of a device.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "process.h"
#include "win/imports.h"
#include "win/library.h"

namespace {

typedef void (*ProgressCallback)(uint8_t);

struct AmbrettApi {
  uint8_t (*DeviceIsReady)() = nullptr;
  uint8_t (*GetConnected)(uint8_t*) = nullptr;
  uint8_t (*GetFileNameFirmwareVersion)(const char*, uint8_t*) = nullptr;
  void (*CloseDevice)(int32_t) = nullptr;
  uint8_t (*UpdateFirmware)(const char*, const char*) = nullptr;
  uint8_t (*UpdateLoggerFirmware)(const char*, const char*) = nullptr;
  void (*ReflashStatusCallBack)(ProgressCallback) = nullptr;
  uint8_t (*StopFirmwareUpdate)() = nullptr;
};

void NoProgress(uint8_t) {}

class AmbrettTest : public testing::Test {
 protected:
  void SetUp() override {
    char cwd[4096];
    module_ = win::LoadLibrary((std::string(::getcwd(cwd, sizeof cwd)) + "/Ambrett.so").c_str());
    ASSERT_NE(module_, nullptr);
    win::ImportTable t(module_);
    t.Bind(api_.DeviceIsReady, "DeviceIsReady")
        .Bind(api_.GetConnected, "GetConnected")
        .Bind(api_.GetFileNameFirmwareVersion, "GetFileNameFirmwareVersion")
        .Bind(api_.CloseDevice, "CloseDevice")
        .Bind(api_.UpdateFirmware, "UpdateFirmware")
        .Bind(api_.UpdateLoggerFirmware, "UpdateLoggerFirmware")
        .Bind(api_.ReflashStatusCallBack, "ReflashStatusCallBack")
        .Bind(api_.StopFirmwareUpdate, "StopFirmwareUpdate");
    ASSERT_TRUE(t.Ok());
    dir_ = orvtest::MakeTempDir("ambrett");
  }
  void TearDown() override {
    if (module_) win::FreeLibrary(module_);
  }
  std::string File(const std::string& name, size_t size) {
    std::string path = dir_ + "/" + name;
    std::vector<char> bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>('A' + i % 26);
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(size));
    return path;
  }
  win::HMODULE module_ = nullptr;
  AmbrettApi api_;
  std::string dir_;
};

TEST_F(AmbrettTest, NoDeviceIsFoundAndTheRecordStaysAsItWas) {
  EXPECT_EQ(api_.DeviceIsReady(), 0);
  uint8_t record[15];
  std::memset(record, 0x5A, sizeof record);
  EXPECT_EQ(api_.GetConnected(record), 7);
  for (uint8_t b : record) EXPECT_EQ(b, 0x5A);
  api_.CloseDevice(0);  // nothing open: nothing happens
  EXPECT_EQ(api_.DeviceIsReady(), 0);
}

TEST_F(AmbrettTest, FirmwareFileVersionBytes) {
  // Letters cycle A..Z from offset 0: offset 0x3FF0 (16368) is 'A' + 16368 % 26.
  auto at = [](size_t offset, size_t i) { return static_cast<uint8_t>('A' + (offset + i) % 26); };
  struct Case {
    const char* name;
    size_t size;  // 0: no file
    uint8_t result;
    bool tail;
  };
  const Case cases[] = {
      {"missing.hex", 0, 0, false},
      {"short.bin", 0x3FF0, 0, false},      // nothing at 0x3FF0
      {"head.bin", 0x3FF0 + 3, 1, false},   // part of the head, no tail
      {"half.bin", 0x10000, 1, false},      // the head only
      {"whole.bin", 0x80000, 1, true},      // head and tail
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = c.size ? File(c.name, c.size) : dir_ + "/" + c.name;
    uint8_t record[14];
    std::memset(record, 0xEE, sizeof record);
    ASSERT_EQ(api_.GetFileNameFirmwareVersion(path.c_str(), record), c.result);
    if (!c.result) continue;
    const size_t headBytes = std::min<size_t>(5, c.size - 0x3FF0);
    for (size_t i = 0; i < 5; ++i) EXPECT_EQ(record[i], i < headBytes ? at(0x3FF0, i) : 0) << i;
    EXPECT_EQ(record[5], '_');
    for (size_t i = 0; i < 6; ++i) EXPECT_EQ(record[6 + i], c.tail ? at(0x7FFF8, i) : 0) << i;
    EXPECT_EQ(record[12], 0);
    EXPECT_EQ(record[13], 0);
  }
  uint8_t record[14];
  EXPECT_EQ(api_.GetFileNameFirmwareVersion(nullptr, record), 0);
  EXPECT_EQ(api_.GetFileNameFirmwareVersion("", record), 0);
}

TEST_F(AmbrettTest, UpdateStartsCheckInOrderThenFindNoDevice) {
  const std::string image = File("image.bin", 64);
  const std::string log = dir_ + "/Reflash.log";
  const std::string missing = dir_ + "/none.bin";
  using Start = uint8_t (*)(const char*, const char*);
  for (Start start : {api_.UpdateFirmware, api_.UpdateLoggerFirmware}) {
    api_.ReflashStatusCallBack(nullptr);
    EXPECT_EQ(start("", ""), 5);  // no callback comes first, even with empty names
    EXPECT_EQ(api_.StopFirmwareUpdate(), 5);
    api_.ReflashStatusCallBack(NoProgress);
    EXPECT_EQ(start(nullptr, log.c_str()), 2);
    EXPECT_EQ(start(image.c_str(), ""), 2);
    EXPECT_EQ(start(missing.c_str(), log.c_str()), 3);
    EXPECT_EQ(start(image.c_str(), (dir_ + "/no/such/folder/Reflash.log").c_str()), 3);
    EXPECT_EQ(start(image.c_str(), log.c_str()), 7);
    EXPECT_EQ(api_.StopFirmwareUpdate(), 0);
  }
}

}  // namespace
