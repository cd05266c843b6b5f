// A CAN Calibration Protocol master (ASAM CCP 2.1) as a test peer, on an outside clock: it builds
// command receive objects with its own command counter and sorts what the slave sends into
// command return messages (by counter) and data transmission objects (by PID).
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

namespace sim {

using CcpBytes = std::vector<uint8_t>;

class SimCcpMaster {
 public:
  explicit SimCcpMaster(uint32_t croId = 0x702, uint32_t dtoId = 0x701)
      : croId_(croId), dtoId_(dtoId) {}

  // The CRO of a command: code, the next counter, then the parameters (bytes 2-7, zero-filled).
  CcpBytes Command(uint8_t code, const CcpBytes& parameters = {});
  uint8_t LastCounter() const { return counter_; }
  // The next command gets counter + 1.
  void SetCounter(uint8_t counter) { counter_ = counter; }
  uint32_t CroId() const { return croId_; }

  // A frame from the bus: on the DTO identifier, a CRM (PID 0xFF) or a DTO.
  void OnFrame(uint32_t id, const uint8_t* data);
  // The CRM with this counter (empty when none came).
  CcpBytes Crm(uint8_t counter) const;
  bool HasCrm(uint8_t counter) const { return crms_.count(counter) != 0; }
  const std::vector<CcpBytes>& Dtos(uint8_t pid) const;
  size_t DtoCount() const;

 private:
  uint32_t croId_;
  uint32_t dtoId_;
  uint8_t counter_ = 0;
  std::map<uint8_t, CcpBytes> crms_;
  std::map<uint8_t, std::vector<CcpBytes>> dtos_;
};

}  // namespace sim
