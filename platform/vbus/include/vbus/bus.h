// The in-process virtual bus: named CAN and LIN channels that adapter stand-ins and simulated
// devices attach to. One bus per process (this is a shared library).
//
// Model:
//   - A Port is one attachment to a channel: an adapter handle or a simulated node. It has a bit
//     rate, an identifier mode, acceptance filters, a bounded receive queue and counters.
//   - A frame sent by a port reaches every other port of the same channel that is on the bus at
//     the same bit rate, in order, time-stamped by the win clock (microseconds). A port at another
//     rate hears nothing. Several ports standing for handles of one hardware channel each see all
//     traffic, so a trace handle sees the frames sent on the data handle.
//   - A frame that no other port at the sender's rate acknowledged leaves the sender's
//     transmission pending and its controller error-passive (as a lone CAN node is).
//   - A full receive queue drops the new frame, counts an overrun and marks the next frame that
//     does get queued with kOverrun, so a loss is never silent.
//   - Periodic traffic runs on a schedule that the bus advances from the clock: a port's Ticker is
//     asked for its due frames whenever anybody uses the bus (send, read, wait, statistics), and
//     timed waits wake at the next due time. No thread is needed, and on the virtual clock a test
//     that sleeps 10 s of bus time gets exactly the frames of those 10 s.
//   - LIN channels use the same ports: a frame with kLinHeader is a master header; the slave port
//     holding a response for that identifier completes it, and the completed frame reaches every
//     port at the rate, the master included. A header without a response arrives flagged
//     kLinNoResponse.
//   - FlexRay clusters (slots and cycles) are in vbus/flexray.h.
// Every function is thread-safe. Listeners run after the bus lock is released, in the thread whose
// call delivered the frame, and a port's destructor waits for a call of its listener that is in
// flight, so the listener's owner may go right after the port. Tickers run under the bus lock and
// must not attach or detach ports.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vbus {

enum class ChannelKind : uint8_t { Can, Lin };

// Frame flags.
inline constexpr uint32_t kExtended = 0x01;       // 29-bit identifier
inline constexpr uint32_t kRemote = 0x02;         // remote request
inline constexpr uint32_t kErrorFrame = 0x04;     // an error frame (id and data are 0)
inline constexpr uint32_t kOverrun = 0x08;        // frames were lost before this one
inline constexpr uint32_t kLinHeader = 0x10;      // LIN master header awaiting a slave response
inline constexpr uint32_t kLinNoResponse = 0x20;  // LIN header that no slave answered
inline constexpr uint32_t kLinWakeup = 0x40;      // LIN wake-up signal

struct Frame {
  uint32_t id = 0;
  uint8_t dlc = 0;
  uint8_t data[8] = {};
  uint32_t flags = 0;
  int64_t timeUs = 0;  // bus time in win clock microseconds (set by the bus when sent)
};

// Makes a frame from up to 8 bytes.
Frame MakeFrame(uint32_t id, std::initializer_list<uint8_t> bytes, uint32_t flags = 0);

// Bits a frame occupies on the wire as CAN counts them: start of frame, arbitration, control, data,
// CRC, delimiters, acknowledge, end of frame and interframe space, without stuff bits
// (standard: 47 + 8 per data byte, extended: 67 + 8 per data byte, remote frames carry no data,
// an error frame counts 20).
uint32_t CanFrameBits(const Frame& f);
// LIN: header (break, sync, protected identifier: 34 bits) plus 10 bits per data byte and checksum.
uint32_t LinFrameBits(const Frame& f);

// Which identifiers a port hears.
enum class IdMode : uint8_t { Any, Standard, Extended };
enum class ErrorState : uint8_t { Active, Passive, BusOff };

struct PortOptions {
  ChannelKind kind = ChannelKind::Can;
  uint32_t bitRate = 500000;
  IdMode idMode = IdMode::Any;
  size_t queueLimit = 4096;
  bool onBus = true;
  std::string name;  // for diagnostics only
};

struct PortCounters {
  uint64_t sent = 0;
  uint64_t received = 0;  // frames queued for this port (error frames included)
  uint64_t standardFrames = 0;
  uint64_t extendedFrames = 0;
  uint64_t errorFrames = 0;
  uint64_t overruns = 0;  // frames lost because the queue was full
};

// What a ticker hands back: its due frames (time-stamped at their due time, in time order), when it
// wants to be asked next, and optionally a new bit rate for its port (applied after the frames).
struct TickResult {
  std::vector<Frame> frames;
  int64_t nextDueUs = -1;  // -1: nothing scheduled
  uint32_t newBitRate = 0;
};
using Ticker = std::function<void(int64_t nowUs, TickResult& out)>;
using Listener = std::function<void(const Frame&)>;

class Port {
 public:
  struct Impl;
  explicit Port(std::shared_ptr<Impl> impl);
  ~Port();  // detaches
  Port(const Port&) = delete;
  Port& operator=(const Port&) = delete;

  const std::string& ChannelName() const;
  ChannelKind Kind() const;

  void SetBitRate(uint32_t bitRate);
  uint32_t BitRate() const;
  void SetIdMode(IdMode mode);
  // Bus on/off as the owner switches it. Going on the bus clears a bus-off of this port.
  void SetOnBus(bool on);
  bool OnBus() const;
  // Injection: puts this port's controller into bus-off (sends fail, nothing is heard) until
  // cleared or the owner goes on the bus again.
  void ForceBusOff(bool busOff);
  ErrorState State() const;
  // The last frame sent was not acknowledged by any other port at the rate.
  bool TxPending() const;

  // Acceptance filter for standard or extended identifiers: a frame is heard when
  // (id & mask) == (code & mask). Both start open (mask 0).
  void SetAcceptance(bool extended, uint32_t code, uint32_t mask);
  void SetQueueLimit(size_t limit);

  // Sends one frame (time stamp set by the bus, returned in *sent when given). False when the port
  // is off the bus or bus-off; nothing is sent then.
  bool Send(const Frame& f, Frame* sent = nullptr);
  // Takes the oldest queued frame; false at once when there is none.
  bool Receive(Frame& out);
  // As Receive, waiting up to ms milliseconds of bus time (win timed waits).
  bool ReceiveWait(Frame& out, uint32_t ms);
  size_t Pending() const;
  void Flush();
  PortCounters Counters() const;

  // Called for every frame this port hears (after it is queued), outside the bus lock.
  void SetListener(Listener listener);
  // The port's periodic traffic; asked at once, then at the time it names.
  void SetTicker(Ticker ticker);
  // Asks the ticker again at the next bus use (after the owner changed its schedule).
  void Reschedule();

  // LIN slave responses: the data this port puts into a header with this identifier.
  void SetLinResponse(uint8_t id, const uint8_t* data, uint8_t dlc);
  void ClearLinResponse(uint8_t id);

  // Bus load of this port's channel at its bit rate, in hundredths of a percent, over the last
  // windowMs of bus time.
  uint32_t BusLoad(uint32_t windowMs) const;

 private:
  std::shared_ptr<Impl> impl_;
};

// A LIN master's schedule table: a header for each slot's identifier at the slot's start, one slot
// after another, the table repeated from startUs on. For the master port's SetTicker.
struct LinSlot {
  uint8_t id = 0;
  uint32_t slotMs = 10;
};
Ticker LinSchedule(std::vector<LinSlot> table, int64_t startUs);

// Attaches a port to a channel (made on first use). Null when the channel exists with another
// kind.
std::unique_ptr<Port> Attach(const std::string& channel, const PortOptions& options = {});

// Bus time: the win clock in microseconds.
int64_t NowUs();

// Channel-wide injection and figures.
// An error frame reaches every port on the bus of the channel, at every rate.
void InjectErrorFrame(const std::string& channel);
// The whole channel goes bus-off (a shorted bus) until cleared: no port sends or hears.
void SetChannelBusOff(const std::string& channel, bool busOff);
// Bus load at one bit rate in hundredths of a percent over the last windowMs (at most 10000).
uint32_t BusLoad(const std::string& channel, uint32_t bitRate, uint32_t windowMs);
// Number of ports attached to a channel.
size_t PortCount(const std::string& channel);

}  // namespace vbus
