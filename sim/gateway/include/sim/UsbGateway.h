// The maker's WinUSB devices of vendor 0x16D0 as Ambrett reaches them: the Ostrel16 module's USB
// side (0x0D97, long frames with the four-byte prefix), the gateways (0x07C2; 0x0D7C) and the
// logger behind 0x0D7C with mode flag 0x80.
//
// The device checks each frame's length field, form and sum; a bad frame gets status 1 where
// Ambrett reads it (long frames of the prefixed form: byte 4; short frames: byte 3) and no reply
// on the other long frames, whose status Ambrett does not read. Identity, mode, configuration
// information and version come from the held image and settings (version reply bytes 9-13 are
// image bytes 0x3FF0-0x3FF4). Firmware (gateway blocks after a preparation, logger blocks in
// order, the zero address meaning next) and configuration are stored as received; a completed
// image replaces the held one. After 61 01 and 04 7C 00 62 the device re-enumerates.
// Hostile settings act at data block k (firmware, logger, configuration or download blocks,
// counted from 0): silence, a short reply, refusal, or unplug.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "usb/sim.h"

namespace sim {

class UsbGateway : public usb::sim::Device, public std::enable_shared_from_this<UsbGateway> {
 public:
  static constexpr uint8_t kInPipe = 0x81, kOutPipe = 0x01, kIgnoredInPipe = 0x85;
  enum class Hostile { None, Silent, Short, Refuse, Unplug };

  // pid 0x0D97 speaks the prefixed form; modeFlags answer the mode query.
  UsbGateway(uint16_t pid, std::string serial, uint8_t modeFlags = 0);

  void SetImage(std::vector<uint8_t> image);
  std::vector<uint8_t> Image() const;
  void SetDeviceId(const std::string& id10);
  void SetConfigurationInfo(std::vector<uint8_t> info26);
  // Log values: counts, first section, active section, descriptor (32 bytes), status of the
  // log queries (0 = answer them).
  void SetLogValues(uint16_t c1, uint16_t c2, std::vector<uint32_t> first4,
                    std::vector<uint32_t> active4, uint8_t status = 0);
  void SetLogMemory(std::vector<uint8_t> memory);
  void SetDownloadSumSkew(uint16_t skew);
  void SetHostile(Hostile mode, int block);
  void SetSilent(bool silent);       // no reply to anything
  void SetReplyLimit(size_t bytes);  // every reply cut to at most this many bytes

  std::vector<std::vector<uint8_t>> Frames() const;
  std::vector<uint8_t> Received() const;       // firmware bytes of the update in progress
  std::vector<uint8_t> Configuration() const;  // configuration bytes received
  int Reenumerations() const;

  usb::sim::WriteOutcome OnWrite(uint8_t pipe, const std::vector<uint8_t>& bytes) override;

 private:
  std::vector<uint8_t> Answer(const std::vector<uint8_t>& f, bool* reenumerate, bool* unplug);
  std::vector<uint8_t> LongReply(uint8_t command, uint8_t sub, uint8_t status, size_t size);
  std::vector<uint8_t> ShortReply(uint8_t command, uint8_t status, size_t size);
  // A data block's fate under the hostile setting: true when it is taken.
  bool DataBlock(std::vector<uint8_t>* reply, bool* unplug);

  bool longForm_;
  mutable std::mutex lock_;
  uint8_t mode_;
  std::vector<uint8_t> image_ = std::vector<uint8_t>(0x4000, 0xFF);
  uint8_t id_[10] = {'G', 'W', '0', '0', '0', '0', '0', '0', '0', '1'};
  std::vector<uint8_t> info_ = std::vector<uint8_t>(26, 0x11);
  uint16_t count1_ = 0, count2_ = 0;
  std::vector<uint32_t> first_ = {0, 0}, active_ = {0, 0, 0, 0};
  uint8_t logStatus_ = 0;
  std::vector<uint8_t> memory_;
  uint16_t sumSkew_ = 0;
  uint16_t downloadSum_ = 0;
  Hostile hostile_ = Hostile::None;
  int hostileBlock_ = -1, blocks_ = 0;
  bool silent_ = false;
  size_t replyLimit_ = SIZE_MAX;
  std::vector<std::vector<uint8_t>> frames_;
  uint32_t expected_ = 0;
  std::vector<uint8_t> received_, configuration_;
  int reenumerations_ = 0;
};

}  // namespace sim
