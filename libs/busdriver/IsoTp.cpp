// Multi-frame requests: a long request cut into a first frame, the flow-control wait and the
// consecutive frames, in normal and extended addressing, through the family's operations.
#define SEVRIK_DECLARE_EXPORTS
#include <cstring>

#include "DriverState.h"
#include "Exports.h"
#include "IsoTpCodec.h"
#include "Sevrik.h"
#include "win/clock.h"

using namespace sevrik;

namespace {

// Request bytes come from `data`; the working record carries addressing and identifiers.
uint8_t SendSegmented(AdapterFamily& family, const BusMessageRecord& message, uint8_t lead,
                      const uint8_t* data, int32_t length, bool extended, bool pauseAfterEach,
                      bool busyPause) {
  isotp::Segmenter seg;
  // A length or pointer the segmenter refuses ends the call before anything is sent.
  if (!seg.Begin(lead, data, length, extended)) return 0;
  BusMessageRecord work;
  // Copies only the fields in front of Data, which is then filled frame by frame.
  std::memcpy(&work, &message, offsetof(BusMessageRecord, Data));
  std::memset(work.Data, 0, sizeof work.Data);
  uint8_t frame[8];
  seg.FirstFrame(frame);
  std::memcpy(work.Data, frame, 8);
  work.Length = extended ? length + 1 : length;
  const uint8_t first =
      extended ? family.SendFirstFrameExtended(work) : family.SendFirstFrame(work);
  if (!first) return 0;
  // The acknowledged first frame's record goes on with the original identifiers.
  std::memcpy(&work, &message, offsetof(BusMessageRecord, Data));
  // A request that fits the first frame (up to 5 bytes, 4 in extended addressing) skips the loop
  // and returns this. With 20 bytes in normal addressing, 5 go first and 7, 7 and 1 follow in
  // frames 0x21 to 0x23.
  uint8_t result = first;
  while (seg.NextConsecutive(frame)) {
    std::memcpy(work.Data, frame, 8);
    result = extended ? family.SendFrameExtended(work) : family.SendFrame(work);
    // One failed frame abandons the rest, and the caller gets 0.
    if (!result) break;
    if (pauseAfterEach) win::Sleep(30);
    if (busyPause) {
      // Writes to a volatile must be carried out, so the compiler cannot drop this delay loop.
      [[maybe_unused]] static volatile int sink;
      for (int i = 0; i < 1000; ++i) sink = i;
    }
  }
  return result;
}

}  // namespace

SEVRIK_API uint8_t SendComplexMessageToCANChannel(BusMessageRecord message) {
  if (message.Channel == orv::kChannelAsZero) message.Channel = 0;
  const int type = message.AdapterType;
  // Only the low byte of TimeStamp selects the addressing: 0 and 4 mean normal, other values
  // extended. 0x104 therefore counts as 4.
  const uint8_t selector = static_cast<uint8_t>(message.TimeStamp);
  const bool extended = selector != 0 && selector != 4;
  // Keeps the segmenter's reads inside the record's own Data array.
  if (message.Length < 0 || message.Length > static_cast<int32_t>(sizeof message.Data)) return 0;
  if (extended) {
    if (type != 1 && type != 2 && type != 5 && type != 11) return 0;
  } else if (type == 10 || type >= 12) {
    return 0;
  }
  AdapterFamily* family = FamilyFor(type);
  if (!family) return 0;
  return SendSegmented(*family, message, message.LeadByte, message.Data, message.Length, extended,
                       message.LeadByte == 0x2E, false);
}

SEVRIK_API uint8_t QuenbySendComplexMessageToCAN(uint8_t mode, BusMessageRecord message,
                                                 int32_t length, const uint8_t* data) {
  if (message.Channel == orv::kChannelAsZero) message.Channel = 0;
  const int type = message.AdapterType;
  if (type == 10 || type >= 12 || !data) return 0;
  AdapterFamily* family = FamilyFor(type);
  if (!family) return 0;
  // The bytes come from data, not from the record, and mode becomes the lead byte. Addressing is
  // always normal, with the short busy delay instead of the 30 ms pause.
  return SendSegmented(*family, message, mode, data, length, false, false, true);
}

SEVRIK_API uint8_t CollectComplexMessageToCANChannel() { return 1; }
