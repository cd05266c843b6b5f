/*
 * Appends value descriptions, keyed by the value text before it is moved.
 */
#include "viewer/formats/CANSignal.h"

void TCANSignal::AddValueDescription(std::string Value, std::string Description) {
  TCANSigEnum* e = ValueDescriptions.Emplace(Value);
  e->Value = std::move(Value);
  e->Description = std::move(Description);
}
