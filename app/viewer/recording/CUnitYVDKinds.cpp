// The signal kinds besides the CAN monitor: where each finds its item and rate code, and the
// GPS values with their decoders.
#include <cmath>
#include <cstring>

#include "vcl/SysUtils.h"
#include "viewer/recording/CUnitYVDBlocks.h"
#include "viewer/recording/CUnitYVDReader.h"
#include "viewer/recording/CUnitYVDRoot.h"
#include "viewer/recording/CUnitYVDSignal.h"

// ---------------------------------------------------------------- diagnostic PID

int TyvdSignalDiagnosticPID::ResponseHeaderLength(const Tcore_pid_struct& Pid) {
  // A result of 0 means no adjustment: Setup then leaves ByteOffsetOverride and MultiFrame alone.
  // Service 0x22 counts only from rate 3 up.
  if (Pid.service[0] == 0x21) return 3;
  if (Pid.service[0] == 0x22 && Pid.rate > 2) return 4;
  return 0;
}

// Moves the item's byte offset past the h header bytes before CommonSetup runs. With
// FrameDataLength 8 and h 3, an item of up to 5 value bytes is single-frame and byte_offset 2
// becomes 5; a longer one is multi-frame and gets one byte more, 6, which RawPosition takes too.
void TyvdSignalDiagnosticPID::Setup(int EntryIndex, int ItemIndex) {
  const Tcore_pid_struct& pid = PointAtItem(*FEntries, EntryIndex, ItemIndex, 1);
  if (const int h = ResponseHeaderLength(pid)) {
    if (FrameDataLength - h >= Item->value_byte_count) {
      ByteOffsetOverride = Item->byte_offset + h;
      MultiFrame = false;
    } else {
      ByteOffsetOverride = RawPosition = Item->byte_offset + h + 1;
      MultiFrame = true;
    }
  }
  CommonSetup();
  SetRate(pid.rate);
}

// ---------------------------------------------------------------- addresses, CCP, inputs, events

void TyvdSignalDiagnosticAddress::Setup(int EntryIndex, int ItemIndex) {
  const Tcore_Address_struct& e = PointAtItem(*FEntries, EntryIndex, ItemIndex, 2);
  CommonSetup();
  SetRate(e.rate);
}

void TyvdSignalCCP::Setup(int EntryIndex, int ItemIndex) {
  const Tcore_ccp_struct& e = PointAtItem(*FEntries, EntryIndex, ItemIndex, 3);
  CommonSetup();
  SetRate(e.rate);
}

void TyvdSignalInstrumentation::Setup(int EntryIndex, int ItemIndex) {
  // No rate code is read from entries of this kind, so the returned entry is dropped and the rate
  // is fixed at 255.
  PointAtItem(*FEntries, EntryIndex, ItemIndex, 5);
  IgnoreCoreShifts = true;
  CommonSetup();
  SetRate(255);
}

void TyvdSignalDigitalMonitor::Setup(int EntryIndex, int ItemIndex) {
  PointAtItem(*FEntries, EntryIndex, ItemIndex, 6);
  IgnoreCoreShifts = true;
  CommonSetup();
  SetRate(255);
}

std::string TyvdSignalEventList::ListName() const {
  return FList ? FixedTextToString(FList->name) : std::string();
}

void TyvdSignalEventList::Setup(int EntryIndex, int ItemIndex) {
  const auto& entries = PidList ? FList->pids : FList->addresses;
  const Tevent_list_entry_struct& e = PointAtItem(entries, EntryIndex, ItemIndex, 2);
  CommonSetup();
  SetRate(e.lead[0]);
}

// ---------------------------------------------------------------- GPS

void TyvdSignalGPS::Setup(int EntryIndex, int ItemIndex) {
  PointAtItem(*FEntries, EntryIndex, ItemIndex, 7);
  CommonSetup();
  SetRate(255);
}

// The frame number is used twice: Setup puts it into the high byte of the handle, and
// DecodeGpsValue picks the byte layout by it. Moving a value to another case changes both. A value
// without a case gives -1, which both refuse.
int TyvdSignalGPS::FrameOf(TyvdGpsValue Value) {
  switch (Value) {
    case yvdgvLatLng:
      return 0;
    case yvdgvUtcTime:
    case yvdgvSatellitesUsed:
    case yvdgvPossitionFixIndicator:
    case yvdgvAltitude:
    case yvdgvGeoIdSeparation:
      return 1;
    case yvdgvUtcDate:
    case yvdgvSpeedOverGround:
    case yvdgvCourseOverGround:
    case yvdgvTemperature:
      return 2;
    case yvdgvDirection:
    case yvdgvAccelerationX:
    case yvdgvAccelerationY:
    case yvdgvAccelerationZ:
      return 3;
    case yvdgvGyroscopeX:
    case yvdgvGyroscopeY:
    case yvdgvGyroscopeZ:
      return 8;
    default:
      return -1;
  }
}

namespace {
struct TGpsName {
  TyvdGpsValue value;
  const char* name;
  const char* unit;
};
constexpr TGpsName kGpsNames[] = {
    {yvdgvLatLng, "Lunvar GPS", "Lat/Lng"},
    {yvdgvUtcTime, "GPS UTC Time", "time"},
    {yvdgvSatellitesUsed, "GPS Satellites", "count"},
    {yvdgvPossitionFixIndicator, "GPS Position Fix", ""},
    {yvdgvAltitude, "GPS Altitude", "meters"},
    {yvdgvGeoIdSeparation, "GPS GeoId", "meters"},
    {yvdgvUtcDate, "GPS UTC Date", "Date"},
    {yvdgvSpeedOverGround, "GPS Speed", "km/h"},
    {yvdgvCourseOverGround, "GPS Course", "Degrees"},
    {yvdgvTemperature, "GPS Temperature", "Degrees C"},
    {yvdgvDirection, "GPS Direction", "Degrees"},
    {yvdgvAccelerationX, "Acceleration X", "G"},
    {yvdgvAccelerationY, "Acceleration Y", "G"},
    {yvdgvAccelerationZ, "Acceleration Z", "G"},
    {yvdgvGyroscopeX, "Gyroscope X", "dps"},
    {yvdgvGyroscopeY, "Gyroscope Y", "dps"},
    {yvdgvGyroscopeZ, "Gyroscope Z", "dps"},
};
}  // namespace

// Unlike the overload above, this one has no table item to point at, so it fills in type, size,
// scaling and handles itself. SetHandle must come before Register, which is given FHandle.
void TyvdSignalGPS::Setup(TyvdGpsValue Value) {
  FValue = Value;
  const int frame = FrameOf(Value);
  if (frame < 0) return;  // served elsewhere: stays as it is
  for (const TGpsName& n : kGpsNames)
    if (n.value == Value) {
      Name = n.name;
      Unit = n.unit;
    }
  SetItemType(6);
  ItemType = 6;
  FValueSize = 8;
  FGetter = &TyvdSignalGPS::CopyDataBytes;
  SetRational(1, 0, 0, 1);
  // A position is a pair and not one number, so it gets no decoder and keeps item handle 0;
  // DecodeLatitude and DecodeLongitude each take their half of its bytes.
  FNumeric = FHasValue = Value != yvdgvLatLng;
  FDecoder = FHasValue ? static_cast<Decoder>(&TyvdSignalGPS::DecodeGpsValue) : nullptr;
  uint16_t itemHandle = 0;
  if (Value != yvdgvLatLng) {
    // The lowest item handle from 1 up that no signal of the root uses yet.
    itemHandle = 1;
    // The scan does not rely on the order of the signals, so it starts over after each clash: with
    // 1, 3 and 2 in use it ends at 4. This signal is skipped, so its own earlier handle does not
    // block it. Without a Root the result is 1.
    for (bool used = true; used && Root;) {
      used = false;
      for (const auto& s : Root->Signals)
        if (s.get() != this && s->GetItemHandle() == itemHandle) {
          used = true;
          ++itemHandle;
          break;
        }
    }
  }
  FItemHandle = itemHandle;
  const uint16_t gps = Root ? Root->GpsHandle : 0;
  SetHandle(static_cast<uint16_t>(gps | (frame << 8)));
  FAccept = &TyvdSignal::AcceptExact;
  FMatch = &TyvdSignal::MatchesExactHandle;
  Register(FHandle);
}

// Converts a raw count to G, with Status choosing the formula and Range the full scale. For Status
// 0, counts from -512 to 511 give -2 to 2. NAN marks a combination without a formula, and
// DecodeGpsValue turns it into a failed decode.
double TyvdSignalGPS::ScaleAcceleration(uint8_t Range, uint8_t Status, double Count) {
  switch (Status) {
    case 0:
      return (Count + 512) * 4 / 1023 - 2;
    case 1:
      switch (Range) {
        case 2:
          return Count / 16380;
        case 4:
          return Count / 8190;
        case 8:
          return Count / 4096;
        case 16:
          return Count / 1365.33;
        default:
          // Spreads the 16-bit span evenly over the range: -32768 gives -Range and 32767 gives
          // +Range.
          return (Count + 32768) * 2 * Range / 65535 - Range;
      }
    case 2:
      switch (Range) {
        case 2:
          return Count * 0.061 / 1000;
        case 4:
          return Count * 0.122 / 1000;
        case 8:
          return Count * 0.244 / 1000;
        case 16:
          return Count * 0.488 / 1000;
        default:
          return NAN;
      }
    default:
      return NAN;
  }
}

bool TyvdSignalGPS::DecodeLatitude(const Bytes& Value, double& Degrees) {
  return Value.size() >= 8 && TYVDReader::DecodeLatitude(Value.data(), Degrees);
}

bool TyvdSignalGPS::DecodeLongitude(const Bytes& Value, double& Degrees) {
  return Value.size() >= 8 && TYVDReader::DecodeLongitude(Value.data(), Degrees);
}

// Chooses by frame first and by value within it, so each inner default stands for the one value of
// that frame not named above it. Raw counts only when true is returned: a failed motion or
// gyroscope decode may already have written a NAN there.
bool TyvdSignalGPS::DecodeGpsValue(const Bytes& Value, double& Raw) const {
  if (Value.size() < 8) return false;
  const uint8_t* d = Value.data();
  switch (FrameOf(FValue)) {
    case 1: {
      TYVDReader::TGpsTime t;
      if (!TYVDReader::DecodeGpsTime(d, t)) return false;
      switch (FValue) {
        case yvdgvUtcTime: {
          vcl::TDateTime time;
          // Hundredths become milliseconds, 25 giving 250. The result is a fraction of a day,
          // 12:00 being 0.5, and an impossible time such as hour 25 fails the decode.
          if (!vcl::TryEncodeTime(t.Hour, t.Minute, t.Second, t.Hundredths * 10, time))
            return false;
          Raw = time;
          return true;
        }
        case yvdgvSatellitesUsed:
          Raw = t.Satellites;
          return true;
        case yvdgvPossitionFixIndicator:
          Raw = t.Fix;
          return true;
        case yvdgvAltitude:
          Raw = t.Altitude;
          return true;
        default:
          Raw = t.GeoidSeparation;
          return true;
      }
    }
    case 2: {
      TYVDReader::TGpsDate t;
      if (!TYVDReader::DecodeGpsDate(d, t)) return false;
      switch (FValue) {
        case yvdgvUtcDate: {
          vcl::TDateTime date;
          if (!vcl::TryEncodeDate(2000 + t.Year, t.Month, t.Day, date)) return false;
          Raw = date;
          return true;
        }
        case yvdgvSpeedOverGround:
          Raw = t.Speed * 1.852;
          return true;  // knots to km/h
        case yvdgvCourseOverGround:
          Raw = t.Course;
          return true;
        default:
          Raw = t.Temperature;
          return true;
      }
    }
    case 3: {
      TYVDReader::TGpsMotion m;
      if (!TYVDReader::DecodeGpsMotion(d, m)) return false;
      switch (FValue) {
        case yvdgvDirection:
          // A direction is accepted only with Status 0, while the accelerations leave the
          // judgement of Status to ScaleAcceleration.
          if (m.Status != 0) return false;
          Raw = m.Direction;
          return true;
        case yvdgvAccelerationX:
          Raw = ScaleAcceleration(m.Kind, m.Status, m.AccelerationX);
          break;
        case yvdgvAccelerationY:
          Raw = ScaleAcceleration(m.Kind, m.Status, m.AccelerationY);
          break;
        default:
          Raw = ScaleAcceleration(m.Kind, m.Status, m.AccelerationZ);
          break;
      }
      return std::isfinite(Raw);
    }
    case 8: {
      // The three axes follow the two scale bytes, low byte first. The cast to int16_t restores
      // the sign: bytes 0xFF 0xFF are 65535 before it and -1 after.
      const int at = FValue == yvdgvGyroscopeX ? 2 : FValue == yvdgvGyroscopeY ? 4 : 6;
      const int16_t v = static_cast<int16_t>(d[at] | (d[at + 1] << 8));
      // The scale is byte 0 over byte 1, in thousandths: a count of 1000 with 35 and 4 gives 8.75.
      // A zero in byte 1 gives an infinity or NAN, which the next line refuses.
      Raw = v * static_cast<double>(d[0]) / d[1] / 1000;
      return std::isfinite(Raw);
    }
    default:
      return false;
  }
}
