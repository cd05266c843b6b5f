// The simulated thermocouple module on the USB stand-in: a device with a record pipe (0x85), a
// reply pipe (0x81), a command pipe (0x02) and an interrupt pipe (0x83). A 12-byte command frame
// (identifier, 8 command bytes) addressed to the module's request identifier goes through the
// measurement module's command handler; each reply goes back on the reply pipe as identifier and
// 8 bytes. Tests script the replies (delay, length, silence) and the writes, and stream records.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ModuleRecords.h"
#include "sim/SimModule.h"
#include "usb/sim.h"

namespace sim {

inline constexpr uint8_t kThermoRecordPipe = 0x85;
inline constexpr uint8_t kThermoReplyPipe = 0x81;
inline constexpr uint8_t kThermoCommandPipe = 0x02;
inline constexpr uint8_t kThermoInterruptPipe = 0x83;

struct ThermoModuleConfig {
  uint16_t productId = 0x0D97;        // 0x0D97 or 0x0D7C
  std::string serial = "OS16000001";  // last part of the instance id
  SimModuleConfig module;             // identity and answers of the command handler
};

class ThermoModule : public usb::sim::Device {
 public:
  explicit ThermoModule(ThermoModuleConfig config = {});
  ~ThermoModule() override;

  // Reply script: the delay before a reply is sent (0: at once, in the writing thread), the
  // transfer length of a reply (12 whole; more pads with zeros, less cuts it), no reply at all.
  void SetReplyDelayMs(win::DWORD ms);
  void SetReplyLength(uint32_t bytes);
  void SetSilent(bool silent);
  // How the command pipe takes writes.
  void SetWriteOutcome(usb::sim::WriteOutcome outcome);
  // Sends one raw reply transfer on the reply pipe.
  void SendReply(uint32_t canId, const ModuleFrame& data, uint32_t length = 12);
  // Sends records on the record pipe, `perTransfer` records in each transfer.
  void SendRecords(const std::vector<ModuleMessageRecord>& records, size_t perTransfer = 1);
  // The command frames the module took, in order (identifier, 8 bytes).
  std::vector<std::vector<uint8_t>> Commands() const;
  SimModule& Module() { return module_; }

  usb::sim::WriteOutcome OnWrite(uint8_t pipe, const std::vector<uint8_t>& bytes) override;

  static std::vector<usb::PipeInfo> DefaultEndpoints();

 private:
  ThermoModuleConfig config_;
  SimModule module_;
  mutable std::mutex lock_;
  win::DWORD replyDelayMs_ = 0;
  uint32_t replyLength_ = 12;
  bool silent_ = false;
  usb::sim::WriteOutcome writeOutcome_ = usb::sim::WriteOutcome::Complete;
  std::vector<std::vector<uint8_t>> commands_;
};

// A record of the stream: identifier, time stamp and data bytes i, i+1, ...
ModuleMessageRecord MakeThermoRecord(uint32_t canId, uint32_t timeStamp, uint8_t first);

}  // namespace sim
