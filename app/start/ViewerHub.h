// The viewer hub as the program body needs it: created before the main window with no owner,
// never freed, its keep-emptied-scope flag set. The hub itself is the viewer workspace's
// TfrmGlobal; the program body reaches it through this small interface.
#pragma once

#include "vcl/Forms.h"

class IViewerHub {
 public:
  virtual ~IViewerHub() = default;
  virtual vcl::TCustomForm* Form() = 0;
  // True: a scope frame whose last file root is removed stays open.
  virtual bool KeepEmptiedScope() const = 0;
  virtual void SetKeepEmptiedScope(bool Value) = 0;
};

// Creates the process's hub (Owner = nil); it lives until the process ends. A second call gives
// the same hub.
IViewerHub& CreateViewerHub();
// The hub, null before CreateViewerHub.
IViewerHub* ViewerHub();
