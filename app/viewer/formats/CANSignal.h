// A signal of a CAN message: bit position, byte order, scaling, multiplexing and value
// descriptions.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "viewer/formats/DBCAttribute.h"
#include "viewer/formats/DBCNamedList.h"
#include "viewer/formats/DBCStrings.h"

class TCANMessage;

// One value description: the raw value as text and what it means.
class TCANSigEnum : public vcl::TObject {
 public:
  std::string Value;
  std::string Description;
  void SetValue(std::string V) { Value = std::move(V); }
  void SetDescription(std::string V) { Description = std::move(V); }
};

// Multiplexing kinds.
enum : uint8_t { smkPlain = 0, smkSwitch = 1, smkMultiplexed = 2 };
// Byte orders: Intel is little-endian ("@1" in a file), Motorola big-endian ("@0").
enum : uint8_t { sboIntel = 0, sboMotorola = 1 };
// Value types.
enum : uint8_t { svtUnsigned = 0, svtSigned = 1, svtSingle = 2, svtDouble = 3 };

class TCANSignal : public vcl::TObject {
 public:
  uint8_t MultiplexKind = smkPlain;
  std::string Name;
  int32_t StartBit = 0;
  int32_t BitLength = 8;
  uint8_t ByteOrder = sboMotorola;
  uint8_t ValueType = svtUnsigned;
  std::string Unit;
  double Factor = 1;
  double Offset = 0;
  double Minimum = 0;
  double Maximum = 255;
  TDBCStrings Receivers;
  std::string Comment;
  TDBCNamedList<TCANSigEnum> ValueDescriptions;  // keyed by value text, duplicates allowed
  int32_t MessageID = 0;                         // copy of the message's identifier
  int32_t MultiplexValue = 0;                    // the number after "m"
  uint8_t MessageDLC = 8;                        // copy of the message's DLC
  TCANMessage* Message = nullptr;                // owning message (not owned)
  TDBCAttrValueList AttrValues;

  void SetName(std::string V) { Name = std::move(V); }
  void SetStartBit(int32_t V) { StartBit = V; }
  void SetBitLength(int32_t V) { BitLength = V; }
  void SetByteOrder(uint8_t V) { ByteOrder = V; }
  void SetValueType(uint8_t V) { ValueType = V; }
  void SetUnit(std::string V) { Unit = std::move(V); }
  void SetFactor(double V) { Factor = V; }
  void SetOffset(double V) { Offset = V; }
  void SetMinimum(double V) { Minimum = V; }
  void SetMaximum(double V) { Maximum = V; }
  void SetComment(std::string V) { Comment = std::move(V); }
  void SetMessageID(int32_t V) { MessageID = V; }
  void SetMessageDLC(uint8_t V) { MessageDLC = V; }

  // Appends a description; the same value may be described more than once.
  void AddValueDescription(std::string Value, std::string Description);
  int GetValueDescriptionCount() const { return ValueDescriptions.Count(); }
  TCANSigEnum* GetValueDescription(int Index) const { return ValueDescriptions.Get(Index); }
};
