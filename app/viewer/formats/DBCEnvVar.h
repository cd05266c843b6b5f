// An environment variable of a CAN database.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "viewer/formats/CANSignal.h"

// Types of an environment variable.
enum : uint8_t { evtInteger = 0, evtFloat = 1, evtString = 2, evtData = 3 };

class TDBCEnvVar : public vcl::TObject {
 public:
  std::string Name;
  uint8_t Type = evtInteger;
  double InitialValue = 0;
  double Minimum = 0;
  double Maximum = 0;
  int32_t DataLength = 0;  // type data only
  std::string Unit;
  uint8_t Readable = 0;
  uint8_t Writable = 0;
  std::vector<std::string> AccessNodes;
  TDBCNamedList<TCANSigEnum> ValueDescriptions;  // keyed by value text, no duplicate values
  std::string Comment;
  TDBCAttrValueList AttrValues;

  void SetName(std::string V) { Name = std::move(V); }
  void SetType(uint8_t V) { Type = V; }
  void SetUnit(std::string V) { Unit = std::move(V); }
  // Ignored when the value already has a description.
  void AddValueDescription(std::string Value, std::string Description);
  int GetValueDescriptionCount() const { return ValueDescriptions.Count(); }
  TCANSigEnum* GetValueDescription(int Index) const { return ValueDescriptions.Get(Index); }
};
