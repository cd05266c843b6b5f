// What every family does with one frame of an ISO 15765-2 reply: the reassembly step with the
// record's length kept up to date, and the flow-control record a first frame is answered with.
#pragma once

#include <cstddef>
#include <cstring>

#include "BusRecords.h"
#include "IsoTpCodec.h"

namespace sevrik {

enum class ReplyStep : uint8_t { Ignored, FlowControl, More, Done, Failed };

inline ReplyStep FeedReply(isotp::Reassembly& reassembly, BusMessageRecord& rec,
                           const uint8_t frame[8]) {
  using Step = isotp::Reassembly::Step;
  const Step step = reassembly.Feed(frame, 8);
  if (step == Step::Ignored) return ReplyStep::Ignored;
  if (step == Step::Overflow) {
    rec.Length = 0;
    return ReplyStep::Failed;
  }
  rec.Length = reassembly.Length();
  if (step == Step::SendFlowControl) return ReplyStep::FlowControl;
  return step == Step::Done ? ReplyStep::Done : ReplyStep::More;
}

// The record's addressing with the flow-control identifier as transmitter and clear to send as
// data.
inline void MakeFlowControl(const BusMessageRecord& rec, BusMessageRecord& fc) {
  std::memcpy(&fc, &rec, offsetof(BusMessageRecord, Data));
  fc.TransmitId = rec.FlowControlId;
  std::memcpy(fc.Data, isotp::kFlowControlClearToSend, 8);
}

}  // namespace sevrik
