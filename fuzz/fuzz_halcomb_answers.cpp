// The request engine's readers of control-unit answers on arbitrary bytes: an ISO 15765-2 answer
// as the driver leaves it (data, length), the seed buffer built from what was stored, and a J1939
// result; nothing is read or written past the records.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "AnswerDecoding.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 6) return 0;
  auto m = std::make_unique<BusMessageRecord>();
  auto r = std::make_unique<DiagnosticRequestRecord>();
  std::memset(m.get(), 0, sizeof *m);
  std::memset(r.get(), 0, sizeof *r);
  int32_t length;
  std::memcpy(&length, data, 4);
  m->Length = length;
  const uint8_t result = data[4];
  const uint8_t mode = data[5];
  data += 6;
  size -= 6;
  std::memcpy(m->Data, data, size < sizeof m->Data ? size : sizeof m->Data);
  halcomb::StoreAnswer(*m, *r);
  uint8_t payload[halcomb::kRequestArea] = {};
  payload[0] = 1;
  payload[1] = static_cast<uint8_t>(mode & 3);
  payload[2] = static_cast<uint8_t>(mode >> 2);
  if (auto seed = halcomb::BuildSeedBuffer(*r, payload)) {
    if (seed->bytes.size() < seed->seedSize || seed->bytes.size() > 30 + 5) std::abort();
  }
  halcomb::StoreJ1939Answer(result, *m, *r, (mode & 4) != 0);
  return 0;
}
