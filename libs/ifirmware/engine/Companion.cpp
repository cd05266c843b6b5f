// The companion processor's frames on the second serial link and the start-up handshake: the
// companion announces itself (0x37), the firmware waits 50 ticks, sends the two configuration
// bytes and counts the second link as enabled; until then it asks for a start every 100 ticks.
#include "can/Supervision.h"
#include "engine/Engine.h"
#include "frame/Device.h"
#include "hostlink/FrameCodec.h"
#include "hostlink/HostLink.h"
#include "recorder/FrameStore.h"
#include "store/Records.h"

namespace yarrin {

namespace {

struct CompanionLink {
  uint8_t state = 0;
  uint32_t stamp = 0;
  LinkContext* replyContext = nullptr;
};
CompanionLink gCompanionLink;

constexpr uint32_t kAnnounceWait = 50;
constexpr uint32_t kStartRequestPeriod = 100;
constexpr uint8_t kConfigurationEvent = 0;

// Link 1's last frame, when it has one (its payload is unset after a reset).
const uint8_t* LinkOneFrame() {
  const LinkContext& one = Dev().link[1];
  return one.payload;
}

}  // namespace

void SetCompanionState(uint8_t state) {
  gCompanionLink.state = state;
  Companion().state = state;
  Store().companionState = state;
  Dev().secondLinkEnabled = state == kCompanionEnabled ? 1 : 0;
}

uint8_t CompanionFrame(LinkContext& c) {
  Device& d = Dev();
  d.replyContext = &c;
  gCompanionLink.replyContext = &c;
  const uint8_t* data = c.payload ? c.payload : c.receiveBuffer + 2;
  switch (CodeOf(c.header)) {
    case 0x30:
      c.lastFrameGood = 0;
      c.replyReceived = 1;
      return 1;
    case 0x33: {
      gCompanionLink.replyContext = &d.link[1];
      const uint8_t* one = LinkOneFrame();
      if (!one) return 1;  // no frame on link 1 yet: nothing to take
      d.configurationBytes[2] = static_cast<uint8_t>((d.configurationBytes[2] & ~7) | (one[0] & 7));
      gCompanionLink.stamp = ReadTicks();
      CompanionRequest51();
      return 1;
    }
    case 0x34: {
      EngineState& e = Engine();
      e.companionReply[0] = c.payloadLength;
      for (uint8_t i = 0; i < c.payloadLength && i < sizeof e.companionReply - 1; ++i)
        e.companionReply[1 + i] = data[i];
      c.replyReceived = 1;
      return 1;
    }
    case 0x35:
      c.replyReceived = 1;
      return 1;
    case 0x36: {
      const uint8_t* one = LinkOneFrame();
      if (one)
        for (int i = 0; i < 4; ++i) d.configurationBytes[i] = one[i];
      c.lastFrameGood = 0;
      c.replyReceived = 1;
      return 1;
    }
    case 0x37:
      c.lastFrameGood = 0;
      c.replyReceived = 1;
      SetCompanionState(kCompanionAnnounced);
      ResetTicks();
      gCompanionLink.stamp = ReadTicks();
      return 1;
    case 0x38:
      return 1;
    default:
      return 0;
  }
}

void CompanionStep() {
  Device& d = Dev();
  const uint32_t elapsed = ReadTicks() - gCompanionLink.stamp;
  switch (gCompanionLink.state) {
    case 0:
      if (elapsed > kStartRequestPeriod) RequestCompanionStart();
      return;
    case kCompanionAnnounced:
      if (gCompanionLink.replyContext) gCompanionLink.replyContext->replyReceived = 1;
      if (elapsed > kAnnounceWait) {
        SetCompanionState(kCompanionEnabled);
        CompanionRequest54(true);
        AppendTimedEvent(kConfigurationEvent, d.configurationBytes);
      }
      return;
    default:
      return;
  }
}

void RequestCompanionStart() {
  Device& d = Dev();
  gCompanionLink.replyContext = &d.link[1];
  gCompanionLink.stamp = ReadTicks();
  CompanionRequest55();
}

void ResetCompanion() {
  gCompanionLink.stamp = ReadTicks();
  SetCompanionState(0);
}

}  // namespace yarrin
