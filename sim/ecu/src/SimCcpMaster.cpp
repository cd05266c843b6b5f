/*
 * Builds numbered CCP commands and files the frames that come back, replies by command counter and
 * measurement frames by PID, for later lookup.
 */
#include "sim/SimCcpMaster.h"

#include <algorithm>

namespace sim {

namespace {
constexpr uint8_t kCrmPid = 0xFF;
}

CcpBytes SimCcpMaster::Command(uint8_t code, const CcpBytes& parameters) {
  CcpBytes cro(8, 0);
  cro[0] = code;
  cro[1] = ++counter_;
  // Parameters past six bytes are dropped; missing ones stay 0.
  std::copy_n(parameters.begin(), std::min<size_t>(parameters.size(), 6), cro.begin() + 2);
  return cro;
}

void SimCcpMaster::OnFrame(uint32_t id, const uint8_t* data) {
  if (id != dtoId_) return;
  CcpBytes f(data, data + 8);
  // A reply with a counter already seen replaces the earlier one, while data frames accumulate in
  // order.
  if (f[0] == kCrmPid)
    crms_[f[2]] = f;
  else
    dtos_[f[0]].push_back(f);
}

CcpBytes SimCcpMaster::Crm(uint8_t counter) const {
  auto it = crms_.find(counter);
  return it == crms_.end() ? CcpBytes{} : it->second;
}

const std::vector<CcpBytes>& SimCcpMaster::Dtos(uint8_t pid) const {
  static const std::vector<CcpBytes> kNone;
  auto it = dtos_.find(pid);
  return it == dtos_.end() ? kNone : it->second;
}

size_t SimCcpMaster::DtoCount() const {
  size_t n = 0;
  for (const auto& [pid, list] : dtos_) n += list.size();
  return n;
}

}  // namespace sim
