/*
 * Gives the device its USB identity and pipes and turns command writes into reply transfers.
 * OnWrite copies the script settings, lets module_ handle the frame and hands each resulting reply
 * to SendReply, which sends it at once or after the delay. lock_ guards the script settings and
 * the command log. It is released before module_ or a send function is called, because SendReply
 * takes it again and std::mutex is not recursive. config_ is not changed after construction and is
 * read without the lock.
 */
#include "sim/ThermoModule.h"

#include <cstdio>
#include <cstring>

#include "Lintorn.h"
#include "PackedRecord.h"
#include "win/clock.h"

namespace sim {

namespace {

std::string ModuleInstanceId(const ThermoModuleConfig& c) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "USB\\VID_16D0&PID_%04X\\", c.productId);
  return buf + c.serial;
}

// Each module gets a bus channel of its own, so its handler hears nobody else.
SimModuleConfig OwnChannel(SimModuleConfig m, const std::string& serial) {
  m.channel = "usb-thermo-" + serial;
  m.groups.clear();
  return m;
}

}  // namespace

std::vector<usb::PipeInfo> ThermoModule::DefaultEndpoints() {
  using usb::PipeType;
  return {{PipeType::Bulk, kThermoRecordPipe, 512},
          {PipeType::Bulk, kThermoReplyPipe, 64},
          {PipeType::Bulk, kThermoCommandPipe, 64},
          {PipeType::Interrupt, kThermoInterruptPipe, 8}};
}

// The base class is built first, so its arguments come from the parameter and not from config_,
// which does not exist yet. Any product id other than 0x0D7C gets the interface GUID of 0x0D97.
ThermoModule::ThermoModule(ThermoModuleConfig config)
    : usb::sim::Device(
          ModuleInstanceId(config),
          {config.productId == 0x0D7C ? orv::kThermoGuidPid0D7C : orv::kThermoGuidPid0D97},
          usb::kFullSpeed, DefaultEndpoints()),
      config_(config),
      module_(OwnChannel(config.module, config.serial)) {}

ThermoModule::~ThermoModule() = default;

void ThermoModule::SetReplyDelayMs(win::DWORD ms) {
  std::lock_guard<std::mutex> g(lock_);
  replyDelayMs_ = ms;
}

void ThermoModule::SetReplyLength(uint32_t bytes) {
  std::lock_guard<std::mutex> g(lock_);
  replyLength_ = bytes;
}

void ThermoModule::SetSilent(bool silent) {
  std::lock_guard<std::mutex> g(lock_);
  silent_ = silent;
}

void ThermoModule::SetWriteOutcome(usb::sim::WriteOutcome outcome) {
  std::lock_guard<std::mutex> g(lock_);
  writeOutcome_ = outcome;
}

void ThermoModule::SendReply(uint32_t canId, const ModuleFrame& data, uint32_t length) {
  // Built with at least 12 bytes so that the identifier and data always fit, then set to the
  // wanted length: 8 keeps only the first four data bytes, 16 adds four zeros.
  std::vector<uint8_t> t(std::max<uint32_t>(length, 12), 0);
  orv::StoreLE<uint32_t>(t.data(), canId);
  std::memcpy(t.data() + 4, data.data(), 8);
  t.resize(length);
  win::DWORD delay;
  {
    std::lock_guard<std::mutex> g(lock_);
    delay = replyDelayMs_;
  }
  if (delay)
    SendAfter(kThermoReplyPipe, std::move(t), delay);
  else
    Send(kThermoReplyPipe, std::move(t));
}

void ThermoModule::SendRecords(const std::vector<ModuleMessageRecord>& records,
                               size_t perTransfer) {
  // perTransfer must be at least 1, or the loop would not advance. Five records at two per
  // transfer go out as 2, 2 and 1.
  for (size_t i = 0; i < records.size(); i += perTransfer) {
    const size_t n = std::min(perTransfer, records.size() - i);
    std::vector<uint8_t> t(n * sizeof(ModuleMessageRecord));
    std::memcpy(t.data(), &records[i], t.size());
    Send(kThermoRecordPipe, std::move(t));
  }
}

std::vector<std::vector<uint8_t>> ThermoModule::Commands() const {
  std::lock_guard<std::mutex> g(lock_);
  return commands_;
}

usb::sim::WriteOutcome ThermoModule::OnWrite(uint8_t pipe, const std::vector<uint8_t>& bytes) {
  usb::sim::WriteOutcome outcome;
  bool silent;
  uint32_t length;
  {
    std::lock_guard<std::mutex> g(lock_);
    outcome = writeOutcome_;
    silent = silent_;
    length = replyLength_;
    if (pipe == kThermoCommandPipe && outcome != usb::sim::WriteOutcome::Refuse)
      commands_.push_back(bytes);
  }
  // Refused writes are neither logged nor handled. Other outcomes are, even if the write does not
  // complete normally.
  if (pipe != kThermoCommandPipe || outcome == usb::sim::WriteOutcome::Refuse) return outcome;
  // A frame of another length or for another identifier stays in the log but gets no reply.
  if (bytes.size() == 12 && !silent &&
      orv::LoadLE<uint32_t>(bytes.data()) == config_.module.requestId) {
    ModuleFrame request;
    std::memcpy(request.data(), bytes.data() + 4, 8);
    // Milliseconds to the microseconds the handler works in.
    const int64_t nowUs = static_cast<int64_t>(win::GetTickCount64()) * 1000;
    for (const ModuleFrame& reply : module_.HandleRequest(request, nowUs))
      SendReply(config_.module.replyId, reply, length);
  }
  return outcome;
}

ModuleMessageRecord MakeThermoRecord(uint32_t canId, uint32_t timeStamp, uint8_t first) {
  ModuleMessageRecord r{};
  r.canId = canId;
  r.timeStamp = timeStamp;
  for (int i = 0; i < 8; ++i) r.data[i] = static_cast<uint8_t>(first + i);
  return r;
}

}  // namespace sim
