/*
 * Runs the progress window of a long operation on the thread that does the work, and mirrors its
 * state to the taskbar button. Start or StartDual sets the ranges and, the first time, disables
 * the owner and shows the hourglass; the position setters then feed UpdateBar, which decides when
 * to show, repaint and pump messages; Finish undoes the setup. An abort is confirmed inside such a
 * pump and sets FAborted, after which position updates return at once. TOperationProgress ties one
 * window to a scope and publishes it in CurrentProgressWindow.
 */
#include "viewer/export/Progress.h"

#include <cmath>

#include "vcl/Dialogs.h"
#include "win/clock.h"

TfrmProgress* CurrentProgressWindow = nullptr;

namespace {

// The taskbar interface of this platform: a state and a value kept for the program's button.
struct TTaskbarStandIn {
  bool Available = true;
  int State = 0;
  uint64_t Completed = 0, Total = 0;
};
TTaskbarStandIn& Taskbar() {
  static TTaskbarStandIn t;
  return t;
}

constexpr uint64_t kShowAfterMs = 1000, kRepaintMs = 300, kPumpMs = 1000;
constexpr int32_t kPixelStep = 19;

}  // namespace

bool InitTaskbarProgress() { return Taskbar().Available; }
bool TaskbarProgressAvailable() { return Taskbar().Available; }

bool SetTaskbarProgressState(int State) {
  if (!Taskbar().Available) return false;
  // States 1 to 4 are kept as given; any other value is stored as 0.
  switch (State) {
    case 1:
    case 2:
    case 3:
    case 4:
      Taskbar().State = State;
      break;
    default:
      Taskbar().State = 0;
      break;
  }
  return true;
}

bool SetTaskbarProgressValue(uint64_t Completed, uint64_t Total) {
  if (!Taskbar().Available) return false;
  Taskbar().Completed = Completed;
  Taskbar().Total = Total;
  return true;
}

void SetTaskbarInterfaceAvailable(bool Value) { Taskbar().Available = Value; }
int TaskbarProgressState() { return Taskbar().State; }
uint64_t TaskbarProgressCompleted() { return Taskbar().Completed; }

TfrmProgress::TfrmProgress(vcl::TComponent* AOwner) : vcl::TForm(AOwner) {
  SetName("frmProgress");
  SetCaption("frmProgress");
  SetBorderStyle(vcl::bsToolWindow);
  BorderIcons = {};
  FormStyle = vcl::fsStayOnTop;
  Position = vcl::poMainFormCenter;
  SetClientWidth(345);
  SetClientHeight(41);
  pnlProgress = new vcl::TPanel(this);
  pnlProgress->SetName("pnlProgress");
  pnlProgress->SetParent(this);
  pnlProgress->SetAlign(vcl::alClient);
  pnlProgress->SetBounds(0, 0, 345, 41);
  progressSimple = new vcl::TProgressBar(this);
  progressSimple->SetName("progressSimple");
  progressSimple->SetParent(pnlProgress);
  progressSimple->SetBounds(8, 8, 329, 25);
  progressMain = new vcl::TProgressBar(this);
  progressMain->SetName("progressMain");
  progressMain->SetParent(pnlProgress);
  progressMain->SetBounds(8, 8, 329, 17);
  progressMain->SetVisible(false);
  pnlAbort = new vcl::TPanel(this);
  pnlAbort->SetName("pnlAbort");
  pnlAbort->SetParent(this);
  pnlAbort->SetWidth(85);
  pnlAbort->SetVisible(false);
  btnAbort = new vcl::TButton(this);
  btnAbort->SetName("btnAbort");
  btnAbort->SetParent(pnlAbort);
  btnAbort->SetCaption("Abort");
  btnAbort->OnClick = [this](vcl::TObject*) { RequestAbort(); };
  // A close request counts as an abort request and is itself refused, so the form outlives it and
  // RequestAbort does the hiding.
  OnCloseQuery = [this](vcl::TObject*, bool& CanClose) {
    RequestAbort();
    CanClose = false;
  };
  // Index 0 is the simple bar, index 1 the main one; UpdateBar's choice of the taskbar's bar
  // relies on this order.
  FBars[0].Bar = progressSimple;
  FBars[1].Bar = progressMain;
  SetOnCancel(nullptr);
}

TfrmProgress::~TfrmProgress() {
  if (CurrentProgressWindow == this) CurrentProgressWindow = nullptr;
}

void TfrmProgress::ResetBar(TBarRecord& R, int64_t Maximum) {
  R.Bar->SetMin(0);
  // The bar takes an int, so a larger Maximum is capped at INT32_MAX and a negative one becomes 0,
  // for which UpdateBar draws nothing.
  R.Bar->SetMax(static_cast<int>(std::max<int64_t>(0, std::min<int64_t>(Maximum, INT32_MAX))));
  R.Bar->SetPosition(0);
  R.Position = 0;
  R.LastPixel = 0;
}

void TfrmProgress::Start(const std::string& Text, int64_t Maximum) {
  if (FAborted) return;
  SetCaption(Text);
  ResetBar(FBars[0], Maximum);
  Max = Maximum;
  Position = 0;
  // A further Start only changes caption and range: running BeginProgress again would save the
  // already disabled owner and the hourglass as the state to restore.
  if (!Started) {
    SetSingleMode(true);
    BeginProgress();
  }
}

void TfrmProgress::StartDual(const std::string& Text, int64_t Max1, int64_t Max2) {
  if (FAborted) return;
  SetCaption(Text);
  ResetBar(FBars[0], Max1);
  ResetBar(FBars[1], Max2);
  Max = Max1;
  Position = 0;
  if (!Started) {
    SetSingleMode(false);
    BeginProgress();
  }
}

void TfrmProgress::BeginProgress() {
  Started = true;
  if (vcl::TControl* owner = dynamic_cast<vcl::TControl*>(Owner())) {
    FOwnerWasEnabled = owner->Enabled();
    owner->SetEnabled(false);
  }
  if (FTaskBarMode) SetTaskbarProgressState(2);
  FStartTick = win::GetTickCount64();
  for (auto& b : FBars) b.LastRepaint = b.LastPump = FStartTick;
  if (vcl::Screen != nullptr) {
    FSavedCursor = vcl::Screen->Cursor;
    vcl::Screen->Cursor = vcl::crHourGlass;
  }
}

void TfrmProgress::UpdateBar(TBarRecord& R) {
  if (FAborted) return;
  const uint64_t now = win::GetTickCount64();
  // The window appears only at an update more than a second after the start, so short operations
  // never flash it.
  if (!Visible() && now - FStartTick > kShowAfterMs) {
    Show();
    if (vcl::Application) vcl::Application->ProcessMessages();
  }
  const int max = R.Bar->Max();
  if (max != 0) {
    if (R.Position > max) R.Position = max;
    const auto pixel =
        static_cast<int32_t>(std::lround(static_cast<double>(R.Position) * R.Bar->Width() / max));
    // Repaints when enough time has passed or the bar's end moved more than 19 pixels: with width
    // 329 and maximum 1000, position 59 gives pixel 19 and waits, position 60 gives 20 and paints.
    if (now - R.LastRepaint > kRepaintMs || std::abs(pixel - R.LastPixel) > kPixelStep) {
      R.LastRepaint = now;
      R.LastPixel = pixel;
      if (R.Bar->Position() != R.Position) {
        R.Bar->SetPosition(static_cast<int>(R.Position));
        // The taskbar follows the only bar in single mode and the main bar in dual mode.
        const bool taskbarBar = FSingleMode ? &R == &FBars[0] : &R == &FBars[1];
        if (FTaskBarMode && taskbarBar)
          SetTaskbarProgressValue(static_cast<uint64_t>(R.Bar->Position()),
                                  static_cast<uint64_t>(max));
      }
      ++Repaints;
    }
  }
  if (now - R.LastPump > kPumpMs && Visible()) {
    // Stamped before pumping, so an update made by a handler does not pump this bar again. The
    // abort button is served here, so FAborted may be set on return.
    R.LastPump = now;
    if (vcl::Application) vcl::Application->ProcessMessages();
  }
}

void TfrmProgress::Step() {
  if (FAborted) return;
  ++FBars[0].Position;
  Position = FBars[0].Position;
  UpdateBar(FBars[0]);
}

void TfrmProgress::StepWithText(const std::string& Text) {
  Step();
  // Checked again because Step may have pumped messages and taken an abort.
  if (!FAborted && !Text.empty()) SetCaption(Text);
}

void TfrmProgress::SetPosition(int64_t Value) {
  if (FAborted) return;
  try {
    FBars[0].Position = Value;
    Position = Value;
    // An exception from the update is dropped here, so the caller's work goes on.
    UpdateBar(FBars[0]);
  } catch (...) {
  }
}

void TfrmProgress::SetMainPosition(int64_t Value) {
  if (FAborted) return;
  try {
    FBars[1].Position = Value;
    UpdateBar(FBars[1]);
  } catch (...) {
  }
}

void TfrmProgress::Finish() {
  Finished = true;
  // Runs after an abort too, since FAborted is not consulted; without a Start there is no saved
  // state, and owner and cursor stay untouched.
  if (vcl::TControl* owner = dynamic_cast<vcl::TControl*>(Owner()))
    if (Started) owner->SetEnabled(FOwnerWasEnabled);
  if (FTaskBarMode) SetTaskbarProgressState(0);
  if (Started && vcl::Screen != nullptr) vcl::Screen->Cursor = FSavedCursor;
  Hide();
}

TOperationProgress::TOperationProgress()
    : TOperationProgress(vcl::Application ? vcl::Application->MainForm() : nullptr) {}

TOperationProgress::TOperationProgress(vcl::TComponent* Owner)
    : FWindow(std::make_unique<TfrmProgress>(Owner)), FPrevious(CurrentProgressWindow) {
  CurrentProgressWindow = FWindow.get();
}

TOperationProgress::~TOperationProgress() {
  Finish();
  // Destroying the window clears CurrentProgressWindow if it still points there; null is therefore
  // the sign that the previous one may be put back.
  FWindow.reset();
  // An operation run inside another one gives the outer one its window back.
  if (CurrentProgressWindow == nullptr) CurrentProgressWindow = FPrevious;
}

void TOperationProgress::Finish() {
  // An explicit Finish followed by the destructor restores the owner only once.
  if (!FWindow->Finished) FWindow->Finish();
}

void TfrmProgress::SetSingleMode(bool Value) {
  FSingleMode = Value;
  const int width = pnlProgress->Width() > 16 ? pnlProgress->Width() : 345;
  if (Value) {
    SetClientHeight(41);
    progressMain->SetVisible(false);
  } else {
    SetClientHeight(66);
    progressMain->SetVisible(true);
    progressMain->SetBounds(8, 8, width - 16, 17);
  }
  const int height = Value ? 41 : 66;
  // In dual mode the top is 66 - 33 = 33, eight pixels below the main bar, which ends at 25; in
  // single mode it is 41 - 33 = 8.
  progressSimple->SetBounds(8, height - 33, width - 16, 25);
}

void TfrmProgress::SetTaskBarMode(bool Value) {
  FTaskBarMode = Value;
  SetTaskbarProgressState(Value ? 2 : 0);
}

// The handler decides whether aborting is offered at all: without one, button and system menu are
// gone and RequestAbort does nothing.
void TfrmProgress::SetOnCancel(TOnProgressCancel Value) {
  FOnCancel = std::move(Value);
  const bool given = static_cast<bool>(FOnCancel);
  pnlAbort->SetVisible(given);
  FHasSystemMenu = given;
  BorderIcons = given ? vcl::TBorderIcons{vcl::biSystemMenu} : vcl::TBorderIcons{};
}

void TfrmProgress::RequestAbort() {
  if (FAborted || !FOnCancel) return;
  if (vcl::MessageDlg("Are you sure you want to abort the process?", vcl::mtConfirmation,
                      vcl::mbYesNo, 0) != vcl::mrYes)
    return;
  // Set before the callback, so progress calls made from it are already ignored.
  FAborted = true;
  Hide();
  FOnCancel();
}
