// Internal: menus on the screen (MenuBindings.cpp).
#pragma once

#include <QPoint>

#include <functional>
#include <string>

#include "vcl/Menus.h"
#include "vclqt/Widgetset.h"

class QMenuBar;

namespace vclqt {

// Runs a user action on the model as the bindings do (exceptions to the application's
// handler, then the screen brought in line).
void RunUserAction(const std::function<void()>& Action);
// What the item tree shows (captions, states, shortcuts); equal signatures need no rebuild.
std::string MenuSignature(const vcl::TMenuItem* Item);
// Replaces the bar's entries with the menu's visible items (null: empty).
void BuildMenuBar(QMenuBar* Bar, vcl::TMainMenu* Menu);
// The model's Popup (OnPopup) for Control, then the menu at the global point until closed.
void ShowPopupMenu(vcl::TPopupMenu* Menu, vcl::TControl* Control, const QPoint& Global);
// Shows the menu's visible items at the screen point until closed (the model's popup hook:
// every Popup the model runs, a right click's or the program's own).
void ExecPopupMenu(vcl::TPopupMenu& Menu, int X, int Y);

}  // namespace vclqt
