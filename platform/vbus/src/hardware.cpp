// The simulated adapter hardware per vendor library.
#include "vbus/hardware.h"

#include <map>

#include "win/sync.h"

namespace vbus {
namespace {

// Keeps one process-wide table of simulated adapter channels by vendor name, guarded by a single
// lock. Setting a vendor replaces its whole list, and reading copies the list out, so callers use
// it without the lock.
struct Inventory {
  Inventory() { win::InitializeCriticalSection(&lock); }
  win::CRITICAL_SECTION lock;
  std::map<std::string, std::vector<HardwareChannel>> vendors;
};

Inventory& TheInventory() {
  static Inventory* inv = new Inventory();  // shared by every library of the process, never freed
  return *inv;
}

}  // namespace

void SetHardware(const std::string& vendor, std::vector<HardwareChannel> channels) {
  Inventory& inv = TheInventory();
  win::CriticalSectionLock l(inv.lock);
  inv.vendors[vendor] = std::move(channels);
}

void ClearHardware(const std::string& vendor) {
  Inventory& inv = TheInventory();
  win::CriticalSectionLock l(inv.lock);
  inv.vendors.erase(vendor);
}

bool GetHardware(const std::string& vendor, std::vector<HardwareChannel>* out) {
  Inventory& inv = TheInventory();
  win::CriticalSectionLock l(inv.lock);
  auto it = inv.vendors.find(vendor);
  if (it == inv.vendors.end()) return false;
  // A null out just asks whether the vendor is present; one set with an empty list still is.
  if (out) *out = it->second;
  return true;
}

}  // namespace vbus
