/*
 * Creates signals that carry copies of their message's identifier and DLC, and empties the
 * message.
 */
#include "viewer/formats/CANMessage.h"

TCANSignal* TCANMessage::AddSignal(std::string Name) {
  TCANSignal* s = Signals.Emplace(Name);
  s->Name = std::move(Name);
  s->MessageID = ID;
  s->MessageDLC = DLC;
  s->Message = this;
  return s;
}

void TCANMessage::ClearSignals() {
  Signals.Clear();
  AttrValues.Clear();
}
