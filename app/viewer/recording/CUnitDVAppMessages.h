// The application's message filter: an OnMessage-style slot of the application object, run over
// every message of the GUI loop before it is dispatched. A filter that sets Handled keeps the
// message from its window. The component model's application object has no such event yet, so
// the slot lives here, keyed by the application object, and DispatchApplicationMessage is the
// filtered dispatch the application's loop performs for each message it takes.
#pragma once

#include <functional>

#include "win/messages.h"

namespace vcl {
class TApplication;
}

using TdvAppMessageEvent = std::function<void(win::MSG& Msg, bool& Handled)>;

// The message filter of App (empty when none is installed); assign to install one.
TdvAppMessageEvent& ApplicationOnMessage(vcl::TApplication* App);
// Runs App's filter over Msg and dispatches the message to its window unless the filter handled
// it; returns true when the message was dispatched.
bool DispatchApplicationMessage(vcl::TApplication* App, win::MSG& Msg);
