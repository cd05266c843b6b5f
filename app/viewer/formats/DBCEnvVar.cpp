#include "viewer/formats/DBCEnvVar.h"

void TDBCEnvVar::AddValueDescription(std::string Value, std::string Description) {
  if (ValueDescriptions.FindFirst(Value)) return;
  auto e = std::make_unique<TCANSigEnum>();
  e->Value = std::move(Value);
  e->Description = std::move(Description);
  const std::string& key = e->Value;
  ValueDescriptions.Add(key, std::move(e));
}
