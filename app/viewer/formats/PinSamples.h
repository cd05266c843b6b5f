// One sample kept in memory, by the PIN channels and by the scope's output pins alike: time in
// seconds, then value.
#pragma once

struct TPinSamples {
  double Time;  // s
  double Value;
};
static_assert(sizeof(TPinSamples) == 16);
