// The simulated ECU's ISO 15765-2 side on an outside clock: requests arrive frame by frame on the
// physical or the functional identifier (normal addressing, 11-bit), are reassembled with this
// server's flow control (block size, STmin, a number of WAITs or endless WAIT, or overflow), handed
// to a DiagServer, and its timed answers come back as frames, multi-frame ones paced by the
// tester's own flow control (its block size and STmin honoured). A functional request whose
// sub-function has the suppress-positive-response bit gets no positive answer.
#pragma once

#include <cstdint>
#include <vector>

#include "sim/DiagServer.h"

namespace sim {

struct IsoTpServerConfig {
  uint32_t physicalId = 0x7E0;
  uint32_t functionalId = 0x7DF;
  uint32_t replyId = 0x7E8;
  uint8_t blockSize = 0;  // of this server's flow control
  uint8_t stMin = 0;      // ms
  int waits = 0;          // WAIT frames before each clear-to-send
  bool endlessWait = false;
  bool overflow = false;  // answer a first frame with overflow
  uint8_t padding = 0x00;
};

struct TimedFrame {
  int64_t atMs;
  uint32_t id;
  uint8_t data[8];
};

// One frame in the server's log: received or sent, with its bus time.
struct IsoTpLogEntry {
  int64_t atMs;
  uint32_t id;
  Bytes data;
  bool sent;
};

// Whether a request asks for its positive answer to be suppressed (a sub-function service with
// bit 7 of the sub-function set).
bool SuppressesPositiveAnswer(const Bytes& request);

class IsoTpServer {
 public:
  IsoTpServer(IsoTpServerConfig config, DiagServer& server);

  // A frame from the tester at nowMs; returns the frames to send, each at its time.
  std::vector<TimedFrame> OnFrame(uint32_t id, const uint8_t* data, int64_t nowMs);
  // Marks a frame as sent at its time (for the log).
  void LogSent(const TimedFrame& f);

  IsoTpServerConfig& Config() { return config_; }
  const std::vector<Bytes>& Requests() const { return requests_; }
  const std::vector<IsoTpLogEntry>& Log() const { return log_; }
  int FlowControlsSent() const { return flowControls_; }

 private:
  TimedFrame Frame(int64_t at, std::initializer_list<uint8_t> bytes) const;
  void FlowControl(int64_t now, std::vector<TimedFrame>& out);
  void Serve(const Bytes& request, bool functional, int64_t now, std::vector<TimedFrame>& out);
  void SendConsecutive(int64_t now, uint8_t blockSize, uint8_t stMin, std::vector<TimedFrame>& out);

  IsoTpServerConfig config_;
  DiagServer& server_;
  Bytes rx_;
  size_t rxExpected_ = 0;
  uint8_t rxBlock_ = 0;
  Bytes tx_;  // a multi-frame answer in progress
  size_t txAt_ = 0;
  uint8_t txSequence_ = 0;
  std::vector<Bytes> requests_;
  std::vector<IsoTpLogEntry> log_;
  int flowControls_ = 0;
};

}  // namespace sim
