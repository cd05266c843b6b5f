// Pieces the analysis windows (histogram, statistics, item table) share: their action tables and
// the time formats of the viewer's time precision.
#pragma once

#include <cmath>
#include <cstdint>

#include "vcl/ActnList.h"

// One action of a window: name, caption, hint and whether it checks itself.
struct TAnalysisAction {
  const char *Name, *Caption, *Hint;
  bool AutoCheck;
};

// Makes the actions of Table (owned by Owner) in List, in table order; calls Made for each.
template <class F>
void MakeAnalysisActions(vcl::TComponent* Owner, vcl::TActionList* List,
                         const TAnalysisAction* Table, size_t Count, F Made) {
  for (size_t i = 0; i < Count; ++i) {
    auto* a = new vcl::TAction(Owner);
    a->SetName(Table[i].Name);
    a->SetCaption(Table[i].Caption);
    a->SetHint(Table[i].Hint);
    a->AutoCheck = Table[i].AutoCheck;
    a->SetActionList(List);
    Made(Table[i], a);
  }
}

// A time in seconds at the time precision: "0.000", "0.000000" or "0.000000000".
inline const char* SecondsFormat(uint8_t Precision) {
  return Precision == 1 ? "0.000000" : Precision == 2 ? "0.000000000" : "0.000";
}

// V rounded half up to 2 decimals, as the windows show deviations.
inline double RoundHalfUp2(double V) { return std::floor(V * 100 + 0.5) / 100; }
