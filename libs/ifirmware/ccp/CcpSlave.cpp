/*
 * Answers calibration commands and streams measurement data over one pair of message objects. A
 * service cycle either takes a command, finds its handler by code and lets it reply, or sends DTOs
 * for the started DAQ lists. Handlers and DTO sending share gSlave, and each message is built in
 * place in the transmit object's bytes. A list is first reset by the size request, then filled by
 * pointer and write pairs, then started; the start picks the event channel under which the cycle
 * serves it.
 */
#include "ccp/CcpSlave.h"

#include <algorithm>

#include "can/CanController.h"
#include "engine/Signals.h"
#include "frame/Device.h"
#include "hw/PagedMemory.h"
#include "store/Configuration.h"

namespace yarrin {

namespace {

CcpSlaveState gSlave;
bool gServeCommands = false;

constexpr uint8_t kCcpPage = 4;
constexpr uint8_t kFastChannel = 1;
constexpr uint8_t kSlowChannel = 3;
constexpr uint8_t kFastPrescalerLimit = 25;
constexpr uint8_t kMaxFastRounds = 3;
constexpr uint8_t kDtoDataBytes = 7;
// Element addresses here name device registers that a DTO skips.
constexpr uint32_t kSkippedFrom = 0x150, kSkippedTo = 0x2FF;
constexpr uint32_t kSignalAddressAbove = 0xFFF;

// Fallback buffers for message objects that have no data pointer, so the handlers can read and
// write eight bytes without testing for null.
uint8_t gScratchCro[8];
uint8_t gScratchOut[8];
const uint8_t* Cro() {
  return gSlave.message.receive.data ? gSlave.message.receive.data : gScratchCro;
}
uint8_t* Out() { return gSlave.message.transmit.data ? gSlave.message.transmit.data : gScratchOut; }

uint32_t LittleEndian32(const uint8_t* b) {
  return static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
         static_cast<uint32_t>(b[2]) << 16 | static_cast<uint32_t>(b[3]) << 24;
}

// The CRM head: 0xFF, return code 0, the CRO's counter; bytes 3-7 zero, replies written from 3.
uint8_t* BuildCrm() {
  uint8_t* o = Out();
  const uint8_t counter = Cro()[1];
  o[0] = 0xFF;
  o[1] = 0;
  o[2] = counter;
  std::fill(o + 3, o + 8, 0);
  gSlave.daq.writePosition = 3;
  return o;
}

void Send() {
  if (gSlave.message.setUp) TransmitMessage(gSlave.message.transmit);
}

// Puts the transfer address into reply bytes 4-7, lowest byte first: 0x1234 goes out as 34 12 00
// 00.
void PutMta(uint8_t* o) {
  o[3] = 0;
  for (int i = 0; i < 4; ++i) o[4 + i] = static_cast<uint8_t>(gSlave.daq.mta0 >> (8 * i));
}

// Each byte is written at the page's own address position; mta0 is only counted along for the
// reply.
void ProgramBytes(const uint8_t* bytes, uint8_t n) {
  for (uint8_t i = 0; i < n; ++i) {
    SelectPage(kCcpPage);
    WritePageByte(bytes[i]);
    RestorePage();
    ++gSlave.daq.mta0;
  }
}

void Connect() {
  BuildCrm();
  gSlave.connected = 1;
  Send();
}

void SetMta() {
  uint8_t* o = BuildCrm();
  const uint8_t* c = Cro();
  gSlave.daq.mta0 = LittleEndian32(c + 4);
  std::copy(c + 4, c + 8, o + 3);
  o[7] = 0;
  Send();
}

// Advances the transfer address and returns the result: from 0x1000, size 4 answers 0x1004. A size
// outside 1-5 leaves the address alone but is still answered.
void Download() {
  uint8_t* o = BuildCrm();
  const uint8_t size = Cro()[2];
  if (size >= 1 && size <= 5) gSlave.daq.mta0 += size;
  PutMta(o);
  Send();
}

void Upload() {
  BuildCrm();
  const uint8_t size = Cro()[2];
  if (size >= 1 && size <= 6) gSlave.daq.mta0 += size;
  Send();
}

// Stores the start parameters of one list. Prescaler 25 still gives the fast channel, 26 the slow
// one. The fast ODTs are counted last because the count reads the mode, channel and last ODT set
// here. An unknown list changes no list but still gets its reply.
void StartStop() {
  BuildCrm();
  const uint8_t* c = Cro();
  DaqState& q = gSlave.daq;
  ResetDaqCursors();
  const uint8_t list = c[3], mode = c[2];
  if (list < kDaqLists) {
    DaqListRecord& l = q.lists[list];
    l.mode = mode;
    l.lastOdt = c[4];
    l.prescaler = c[7];
    if (mode == 1) {
      l.eventChannel = l.prescaler <= kFastPrescalerLimit ? kFastChannel : kSlowChannel;
      gSlave.daqRunning = 1;
    }
  }
  CountFastOdts();
  Send();
}

// The DAQ state goes back to its defaults, lists and transfer address included. The reply bytes
// live in the message object, so they survive the clearing.
void Disconnect() {
  uint8_t* o = BuildCrm();
  ClearDaqState();
  gSlave.connected = 0;
  gSlave.daqRunning = 0;
  o[3] = 2;
  o[4] = 1;
  Send();
}

void SetSessionStatus() {
  BuildCrm();
  gSlave.sessionStatus = Cro()[2];
  Send();
}

void GetSessionStatus() {
  uint8_t* o = BuildCrm();
  o[3] = gSlave.sessionStatus;
  Send();
}

void ShortUpload() {
  BuildCrm();
  Send();
}

void ClearMemory() {
  BuildCrm();
  gSlave.connected = 1;
  SelectPage(kCcpPage);
  ErasePage();
  // Rewinds the address after the erase, since the program handlers never set one themselves.
  SetPageAddress(0);
  RestorePage();
  Send();
}

// Empties the list, so it has to come before the element writes. First PIDs are 0, 3 and 6, which
// gives the three ODTs of each list PIDs of their own.
void GetDaqSize() {
  uint8_t* o = BuildCrm();
  const uint8_t list = Cro()[2];
  if (list < kDaqLists) {
    ResetDaqList(list);
    gSlave.daq.lists[list].firstPid = static_cast<uint8_t>(3 * list);
    o[3] = kOdtsPerList;
    o[4] = gSlave.daq.lists[list].firstPid;
  }
  Send();
}

// Stops the addressed list so that it is not sent while its elements change. The pointer is stored
// unchecked; WriteDaq tests it before use.
void SetDaqPointer() {
  BuildCrm();
  const uint8_t* c = Cro();
  DaqState& q = gSlave.daq;
  ResetDaqCursors();
  q.pointerList = c[2];
  q.pointerOdt = c[3];
  q.pointerElement = c[4];
  if (q.pointerList < kDaqLists) {
    q.lists[q.pointerList].mode = 0;
    q.lists[q.pointerList].lastOdt = 0;
  }
  Send();
}

void WriteDaq() {
  BuildCrm();
  const uint8_t* c = Cro();
  DaqState& q = gSlave.daq;
  ResetDaqCursors();
  const uint8_t size = c[2];
  // The three indexes come straight from the master, so they are checked before the table is
  // touched. The pointer does not advance here: each further element needs a new SetDaqPointer.
  if (q.pointerOdt < kOdtsPerList && q.pointerElement < kElementsPerOdt &&
      q.pointerList < kDaqLists && size >= 1 && size <= 4) {
    OdtElement& e = q.elements[q.pointerList][q.pointerOdt][q.pointerElement];
    e.size = size;
    const uint32_t a = LittleEndian32(c + 4);
    // A signal key: the element reads the last size bytes of that signal's 4-byte value.
    e.address = a > kSignalAddressAbove ? FindSignalValue(static_cast<uint16_t>(a)) + 4 - size : a;
  }
  Send();
}

void Program() {
  uint8_t* o = BuildCrm();
  const uint8_t* c = Cro();
  const uint8_t size = c[2];
  if (size >= 1 && size <= 5) ProgramBytes(c + 3, size);
  PutMta(o);
  Send();
}

void GetVersion() {
  uint8_t* o = BuildCrm();
  o[3] = 2;
  o[4] = 1;
  Send();
}

void Program6() {
  uint8_t* o = BuildCrm();
  ProgramBytes(Cro() + 2, 6);
  PutMta(o);
  Send();
}

void Download6() {
  uint8_t* o = BuildCrm();
  gSlave.daq.mta0 += 6;
  PutMta(o);
  Send();
}

struct CcpHandler {
  uint8_t code;
  void (*run)();
};
constexpr CcpHandler kHandlers[] = {
    {0x01, Connect},     {0x02, SetMta},      {0x03, Download},         {0x04, Upload},
    {0x06, StartStop},   {0x07, Disconnect},  {0x0C, SetSessionStatus}, {0x0D, GetSessionStatus},
    {0x0F, ShortUpload}, {0x10, ClearMemory}, {0x14, GetDaqSize},       {0x15, SetDaqPointer},
    {0x16, WriteDaq},    {0x18, Program},     {0x1B, GetVersion},       {0x22, Program6},
    {0x23, Download6},
};

uint8_t NextList(uint8_t list) { return static_cast<uint8_t>((list + 1) % kDaqLists); }

}  // namespace

CcpSlaveState& CcpSlave() { return gSlave; }
void ResetCcpSlave() {
  gSlave = CcpSlaveState{};
  gServeCommands = false;
}
void SetCcpServeCommands(bool on) { gServeCommands = on; }

// Sends both channels back to list 0, ODT 0. Changing one list therefore also restarts the
// rotation of the others.
void ResetDaqCursors() {
  DaqState& q = gSlave.daq;
  q.odtCursor = q.listCursor = 0;
  q.slowList = q.slowOdt = q.fastList = q.fastOdt = 0;
}

void ClearDaqState() { gSlave.daq = DaqState{}; }

// Clears the elements and start parameters but keeps firstPid, which GetDaqSize sets afterwards.
void ResetDaqList(uint8_t list) {
  ResetDaqCursors();
  DaqListRecord& l = gSlave.daq.lists[list % kDaqLists];
  l.mode = 0;
  for (auto& odt : gSlave.daq.elements[list % kDaqLists])
    for (OdtElement& e : odt) e = OdtElement{};
  l.lastOdt = l.eventChannel = 0;
  l.prescaler = 0;
}

// Every measurement start: the state cleared, the descriptors set up again, the recorder given
// its five blocks from the pool that the start's configuration reset emptied.
void CcpInit() {
  // The recorder number is carried over the reset; otherwise CcpConfigure would request a new
  // recorder at each start.
  const uint8_t recorder = gSlave.recorder;
  gSlave = CcpSlaveState{};
  gSlave.recorder = recorder;
  ClearDaqState();
  CcpConfigure();
  gSlave.initTick = ReadTicks();
  gSlave.connected = 0;
  gSlave.daqRunning = 0;
}

void CcpConfigure() {
  gSlave.croId = kCcpCroId;
  gSlave.dtoId = kCcpDtoId;
  gSlave.controller = Configuration().controller[1][kCanSettingController] & 1;
  if (!gSlave.recorder) gSlave.recorder = NewRecorder();
  Recorder* r = RecorderAt(gSlave.recorder);
  if (r && r->blockCount == 0) SetupRecorder(*r, 5, 0, 4);
  FrameStoreEntry& m = gSlave.message;
  // The receive side is only tried once the transmit side is set up. If either fails, setUp stays
  // 0, and both sending and command polling are skipped.
  const bool ok = SetupTransmitMessage(m.transmit, gSlave.dtoId, gSlave.controller, 0xFF) &&
                  SetupReceiveMessage(m.receive, gSlave.croId, gSlave.controller, 0xFF, kOptArm);
  m.setUp = ok ? 1 : 0;
  BindRecorder(m.receive, gSlave.recorder);
}

void CcpServiceCycle() {
  // Cleared first, so that a reception noted by an earlier poll is not taken for a new command.
  Can().lastPollReceived = 0;
  if (gServeCommands && gSlave.message.setUp) {
    PollReceive(gSlave.message.receive);
    if (Can().lastPollReceived == 1) {
      ServeCro();
      return;
    }
  }
  if (gSlave.daqRunning == 1) DaqCycle();
}

void ServeCro() {
  const uint8_t code = Cro()[0];
  for (const CcpHandler& h : kHandlers)
    if (h.code == code) {
      h.run();
      return;
    }
}

// Rounds are capped at three and never exceed the number of fast ODTs, so a short list is not
// repeated within a cycle. Lists with last ODTs 2 and 0 count 3 + 1 = 4 and get three rounds; a
// single ODT gets one.
void CountFastOdts() {
  DaqState& q = gSlave.daq;
  unsigned total = 0;
  for (const DaqListRecord& l : q.lists)
    if (l.mode == 1 && l.eventChannel == kFastChannel) total += l.lastOdt + 1u;
  q.fastOdtTotal = static_cast<uint8_t>(total);
  q.fastRounds = q.fastOdtTotal < kMaxFastRounds ? q.fastOdtTotal : kMaxFastRounds;
}

// Both channels use the same working cursors, so each channel's own position is loaded before
// serving and saved after it. The slow channel gets one turn per cycle, after the fast rounds.
void DaqCycle() {
  DaqState& q = gSlave.daq;
  for (uint8_t i = 0; i < q.fastRounds; ++i) {
    q.listCursor = q.fastList;
    q.odtCursor = q.fastOdt;
    ServeDaqChannel(kFastChannel);
    q.fastList = q.listCursor;
    q.fastOdt = q.odtCursor;
  }
  q.listCursor = q.slowList;
  q.odtCursor = q.slowOdt;
  ServeDaqChannel(kSlowChannel);
  q.slowList = q.listCursor;
  q.slowOdt = q.odtCursor;
}

// Sends the next ODT of a started list on the channel; none started there: nothing is sent.
void ServeDaqChannel(uint8_t channel) {
  DaqState& q = gSlave.daq;
  q.servedChannel = channel;
  q.listCursor %= kDaqLists;
  // SendOdt leaves the cursor one past the ODT it sent. With last ODT 2, a cursor of 3 moves on to
  // ODT 0 of the next list.
  if (q.odtCursor > q.lists[q.listCursor].lastOdt) {
    q.odtCursor = 0;
    q.listCursor = NextList(q.listCursor);
  }
  bool found = false;
  // Three tries visit each list once; if none matches, the list cursor is back where it began.
  for (int i = 0; i < 3; ++i) {
    const DaqListRecord& l = q.lists[q.listCursor];
    if (l.mode == 1 && l.eventChannel == channel) {
      found = true;
      break;
    }
    q.odtCursor = 0;
    q.listCursor = NextList(q.listCursor);
  }
  if (found) SendOdt();
}

// The PID, then the ODT's elements in order; a DTO holds seven data bytes, so copying stops
// there.
void SendOdt() {
  DaqState& q = gSlave.daq;
  uint8_t* o = Out();
  const uint8_t list = q.listCursor % kDaqLists;
  o[0] = static_cast<uint8_t>(q.lists[list].firstPid + q.odtCursor);
  uint8_t at = 1;
  if (q.odtCursor < kOdtsPerList) {
    for (const OdtElement& e : q.elements[list][q.odtCursor]) {
      // A skipped element takes no room, so the bytes of the next one move up.
      if (e.size == 0 || (e.address >= kSkippedFrom && e.address <= kSkippedTo)) continue;
      for (uint8_t k = 0; k < e.size && at <= kDtoDataBytes; ++k)
        o[at++] = DeviceDataByte(e.address + k);
    }
  }
  q.writePosition = at;
  Send();
  ++q.odtCursor;
}

}  // namespace yarrin
