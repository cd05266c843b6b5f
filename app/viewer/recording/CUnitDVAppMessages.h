// The application's message filter: the application object's OnMessage event, run over every
// message of the GUI loop before it is dispatched. A filter that sets Handled keeps the message
// from its window. DispatchApplicationMessage is the filtered dispatch the loop performs.
#pragma once

#include "vcl/Forms.h"
#include "win/messages.h"

using TdvAppMessageEvent = vcl::TMessageEvent;

// The message filter of App (its OnMessage event); assign to install one.
TdvAppMessageEvent& ApplicationOnMessage(vcl::TApplication* App);
// Runs App's filter over Msg and dispatches the message to its window unless the filter handled
// it; returns true when the message was dispatched.
bool DispatchApplicationMessage(vcl::TApplication* App, win::MSG& Msg);
