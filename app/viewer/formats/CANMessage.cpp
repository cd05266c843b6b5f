#include "viewer/formats/CANMessage.h"

TCANSignal* TCANMessage::AddSignal(std::string Name) {
  auto s = std::make_unique<TCANSignal>();
  s->Name = std::move(Name);
  s->MessageID = ID;
  s->MessageDLC = DLC;
  s->Message = this;
  const std::string& key = s->Name;
  return Signals.Add(key, std::move(s));
}

void TCANMessage::ClearSignals() {
  Signals.Clear();
  AttrValues.Clear();
}
