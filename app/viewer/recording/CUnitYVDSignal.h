// Signals of a logger recording: the common signal (identity in its recording, handle matching,
// value decoding of single-frame messages, rational conversion, notes) and the CAN-monitor kind.
#pragma once

#include <cstdint>
#include <array>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "vcl/SysUtils.h"
#include "vcl/System.h"
#include "viewer/recording/CDLLStructure.h"
#include "viewer/recording/CUnitYVDChannel.h"
#include "viewer/recording/CUnitYVDFormat.h"

class TYVDReader;
class TyvdRoot;
class TyvdMessagesReader;

// Statistics of one signal's points in one tab; the first 76 bytes of fields are what a .yts
// file stores, column by column.
struct TyvdSignalTabPointInfo {
  uint32_t FirstTime = 0;
  uint32_t LastTime = 0;
  double MinValue = 0;
  double MaxValue = 0;
  double ShortestInterval = 0;
  double LongestInterval = 0;
  double MeanInterval = 0;
  uint32_t PointCount = 0;
  uint32_t Reserved = 0;
  double Sum = 0;
  double SumOfSquares = 0;
  double SumOfSquaredIntervals = 0;
  double ExtractedMin = 0, ExtractedMax = 0;
};
inline constexpr int64_t kTabInfoRecordSize = 76;

// The values a GPS signal can carry.
enum TyvdGpsValue : uint8_t {
  yvdgvLatLng,
  yvdgvUtcTime,
  yvdgvSatellitesUsed,
  yvdgvPossitionFixIndicator,
  yvdgvAltitude,
  yvdgvGeoIdSeparation,
  yvdgvUtcDate,
  yvdgvSpeedOverGround,
  yvdgvCourseOverGround,
  yvdgvTemperature,
  yvdgvDirection,
  yvdgvAccelerationX,
  yvdgvAccelerationY,
  yvdgvAccelerationZ,
  yvdgvDistance,
  yvdgvDateTime,
  yvdgvLatitude,
  yvdgvLongitude,
  yvdgvGyroscopeX,
  yvdgvGyroscopeY,
  yvdgvGyroscopeZ
};
using TyvdGpsValueSet = std::set<TyvdGpsValue>;
// The GPS values offered as signals unless the host chooses others.
inline TyvdGpsValueSet DefaultAllowedGpsData() {
  return {yvdgvLatLng,           yvdgvSatellitesUsed,  yvdgvPossitionFixIndicator,
          yvdgvAltitude,         yvdgvGeoIdSeparation, yvdgvSpeedOverGround,
          yvdgvCourseOverGround, yvdgvTemperature,     yvdgvDirection,
          yvdgvAccelerationX,    yvdgvAccelerationY,   yvdgvAccelerationZ,
          yvdgvGyroscopeX,       yvdgvGyroscopeY,      yvdgvGyroscopeZ};
}

class TyvdSignal : public TyvdChannel {
 public:
  TyvdSignal(TYVDReader* Reader, TyvdRoot* Root);
  ~TyvdSignal() override;

  virtual void Setup(int EntryIndex, int ItemIndex) = 0;
  // GPS signals (a kind of their own) tell their GPS value; every other kind is no GPS signal.
  virtual bool IsGps() const { return false; }
  virtual TyvdGpsValue GetGpsValue() const { return yvdgvLatLng; }
  bool IsGpsPosition() const { return IsGps() && GetGpsValue() == yvdgvLatLng; }
  // Multiplexing: the multiplex byte of the item (1 multiplexor, bit 7 multiplexed) and the
  // multiplexor a multiplexed signal is linked to. Linking also builds the multiplexor images
  // and switches the signal to multiplexed matching. SetMultiplexor changes the item's byte
  // (which linking reads) with the channel's.
  virtual uint8_t GetMultiplexByte() const { return Item ? Item->multiplex : FMultiplex; }
  void SetMultiplexor(uint8_t Value);
  void LinkMultiplexor(TyvdSignal* Multiplexor);
  TyvdSignal* GetMultiplexor() const { return FMultiplexor; }
  void SetMultiplexorChannel(const TyvdChannel& Multiplexor) override;
  bool IsMultiplexed() const { return (GetMultiplexByte() & 0x80) != 0; }
  // True when the slot's handle belongs to this signal (the handle-test slot).
  virtual bool MatchesHandle(const TyvdSlot& Slot) const;
  // False when no slot with this handle can match (MatchesHandle is false for each of them), so
  // that a pass over many signals may offer a slot only to those that can take its handle.
  virtual bool MayMatchHandle(uint16_t Handle) const;
  // True when a complete value of this signal now sits in the data buffer (the accept slot).
  virtual bool AcceptMessage(const TyvdSlot& Slot);
  // Whether Slot can be a frame of this signal's value: a diagnostic PID or address whose value
  // spans frames takes only first frames (0x1N) and consecutive frames (0x2N); everything else
  // passes. Keeps no state, so the sort can ask it of any slot.
  bool PassesMultiFrameCheck(const TyvdSlot& Slot) const;
  // The physical value of the message in the data buffer.
  bool ReadCurrentValue(double& Value) const;
  // True when whether a slot is taken, and the value it then gives, depend on that slot alone:
  // whole 8-byte frames by exact handle (multiplexed or not), read from this signal's own buffer.
  // Such a signal's messages can be read in any order, by TakesFrame and a copy of the channel
  // (TyvdChannel::ValueOfFrame), without touching the signal.
  virtual bool ReadsFramesAlone() const;
  // MatchesHandle and AcceptMessage of such a signal, without storing the frame.
  bool TakesFrame(const TyvdSlot& Slot) const {
    return MatchesExactly() ? Slot.Handle() == FHandle : MatchesMultiplexed(Slot);
  }
  // Matching by the exact handle alone (no multiplexor).
  bool MatchesExactly() const { return FMatch == &TyvdSignal::MatchesExactHandle; }
  // The channel whose data buffer and layout GetRawBytes takes the value bytes from.
  virtual const TyvdChannel& RawBytesSource() const { return *this; }
  // The collected bytes as hex text (Kind 0 all digits, 1 pairs separated by blanks); frames of
  // fewer than 8 data bytes are shown without their sequence bytes.
  virtual bool GetRawText(int Kind, std::string& Text) const;

  void SetHandle(uint16_t Handle);
  uint16_t GetHandle() const { return FHandle; }
  uint16_t GetHandleWithoutNibble() const { return FHandleNoNibble; }
  uint8_t GetFrameNibble() const { return FFrameNibble; }
  uint16_t GetItemHandle() const { return FItemHandle; }
  void SetTab(int Tab);
  int GetTab() const { return FTabIndex; }
  double GetTabDuration() const { return FTabDuration; }
  void SetSelected(bool Value);
  void SetRate(uint8_t Code);
  uint8_t GetRateCode() const { return FRateCode; }
  double GetSamplingPeriod() const { return FSamplingPeriod; }
  bool GetRateText(std::string& Text) const;
  bool GetDataTypeText(std::string& Text) const;
  int GetBitSize() const;
  int GetValueKind() const;
  void SetLocation1(const std::string& Text) { Location1 = Text; }
  void SetLocation2(const std::string& Text) { Location2 = Text; }
  void SetLocation3(const std::string& Text) { Location3 = Text; }

  // The three location texts joined by " \\ " when all three are set, else empty.
  std::string FullPath() const {
    if (Location1.empty() || Location2.empty() || Location3.empty()) return "";
    return Location1 + " \\ " + Location2 + " \\ " + Location3;
  }
  TyvdMessagesReader* NewMessagesReader(int Tab);
  void FreeMessagesReader(TyvdMessagesReader* Reader);

  // Notes of this signal in a tab (the root's notes file). Stored texts hold a carriage return
  // as "\n", a line feed as "\l" and "=" as "\eq", so that a note stays on one INI line.
  void WriteNote(int Tab, const std::string& Text, double Time);
  bool ReadNote(int Tab, double Time, std::string& Text) const;
  // Fires the reader's note event for every note of the tab; the number of notes.
  int ReadNotes(int Tab);
  std::string NoteSection(int Tab) const;
  static std::string NoteKey(double Time);
  static std::string EncodeNoteText(const std::string& Text);
  static std::string DecodeNoteText(const std::string& Stored);
  void SetItemHandle(uint16_t Handle) { FItemHandle = Handle; }

  // The value at CursorTime in a tab (raw, or physical when Convert) into ValueAtCursor: the
  // sample there, else the line between the samples around it, else the last one before it;
  // not-a-number when there is none before it.
  void ReadValueAtCursor(int Tab, bool Convert);
  double CursorTime = 0;
  double ValueAtCursor = 0;

  // Message acceptance variants (the accept slot holds one of them).
  bool AcceptExact(const TyvdSlot& Slot);
  bool AcceptSequenced(const TyvdSlot& Slot);
  bool AcceptHandleSequence(const TyvdSlot& Slot);
  bool AcceptLengthPrefixed(const TyvdSlot& Slot);
  bool AcceptAddressedLength(const TyvdSlot& Slot);
  bool AcceptMultiplexed(const TyvdSlot& Slot);
  bool MatchesExactHandle(const TyvdSlot& Slot) const { return Slot.Handle() == FHandle; }
  bool MatchesHandleGroup(const TyvdSlot& Slot) const {
    return (Slot.Handle() & 0xF0FF) == FHandleNoNibble;
  }
  bool MatchesMultiplexed(const TyvdSlot& Slot) const;

  TYVDReader* Reader;
  TyvdRoot* Root;
  bool Selected = false;
  std::string Name, Unit, Location1, Location2, Location3;
  uint8_t BusType = 0;
  uint8_t BusNumber = 0;  // the bus of the signal's module
  uint8_t KindCode = 0;
  uint8_t ItemType = 0;
  int DaqEntryIndex = -1;
  double TimeOffset = 0;
  const Tcore_daq_item_struct* Item = nullptr;
  const Tdata_item_info_struct* Info = nullptr;
  std::vector<TyvdSignalTabPointInfo> TabInfo;
  std::array<std::vector<std::string>, 5> CacheFiles;
  // Read state of the signal set that reads this signal: its index there (-1 = not read), the
  // last point delivered and, with spikes shown, the messages of the current point.
  struct TReadSample {
    double Value;
    double Time;
    Bytes Raw;
  };
  int SetIndex = -1;
  int64_t LastPointIndex = -1;
  std::vector<TReadSample> Samples;
  // CAN-monitor transport flags read by the common set-up (false for every other kind).
  bool FlexRayTransport = false, LongFrame = false, AddressedLongFrame = false,
       ByteOffsetFromCore = false;
  // Instrumentation and digital inputs: the core item's shift fields are taken as 0.
  bool IgnoreCoreShifts = false;

 protected:
  using AcceptSlot = bool (TyvdSignal::*)(const TyvdSlot&);
  using MatchSlot = bool (TyvdSignal::*)(const TyvdSlot&) const;
  // The set-up shared by every kind, after the kind has set Item, Info and KindCode.
  void CommonSetup();
  // Points the signal at core item ItemIndex of entry EntryIndex and sets the kind code; the entry.
  template <class TEntry>
  const TEntry& PointAtItem(const std::vector<TEntry>& Entries, int EntryIndex, int ItemIndex,
                            uint8_t Kind) {
    const TEntry& e = Entries.at(static_cast<size_t>(EntryIndex));
    Item = &e.items.at(static_cast<size_t>(ItemIndex));
    Info = &Item->info;
    KindCode = Kind;
    return e;
  }
  void RegisterAllSequences();
  void Register(uint16_t Handle);
  bool AcceptFrameOfHandleSequence(const TyvdSlot& Slot, int Length);
  bool IsCanMonitor() const { return GetItemType() == 4; }
  // CAN monitor with FlexRay transport: finds the signal of the same name that serves it.
  virtual void LinkTransportPartner() {}
  // False when another signal receives this one's messages (it is then not registered).
  virtual bool ServedByOwner() const { return false; }

  AcceptSlot FAccept = &TyvdSignal::AcceptExact;
  MatchSlot FMatch = &TyvdSignal::MatchesExactHandle;
  AcceptSlot FUnmultiplexedAccept = nullptr;
  uint16_t FHandle = 0;
  uint16_t FHandleNoNibble = 0;
  uint8_t FFrameNibble = 0;
  uint16_t FItemHandle = 0;
  int FTabIndex = -1;
  double FTabDuration = 0;
  uint8_t FRateCode = 0;
  double FSamplingPeriod = 0;
  uint8_t FPreviousSequenceByte = 0;
  TyvdSignal* FMultiplexor = nullptr;
  std::vector<std::unique_ptr<TyvdMessagesReader>> FMessagesReaders;
};

// A value of a CAN message received on a monitored bus: single frames of up to 8 data bytes,
// values spread over handle-sequenced frames, and long frames whose first frame gives the length
// (addressed ones only from the entry's source address).
class TyvdSignalCanMonitor : public TyvdSignal {
 public:
  TyvdSignalCanMonitor(TYVDReader* Reader, TyvdRoot* Root, const Tmonitor_remote_list_struct* List)
      : TyvdSignal(Reader, Root), FList(List) {}
  void Setup(int EntryIndex, int ItemIndex) override;
  const Tcore_monitor_struct* Entry() const { return FEntry; }
  // The identifier as the long-frame test reads it: only a CAN-message entry of version 4 or
  // later holds one there.
  static uint32_t LongFrameIdentifier(const Tcore_monitor_struct& Entry);
  bool TableView = false;

  // FlexRay transport: signals of one name share their frames. The first one created owns the
  // partner list (first partner, owner, further partners); the owner alone is registered under
  // the handles and hands each message to the first partner that takes it.
  bool MatchesHandle(const TyvdSlot& Slot) const override;
  bool MayMatchHandle(uint16_t Handle) const override;
  bool AcceptMessage(const TyvdSlot& Slot) override;
  bool GetRawBytes(Bytes& Value) const override;
  const TyvdChannel& RawBytesSource() const override;
  bool ReadsFramesAlone() const override;
  // FlexRay and long frames show the current partner's payload.
  bool GetRawText(int Kind, std::string& Text) const override;
  void AddPartner(TyvdSignalCanMonitor* Partner);
  const std::vector<TyvdSignalCanMonitor*>& Partners() const { return FPartners; }
  TyvdSignalCanMonitor* Owner() const { return FOwner; }
  TyvdSignalCanMonitor* CurrentPartner() const { return FCurrent; }
  const Bytes& Payload() const { return FPayload; }
  // The payload of the frame in the data buffer, when its valid bit (if any) is set.
  bool ExtractPayload();
  // True for the DM1 SPN signal of a J1939 DM1 message.
  bool IsDm1Spn() const;

 protected:
  void LinkTransportPartner() override;
  bool ServedByOwner() const override { return FOwner != nullptr; }

 private:
  const Tmonitor_remote_list_struct* FList;
  const Tcore_monitor_struct* FEntry = nullptr;
  uint8_t FPayloadByteCount = 0;
  uint16_t FPayloadStartBit = 0;
  uint8_t FValidByte = 0, FValidMask = 255, FPayloadLength = 0;
  std::vector<TyvdSignalCanMonitor*> FPartners;
  TyvdSignalCanMonitor* FOwner = nullptr;
  TyvdSignalCanMonitor* FCurrent = this;
};

// J1939 DM1 suspect parameter numbers from a 4-byte DTC field (bytes 1..3 used), in the four
// layouts loggers have written.
struct TyvdSpn {
  static uint32_t DecodeV1(const uint8_t* Dtc) {
    return ((Dtc[1] >> 5) | (Dtc[2] << 3) | (Dtc[3] << 11)) & 0x7FFFF;
  }
  static uint32_t DecodeV2(const uint8_t* Dtc) {
    return ((Dtc[1] >> 5) | (Dtc[3] << 3) | (Dtc[2] << 11)) & 0x7FFFF;
  }
  static uint32_t DecodeV4(const uint8_t* Dtc) {
    return static_cast<uint32_t>(Dtc[3] | (Dtc[2] << 8) | ((Dtc[1] >> 5) << 16));
  }
  static uint32_t DecodeVP(const uint8_t* Dtc) { return DecodeV1(Dtc) & 0x7FFF; }
};

// The simpler kinds: an entry of their kind's list with its core items; they differ in the rate
// code they take and in a step before the common set-up.
class TyvdSignalDiagnosticPID : public TyvdSignal {
 public:
  TyvdSignalDiagnosticPID(TYVDReader* Reader, TyvdRoot* Root,
                          const std::vector<Tcore_pid_struct>* Entries)
      : TyvdSignal(Reader, Root), FEntries(Entries) {}
  void Setup(int EntryIndex, int ItemIndex) override;
  // Length of the response header before the value: 3 for service 0x21, 4 for 0x22 above rate
  // code 2, else 0 (the value's place is then the DAQ entry's).
  static int ResponseHeaderLength(const Tcore_pid_struct& Pid);

 private:
  const std::vector<Tcore_pid_struct>* FEntries;
};

class TyvdSignalDiagnosticAddress : public TyvdSignal {
 public:
  TyvdSignalDiagnosticAddress(TYVDReader* Reader, TyvdRoot* Root,
                              const std::vector<Tcore_Address_struct>* Entries)
      : TyvdSignal(Reader, Root), FEntries(Entries) {}
  void Setup(int EntryIndex, int ItemIndex) override;

 private:
  const std::vector<Tcore_Address_struct>* FEntries;
};

class TyvdSignalCCP : public TyvdSignal {
 public:
  TyvdSignalCCP(TYVDReader* Reader, TyvdRoot* Root, const std::vector<Tcore_ccp_struct>* Entries)
      : TyvdSignal(Reader, Root), FEntries(Entries) {}
  void Setup(int EntryIndex, int ItemIndex) override;

 private:
  const std::vector<Tcore_ccp_struct>* FEntries;
};

// Instrumentation channels and digital inputs: the core item's shift fields are not used.
class TyvdSignalInstrumentation : public TyvdSignal {
 public:
  TyvdSignalInstrumentation(TYVDReader* Reader, TyvdRoot* Root,
                            const std::vector<Tcore_inst_struct>* Entries)
      : TyvdSignal(Reader, Root), FEntries(Entries) {}
  void Setup(int EntryIndex, int ItemIndex) override;

 private:
  const std::vector<Tcore_inst_struct>* FEntries;
};

class TyvdSignalDigitalMonitor : public TyvdSignal {
 public:
  TyvdSignalDigitalMonitor(TYVDReader* Reader, TyvdRoot* Root,
                           const std::vector<Tcore_dig_struct>* Entries)
      : TyvdSignal(Reader, Root), FEntries(Entries) {}
  void Setup(int EntryIndex, int ItemIndex) override;

 private:
  const std::vector<Tcore_dig_struct>* FEntries;
};

// Items recorded on an event: the one-shot list's PIDs when PidList is set, else its addresses.
class TyvdSignalEventList : public TyvdSignal {
 public:
  TyvdSignalEventList(TYVDReader* Reader, TyvdRoot* Root,
                      const Taddress_remote_list_event_daq_struct* List)
      : TyvdSignal(Reader, Root), FList(List) {}
  void Setup(int EntryIndex, int ItemIndex) override;
  int EventNumber = -1;
  bool PidList = false;
  // The name of the one-shot list the signal's items come from.
  std::string ListName() const;

 private:
  const Taddress_remote_list_event_daq_struct* FList;
};

// One value of the logger's GPS receiver, decoded from the GPS frame that carries it.
class TyvdSignalGPS : public TyvdSignal {
 public:
  TyvdSignalGPS(TYVDReader* Reader, TyvdRoot* Root, const std::vector<Tcore_gps_struct>* Entries)
      : TyvdSignal(Reader, Root), FEntries(Entries) {}
  void Setup(int EntryIndex, int ItemIndex) override;
  // Makes this signal carry Value: name, unit, the frame of the root's GPS handle and the decoder.
  void Setup(TyvdGpsValue Value);
  // An item of a GPS list: keeps the item's own decoding and carries Value.
  void SetListValue(TyvdGpsValue Value) { FValue = Value; }
  bool IsGps() const override { return true; }
  TyvdGpsValue GetGpsValue() const override { return FValue; }
  // Acceleration in g from a motion frame's range (kind byte), status and count.
  static double ScaleAcceleration(uint8_t Range, uint8_t Status, double Count);
  static bool DecodeLatitude(const Bytes& Value, double& Degrees);
  static bool DecodeLongitude(const Bytes& Value, double& Degrees);
  // The GPS frame (bits 8..11 of the handle) that carries Value; -1 for none.
  static int FrameOf(TyvdGpsValue Value);

 private:
  bool DecodeGpsValue(const Bytes& Value, double& Raw) const;
  const std::vector<Tcore_gps_struct>* FEntries;
  TyvdGpsValue FValue = yvdgvLatLng;
};

// True when Object is one of the recording signals.
bool IsYvdSignal(const vcl::TObject* Object);
