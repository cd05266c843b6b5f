// The interface firmware's configuration loader over an arbitrary page-7 image (the rest of the
// pages erased). Whatever the image, the run-time configuration stays within its tables and the
// controllers start from it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "FuzzSeeds.h"
#include "can/CanController.h"
#include "can/Supervision.h"
#include "frame/Device.h"
#include "frame/Session.h"
#include "hw/PagedMemory.h"
#include "hw/Registers.h"
#include "store/Configuration.h"

namespace {

// The store is created on the first call and deliberately never freed, so all inputs share it and
// its bytes carry over from one input to the next until they are refilled.
yarrin::PageStore* Store() {
  static auto* store = new yarrin::PageStore();
  return store;
}

// Takes ints so that values above 0x7F can be listed without a narrowing error; each keeps only
// its low byte.
std::string Bytes(std::initializer_list<int> b) {
  std::string s;
  for (int v : b) s.push_back(static_cast<char>(v));
  return s;
}

// Start, header, CAN settings with one entry, one channel with its body, selector and tail.
std::string OneChannel(const std::string& body) {
  // Zero runs use the count constructor, since a literal would end at its first zero. The body
  // starts at offset 164: 2 + 118 + 14 + 30.
  std::string s = Bytes({0x0A, 0x0A}) + std::string(118, '\0');
  s += Bytes({0x0A, 1, 0x0A, 1, 0, 0, 0, 0, 0, 5, 0, 0, 1, 0x0A});
  s += std::string(30, '\0') + body + Bytes({5, 0x0E});
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  // The count 2 matches the two nine-byte groups that follow, each opening with 0x0A; change them
  // together.
  std::string list1 =
      Bytes({0x0A, 2, 0x0A, 0, 1, 0, 0, 0, 0, 5, 0, 0x0A, 0, 1, 0, 0, 0, 0, 1, 0, 0x0A}) +
      std::string(12, '\x21') + std::string(68, '\0') + std::string(5, '\x21');
  // The last seed, a single 0xFF, gives the same image as a fully erased store.
  AddSeedCorpus(
      argc, argv, "fuzz_yarrin_loader_seeds",
      {OneChannel(Bytes({0x0A, 0x0A, 0x0E, 0x0E, 0x0E, 0x0A, 0x0E, 0x0E, 0x0E})),
       OneChannel(Bytes({0x0A, 0x0A, 0x0A}) + std::string(30, '\0') + std::string(32, '\x10') +
                  Bytes({3, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 0x0E, 0x0E, 0x0A, 0x0A}) + list1 +
                  Bytes({0x0E, 0x0E, 0x0E})),
       OneChannel(Bytes({0x0E})), std::string(1, '\xFF')});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  yarrin::ResetRegisters();
  yarrin::ResetDevice();
  yarrin::AttachLibrary();
  yarrin::PageStore* store = Store();
  // Clears what the previous input left. A 200-byte input thus leaves page bytes from 200 on
  // erased, and a longer one is cut at the page size.
  std::memset(store->bytes, 0xFF, sizeof store->bytes);
  std::memcpy(store->bytes[yarrin::kConfigurationPage], data,
              size < yarrin::kPageBytes ? size : yarrin::kPageBytes);
  yarrin::SetPageStore(store);
  yarrin::InitPagedMemory();
  yarrin::LoadStoredConfiguration();
  const yarrin::RunTimeConfiguration& c = yarrin::Configuration();
  if (c.channelCount > 2 || c.controllerCount > 2) std::abort();
  // Walks every table entry, not just the first channelCount, so stray counts in unused channels
  // are caught too.
  for (const yarrin::ChannelConfiguration& ch : c.channel) {
    if (ch.list1.stored > yarrin::kList1Entries || ch.list2.stored > yarrin::kList2Entries ||
        ch.list3.stored > yarrin::kList3Entries || ch.list4.stored > yarrin::kList4Entries ||
        ch.addressCount > 3 || ch.diagnosticBlock[30] > 5)
      std::abort();
  }
  // An image that yields no channel must not leave a partly filled first list behind.
  if (c.channelCount == 0 && c.channel[0].list1.stored != 0) std::abort();
  yarrin::InitControllersFromSettings();
  // Detaches the image, so the resets that open the next run happen without it.
  yarrin::SetPageStore(nullptr);
  return 0;
}
