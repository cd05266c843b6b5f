// The simulated USB backend: device objects that tests (and the demo run) plug in.
//
// A device has an instance id, the interface GUIDs it offers, a speed and the endpoints of
// interface 0. The host's bulk OUT transfers reach OnWrite, control transfers OnControl, device
// I/O control codes OnIoControl, all in the calling thread. The device answers with Send: the bytes
// become one IN transfer queued on the pipe, which completes a pending read at once or waits for
// the next read. SendAfter delivers on the win clock after a delay (a thread of the bus).
//
// Unplug completes every pending transfer of the device with kErrorBadCommand; afterwards its
// handles answer kErrorBadCommand for transfers and kErrorFileNotFound for queries. Reenumerate
// unplugs and plugs the device again, with other endpoints when given.
//
// Every transfer, control request and I/O control is logged (Log) for tests to check.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "usb/usb.h"

namespace usb::sim {

enum class WriteOutcome { Complete, Pending, Refuse };

class Device {
 public:
  Device(std::string instanceId, std::vector<std::string> interfaceGuids, uint8_t speed,
         std::vector<PipeInfo> endpoints);
  virtual ~Device();

  const std::string& InstanceId() const { return instanceId_; }
  const std::vector<std::string>& InterfaceGuids() const { return guids_; }
  uint8_t Speed() const;
  std::vector<PipeInfo> Endpoints() const;
  void SetEndpoints(std::vector<PipeInfo> endpoints);
  void SetSpeed(uint8_t speed);
  bool Plugged() const;

  // Queues one IN transfer on the pipe (from any thread).
  void Send(uint8_t pipe, std::vector<uint8_t> bytes);
  // The same after delayMs on the win clock.
  void SendAfter(uint8_t pipe, std::vector<uint8_t> bytes, win::DWORD delayMs);
  // Number of IN transfers queued and not yet read on a pipe.
  size_t Queued(uint8_t pipe) const;
  // Drops every queued IN transfer.
  void ClearQueued();

  // Host side, called by the backend.
  virtual WriteOutcome OnWrite(uint8_t pipe, const std::vector<uint8_t>& bytes);
  // Data of a device-to-host request goes to `data` (at most length), *transferred its count.
  virtual DWORD OnControl(const ControlSetup& setup, std::vector<uint8_t>& data,
                          uint32_t* transferred);
  // An I/O control: output bytes to `out` (sized to the caller's output length); kErrorIoPending
  // keeps it pending until CompleteIoControl.
  virtual DWORD OnIoControl(DWORD code, const std::vector<uint8_t>& in, std::vector<uint8_t>& out,
                            uint32_t* returned);

  // Backend state of the device (queues, pending transfers, plug count); internal.
  struct Impl;

 private:
  friend class Bus;
  friend class SimBackend;
  std::string instanceId_;
  std::vector<std::string> guids_;
  std::shared_ptr<Impl> impl_;
};

struct LogEntry {
  enum Kind { Read, Write, Control, IoControl, Abort, Cancel } kind;
  std::string instanceId;
  uint8_t pipe = 0;
  ControlSetup setup;          // Control
  DWORD code = 0;              // IoControl
  uint32_t length = 0;         // requested length
  std::vector<uint8_t> bytes;  // written data, control data out, I/O control input
};

// The simulated bus of the process (selects the simulated backend on first use).
class Bus {
 public:
  static Bus& Instance();
  // Plugs a device; its interfaces appear after those already present.
  void Plug(const std::shared_ptr<Device>& device);
  void Unplug(const std::shared_ptr<Device>& device);
  void Reenumerate(const std::shared_ptr<Device>& device, std::vector<PipeInfo> endpoints = {});
  // Unplugs everything and clears the log (between tests).
  void Reset();
  std::vector<LogEntry> Log() const;
  void ClearLog();
  // Waits until every SendAfter delivery has run (tests, before checking the log).
  void JoinDeliveries();
};

}  // namespace usb::sim
