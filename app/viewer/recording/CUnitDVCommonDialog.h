// Common windows (open, save, colour, ...) run centred over the window that opened them and kept
// inside the work area of that window's monitor.
//
// In the component model a common window is shown by its Execute, which fires its OnShow as the
// window appears. The runner takes that moment as its one-shot hook: it chains itself in front of
// the window's OnShow for the length of Execute, and on the first show places the window over its
// owner with CenterWindowOver, puts it on top and unhooks itself. The model's common windows have
// no size of their own, so the runner gives each kind the size of its usual window and keeps the
// placed rectangle (Bounds); owner windows are forms. Top-most windows are the forms that stay on
// top: they are made normal while the common window runs, so that it is not hidden behind them.
#pragma once

#include <vector>

#include "vcl/Dialogs.h"
#include "vcl/Forms.h"
#include "viewer/recording/CUnitDVDataFolders.h"

// The usual outer size of a common window of this kind (left and top 0): file windows 680 x 480,
// colour windows 454 x 338 (656 x 338 fully open), others 420 x 320.
TdvWindowRect CommonDialogSize(const vcl::TCommonDialog& Window);

// The work area of the monitor nearest to Area: the one it overlaps most, else the closest one
// (the primary monitor for an empty area). False when the screen has no monitors.
bool NearestWorkArea(const TdvWindowRect& Area, TdvWindowRect& WorkArea);

// Window moved (size unchanged) so that it is centred over Owner inside the work area of the
// monitor nearest to Owner; unchanged when the screen has no monitors.
TdvWindowRect CenterWindowOver(const TdvWindowRect& Owner, const TdvWindowRect& Window);

class TdvCommonDialog : public vcl::TObject {
 public:
  // OwnerWindow may be null: the window is then centred on the primary monitor's work area.
  TdvCommonDialog(vcl::TCustomForm* OwnerWindow, vcl::TCommonDialog& Window);
  ~TdvCommonDialog() override;

  // Runs the window modally with the show hook installed; returns the window's own result.
  // The hook is removed and stay-on-top forms restored also when the window raises.
  bool Execute();
  // The show hook: for the window's first show, places it over the owner, makes it top-most and
  // unhooks itself, so it acts once.
  void HookProc(vcl::TObject* Sender);

  vcl::TCustomForm* OwnerWindow() const { return FOwner; }
  vcl::TCommonDialog& Window() const { return FWindow; }
  // The window's rectangle: its usual size at 0, 0 until the hook placed it.
  const TdvWindowRect& Bounds() const { return FBounds; }
  bool TopMost() const { return FTopMost; }
  bool Hooked() const { return FHooked; }

 private:
  void LowerTopMosts();
  void RestoreTopMosts();

  vcl::TCustomForm* FOwner;
  vcl::TCommonDialog& FWindow;
  vcl::TNotifyEvent FPreviousOnShow;
  bool FHooked = false;
  bool FTopMost = false;
  TdvWindowRect FBounds;
  std::vector<vcl::TCustomForm*> FLowered;
};

// The window a common window opened now belongs to: the active form (the model's last active
// popup of the application, a modal form while one runs); null when no form is active.
vcl::TCustomForm* GetActiveOwnerWindow();

// Runs Window through a TdvCommonDialog owned by OwnerWindow, or by GetActiveOwnerWindow when
// none is given; true when the user confirmed.
bool ExecuteCommonDialog(vcl::TCommonDialog& Window, vcl::TCustomForm* OwnerWindow = nullptr);

// The runner of the common window being shown now (the innermost one); null when none runs.
const TdvCommonDialog* RunningCommonDialog();
