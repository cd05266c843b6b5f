#include "viewer/formats/DBCEnvVar.h"

void TDBCEnvVar::AddValueDescription(std::string Value, std::string Description) {
  if (ValueDescriptions.FindFirst(Value)) return;
  auto e = std::make_unique<TCANSigEnum>();
  e->Value = Value;
  e->Description = std::move(Description);
  ValueDescriptions.Add(std::move(Value), std::move(e));
}
