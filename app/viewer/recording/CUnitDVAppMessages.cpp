/*
 * Lets the application's filter see a message first; only one it leaves unhandled is translated
 * and dispatched.
 */
#include "viewer/recording/CUnitDVAppMessages.h"

TdvAppMessageEvent& ApplicationOnMessage(vcl::TApplication* App) { return App->OnMessage; }

bool DispatchApplicationMessage(vcl::TApplication* App, win::MSG& Msg) {
  if (App->FilterMessage(Msg)) return false;
  win::TranslateMessage(&Msg);
  win::DispatchMessage(&Msg);
  return true;
}
