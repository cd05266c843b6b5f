// Float pins: a source pin pushes double values to the sink pins connected to it.
//
// A sink has at most one source; connecting it elsewhere leaves the old source first. A source
// keeps its sinks in connection order. Pushing a value stores it in the source and hands it to
// every sink (Receive, then the sink's OnReceive). Freeing either end disconnects it.
//
// Notifications (connected, disconnected, value) go to each pin through its dispatch function;
// ForwardNotification, the usual one, hands them to the pin's own Notification handler. A pin
// made without a dispatch function gets none.
#pragma once

#include <functional>
#include <vector>

#include "vcl/Components.h"

namespace pins {

enum TOWNotification { owConnected, owDisconnected, owValue };

class TOWPin;
using TOWDispatch = void (*)(TOWPin& Receiver, TOWNotification Notification, TOWPin* Other);
// Hands a notification to the receiving pin's own handler.
void ForwardNotification(TOWPin& Receiver, TOWNotification Notification, TOWPin* Other);

class TOWPin : public vcl::TPersistent {
 public:
  TOWPin(vcl::TComponent* Owner, TOWDispatch Dispatch) : owner_(Owner), dispatch_(Dispatch) {}
  TOWPin(const TOWPin&) = delete;
  TOWPin& operator=(const TOWPin&) = delete;
  vcl::TComponent* Owner() const { return owner_; }
  // The pin's own handler of notifications; the base ignores them.
  virtual void Notification(TOWNotification, TOWPin* /*Other*/) {}

 protected:
  void Notify(TOWNotification N, TOWPin* Other) {
    if (dispatch_) dispatch_(*this, N, Other);
  }

 private:
  vcl::TComponent* owner_;
  TOWDispatch dispatch_;
};

class TOWFloatSinkPin;

class TOWFloatSourcePin : public TOWPin {
 public:
  explicit TOWFloatSourcePin(vcl::TComponent* Owner, TOWDispatch Dispatch = ForwardNotification)
      : TOWPin(Owner, Dispatch) {}
  ~TOWFloatSourcePin() override;

  // True when the sink is connected here afterwards.
  bool Connect(TOWFloatSinkPin* Sink);
  // False when the sink was not connected here.
  bool Disconnect(TOWFloatSinkPin* Sink);
  void DisconnectAll();
  int SinkCount() const { return static_cast<int>(sinks_.size()); }
  TOWFloatSinkPin* Sinks(int Index) const;
  bool IsConnectedTo(const TOWFloatSinkPin* Sink) const;

  double Value() const { return value_; }
  // Stores the value and pushes it to every sink, first connected first.
  void SetValue(double V);

 private:
  friend class TOWFloatSinkPin;
  std::vector<TOWFloatSinkPin*> sinks_;
  double value_ = 0;
};

using TOWFloatReceiveEvent = std::function<void(TOWFloatSinkPin* Sender, double Value)>;

class TOWFloatSinkPin : public TOWPin {
 public:
  explicit TOWFloatSinkPin(vcl::TComponent* Owner, TOWDispatch Dispatch = ForwardNotification)
      : TOWPin(Owner, Dispatch) {}
  ~TOWFloatSinkPin() override;

  TOWFloatSourcePin* SourcePin() const { return source_; }
  bool IsConnected() const { return source_ != nullptr; }
  bool Connect(TOWFloatSourcePin* Source);
  void Disconnect();
  // The value last received (0 before any).
  double Value() const { return value_; }
  TOWFloatReceiveEvent OnReceive;

 protected:
  // A value pushed by the source; the base stores it and fires OnReceive.
  virtual void Receive(double V);

 private:
  friend class TOWFloatSourcePin;
  TOWFloatSourcePin* source_ = nullptr;
  double value_ = 0;
};

}  // namespace pins
