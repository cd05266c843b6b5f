/*
 * Stores the first description given for each value text, using Value as key before moving it.
 */
#include "viewer/formats/DBCEnvVar.h"

void TDBCEnvVar::AddValueDescription(std::string Value, std::string Description) {
  if (ValueDescriptions.FindFirst(Value)) return;
  TCANSigEnum* e = ValueDescriptions.Emplace(Value);
  e->Value = std::move(Value);
  e->Description = std::move(Description);
}
