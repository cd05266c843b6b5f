// An ECU with a CAN Calibration Protocol slave (ASAM CCP 2.1) as a test peer, on an outside
// clock: it answers CROs for its station address with CRMs (counter echoed, the standard's
// return codes), protects calibration, data acquisition and programming with seed and key
// (open by default), keeps DAQ lists with their ODT counts and first PIDs, takes WRITE_DAQ
// elements of 1, 2 or 4 bytes and sends the DTOs of started lists from its memory on its own
// schedule. Multi-byte parameters are read in the configured byte order. Every CRO is logged.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sim/SimCcpMaster.h"
#include "vbus/bus.h"
#include "win/sync.h"

namespace sim {

namespace ccp {
inline constexpr uint8_t kAcknowledge = 0x00;
inline constexpr uint8_t kUnknownCommand = 0x30;
inline constexpr uint8_t kOutOfRange = 0x32;
inline constexpr uint8_t kAccessDenied = 0x33;
inline constexpr uint8_t kAccessLocked = 0x35;
inline constexpr uint8_t kCalibration = 0x01;
inline constexpr uint8_t kDataAcquisition = 0x02;
inline constexpr uint8_t kProgramming = 0x40;
}  // namespace ccp

struct SimCcpDaqList {
  uint8_t odts = 4;
  uint8_t firstPid = 0;
};

struct SimCcpEcuConfig {
  uint32_t croId = 0x6F0;
  uint32_t dtoId = 0x6F1;  // CRMs; DTOs go on the identifier GET_DAQ_SIZE names
  uint16_t stationAddress = 0x0001;
  bool motorola = true;  // byte order of addresses, identifiers and the prescaler
  uint8_t locked = 0;    // resources (mask) that need seed and key
  // The key for a seed; the default is each seed byte inverted.
  std::function<CcpBytes(uint8_t resource, const CcpBytes& seed)> key;
  std::vector<SimCcpDaqList> lists{{4, 0x00}, {10, 0x10}};
  uint32_t memoryBase = 0x1000;
  CcpBytes memory = CcpBytes(0x100, 0);
  uint32_t cycleMs = 10;  // DTO period per prescaler unit
};

struct SimCcpFrame {
  uint32_t id;
  uint8_t data[8];
  int64_t atMs = 0;  // when it is due
};

struct SimCcpLogEntry {
  uint8_t code;
  CcpBytes parameters;  // CRO bytes 2-7
  uint8_t returnCode;   // 0xFF: no answer
};

class SimCcpEcu {
 public:
  explicit SimCcpEcu(SimCcpEcuConfig config);

  // A frame from the bus at nowMs; the answers to send at once.
  std::vector<SimCcpFrame> OnFrame(uint32_t id, const uint8_t* data, int64_t nowMs);
  // The DTOs due by nowMs.
  std::vector<SimCcpFrame> Tick(int64_t nowMs);
  // When the next DTOs are due; -1 when no list is started.
  int64_t NextDueMs() const;

  const std::vector<SimCcpLogEntry>& Log() const { return log_; }
  bool Connected() const { return connected_; }
  uint8_t SessionStatus() const { return status_; }
  SimCcpEcuConfig& Config() { return config_; }

 private:
  struct Element {
    uint32_t address = 0;
    uint8_t size = 0;
  };
  struct List {
    uint32_t dtoId = 0;
    std::vector<std::vector<Element>> odts;
    uint8_t mode = 0;
    uint8_t lastOdt = 0;
    uint16_t prescaler = 1;
    int64_t nextMs = 0;
  };

  uint32_t Word32(const uint8_t* b) const;
  uint16_t Word16(const uint8_t* b) const;
  uint8_t Serve(const uint8_t* cro, uint8_t* crm, int64_t nowMs);
  bool Open(uint8_t resource) const {
    return !(config_.locked & resource) || (unlocked_ & resource);
  }
  uint8_t MemoryByte(uint32_t address) const;

  SimCcpEcuConfig config_;
  std::vector<List> lists_;
  std::vector<SimCcpLogEntry> log_;
  bool connected_ = false;
  uint8_t status_ = 0;
  uint8_t unlocked_ = 0;
  uint8_t seedResource_ = 0;
  CcpBytes seed_;
  uint32_t seedCounter_ = 0x5EED0001;
  uint8_t pointerList_ = 0, pointerOdt_ = 0, pointerElement_ = 0;
};

// The ECU on a channel of the virtual bus: CROs it hears are answered at once, the DTOs of its
// started lists follow the bus schedule (the win clock).
class SimCcpBusNode {
 public:
  SimCcpBusNode(SimCcpEcuConfig config, const std::string& channel, uint32_t bitRate = 500000);
  ~SimCcpBusNode();
  SimCcpBusNode(const SimCcpBusNode&) = delete;
  SimCcpBusNode& operator=(const SimCcpBusNode&) = delete;
  std::vector<SimCcpLogEntry> Log() const;

 private:
  SimCcpEcu ecu_;
  mutable win::CRITICAL_SECTION lock_;
  std::unique_ptr<vbus::Port> port_;
};

}  // namespace sim
