// Records and callback types of the bus adapter driver (Sevrik), shared by every host that
// imports it. Exact packed little-endian layouts: the records are copied as memory images across
// the library boundary, so sizes and offsets are checked below. Read packed members by value
// (see PackedRecord.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "PackedRecord.h"

namespace orv {

// Adapter type byte: the same numbers in the program's device list, the diagnostic library's
// settings and the driver's dispatch.
inline constexpr uint8_t kAdapterCANdo = 0;
inline constexpr uint8_t kAdapterKvaserLeafLight = 1;  // one CAN channel
inline constexpr uint8_t kAdapterKvaserMemorator = 2;  // two CAN channels
inline constexpr uint8_t kAdapterKomodo = 3;
inline constexpr uint8_t kAdapterJ2534 = 4;  // pass-through library named by path
inline constexpr uint8_t kAdapterPcanUsb = 5;
inline constexpr uint8_t kAdapterVectorXL = 6;
inline constexpr uint8_t kAdapterControlCAN = 7;
inline constexpr uint8_t kAdapterSoftingCANusb = 8;
inline constexpr uint8_t kAdapterSoftingCANcard = 9;
inline constexpr uint8_t kAdapterKvaserLIN = 10;
inline constexpr uint8_t kAdapterLoggerPassThru = 11;  // the logger's pass-through library
inline constexpr uint8_t kAdapterLoggerFlexRay = 12;   // the same library's FlexRay channels
inline constexpr uint8_t kAdapterKvaserUSBcan4 = 13;   // served as type 2
inline constexpr uint8_t kAdapterNone = 14;            // opens nothing, reports success
inline constexpr uint8_t kAdapterTypeMax = 14;         // higher values are refused by the init

// Channel handle value that the host-facing exports replace by channel 0.
inline constexpr int32_t kChannelAsZero = 255;

}  // namespace orv

#pragma pack(push, 1)

// One message to send or the reply read back: passed by value to the send exports (copied whole)
// and by pointer to the read exports, which fill Length, Data and TimeStamp.
struct BusMessageRecord {
  uint8_t AdapterType;    // selects the adapter family for this message
  uint8_t LeadByte;       // multi-frame: first message byte (service id), sent before Data;
                          // with extended addressing 0xDF selects the functional target
  int32_t Length;         // bytes of Data that belong to the message; out: reply length
  int32_t Channel;        // channel handle from the init; 255 is taken as 0
  int32_t TransmitId;     // identifier of the frames sent
  int32_t ReplyId;        // identifier of the awaited reply (J1939: the 29-bit identifier)
  int32_t FlowControlId;  // 0: one-frame reply; else an ISO 15765-2 reply is reassembled
  int32_t TimeStamp;      // out: reply time stamp in ms; multi-frame send: low byte selects
                          // the addressing (0 or 4 normal, other values extended)
  int32_t TimeoutMs;      // how long a read waits for the reply
  int32_t Tag;            // caller's tag; its low byte goes into the frame records
  uint8_t Data[8192];     // message bytes; single frames use bytes 0 to 7
};

// One frame as the driver reports it to the receive callback and, in arrays, to trace callbacks.
struct TraceFrameRecord {
  uint32_t Id;          // CAN identifier
  uint8_t Data[8];      // frame data
  uint32_t TimeMs;      // time stamp in ms on the reporting family's clock
  uint8_t Length;       // data length code (some families always write 8)
  uint8_t StandardId;   // 1: 11-bit identifier, 0: 29-bit
  uint8_t Channel;      // low byte of the message's channel (trace timers: the slot's channel)
  uint8_t AdapterType;  // adapter type of the message
  uint8_t Tag;          // low byte of the caller's tag, or the trace slot number
};

// Argument of the adapter init, in and out.
struct AdapterInitRecord {
  uint8_t AdapterType;  // adapter type byte
  uint8_t SubMode;      // family option byte
  int32_t IdMode;       // identifier mode; 29 asks for 29-bit identifiers
  int32_t Channel1;     // in: -1 not wanted (0 = open it); out: channel-1 handle or -1
  int32_t Channel2;     // the same for channel 2
  uint32_t BitRate1;    // channel-1 bit rate in bit/s
  uint32_t BitRate2;    // channel-2 bit rate in bit/s
};

// One row of the driver's connected-channels table (the init record's layout); the table starts
// filled with 0xFF bytes, so Reserved keeps that fill.
struct ConnectedChannelEntry {
  uint8_t AdapterType;  // adapter type the row was opened for
  uint8_t Number;       // the row's own number, 0 upward
  uint8_t Reserved[4];  // never written (0xFF)
  int32_t Channel1;     // channel-1 handle as opened, or -1
  int32_t Channel2;     // channel-2 handle as opened, or -1
  uint32_t BitRate1;    // channel-1 bit rate in bit/s
  uint32_t BitRate2;    // channel-2 bit rate in bit/s
};

// Information buffer of the device-info export: a message-record-sized area of which the driver
// uses the adapter type, the online byte, the channel and the text area.
struct DeviceInfoRecord {
  uint8_t AdapterType;    // in: adapter type to describe
  uint8_t Online;         // out: 1 when the adapter reports traffic or a working bus
  uint8_t Reserved1[4];   // not used
  int32_t Channel;        // in: channel handle to describe (-1 for none)
  uint8_t Reserved2[24];  // not used
  uint8_t Text[8192];     // out: a text of lines ended by CR; most families prefix it with a
                          // 16-bit big-endian length (see the helpers below)
};

// Bus statistics of one channel; cleared by the export before the family fills it.
struct BusStatisticsRecord {
  uint32_t Received;  // frames received on the channel
  uint32_t Sent;      // frames sent on the channel
  uint32_t Errors;    // error frames
  uint32_t BusLoad;   // bus load in hundredths of a percent
  uint32_t BitRate;   // bit rate in bit/s
  uint32_t Channel;   // channel number
  uint8_t Active;     // 1 when the bus shows traffic
};

// One FlexRay frame as the FlexRay trace delivers it (in arrays).
struct FlexRayTraceRecord {
  uint32_t Id;           // frame identifier (slot)
  uint8_t Payload[254];  // payload; bytes past Length are 0xFF
  uint32_t TimeMs;       // time stamp of the stream entry
  uint8_t Length;        // payload length
  uint8_t Info;          // the byte that follows the length in the stream entry
  uint8_t Channel;       // 0
  uint8_t AdapterType;   // 12
  uint8_t Tag;           // 0
};

#pragma pack(pop)

static_assert(sizeof(BusMessageRecord) == 8226);
ORV_FIELD_AT(BusMessageRecord, AdapterType, 0);
ORV_FIELD_AT(BusMessageRecord, LeadByte, 1);
ORV_FIELD_AT(BusMessageRecord, Length, 2);
ORV_FIELD_AT(BusMessageRecord, Channel, 6);
ORV_FIELD_AT(BusMessageRecord, TransmitId, 10);
ORV_FIELD_AT(BusMessageRecord, ReplyId, 14);
ORV_FIELD_AT(BusMessageRecord, FlowControlId, 18);
ORV_FIELD_AT(BusMessageRecord, TimeStamp, 22);
ORV_FIELD_AT(BusMessageRecord, TimeoutMs, 26);
ORV_FIELD_AT(BusMessageRecord, Tag, 30);
ORV_FIELD_AT(BusMessageRecord, Data, 34);

static_assert(sizeof(TraceFrameRecord) == 21);
ORV_FIELD_AT(TraceFrameRecord, Id, 0);
ORV_FIELD_AT(TraceFrameRecord, Data, 4);
ORV_FIELD_AT(TraceFrameRecord, TimeMs, 12);
ORV_FIELD_AT(TraceFrameRecord, Length, 16);
ORV_FIELD_AT(TraceFrameRecord, StandardId, 17);
ORV_FIELD_AT(TraceFrameRecord, Channel, 18);
ORV_FIELD_AT(TraceFrameRecord, AdapterType, 19);
ORV_FIELD_AT(TraceFrameRecord, Tag, 20);

static_assert(sizeof(AdapterInitRecord) == 22);
ORV_FIELD_AT(AdapterInitRecord, AdapterType, 0);
ORV_FIELD_AT(AdapterInitRecord, SubMode, 1);
ORV_FIELD_AT(AdapterInitRecord, IdMode, 2);
ORV_FIELD_AT(AdapterInitRecord, Channel1, 6);
ORV_FIELD_AT(AdapterInitRecord, Channel2, 10);
ORV_FIELD_AT(AdapterInitRecord, BitRate1, 14);
ORV_FIELD_AT(AdapterInitRecord, BitRate2, 18);

static_assert(sizeof(ConnectedChannelEntry) == 22);
ORV_FIELD_AT(ConnectedChannelEntry, AdapterType, 0);
ORV_FIELD_AT(ConnectedChannelEntry, Number, 1);
ORV_FIELD_AT(ConnectedChannelEntry, Reserved, 2);
ORV_FIELD_AT(ConnectedChannelEntry, Channel1, offsetof(AdapterInitRecord, Channel1));
ORV_FIELD_AT(ConnectedChannelEntry, Channel2, offsetof(AdapterInitRecord, Channel2));
ORV_FIELD_AT(ConnectedChannelEntry, BitRate1, offsetof(AdapterInitRecord, BitRate1));
ORV_FIELD_AT(ConnectedChannelEntry, BitRate2, offsetof(AdapterInitRecord, BitRate2));

static_assert(sizeof(DeviceInfoRecord) == sizeof(BusMessageRecord));
ORV_FIELD_AT(DeviceInfoRecord, AdapterType, 0);
ORV_FIELD_AT(DeviceInfoRecord, Online, 1);
ORV_FIELD_AT(DeviceInfoRecord, Reserved1, 2);
ORV_FIELD_AT(DeviceInfoRecord, Channel, offsetof(BusMessageRecord, Channel));
ORV_FIELD_AT(DeviceInfoRecord, Reserved2, 10);
ORV_FIELD_AT(DeviceInfoRecord, Text, offsetof(BusMessageRecord, Data));

static_assert(sizeof(BusStatisticsRecord) == 25);
ORV_FIELD_AT(BusStatisticsRecord, Received, 0);
ORV_FIELD_AT(BusStatisticsRecord, Sent, 4);
ORV_FIELD_AT(BusStatisticsRecord, Errors, 8);
ORV_FIELD_AT(BusStatisticsRecord, BusLoad, 12);
ORV_FIELD_AT(BusStatisticsRecord, BitRate, 16);
ORV_FIELD_AT(BusStatisticsRecord, Channel, 20);
ORV_FIELD_AT(BusStatisticsRecord, Active, 24);

static_assert(sizeof(FlexRayTraceRecord) == 267);
ORV_FIELD_AT(FlexRayTraceRecord, Id, 0);
ORV_FIELD_AT(FlexRayTraceRecord, Payload, 4);
ORV_FIELD_AT(FlexRayTraceRecord, TimeMs, 258);
ORV_FIELD_AT(FlexRayTraceRecord, Length, 262);
ORV_FIELD_AT(FlexRayTraceRecord, Info, 263);
ORV_FIELD_AT(FlexRayTraceRecord, Channel, 264);
ORV_FIELD_AT(FlexRayTraceRecord, AdapterType, 265);
ORV_FIELD_AT(FlexRayTraceRecord, Tag, 266);

// Callbacks the host registers with the driver. C calling convention; the record pointers are
// valid only during the call.
extern "C" {
// One frame sent or received by a send or read call, in the calling thread.
typedef void (*ReceiveCallback)(const TraceFrameRecord* frame);
// A trace slot's delivery: count records, contiguous.
typedef void (*TraceSlotCallback)(uint16_t count, const TraceFrameRecord* frames);
// Called without arguments at the start of a read by the families that honour it.
typedef void (*WaitBeforeReadCallback)();
// LIN frames of a LIN trace slot (the slot callback form).
typedef void (*LinSignalCallback)(uint16_t count, const TraceFrameRecord* frames);
// FlexRay frames of the FlexRay trace slot (the slot callback form, FlexRay records).
typedef void (*FlexRayTraceCallback)(uint16_t count, const FlexRayTraceRecord* frames);
}

namespace orv {

// Room for text in the device-info area behind its 2-byte length prefix.
inline constexpr std::size_t kDeviceInfoTextRoom = sizeof(DeviceInfoRecord::Text) - 2;

// Writes text behind a 16-bit big-endian length prefix, cut to the area, zero-terminated when
// there is room; returns the number of text bytes stored.
inline std::size_t WriteDeviceInfoText(DeviceInfoRecord& rec, std::string_view text) noexcept {
  const std::size_t n = text.size() < kDeviceInfoTextRoom ? text.size() : kDeviceInfoTextRoom;
  if (n) std::memcpy(rec.Text + 2, text.data(), n);
  if (n < kDeviceInfoTextRoom) rec.Text[2 + n] = 0;
  StoreBE16(rec.Text, static_cast<uint16_t>(n));
  return n;
}

// The length-prefixed text; a length beyond the area is cut to the area.
inline std::string_view DeviceInfoText(const DeviceInfoRecord& rec) noexcept {
  std::size_t n = LoadBE16(rec.Text);
  if (n > kDeviceInfoTextRoom) n = kDeviceInfoTextRoom;
  return std::string_view(reinterpret_cast<const char*>(rec.Text + 2), n);
}

// The text area read as zero-terminated text without a prefix (families that write it so).
inline std::string_view DeviceInfoPlainText(const DeviceInfoRecord& rec) noexcept {
  const auto* p = reinterpret_cast<const char*>(rec.Text);
  return std::string_view(p, BoundedLength(p, sizeof rec.Text));
}

}  // namespace orv
