/*
 * Keeps the nine request sets in the device state. InitRequestSets loads their defaults, and the
 * clear and add calls reach a set through FindRequestSet, which maps numbers 1 to 9 to slots 0 to
 * 8 and gives null otherwise.
 */
#include "hostlink/RequestSets.h"

namespace yarrin {

namespace {
struct SetDefaults {
  uint8_t service, perRequest, width;
};
constexpr SetDefaults kDefaults[kRequestSetCount] = {
    {0x01, 6, 1}, {0x02, 3, 2}, {0x03, 0, 1}, {0x04, 0, 1}, {0x05, 0, 1},
    {0x06, 1, 1}, {0x07, 0, 1}, {0x08, 0, 1}, {0x09, 1, 1},
};
}  // namespace

RequestSet* FindRequestSet(uint8_t set) {
  if (set < 1 || set > kRequestSetCount) return nullptr;
  return &Dev().requestSets[set - 1];
}

void InitRequestSets() {
  for (int i = 0; i < kRequestSetCount; ++i) {
    RequestSet& s = Dev().requestSets[i];
    s = RequestSet{};
    s.service = kDefaults[i].service;
    s.perRequest = kDefaults[i].perRequest;
    s.width = kDefaults[i].width;
  }
}

void ClearRequestSet(uint8_t set) {
  RequestSet* s = FindRequestSet(set);
  if (!s) return;
  // Only items and progress are wiped; service, perRequest and width keep their values.
  for (auto& item : s->items) item[0] = item[1] = item[2] = 0;
  s->position = s->count = s->complete = 0;
}

void AddRequestItem(uint8_t set, uint8_t b) {
  RequestSet* s = FindRequestSet(set);
  if (!s) return;
  if (b == 0) {
    s->complete = 1;
  } else if (s->count < kRequestSetItems) {
    s->items[s->count][1] = b;
    ++s->count;
  }
  s->position = 0;
}

}  // namespace yarrin
