/*
 * Links float sources to sinks and pushes values along those links. Each link is held twice, in
 * the source's sinks_ and in the sink's source_, and the source's Connect and Disconnect are the
 * only places that change either, with the sink's own methods delegating to them. Both sides are
 * updated before any notification goes out, so handlers see a consistent link.
 */
#include "pins/OWPins.h"

#include <algorithm>

namespace pins {

void ForwardNotification(TOWPin& Receiver, TOWNotification Notification, TOWPin* Other) {
  Receiver.Notification(Notification, Other);
}

// By now a subclass's part is already destroyed, so its Notification override is not reached for
// this pin; the sinks are still told.
TOWFloatSourcePin::~TOWFloatSourcePin() { DisconnectAll(); }

bool TOWFloatSourcePin::Connect(TOWFloatSinkPin* Sink) {
  if (!Sink) return false;
  // Reconnecting to the same source keeps the sink's place in the order and sends no notification.
  if (Sink->source_ == this) return true;
  if (Sink->source_) Sink->source_->Disconnect(Sink);
  sinks_.push_back(Sink);
  Sink->source_ = this;
  Notify(owConnected, Sink);
  Sink->Notify(owConnected, this);
  return true;
}

bool TOWFloatSourcePin::Disconnect(TOWFloatSinkPin* Sink) {
  auto it = std::find(sinks_.begin(), sinks_.end(), Sink);
  if (it == sinks_.end()) return false;
  sinks_.erase(it);
  Sink->source_ = nullptr;
  Notify(owDisconnected, Sink);
  Sink->Notify(owDisconnected, this);
  return true;
}

void TOWFloatSourcePin::DisconnectAll() {
  while (!sinks_.empty()) Disconnect(sinks_.back());
}

TOWFloatSinkPin* TOWFloatSourcePin::Sinks(int Index) const {
  return Index >= 0 && Index < SinkCount() ? sinks_[Index] : nullptr;
}

bool TOWFloatSourcePin::IsConnectedTo(const TOWFloatSinkPin* Sink) const {
  return std::find(sinks_.begin(), sinks_.end(), Sink) != sinks_.end();
}

void TOWFloatSourcePin::SetValue(double V) {
  value_ = V;
  if (sinks_.size() == 1) {
    // The usual case: nothing to walk, nothing to copy.
    sinks_.front()->Receive(V);
  } else if (!sinks_.empty()) {
    // A sink may disconnect while it receives: walk a copy, skipping those gone meanwhile. A few
    // sinks are copied on the stack, so pushing a value allocates nothing.
    constexpr size_t kOnStack = 8;
    TOWFloatSinkPin* onStack[kOnStack];
    std::vector<TOWFloatSinkPin*> onHeap;
    TOWFloatSinkPin** sinks = onStack;
    // The count is fixed before the walk, so a sink connected during the push waits for the next
    // value.
    const size_t n = sinks_.size();
    if (n <= kOnStack) {
      std::copy(sinks_.begin(), sinks_.end(), onStack);
    } else {
      onHeap = sinks_;
      sinks = onHeap.data();
    }
    for (size_t i = 0; i < n; ++i)
      if (IsConnectedTo(sinks[i])) sinks[i]->Receive(V);
  }
  Notify(owValue, nullptr);
}

TOWFloatSinkPin::~TOWFloatSinkPin() { Disconnect(); }

bool TOWFloatSinkPin::Connect(TOWFloatSourcePin* Source) {
  if (!Source) {
    Disconnect();
    return false;
  }
  return Source->Connect(this);
}

void TOWFloatSinkPin::Disconnect() {
  if (source_) source_->Disconnect(this);
}

void TOWFloatSinkPin::Receive(double V) {
  // Stored first, so both the notification handler and OnReceive already read the new value
  // through Value().
  value_ = V;
  Notify(owValue, source_);
  if (OnReceive) OnReceive(this, V);
}

}  // namespace pins
