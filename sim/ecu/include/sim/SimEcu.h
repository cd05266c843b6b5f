// A simulated ECU on the virtual bus: an ISO 15765-2 server (11-bit identifiers, normal
// addressing) that answers every complete request with its configured reply, single- or
// multi-frame, or, when a diagnostic server is configured, with that server's timed answers;
// and a J1939 node that answers requests (PGN 0xEA00) for its parameter groups,
// directly, through a connection (RTS/CTS) for a request addressed to it, or through a broadcast
// announcement (BAM) for a global request, and broadcasts its DM1 (PGN 0xFECA) periodically.
//
// Frames that answer a frame are sent in the thread whose frame reached the ECU; timed traffic
// (DM1, BAM packets, bursts) runs on the bus schedule (vbus Ticker), so it follows the win clock.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <optional>

#include "sim/DiagServer.h"
#include "vbus/bus.h"
#include "win/sync.h"

namespace sim {

struct SimEcuConfig {
  std::string channel = "can0";
  uint32_t bitRate = 500000;
  // ISO 15765-2 server; the reply is sent for every complete request (none when empty).
  bool isoTp = true;
  uint32_t requestId = 0x7E0;
  uint32_t replyId = 0x7E8;
  // Functional requests (single frames) on this identifier too; 0 none. A functional request
  // that asks to suppress its positive answer gets only a negative one.
  uint32_t functionalId = 0;
  Bytes reply;
  // UDS or KWP2000 server in place of the fixed reply.
  std::optional<DiagServerConfig> diag;
  // J1939 node.
  bool j1939 = false;
  uint8_t sourceAddress = 0x00;
  std::map<uint32_t, Bytes> groups;  // PGN -> data answered to a request
  Bytes dm1;                         // broadcast on PGN 0xFECA every dm1PeriodMs (empty: none)
  uint32_t dm1PeriodMs = 1000;
  uint32_t bamPacketMs = 50;  // spacing of broadcast transport packets
  // A negative acknowledgement (PGN 0xE800, control 1) for a request addressed to this node
  // of a group it does not have.
  bool j1939Nack = true;
  // Memory that DM14 read requests address (pointer 0 is its first byte).
  Bytes dm14Memory;
};

// One frame the ECU received or sent, in order.
struct LoggedFrame {
  int64_t timeUs;
  uint32_t id;
  Bytes data;
  bool sent;  // sent by the ECU
};

// J1939 identifier of a parameter group from a source (priority 6; PDU1 groups to destination).
uint32_t J1939Id(uint32_t pgn, uint8_t source, uint8_t destination = 0xFF, uint8_t priority = 6);

class SimEcu {
 public:
  explicit SimEcu(SimEcuConfig config);
  ~SimEcu();
  SimEcu(const SimEcu&) = delete;
  SimEcu& operator=(const SimEcu&) = delete;

  // Complete ISO 15765-2 requests received, and the flow-control frames it answered.
  std::vector<Bytes> Requests() const;
  int FlowControlsSent() const;
  // PGNs of the end-of-message acknowledgements received.
  std::vector<uint32_t> EndOfMessageAcks() const;
  int ClearToSendReceived() const;

  // The diagnostic server (null without one). Its state may be read and scripted between
  // exchanges; the ECU runs it in the thread whose request reached it.
  DiagServer* Diag() { return diag_.get(); }
  // Every frame received and sent since the start.
  std::vector<LoggedFrame> FrameLog() const;
  // DM14 requests received (their eight bytes).
  std::vector<Bytes> MemoryRequests() const;

  // Sends count frames with this identifier back to back, as fast as the bus bit rate carries
  // them, starting now (data: a running 32-bit counter in bytes 0 to 3).
  void SendBurst(uint32_t id, int count);

 private:
  struct Timed {
    int64_t dueUs;
    vbus::Frame frame;
    Bytes reply;  // non-empty: a diagnostic answer started when due (frame unused)
  };
  struct Outgoing {
    Bytes data;
    uint32_t pgn = 0;
    uint8_t destination = 0xFF;
  };

  void OnFrame(const vbus::Frame& f);
  void OnIsoTp(const vbus::Frame& f, std::vector<vbus::Frame>& out);
  void OnJ1939(const vbus::Frame& f, std::vector<vbus::Frame>& out);
  void ReplyIsoTp(const Bytes& r, std::vector<vbus::Frame>& out);
  void ServeDiagnostic(std::vector<vbus::Frame>& out);
  void OnMemoryAccess(const vbus::Frame& f, std::vector<vbus::Frame>& out);
  void Log(const vbus::Frame& f, bool sent, int64_t timeUs);
  void AddTimed(int64_t due, Timed t);
  void Answer(uint32_t pgn, uint8_t requester, bool global, std::vector<vbus::Frame>& out);
  void ScheduleBam(const Bytes& data, uint32_t pgn, int64_t startUs);
  void Tick(int64_t nowUs, vbus::TickResult& out);

  SimEcuConfig config_;
  mutable win::CRITICAL_SECTION lock_;
  // ISO 15765-2 request being received and reply being sent.
  Bytes rx_;
  size_t rxExpected_ = 0;
  uint8_t rxSequence_ = 0;
  size_t txIndex_ = 0;
  uint8_t txSequence_ = 0;
  bool txWaiting_ = false;
  Bytes txData_;
  bool functional_ = false;  // the request being served came on the functional identifier
  std::unique_ptr<DiagServer> diag_;
  std::vector<LoggedFrame> log_;
  std::vector<Bytes> memoryRequests_;
  std::vector<Bytes> requests_;
  int flowControls_ = 0;
  // J1939 connection being sent.
  std::map<uint8_t, Outgoing> connections_;  // by destination
  std::vector<uint32_t> acks_;
  int cts_ = 0;
  std::deque<Timed> timed_;
  int64_t nextDm1Us_ = -1;
  std::unique_ptr<vbus::Port> port_;
};

}  // namespace sim
