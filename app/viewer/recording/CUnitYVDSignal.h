// Signals of a logger recording: the common signal (identity in its recording, handle matching,
// value decoding of single-frame messages, rational conversion, notes) and the CAN-monitor kind.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "vcl/SysUtils.h"
#include "vcl/System.h"
#include "viewer/recording/CDLLStructure.h"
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
  yvdgvLatLng, yvdgvUtcTime, yvdgvSatellitesUsed, yvdgvPossitionFixIndicator, yvdgvAltitude,
  yvdgvGeoIdSeparation, yvdgvUtcDate, yvdgvSpeedOverGround, yvdgvCourseOverGround,
  yvdgvTemperature, yvdgvDirection, yvdgvAccelerationX, yvdgvAccelerationY, yvdgvAccelerationZ,
  yvdgvDistance, yvdgvDateTime, yvdgvLatitude, yvdgvLongitude, yvdgvGyroscopeX, yvdgvGyroscopeY,
  yvdgvGyroscopeZ
};
using TyvdGpsValueSet = std::set<TyvdGpsValue>;
// The GPS values offered as signals unless the host chooses others.
inline TyvdGpsValueSet DefaultAllowedGpsData() {
  return {yvdgvLatLng, yvdgvSatellitesUsed, yvdgvPossitionFixIndicator, yvdgvAltitude, yvdgvGeoIdSeparation,
          yvdgvSpeedOverGround, yvdgvCourseOverGround, yvdgvTemperature, yvdgvDirection, yvdgvAccelerationX,
          yvdgvAccelerationY, yvdgvAccelerationZ, yvdgvGyroscopeX, yvdgvGyroscopeY, yvdgvGyroscopeZ};
}

class TyvdSignal : public vcl::TObject {
 public:
  TyvdSignal(TYVDReader* Reader, TyvdRoot* Root);
  ~TyvdSignal() override;

  virtual void Setup(int EntryIndex, int ItemIndex) = 0;
  // GPS signals (a kind of their own) tell their GPS value; every other kind is no GPS signal.
  virtual bool IsGps() const { return false; }
  virtual TyvdGpsValue GetGpsValue() const { return yvdgvLatLng; }
  bool IsGpsPosition() const { return IsGps() && GetGpsValue() == yvdgvLatLng; }
  // Multiplexing: the multiplex byte of the item (1 multiplexor, bit 7 multiplexed) and the
  // multiplexor a multiplexed signal is linked to.
  virtual uint8_t GetMultiplexByte() const { return 0; }
  void LinkMultiplexor(TyvdSignal* Multiplexor) { FMultiplexor = Multiplexor; }
  TyvdSignal* GetMultiplexor() const { return FMultiplexor; }
  // True when the slot's handle belongs to this signal.
  virtual bool MatchesHandle(const TyvdSlot& Slot) const;
  // True when a complete value of this signal now sits in the data buffer.
  virtual bool AcceptMessage(const TyvdSlot& Slot);
  // Value bytes out of the data buffer; false when the signal yields none.
  virtual bool GetRawBytes(std::vector<uint8_t>& Bytes) const;
  bool GetRawValue(const std::vector<uint8_t>& Bytes, double& Raw) const;
  bool GetValue(const std::vector<uint8_t>& Bytes, double& Value) const;
  // The physical value of the message in the data buffer, without copying its bytes.
  bool ReadCurrentValue(double& Value) const;

  void SetHandle(uint16_t Handle);
  uint16_t GetHandle() const { return FHandle; }
  uint16_t GetItemHandle() const { return FItemHandle; }
  void SetTab(int Tab) { FTabIndex = Tab; }
  int GetTab() const { return FTabIndex; }
  void SetSelected(bool Value) { Selected = Value; }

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
  static std::string EncodeNoteText(const std::string& Text);
  static std::string DecodeNoteText(const std::string& Stored);
  void SetItemHandle(uint16_t Handle) { FItemHandle = Handle; }

  TYVDReader* Reader;
  TyvdRoot* Root;
  bool Selected = false;
  std::string Name, Unit, Location1, Location2, Location3;
  uint8_t BusType = 0;
  uint8_t BusNumber = 0;  // the bus of the signal's module
  uint8_t KindCode = 0;
  uint8_t ItemType = 0;
  int DaqEntryIndex = -1;
  const Tcore_daq_item_struct* Item = nullptr;
  std::vector<TyvdSignalTabPointInfo> TabInfo;
  std::array<std::vector<std::string>, 5> CacheFiles;

 protected:
  // Decoding set up from the item: value at StartBit (bit 0 = lowest bit of data byte
  // ByteOffset), BitLength bits, little-endian unless the byte-order flag is clear.
  void ConfigureValue(uint8_t DataType, uint8_t StartBit, uint8_t BitLength, bool Intel);
  void SetRational(double P1, double P2, double P3, double P4);
  double Convert(double Raw) const;
  bool ExtractBits(uint64_t& Bits) const;
  double BitsToRaw(uint64_t Bits) const;

  uint16_t FHandle = 0;
  uint16_t FItemHandle = 0;
  int FTabIndex = -1;
  uint8_t FByteOffset = 0;
  uint8_t FDataType = 0;
  uint8_t FStartBit = 0, FBitLength = 0;
  bool FIntel = true;
  bool FSigned = false, FFloat = false;
  bool FHasValue = false;
  double FP1 = 1, FP2 = 0, FP3 = 0, FP4 = 1;
  uint8_t FZeroPattern = 9;
  uint8_t FData[8]{};
  TyvdSignal* FMultiplexor = nullptr;
  std::vector<std::unique_ptr<TyvdMessagesReader>> FMessagesReaders;
};

// A value of a CAN message received on a monitored bus (single-frame messages of up to 8 data
// bytes).
class TyvdSignalCanMonitor : public TyvdSignal {
 public:
  TyvdSignalCanMonitor(TYVDReader* Reader, TyvdRoot* Root, const Tmonitor_remote_list_struct* List)
      : TyvdSignal(Reader, Root), FList(List) {}
  void Setup(int EntryIndex, int ItemIndex) override;
  uint8_t GetMultiplexByte() const override { return Item ? Item->multiplex : 0; }
  const Tcore_monitor_struct* Entry() const { return FEntry; }

 private:
  const Tmonitor_remote_list_struct* FList;
  const Tcore_monitor_struct* FEntry = nullptr;
};

// True when Object is one of the recording signals.
bool IsYvdSignal(const vcl::TObject* Object);
