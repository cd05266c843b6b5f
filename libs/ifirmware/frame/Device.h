// The shared device state of the firmware and the library shell around it: time in ticks of the
// 1 ms timer, the two emulated serial ports, the host reply buffer, the port-1 capture ring, and
// the operating state that every firmware unit reads. One instance per process (per loaded copy
// of the library); only the tick routine runs outside the firmware's thread, so only what it
// touches is atomic.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "hostlink/LinkContext.h"

namespace yarrin {

inline constexpr int kReplyBufferSize = 255;
inline constexpr int kCaptureRingSize = 256;
inline constexpr size_t kPort1FrameLogLimit = 256;

// Bits of the tick flag byte.
inline constexpr uint8_t kTickPending = 0x01;
inline constexpr uint8_t kSpareTickBitA = 0x02;
inline constexpr uint8_t kSpareTickBitB = 0x04;

struct SerialPort {
  uint8_t receiveReady = 0;
  uint8_t transmitReady = 0;
  uint8_t data = 0;
};

struct DiagnosticSessionRecord {
  uint32_t receiveId = 0;
  uint32_t transmitId = 0;
  uint8_t testerPresentVariant = 0;
  uint8_t sessionByte = 0;
  uint8_t sessionExtra = 0;  // the byte after the session byte (command 60)
  uint16_t testerPresentInterval = 0;
  uint8_t protocol = 0;  // 1 KWP2000, 2 UDS
  uint8_t command13Flag = 0;
  uint8_t command13Byte = 0;
  uint8_t controllerInitialised = 0;
  uint8_t sessionOpened = 0;
};

// The KWP2000 length selector of the download address record: address and size of 4 bytes each.
inline constexpr uint8_t kKwpDownloadSelector = 4;

struct SessionContext {
  DiagnosticSessionRecord record;
  uint8_t command13Block[12] = {};
  uint8_t busy = 0;  // set while a download block is being sent
  // The download: 0 before the first block, 1 afterwards; the address record handed to the
  // download request (32-bit address, 32-bit size, most significant byte first, then the
  // KWP2000 length selector). The selector is 4: a KWP2000 request carries the record's whole
  // address and size, as the UDS one does. The host sets the address with the download start.
  uint8_t downloadInProgress = 0;
  uint8_t downloadRecord[9] = {0, 0, 0, 0, 0, 0, 0, 0, kKwpDownloadSelector};
};

// One of the nine host request sets (items of 3 bytes: unused, parameter, layout code).
inline constexpr int kRequestSetCount = 9;
inline constexpr int kRequestSetItems = 25;
struct RequestSet {
  uint8_t items[kRequestSetItems][3] = {};
  uint8_t position = 0;
  uint8_t count = 0;
  uint8_t complete = 0;
  uint8_t service = 0;
  uint8_t perRequest = 0;
  uint8_t width = 0;
};

// Bytes of a 7-byte CAN settings record.
inline constexpr int kCanSettingSelector = 0;
inline constexpr int kCanSettingMode = 1;
inline constexpr int kCanSettingController = 5;
inline constexpr int kCanSettingChannelSelector = 6;

// Device state flag bits.
inline constexpr uint8_t kConfigurationLoaded = 0x01;
inline constexpr uint8_t kMeasurementActive = 0x08;

// Light status bits.
inline constexpr uint8_t kStatusLinkActive = 0x01;
inline constexpr uint8_t kStatusUntested = 0x08;
inline constexpr uint8_t kStatusCanActive = 0x20;

struct Indicators {
  uint8_t mode = 1;  // 1 pattern, 2 flash all, 3 per light
  uint8_t pattern = 254;
  uint8_t direction = 0;
  uint16_t light[8] = {};
};

struct Device {
  // Written by the tick routine.
  std::atomic<uint32_t> tickCount{0};
  std::atomic<uint8_t> tickFlags{0};
  std::atomic<uint8_t> lightTimer{0};
  std::atomic<uint8_t> housekeepingTimer{0};
  std::atomic<uint8_t> tickDivider{0};
  std::atomic<uint8_t> tenTickDivider{0};
  std::atomic<uint8_t> hundredTickDivider{0};
  uint32_t nowTicks = 0;
  // True while a tick thread drives time; without it every wait turn runs one tick itself.
  std::atomic<bool> tickThread{false};

  SerialPort port[2];
  LinkContext link[2] = {};
  uint8_t replyBuffer[kReplyBufferSize] = {};
  uint8_t replyCount = 0;
  uint8_t captureRing[kCaptureRingSize] = {};
  uint8_t captureIndex = 0;
  // The last frames sent on port 1 (all but their checksum), for tests: the capture ring depends
  // on history.
  std::vector<std::vector<uint8_t>> port1Frames;

  // Reply builder.
  LinkContext* replyContext = nullptr;
  uint8_t* replyCursor = nullptr;
  uint8_t replySum = 0;

  // Operating state.
  uint8_t firmwareRunning = 0;
  uint8_t runMode = 0;
  uint8_t secondLinkEnabled = 0;
  uint8_t companionStarted = 0;
  uint8_t stateFlags = 0;
  uint8_t hostWindowOpen = 0;
  uint32_t measurementDeadline = 0;
  uint32_t measurementStart = 0;
  uint8_t handOver = 0;
  uint8_t linksOff = 0;
  uint8_t frameDispatching = 0;
  uint8_t rawPortSelector = 255;
  uint8_t lineState = 0;
  uint8_t lightStatus = 0;
  uint32_t activityStamp[2] = {};
  uint8_t activityFlag[2] = {};
  uint8_t engineState = 0;
  uint8_t streamingEnabled = 0;
  Indicators lights;
  uint8_t eventData[4] = {};
  uint32_t companionRequestTime = 0;
  uint8_t configurationBytes[4] = {};

  // Diagnostic client settings written by the command server.
  uint16_t responseTimeoutP2 = 0;
  uint16_t extendedTimeout = 0;
  uint8_t canSettings[7] = {};  // selector, identifier mode, four bytes, controller number
  uint8_t requestChannel = 0;
  uint8_t requestChannelInUse = 0;
  SessionContext session[2];
  SessionContext* currentSession = &session[0];
  RequestSet requestSets[kRequestSetCount];
};

Device& Dev();
// Back to the state right after load (tests and the library entry).
void ResetDevice();

// --- time
// ----------------------------------------------------------------------------------------- The
// device's timer interrupt: one tick of 1 ms.
void TimerTick();
uint32_t ReadTicks();
void WaitTicks(uint16_t n);
void ResetTicks();
bool ElapsedExceeds(uint32_t stamp, uint32_t limit);
// One turn of every firmware wait loop: yields to the tick thread, or runs one tick without it.
void IdleTurn();

// --- byte routines
// --------------------------------------------------------------------------------
inline uint8_t LowByte(uint16_t v) { return static_cast<uint8_t>(v); }
inline uint8_t HighByte(uint16_t v) { return static_cast<uint8_t>(v >> 8); }
inline uint16_t LowWord(uint32_t v) { return static_cast<uint16_t>(v); }
inline uint16_t HighWord(uint32_t v) { return static_cast<uint16_t>(v >> 16); }
void CopyBytes(void* to, const void* from, uint16_t n);
void FillBytes(void* to, uint8_t value, uint16_t n);

// --- serial ports
// --------------------------------------------------------------------------------- Interrupt
// routines of the two ports, entered with the receive- or transmit-ready flag set.
void Serial0Interrupt();
void Serial1Interrupt();
// One byte from the host into port 0 (data register, receive-ready, interrupt).
void HostByteIn(uint8_t b);
// One byte injected into port 1's receive path.
void Serial1ByteIn(uint8_t b);

}  // namespace yarrin
