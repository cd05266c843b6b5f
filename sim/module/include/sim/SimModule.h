// A simulated measurement module on the virtual bus. It answers the module command protocol
// (requests on 0x7E5, replies on 0x7E4, 8 bytes each), the layer-setting services (switch state,
// selective switching by serial number, node ID, bit timing and its activation, store, identity
// inquiries), keeps the group and channel configuration that the configuration commands write and
// returns it through the inquiries n + 1, and while in operation sends its measurement frames on
// the group CAN IDs at the configured rates. It hears only frames at its own bit rate.
//
// Replies are sent in the thread whose frame reached the module (so a reply is on the bus before
// the sender's call returns); measurement frames run on the bus schedule (vbus Ticker), so their
// timing follows the win clock and costs no real time on the virtual clock.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sim/ProductCodes.h"
#include "sim/SimCalibration.h"
#include "vbus/bus.h"
#include "win/sync.h"

namespace sim {

using ModuleFrame = std::array<uint8_t, 8>;

// One group configuration as the configuration command wrote it: [command, bytes 1 to 7].
struct GroupSetting {
  uint8_t command = 0;
  ModuleFrame frame{};
};

enum class ModuleState : uint8_t {
  Operation,      // CiA 305 waiting state: measurement frames run
  Configuration,  // configuration commands are taken; no measurement frames
  Prefix,         // state 92 of command 4: quiet, waiting for selective switching
};

// The groups of a base module: ADC 0-3 and 4-7 on 0x181/0x182 and TC 0-3 and 4-7 on 0x183/0x184
// every 100 ms, Intel order, transmitting; the digital groups configured but not transmitting.
std::vector<GroupSetting> DefaultGroups();

struct SimModuleConfig {
  std::string channel = "can0";
  uint32_t bitRate = 500000;
  uint32_t requestId = 0x7E5;
  uint32_t replyId = 0x7E4;
  uint8_t nodeId = 1;
  uint32_t vendorId = 0x000004A1;
  uint32_t productCode = productcodes::kTestCode;
  std::array<uint8_t, 4> revision{1, 0, 0, 0};  // transmission order: hardware major, minor, ...
  uint32_t serial = 0x00012345;
  // Byte 2 of the reply to command 96, the module's state byte: 0 in operation (a test may set
  // another, such as 64 for calibration mode); the boot loader and calibration mode answer 2
  // and 64.
  uint8_t firmwareVersion = 0;
  bool bootLoader = false;  // in the boot loader command 96 answers 2
  uint8_t boardCode = 0;    // additional-board code (command 95)
  std::array<uint8_t, 3> bootBlock{'B', 0, 6};
  std::array<uint8_t, 3> flashBlock{'F', 0, 30};
  // Group configurations at power-up (as if stored); empty: no measurement frames.
  std::vector<GroupSetting> groups = DefaultGroups();
  uint32_t seedBase = 0x00A55A17;  // low 24 bits of the seeds of command 128
  // Per-channel settings at power-up (176 bytes 3 to 7 by channel; 178 bytes 4 to 7 by
  // channel << 8 | parameter type); empty: the product's defaults (ChannelDefaults).
  std::map<uint16_t, std::array<uint8_t, 5>> channelIds;
  std::map<uint16_t, std::array<uint8_t, 4>> parameters;
  // The sleep settings of command 215 at power-up: mode (1 none, 2 after the time or on CAN
  // activity) and time.
  uint8_t sleepMode = 1, sleepTime = 0;
  // Firmware package size that command 136 reports, as given (tests give sizes a program must
  // refuse: 0, or above 1536, where the one-byte frame numbers of a package wrap).
  uint32_t packageSize = 1024;
};

// The per-channel settings a module of this product code starts with, on the IDs the program's
// pages show as defaults: the pulse pins as frequency inputs (1000 Hz, 50 %), the analog outputs
// in use, the 48-channel module's ADC, thermocouple, digital and accelerometer channels, the
// eight voltage outputs (0-10 V, 16 bits), the thermocouple models' groups of four (every 100 ms,
// Intel order, type K). The base, analog-8 and test modules have groups only.
void ChannelDefaults(uint32_t productCode, std::map<uint16_t, std::array<uint8_t, 5>>& channelIds,
                     std::map<uint16_t, std::array<uint8_t, 4>>& parameters);
// Whether a module of this product code has the channel of a 176 to 179 request, and the
// command at all (its groups, board, ranges, thermocouple type); a module refuses the rest with
// [command, 255, 1] ("channel is not supported"). The test module and unknown codes take all.
bool ProductHasChannel(uint32_t productCode, int channel);
bool ProductHasCommand(uint32_t productCode, uint8_t command);

// Period in microseconds of a rate code (0 for "Not Use" (21) and codes without a period).
int64_t RatePeriodUs(uint8_t rateCode);

// Bit rate of a CiA 305 bit-timing table index (0 when the index is not in the table).
uint32_t LssIndexToBitRate(uint8_t index);

class SimModule {
 public:
  // Attaches the module to its channel at its bit rate, in operation.
  explicit SimModule(SimModuleConfig config);
  ~SimModule();
  SimModule(const SimModule&) = delete;
  SimModule& operator=(const SimModule&) = delete;

  uint8_t NodeId() const;
  uint32_t Serial() const;
  uint32_t BitRate() const;
  ModuleState State() const;
  // The configuration last stored by command 23 (what a power cycle returns to).
  uint8_t StoredNodeId() const;
  // The group setting that a configuration command n left (empty command when none).
  GroupSetting Group(uint8_t command, uint8_t boardCode = 0) const;
  // The additional-board code the module was last configured with (command 94).
  uint8_t BoardCode() const;
  bool SecurityUnlocked() const;
  bool Programming() const;
  // The firmware image the last committed programming left (empty when none).
  std::vector<uint8_t> Firmware() const;
  std::array<uint8_t, 3> FlashBlock() const;
  std::array<uint8_t, 3> BootBlock() const;
  // In the boot loader: from a successful 130 until a committed 131 (and across power cycles
  // when the run ended otherwise); command 96 answers 2 and no measurement frames run.
  bool InBootLoader() const;
  // Answers the next Times requests with this command by [command, code, 0, ...] (the error in
  // byte 1, as 8 on 135: the package sum differs) and takes nothing from them, then answers
  // normally again.
  void ScriptErrorTimes(uint8_t command, uint8_t code, int times);
  // The switch delay that the last bit-rate switch used (ms; -1 before any).
  int32_t LastSwitchDelayMs() const;

  // Switches power off and on: unstored changes are lost, the module starts in operation.
  void PowerCycle();
  void SetBootLoader(bool inBootLoader);
  // A silent module hears nothing and sends nothing (as if its line were cut), until unsilenced.
  void SetSilent(bool silent);
  // Measurement answers: word Word (0-3) of the frames on CanId reads Value from now on; a
  // negative value lets it move on with every frame again.
  void SetChannelReading(uint32_t canId, int word, int32_t value);
  // Sends the frame 0x81 with which a module reports a wrongly programmed node ID: byte 0 the
  // module's own node byte, byte 4 the node ID it reports.
  void SendNodeIdReport(uint8_t reportedNode);
  // From now on the module answers every request with this command (and, when channel is not
  // -1, byte 2 equal to channel) by [command, 255, code] and takes nothing from it; code 0
  // removes the script. A silent script answers nothing at all.
  void ScriptError(uint8_t command, uint8_t code, int channel = -1);
  void ScriptSilence(uint8_t command, bool silent);

  // Handles one request frame; the replies it gives (none for commands that take no reply, for
  // requests addressed to another node and for configuration commands outside the configuration
  // state). Public for tests of the protocol without a bus.
  std::vector<ModuleFrame> HandleRequest(const ModuleFrame& request, int64_t nowUs);

  // Calibration mode (commands 240 and 241, point data, sample frames) and its test settings.
  SimCalibration& Calibration() { return *calibration_; }

 private:
  struct Persistent {
    uint8_t nodeId = 1;
    uint32_t bitRate = 500000;
    uint32_t vendorId = 0, productCode = 0, serial = 0;
    std::array<uint8_t, 4> revision{};
    uint8_t boardCode = 0;
    std::map<uint16_t, GroupSetting> groups;                 // key: command << 8 | board code
    std::map<uint16_t, std::array<uint8_t, 5>> channelIds;   // 176: channel -> bytes 3 to 7
    std::map<uint16_t, std::array<uint8_t, 4>> parameters;   // 178: channel << 8 | type -> V4..V7
    std::map<uint16_t, std::array<uint8_t, 4>> boardParams;  // 182: channel << 8 | type
    std::map<uint8_t, uint8_t> softwareRanges;               // 244: ADC -> range - 1
    uint8_t hardwareRange = 1, tcType = 1, sleepMode = 1, sleepTime = 0;
  };
  struct Schedule {
    uint32_t canId = 0;
    int64_t periodUs = 0;
    int64_t nextUs = 0;
    uint8_t flags = 0;
    uint32_t sequence = 0;
    uint8_t dlc = 8;  // 6 for the accelerometer's three axes
  };

  void Tick(int64_t nowUs, vbus::TickResult& out);
  void OnFrame(const vbus::Frame& f);
  void RebuildSchedules(int64_t fromUs);
  void EnterState(ModuleState s, int64_t nowUs);
  bool NodeMatches(uint8_t b) const { return b == live_.nodeId; }
  std::vector<ModuleFrame> Handle(const ModuleFrame& r, int64_t nowUs, bool& reschedule);
  // The answer to a request for a channel or command this product does not have; none when the
  // product has it.
  std::optional<std::vector<ModuleFrame>> RefuseForProduct(const ModuleFrame& r,
                                                           bool configuring) const;

  SimModuleConfig config_;
  mutable win::CRITICAL_SECTION lock_;
  Persistent live_, stored_;
  ModuleState state_ = ModuleState::Operation;
  std::map<uint32_t, std::array<int32_t, 4>> readings_;  // fixed measurement words by CAN ID
  bool bootLoader_ = false;
  bool silent_ = false;
  uint8_t pendingLssIndex_ = 0xFF;
  int64_t rateSwitchAtUs_ = -1;
  uint32_t seed_ = 0;
  bool seedValid_ = false;
  bool unlocked_ = false;
  uint32_t seedCounter_ = 0;
  // Firmware programming (commands 130 to 136).
  uint32_t firmwareSize_ = 0;
  bool programming_ = false;
  std::vector<uint8_t> image_, firmware_;
  uint32_t writeAt_ = 0;
  uint16_t totalSum_ = 0;
  bool packageOpen_ = false;
  std::vector<uint8_t> package_;
  std::vector<bool> packageHave_;
  std::array<uint8_t, 3> flashBlock_{};
  uint8_t firmwareVersion_ = 0;
  std::vector<ModuleFrame> HandleProgramming(const ModuleFrame& r, int64_t nowUs, bool& reschedule);
  struct ScriptedFault {
    uint8_t code = 0;
    int channel = -1;
    bool silent = false;
    int times = -1;      // requests left to answer so (-1: until removed)
    bool plain = false;  // the code in byte 1 (not 255 and the code in byte 2)
  };
  std::array<uint8_t, 3> bootBlock_{};
  // The bit-rate switch starts once both its commands came: 19 (the index) and 21 (the delay).
  int32_t pendingDelayMs_ = -1;
  int32_t lastSwitchDelayMs_ = -1;
  void StartRateSwitchWhenReady(int64_t nowUs);
  // A committed 131: the module restarts into the new image with its stored configuration.
  void RestartIntoImage(int64_t nowUs);
  std::map<uint8_t, ScriptedFault> scriptedFaults_;  // by command
  std::vector<Schedule> schedules_;
  std::unique_ptr<SimCalibration> calibration_;
  std::unique_ptr<vbus::Port> port_;
};

}  // namespace sim
