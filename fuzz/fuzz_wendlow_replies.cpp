// The logger command frames' reply parsing on arbitrary logger answers: the first byte picks the
// transfer size, the second the exchange; the rest is what the logger sends. Reads never deliver
// more than a reply can hold, FlexRay reads never more than the capacity, and every exchange
// ends (the scripted link waits on the virtual clock).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "PassThruFrames.h"
#include "ScriptedLink.h"
#include "win/clock.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  win::SetClockMode(win::ClockMode::Virtual);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  static wendlow::LoggerCommands cmd;
  scripted::Reset();
  cmd.Reset();
  cmd.link = scripted::Link();
  const size_t transfer = 1 + data[0] * 4u;
  const uint8_t which = data[1];
  std::vector<uint8_t> bytes(data + 2, data + size);
  // Replies usually echo the sequence number: patch it in where the choice asks for it.
  if (which & 0x80) {
    if (bytes.size() > 2) bytes[2] = 1;
    if (bytes.size() > 1 && (which & 0x40)) bytes[1] = 1;
  }
  scripted::Queue(bytes, transfer);
  switch (which & 0x07) {
    case 0: {
      std::vector<wendlow::MessageRecord> recs;
      cmd.readMessagesCommand(1, 0, 20, &recs);
      if (recs.size() > (lunvar::kLongReplyCap - 6) / lunvar::kMessageRecordBytes) std::abort();
      break;
    }
    case 1: {
      static uint8_t out[4096];
      const uint32_t capacity = 1 + (which >> 3) * 100u;
      uint32_t n = 0;
      cmd.flexRayReadCommand(1, 16, 20, out, capacity, &n);
      if (n > capacity) std::abort();
      break;
    }
    case 2: {
      uint32_t rate = 0;
      cmd.getDataRateCommand(1, 0, &rate);
      uint8_t loop = 0;
      cmd.getLoopbackCommand(1, 0, &loop);
      break;
    }
    case 3: {
      int32_t ch = 0;
      cmd.connectCommand(1, 5, 0, 500000, &ch);
      const uint8_t config[80] = {};
      cmd.flexRayConnectCommand(1, 0x10000, config, &ch);
      break;
    }
    case 4: {
      uint8_t area[10];
      cmd.serialNumberQuery(1, area);
      if (area[6] != 0) std::abort();
      if (cmd.loggerInfoQuery(1) > lunvar::kShortReplyMost) std::abort();
      break;
    }
    case 5: {
      const uint8_t id[4] = {0, 0, 7, 0xE0}, payload[8] = {};
      uint32_t stamp = 0, filter = 0;
      cmd.writeMessagesCommand(1, 0, 50, false, 8, id, payload, &stamp);
      cmd.startFilterCommand(1, 0, 0xFFFFFFFF, 0x7E8, 1, &filter);
      break;
    }
    default: {
      cmd.openDeviceCommand(1, -1);
      cmd.flexRayDiagSlotCommand(1, 16, 0, 70, 254);
      break;
    }
  }
  return 0;
}
