// The Lunvar logger's communication firmware as the simulated front end runs it once firmware was
// downloaded and released (the HEX content is kept by the front end, not executed): it decodes
// the command frames of LoggerFrames.h from the bulk OUT pipe and answers on the IN pipe.
//
// Device-side choices, settable by tests: hardware code, variant and pending bytes; the serial and
// calibration replies; the acknowledgement of each block (a status, or none); the sector table
// (offset and block count, or no answer). Secondary blocks are stored at their address, main
// blocks in a main-image memory at the sector's offset; the checksum replies sum the bytes
// accepted. A one-byte secondary block 0xC2 marks the secondary image complete and is not stored.
// After the status 0xE0 for a main block the firmware expects its sector again from the first
// block. Live data queues 504-byte packets; a block read queues C pattern bytes (byte i is
// i * 7 + 1) in transfers of the size set.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "sim/LoggerFrontEnd.h"

namespace sim {

class LunvarFirmware : public FrontEndProgram {
 public:
  enum class AckKind { Command, Secondary, Main };
  static constexpr int kNoAck = -1;

  struct Sector {
    uint32_t offset = 0;
    uint8_t blocks = 1;
    bool silent = false;
  };

  LunvarFirmware();

  void SetHardware(uint8_t code, uint8_t variant, uint8_t pending);
  void SetCapability(bool mainProcessor);
  void SetSerial(std::vector<uint8_t> reply);            // empty: no reply
  void SetCalibrationReply(std::vector<uint8_t> reply);  // empty: no reply
  void SetSilent(bool silent);                           // no reply to anything
  // A fixed reply to one frame, before any decoding (empty reply: none).
  void SetReply(std::vector<uint8_t> frame, std::vector<uint8_t> reply);
  // Status of the index-th (from 0) acknowledged frame of a kind, or kNoAck.
  void SetAck(std::function<int(AckKind kind, int index)> ack);
  void SetSector(uint8_t sector, Sector s);
  // Added to the sum a checksum query reports.
  void SetChecksumSkew(uint32_t secondary, uint32_t main);
  // Live packets queued by the live-data start, of these sizes.
  void SetLivePackets(std::vector<size_t> sizes);
  // Transfer size of block-read data.
  void SetBlockTransfer(size_t bytes);

  std::vector<std::vector<uint8_t>> Frames() const;
  std::vector<uint8_t> SecondaryMemory() const;
  // (address, length) of every stored secondary block, in order.
  std::vector<std::pair<uint16_t, uint8_t>> SecondaryBlocks() const;
  bool SecondaryComplete() const;
  std::vector<uint8_t> MainMemory() const;
  int MainBlocksStored() const;
  bool MainFinished() const;
  bool Restarted() const;

  void OnFrame(usb::sim::Device& device, uint8_t inPipe,
               const std::vector<uint8_t>& frame) override;
  // Runs on a WinUSB logger instead: its writes come here (it must outlive the firmware's use).
  void AttachTo(WinUsbLogger& logger);

  // The byte of block-read data at position i.
  static uint8_t PatternByte(uint64_t i) { return static_cast<uint8_t>(i * 7 + 1); }

 private:
  std::vector<uint8_t> Answer(const std::vector<uint8_t>& frame, usb::sim::Device& device,
                              uint8_t inPipe);
  std::vector<uint8_t> AckReply(AckKind kind);
  std::vector<uint8_t> MainBlock(const std::vector<uint8_t>& frame);

  mutable std::mutex lock_;
  uint8_t code_ = 0x01, variant_ = 0, pending_ = 0;
  bool capability_ = true, silent_ = false;
  std::vector<uint8_t> serial_ = {'L', 'U', 'N', '0', '0', '0', '7'};
  std::vector<uint8_t> calibration_ = {0x05, 0x00, 0x00, 0x00, 0x21};
  std::function<int(AckKind, int)> ack_;
  std::map<AckKind, int> ackCount_;
  std::map<uint8_t, Sector> sectors_;
  std::map<std::vector<uint8_t>, std::vector<uint8_t>> fixed_;
  uint32_t secondarySkew_ = 0, mainSkew_ = 0;
  std::vector<size_t> live_;
  size_t blockTransfer_ = 8192;

  std::vector<std::vector<uint8_t>> frames_;
  std::vector<uint8_t> secondary_ = std::vector<uint8_t>(0x10000, 0);
  std::vector<std::pair<uint16_t, uint8_t>> secondaryBlocks_;
  uint32_t secondarySum_ = 0;
  bool secondaryComplete_ = false;
  std::vector<uint8_t> main_;
  uint32_t mainSum_ = 0;
  int mainStored_ = 0;
  bool finished_ = false, restarted_ = false;
  // The sector being received: blocks still expected, where the next goes, where it began.
  int expected_ = 0, sectorBlocks_ = 0;
  size_t position_ = 0, sectorStart_ = 0;
  uint32_t sumAtSectorStart_ = 0;
};

}  // namespace sim
