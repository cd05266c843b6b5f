// The Cypress drivers' device I/O control codes and the CyUSB single-transfer header, as the
// logger library sends them through DeviceIoControl.
//
// The simulated backend serves the transfer codes itself: a bulk transfer (kCyBulkTransfer)
// whose header names an IN endpoint (byte 13, bit 7) reads that pipe into the output buffer, one
// naming an OUT endpoint writes the output buffer to it (the header is logged as an I/O control
// with the endpoint as its pipe, the transfer as a read or write), and kCyAbortPipe aborts the
// endpoint in input byte 0. Every other code goes to the device object (usb/sim.h). The single
// transfer (kCySingleTransfer, blocking only) is served by the front end for both backends: a
// read of its endpoint into the output buffer behind the header.
#pragma once

#include <cstdint>
#include <vector>

#include "win/types.h"

namespace usb::cypress {

inline constexpr win::DWORD kCyEndpointCount = 0x220014;    // 1-byte answer
inline constexpr win::DWORD kCySpeed = 0x22004C;            // 4-byte answer: 1 full, 2 high
inline constexpr win::DWORD kCySetTransferSize = 0x220038;  // 5 bytes: endpoint, u32 size
inline constexpr win::DWORD kCyGetTransferSize = 0x220034;
inline constexpr win::DWORD kCyBulkTransfer = 0x22004B;
inline constexpr win::DWORD kCySingleTransfer = 0x220024;
inline constexpr win::DWORD kCyAbortPipe = 0x220044;        // 1 byte: endpoint address
inline constexpr win::DWORD kCyControlTransfer = 0x220020;  // header + data, in and out

inline constexpr uint32_t kHeaderBytes = 38;
inline constexpr uint32_t kEndpointOffset = 13;
inline constexpr uint32_t kPacketEntryBytes = 8;
// Where a single-transfer header keeps the data's offset and length (32 bits each).
inline constexpr uint32_t kSingleBufferOffsetAt = 30;
inline constexpr uint32_t kSingleBufferLengthAt = 34;

// Header of a single IN transfer of up to n bytes placed right behind the header.
inline std::vector<uint8_t> SingleInHeader(uint8_t endpoint, uint32_t n) {
  std::vector<uint8_t> h(kHeaderBytes, 0);
  h[kEndpointOffset] = endpoint;
  h[kSingleBufferOffsetAt] = static_cast<uint8_t>(kHeaderBytes);
  for (int i = 0; i < 4; ++i) h[kSingleBufferLengthAt + i] = static_cast<uint8_t>(n >> (8 * i));
  return h;
}

inline constexpr uint8_t kCySpeedFull = 1;
inline constexpr uint8_t kCySpeedHigh = 2;

// Header of a bulk transfer: zeros but the endpoint, then 8 zero bytes per packet.
inline std::vector<uint8_t> BulkHeader(uint8_t endpoint, uint32_t packets) {
  std::vector<uint8_t> h(kHeaderBytes + kPacketEntryBytes * packets, 0);
  h[kEndpointOffset] = endpoint;
  return h;
}

// Vendor request to the device (type 0x40) with n data bytes, time-out 1000 ms, data at 38.
inline std::vector<uint8_t> ControlHeader(uint8_t request, uint16_t value, uint16_t index,
                                          const uint8_t* data, uint16_t n) {
  std::vector<uint8_t> b(kHeaderBytes + n, 0);
  b[0] = 0x40;
  b[1] = request;
  b[2] = static_cast<uint8_t>(value);
  b[3] = static_cast<uint8_t>(value >> 8);
  b[4] = static_cast<uint8_t>(index);
  b[5] = static_cast<uint8_t>(index >> 8);
  b[6] = static_cast<uint8_t>(n);
  b[7] = static_cast<uint8_t>(n >> 8);
  b[8] = 0xE8;  // 1000 ms
  b[9] = 0x03;
  b[30] = static_cast<uint8_t>(kHeaderBytes);
  b[34] = static_cast<uint8_t>(n);
  b[35] = static_cast<uint8_t>(n >> 8);
  for (uint16_t i = 0; i < n; ++i) b[kHeaderBytes + i] = data[i];
  return b;
}

}  // namespace usb::cypress
