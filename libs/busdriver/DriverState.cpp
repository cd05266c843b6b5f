/*
 * Holds the single driver state of the process, together with the steps that set it up and tear it
 * down. AttachDriver has to run first: it creates the locks, clears the channel table, prepares
 * the adapter families and takes the clock origin, and DetachDriver later undoes this. In between,
 * callers find a family by adapter type through FamilyFor, while a frame for the host is laid out
 * by MakeFrameRecord and passed on by ReportFrame. RecordConnectedChannels remembers opened
 * handles and also writes lastOpenResult, the value an open returns.
 */
#include "DriverState.h"

#include <cstring>
#include <string>

#include "CANdo.h"
#include "Komodo.h"
#include "KvaserCan.h"
#include "KvaserLin.h"
#include "PassThru.h"
#include "PassThruFlexRay.h"
#include "PcanUsb.h"
#include "ScriptChannel.h"
#include "Softing.h"
#include "ControlCan.h"
#include "TraceSlots.h"
#include "VectorXL.h"
#include "win/clock.h"
#include "win/library.h"

namespace sevrik {

namespace {
DriverState g_state;
}  // namespace

DriverState& State() { return g_state; }

// Several types lead to one shared object, so what it stores is common to them: the three Kvaser
// CAN types all get Kvaser(). The caller does not own the result and must test it for null.
AdapterFamily* FamilyFor(int32_t adapterType) {
  switch (adapterType) {
    case orv::kAdapterCANdo:
      return &CANdo();
    case orv::kAdapterVectorXL:
      return &Vector();
    case orv::kAdapterKomodo:
      return &Komodo();
    case orv::kAdapterKvaserLeafLight:
    case orv::kAdapterKvaserMemorator:
    case orv::kAdapterKvaserUSBcan4:
      return &Kvaser();
    case orv::kAdapterKvaserLIN:
      return &Lin();
    case orv::kAdapterJ2534:
    case orv::kAdapterLoggerPassThru:
      return &PassThru();
    case orv::kAdapterLoggerFlexRay:
      return &PassThruFlexRay();
    case orv::kAdapterPcanUsb:
      return &Pcan();
    case orv::kAdapterSoftingCANusb:
    case orv::kAdapterSoftingCANcard:
      return &Softing();
    case orv::kAdapterControlCAN:
      return &ControlCanFamily();
    default:
      return nullptr;
  }
}

// Unsigned subtraction stays right when the tick count wraps: origin 0xFFFFFF00 and count 0x100
// give 0x200, which is 512 ms.
uint32_t DriverMs() { return win::GetTickCount() - g_state.clockOrigin; }

void RetakeClockOrigin() { g_state.clockOrigin = win::GetTickCount(); }

void AttachDriver() {
  DriverState& s = g_state;
  // The library may be mapped again in the same process: every field starts over here rather than
  // relying on static initialisation.
  s.currentType = 0;
  s.receiveCallback = nullptr;
  s.receiveRegistered = 0;
  s.waitBeforeRead = nullptr;
  s.busStatistics = nullptr;
  s.lastOpenResult = 0;
  // With every byte 0xFF a signed handle reads -1, the mark for no channel.
  std::memset(s.channels, 0xFF, sizeof s.channels);
  s.channelCount = 0;
  // Program folder: the program's path cut before its last separator, at most 200 characters.
  const std::string program = win::GetModuleFileName(nullptr);
  // C:\Tools\app.exe gives C:\Tools; a path without a separator gives an empty folder.
  const size_t cut = program.find_last_of("/\\");
  orv::SetFixedText(s.programFolder, program.substr(0, cut == std::string::npos ? 0 : cut));
  std::memset(s.passThruPath, 0, sizeof s.passThruPath);
  std::memset(s.flexrayActiveBus, 0, sizeof s.flexrayActiveBus);
  s.linSignalCallback = nullptr;
  s.flexrayTraceCallback = nullptr;
  win::InitializeCriticalSection(&s.traceLock);
  win::InitializeCriticalSection(&s.linLock);
  s.targetAddress = 0;
  s.sourceAddress = 0;
  s.requestedPgn = 0;
  s.sources.Clear();
  RetakeClockOrigin();
  ResetTraceSlotsAtLoad();
  ResetScriptingAtLoad();
  Kvaser().BindAtLoad();
  Lin().BindAtLoad();
  PassThru().Reset();
  PassThruFlexRay().Reset();
  Pcan().Reset();
  ControlCanFamily().Reset();
  Softing().Reset();
  CANdo().Reset();
  Vector().Reset();
  Komodo().Reset();
  win::LARGE_INTEGER counter{};
  win::QueryPerformanceCounter(&counter);
  s.counterAtLoad = counter.QuadPart;
}

void DetachDriver() {
  Lin().Detach();
  Kvaser().Detach();
  PassThru().Reset();
  PassThruFlexRay().Reset();
  Pcan().Reset();
  ControlCanFamily().Reset();
  Softing().Reset();
  CANdo().Reset();
  Vector().CloseAdapter();
  Vector().Reset();
  Komodo().Reset();
  FreeScriptingAtDetach();
  FreeTraceSlotEvents();
  // The locks go last, so both still exist while the steps above run.
  win::DeleteCriticalSection(&g_state.linLock);
  win::DeleteCriticalSection(&g_state.traceLock);
}

void ReportFrame(const TraceFrameRecord& record) {
  // Both tests are needed: registering a null callback clears the pointer but leaves
  // receiveRegistered at 1.
  if (g_state.receiveRegistered && g_state.receiveCallback) g_state.receiveCallback(&record);
}

TraceFrameRecord MakeFrameRecord(const BusMessageRecord& rec, uint32_t id, const uint8_t* data,
                                 uint32_t timeMs, uint8_t length, uint8_t standard) {
  TraceFrameRecord r{};
  r.Id = id;
  // Eight bytes are copied whatever the length says, so data must point to at least 8; null leaves
  // zeros.
  if (data) std::memcpy(r.Data, data, 8);
  r.TimeMs = timeMs;
  r.Length = length;
  r.StandardId = standard;
  r.Channel = static_cast<uint8_t>(rec.Channel);
  r.AdapterType = rec.AdapterType;
  r.Tag = static_cast<uint8_t>(rec.Tag);
  return r;
}

void RecordConnectedChannels(const AdapterInitRecord& init) {
  DriverState& s = g_state;
  const int32_t ch1 = init.Channel1, ch2 = init.Channel2;
  if (ch1 == -1 && ch2 == -1) return;
  // An adapter opened again (every interface choice, every rate of a baud-rate scan) keeps its
  // row; a new one takes the next row while there is room.
  int row = -1;
  for (int i = 0; i < s.channelCount && row < 0; ++i) {
    const ConnectedChannelEntry& e = s.channels[i];
    if (e.AdapterType != init.AdapterType) continue;
    // One matching handle of the same adapter type is enough, and -1 never matches, so two unused
    // handles cannot pair up.
    if ((ch1 != -1 && e.Channel1 == ch1) || (ch2 != -1 && e.Channel2 == ch2)) row = i;
  }
  const bool append = row < 0;
  if (append) {
    // A full table drops the new adapter and leaves lastOpenResult as the open set it.
    if (s.channelCount >= kConnectedChannels) return;
    row = s.channelCount;
  }
  ConnectedChannelEntry& e = s.channels[row];
  e.AdapterType = init.AdapterType;
  e.Number = static_cast<uint8_t>(row);
  // A handle of -1 leaves the row's earlier handle and bit rate in place.
  if (ch1 != -1) {
    e.Channel1 = ch1;
    e.BitRate1 = init.BitRate1;
  }
  if (ch2 != -1) {
    e.Channel2 = ch2;
    e.BitRate2 = init.BitRate2;
  }
  s.lastOpenResult = 1;
  if (append) ++s.channelCount;
}

}  // namespace sevrik
