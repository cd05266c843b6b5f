// The exported functions of set-up, single-frame messages, information and tear-down, and the
// library's attach/detach entry point. Each export picks the family by the adapter type byte.
#define SEVRIK_DECLARE_EXPORTS
#include "Exports.h"

#include <cstring>

#include "CANdo.h"
#include "DriverState.h"
#include "Komodo.h"
#include "KvaserCan.h"
#include "KvaserLin.h"
#include "PassThru.h"
#include "PassThruFlexRay.h"
#include "PcanUsb.h"
#include "Softing.h"
#include "VectorXL.h"
#include "ControlCan.h"
#include "Sevrik.h"
#include "win/clock.h"
#include "win/library.h"

using namespace sevrik;

namespace {

constexpr char kVersionText[] = "Orvath Tech. ver 2.01";

// All three types are served by the one KvaserCan object, which keeps two open flags: type 1 uses
// set 1, types 2 and 13 share set 2.
bool IsKvaserCan(int type) { return type == 1 || type == 2 || type == 13; }
bool IsPassThruCan(int type) {
  return type == orv::kAdapterJ2534 || type == orv::kAdapterLoggerPassThru;
}
// Declared ahead because the exports that wrap these two in a shield stand before their bodies.
uint32_t InitDevice(AdapterInitRecord* init);
void CloseAdapterOfType(uint8_t adapterType);

// Keeps a copy of a host text in a fixed field; a text that does not fit is refused (the field
// is left empty) rather than cut, so no half path is ever used.
template <size_t N>
void KeepText(char (&field)[N], const char* text) {
  // Clearing the whole field first also supplies the terminator. A 256-byte field takes up to 255
  // characters; a text of 256 leaves it empty.
  std::memset(field, 0, N);
  if (!text) return;
  const size_t n = orv::BoundedLength(text, N);
  if (n < N) std::memcpy(field, text, n);
}

// Opens one Kvaser set. A set that is already open is closed first, but only when a channel is
// mapped for it: set 1 looks at the first entry of type 1, set 2 at both entries of the type asked
// for.
void OpenKvaser(AdapterInitRecord& init, int set) {
  KvaserCan& k = Kvaser();
  const int type = init.AdapterType;
  const bool mapped = set == 1
                          ? k.MappedChannel(1, 0) != 0xFF
                          : (k.MappedChannel(type, 0) != 0xFF || k.MappedChannel(type, 1) != 0xFF);
  // CloseDevice(2) serves type 13 as well, since both types share set 2. It also clears the open
  // flag, which SetOpen returns by reference.
  if (k.SetOpen(set) && mapped) CloseDevice(set == 1 ? 1 : 2);
  const uint8_t r = k.OpenAdapter(init);
  k.SetOpen(set) = r;
  State().lastOpenResult = r;
  if (!r) init.Channel1 = init.Channel2 = -1;
  // The pause follows a failed open too. With the 100 ms inside CloseDevice, a reopen waits at
  // least 200 ms.
  win::Sleep(100);
}

// Open of a family with an open flag: an open adapter is closed first, the flag holds the result,
// a failed open reports both handles -1.
template <class Family>
uint8_t OpenWithFlag(Family& family, AdapterInitRecord& init) {
  if (family.OpenFlag()) CloseDevice(init.AdapterType);
  const uint8_t r = family.OpenAdapter(init);
  family.OpenFlag() = r;
  State().lastOpenResult = r;
  // The -1 handles make RecordConnectedChannels return at once, so a failed open gets no table row
  // and lastOpenResult stays 0 for InitDevice to act on.
  if (!r) init.Channel1 = init.Channel2 = -1;
  return r;
}

template <class Family>
void CloseWithFlag(Family& family) {
  // The flag is cleared after the family has closed, so an exception from CloseAdapter leaves it
  // set.
  family.CloseAdapter();
  family.OpenFlag() = 0;
}

// Type 11 shares the family but keeps the handle its open reported; only a successful type 4 open
// is rewritten.
void OpenPassThru(AdapterInitRecord& init) {
  // Type 4 reports handle 0 for its first channel whatever the library returned.
  if (OpenWithFlag(PassThru(), init) && init.AdapterType == orv::kAdapterJ2534) init.Channel1 = 0;
}

}  // namespace

// Exports that allocate (texts, timers, events, the adapter library) run shielded: an exception
// never crosses the C boundary; the export fails instead.
extern "C" WIN_DLL_EXPORT win::BOOL DllMain(win::HMODULE, win::DWORD reason, void* reserved) {
  // If an attach throws, the shield returns 0 and the loader refuses the library.
  return win::Shielded<win::BOOL>(0, [&]() -> win::BOOL {
    if (reason == win::DLL_PROCESS_ATTACH) {
      // A non-null reserved on detach means the whole process is ending. Other threads are already
      // gone then and may have left locks held, so the clean-up runs only when the library is
      // unloaded on its own.
      AttachDriver();
    } else if (reason == win::DLL_PROCESS_DETACH && !reserved) {
      DetachDriver();
    }
    return 1;
  });
}

// --- set-up and registration -------------------------------------------------------------------

SEVRIK_API uint32_t DR_Init_Device(AdapterInitRecord* init) {
  // An exception during the open gives the host 0, the same answer as an adapter that did not
  // open.
  return win::Shielded<uint32_t>(0, [&]() -> uint32_t { return InitDevice(init); });
}

namespace {
uint32_t InitDevice(AdapterInitRecord* init) {
  if (!init) return 0;
  DriverState& s = State();
  // Stored before the range check, so even a refused type becomes the current one.
  // QuenbyGetSimpleMessageFromCAN reads it later and does its own range check.
  s.currentType = init->AdapterType;
  // Leaves here without touching lastOpenResult, the record's handles or the channel table.
  if (init->AdapterType > orv::kAdapterTypeMax) return 0;
  switch (init->AdapterType) {
    case 0:
      OpenWithFlag(CANdo(), *init);
      win::Sleep(100);
      break;
    case 1:
      OpenKvaser(*init, 1);
      break;
    case 2:
    case 13:
      OpenKvaser(*init, 2);
      break;
    case 4:
    case 11:
      OpenPassThru(*init);
      break;
    case 10:
      Lin().SearchChannel();
      OpenWithFlag(Lin(), *init);
      break;
    case 12:
      OpenWithFlag(PassThruFlexRay(), *init);
      break;
    case 5:
      OpenWithFlag(Pcan(), *init);
      break;
    case 7:
      OpenWithFlag(ControlCanFamily(), *init);
      break;
    case 8:
    case 9:
      OpenWithFlag(Softing(), *init);
      break;
    case 6:
      OpenWithFlag(Vector(), *init);
      break;
    case 3:
      OpenWithFlag(Komodo(), *init);
      break;
    case 14:
      // Nothing is opened for this type, yet success is reported. The handles stay as the host
      // passed them, and any that is not -1 is entered in the channel table.
      s.lastOpenResult = 1;
      break;
    default:
      // No family of this build serves the type: nothing opens.
      s.lastOpenResult = 0;
      init->Channel1 = init->Channel2 = -1;
      break;
  }
  // Has to come before the test of lastOpenResult, because recording a handle other than -1 sets
  // that field to 1.
  RecordConnectedChannels(*init);
  // Clears up after a failed open. For type 5 this calls the family's CloseAdapter although its
  // flag is 0; for type 1 only the pause happens, because CloseAdapterOfType checks the Kvaser
  // flag first.
  if (s.lastOpenResult == 0) CloseDevice(static_cast<uint8_t>(s.currentType));
  return static_cast<uint32_t>(s.lastOpenResult);
}
}  // namespace

SEVRIK_API void ReceivePassThruDriverName(const char* path) {
  KeepText(State().passThruPath, path);
}

SEVRIK_API void SetFlexrayActiveBus(const char* configPath) {
  KeepText(State().flexrayActiveBus, configPath);
}

SEVRIK_API ReceiveCallback YarrinRcvCallBack(ReceiveCallback callback) {
  State().receiveCallback = callback;
  // The flag is set but not cleared here; passing null stops reports through the pointer test in
  // ReportFrame.
  if (callback) State().receiveRegistered = 1;
  return callback;
}

SEVRIK_API WaitBeforeReadCallback CDLLRcvCallBackWaitBeforeRead(WaitBeforeReadCallback callback) {
  State().waitBeforeRead = callback;
  return callback;
}

SEVRIK_API void* CDLLRcvCallBackBusStatistics(void* pointer) {
  State().busStatistics = pointer;
  return pointer;
}

SEVRIK_API char* GetDllVersion(char* buffer) {
  // Copies 22 bytes, the 21 characters and the terminator, so the host's buffer must hold at least
  // that many.
  if (buffer) std::memcpy(buffer, kVersionText, sizeof kVersionText);
  return buffer;
}

SEVRIK_API int32_t InitDll() { return 1; }
SEVRIK_API int32_t CheckECU() { return 1; }
SEVRIK_API uint8_t GetKvaserChannel() { return 1; }
SEVRIK_API uint8_t KvaseLINChannel() { return 1; }
SEVRIK_API uint8_t GetCANChannel() { return 0; }
SEVRIK_API uint8_t ReadData(uint16_t, uint8_t*, uint8_t**, int32_t*) { return 0; }
SEVRIK_API void WriteData() {}

// --- messages --------------------------------------------------------------------------------

SEVRIK_API uint8_t SendSimpleMessageToCANChannel(BusMessageRecord message) {
  // The record came by value, so this changes only the local copy. The read export below works on
  // the host's own record, where the change remains visible.
  if (message.Channel == orv::kChannelAsZero) message.Channel = 0;
  // Type 10 is refused here although InitDevice opens it through Lin(). Type 12 may send, but the
  // read export refuses it.
  if (message.AdapterType == 10 || message.AdapterType > 13) return 0;
  AdapterFamily* family = FamilyFor(message.AdapterType);
  return family ? family->SendFrame(message) : 0;
}

SEVRIK_API uint8_t ReadSimpleMessageFromCANChannel(BusMessageRecord* message, int32_t timeoutMs) {
  if (!message) return 0;
  if (message->Channel == orv::kChannelAsZero) message->Channel = 0;
  const int type = message->AdapterType;
  if (type == 10 || type == 12 || type > 13) return 0;
  AdapterFamily* family = FamilyFor(type);
  return family ? family->ReadReply(*message, timeoutMs) : 0;
}

SEVRIK_API int32_t QuenbySendSimpleMessageToCAN(uint32_t id, const uint8_t* data) {
  return Kvaser().QuenbySend(id, data);
}

SEVRIK_API uint8_t QuenbyGetSimpleMessageFromCAN(uint32_t id, uint8_t* data, int32_t timeoutMs) {
  // The call carries no adapter type, so the one from the latest DR_Init_Device decides which
  // family receives.
  const int type = State().currentType;
  if (type == 10 || type == 12 || type > 13 || !data) return 0;
  AdapterFamily* family = FamilyFor(type);
  return family ? family->ReceiveFrame(id, data, timeoutMs) : 0;
}

SEVRIK_API int32_t SendSimpleMessageToDiagTool(BusMessageRecord message) {
  if (message.Channel == orv::kChannelAsZero) message.Channel = 0;
  // Only types 1, 2 and 13 have this path; the others get 0.
  return IsKvaserCan(message.AdapterType) ? Kvaser().SendToDiagTool(message) : 0;
}

SEVRIK_API int32_t ReadSimpleMessageFromDiagTool(BusMessageRecord* message) {
  if (!message) return 0;
  if (message->Channel == orv::kChannelAsZero) message->Channel = 0;
  return IsKvaserCan(message->AdapterType) ? Kvaser().ReadFromDiagTool(*message) : 0;
}

// --- information -----------------------------------------------------------------------------

SEVRIK_API uint8_t GetDeviceInfo(DeviceInfoRecord* info) {
  if (!info) return 0;
  const int type = info->AdapterType;
  // The families' information texts allocate: shielded.
  return win::Shielded<uint8_t>(0, [&]() -> uint8_t {
    // An unloaded Kvaser library ends in 0 before the family is asked to fill anything.
    if (IsKvaserCan(type)) return Kvaser().Loaded() ? Kvaser().FillAdapterInfo(*info) : 0;
    if (IsPassThruCan(type)) return PassThru().FillAdapterInfo(*info);
    if (type == orv::kAdapterKvaserLIN) return Lin().FillAdapterInfo(*info);
    if (type == orv::kAdapterPcanUsb) return Pcan().FillAdapterInfo(*info);
    if (type == 8 || type == 9) return Softing().FillAdapterInfo(*info);
    if (type == orv::kAdapterCANdo) return CANdo().FillAdapterInfo(*info);
    if (type == orv::kAdapterVectorXL) return Vector().FillAdapterInfo(*info);
    if (type == orv::kAdapterKomodo) return Komodo().FillAdapterInfo(*info);
    if (type == orv::kAdapterControlCAN) return ControlCanFamily().FillAdapterInfo(*info);
    if (type == 12) {
      // The on-line byte is filled; the export reports success whatever the test found.
      PassThruFlexRay().FillAdapterInfo(*info);
      return 1;
    }
    return 0;
  });
}

SEVRIK_API uint8_t RequestBusStatustics(uint8_t adapterType, uint8_t channel,
                                        BusStatisticsRecord* statistics) {
  if (!statistics) return 0;
  // Cleared before the type is checked, so a refused type or one without a family leaves a record
  // of zeros. The return value is 0 on every path; the figures come back in the record alone.
  std::memset(statistics, 0, sizeof *statistics);
  if (adapterType == 10 || adapterType > 13) return 0;
  if (AdapterFamily* family = FamilyFor(adapterType))
    family->ReadBusStatistics(adapterType, channel, *statistics);
  return 0;
}

SEVRIK_API uint8_t GetConnectedChannels(uint8_t* count, ConnectedChannelEntry* entries) {
  const DriverState& s = State();
  // No buffer size is passed, so entries must have room for every row, at most kConnectedChannels
  // (20). A call with null entries fetches just the count.
  if (count) *count = s.channelCount;
  if (entries)
    for (int i = 0; i < s.channelCount; ++i) {
      ConnectedChannelEntry& e = entries[i];
      const ConnectedChannelEntry& from = s.channels[i];
      e.AdapterType = from.AdapterType;
      e.Number = from.Number;
      e.Channel1 = from.Channel1;
      e.Channel2 = from.Channel2;
      e.BitRate1 = from.BitRate1;
      e.BitRate2 = from.BitRate2;
    }
  // Returns 1 as soon as the table has a row. Closing an adapter here does not remove its row, so
  // this tells what has been opened since load, not what is open now.
  return s.channelCount > 0 ? 1 : 0;
}

SEVRIK_API int32_t GetCANdoReadError() { return CANdo().ReadErrorFlag(); }
SEVRIK_API int32_t GetCANdoWriteError() { return CANdo().WriteErrorFlag(); }

// --- tear-down -------------------------------------------------------------------------------

SEVRIK_API void CloseDevice(uint8_t adapterType) {
  // The open helpers above call this export too, so their closing step is shielded as well.
  win::Shielded([&] { CloseAdapterOfType(adapterType); });
}

namespace {
void CloseAdapterOfType(uint8_t adapterType) {
  // The pause comes before the type is looked at, so even a type that matches no branch waits 100
  // ms.
  win::Sleep(100);
  KvaserCan& k = Kvaser();
  // The Kvaser branches need the set's flag to be up; with it down, the type falls through the
  // chain and nothing is closed. The flag families below are closed without that test.
  if (adapterType == 1 && k.SetOpen(1)) {
    k.CloseAdapter(1);
    k.SetOpen(1) = 0;
  } else if ((adapterType == 2 || adapterType == 13) && k.SetOpen(2)) {
    k.CloseAdapter(2);
    k.SetOpen(2) = 0;
  } else if (IsPassThruCan(adapterType)) {
    CloseWithFlag(PassThru());
  } else if (adapterType == orv::kAdapterLoggerFlexRay) {
    PassThruFlexRay().CloseAdapter();
  } else if (adapterType == orv::kAdapterPcanUsb) {
    CloseWithFlag(Pcan());
  } else if (adapterType == orv::kAdapterControlCAN) {
    CloseWithFlag(ControlCanFamily());
  } else if (adapterType == 8 || adapterType == 9) {
    CloseWithFlag(Softing());
  } else if (adapterType == orv::kAdapterCANdo) {
    CloseWithFlag(CANdo());
  } else if (adapterType == orv::kAdapterVectorXL) {
    CloseWithFlag(Vector());
  } else if (adapterType == orv::kAdapterKomodo) {
    CloseWithFlag(Komodo());
  }
}
}  // namespace

SEVRIK_API void CloseDeviceEx(AdapterInitRecord* init) {
  if (!init) return;
  win::Sleep(100);
  KvaserCan& k = Kvaser();
  switch (init->AdapterType) {
    case 1:
      // Unlike CloseAdapterOfType, this closes set 1 without looking at its open flag first.
      k.CloseAdapter(1);
      k.SetOpen(1) = 0;
      break;
    case 2:
    case 13:
      // The whole record goes along, so the family can go by its contents, where CloseAdapter(2)
      // is told only the set.
      k.CloseByRecord(*init);
      break;
    case 4:
    case 11:
      CloseWithFlag(PassThru());
      break;
    case 5:
      CloseWithFlag(Pcan());
      break;
    case 7:
      CloseWithFlag(ControlCanFamily());
      break;
    case 8:
    case 9:
      CloseWithFlag(Softing());
      break;
    case 0:
      CloseWithFlag(CANdo());
      break;
    case 6:
      CloseWithFlag(Vector());
      break;
    case 3:
      CloseWithFlag(Komodo());
      break;
    default:
      break;
  }
}
