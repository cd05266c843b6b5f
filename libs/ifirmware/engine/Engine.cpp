#include "engine/Engine.h"

#include <cstring>

#include "core/Firmware.h"
#include "diag/DownloadRing.h"
#include "frame/Device.h"
#include "hostlink/FrameCodec.h"
#include "hostlink/HostLink.h"
#include "hw/PagedMemory.h"
#include "can/Supervision.h"
#include "store/Configuration.h"
#include "store/Records.h"

namespace yarrin {

namespace {

EngineState gEngine;
// The link of the host frame being served: second-link requests made on the way move the
// reply context, and every reply goes back here.
LinkContext* gHostLink = nullptr;

constexpr uint8_t kCodeRing = 32;
constexpr uint8_t kCodeEndOfData = 33;
constexpr uint8_t kCodeState = 36;
constexpr uint8_t kCodeData = 37;
constexpr uint8_t kCodePages = 39;
constexpr uint8_t kCodeWindow = 43;
constexpr uint8_t kCodePageRead = 44;
constexpr uint8_t kCodeLevel = 45;
constexpr uint8_t kFrameTooLong = 0x43;
constexpr uint8_t kCompanionBufferLimit = 150;

struct Frame {
  LinkContext& c;
  const uint8_t* data;
  uint8_t length;
  bool Has(uint8_t n) const { return length >= n; }
};

Frame FrameOf(LinkContext& c) {
  return Frame{c, c.payload ? c.payload : c.receiveBuffer + 2, c.payloadLength};
}

void ToHost() {
  if (gHostLink) Dev().replyContext = gHostLink;
}
void Ack() {
  ToHost();
  SendAck();
}
void Short(uint8_t code, uint8_t b1) {
  ToHost();
  SendShortReply(code, b1, 0, kToHost);
}
void Data(uint8_t count, const uint8_t* bytes) {
  ToHost();
  SendDataReply(count, bytes);
}
void Refuse() { Short(kReplyRefused, kRefusedUnknown); }

void SendCrc(uint32_t crc) {
  const uint8_t b[4] = {static_cast<uint8_t>(crc), static_cast<uint8_t>(crc >> 8),
                        static_cast<uint8_t>(crc >> 16), static_cast<uint8_t>(crc >> 24)};
  Data(4, b);
}

bool LoadState(uint8_t s) { return s == kEngineConfigurationLoad || s == kEngineFirmwareImage; }

// The paged memory's cursors put on the engine's place, and the place taken back from a cursor
// after a transfer (it follows a cursor that went on into the next page).
void SelectEnginePlace() {
  SelectPage(gEngine.pageNumber);
  SetPageAddress(gEngine.pageAddress);
}
void KeepEnginePlace(const PageCursor& c) {
  gEngine.pageNumber = c.page;
  gEngine.pageAddress = static_cast<uint16_t>(c.address - Pages().pageStart[c.page & 7]);
  RestorePage();
}

void WriteAtEnginePlace(uint16_t n, const uint8_t* bytes) {
  SelectEnginePlace();
  WritePageBlock(n, bytes);
  KeepEnginePlace(Pages().write);
}

void StartUpload(uint8_t page) {
  gEngine.pageNumber = page;
  gEngine.pageAddress = 0;
}

void HandOverStep() {
  Device& d = Dev();
  if (d.engineState == kEngineDownload) PushDownloadBlock();
  MoveRingToPage();
  d.handOver = 1;
}

void Start(uint8_t state) {
  Dev().engineState = state;
  gEngine.endFlag = 0;
  gEngine.active = 1;
}

// Returns false when the firmware was reprogrammed (and started again).
bool EndOfData() {
  Device& d = Dev();
  MoveRingToPage();
  switch (d.engineState) {
    case kEngineConfigurationLoad:
      gEngine.endFlag = 1;
      gEngine.active = 0;
      RestartMeasurement();
      StartMeasurement();
      d.engineState = kEngineIdle;
      Ack();
      return true;
    case kEngineFirmwareImage:
      Ack();
      d.engineState = kEngineIdle;
      WaitTicks(200);
      ProgramFirmwareFromPage6();
      return false;
    case kEnginePageReadBack:
      Ack();
      return true;
    default:
      if (WriteBlockEmpty()) {
        gEngine.endFlag = 1;
        return true;
      }
      FlushWriteBlock();
      gEngine.endFlag = 1;
      Ack();
      return true;
  }
}

// The data frame: count, then count bytes. A count beyond the frame's own data is refused
// before anything is stored.
void DataFrame(const Frame& f) {
  Device& d = Dev();
  DownloadRing& r = Ring();
  d.stateFlags &= static_cast<uint8_t>(~kMeasurementActive);
  gEngine.active = 1;
  gEngine.endFlag = 0;
  const uint8_t count = f.Has(1) ? f.data[0] : 0;
  if (!r.pendingFlag && (!f.Has(1) || count > f.length - 1)) {
    if (r.errorCode == 0) r.errorCode = kDownloadFrameRefused;
    Short(kReplyFailed, kFrameTooLong);
    return;
  }
  switch (RingWrite(count, f.data + 1)) {
    case 1:
      Ack();
      return;
    case 2:
      if (r.errorCode == 0) r.errorCode = kDownloadFrameRefused;
      Short(kReplyFailed, kFrameTooLong);
      return;
    default:
      if (r.errorCode == 0) r.errorCode = kDownloadFrameRefused;
      f.c.lastFrameGood = 1;  // offered again once a block is free
      return;
  }
}

void RingCommand(const Frame& f) {
  DownloadRing& r = Ring();
  switch (f.Has(1) ? f.data[0] : 0xFF) {
    case 0:
      if (!f.Has(5)) return;
      InitDownloadRing(static_cast<uint16_t>(f.data[3] << 8 | f.data[4]));
      if (f.data[1] & 1) r.flags |= kKeepWriteCrc;
      if (f.data[2] & 1) r.flags |= kKeepReadCrc;
      Ack();
      return;
    case 1:
      FinishCrc(r.writeCrc);
      SendCrc(r.writeCrc);
      return;
    case 2:
      FinishCrc(r.readCrc);
      SendCrc(r.readCrc);
      return;
    default:
      return;
  }
}

void StateCommand(const Frame& f) {
  Device& d = Dev();
  d.stateFlags &= static_cast<uint8_t>(~kMeasurementActive);
  f.c.lastFrameGood = 0;
  Ring().errorCode = 0;
  const uint8_t sub = f.Has(1) ? f.data[0] : 0;
  const uint8_t next = f.Has(2) ? f.data[1] : 0;
  switch (sub) {
    case 1:
      InitDownloadRing(0);
      gEngine.byteTotal = 0;
      Start(kEngineConfigurationLoad);
      EraseStoredConfiguration();
      RefreshStoredSettings();
      StartUpload(kConfigurationPage);
      RestorePage();
      Ack();
      return;
    case 2:
    case 3:
      Start(kEngineDownload);
      d.session[0].downloadInProgress = 0;
      // An address after the sub-command (4 bytes, most significant first) is where the
      // download lands; without one the last address stays.
      if (f.Has(5)) std::memcpy(d.session[0].downloadRecord, f.data + 1, 4);
      SendCrc(Ring().readCrc);
      return;
    case 4:
    case 5:
      Start(kEngineDownload);
      SendCrc(Ring().readCrc);
      return;
    case 6:
      InitDownloadRing(0);
      Start(kEngineFirmwareImage);
      d.runMode = 0;
      // The image is written into an erased page 6 (flash keeps only what erasing allows).
      StartUpload(kFirmwareImagePage);
      SelectEnginePlace();
      ErasePage();
      RestorePage();
      Ack();
      return;
    case 16:
      d.engineState = kEnginePageReadBack;
      ResetConfiguration();
      gEngine.pageAddress = 0;
      SelectEnginePlace();
      RestorePage();
      SendCrc(Ring().writeCrc);
      return;
    case 18:
      d.engineState = next;
      gEngine.endFlag = 0;
      gEngine.active = 0;
      Ack();
      return;
    case 19:
    case 20:
      d.engineState = next;
      Ack();
      return;
    case 21:
      return;
    default:
      Ack();
      return;
  }
}

// n bytes from the engine's place as one data reply; the place moves on past them.
void ReplyPageBytes(uint8_t n) {
  static uint8_t bytes[kMaxPageRead];
  SelectEnginePlace();
  ReadPageBlock(n, bytes);
  KeepEnginePlace(Pages().read);
  Data(n, bytes);
}

bool PageValid() { return gEngine.pageNumber < kPageCount; }

void PageCommand(const Frame& f) {
  if (!f.Has(2)) return;
  const uint8_t sub = f.data[0];
  const uint8_t b = f.data[1];
  switch (sub) {
    case 0:
    case 1:
      gEngine.pageNumber = b;
      if (!PageValid()) return;
      gEngine.pageAddress = 0;
      SelectEnginePlace();
      if (sub == 0) {
        gEngine.byteTotal = 0;
        ErasePage();
      }
      RestorePage();
      Ack();
      return;
    case 2: {
      if (!f.Has(3) || !PageValid()) return;
      gEngine.pageAddress = static_cast<uint16_t>(f.data[1] | f.data[2] << 8);
      SelectEnginePlace();
      RestorePage();
      Ack();
      return;
    }
    case 3:
      // A reply holds 124 bytes: a longer read is not made (the place stays) and not answered.
      if (b > kMaxPageRead) return;
      if (PageValid()) {
        ReplyPageBytes(b);
      } else {
        uint8_t filler[kMaxPageRead];
        std::memset(filler, 0x55, sizeof filler);
        Data(b, filler);
      }
      return;
    case 4: {
      // n, then the n bytes, written at the engine's place while an upload runs. A frame
      // without all n bytes writes nothing and is not answered.
      if (!PageValid() || !LoadState(Dev().engineState) || f.length < 2 + b) return;
      gEngine.byteTotal = static_cast<uint16_t>(gEngine.byteTotal + b);
      WriteAtEnginePlace(b, f.data + 2);
      Ack();
      return;
    }
    default:
      return;
  }
}

void WindowCommand(const Frame& f) {
  Dev().stateFlags &= static_cast<uint8_t>(~kMeasurementActive);
  CloseHostWindow();
  const uint8_t sub = f.Has(1) ? f.data[0] : 0xFF;
  switch (sub) {
    case 0:
      Ack();
      return;
    case 1:
      Ack();
      OpenHostWindow();
      return;
    case 2:
      EraseStoredConfiguration();
      RefreshStoredSettings();
      Ack();
      return;
    case 3:
      CompanionRequest54(true);
      return;
    case 4:
      CompanionRequest56();
      Ack();
      return;
    case 5: {
      const uint8_t b = f.Has(2) ? f.data[1] : 0;
      if (b >= kCompanionBufferLimit) {
        Ack();
        return;
      }
      const uint8_t answered = CompanionRequest57(b);
      if (answered) Data(gEngine.companionReply[0], gEngine.companionReply + 1);
      return;
    }
    case 6:
      CompanionRequest53();
      Ack();
      return;
    default:
      return;
  }
}

void PageReadBack(const Frame& f) {
  if (Dev().engineState != kEnginePageReadBack) {
    Ack();
    return;
  }
  const uint8_t count = f.Has(1) ? f.data[0] : 0;
  if (count <= kMaxPageRead) ReplyPageBytes(count);
}

}  // namespace

EngineState& Engine() { return gEngine; }

void MoveRingToPage() {
  if (!LoadState(Dev().engineState) || !PageValid()) return;
  // A part block goes too, so that the page holds every byte in the order the host sent it.
  FlushWriteBlock();
  uint8_t chunk[kPageMoveChunk];
  while (const uint16_t n = RingReadAvailable(kPageMoveChunk, chunk)) WriteAtEnginePlace(n, chunk);
}
void ResetEngine() { gEngine = EngineState{}; }

uint8_t EngineCommand(LinkContext& c) {
  Device& d = Dev();
  d.replyContext = &c;
  gHostLink = &c;
  const Frame f = FrameOf(c);
  const uint8_t code = CodeOf(c.header);
  const uint8_t window = d.hostWindowOpen;
  d.hostWindowOpen = 0;
  bool restore = true;
  switch (code) {
    case kCodeRing:
      RingCommand(f);
      break;
    case kCodeEndOfData:
      c.lastFrameGood = 0;
      if (!EndOfData()) {
        restore = false;  // the firmware was reprogrammed and started again
        break;
      }
      gEngine.endFlag = 1;
      HandOverStep();
      break;
    case 35:
    case 38:
    case 40:
      Ack();
      break;
    case kCodeState:
      StateCommand(f);
      break;
    case kCodeData:
      if (Ring().errorCode != 0) {
        Short(kReplyRefused, Ring().errorCode);
        break;
      }
      DataFrame(f);
      if (Ring().errorCode == 0) HandOverStep();
      break;
    case kCodePages:
      PageCommand(f);
      break;
    case kCodeWindow:
      WindowCommand(f);
      restore = false;
      break;
    case kCodePageRead:
      PageReadBack(f);
      break;
    case kCodeLevel:
      if (f.Has(1) && f.data[0] != 0)
        SetOutputLevel(f.data[0]);
      else
        LevelPowerOff();
      Ack();
      break;
    case 46:
      break;
    default:  // 34, 41, 42 and every code outside 32-46
      Refuse();
      break;
  }
  if (restore) d.hostWindowOpen = window;
  return 1;
}

uint8_t EngineContinuation(LinkContext& c) {
  Device& d = Dev();
  d.replyContext = &c;
  gHostLink = &c;
  const Frame f = FrameOf(c);
  switch (CodeOf(c.header)) {
    case kCodeEndOfData:
      if (d.currentSession->busy) {
        c.lastFrameGood = 1;  // offered again after the block
        return 1;
      }
      c.lastFrameGood = 0;
      EndOfData();
      return 1;
    case kCodeData:
      c.lastFrameGood = 0;
      DataFrame(f);
      return 1;
    default:
      Ack();
      return 1;
  }
}

}  // namespace yarrin
