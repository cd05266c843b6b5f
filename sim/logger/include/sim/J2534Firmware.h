// The logger's J2534 firmware behind the WinUSB front end: it checks each request (length, 'H',
// sequence, checksum), answers the pass-through command frames and the raw serial and
// information queries, runs CAN channels on the virtual bus (channel n on vbus channel
// busPrefix + n; a written message goes onto the bus, bus frames that pass the channel's filters
// come back as records) and hands out FlexRay data as stream entries (2-byte frame identifier,
// payload length, cycle, 4-byte time stamp, payload), with continuation frames when the data
// exceeds one reply frame. Long replies go out in IN transfers of transferSize bytes.
//
// Hostile modes, per command code (0xBC and 0xDC for the raw queries), make the answers fail in
// one way each; `script` may replace any answer by transfers of its own.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "sim/LoggerFrontEnd.h"

namespace vbus {
class Port;
class FlexRayNode;
}  // namespace vbus

namespace sim {

class J2534Firmware {
 public:
  enum class Fault : uint8_t {
    None,
    Silent,         // no answer
    BadChecksum,    // last byte off by one
    WrongSequence,  // a foreign sequence number
    ForeignHeader,  // long reply without its 'H'
    Chatter,        // a foreign long reply followed by 40000 bytes of noise
    Truncated,      // a long reply that stops halfway
    Oversize,       // a message read announcing and sending 20000 bytes of records
    StatusByte,     // the status (result) byte replaced by the fault's value
    ErrorAnswer,    // offset 2 of a configuration read is 0xFF
    TooShort,       // two bytes only
  };
  using Transfers = std::vector<std::vector<uint8_t>>;

  explicit J2534Firmware(std::shared_ptr<WinUsbLogger> logger);
  ~J2534Firmware();
  J2534Firmware(const J2534Firmware&) = delete;
  J2534Firmware& operator=(const J2534Firmware&) = delete;

  // times: the number of answers the fault spoils (-1: all).
  void SetFault(uint8_t code, Fault fault, uint8_t value = 0, int times = -1);
  void ClearFaults();

  // Settings (set before traffic).
  size_t transferSize = 512;
  std::string serial = "LV0417";
  std::string info = "LUNVAR J2534 3.2";
  std::string busPrefix = "logger";
  size_t flexRayFrameMost = 12282;  // FlexRay payload bytes per reply frame (the longest)
  // FlexRay channels 16 (A) and 17 (B) join this cluster of the virtual bus; a started channel's
  // read collects the frames of its time-out.
  std::string flexRayCluster = "logger-fr";
  uint8_t openResult = 0;  // 1: open elsewhere
  // Replaces the answer to a request when it returns transfers.
  std::function<std::optional<Transfers>(const std::vector<uint8_t>&)> script;

  // Every write as it came, and the requests refused by the checks.
  Transfers Requests() const;
  Transfers Rejected() const;
  // Requests with this command code (offset 2), raw queries by their code (offset 1).
  Transfers RequestsOf(uint8_t code) const;
  void ClearRequests();

  // Stream bytes the next reads hand out first: all of them, or (ForRead) one read each.
  void QueueFlexRay(const std::vector<uint8_t>& entries);
  void QueueFlexRayForRead(const std::vector<uint8_t>& stream);
  static std::vector<uint8_t> FlexRayEntry(uint16_t id, uint8_t cycle, uint32_t stamp,
                                           const std::vector<uint8_t>& payload);
  std::vector<uint8_t> FlexRayConfig(uint32_t channel) const;
  bool ChannelConnected(uint32_t channel) const;

  // Reply building, for scripts: a short reply and a long reply of (sequence, status, payload).
  static std::vector<uint8_t> ShortReply(uint8_t sequence, uint8_t code,
                                         const std::vector<uint8_t>& body);
  static std::vector<uint8_t> LongReply(uint8_t sequence, uint8_t status,
                                        const std::vector<uint8_t>& payload);
  static std::vector<uint8_t> MessageRecordBytes(uint32_t stamp, uint32_t id, uint8_t length,
                                                 const uint8_t data[8]);
  // Splits bytes into transfers of the given size.
  static Transfers Split(const std::vector<uint8_t>& bytes, size_t size);

 private:
  struct Filter {
    uint32_t id, mask, pattern;
    uint8_t type;
  };
  struct Channel {
    std::unique_ptr<vbus::Port> port;
    uint32_t protocol = 0;
    uint32_t bitRate = 0;
    uint8_t loopback = 0;
    uint32_t nextFilter = 0;
    std::vector<Filter> filters;
    std::vector<std::vector<uint8_t>> looped;  // records of our own writes, with loopback on
    std::vector<uint8_t> config;               // FlexRay
    std::unique_ptr<vbus::FlexRayNode> node;
    bool started = false;
  };

  std::vector<uint8_t> OnRequest(const std::vector<uint8_t>& bytes);
  bool Check(const std::vector<uint8_t>& r);
  Transfers Answer(const std::vector<uint8_t>& r);
  Transfers ReadMessages(uint8_t seq, uint32_t channel, uint32_t timeoutMs);
  Transfers ReadFlexRay(uint8_t seq, uint32_t channel, uint32_t timeoutMs);
  bool Passes(const Channel& c, uint32_t id) const;
  Transfers Hostile(uint8_t code, bool longReply, Transfers t);

  std::shared_ptr<WinUsbLogger> logger_;
  mutable std::mutex lock_;
  Transfers requests_, rejected_;
  struct FaultSet {
    Fault fault;
    uint8_t value;
    int times;
  };
  std::map<uint8_t, FaultSet> faults_;
  std::map<uint32_t, Channel> channels_;
  std::vector<uint8_t> flexRay_;
  std::deque<std::vector<uint8_t>> flexRayReads_;
  uint32_t flexRayConnects_ = 0;
  int lastSequence_ = -1;
};

}  // namespace sim
