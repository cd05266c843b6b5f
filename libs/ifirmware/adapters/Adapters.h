// The PC CAN adapter families that play the device's CAN controller, each with four operations
// under one contract: open (nonzero = ready), transmit and receive one frame, close.
//   1 Softing CANusb, 2 Softing CANcard   "dlls\canusb.dll", "dlls\cancard.dll" (current folder)
//   3 Vector (older CAN driver library)   <library folder>/dlls/vcand32.so
//   4 Kvaser CANlib                       <library folder>/dlls/canlib32.so, bound at load
//   5 Wexlock serial CAN adapter          "dlls\Wexlock.dll" (current folder)
//   6 Quillet pass-through simulator      <library folder>/dlls/quillet.so
// The library folder is Yarrin's own folder (the current folder until the library's load sets it).
#pragma once

#include <cstdint>
#include <string>

namespace yarrin {

// The adapter settings after the session record's defaults were applied.
struct AdapterConfig {
  uint8_t adapterType = 0;
  uint8_t channel = 0;
  uint32_t bitRate = 0;
  uint8_t vectorHardwareType = 0;
  bool operator==(const AdapterConfig&) const = default;
};

// One binding of a message to a recorder of the frame store.
struct RecorderBinding {
  uint8_t writeBlock = 0;
  uint8_t readBlock = 0;
  uint8_t recorder = 0;
  uint8_t sequence = 0;
};
inline constexpr int kRecorderBindings = 10;

// The record a firmware part owns for each CAN message it sends or receives. An adapter reads
// and writes the identifier, the tick and the eight object data bytes; the rest belongs to the
// CAN controller.
struct MessageDescriptor {
  uint32_t identifier = 0;
  uint32_t tick = 0;
  uint8_t controlValue = 0;  // written to the object's control register to arm it
  uint8_t* data = nullptr;   // the bound object's eight data bytes
  uint8_t objectByte = 0;    // bits 0-3 object, bit 4 controller, bits 5-7 transmit length code
  uint8_t options = 0;
  uint8_t status = 0;  // bit 0 active, bit 2 start reported
  RecorderBinding* link = nullptr;
  RecorderBinding linkArea[kRecorderBindings] = {};
};

struct AdapterFamily {
  int32_t (*open)(const AdapterConfig& config);
  int32_t (*transmit)(MessageDescriptor& message);
  int32_t (*receive)(MessageDescriptor& message);
  void (*close)();
};

inline constexpr uint8_t kAdapterTypeMax = 6;

// The family of an adapter type 1..6; null for any other type.
const AdapterFamily* FamilyFor(uint8_t type);
// Replaces every family by one (tests); null puts the built-in ones back.
void SetFamilyOverride(const AdapterFamily* family);

// Frees the run-time loaded libraries a family keeps between sessions (a failed open keeps its
// library, as the next open reuses it); the library's unload and tests.
void ReleaseAdapterLibraries();

void SetAdapterLibraryFolder(const std::string& folder);
const std::string& AdapterLibraryFolder();
// <library folder>/dlls/<file>.
std::string AdapterLibraryPath(const char* file);

// Binds the Kvaser library from <folder>/dlls/canlib32.so; empty on success, else what is
// missing (the file or an entry point). Released by UnbindKvaserLibrary.
std::string BindKvaserLibrary(const std::string& folder);
void UnbindKvaserLibrary();

// Kvaser's predefined bit-rate code for a rate; 0 for a rate without one.
int32_t KvaserBitRateCode(uint32_t bitRate);

}  // namespace yarrin
