// Exports of the logger's pass-through library: the library frame with Gorvale's binding, the
// channel table, the last status, the fourteen J2534 calls, the FlexRay calls and the logger
// information calls.
#define WENDLOW_DECLARE_EXPORTS
#include "Wendlow.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <vector>

#include "PassThruFrames.h"
#include "PackedRecord.h"
#include "win/hooks.h"
#include "win/imports.h"
#include "win/library.h"

// The argument list arrives with its own parentheses, so one macro serves both the prototypes made
// just below and the definitions further down, and gives both C linkage and the export attribute.
#define WENDLOW_EXPORT(result, name, args) extern "C" WIN_DLL_EXPORT result name args
// The added semicolon turns a list entry into a prototype. Two functions of one name with C
// linkage can't be overloads, so an entry whose signature differs from its definition below fails
// to compile.
#define WENDLOW_MARK(result, name, args) WENDLOW_EXPORT(result, name, args);
WENDLOW_EXPORTS(WENDLOW_MARK)
#undef WENDLOW_MARK

using namespace wendlow;

namespace {

// Bounds both the ChannelID of the channel calls and the index a caller passes to PassThruConnect:
// 0 to 19 are accepted.
constexpr int kSlots = 20;
constexpr int kFilters = 10;
// Marks an unset number in the slots and filters. Cast to uint32_t it is 0xFFFFFFFF, which is what
// a caller finds in the device ID when an open ends early.
constexpr int32_t kNone = -1;
// Filter types from callers are limited to 1 to 3, so 255 can't collide with a real one.
constexpr uint8_t kFreeType = 255;
// GetConnectedLoggers zeroes this many records in the caller's array, so the array must have room
// for all ten.
constexpr size_t kLoggerRecords = 10;
constexpr size_t kErrorTextRoom = 80;  // the caller's J2534 text buffer
constexpr size_t kFirmwareTextRoom = 80;
// Passed to ReplyText with one added for the ending zero, so at most 14 of the 20 bytes are
// written and the rest keep their zeros.
constexpr size_t kInfoTextMost = 13;  // GetLunvarInfo's 20-byte area
constexpr const char* kDllVersion = "2.12.0.0";
constexpr const char* kApiVersion = "04.04";

// These numbers go back to callers as they stand, so they are part of the interface. A value added
// here also needs a text in StatusText, or PassThruGetLastError gives an empty string for it.
enum Status : uint32_t {
  kNoError = 0,
  kNotSupported = 1,
  kInvalidChannelId = 2,
  kNullParameter = 4,
  kInvalidFlags = 6,
  kFailed = 7,
  kDeviceInvalid = 8,
  kInvalidMsg = 10,
  kExceededLimit = 12,
  kDeviceInUse = 14,
  kChannelInUse = 20,
  kMsgProtocolId = 21,
  kInvalidFilterId = 22,
  kInvalidBaudRate = 25,
  kNotConnected = 26,
  kChannelLimit = 81,
};

// The type decides whether an entry is in use; id is the number the logger gave for the filter,
// not the position in the array.
struct FilterEntry {
  int32_t id = kNone;
  uint8_t type = kFreeType;
};

// State of one channel, found by using the ChannelID as index into g_slots. The device link and
// the channel number live separate lives: an open sets the link of slot 0 before there is a
// channel, and a disconnect clears the channel but keeps the link.
struct ChannelSlot {
  int32_t channelNumber = kNone;
  int32_t protocol = kNone;
  int32_t flags = kNone;
  int32_t bitRate = kNone;
  FilterEntry filters[kFilters];
  // Kept in step with the entries. Room for a new filter is found by looking for a free type, not
  // from this count.
  uint8_t filterCount = 0;
  // Device handle the slot belongs to. The usability checks and the device ID check go by this
  // field, not by channelNumber.
  int32_t deviceLink = kNone;
  // Records of a read beyond what the caller took, delivered first by the next read; at most
  // one reply's worth, the oldest dropped first.
  static constexpr size_t kHeldMost = (lunvar::kLongReplyCap - 6) / lunvar::kMessageRecordBytes;
  std::deque<MessageRecord> held;

  // Leaves the filters and deviceLink alone. Stop the filters first: the stop command needs the
  // channelNumber that is wiped here.
  void ClearChannel() {
    channelNumber = protocol = flags = bitRate = kNone;
    held.clear();
  }
  // Changes the table alone and sends nothing to the logger; StopAllFilters does both.
  void FreeFilters() {
    for (auto& f : filters) f = FilterEntry();
    filterCount = 0;
  }
};

// Entry points of the loaded Gorvale library, valid as long as the module stays loaded. A null
// module means unbound, and a default-built value is the unbound state.
struct GorvaleBinding {
  win::HMODULE module = nullptr;
  Gorvale_SetInterface SetInterface = nullptr;
  Gorvale_J2534_USBWrite J2534_USBWrite = nullptr;
  Gorvale_LoadJ2534Firmware LoadJ2534Firmware = nullptr;
  Gorvale_GetUSBDeviceHandle GetUSBDeviceHandle = nullptr;
  Gorvale_CloseUSBDeviceHandle CloseUSBDeviceHandle = nullptr;
  Gorvale_J2534_USBRead J2534_USBRead = nullptr;
  Gorvale_J2534_USBReadFR J2534_USBReadFR = nullptr;
  Gorvale_FindConnectedLoggers FindConnectedLoggers = nullptr;
};

// Shared by all calls: it keeps the last status, the reply that ReplyText reads, and in its link
// copies of three Gorvale pointers. Binding and unbinding must therefore change link and g_gorvale
// together.
LoggerCommands g_cmd;
GorvaleBinding g_gorvale;
ChannelSlot g_slots[kSlots];
// First logger of the latest successful search, from PassThruOpen or GetConnectedLoggers. Its
// handle tells DllMain which logger to reset on unload.
LoggerInfo g_loggerRecord{};

// Returns string literals, so the caller frees nothing. It knows codes that the enum above lacks,
// such as 9 and 16, and gives an empty string, not null, for an unknown one.
const char* StatusText(uint32_t status) {
  switch (status) {
    case 0:
      return "Function call successful.";
    case 1:
      return "Device cannot support requested Functionality.";
    case 2:
      return "Invalid ChannelID value.";
    case 3:
      return "Invalid ProtocolID value.";
    case 4:
      return "NULL pointer supplied where a valid pointer is required.";
    case 5:
      return "Invalid value for Ioctl parameter.";
    case 6:
      return "Invalid flag values.";
    case 7:
      return "Undefined error, use PassThruGetLastError for text description.";
    case 8:
      return "Device ID invalid.";
    case 9:
      return "Timeout. PassThruReadMsg: No message available to read or could not read the "
             "specified number of messages.";
    case 10:
      return "Invalid message structure pointed to by pMsg.";
    case 11:
      return "Invalid TimeInterval value.";
    case 12:
      return "Exceeded maximum number of message IDs or allocated space.";
    case 13:
      return "Invalid MsgID value.";
    case 14:
      return "Device is currently open.";
    case 15:
      return "Invalid IoctlID value.";
    case 16:
      return "Protocol message buffer empty, no messages available to read.";
    case 17:
      return "Protocol message buffer full. All the messages specified may not have been "
             "transmitted.";
    case 18:
      return "Indicates a buffer overflow occurred and messages were lost.";
    case 19:
      return "Invalid pin number, pin number already in use, or voltage already applied to a "
             "different pin.";
    case 20:
      return "Channel number is currently connected.";
    case 21:
      return "Protocol type in the message does not match the protocol associated with the "
             "Channel ID.";
    case 22:
      return "Invalid Filter ID value.";
    case 23:
      return "No flow control filter set or matched.";
    case 24:
      return "CAN ID in pPatternMsg or pFlowControlMsg matches either ID in an existing "
             "FLOW_CONTROL_FILTER.";
    case 25:
      return "The desired baud rate cannot be achieved.";
    case 26:
      return "Unable to communicate with device.";
    case 81:
      return "Max supported channels limit is exceeded.";
    default:
      return "";
  }
}

// Copies at most room - 1 bytes of text and a zero.
void CopyText(char* out, size_t room, const char* text, size_t length) {
  // room must be at least 1, since room - 1 is unsigned. With room 14 and a text of 20 bytes, 13
  // are copied and the zero goes to out[13].
  const size_t n = std::min(length, room - 1);
  std::memcpy(out, text, n);
  out[n] = '\0';
}
void CopyText(char* out, size_t room, const char* text) {
  CopyText(out, room, text, std::strlen(text));
}

// The logger's version or information text: reply offset 2 to its end, up to a zero byte.
void ReplyText(size_t replyLength, char* out, size_t room) {
  // Reads whatever reply g_cmd holds at this moment, so call it straight after the query and
  // before another command.
  const char* text = reinterpret_cast<const char*>(g_cmd.Reply()) + 2;
  // A reply of two bytes or fewer gives an empty text; the test keeps the unsigned subtraction
  // from wrapping. A 30-byte reply gives at most 28 characters.
  const size_t length = replyLength > 2 ? replyLength - 2 : 0;
  CopyText(out, room, text, ::strnlen(text, length));
}

// Stores the status for PassThruGetLastError and hands it back, so an exit can record and return
// in one statement. Storing 8 also switches on the sticky state, and storing another value ends
// it.
uint32_t Record(uint32_t status) { return g_cmd.lastStatus = status; }
// While 8 is the last status, the calls that test this return 8 without sending a command.
// PassThruOpen, PassThruClose and the two connect calls don't test it first; they record a fresh
// status and so can end the state.
bool Sticky() { return g_cmd.lastStatus == kDeviceInvalid; }
bool GorvaleBound() { return g_gorvale.module != nullptr; }

// The link goes together with the module, because its pointers lead into the library just freed.
// On an unbound state the call changes nothing of substance and may be repeated.
void UnbindGorvale() {
  if (g_gorvale.module) win::FreeLibrary(g_gorvale.module);
  g_gorvale = GorvaleBinding();
  g_cmd.link = LoggerTransfers();
}

// Loads Gorvale and binds it as a whole or not at all. DllMain tries it on load and PassThruOpen
// tries again while unbound, so the message box can appear more than once.
bool bindUsbAccessLibrary() {
  win::HMODULE m = win::LoadLibrary("Gorvale.dll");
  bool ok = m != nullptr;
  if (ok) {
    // Filled as a local and copied to g_gorvale after the table's Ok(), so GorvaleBound() can't be
    // true for a half-filled set of pointers.
    GorvaleBinding b;
    b.module = m;
    win::ImportTable table(m);
    table.Bind(b.SetInterface, "SetInterface")
        .Bind(b.J2534_USBWrite, "J2534_USBWrite")
        .Bind(b.LoadJ2534Firmware, "LoadJ2534Firmware")
        .Bind(b.GetUSBDeviceHandle, "GetUSBDeviceHandle")
        .Bind(b.CloseUSBDeviceHandle, "CloseUSBDeviceHandle")
        .Bind(b.J2534_USBRead, "J2534_USBRead")
        .Bind(b.J2534_USBReadFR, "J2534_USBReadFR")
        .Bind(b.FindConnectedLoggers, "FindConnectedLoggers");
    ok = table.Ok();
    if (ok) {
      g_gorvale = b;
      g_cmd.link = {b.J2534_USBWrite, b.J2534_USBRead, b.J2534_USBReadFR};
    } else {
      win::FreeLibrary(m);
    }
  }
  // Both failures end here, a library that did not load and one that lacks an import, with the
  // same cleared state and the same message.
  if (!ok) {
    g_gorvale = GorvaleBinding();
    g_cmd.link = LoggerTransfers();
    win::MessageBoxA(nullptr, "Communication module GORVALE.DLL not found.",
                     "Initialization error.", win::MB_OK);
  }
  return ok;
}

// Wipes the table without a command to the logger; use it where no open session depends on the old
// entries.
void ResetTable() {
  for (auto& s : g_slots) s = ChannelSlot();
}

// Sends disconnects for slots 0 and 1 if the table shows a channel there, then closes the device
// in every case. The statuses are dropped and the table is left as it was, so callers update it
// themselves.
void resetLogger(uint32_t handle) {
  if (g_slots[0].channelNumber != kNone) g_cmd.disconnectChannelCommand(handle, 0);
  if (g_slots[1].channelNumber != kNone) g_cmd.disconnectChannelCommand(handle, 1);
  g_cmd.closeDeviceCommand(handle);
}

// The free mark -1 is no device.
uint32_t validateDeviceId(uint32_t deviceId) {
  // Unused slots hold -1 in deviceLink, so without this test a DeviceID of 0xFFFFFFFF would match
  // one of them and pass.
  if (static_cast<int32_t>(deviceId) == kNone) return kNotConnected;
  // One matching slot is enough: an open enters the device in slot 0, a connect in the slot it was
  // asked for.
  for (const auto& s : g_slots)
    if (s.deviceLink == static_cast<int32_t>(deviceId)) return kNoError;
  return kNotConnected;
}

// The slot of a CAN ChannelID, or null with the status.
ChannelSlot* UsableChannel(uint32_t channelId, uint32_t* status) {
  // The comparison is unsigned, so a ChannelID of 0xFFFFFFFF is refused here too and can't index
  // the table.
  if (channelId >= kSlots) {
    *status = kInvalidChannelId;
    return nullptr;
  }
  ChannelSlot& s = g_slots[channelId];
  // Tests the device link and not the channel number. Slot 0 thus passes from the open on, and a
  // slot still passes after its channel was disconnected.
  if (s.deviceLink == kNone) {
    *status = kNotConnected;
    return nullptr;
  }
  return &s;
}

uint32_t Link(const ChannelSlot& s) { return static_cast<uint32_t>(s.deviceLink); }

uint32_t stopChannelFilter(ChannelSlot& s, uint32_t filterId) {
  // The logger goes first and the table follows. If it refuses, the entry stays in use and the
  // stop can be tried again. An ID missing from the table is still sent, and the table then stays
  // unchanged.
  const uint32_t status = g_cmd.stopFilterCommand(Link(s), s.channelNumber, filterId);
  if (status != kNoError) return status;
  for (auto& f : s.filters)
    if (f.type != kFreeType && f.id == static_cast<int32_t>(filterId)) {
      f = FilterEntry();
      // The test keeps the 8-bit count from wrapping from 0 to 255.
      if (s.filterCount) --s.filterCount;
      break;
    }
  return status;
}

// Stops every filter in use; the status of the last stop (0 when none ran). Frees all entries.
uint32_t StopAllFilters(ChannelSlot& s) {
  uint32_t status = kNoError;
  // Every stop overwrites the status: if the first fails with 7 and the second succeeds, the
  // caller gets 0.
  for (auto& f : s.filters)
    if (f.type != kFreeType) status = stopChannelFilter(s, static_cast<uint32_t>(f.id));
  // A stop the logger refused leaves its entry in use, so the table is cleared once more as a
  // whole.
  s.FreeFilters();
  return status;
}

// An unknown protocol passes here, so that PassThruConnect goes on to KnownProtocol and answers 1
// rather than 6. Protocols 3 and 4 refuse 0 and 0x900, which the other three accept.
bool FlagsFor(uint32_t protocol, uint32_t flags) {
  switch (protocol) {
    case orv::kJ2534ProtocolCan:
    case orv::kJ2534ProtocolIso15765:
    case orv::kJ2534ProtocolFlexRay:
      return flags == 0 || flags == 0x100 || flags == 0x800 || flags == 0x900;
    case 3:
    case 4:
      return flags == 0x100 || flags == 0x800;
    default:
      return true;
  }
}

bool KnownProtocol(uint32_t p) {
  return p == 3 || p == 4 || p == orv::kJ2534ProtocolCan || p == orv::kJ2534ProtocolIso15765 ||
         p == orv::kJ2534ProtocolFlexRay;
}

// Exact matches alone count; 499999 is refused, not rounded to 500000.
bool KnownRate(uint32_t r) {
  return r == 125000 || r == 250000 || r == 500000 || r == 750000 || r == 1000000;
}

void ToMessage(const ChannelSlot& s, const MessageRecord& r, PASSTHRU_MSG& m) {
  // Four bytes of ID plus at most eight of data: a length of 3 gives size 7, a length of 12 is
  // capped and gives 12.
  const uint32_t size = 4u + std::min<uint32_t>(r.length, 8);
  m.ProtocolID = static_cast<uint32_t>(s.protocol);
  m.RxStatus = 0;
  m.TxFlags = 0;
  m.Timestamp = r.stamp;
  m.DataSize = size;
  m.ExtraDataIndex = size;
  // The ID goes first with its high byte in front: 0x7E8 becomes 00 00 07 E8.
  orv::StoreBE32(m.Data, r.id);
  // Copies all eight bytes whatever the length; DataSize tells the caller how many of them count.
  std::memcpy(m.Data + 4, r.data, 8);
}

// Hands held records to the caller, at most `room`; the number delivered.
uint32_t DeliverHeld(ChannelSlot& s, PASSTHRU_MSG* out, uint32_t room) {
  uint32_t n = 0;
  while (n < room && !s.held.empty()) {
    // With a null out the records are still removed and counted.
    if (out) ToMessage(s, s.held.front(), out[n]);
    s.held.pop_front();
    ++n;
  }
  return n;
}

// FlexRay state lives in slot 0, whatever channel number the logger gave, so the FlexRay calls
// take their device from there.
uint32_t FlexRayLink() { return static_cast<uint32_t>(g_slots[0].deviceLink); }

// The frame of the channel calls: 8 at once while the device state is sticky, then the channel's
// slot (2 or 26 when the ChannelID names none that is usable), then the call itself.
template <class Body>
int32_t OnChannel(uint32_t channelId, Body body) {
  return win::Shielded<int32_t>(kFailed, [&]() -> int32_t {
    // Returned without Record, since 8 already is the last status.
    if (Sticky()) return kDeviceInvalid;
    uint32_t status = 0;
    ChannelSlot* s = UsableChannel(channelId, &status);
    // Recorded so that PassThruGetLastError can describe why the ChannelID was refused.
    if (!s) return static_cast<int32_t>(Record(status));
    return body(s);
  });
}

}  // namespace

// --- library frame ---------------------------------------------------------------------------

extern "C" WIN_DLL_EXPORT win::BOOL DllMain(win::HMODULE, win::DWORD reason, void* reserved) {
  try {
    if (reason == win::DLL_PROCESS_ATTACH) {
      // A library loaded again may find its globals as the last unload left them.
      g_loggerRecord = LoggerInfo{};
      g_cmd.Reset();
      // Overwritten without FreeLibrary: an unload has already released the module it had bound,
      // so an old value here must not be freed again.
      g_gorvale = GorvaleBinding();
      ResetTable();
      bindUsbAccessLibrary();
      ResetTable();
    } else if (reason == win::DLL_PROCESS_DETACH && reserved == nullptr) {
      // At process exit the USB layer may be gone already: the reset runs on an unload only.
      const uint32_t handle = orv::ByValue(g_loggerRecord.handle);
      // Zero means that no logger was ever found and -1 that there is no device. The reset sends
      // its commands through Gorvale, so it must run before the unbinding below.
      if (handle != 0 && static_cast<int32_t>(handle) != kNone) resetLogger(handle);
      UnbindGorvale();
    }
  } catch (...) {
  }
  // Reports success even when Gorvale could not be bound. The host can then still load the
  // library, and PassThruOpen makes another attempt and returns a status.
  return 1;
}

// --- device calls ----------------------------------------------------------------------------

WENDLOW_EXPORT(int32_t, PassThruOpen, (const void*, uint32_t* pDeviceID)) {
  return win::Shielded<int32_t>(kFailed, [&]() -> int32_t {
    // Second chance after a failed binding at load time, for instance when the library has been
    // put in place since.
    if (!GorvaleBound()) bindUsbAccessLibrary();
    if (!pDeviceID) return Record(kNullParameter);
    *pDeviceID = static_cast<uint32_t>(kNone);
    if (!GorvaleBound()) return Record(kDeviceInvalid);
    LoggerInfo found[kLoggerRecords] = {};
    // The array has room for ten loggers; a count of zero is recorded as 8 and so makes the state
    // sticky.
    if (g_gorvale.FindConnectedLoggers(found) == 0) return Record(kDeviceInvalid);
    // The first logger found is the one opened; the name argument of the call is ignored.
    g_loggerRecord = found[0];
    const uint32_t handle = orv::ByValue(g_loggerRecord.handle);
    // Ends what an earlier session may have left open on the logger before it is opened anew. The
    // table still holds the earlier channels here, which decides whether disconnects are sent.
    resetLogger(handle);
    const uint32_t opened = g_cmd.openDeviceCommand(handle, g_slots[0].deviceLink);
    uint8_t type = 0;
    // The caller gets 14, but also a device ID, and slot 0 is linked to it, so later calls with
    // that ID pass the device check.
    if (opened == 1) {
      *pDeviceID = g_gorvale.GetUSBDeviceHandle(&type);
      g_slots[0].deviceLink = static_cast<int32_t>(*pDeviceID);
      return Record(kDeviceInUse);
    }
    if (opened != kNoError) return Record(kDeviceInvalid);
    *pDeviceID = g_gorvale.GetUSBDeviceHandle(&type);
    g_slots[0].deviceLink = static_cast<int32_t>(*pDeviceID);
    // Slot 0 now holds -1 as well, so it counts as not connected and later calls are refused.
    if (static_cast<int32_t>(*pDeviceID) == kNone) return Record(kDeviceInUse);
    uint8_t serial[10];
    // Shows that the opened device answers; the serial bytes themselves are not used. A failure
    // records 8, so channel calls are refused until another status is recorded.
    if (!g_cmd.serialNumberQuery(*pDeviceID, serial)) return Record(kDeviceInvalid);
    return Record(kNoError);
  });
}

WENDLOW_EXPORT(int32_t, PassThruClose, (uint32_t DeviceID)) {
  return win::Shielded<int32_t>(kFailed, [&]() -> int32_t {
    // Zero from the check lets the call go on, 26 ends it. Either way the recorded value replaces
    // a sticky 8, so a close is possible in that state.
    if (const uint32_t v = Record(validateDeviceId(DeviceID))) return v;
    uint32_t status = kNoError;
    // Several slots can belong to one device, so the whole table is walked and each match is
    // released.
    for (auto& s : g_slots) {
      if (s.deviceLink != static_cast<int32_t>(DeviceID)) continue;
      if (s.channelNumber != kNone) {
        status = g_cmd.closeDeviceCommand(DeviceID);
        if (status == kNoError) {
          status = StopAllFilters(s);
          s.ClearChannel();
        }
      }
      s.held.clear();
      // The link goes whatever the logger answered, so afterwards this DeviceID fails the device
      // check until it is opened or connected again.
      s.deviceLink = kNone;
    }
    // Covers a device that was open without a channel, and runs once more after slots that ended
    // with 0. An error from the last connected slot skips it and is returned instead.
    if (status == kNoError) status = g_cmd.closeDeviceCommand(DeviceID);
    return Record(status);
  });
}

WENDLOW_EXPORT(int32_t, PassThruConnect,
               (uint32_t DeviceID, uint32_t ProtocolID, uint32_t Flags, uint32_t BaudRate,
                uint32_t* pChannelID)) {
  return win::Shielded<int32_t>(kFailed, [&]() -> int32_t {
    if (const uint32_t v = Record(validateDeviceId(DeviceID))) return v;
    if (!pChannelID) return Record(kNullParameter);
    // Flags are judged before the protocol, so a known protocol with wrong flags gives 6, while an
    // unknown one falls through to 1.
    if (!FlagsFor(ProtocolID, Flags)) return Record(kInvalidFlags);
    if (!KnownProtocol(ProtocolID)) return Record(kNotSupported);
    if (!KnownRate(BaudRate)) return Record(kInvalidBaudRate);
    // pChannelID is input as well as output: the caller puts the wanted slot in it and gets the
    // logger's channel number back. Later calls index the table with the returned number. An entry
    // value of 20 is answered with 81.
    const uint32_t index = *pChannelID;
    if (index >= kSlots) return Record(kChannelLimit);
    ChannelSlot& s = g_slots[index];
    s.channelNumber = static_cast<int32_t>(index);
    int32_t channel = s.channelNumber;
    // The caller's Flags are checked above but not passed on: the logger gets 0, and 0 is stored
    // in the slot.
    uint32_t status = g_cmd.connectCommand(DeviceID, ProtocolID, 0, BaudRate, &channel);
    // Turns the logger's 255 into a J2534 status that StatusText has a text for.
    if (status == 255) status = kChannelInUse;
    if (status == kNoError) {
      s.channelNumber = channel;
      *pChannelID = static_cast<uint32_t>(channel);
      s.deviceLink = static_cast<int32_t>(DeviceID);
      s.protocol = static_cast<int32_t>(ProtocolID);
      s.flags = 0;
      s.bitRate = static_cast<int32_t>(BaudRate);
      // Filters and held records belong to the slot's former channel; left in place, the next read
      // would deliver its messages on the new one.
      s.FreeFilters();
      s.held.clear();
    }
    return Record(status);
  });
}

WENDLOW_EXPORT(int32_t, PassThruDisconnect, (uint32_t ChannelID)) {
  return OnChannel(ChannelID, [&](ChannelSlot* s) -> int32_t {
    uint32_t status = 0;
    // Must come before ClearChannel, because each stop sends the channel number. The device link
    // stays, so the device remains open for a new connect.
    status = StopAllFilters(*s);
    s->ClearChannel();
    return Record(status);
  });
}

WENDLOW_EXPORT(int32_t, PassThruReadMsgs,
               (uint32_t ChannelID, PASSTHRU_MSG* pMsg, uint32_t* pNumMsgs, uint32_t Timeout)) {
  return OnChannel(ChannelID, [&](ChannelSlot* s) -> int32_t {
    uint32_t status = 0;
    if (!pNumMsgs || *pNumMsgs == 0) return Record(kNullParameter);
    // Keeps the size of the caller's array, as *pNumMsgs is overwritten below. A null pMsg gives
    // room 0, which also keeps held records where they are.
    const uint32_t room = pMsg ? *pNumMsgs : 0;
    // Held records are answered without asking the logger, even if they don't fill the array: with
    // 3 held and room for 10 the caller gets 3.
    if (!s->held.empty() && room) {
      *pNumMsgs = DeliverHeld(*s, pMsg, room);
      return Record(kNoError);
    }
    // With nothing held and no time to wait, the call reports zero messages and success without
    // sending a command.
    if (Timeout == 0) {
      *pNumMsgs = 0;
      return Record(kNoError);
    }
    std::vector<MessageRecord> records;
    status = g_cmd.readMessagesCommand(Link(*s), s->channelNumber, Timeout, &records);
    *pNumMsgs = 0;
    // Without pMsg the reply's records are delivered nowhere: they are dropped.
    if (status != kNoError || !pMsg) return Record(status);
    // The queue is empty at this point, since held records would have been returned above. The
    // records go through it in reply order and the surplus waits: 4 kept with room for 3 gives 3
    // now and 1 on the next read.
    for (const MessageRecord& r : records) {
      // Records with these two IDs reach neither the queue nor the caller, so a reply can yield
      // fewer messages than it has records.
      if (r.id == 0 || r.id == 0xFFFF) continue;
      if (s->held.size() == ChannelSlot::kHeldMost) s->held.pop_front();
      s->held.push_back(r);
    }
    *pNumMsgs = DeliverHeld(*s, pMsg, room);
    return Record(status);
  });
}

WENDLOW_EXPORT(int32_t, PassThruWriteMsgs,
               (uint32_t ChannelID, PASSTHRU_MSG* pMsg, uint32_t* pNumMsgs, uint32_t Timeout)) {
  return OnChannel(ChannelID, [&](ChannelSlot* s) -> int32_t {
    uint32_t status = 0;
    if (!pMsg || !pNumMsgs || *pNumMsgs == 0) return Record(kNullParameter);
    const uint32_t count = *pNumMsgs;
    // Counts the messages the logger accepted and is reported on failure too. If the third of five
    // fails, *pNumMsgs becomes 2 and pMsg[2] is the one to look at.
    uint32_t sent = 0;
    for (uint32_t i = 0; i < count; ++i) {
      PASSTHRU_MSG& m = pMsg[i];
      const uint32_t protocol = m.ProtocolID;
      const uint32_t size = m.DataSize;
      // Each message is tested when its turn comes, so earlier ones have already gone out when a
      // later one is refused.
      if (protocol != static_cast<uint32_t>(s->protocol)) {
        status = kMsgProtocolId;
        break;
      }
      if (protocol != orv::kJ2534ProtocolCan && protocol != orv::kJ2534ProtocolIso15765) {
        status = kNotSupported;
        break;
      }
      // Four ID bytes plus one to eight data bytes; a message with an ID alone is refused. The
      // bounds also keep size - 4 within 1 to 8 for the cast below.
      if (size < 5 || size > 12) {
        status = kInvalidMsg;
        break;
      }
      // Goes through a copy, so a message that fails keeps the timestamp the caller gave it.
      uint32_t stamp = m.Timestamp;
      status = g_cmd.writeMessagesCommand(
          Link(*s), s->channelNumber, Timeout, (m.TxFlags & orv::kJ2534Can29BitId) != 0,
          static_cast<uint8_t>(size - 4), m.Data, m.Data + 4, &stamp);
      if (status != kNoError) break;
      m.Timestamp = stamp;
      ++sent;
    }
    *pNumMsgs = sent;
    return Record(status);
  });
}

WENDLOW_EXPORT(int32_t, PassThruStartPeriodicMsg,
               (uint32_t ChannelID, const PASSTHRU_MSG* pMsg, uint32_t* pMsgID, uint32_t)) {
  return OnChannel(ChannelID, [&](ChannelSlot*) -> int32_t {
    if (!pMsg || !pMsgID) return Record(kNullParameter);
    if (pMsg->ProtocolID != orv::kJ2534ProtocolCan) return Record(kMsgProtocolId);
    *pMsgID = 1;
    return Record(kNoError);
  });
}

WENDLOW_EXPORT(int32_t, PassThruStopPeriodicMsg, (uint32_t ChannelID, uint32_t)) {
  return OnChannel(ChannelID, [&](ChannelSlot*) -> int32_t { return Record(kNoError); });
}

WENDLOW_EXPORT(int32_t, PassThruStartMsgFilter,
               (uint32_t ChannelID, uint32_t FilterType, const PASSTHRU_MSG* pMaskMsg,
                const PASSTHRU_MSG* pPatternMsg, const PASSTHRU_MSG* pFlowControlMsg,
                uint32_t* pFilterID)) {
  return OnChannel(ChannelID, [&](ChannelSlot* s) -> int32_t {
    uint32_t status = 0;
    if (!pMaskMsg || !pPatternMsg || !pFilterID) return Record(kNullParameter);
    if (FilterType < 1 || FilterType > 3) return Record(kInvalidMsg);
    // Sizes are the four ID bytes plus up to eight of data. The lower bound also guarantees the
    // four bytes that LoadBE32 reads below.
    const uint32_t maskSize = pMaskMsg->DataSize, patternSize = pPatternMsg->DataSize;
    if (maskSize < 4 || maskSize > 12 || patternSize < 4 || patternSize > 12)
      return Record(kInvalidMsg);
    // ISO 15765 channels need a flow control message and filter type 3; the others take no such
    // message and types 1 or 2.
    const bool iso = s->protocol == static_cast<int32_t>(orv::kJ2534ProtocolIso15765);
    if (!iso) {
      if (maskSize != patternSize || pMaskMsg->TxFlags != pPatternMsg->TxFlags)
        return Record(kInvalidMsg);
      if (pFlowControlMsg) return Record(kInvalidFilterId);
    } else {
      if (!pFlowControlMsg) return Record(kNullParameter);
      if (maskSize != patternSize || patternSize != pFlowControlMsg->DataSize ||
          pMaskMsg->TxFlags != pPatternMsg->TxFlags ||
          pPatternMsg->TxFlags != pFlowControlMsg->TxFlags)
        return Record(kInvalidFilterId);
    }
    // Pairs type and protocol: type 1 on an ISO 15765 channel gives 21, and so does type 3 on a
    // CAN channel without a flow control message.
    if ((iso && FilterType != 3) || (!iso && FilterType == 3)) return Record(kMsgProtocolId);
    // Looked for before the command, so that the logger is not given a filter the table couldn't
    // record. With ten in use, the eleventh is answered with 12.
    FilterEntry* free = nullptr;
    for (auto& f : s->filters)
      if (f.type == kFreeType) {
        free = &f;
        break;
      }
    if (!free) return Record(kExceededLimit);
    uint32_t id = static_cast<uint32_t>(kNone);
    // The ID bytes alone of mask and pattern go to the logger, read with the high byte first;
    // further data bytes count for the size checks.
    status = g_cmd.startFilterCommand(Link(*s), ChannelID, orv::LoadBE32(pMaskMsg->Data),
                                      orv::LoadBE32(pPatternMsg->Data),
                                      static_cast<uint8_t>(FilterType), &id);
    // Without the logger's filter ID (no reply) nothing is entered.
    if (status == kNoError && static_cast<int32_t>(id) != kNone) {
      *pFilterID = id;
      free->id = static_cast<int32_t>(id);
      free->type = static_cast<uint8_t>(FilterType);
      ++s->filterCount;
    }
    return Record(status);
  });
}

WENDLOW_EXPORT(int32_t, PassThruStopMsgFilter, (uint32_t ChannelID, uint32_t FilterID)) {
  return OnChannel(ChannelID, [&](ChannelSlot* s) -> int32_t {
    uint32_t status = 0;
    status = stopChannelFilter(*s, FilterID);
    // Two reads with a timeout of 50 fetch messages that may still be waiting from the stopped
    // filter and throw them away. Their statuses are ignored; the caller gets that of the stop.
    // Records already held for the slot are kept.
    std::vector<MessageRecord> dropped;
    for (int i = 0; i < 2; ++i) g_cmd.readMessagesCommand(Link(*s), s->channelNumber, 50, &dropped);
    return Record(status);
  });
}

WENDLOW_EXPORT(int32_t, PassThruSetProgrammingVoltage, (uint32_t, uint32_t, uint32_t)) {
  // Without this test, recording 1 below would end the sticky state.
  if (Sticky()) return kDeviceInvalid;
  return static_cast<int32_t>(Record(kNotSupported));
}

WENDLOW_EXPORT(int32_t, PassThruReadVersion,
               (uint32_t DeviceID, char* pFirmwareVersion, char* pDllVersion, char* pApiVersion)) {
  return win::Shielded<int32_t>(kFailed, [&]() -> int32_t {
    if (Sticky()) return kDeviceInvalid;
    if (!pFirmwareVersion || !pDllVersion || !pApiVersion) return Record(kNullParameter);
    uint32_t status = kNoError;
    // Without Gorvale there is no logger to ask, so the firmware text is empty and the status
    // stays 0; the two library versions are still delivered.
    if (!GorvaleBound()) {
      pFirmwareVersion[0] = '\0';
    } else if (const size_t n = g_cmd.loggerInfoQuery(DeviceID)) {
      ReplyText(n, pFirmwareVersion, kFirmwareTextRoom);
    } else {
      // The firmware buffer is left untouched here, while the other two are still filled.
      status = kFailed;
    }
    CopyText(pDllVersion, kFirmwareTextRoom, kDllVersion);
    CopyText(pApiVersion, kFirmwareTextRoom, kApiVersion);
    return Record(status);
  });
}

WENDLOW_EXPORT(int32_t, PassThruGetLastError, (char* pErrorDescription)) {
  if (!pErrorDescription) return kNullParameter;
  // Reads the status without recording anything, so repeated calls give the same text. The buffer
  // must hold 80 bytes; longer texts, such as the one for 9, are cut at 79 characters.
  CopyText(pErrorDescription, kErrorTextRoom, StatusText(g_cmd.lastStatus));
  return kNoError;
}

WENDLOW_EXPORT(int32_t, PassThruIoctl,
               (uint32_t ChannelID, uint32_t IoctlID, void* pInput, void* pOutput)) {
  return OnChannel(ChannelID, [&](ChannelSlot* s) -> int32_t {
    uint32_t status = 0;
    const uint32_t link = Link(*s);
    switch (IoctlID) {
      case 1: {  // GET_CONFIG: the first entry only
        auto* list = static_cast<SCONFIG_LIST*>(pInput);
        if (!list || list->NumOfParams == 0 || !list->ConfigPtr) return Record(kNullParameter);
        SCONFIG& c = list->ConfigPtr[0];
        if (c.Parameter == 1) {
          // Starts from the caller's value, so if the command leaves rate alone, the same value is
          // written back.
          uint32_t rate = c.Value;
          status = g_cmd.getDataRateCommand(link, ChannelID, &rate);
          c.Value = rate;
        } else if (c.Parameter == 3) {
          uint8_t value = static_cast<uint8_t>(c.Value);
          status = g_cmd.getLoopbackCommand(link, ChannelID, &value);
          // The loopback value is one byte and replaces the low byte alone: 0x12345678 with a
          // reply of 1 becomes 0x12345601.
          c.Value = (c.Value & 0xFFFFFF00u) | value;
        } else {
          status = kNotSupported;
        }
        return Record(status);
      }
      case 2: {  // SET_CONFIG: every entry; the last one's status counts
        auto* list = static_cast<SCONFIG_LIST*>(pInput);
        // An empty list needs no ConfigPtr and succeeds; entries without a pointer are refused.
        if (!list || (list->NumOfParams && !list->ConfigPtr)) return Record(kNullParameter);
        status = kNoError;
        for (uint32_t i = 0; i < list->NumOfParams; ++i) {
          const SCONFIG& c = list->ConfigPtr[i];
          switch (c.Parameter) {
            case 1:
              status = g_cmd.setDataRateCommand(link, ChannelID, c.Value);
              break;
            case 3:
              status = g_cmd.setLoopbackCommand(link, ChannelID, static_cast<uint8_t>(c.Value));
              break;
            // Accepted with success and without a command, so a caller that sets these along with
            // others is not refused for them.
            case 31:
            case 34:
            case 35:
            case 37:
              status = kNoError;
              break;
            default:
              status = kNotSupported;
              break;
          }
        }
        return Record(status);
      }
      case 7:
      case 8:
        // In J2534, 8 clears the receive buffer. Records held here count as received, and if kept,
        // the next read would deliver messages from before the clear.
        if (IoctlID == 8) s->held.clear();
        return Record(g_cmd.clearBufferCommand(link, s->channelNumber, IoctlID));
      case 9:
      case 13:
        return Record(kNoError);
      case 10:  // CLEAR_MSG_FILTERS: the filters stop on the logger as a disconnect stops them
        return Record(StopAllFilters(*s));
      case orv::kJ2534GetLoggerChannel: {
        auto* list = static_cast<SCONFIG_LIST*>(pOutput);
        if (!list || list->NumOfParams == 0 || !list->ConfigPtr) return Record(kNullParameter);
        // A disconnected slot still passes the slot check, so the missing channel is caught here
        // rather than handed out as 0xFFFFFFFF.
        if (s->channelNumber == kNone) return Record(kFailed);
        list->ConfigPtr[0].Value = static_cast<uint32_t>(s->channelNumber);
        return Record(kNoError);
      }
      default:
        return Record(kNotSupported);
    }
  });
}

// --- FlexRay ---------------------------------------------------------------------------------

WENDLOW_EXPORT(int32_t, PassThruConnectFR,
               (uint32_t DeviceID, uint32_t ProtocolID, uint32_t* pChannelID,
                const uint8_t* pConfig)) {
  return win::Shielded<int32_t>(kFailed, [&]() -> int32_t {
    if (const uint32_t v = Record(validateDeviceId(DeviceID))) return v;
    if (!pChannelID || !pConfig) return Record(kNullParameter);
    if (ProtocolID != orv::kJ2534ProtocolFlexRay) return Record(kNotSupported);
    int32_t channel = kNone;
    uint32_t status = g_cmd.flexRayConnectCommand(DeviceID, ProtocolID, pConfig, &channel);
    if (status == 255) status = kChannelInUse;
    if (status == kNoError) {
      // Takes slot 0, the one an open fills, so a CAN channel entered there is replaced along with
      // its filters and held records.
      ChannelSlot& s = g_slots[0];
      s.channelNumber = channel;
      s.deviceLink = static_cast<int32_t>(DeviceID);
      s.protocol = static_cast<int32_t>(orv::kJ2534ProtocolFlexRay);
      s.flags = 0;
      s.bitRate = 0;
      s.FreeFilters();
      s.held.clear();
      *pChannelID = static_cast<uint32_t>(channel);
    }
    return Record(status);
  });
}

namespace {

// The common checks of the FlexRay channel calls; 0 when the call may go on.
uint32_t FlexRayChecks(uint32_t channelId, bool refuseAbove20, bool refuseZero) {
  // Comes first, so a ChannelID of 21 gives 2 even when no device is connected.
  if (refuseAbove20 && channelId > 20) return Record(kInvalidChannelId);
  // Stands before the sticky test, so without a device 26 is recorded and replaces a sticky 8.
  if (g_slots[0].deviceLink == kNone) return Record(kNotConnected);
  if (Sticky()) return kDeviceInvalid;
  // Start, stop, disconnect, write and set-slot refuse channel 0 with 4; the diagnostic slot and
  // clear-buffer calls let it through.
  if (refuseZero && channelId == 0) return Record(kNullParameter);
  return kNoError;
}

}  // namespace

WENDLOW_EXPORT(int32_t, PassThruFRSetSlot,
               (uint32_t ChannelID, uint32_t Slot, const uint8_t* pSlotData)) {
  return win::Shielded<int32_t>(kFailed, [&]() -> int32_t {
    if (const uint32_t v = FlexRayChecks(ChannelID, false, true)) return v;
    if (!pSlotData) return Record(kNullParameter);
    return g_cmd.flexRaySetSlotCommand(FlexRayLink(), ChannelID, static_cast<uint8_t>(Slot),
                                       pSlotData);
  });
}

namespace {

using DiagSlotCommand = uint32_t (LoggerCommands::*)(uint32_t, uint32_t, uint8_t, uint16_t,
                                                     uint8_t);

// Shared body of the two diagnostic slot calls, which differ just in the command member passed in.
int32_t DiagSlotCall(DiagSlotCommand command, uint32_t channelId, uint32_t p1, uint32_t p2,
                     uint32_t p3) {
  return win::Shielded<int32_t>(kFailed, [&]() -> int32_t {
    if (const uint32_t v = FlexRayChecks(channelId, true, false)) return v;
    // The command takes 8, 16 and 8 bits, so higher bits of the caller's 32-bit values are cut
    // off.
    return (g_cmd.*command)(FlexRayLink(), channelId, static_cast<uint8_t>(p1),
                            static_cast<uint16_t>(p2), static_cast<uint8_t>(p3));
  });
}

}  // namespace

WENDLOW_EXPORT(int32_t, PassThruFRDiagSlot,
               (uint32_t ChannelID, uint32_t Param1, uint32_t Param2, uint32_t Param3)) {
  return DiagSlotCall(&LoggerCommands::flexRayDiagSlotCommand, ChannelID, Param1, Param2, Param3);
}

WENDLOW_EXPORT(int32_t, PassThruFRDiagRXSlot,
               (uint32_t ChannelID, uint32_t Param1, uint32_t Param2, uint32_t Param3)) {
  return DiagSlotCall(&LoggerCommands::flexRayDiagRxSlotCommand, ChannelID, Param1, Param2, Param3);
}

WENDLOW_EXPORT(int32_t, PassThruFRClearBuffer, (uint32_t ChannelID)) {
  return win::Shielded<int32_t>(kFailed, [&]() -> int32_t {
    if (const uint32_t v = FlexRayChecks(ChannelID, true, false)) return v;
    return g_cmd.flexRayClearBufferCommand(FlexRayLink(), ChannelID);
  });
}

WENDLOW_EXPORT(int32_t, PassThruFRStart, (uint32_t ChannelID)) {
  return win::Shielded<int32_t>(kFailed, [&]() -> int32_t {
    if (const uint32_t v = FlexRayChecks(ChannelID, true, true)) return v;
    return g_cmd.flexRayStartCommand(FlexRayLink(), ChannelID);
  });
}

WENDLOW_EXPORT(int32_t, PassThruFRStop, (uint32_t ChannelID)) {
  return win::Shielded<int32_t>(kFailed, [&]() -> int32_t {
    if (const uint32_t v = FlexRayChecks(ChannelID, true, true)) return v;
    return g_cmd.flexRayStopCommand(FlexRayLink(), ChannelID);
  });
}

WENDLOW_EXPORT(int32_t, PassThruFRDisconnect, (uint32_t ChannelID)) {
  return win::Shielded<int32_t>(kFailed, [&]() -> int32_t {
    if (const uint32_t v = FlexRayChecks(ChannelID, true, true)) return v;
    return g_cmd.flexRayDisconnectCommand(FlexRayLink());
  });
}

WENDLOW_EXPORT(int32_t, PassThruFRWriteMsg,
               (uint32_t ChannelID, uint32_t FrameWord, uint32_t FrameByte, uint32_t Length,
                const uint8_t* pData)) {
  return win::Shielded<int32_t>(kFailed, [&]() -> int32_t {
    // Replaces a sticky 8, so the sticky test in the checks below doesn't stop a FlexRay write.
    Record(kNoError);
    if (const uint32_t v = FlexRayChecks(ChannelID, true, true)) return v;
    // Tested on the full 32-bit Length, before the cast to eight bits below.
    if (Length > lunvar::kFlexRayWriteMost) return Record(kInvalidMsg);
    if (!pData && Length) return Record(kNullParameter);
    // Gives the command a valid pointer when the caller sends zero bytes with null data.
    static const uint8_t kNothing[1] = {0};
    return g_cmd.flexRayWriteCommand(FlexRayLink(), ChannelID, FrameWord,
                                     static_cast<uint8_t>(FrameByte), static_cast<uint8_t>(Length),
                                     pData ? pData : kNothing);
  });
}

WENDLOW_EXPORT(int32_t, PassThruFRReadMsgs,
               (uint32_t, uint8_t* pData, uint32_t* pNumMsgs, uint32_t Timeout)) {
  return win::Shielded<int32_t>(kFailed, [&]() -> int32_t {
    if (Sticky()) return kDeviceInvalid;
    if (g_slots[0].deviceLink == kNone) return Record(kNotConnected);
    if (!pNumMsgs || *pNumMsgs == 0 || !pData) return Record(kNullParameter);
    // Saved before the count is zeroed, so the exits below report no messages unless the read
    // delivered some.
    const uint32_t capacity = *pNumMsgs;
    *pNumMsgs = 0;
    if (Timeout == 0) return Record(kNoError);
    uint32_t delivered = 0;
    // The channel number comes from slot 0; the caller's ChannelID is ignored.
    const uint32_t status = g_cmd.flexRayReadCommand(FlexRayLink(), g_slots[0].channelNumber,
                                                     Timeout, pData, capacity, &delivered);
    *pNumMsgs = delivered;
    return status;
  });
}

// --- logger information ----------------------------------------------------------------------

WENDLOW_EXPORT(uint32_t, GetConnectedLoggers, (LoggerInfo * pRecords)) {
  return win::Shielded<uint32_t>(0, [&]() -> uint32_t {
    if (!pRecords) return 0;
    // Done before the binding test, so a caller sees ten empty records even when Gorvale is
    // missing.
    std::memset(pRecords, 0, sizeof(LoggerInfo) * kLoggerRecords);
    if (!GorvaleBound()) return 0;
    const uint8_t found = g_gorvale.FindConnectedLoggers(pRecords);
    // Remembered so that an unload can reset this logger even if PassThruOpen was never called.
    if (found) g_loggerRecord = pRecords[0];
    return found;
  });
}

WENDLOW_EXPORT(uint32_t, GetLunvarSerialNumber, (uint32_t Handle, char* pSerial)) {
  return win::Shielded<uint32_t>(0, [&]() -> uint32_t {
    if (!pSerial) return 0;
    // The query writes straight into the caller's area, for which PassThruOpen sets aside 10
    // bytes. No ending zero is added here.
    return g_cmd.serialNumberQuery(Handle, reinterpret_cast<uint8_t*>(pSerial)) ? 1 : 0;
  });
}

WENDLOW_EXPORT(uint32_t, GetLunvarInfo,
               (uint32_t Handle, char* pFirmwareText, char* pApiVersion, char* pDllVersion)) {
  return win::Shielded<uint32_t>(0, [&]() -> uint32_t {
    // Each of the three pointers may be null. The version texts are copied whole, 9 and 6 bytes
    // with their zeros, and are delivered even for Handle 0.
    if (pDllVersion) std::strcpy(pDllVersion, kDllVersion);
    if (pApiVersion) std::strcpy(pApiVersion, kApiVersion);
    if (pFirmwareText) std::memset(pFirmwareText, 0, 20);
    if (Handle == 0) return 0;
    const size_t n = g_cmd.loggerInfoQuery(Handle);
    // Without a reply the text stays empty from the clearing above, and the call still returns 1.
    if (n && pFirmwareText) ReplyText(n, pFirmwareText, kInfoTextMost + 1);
    return 1;
  });
}

WENDLOW_EXPORT(uint32_t, GetLunvarFirmware, (uint32_t)) { return 0; }
