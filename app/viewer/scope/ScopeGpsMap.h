// The GPS map panel of a scope frame as the frame's other paths reach it: the cursors, the
// recording tab switch and the recording explorer call it without knowing the browser behind it.
#pragma once

class IScopeGpsMap {
 public:
  virtual ~IScopeGpsMap() = default;
  // The panel is switched on (the route navigator is checked).
  virtual bool Shown() const = 0;
  // Switches the panel on or off, as the route navigator's button does.
  virtual void Show(bool Value) = 0;
  // The frame restored its view (another recording, a template): while shown, the route is
  // drawn again and the map fitted to it.
  virtual void Refresh() = 0;
  // The recording tab changed: while shown, the map is cleared and the tab's route drawn; the
  // panel goes off when the tab has none.
  virtual void TabChanged() = 0;
  // A cursor was released, or the cursors were switched on: the map's cursors follow.
  virtual void SyncCursors() = 0;
  // The cursors were switched off: the map's cursors go.
  virtual void RemoveCursors() = 0;
};
