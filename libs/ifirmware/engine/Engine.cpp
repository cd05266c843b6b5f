#include "engine/Engine.h"

#include "hostlink/HostLink.h"

namespace yarrin {

uint8_t EngineCommand(LinkContext& c) {
  Dev().replyContext = &c;
  SendShortReply(kReplyRefused, kRefusedUnknown, 0, kToHost);
  return 1;
}

uint8_t EngineContinuation(LinkContext& c) {
  Dev().replyContext = &c;
  SendAck();
  return 1;
}

uint8_t CompanionFrame(LinkContext& c) {
  Dev().replyContext = &c;
  return 0;
}

}  // namespace yarrin
