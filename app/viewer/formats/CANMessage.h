// A CAN message of a database: identifier, length, transmitter and its signals.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "viewer/formats/CANSignal.h"

class TCANMessage : public vcl::TObject {
 public:
  std::string Name;
  // As the program looks messages up: a file identifier masked to 29 bits unless raw
  // identifiers are on.
  int32_t ID = 0;
  // The frame is an extended (29-bit) one: bit 31 of the identifier in the file. The writer
  // sets bit 31 from this flag, since an extended frame may have a small identifier.
  bool Extended = false;
  uint8_t DLC = 8;
  std::string Transmitter;  // empty: none
  TDBCNamedList<TCANSignal> Signals;
  std::string Comment;
  TDBCAttrValueList AttrValues;

  void SetName(std::string V) { Name = std::move(V); }
  // Signals keep their own copies of identifier and DLC; these setters leave them alone.
  void SetID(int32_t V) { ID = V; }
  void SetExtended(bool V) { Extended = V; }
  void SetDLC(uint8_t V) { DLC = V; }
  void SetTransmitter(std::string V) { Transmitter = std::move(V); }
  void SetComment(std::string V) { Comment = std::move(V); }

  // A new signal named Name with this message's identifier and DLC, appended.
  TCANSignal* AddSignal(std::string Name);
  int GetSignalCount() const { return Signals.Count(); }
  TCANSignal* GetSignal(int Index) const { return Signals.Get(Index); }
  // The first signal named exactly Name (case counts), or null.
  TCANSignal* FindSignal(std::string_view Name) const { return Signals.FindFirst(Name); }
  // Frees every signal and every attribute value of the message.
  void ClearSignals();
};
