#include "viewer/formats/CANSignal.h"

void TCANSignal::AddValueDescription(std::string Value, std::string Description) {
  auto e = std::make_unique<TCANSigEnum>();
  e->Value = Value;
  e->Description = std::move(Description);
  ValueDescriptions.Add(std::move(Value), std::move(e));
}
