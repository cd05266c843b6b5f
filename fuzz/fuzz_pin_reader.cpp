// The PIN reader on arbitrary file bytes: every channel gets a range read, a full pass, a time
// search, a walk over its records and ReadNotes. With ORV_PIN_WRITE_SEEDS=<folder> the fixture
// writer's files are written there first, as a seed corpus.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>

#include "PinFixtureWriter.h"
#include "viewer/formats/OrvathPIN.h"

namespace {

std::string PinInputPath() {
  const char* tmp = std::getenv("TMPDIR");
  return std::string(tmp != nullptr ? tmp : "/tmp") + "/fuzz_pin_" + std::to_string(getpid()) +
         ".pin";
}

void WritePinSeeds(const std::string& Folder) {
  int n = 0;
  for (uint8_t type = 0; type <= 5; ++type) {
    for (uint8_t phys : {0, 1}) {
      pinfx::File f;
      pinfx::Channel c;
      c.Name = "c" + std::to_string(type);
      c.Physical = phys;
      c.RawSize = phys ? 2 : 8;
      c.ConvType = type;
      c.Params = {1, 2, 0, 1};
      c.Table = {{0, 0}, {10, 100}};
      c.Texts = {{1, "one"}, {2, "2.5"}};
      c.Ranges = {{0, 0, "Default"}, {10, 20, "Mid"}};
      c.Records = pinfx::Records({0, 5, 10, 20, 40, 80}, c.RawSize);
      pinfx::Channel d = c;
      d.Name = "second";
      d.CountField = 0;
      f.Channels = {c, d};
      pinfx::Save(pinfx::Build(f), Folder + "/seed" + std::to_string(n++) + ".pin");
    }
  }
  // A live file: one channel whose header count stays 0, its records and a cut one after them.
  pinfx::File live;
  pinfx::Channel c;
  c.Name = "live";
  c.RawSize = 2;
  c.CountField = 0;
  c.Records = pinfx::Records({0, 10, 20, 30, 40}, c.RawSize);
  live.Channels = {c};
  auto bytes = pinfx::Build(live);
  bytes.resize(bytes.size() - 5);
  pinfx::Save(bytes, Folder + "/seed" + std::to_string(n++) + ".pin");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (const char* seeds = std::getenv("ORV_PIN_WRITE_SEEDS")) WritePinSeeds(seeds);
  GetDvUtils()->SetMessagesEnabled(false);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  const std::string path = PinInputPath();
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(Data), static_cast<std::streamsize>(Size));
  }
  TPinReader reader(nullptr);
  reader.CacheSize = 64;
  int notes = 0;
  reader.OnPinNoteRead = [&](TPinChannel*, double, const std::string&) { ++notes; };
  if (TPinRoot* root = reader.LoadFile(path)) {
    std::unique_ptr<TPinSignalSet> set(reader.NewSignalSet());
    uint64_t sum = 0;
    set->OnReadData = [&](TPinChannel* Ch, int, uint32_t T, double, const uint8_t* Raw) {
      sum += T + (Ch->RawSize > 0 ? Raw[Ch->RawSize - 1] : 0u);
    };
    for (TPinChannel* c : root->Channels) set->Add(c);
    set->TimeBase = 0;
    set->ReadData(100, 0, 5);
    set->FullPass = true;
    set->ReadData(3, 0, 4294967.0);
    for (int i = 0; i < set->GetCount(); ++i) {
      TPinChannel* c = set->GetSignal(i);
      c->FindRecordByTime(10, -1, -1);
      c->IndexOfTime(1u << 31);
      c->BeginRead();
      double t = 0, v = 0;
      const uint8_t* raw = nullptr;
      for (int k = 0; k < 64 && c->ReadNextValueAndRaw(t, v, raw); ++k)
        sum += c->RawSize > 0 ? raw[c->RawSize - 1] : 0;
      (void)c->Conversion->Text(1.0);
      c->ReadNotes();
    }
    if (sum == 0xFFFFFFFFFFFFFFFFull) std::abort();  // keeps the reads observable
  }
  unlink(path.c_str());
  return 0;
}
