// TfrmProgress: the progress window of long viewer operations, with a step bar, an optional
// overall bar and an optional Abort button, and the same progress on the taskbar button on
// request. It stays hidden for the first second, so short operations never show it, and
// repaints at most every 300 ms unless its bar moved by 20 pixels or more.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "vcl/ComCtrls.h"
#include "vcl/Controls.h"
#include "vcl/ExtCtrls.h"
#include "vcl/Forms.h"
#include "vcl/StdCtrls.h"

using TOnProgressCancel = std::function<void()>;

class TfrmProgress : public vcl::TForm {
 public:
  explicit TfrmProgress(vcl::TComponent* AOwner);
  ~TfrmProgress() override;

  void Start(const std::string& Caption, int64_t Maximum);
  void StartDual(const std::string& Caption, int64_t Max1, int64_t Max2);
  void Step();
  void StepIt() { Step(); }
  void StepWithText(const std::string& Text);
  void SetPosition(int64_t Value);
  void SetMainPosition(int64_t Value);
  void Finish();

  bool GetSingleMode() const { return FSingleMode; }
  void SetSingleMode(bool Value);
  bool GetTaskBarMode() const { return FTaskBarMode; }
  void SetTaskBarMode(bool Value);
  const TOnProgressCancel& GetOnCancel() const { return FOnCancel; }
  void SetOnCancel(TOnProgressCancel Value);
  // The close request (Abort button or close button): asks before aborting.
  void RequestAbort();
  bool IsAborted() const { return FAborted; }
  bool IsStarted() const { return Started; }
  bool HasCloseButton() const { return FHasSystemMenu; }

  vcl::TPanel* pnlProgress = nullptr;
  vcl::TProgressBar* progressSimple = nullptr;
  vcl::TProgressBar* progressMain = nullptr;
  vcl::TPanel* pnlAbort = nullptr;
  vcl::TButton* btnAbort = nullptr;
  // Kept for the hub's callers: the step bar's maximum and the position asked for.
  int64_t Max = 0;
  int64_t Position = 0;
  bool Started = false, Finished = false;
  int Repaints = 0;  // bar repaints so far

 private:
  struct TBarRecord {
    vcl::TProgressBar* Bar = nullptr;
    uint64_t LastRepaint = 0, LastPump = 0;
    int64_t Position = 0;
    int32_t LastPixel = 0;
  };
  void BeginProgress();
  void UpdateBar(TBarRecord& Record);
  void ResetBar(TBarRecord& Record, int64_t Maximum);

  bool FSingleMode = true, FTaskBarMode = false, FAborted = false;
  bool FOwnerWasEnabled = true;
  bool FHasSystemMenu = false;
  uint64_t FStartTick = 0;
  vcl::TCursor FSavedCursor = vcl::crDefault;
  TOnProgressCancel FOnCancel;
  TBarRecord FBars[2];
};

// The progress window an operation has declared current; cleared when it is destroyed.
extern TfrmProgress* CurrentProgressWindow;

// The progress window of one operation: made with its owner (the main form unless given), the
// current progress window while it lives, finished and freed on every way out of the operation.
class TOperationProgress {
 public:
  TOperationProgress();
  explicit TOperationProgress(vcl::TComponent* Owner);
  ~TOperationProgress();
  TOperationProgress(const TOperationProgress&) = delete;
  TOperationProgress& operator=(const TOperationProgress&) = delete;
  TfrmProgress* operator->() const { return FWindow.get(); }
  TfrmProgress* Window() const { return FWindow.get(); }
  // Finishes the window (once): the owner is enabled again and the window hidden.
  void Finish();

 private:
  std::unique_ptr<TfrmProgress> FWindow;
  TfrmProgress* FPrevious = nullptr;
};

// Taskbar progress of the program's button.
bool InitTaskbarProgress();
bool TaskbarProgressAvailable();
bool SetTaskbarProgressState(int State);
bool SetTaskbarProgressValue(uint64_t Completed, uint64_t Total);
// For tests: a system without the taskbar interface, and the state the taskbar shows.
void SetTaskbarInterfaceAvailable(bool Value);
int TaskbarProgressState();
uint64_t TaskbarProgressCompleted();
