// The simulated ECU's diagnostic server: UDS (ISO 14229-1) or KWP2000 (ISO 14230-3) services and
// the OBD modes of ISO 15031-5 on complete ISO 15765-2 requests, with the standards' negative
// response codes. Each service can be scripted: a delay, response-pending answers, a forced
// negative code, silence or another reply.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <vector>

namespace sim {

using Bytes = std::vector<uint8_t>;

enum class DiagProtocol : uint8_t { Uds, Kwp2000 };

// Negative response codes used by the server.
namespace nrc {
inline constexpr uint8_t kServiceNotSupported = 0x11;
inline constexpr uint8_t kSubFunctionNotSupported = 0x12;
inline constexpr uint8_t kIncorrectLength = 0x13;
inline constexpr uint8_t kConditionsNotCorrect = 0x22;
inline constexpr uint8_t kRequestSequenceError = 0x24;
inline constexpr uint8_t kRequestOutOfRange = 0x31;
inline constexpr uint8_t kSecurityAccessDenied = 0x33;
inline constexpr uint8_t kInvalidKey = 0x35;
inline constexpr uint8_t kExceededAttempts = 0x36;
inline constexpr uint8_t kTimeDelayNotExpired = 0x37;
inline constexpr uint8_t kUploadDownloadNotAccepted = 0x70;
inline constexpr uint8_t kTransferDataSuspended = 0x71;
inline constexpr uint8_t kWrongBlockSequenceCounter = 0x73;
inline constexpr uint8_t kResponsePending = 0x78;
inline constexpr uint8_t kServiceNotInActiveSession = 0x7F;
}  // namespace nrc

struct ServiceScript {
  uint32_t delayMs = 0;           // before the first answer
  int pendingCount = 0;           // response-pending answers before the real one
  uint32_t pendingSpacingMs = 0;  // from each pending answer to the next answer
  uint8_t forcedCode = 0;         // non-zero: answer 7F sid code instead of serving
  bool silent = false;            // no answer at all
  std::optional<Bytes> reply;     // answer these bytes instead of serving
  int uses = -1;                  // requests it applies to; -1 every one
};

struct Dtc {
  uint32_t code;   // three bytes (UDS); KWP2000 and OBD report the upper two
  uint8_t status;  // ISO 14229-1 status byte
};

struct DiagServerConfig {
  DiagProtocol protocol = DiagProtocol::Uds;
  uint8_t seedLength = 4;
  int maxKeyAttempts = 3;
  uint32_t lockoutMs = 10000;
  std::map<uint16_t, Bytes> identifiers{{0xF190, Bytes(17, '0')}, {0xF187, {'P', 'N', '1'}}};
  std::set<uint16_t> securedIdentifiers{0xF190};
  std::vector<Dtc> dtcs{{0x123456, 0x09}, {0x0301AA, 0x08}, {0x420000, 0x24}};
  std::vector<uint16_t> pendingDtcs{0x0171};
  std::vector<uint16_t> permanentDtcs{0x0420};
  std::map<uint8_t, Bytes> freezeFrames{{0x00, {0x01, 0x0C, 0x1A, 0xF8}}};
  uint32_t memoryBase = 0x1000;
  Bytes memory = Bytes(0x400, 0);
  uint16_t maxBlockLength = 0x81;  // TransferData length, service and counter included
  // A RequestDownload or RequestUpload while a transfer is open starts a new one in its place;
  // without it (the standard's rule) such a request is refused with conditionsNotCorrect.
  bool repeatTransfers = false;
  std::map<uint8_t, Bytes> pids{{0x05, {0x7B}}, {0x0C, {0x1A, 0xF8}}, {0x0D, {0x32}}};
  // The key expected for a seed, by seed level (requestSeed sub-function); levels without one use
  // the sample rule.
  std::map<uint8_t, std::function<Bytes(const Bytes& seed)>> keyRules;
  // Routines (UDS routine identifier, KWP2000 local identifier) and the status record they answer.
  std::map<uint16_t, Bytes> routines{{0x0300, {0x00}}, {0x0301, {0x00}}, {0x0304, {0x00}}};
  // OBD mode 09 vehicle information by info type.
  std::map<uint8_t, Bytes> vehicleInfo{{0x02, Bytes(17, 'V')}};
  // ECU resets received (their reset type).
  std::vector<uint8_t>* resets = nullptr;
};

struct TimedAnswer {
  uint32_t afterMs;  // from the request
  Bytes bytes;
};

class DiagServer {
 public:
  explicit DiagServer(DiagServerConfig config);

  // The answers to one complete request, with their delays; nowMs is the clock of the bus.
  std::vector<TimedAnswer> Handle(const Bytes& request, int64_t nowMs);
  void SetScript(uint8_t service, ServiceScript script);
  void ClearScripts() { scripts_.clear(); }

  const Bytes& Memory() const { return config_.memory; }
  const std::vector<Dtc>& Dtcs() const { return config_.dtcs; }
  const std::map<uint16_t, Bytes>& Identifiers() const { return config_.identifiers; }
  uint8_t Session() const { return session_; }
  bool Unlocked() const { return unlocked_ != 0; }
  int FailedAttempts() const { return failedAttempts_; }
  DiagServerConfig& Config() { return config_; }

 private:
  struct Transfer {
    bool download = false;
    uint32_t address = 0;
    uint32_t size = 0;
    uint32_t done = 0;
    uint8_t next = 1;
  };
  struct DynamicSource {
    bool memory = false;
    uint16_t identifier = 0;
    uint8_t position = 1;
    uint32_t address = 0;
    uint32_t size = 0;
  };

  Bytes Serve(const Bytes& q, int64_t nowMs);
  Bytes SessionControl(const Bytes& q);
  Bytes ClearDtcs(const Bytes& q);
  Bytes ReadDtcs(const Bytes& q);
  Bytes FreezeFrame(const Bytes& q);
  Bytes ReadMemory(const Bytes& q);
  Bytes Security(const Bytes& q, int64_t nowMs);
  Bytes ReadIdentifier(const Bytes& q);
  Bytes WriteIdentifier(const Bytes& q);
  Bytes DynamicDefine(const Bytes& q);
  Bytes TesterPresent(const Bytes& q);
  Bytes RequestTransfer(const Bytes& q, bool download);
  Bytes TransferData(const Bytes& q);
  Bytes TransferExit(const Bytes& q);
  Bytes Obd(const Bytes& q);
  Bytes EcuReset(const Bytes& q);
  Bytes Routine(const Bytes& q);
  Bytes ObdFreezeFrame(const Bytes& q);
  Bytes ObdVehicleInfo(const Bytes& q);
  bool Identifier(uint16_t id, Bytes& out) const;
  // Address and size fields of an addressAndLengthFormatIdentifier; false when malformed.
  static bool AddressAndSize(const Bytes& q, std::size_t at, uint8_t format, uint32_t& address,
                             uint32_t& size, std::size_t& end);
  bool InMemory(uint32_t address, uint32_t size) const;

  DiagServerConfig config_;
  std::map<uint8_t, ServiceScript> scripts_;
  uint8_t session_ = 1;
  uint8_t unlocked_ = 0;   // unlocked level (its seed sub-function), 0 locked
  uint8_t seedLevel_ = 0;  // level whose seed is outstanding
  Bytes seed_;
  uint32_t seedCounter_ = 0;
  int failedAttempts_ = 0;
  int64_t lockedUntilMs_ = -1;
  std::optional<Transfer> transfer_;
  std::map<uint16_t, std::vector<DynamicSource>> dynamic_;
};

}  // namespace sim
