// Simulated user input for headless tests and scripts: events arrive in the order a user's
// input produces them on the platform.
//
// PressKey: the control takes the focus, then KeyDown (the form's first when KeyPreview), the
// character's KeyPress (which may change or cancel it; the edit then changes its text and fires
// OnChange), KeyUp. Type does that for every character. Click: MouseDown, Click, MouseUp (a
// focusable control takes the focus first). Select: the user's choice of an entry (combo or list
// box, radio group, page control tab, tree node, grid row). Drag: a press, the pointer's moves
// with the left button held, and the release, delivered as the platform does (a drag and drop
// that a control begins takes the moves and the release, see vcl/Controls.h).
#pragma once

#include "vcl/Controls.h"

namespace vcl::user {

void PressKey(TWinControl& Control, Word Key, TShiftState Shift = {});
// One character as typed (Shift for capitals and shifted symbols).
void TypeChar(TWinControl& Control, char Ch);
void Type(TWinControl& Control, const String& Text);
void Click(TControl& Control, int X = 1, int Y = 1);
void DblClick(TControl& Control, int X = 1, int Y = 1);
// A right click: MouseDown and MouseUp of the right button, then the control's popup menu (when
// it pops up by itself) opens at the point, as the platform's context-menu message does.
void RightClick(TControl& Control, int X = 1, int Y = 1);
void Select(TControl& Control, int Index);
// The pointer moves to the point of the control (no button held unless Shift says so).
void MoveMouse(TControl& Control, int X, int Y, TShiftState Shift = {});
// A left-button drag from From to To, in the control's client coordinates (To may lie outside
// it: the control holds the mouse while the button is down): MouseDown at From, moves of at most
// 4 pixels along the straight line, the last at To, then MouseUp at To. Shift adds keys held
// throughout.
void Drag(TControl& Control, TPoint From, TPoint To, TShiftState Shift = {});
// The same drag ending over Target, To in Target's client coordinates.
void DragTo(TControl& Source, TPoint From, TControl& Target, TPoint To, TShiftState Shift = {});
// Moves the focus as the user's click or Tab would (OnExit, then OnEnter).
void Focus(TWinControl& Control);

}  // namespace vcl::user
