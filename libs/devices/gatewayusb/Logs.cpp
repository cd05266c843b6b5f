// The log exports of the OstrelXX family (counts, sections, descriptors, log download) and the
// gateway configuration upload with its report in logs/Configuration.log.
#include <cstdio>
#include <cstring>
#include <string>

#include "Ambrett.h"
#include "LoggerFrames.h"
#include "Slots.h"
#include "TextLog.h"
#include "win/library.h"

using namespace ambrett;
namespace ab = orv::ambrett;

namespace {

// A log query on slot 0: the reply's status, or 6 when no reply or one too short for the
// `need` bytes the caller copies. The values stay untouched unless the result is 0.
uint8_t LogQuery(uint8_t command, const uint8_t* payload, uint32_t n, uint32_t replyLength,
                 uint32_t timeoutMs = 2000) {
  // The prefixed long form is used whatever the slot's kind is. Reply byte 4 holds the device's
  // status and the values start at byte 5.
  BuildLong(0, true, command, 0x00, payload, n, Check::Sum8, timeoutMs, replyLength);
  if (UsbSendFrame(0) == 0) return kTransferFailed;
  const uint32_t got = UsbReceiveFrame(0);
  if (got < 5) return kTransferFailed;
  const uint8_t status = g_slots[0].buffer->reply[4];
  if (status != 0) return status;
  // One byte less than requested is accepted, since the values end there: OstrelXXGetLogCount asks
  // for 10 and copies bytes 5 to 8, so 9 are enough.
  return got < replyLength - 1 ? kTransferFailed : kDone;
}

// Points into slot 0's shared buffer, so the bytes hold only until the next receive on that slot.
const uint8_t* Reply() { return g_slots[0].buffer->reply; }

std::string ConfigurationLogPath() {
  // The null module is the running program, so the log lies beside its executable and not in the
  // working directory: C:\App\x.exe gives C:\App\logs/Configuration.log.
  std::string exe = win::GetModuleFileName(nullptr);
  const size_t cut = exe.find_last_of("/\\");
  exe = cut == std::string::npos ? std::string() : exe.substr(0, cut + 1);
  return exe + "logs/Configuration.log";
}

}  // namespace

extern "C" {

WIN_DLL_EXPORT uint8_t OstrelXXGetLogCount(uint16_t* first, uint16_t* second) {
  if (g_slots[0].winUsb == usb::kNoHandle) return kNoDevice;
  const uint8_t r = LogQuery(0x01, nullptr, 0, 10);
  if (r != kDone) return r;
  if (first) std::memcpy(first, Reply() + 5, 2);
  if (second) std::memcpy(second, Reply() + 7, 2);
  return kDone;
}

WIN_DLL_EXPORT uint8_t OstrelXXGetFirstLogSection(uint32_t* first, uint32_t* second) {
  if (g_slots[0].winUsb == usb::kNoHandle) return kNoDevice;
  const uint8_t r = LogQuery(0x02, nullptr, 0, 14);
  if (r != kDone) return r;
  if (first) std::memcpy(first, Reply() + 5, 4);
  if (second) std::memcpy(second, Reply() + 9, 4);
  return kDone;
}

WIN_DLL_EXPORT uint8_t OstrelXXGetActiveLogSection(uint32_t* first, uint32_t* second,
                                                   uint32_t* third, uint32_t* fourth) {
  if (g_slots[0].winUsb == usb::kNoHandle) return kNoDevice;
  const uint8_t r = LogQuery(0x03, nullptr, 0, 22);
  if (r != kDone) return r;
  uint32_t* out[4] = {first, second, third, fourth};
  for (int i = 0; i < 4; ++i)
    if (out[i]) std::memcpy(out[i], Reply() + 5 + 4 * i, 4);
  return kDone;
}

WIN_DLL_EXPORT uint8_t OstrelXXGetDescriptorInfo(uint32_t index, uint8_t* out) {
  if (g_slots[0].winUsb == usb::kNoHandle) return kNoDevice;
  uint8_t payload[4];
  orv::StoreLE<uint32_t>(payload, index);
  const uint8_t r = LogQuery(0x04, payload, 4, 38);
  if (r != kDone) return r;
  if (out) std::memcpy(out, Reply() + 5, 32);
  return kDone;
}

WIN_DLL_EXPORT uint8_t OstrelXXGetFirstLogFile(uint32_t start, uint32_t length, const char* name) {
  if (!name || !*name) return kMissingName;
  if (g_slots[0].winUsb == usb::kNoHandle) return kNoDevice;
  uint8_t payload[8];
  // Start and length go out through PutBE32, unlike the little-endian index in
  // OstrelXXGetDescriptorInfo.
  orv::logger::PutBE32(payload, start);
  orv::logger::PutBE32(payload + 4, length);
  BuildLong(0, true, 0x15, 0x00, payload, 8, Check::Sum8, 5000, 6);
  if (UsbSendFrame(0) == 0) return kTransferFailed;
  if (UsbReceiveFrame(0) < 5) return kTransferFailed;
  if (const uint8_t status = Reply()[4]) return status;
  // The file is created only after the device has accepted the request, so a refusal leaves an
  // existing file of that name as it was.
  std::FILE* f = std::fopen(name, "w+b");
  if (!f) return kCannotCreate;

  uint8_t result = kDone;
  uint32_t total = 0;
  uint16_t sum = 0;
  // One block: a read that brings nothing, or less than asked, fails the download.
  auto block = [&](uint32_t bytes) {
    // The data is read without a further request; only the wanted length changes from read to
    // read. The running sum wraps at 16 bits, so 0xFFF0 plus 0x20 becomes 0x0010.
    g_slots[0].buffer->replyLength = bytes;
    const uint32_t got = UsbReceiveFrame(0);
    if (got == 0) return false;
    std::fwrite(Reply(), 1, got, f);
    total += got;
    sum = static_cast<uint16_t>(sum + ab::Sum16(got, Reply()));
    return got == bytes;
  };
  // Whole blocks come first, then the remainder. With length 0 neither is read and the file stays
  // empty.
  for (uint32_t i = 0; i < length / ab::kFrameBytes && result == kDone; ++i)
    if (!block(ab::kFrameBytes)) result = kTransferFailed;
  if (result == kDone && length % ab::kFrameBytes && !block(length % ab::kFrameBytes))
    result = kTransferFailed;
  // A failed download leaves in the file whatever had arrived by then.
  std::fclose(f);
  if (result != kDone || total != length) return kTransferFailed;

  // Command 0x05 fetches the device's sum, low byte first, to compare with the one added up from
  // the blocks. A mismatch gives kSumDiffers although the file has its full length.
  const uint8_t r = LogQuery(0x05, nullptr, 0, 8, 5000);
  if (r != kDone) return r;
  const uint16_t device = static_cast<uint16_t>(Reply()[5] | Reply()[6] << 8);
  return device == sum ? kDone : kSumDiffers;
}

WIN_DLL_EXPORT uint8_t SendMerrowConfiguration(uint8_t slot, uint32_t size, const uint8_t* data) {
  const std::string logPath = ConfigurationLogPath();
  if (g_updateRunning) return kBusy;
  // Slot numbers name the ten slots only: any other is a slot without a device.
  if (slot >= kSlotCount) return kTransferFailed;
  orv::devicelog::TextLog log;
  // The upload goes on whether or not the log opens.
  if (log.Open(logPath)) {
    log.Write("\r\n");
    log.Write(std::string(93, '*') + "\r\n");
    log.Write("Orvath Gateway re-configuration started at " + orv::devicelog::CalendarTime() +
              "\n");
  }
  TransferBuffer& b = *g_slots[slot].buffer;
  // This has the layout of an unprefixed BuildLong frame with Sum16: the length 10 is four header
  // bytes, four size bytes and two sum bytes, and the sum skips the length field. A slot without a
  // device fails at this step, because UsbSendFrame returns 0 for it.
  uint8_t prep[10] = {0x0A, 0x00, 0x10, 0x12};
  orv::StoreLE<uint32_t>(prep + 4, size);
  orv::StoreLE<uint16_t>(prep + 8, ab::Sum16(6, prep + 2));
  std::memcpy(b.request, prep, sizeof prep);
  b.requestLength = sizeof prep;
  b.timeoutMs = 500;
  b.replyLength = 5;
  const bool prepared = SendWithStatus(slot) == kDone;
  log.Write("Configuration size " + std::to_string(size) + " " +
            (prepared ? "  preparation - OK\r\n" : "  preparation - Failed\r\n"));
  if (!prepared) return kTransferFailed;
  if (!data && size) return kTransferFailed;

  // If kConfigBlock is the 16384 named in the log text, a size of 40000 gives 2 full blocks and a
  // rest of 7232. Size 0 sends only the preparation frame and succeeds.
  const uint32_t full = size / ab::kConfigBlock;
  for (uint32_t i = 0; i < full; ++i) {
    BuildLong(slot, false, 0x12, 0x02, data + static_cast<size_t>(i) * ab::kConfigBlock,
              ab::kConfigBlock, Check::Sum16, 200, 5);
    // The first block that fails ends the upload; no block is sent twice.
    if (SendWithStatus(slot) != kDone) {
      log.Write("Block " + std::to_string(i + 1) + " bytes    16384  CRC - Failed\r\n");
      return kTransferFailed;
    }
  }
  if (const uint32_t rest = size % ab::kConfigBlock) {
    BuildLong(slot, false, 0x12, 0x02, data + static_cast<size_t>(full) * ab::kConfigBlock, rest,
              Check::Sum16, 200, 5);
    if (SendWithStatus(slot) != kDone) {
      log.Write("Block " + std::to_string(full + 1) + " bytes    " + std::to_string(rest) +
                "  CRC - Failed\r\n");
      return kTransferFailed;
    }
  }
  log.Write("Succesfully sent " + std::to_string(size) + " bytes    ");
  return kDone;
}

}  // extern "C"
