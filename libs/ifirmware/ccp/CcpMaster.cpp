/*
 * Acts as a CCP master for the current session: it packs the configured signals into DAQ lists,
 * connects to the slave and starts those lists. PrepareCcpMaster builds the layout and sets up the
 * message pair, after which repeated calls of CcpMasterConnect carry the state from prepared to
 * running. Each command is written into the transmit object's data, sent, and checked against the
 * reply by a shared counter. PublishCcpMaster separately writes the same layout out as list and
 * element records.
 */
#include "ccp/CcpMaster.h"

#include <algorithm>
#include <cstring>

#include "can/CanController.h"
#include "frame/Device.h"
#include "store/Records.h"

namespace yarrin {

namespace {

CcpMasterContext gMaster[2];

constexpr uint8_t kConnect = 0x01, kStartStop = 0x06, kSetStatus = 0x0C, kGetSeed = 0x12,
                  kUnlock = 0x13, kGetDaqSize = 0x14, kSetDaqPointer = 0x15, kWriteDaq = 0x16;
constexpr uint16_t kStationAddress = 0x0001;
constexpr uint16_t kAnswerWait = 500;
constexpr uint32_t kConnectRetry = 200;
constexpr uint8_t kMasterOwner = 17;
constexpr uint8_t kMasterBus = 2;
constexpr uint8_t kStatePrepared = 2;
constexpr uint8_t kStateRunning = 3;
constexpr uint8_t kUnsetLimit = 0xFF;

uint8_t gCroScratch[8];
// Before the slot is set up there is no message object to write to, so the scratch frame takes the
// bytes; TransmitCro sends nothing in that state.
uint8_t* CroFrame() {
  FrameStoreEntry& s = CcpMaster().slots[0];
  return s.transmit.data ? s.transmit.data : gCroScratch;
}
MessageDescriptor& Dto() { return CcpMaster().slots[0].receive; }
const uint8_t* DtoFrame() {
  // An all-zero frame can't pass IsAcknowledge, which wants 0xFF in byte 0.
  static const uint8_t kNone[8] = {};
  return Dto().data ? Dto().data : kNone;
}

void PutBig32(uint8_t* to, uint32_t v) {
  for (int i = 0; i < 4; ++i) to[i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

void TransmitCro() {
  CcpMasterContext& m = CcpMaster();
  if (!m.slots[0].setUp) return;
  TransmitMessage(m.slots[0].transmit);
  m.lastSent = ReadTicks();
  m.everSent = 1;
}

uint8_t* BeginCro(uint8_t code) {
  uint8_t* f = CroFrame();
  // Clears parameters left by the previous command, as the frame is the same memory each time.
  std::memset(f, 0, 8);
  f[0] = code;
  f[1] = CcpMaster().counter;
  return f;
}

// Byte 0 marks a command return, byte 1 is the error code and byte 2 must echo the counter of the
// command just sent, so this has to run before the counter moves on.
bool IsAcknowledge(const uint8_t* a) {
  return a[0] == 0xFF && a[1] == 0 && a[2] == CcpMaster().counter;
}

// At most six parameter bytes fit behind the code and the counter; the start command in
// ConfigureLists uses all six.
uint8_t CroExchange(uint8_t code, std::initializer_list<uint8_t> bytes) {
  uint8_t* f = BeginCro(code);
  int i = 2;
  for (uint8_t b : bytes) f[i++] = b;
  return CcpCommandExchange();
}

uint8_t SetStatus() { return CroExchange(kSetStatus, {CcpMaster().sessionStatus}); }

// Works in three passes: ask the size of each used list, write the elements, then start the lists.
// No list is started until all elements are written, and the first refused command ends the whole
// run.
bool ConfigureLists() {
  CcpMasterContext& m = CcpMaster();
  DaqLayout& y = m.layout;
  for (uint8_t i = 0; i < y.usedLists; ++i) {
    DaqList& l = y.lists[i];
    uint8_t* f = BeginCro(kGetDaqSize);
    f[2] = l.listNumber;
    PutBig32(f + 4, l.dtoId);
    if (!CcpCommandExchange()) {
      l.odtCount = l.firstPid = 0;
      return false;
    }
    // The slave may offer more ODTs than the layout can hold, so the count is capped.
    l.odtCount = std::min<uint8_t>(DtoFrame()[3], kMasterOdts);
    l.firstPid = DtoFrame()[4];
  }
  for (uint8_t i = 0; i < y.usedLists; ++i) {
    DaqList& l = y.lists[i];
    for (uint8_t o = 0; o < kMasterOdts; ++o)
      for (uint8_t e = 0; e < l.odts[o].elementCount; ++e) {
        const DaqElement& el = l.odts[o].elements[e];
        y.listCursor = i;
        y.odtCursor = o;
        y.elementCursor = e;
        // The pointer is set before every write, so each element lands at its own list, ODT and
        // element number.
        if (!CroExchange(kSetDaqPointer, {l.listNumber, o, e})) return false;
        uint8_t* f = BeginCro(kWriteDaq);
        f[2] = el.size;
        f[3] = 0;
        PutBig32(f + 4, el.address);
        if (!CcpCommandExchange()) return false;
      }
  }
  for (uint8_t i = 0; i < y.usedLists; ++i) {
    const DaqList& l = y.lists[i];
    // Mode 1 starts the list; lastOdt tells the slave how many ODTs to send, and the prescaler
    // fills the low byte of a two-byte field.
    if (!CroExchange(kStartStop, {1, l.listNumber, l.lastOdt, 0, 0, l.prescaler})) return false;
  }
  return true;
}

}  // namespace

// Session 1 has its own context and any other current session uses context 0, so changing
// currentSession changes what all the functions here work on.
CcpMasterContext& CcpMaster() { return gMaster[Dev().currentSession == &Dev().session[1] ? 1 : 0]; }
void ResetCcpMaster() {
  gMaster[0] = CcpMasterContext{};
  gMaster[1] = CcpMasterContext{};
}

void PrepareCcpMaster() {
  if (!(Dev().stateFlags & kConfigurationLoaded) || CcpMaster().settings.enable != 1) return;
  BuildDaqLayout();
  CcpMaster().sessionStatus = 0;
  CcpMaster().state = kStatePrepared;
  SetupCcpSlot();
}

void PublishCcpMaster() {
  if (!(Dev().stateFlags & kConfigurationLoaded) || CcpMaster().settings.enable != 1) return;
  BuildDaqLayout();
  PublishDaqLayout();
  Dev().stateFlags |= kMeasurementActive;
}

FrameStoreEntry& SelectCcpSlot(uint8_t slot) { return SelectBinding(CcpMaster().slots, slot); }

bool SetupCcpSlot() {
  CcpMasterContext& m = CcpMaster();
  FrameStoreEntry& s = m.slots[0];
  s.state = 1;
  const uint8_t controller = m.settings.controller & 1;
  // 0xFF asks for the next free object. The receive set-up is tried only if the transmit one
  // succeeded, and setUp is set only after both.
  const bool ok = SetupTransmitMessage(s.transmit, m.settings.croId, controller, 0xFF) &&
                  SetupReceiveMessage(s.receive, m.settings.dtoId, controller, 0xFF, kOptArm);
  if (!ok) return false;
  s.setUp = 1;
  BindRecorder(s.receive, EnsureRecorder(m.recorder, 1, kMasterBus, kMasterOwner));
  return true;
}

void BuildDaqLayout() {
  CcpMasterContext& m = CcpMaster();
  DaqLayout& y = m.layout;
  y = DaqLayout{};
  y.listCount = std::min<uint8_t>(m.settings.listCount, kMasterLists);
  for (uint8_t i = 0; i < y.listCount; ++i) {
    DaqList& l = y.lists[i];
    // The list's own low byte replaces that of the common identifier: 0x701 with 0x23 gives 0x723.
    l.dtoId = (m.settings.dtoId & ~0xFFu) | m.settings.idLow[i];
    l.listNumber = static_cast<uint8_t>(i + 1);
    l.prescaler = m.settings.prescaler[i];
  }
  uint8_t list = 0, odt = 0;
  // The list and ODT cursor only moves forward, so a small signal does not go back to fill a gap
  // left before a larger one.
  for (uint8_t s = 0; s < m.signalCount && s < kMasterSignals && list < y.listCount; ++s) {
    const CcpSignal& sig = m.signals[s];
    // Onward to the first ODT with room; after a list's tenth ODT to the next list.
    while (list < y.listCount && y.lists[list].odts[odt].bytesUsed + sig.size > kMasterDtoData) {
      if (++odt >= kMasterOdts) {
        odt = 0;
        y.lastUsedList = list;
        y.usedLists = static_cast<uint8_t>(list + 1);
        ++list;
      }
    }
    if (list >= y.listCount) break;
    DaqList& l = y.lists[list];
    DaqOdt& o = l.odts[odt];
    if (o.elementCount >= kMasterElements) continue;
    DaqElement& e = o.elements[o.elementCount++];
    e.key = sig.key;
    e.address = sig.address;
    e.size = sig.size;
    // The extra 1 skips the packet identifier byte, and the ODT number starts at bit 3: two bytes
    // used in ODT 3 give 3 | 24 = 27.
    e.position = static_cast<uint8_t>((o.bytesUsed + 1) | (odt << 3));
    o.bytesUsed = static_cast<uint8_t>(o.bytesUsed + sig.size);
    l.lastOdt = std::max(l.lastOdt, odt);
    y.lastUsedList = list;
    y.usedLists = std::max<uint8_t>(y.usedLists, static_cast<uint8_t>(list + 1));
  }
}

void PublishDaqLayout() {
  const DaqLayout& y = CcpMaster().layout;
  for (uint8_t i = 0; i < y.usedLists; ++i) {
    const DaqList& l = y.lists[i];
    uint8_t frame[kListRecord] = {};
    // List 0 gives 17 << 3 = 0x88 and list 1 gives 0x90. Each element record repeats bytes 0 and 1
    // of its list record, which ties the two together.
    frame[0] = static_cast<uint8_t>((kMasterOwner + i) << 3);
    frame[1] = static_cast<uint8_t>(i & 0x3F);
    frame[2] = i;
    PutBig32(frame + 4, l.dtoId);
    AppendListRecord(frame);
    for (const DaqOdt& o : l.odts)
      for (uint8_t e = 0; e < o.elementCount; ++e) {
        const DaqElement& el = o.elements[e];
        uint8_t signal[kElementRecord] = {};
        signal[0] = static_cast<uint8_t>(el.key >> 8);
        signal[1] = static_cast<uint8_t>(el.key);
        signal[2] = frame[0];
        signal[3] = frame[1];
        signal[4] = el.position;
        signal[10] = el.size;
        std::memset(signal + 12, kUnsetLimit, 4);
        AppendElementRecord(signal);
      }
  }
}

uint8_t CcpCommandExchange() {
  CcpMasterContext& m = CcpMaster();
  if (!m.slots[0].setUp) return 0;
  // Takes a frame already waiting before the command goes out, so that it is not mistaken for the
  // reply.
  PollReceive(Dto());
  TransmitCro();
  Can().receiveTimeoutTicks = kAnswerWait;
  const uint8_t got = WaitForMessage(Dto());
  const uint8_t ok = got == 1 && IsAcknowledge(DtoFrame()) ? 1 : 0;
  // Advances after failures too, so a late reply to this command does not match the next one.
  ++m.counter;
  return ok;
}

// Does not wait: a call either judges a frame that has arrived or sends the command again under a
// new counter. Starting from counter 0, the first frame goes out with 1.
uint8_t CcpConnectStep() {
  CcpMasterContext& m = CcpMaster();
  if (!m.slots[0].setUp) return 0;
  PollReceive(Dto());
  if (Can().lastPollReceived == 1) {
    const uint8_t ok = IsAcknowledge(DtoFrame()) ? 1 : 0;
    CroFrame()[1] = m.counter;
    return ok;
  }
  ++m.counter;
  CroFrame()[1] = m.counter;
  TransmitCro();
  return 0;
}

void CcpMasterConnect() {
  CcpMasterContext& m = CcpMaster();
  SelectCcpSlot(0);
  if (m.state != kStatePrepared || !m.slots[0].setUp) return;
  // Tries are spaced by more than 200 ticks; calls in between return at once.
  if (m.everSent && ReadTicks() - m.lastSent <= kConnectRetry) return;
  if (!m.everSent) {
    uint8_t* f = BeginCro(kConnect);
    // The station address goes low byte first, 01 00, unlike the big-endian addresses written by
    // PutBig32.
    f[2] = static_cast<uint8_t>(kStationAddress);
    f[3] = static_cast<uint8_t>(kStationAddress >> 8);
  }
  if (!CcpConnectStep()) return;
  // CcpConnectStep leaves the counter at the acknowledged value, so it moves on before the next
  // command.
  ++m.counter;
  auto fail = [&] { m.sessionStatus = 0; };
  m.sessionStatus |= 0x01;
  if (!SetStatus()) return fail();
  for (uint8_t resource : {0x01, 0x02, 0x40}) {
    if (!CroExchange(kGetSeed, {resource}) || !CroExchange(kUnlock, {})) return fail();
  }
  m.sessionStatus |= 0x02;
  if (!SetStatus()) return fail();
  if (!ConfigureLists()) return fail();
  // Reached only when every step was acknowledged; a failure clears the session status and leaves
  // the state at prepared.
  m.state = kStateRunning;
}

}  // namespace yarrin
