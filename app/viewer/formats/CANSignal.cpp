#include "viewer/formats/CANSignal.h"

void TCANSignal::AddValueDescription(std::string Value, std::string Description) {
  auto e = std::make_unique<TCANSigEnum>();
  e->Value = std::move(Value);
  e->Description = std::move(Description);
  const std::string& key = e->Value;
  ValueDescriptions.Add(key, std::move(e));
}
