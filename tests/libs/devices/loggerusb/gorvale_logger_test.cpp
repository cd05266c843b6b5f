// Gorvale's device queries and reprogramming run against the simulated front end running the
// logger's communication firmware.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "GorvaleFixture.h"
#include "LoggerFrames.h"
#include "sim/LoggerFrontEnd.h"
#include "sim/LunvarFirmware.h"
#include "win/clock.h"
#include "win/hooks.h"
#include "win/sync.h"

namespace {

namespace lf = orv::logger;
using Bytes = std::vector<uint8_t>;
using sim::LunvarFirmware;
using usb::sim::Bus;

// A HEX file of one 16-byte record below 0x2000 (no loader needed).
std::string SmallHex(uint8_t fill) {
  // Builds the record as text: count 10 (16 bytes), address 0000, type 00, then the fill byte
  // sixteen times. The checksum place holds a constant 00 that is not summed from the data.
  std::string s = ":10000000";
  char b[4];
  for (int i = 0; i < 16; ++i) {
    std::snprintf(b, sizeof b, "%02X", fill);
    s += b;
  }
  return s + "00\n:00000001FF\n";
}

// What the host's callbacks saw, shared with the worker thread.
struct RunRecord {
  // Guards progress and statuses, which the run's thread appends to and the test thread reads. It
  // is not recursive, so code that holds it must not cause another callback on the same thread.
  std::mutex lock;
  std::vector<std::pair<int32_t, int32_t>> progress;
  std::vector<int32_t> statuses;
  // Manual-reset event that OnStatus sets. It stays signalled until ReprogramPath resets it for
  // the next run.
  win::HANDLE done = nullptr;
  // Compared with kind 1 reports only, those of the main image, which count two per block. The
  // default of -1 leaves the trigger off.
  int32_t stopAt = -1;  // a progress value at which StopReprogramming is called
  Gorvale_StopReprogramming stop = nullptr;
  int32_t unplugAt = -1;  // a progress value at which the front end is unplugged
  std::shared_ptr<usb::sim::Device> device;
  int32_t gateAt = -1;  // a secondary progress value at which the callback waits for the gate
  win::HANDLE atGate = nullptr, gate = nullptr;
};
// The callbacks take no context argument, so they find the current test's record through this
// pointer. It has to be set for as long as a callback can run.
RunRecord* g_record = nullptr;

// Runs on the run's own thread, so what it does here happens in the middle of the transfer: a
// stop, an unplug or a wait takes effect at an exact block.
void OnProgress(int32_t value, int32_t kind) {
  {
    std::lock_guard<std::mutex> g(g_record->lock);
    g_record->progress.emplace_back(value, kind);
    // The stop is called with the record's lock held, so StopReprogramming must return without
    // waiting for a further callback, which would need the same lock.
    if (kind == 1 && value == g_record->stopAt && g_record->stop) g_record->stop();
    if (kind == 1 && value == g_record->unplugAt)
      usb::sim::Bus::Instance().Unplug(g_record->device);
  }
  // The wait is outside the locked scope above. Holding the lock here would block a test thread
  // that wants to read the record while the worker is parked.
  if (kind == 2 && value == g_record->gateAt) {
    win::SetEvent(g_record->atGate);
    win::WaitForSingleObject(g_record->gate, win::INFINITE);
  }
}

// The status is stored before the event is set, so a thread released by the event finds it in the
// record.
void OnStatus(int32_t status) {
  {
    std::lock_guard<std::mutex> g(g_record->lock);
    g_record->statuses.push_back(status);
  }
  win::SetEvent(g_record->done);
}

// A firmware file: header (bytes 0-3 unused, type, lengths), then the images.
std::string FirmwareFile(uint8_t type, const Bytes& main, const Bytes& secondary) {
  // Types 3 and 7 get a 13-byte header with both lengths, the others a 9-byte header with one. A
  // type 2 file with a 6400-byte image has 00 19 00 00 at bytes 5 to 8.
  std::string s(4, '\x5A');
  s += static_cast<char>(type);
  // Appends the value low byte first, independent of the byte order of the machine running the
  // tests.
  auto le32 = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) s += static_cast<char>(v >> (8 * i));
  };
  const bool both = type == 3 || type == 7;
  le32(static_cast<uint32_t>(both || type == 1 ? main.size() : secondary.size()));
  if (both) le32(static_cast<uint32_t>(secondary.size()));
  // Both images are appended whatever the type is, so a caller passes an empty one for the image
  // its type has no length for.
  s.append(main.begin(), main.end());
  s.append(secondary.begin(), secondary.end());
  return s;
}

Bytes Pattern(size_t n, uint32_t seed) {
  Bytes b(n);
  // i * 13 alone repeats after 256 bytes. Adding i >> 8 raises each following 256-byte block by
  // one, so a block stored at a neighbour's place shows up: with seed 5, byte 0 is 5 and byte 256
  // is 6.
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>((i * 13 + seed + (i >> 8)) & 0xFF);
  return b;
}

// A BOOT sector is 32 blocks of 256 bytes (8192), a FLASH sector 128 blocks (32768). The block
// counts and progress values expected below follow from these sizes.
constexpr uint32_t kBootBytes = 32 * 256, kFlashBytes = 128 * 256;
// The log with its calendar time (checked for its form) as <time> and elapsed seconds as <s>.
std::string Normalized(std::string log) {
  const std::string at = "started at: ";
  const size_t p = log.find(at);
  // The time has a fixed width of 24 characters, as in "Mon Jan  1 00:00:00 2024". A log without
  // the marker, or cut off inside the time, keeps its text and then fails the caller's comparison.
  if (p != std::string::npos && p + at.size() + 24 <= log.size()) {
    const std::string t = log.substr(p + at.size(), 24);
    // EXPECT is needed here, since ASSERT returns without a value and does not compile in a
    // function that returns a string.
    EXPECT_TRUE(std::regex_match(
        t,
        std::regex("[A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9][0-9] [0-9]{2}:[0-9]{2}:[0-9]{2} [0-9]{4}")))
        << t;
    log.replace(p + at.size(), 24, "<time>");
  }
  return std::regex_replace(log, std::regex("Elapsed Time: [0-9]+ sec"), "Elapsed Time: <s> sec");
}

uint32_t SectorOffset(uint8_t s) {
  // Sectors count from 1: 1 to 3 are BOOT sectors at 0, 8192 and 16384, and 4 to 11 are FLASH
  // sectors from 24576 on. Sector 11 starts at 24576 + 7 * 32768 = 253952, so the whole layout
  // ends at 286720. Sector 0 would wrap below zero.
  return s < 4 ? (s - 1) * kBootBytes : 3 * kBootBytes + (s - 4) * kFlashBytes;
}

class GorvaleLoggerTest : public orvtest::GorvaleLoaded {
 protected:
  // The HEX files are written before the library is loaded, and the record with its event is
  // complete before the callbacks that use it are registered.
  void SetUp() override {
    usb::SelectBackend(usb::BackendKind::Simulated);
    Bus::Instance().Reset();
    folder_ = orvtest::MakeTempDir("gorvale-logger");
    WriteFile(folder_ + "/HEX/Communication.hex", SmallHex(0x11));
    WriteFile(folder_ + "/HEX/unlock201.hex", SmallHex(0x22));
    WriteFile(folder_ + "/HEX/unlockxt.hex", SmallHex(0x33));
    WriteFile(folder_ + "/HEX/bootloader.hex", SmallHex(0x44));
    LoadIn(folder_);
    // The front end runs at high speed (2) and already has its communication firmware (true), so
    // opening it needs no download.
    fx_ = std::make_shared<sim::CyUsbFrontEnd>("FX2-L", 2, true);
    fw_ = std::make_shared<LunvarFirmware>();
    fx_->SetProgram(fw_);
    // Each sector gets its offset in the image, a flag that is 0 for an empty sector, and a flag
    // that leaves its query unanswered. The offsets match the layout of the files the tests build.
    for (uint8_t s = 1; s <= 11; ++s) fw_->SetSector(s, {SectorOffset(s), 1, false});
    Bus::Instance().Plug(fx_);
    record_.done = win::CreateEvent(nullptr, true, false, nullptr);
    record_.stop = api_.StopReprogramming;
    g_record = &record_;
    api_.SendEEPROMStatusCallBack(OnStatus);
    api_.SendReprogrammingProgress(OnProgress);
    // Just the path is set; the file is left to the run, so a test can check that a rejected run
    // creates no log.
    log_ = folder_ + "/run.log";
  }
  void TearDown() override {
    // The base class goes first, while the event and g_record still exist, because a callback
    // arriving during its teardown would use both.
    orvtest::GorvaleLoaded::TearDown();
    win::CloseHandle(record_.done);
    g_record = nullptr;
  }

  // Runs LoadEEPROM on a firmware file to its status.
  int32_t Reprogram(const std::string& firmware, uint8_t generation = 1) {
    const std::string path = folder_ + "/fw.bin";
    WriteFile(path, firmware);
    return ReprogramPath(path, generation);
  }
  int32_t ReprogramPath(const std::string& path, uint8_t generation = 1) {
    // The event is manual-reset and still signalled after an earlier run. Without the reset the
    // wait below would return at once, before the new run has a status.
    win::ResetEvent(record_.done);
    // A return of 1 says just that a run was started. The outcome comes later through OnStatus,
    // even for a path that cannot be opened.
    if (api_.LoadEEPROM(path.c_str(), log_.c_str(), 0, generation) != 1) {
      ADD_FAILURE() << "no run started";
      return -1;
    }
    EXPECT_EQ(win::WaitForSingleObject(record_.done, win::INFINITE), win::WAIT_OBJECT_0);
    std::lock_guard<std::mutex> g(record_.lock);
    // Exactly one status is allowed per run. The list is not cleared here, so a test that runs
    // twice has to clear it in between.
    EXPECT_EQ(record_.statuses.size(), 1u);
    return record_.statuses.empty() ? -1 : record_.statuses.back();
  }
  size_t CountFrame(const Bytes& frame) const {
    size_t n = 0;
    // Frames must match in full, length byte included; each match adds 1 through the bool's
    // conversion.
    for (const auto& f : fw_->Frames()) n += f == frame;
    return n;
  }
  std::string Log() const { return ReadFile(log_); }

  std::string folder_, log_;
  std::shared_ptr<sim::CyUsbFrontEnd> fx_;
  std::shared_ptr<LunvarFirmware> fw_;
  RunRecord record_;
};

TEST_F(GorvaleLoggerTest, SerialNumberAndHardwareQueries) {
  uint8_t buf[512] = {};
  EXPECT_EQ(api_.GetLunvarSerialNumber(buf), 1);
  // The explicit length of 8 keeps the closing zero byte in the expected string, so the terminator
  // is compared too.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 8), std::string("LUN0007\0", 8));
  EXPECT_EQ(fw_->Frames().back(), Bytes({0x04, 0xBC, 0x02, 0xC2}));

  // The three values are the hardware code, the variant and the pending flag, which the cases in
  // RunEndsWithItsStatus change one at a time.
  fw_->SetHardware(0x01, 0x00, 0x00);
  EXPECT_EQ(api_.GetLunvarHW(), 0x71);  // CyUSB adds 0x70
  EXPECT_EQ(fw_->Frames().back(), Bytes({0x04, 0x94, 0x98, 0x00}));

  // A reply shorter than the bytes read from it counts as none.
  fw_->SetReply({0x04, 0x94, 0x98, 0x00}, {0x04, 0x94, 0x02, 0x00});
  EXPECT_EQ(api_.GetLunvarHW(), 0xFF);

  // Without a reply the two queries fail differently: the serial number reports 0, the hardware
  // code 0xFF.
  fw_->SetSilent(true);
  EXPECT_EQ(api_.GetLunvarSerialNumber(buf), 0);
  EXPECT_EQ(api_.GetLunvarHW(), 0xFF);
}

TEST_F(GorvaleLoggerTest, CalibrationCommandFrameReplyAndVersion) {
  uint8_t buf[512] = {0x01, 0x02};
  fw_->SetCalibrationReply({0x05, 0x12, 0x34, 0x00, 0x2A});
  EXPECT_EQ(api_.SendCalibrationCmmd(0x12, 0x34, 2, buf), 1);
  // The first byte is the frame's length, two data bytes plus four, and the last is the sum of the
  // bytes between them: 0x12 + 0x34 + 0x01 + 0x02 = 0x49.
  EXPECT_EQ(fw_->Frames().back(), Bytes({0x06, 0x12, 0x34, 0x01, 0x02, 0x49}));
  // The buffer serves both ways: the data bytes go out of it and the reply is written over them.
  EXPECT_EQ(Bytes(buf, buf + 5), Bytes({0x05, 0x12, 0x34, 0x00, 0x2A}));
  uint8_t version = 0;
  EXPECT_EQ(api_.GetCalibrationVersion(&version), &version);
  // The version is the last byte of the five-byte reply, kept by the library until the next
  // command.
  EXPECT_EQ(version, 0x2A);

  // A reply of another length is handed over but leaves the version.
  fw_->SetCalibrationReply({0x03, 0x77, 0x78});
  EXPECT_EQ(api_.SendCalibrationCmmd(0x12, 0x34, 2, buf), 1);
  EXPECT_EQ(Bytes(buf, buf + 3), Bytes({0x03, 0x77, 0x78}));
  api_.GetCalibrationVersion(&version);
  EXPECT_EQ(version, 0x2A);

  fw_->SetSilent(true);
  EXPECT_EQ(api_.SendCalibrationCmmd(0x12, 0x34, 2, buf), 0);
  api_.GetCalibrationVersion(&version);
  EXPECT_EQ(version, 0xFF);

  // 252 data bytes do not fit the length byte: nothing is sent.
  fw_->SetSilent(false);
  // With four bytes of framing, 252 data bytes would make a length of 256, one more than a byte
  // holds. The unchanged frame count proves that the command was rejected before sending.
  const size_t frames = fw_->Frames().size();
  // Cleared first, so that the 0xFF below must come from the rejected command and not from the
  // silent one before it.
  version = 0;
  uint8_t big[512] = {};
  EXPECT_EQ(api_.SendCalibrationCmmd(1, 2, 252, big), 0);
  EXPECT_EQ(fw_->Frames().size(), frames);
  api_.GetCalibrationVersion(&version);
  EXPECT_EQ(version, 0xFF);
}

TEST_F(GorvaleLoggerTest, FirmwareFileVersionText) {
  std::string file(3, 'x');
  auto le32 = [&](uint32_t v, std::string& s) {
    for (int i = 0; i < 4; ++i) s += static_cast<char>(v >> (8 * i));
  };
  // Two lengths, 3 and 2, are followed by five bytes of images, which puts the text at offset 8 +
  // 5 = 13. The expected result is its first 20 characters, so TRAILING is cut off.
  std::string good;
  le32(3, good);
  le32(2, good);
  good += "abcde";
  good += "LUNVAR FW 4.12.0007 TRAILING";
  WriteFile(folder_ + "/good.fw", good);
  WriteFile(folder_ + "/short.fw", std::string(6, '\0'));
  EXPECT_STREQ(api_.GetLunvarFirmwareVersion((folder_ + "/good.fw").c_str()),
               "LUNVAR FW 4.12.0007 ");
  // A short file after a good one: the last text does not stay.
  EXPECT_STREQ(api_.GetLunvarFirmwareVersion((folder_ + "/short.fw").c_str()), "");
  EXPECT_STREQ(api_.GetLunvarFirmwareVersion((folder_ + "/good.fw").c_str()),
               "LUNVAR FW 4.12.0007 ");
  EXPECT_STREQ(api_.GetLunvarFirmwareVersion((folder_ + "/none.fw").c_str()), "");
}

TEST_F(GorvaleLoggerTest, SecondaryImageOfHundredBlocks) {
  // 6400 bytes are exactly 100 blocks of 64, so each block moves the percentage by one and the
  // expected reports are simply 1 to 100.
  const Bytes image = Pattern(6400, 3);
  ASSERT_EQ(Reprogram(FirmwareFile(2, {}, image)), 1);

  // Progress: start, one report per hundredth, verified.
  std::vector<std::pair<int32_t, int32_t>> want = {{0, 0}};
  for (int p = 1; p <= 100; ++p) want.emplace_back(p, 2);
  want.emplace_back(0, 6);
  EXPECT_EQ(record_.progress, want);

  const auto blocks = fw_->SecondaryBlocks();
  ASSERT_EQ(blocks.size(), 100u);
  for (size_t i = 0; i < blocks.size(); ++i)
    EXPECT_EQ(blocks[i], (std::pair<uint16_t, uint8_t>(static_cast<uint16_t>(i * 64), 64))) << i;
  Bytes expected = image;
  // The stored image differs from the file in two places: bytes 0 and 7 read 0x33 and 0x05, where
  // the pattern has 0x03 and 0x5E.
  expected[0] = 0x33;
  expected[7] = 0x05;
  const Bytes mem = fw_->SecondaryMemory();
  EXPECT_EQ(Bytes(mem.begin(), mem.begin() + 6400), expected);
  EXPECT_TRUE(fw_->SecondaryComplete());
  EXPECT_EQ(CountFrame({0x06, 0x78, 0x00, 0x00, 0x01, 0xC2}), 1u);
  EXPECT_EQ(CountFrame({0x04, 0x84, 0x00, 0x00}), 1u);

  // Text mode: every "\r\n" of the run reaches the file as CR CR LF.
  const std::string stars(49, '*');
  // The complete text is compared. The single CR after the time marks a lone newline, which text
  // mode turns into CR LF.
  EXPECT_EQ(Normalized(Log()),
            "\r\r\n" + stars +
                "\r\r\n\r\r\n\r\r\nLunvar reprogramming started at: <time>\r\n\r\r\n"
                "EEPROM reprogrammed successfully.  - Elapsed Time: <s> sec.\r\r\n"
                "\r\r\nLunvar reprogramming finished SUCCESSFULLY. \r\r\n\r\r\n" +
                stars + "\r\r\n");
}

TEST_F(GorvaleLoggerTest, NonzeroVariantStartsWithAShortBlockAtThirtyThree) {
  fw_->SetHardware(0x01, 0x02, 0x00);
  // The first block runs from 33 to 63 and holds 31 bytes, so that the following ones start on
  // multiples of 64. Three full blocks and a rest of 10 bytes make five in all.
  const Bytes image = Pattern(31 + 64 * 3 + 10, 9);
  ASSERT_EQ(Reprogram(FirmwareFile(2, {}, image)), 1);
  const auto blocks = fw_->SecondaryBlocks();
  const std::vector<std::pair<uint16_t, uint8_t>> want = {
      {33, 31}, {64, 64}, {128, 64}, {192, 64}, {256, 10}};
  EXPECT_EQ(blocks, want);
  // The start offset travels in this frame as 0x0021, which is 33; with variant 0 the same bytes
  // are zero.
  EXPECT_EQ(CountFrame({0x06, 0x78, 0x00, 0x21, 0x01, 0xC2}), 1u);
  // Fewer than 100 blocks: every block is reported.
  std::lock_guard<std::mutex> g(record_.lock);
  // Entry 0 is the start report, so entry 5 belongs to the fifth and last block.
  EXPECT_EQ(record_.progress[5], (std::pair<int32_t, int32_t>(5, 2)));
}

TEST_F(GorvaleLoggerTest, MainImageSectorsAreWrittenAndVerified) {
  // The image ends 1000 bytes before the end of sector 11. That leaves three whole blocks and 232
  // bytes of a fourth to be filled with 0xFF.
  const uint32_t mainBytes = SectorOffset(11) + kFlashBytes - 1000;
  const Bytes image = Pattern(mainBytes, 5);
  ASSERT_EQ(Reprogram(FirmwareFile(1, image, {})), 1);
  Bytes expected = image;
  expected.resize(SectorOffset(11) + kFlashBytes, 0xFF);  // the last FLASH block is padded
  EXPECT_EQ(fw_->MainMemory(), expected);
  EXPECT_EQ(fw_->MainBlocksStored(), 3 * 32 + 8 * 128);
  EXPECT_TRUE(fw_->MainFinished());
  for (uint8_t s = 1; s <= 11; ++s) {
    const auto q = lf::SectorQuery(s);
    EXPECT_EQ(CountFrame(Bytes(q.begin(), q.end())), 1u) << int(s);
  }
  // The sector number is the byte before the last, and the last is the sum of the others: 0x08 +
  // 0x70 + 0x04 = 0x7C.
  EXPECT_EQ(lf::SectorQuery(4), (std::array<uint8_t, 8>{0x08, 0x70, 0, 0, 0, 0, 0x04, 0x7C}));
  std::lock_guard<std::mutex> g(record_.lock);
  // One start report, one for each of the 3 * 32 + 8 * 128 = 1120 blocks, and one for the verified
  // image. Main blocks count two each, so the last block reports 2240.
  ASSERT_EQ(record_.progress.size(), 1u + 1120u + 1u);
  EXPECT_EQ(record_.progress[1], (std::pair<int32_t, int32_t>(2, 1)));
  EXPECT_EQ(record_.progress[1120], (std::pair<int32_t, int32_t>(2240, 1)));
  EXPECT_EQ(record_.progress.back(), (std::pair<int32_t, int32_t>(0, 6)));
  const std::string log = Log();
  EXPECT_NE(log.find("Writing BOOT sector  3... OK   - Elapsed Time: "), std::string::npos);
  EXPECT_NE(log.find("Writing FLASH sector 11... OK   - Elapsed Time: "), std::string::npos);
}

// A refused block (0xE0) has its whole sector sent once more; a second refusal fails the run.
TEST_F(GorvaleLoggerTest, RefusedBlockResendsItsSectorOnce) {
  const Bytes image = Pattern(SectorOffset(11) + kFlashBytes, 8);
  // The function sees the kind of each acknowledgement and its running index; 0 accepts and 0xE0
  // refuses. Index 5 lies in BOOT sector 1, which covers the first 32 blocks.
  fw_->SetAck([](LunvarFirmware::AckKind k, int i) {
    return k == LunvarFirmware::AckKind::Main && i == 5 ? 0xE0 : 0;
  });
  ASSERT_EQ(Reprogram(FirmwareFile(1, image, {})), 1);
  EXPECT_EQ(fw_->MainMemory(), image);
  EXPECT_NE(Log().find("Writing BOOT sector  1... Failed ! Retransmitting . . .  \r\r\n"),
            std::string::npos);
  {
    std::lock_guard<std::mutex> g(record_.lock);
    ASSERT_GE(record_.progress.size(), 2u);
    // The entry before the final report is still 2240, so the blocks sent a second time do not
    // push the progress past the image's end.
    EXPECT_EQ(record_.progress[record_.progress.size() - 2],
              (std::pair<int32_t, int32_t>(2240, 1)));
  }

  record_.progress.clear();
  record_.statuses.clear();
  // One pass sends 1120 blocks, so these indices are reached only because the firmware counts on
  // from the first run. Two refusals in a row hit a block and then the repeat of its sector.
  fw_->SetAck([](LunvarFirmware::AckKind k, int i) {
    return k == LunvarFirmware::AckKind::Main && (i == 2000 || i == 2001) ? 0xE0 : 0;
  });
  EXPECT_EQ(Reprogram(FirmwareFile(1, image, {})), 10);
  EXPECT_NE(Log().find("Reprogramming Main processor FLASH sector failed.  "), std::string::npos);
  EXPECT_GE(CountFrame({0x04, 0x8C, 0x00, 0x00}), 1u);
}

TEST_F(GorvaleLoggerTest, RunEndsWithItsStatus) {
  const Bytes main = Pattern(SectorOffset(11) + kFlashBytes, 1);
  const Bytes secondary = Pattern(640, 2);
  struct Case {
    const char* name;
    // Changes the firmware for this case; null leaves it as the loop sets it up.
    std::function<void(LunvarFirmware&)> device;
    std::string file;
    int32_t status;
    const char* logHas;  // null: nothing to look for
    bool abort;          // the abort command was sent
  };
  using K = LunvarFirmware::AckKind;
  // Each case spoils one step and names the status it must end with. In the last one 9000 bytes
  // reach 808 bytes into BOOT sector 2; a short BOOT sector fails the run, while a short FLASH
  // sector is padded.
  const std::vector<Case> cases = {
      {"type 4", nullptr, FirmwareFile(4, {}, secondary), 2, "started at: ", false},
      {"variant unknown", [](LunvarFirmware& f) { f.SetHardware(1, 0xFF, 0); },
       FirmwareFile(2, {}, secondary), 7, nullptr, false},
      {"pending", [](LunvarFirmware& f) { f.SetHardware(1, 0, 1); }, FirmwareFile(2, {}, secondary),
       12, nullptr, false},
      {"enter refused",
       [](LunvarFirmware& f) { f.SetAck([](K k, int) { return k == K::Command ? 1 : 0; }); },
       FirmwareFile(2, {}, secondary), 5, nullptr, false},
      {"secondary block refused",
       [](LunvarFirmware& f) {
         f.SetAck([](K k, int i) { return k == K::Secondary && i == 3 ? 0xE0 : 0; });
       },
       FirmwareFile(2, {}, secondary), 5, "Secondary processor reprogramming failed.  \r\r\n",
       false},
      {"secondary sum differs", [](LunvarFirmware& f) { f.SetChecksumSkew(1, 0); },
       FirmwareFile(2, {}, secondary), 11, nullptr, false},
      {"main sum differs", [](LunvarFirmware& f) { f.SetChecksumSkew(0, 1); },
       FirmwareFile(1, main, {}), 11, nullptr, true},
      {"main block unanswered",
       [](LunvarFirmware& f) {
         // All acknowledgements from index 40 on are withheld, so sending the sector again cannot
         // succeed either. Index 40 is in BOOT sector 2, hence the BOOT text in the log.
         f.SetAck([](K k, int i) { return k == K::Main && i >= 40 ? LunvarFirmware::kNoAck : 0; });
       },
       FirmwareFile(1, main, {}), 10, "Reprogramming Main processor BOOT sector failed.  ", true},
      {"sector unanswered",
       [](LunvarFirmware& f) {
         f.SetSector(5, {0, 1, true});
       },
       FirmwareFile(1, main, {}), 10, nullptr, true},
      {"sector beyond the file",
       [](LunvarFirmware& f) {
         // The offset 0x100000 is far past the 286720 bytes of the file, so the run ends with
         // status 2 and no abort command.
         f.SetSector(6, {0x100000, 1, false});
       },
       FirmwareFile(1, main, {}), 2, "Target firmware file is locked  \r\r\n", false},
      {"file ends in a BOOT sector", nullptr,
       FirmwareFile(1, Bytes(main.begin(), main.begin() + 9000), {}), 2,
       "Reprogramming Main processor BOOT sector failed.  ", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new firmware object per case starts with fresh block indices, memory and frames; the
    // indices in the cases rely on that.
    fw_ = std::make_shared<LunvarFirmware>();
    for (uint8_t s = 1; s <= 11; ++s) fw_->SetSector(s, {SectorOffset(s), 1, false});
    fx_->SetProgram(fw_);
    if (c.device) c.device(*fw_);
    // The old log is removed so that text left by the previous case cannot satisfy this one's
    // search.
    std::filesystem::remove(log_);
    record_.statuses.clear();
    EXPECT_EQ(Reprogram(c.file), c.status);
    const std::string log = Log();
    if (c.logHas) EXPECT_NE(log.find(c.logHas), std::string::npos) << log;
    EXPECT_EQ(log.find("SUCCESSFULLY"), std::string::npos);
    // Checked in both directions: the abort command has to be there when expected and absent
    // otherwise.
    EXPECT_EQ(CountFrame({0x04, 0x8C, 0x00, 0x00}) > 0, c.abort);
    EXPECT_FALSE(fw_->MainFinished());
  }
}

TEST_F(GorvaleLoggerTest, PathsThatCannotBeRunLeaveTheLogUntouched) {
  // The run still starts and reports status 2 through the callback, although there is no file to
  // open.
  EXPECT_EQ(ReprogramPath(""), 2);
  record_.statuses.clear();
  EXPECT_EQ(ReprogramPath(folder_ + "/" + std::string(300, 'p')), 2);
  EXPECT_FALSE(std::filesystem::exists(log_));
  EXPECT_TRUE(fw_->Frames().empty());
}

TEST_F(GorvaleLoggerTest, IncompatibleHardwareAsksAndCancelEndsTheRun) {
  fw_->SetHardware(0x05, 0, 0);  // 0x75: not the unlock image's 0x71
  // The answer is queued beforehand, because the box comes up during the run while this thread is
  // blocked inside Reprogram.
  win::ScriptMessageBoxAnswer(win::IDCANCEL);
  EXPECT_EQ(Reprogram(FirmwareFile(2, {}, Pattern(64, 1))), 5);
  const auto boxes = win::TakeMessageBoxLog();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].caption, "Hardware control");
  EXPECT_EQ(boxes[0].text,
            "Selected firmware file is NOT compatible with the connected device.\r\n"
            "Reprogramming could DAMAGE your module!");
  // The mask drops the icon and default-button bits, so the check covers the set of buttons alone.
  EXPECT_EQ(boxes[0].type & win::MB_TYPEMASK, win::MB_OKCANCEL);
  EXPECT_TRUE(fw_->SecondaryBlocks().empty());
}

TEST_F(GorvaleLoggerTest, EmptyFlashSectorIsLoggedButNotSent) {
  const Bytes image = Pattern(SectorOffset(11) + kFlashBytes, 4);
  fw_->SetSector(7, {SectorOffset(7), 0, false});
  ASSERT_EQ(Reprogram(FirmwareFile(1, image, {})), 1);
  // Seven of the eight FLASH sectors are sent, 96 + 896 = 992 blocks, yet the run succeeds and
  // logs sector 7 as OK.
  EXPECT_EQ(fw_->MainBlocksStored(), 3 * 32 + 7 * 128);
  EXPECT_NE(Log().find("Writing FLASH sector 7... OK   - Elapsed Time: "), std::string::npos);
}

TEST_F(GorvaleLoggerTest, StopDuringFlashSendsTheAbortCommand) {
  const Bytes image = Pattern(SectorOffset(11) + kFlashBytes, 6);
  // Reports count two per block, so 400 is reached after block 200, the 104th block of the FLASH
  // part.
  record_.stopAt = 400;  // past the BOOT sectors' 192
  EXPECT_EQ(Reprogram(FirmwareFile(1, image, {})), 10);
  EXPECT_EQ(CountFrame({0x04, 0x8C, 0x00, 0x00}), 1u);
  EXPECT_FALSE(fw_->MainFinished());
  EXPECT_LT(fw_->MainBlocksStored(), 3 * 32 + 8 * 128);
}

// A front end pulled out mid-run: the run ends within its waits, as stopped.
TEST_F(GorvaleLoggerTest, UnplugDuringFlashEndsTheRun) {
  const Bytes image = Pattern(SectorOffset(11) + kFlashBytes, 2);
  record_.device = fx_;
  // Block 150, inside FLASH sector 4, the first one after the 96 BOOT blocks.
  record_.unplugAt = 300;
  EXPECT_EQ(Reprogram(FirmwareFile(1, image, {})), 10);
  EXPECT_FALSE(fw_->MainFinished());
  EXPECT_NE(Log().find("Reprogramming Main processor FLASH sector failed.  "), std::string::npos);
}

TEST_F(GorvaleLoggerTest, TypeThreeWritesBothImages) {
  const Bytes main = Pattern(SectorOffset(11) + kFlashBytes, 3);
  // 1280 bytes make 20 secondary blocks. Both lengths are in the header of a type 3 file, so the
  // start of the secondary image follows from the length of the main one.
  const Bytes secondary = Pattern(1280, 4);
  ASSERT_EQ(Reprogram(FirmwareFile(3, main, secondary)), 1);
  EXPECT_EQ(fw_->MainMemory(), main);
  const Bytes mem = fw_->SecondaryMemory();
  Bytes expected = secondary;
  expected[0] = 0x33;
  expected[7] = 0x05;
  EXPECT_EQ(Bytes(mem.begin(), mem.begin() + 1280), expected);
  EXPECT_TRUE(fw_->MainFinished());
  EXPECT_TRUE(fw_->SecondaryComplete());
}

// Over WinUSB a type 6 file restarts the front end with its frame after the secondary image.
TEST_F(GorvaleLoggerTest, WinUsbRestartAfterTypeSix) {
  Bus::Instance().Unplug(fx_);
  auto lg = std::make_shared<sim::WinUsbLogger>();
  fw_->AttachTo(*lg);
  fw_->SetHardware(0x71, 0, 0);  // WinUSB adds nothing to the code
  Bus::Instance().Plug(lg);
  EXPECT_EQ(Reprogram(FirmwareFile(6, {}, Pattern(640, 5))), 1);
  EXPECT_TRUE(fw_->SecondaryComplete());
  EXPECT_TRUE(fw_->Restarted());
  EXPECT_EQ(CountFrame({0x03, 0x62, 0x64}), 1u);
  EXPECT_TRUE(win::TakeMessageBoxLog().empty());
  lg->SetResponder(nullptr);
}

// Unloading while a run's thread is held in a host callback: the unload stops the run, waits for
// it only a bounded time and keeps the library mapped, so the thread ends in it unharmed.
TEST_F(GorvaleLoggerTest, UnloadDuringARunWaitsBoundedAndKeepsTheLibraryForTheThread) {
  record_.atGate = win::CreateEvent(nullptr, true, false, nullptr);
  record_.gate = win::CreateEvent(nullptr, true, false, nullptr);
  // The image has ten blocks, so the thread is held after the second with most of the run still to
  // come.
  record_.gateAt = 2;
  const std::string path = folder_ + "/fw.bin";
  WriteFile(path, FirmwareFile(2, {}, Pattern(640, 3)));
  // Started directly, since Reprogram would wait for the status, which cannot come while the gate
  // is closed.
  ASSERT_EQ(api_.LoadEEPROM(path.c_str(), log_.c_str(), 0, 1), 1);
  ASSERT_EQ(win::WaitForSingleObject(record_.atGate, win::INFINITE), win::WAIT_OBJECT_0);
  const uint64_t start = win::GetTickCount64();
  ASSERT_TRUE(win::FreeLibrary(module_));
  // Cleared because the module has been freed here and must not be freed again in the teardown.
  module_ = nullptr;
  EXPECT_LT(win::GetTickCount64() - start, 60000u);
  // The gate opens only after the unload has returned, so the rest of the run, with its OnStatus
  // call, takes place after FreeLibrary.
  win::SetEvent(record_.gate);
  ASSERT_EQ(win::WaitForSingleObject(record_.done, win::INFINITE), win::WAIT_OBJECT_0);
  std::lock_guard<std::mutex> g(record_.lock);
  // The thread ran on in the mapped library to its status.
  EXPECT_EQ(record_.statuses.size(), 1u);
  win::CloseHandle(record_.atGate);
  win::CloseHandle(record_.gate);
}

}  // namespace
