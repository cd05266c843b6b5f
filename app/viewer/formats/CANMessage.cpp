#include "viewer/formats/CANMessage.h"

TCANSignal* TCANMessage::AddSignal(std::string Name) {
  auto s = std::make_unique<TCANSignal>();
  s->Name = Name;
  s->MessageID = ID;
  s->MessageDLC = DLC;
  s->Message = this;
  return Signals.Add(std::move(Name), std::move(s));
}

void TCANMessage::ClearSignals() {
  Signals.Clear();
  AttrValues.Clear();
}
