#include "diag/SessionSupervision.h"

#include <cstring>

#include "diag/Diag.h"
#include "diag/Lists.h"
#include "frame/Device.h"
#include "store/Configuration.h"
#include "store/Records.h"

namespace yarrin {

namespace {

constexpr uint8_t kTriggerEventLimit = 6;
constexpr uint8_t kCommonIdentifierRead[4] = {0x03, 0x22, 0x02, 0x02};
constexpr uint16_t kSecurityPause = 8;

// Makes the context current on channel 1 for the scope of one routine; the host's channel 0
// and the previous context come back afterwards.
class KeepAliveChannel {
 public:
  explicit KeepAliveChannel(uint8_t context) : previous_(Dev().currentSession) {
    Dev().currentSession = &Dev().session[context & 1];
    UseChannel(1);
    Connection().state = 0;
  }
  ~KeepAliveChannel() {
    UseChannel(0);
    Dev().currentSession = previous_;
  }
  KeepAliveChannel(const KeepAliveChannel&) = delete;
  KeepAliveChannel& operator=(const KeepAliveChannel&) = delete;
  bool Ready() const { return Connection().setUp != 0; }

 private:
  SessionContext* previous_;
};

bool Positive(uint8_t result) { return result == 1 && AnswerFrame()[1] != 0x7F; }

}  // namespace

uint8_t SuperviseSession(uint8_t context) {
  KeepAliveChannel channel(context);
  if (!channel.Ready()) return 0;
  ListContext& c = Lists().context[context & 1];
  const DiagnosticSessionRecord& record = Dev().currentSession->record;
  const uint32_t now = ReadTicks();
  if (c.supervisionState == kSupervisionOpen && record.testerPresentInterval != 0 &&
      now - Connection().transmit.tick > record.testerPresentInterval)
    SendTesterPresent(record.testerPresentVariant);
  if (now - c.lastSupervision <= c.supervisionPeriod) return 0;
  c.lastSupervision = now;
  if (c.supervisionState == kSupervisionOpening) {
    const uint8_t r = RequestDiagnosticSession(record.sessionByte);
    if (Positive(r)) {
      c.supervisionState = kSupervisionOpen;
      c.supervisionPeriod = kOpenSupervisionPeriod;
    }
    return r;
  }
  if (c.supervisionState != kSupervisionOpen) return 0;
  if (Diag().missCounter > kSupervisionMissLimit) {
    c.supervisionState = kSupervisionOpening;
    return 0;
  }
  if (record.protocol != 1) return 0;
  const uint8_t r = SendRawRequest(sizeof kCommonIdentifierRead, kCommonIdentifierRead);
  if (Positive(r)) {
    // The answer's first value byte (byte 2 after the service and identifier echo).
    const uint8_t value = AnswerFrame()[4];
    if (c.commonValueSeen && value != c.commonValue &&
        Records().eventDirectory.events.count <= kTriggerEventLimit)
      Records().triggerRequest = 1;
    c.commonValue = value;
    c.commonValueSeen = 1;
  }
  return r;
}

uint8_t SupervisionSecurityAccess(uint8_t context) {
  KeepAliveChannel channel(context);
  if (!channel.Ready()) return 0;
  WaitTicks(kSecurityPause);
  const uint8_t p[8] = {1, 0};
  return SecurityAccessExchange(p);
}

uint8_t SupervisionFreezeFrame(uint8_t context, uint16_t value) {
  KeepAliveChannel channel(context);
  if (!channel.Ready()) return 0;
  const uint8_t b[4] = {0, 4, static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
  return RequestFreezeFrame(Dev().currentSession->record.protocol, b);
}

uint8_t SendStoredListRequests(uint8_t context) {
  KeepAliveChannel channel(context);
  if (!channel.Ready()) return 0;
  RecordStores& r = Records();
  uint8_t answered = 0;
  const uint8_t count = r.listTableCount <= kListLimit ? r.listTableCount : 0;
  for (uint8_t i = 0; i < count; ++i) {
    // The request (entry bytes 13 on) in a message of length 8: service and seven parameters,
    // those past the entry's end 0.
    uint8_t message[9] = {};
    std::memcpy(message, r.listTable[i] + 13, sizeof r.listTable[i] - 13);
    message[0] = 8;
    if (SendSegmentedRequest(message) == 1) ++answered;
  }
  return answered;
}

}  // namespace yarrin
