/*
 * Runs a common window modally and, at its first show, works out a centred rectangle for it.
 * ExecuteCommonDialog builds a runner on the stack; Execute lowers the stay-on-top forms, chains
 * the show hook and enters the window's own loop. HookProc then turns the usual size in FBounds
 * into a placed rectangle. Leaving Execute undoes the hook and the lowering, and the list behind
 * Running lets RunningCommonDialog find the innermost of nested runners.
 */
#include "viewer/recording/CUnitDVCommonDialog.h"

#include <algorithm>
#include <cstdint>
#include <exception>

namespace {

std::vector<TdvCommonDialog*>& Running() {
  static std::vector<TdvCommonDialog*> running;
  return running;
}

TdvWindowRect FromRect(const vcl::TRect& R) { return {R.Left, R.Top, R.Right, R.Bottom}; }

// Shared area of two rectangles; those that only touch count as 0, and the sign check keeps two
// negative sides from multiplying to a positive area.
int64_t Overlap(const TdvWindowRect& A, const TdvWindowRect& B) {
  const int64_t w = std::min(A.Right, B.Right) - std::max(A.Left, B.Left);
  const int64_t h = std::min(A.Bottom, B.Bottom) - std::max(A.Top, B.Top);
  return w > 0 && h > 0 ? w * h : 0;
}

// Squared distance between the nearest edges, which is enough for comparing: gaps of 30 and 40
// give 2500. An axis on which the two overlap adds 0.
int64_t SquaredGap(const TdvWindowRect& A, const TdvWindowRect& B) {
  const int64_t dx = std::max<int64_t>({0, int64_t{A.Left} - B.Right, int64_t{B.Left} - A.Right});
  const int64_t dy = std::max<int64_t>({0, int64_t{A.Top} - B.Bottom, int64_t{B.Top} - A.Bottom});
  return dx * dx + dy * dy;
}

}  // namespace

TdvWindowRect CommonDialogSize(const vcl::TCommonDialog& Window) {
  if (dynamic_cast<const vcl::TOpenDialog*>(&Window)) return {0, 0, 680, 480};
  if (const auto* colour = dynamic_cast<const vcl::TColorDialog*>(&Window))
    return {0, 0, colour->Options.Contains(vcl::cdFullOpen) ? 656 : 454, 338};
  return {0, 0, 420, 320};
}

bool NearestWorkArea(const TdvWindowRect& Area, TdvWindowRect& WorkArea) {
  const int count = vcl::Screen ? vcl::Screen->MonitorCount() : 0;
  if (count == 0) return false;
  int best = 0;
  if (Area.Width() <= 0 || Area.Height() <= 0) {
    for (int i = 0; i < count; ++i)
      if (vcl::Screen->Monitors(i).Primary) {
        best = i;
        break;
      }
  } else {
    // Starting at -1 lets the first monitor win even without overlap, so best and bestGap hold
    // real values before gaps are compared.
    int64_t bestOverlap = -1, bestGap = 0;
    for (int i = 0; i < count; ++i) {
      const TdvWindowRect bounds = FromRect(vcl::Screen->Monitors(i).BoundsRect);
      const int64_t overlap = Overlap(Area, bounds), gap = SquaredGap(Area, bounds);
      if (overlap > bestOverlap || (overlap == 0 && bestOverlap == 0 && gap < bestGap)) {
        best = i;
        bestOverlap = overlap;
        bestGap = gap;
      }
    }
  }
  WorkArea = FromRect(vcl::Screen->Monitors(best).WorkareaRect);
  return true;
}

TdvWindowRect CenterWindowOver(const TdvWindowRect& Owner, const TdvWindowRect& Window) {
  TdvWindowRect work;
  if (!NearestWorkArea(Owner, work)) return Window;
  int x = 0, y = 0;
  CenterWindowOver(work, Owner, Window, x, y);
  return {x, y, x + Window.Width(), y + Window.Height()};
}

TdvCommonDialog::TdvCommonDialog(vcl::TCustomForm* OwnerWindow, vcl::TCommonDialog& Window)
    : FOwner(OwnerWindow), FWindow(Window), FBounds(CommonDialogSize(Window)) {}

TdvCommonDialog::~TdvCommonDialog() = default;

// Only forms changed here are remembered, so RestoreTopMosts does not touch forms that were normal
// or hidden before.
void TdvCommonDialog::LowerTopMosts() {
  if (!vcl::Screen) return;
  for (int i = 0; i < vcl::Screen->FormCount(); ++i) {
    vcl::TCustomForm* form = vcl::Screen->Forms(i);
    if (form->Visible() && form->FormStyle == vcl::fsStayOnTop) {
      form->FormStyle = vcl::fsNormal;
      FLowered.push_back(form);
    }
  }
}

void TdvCommonDialog::RestoreTopMosts() {
  // Forms freed while the window ran are left alone.
  for (vcl::TCustomForm* form : FLowered)
    if (vcl::Screen->IsForm(form)) form->FormStyle = vcl::fsStayOnTop;
  FLowered.clear();
}

bool TdvCommonDialog::Execute() {
  LowerTopMosts();
  FPreviousOnShow = FWindow.OnShow;
  FHooked = true;
  // The chained handler outlives the hook (HookProc only clears the flag), so it never replaces
  // itself while it runs.
  FWindow.OnShow = [this](vcl::TObject* Sender) {
    if (FHooked) HookProc(Sender);
    if (FPreviousOnShow) FPreviousOnShow(Sender);
  };
  Running().push_back(this);
  // Declared after the runner has joined the list, because the destructor erases what std::find
  // returns without testing for a miss.
  struct Cleanup {
    TdvCommonDialog& d;
    ~Cleanup() {
      Running().erase(std::find(Running().begin(), Running().end(), &d));
      d.FHooked = false;
      d.FWindow.OnShow = std::move(d.FPreviousOnShow);
      d.FPreviousOnShow = nullptr;
      d.RestoreTopMosts();
    }
  } cleanup{*this};
  return FWindow.Execute();
}

void TdvCommonDialog::HookProc(vcl::TObject* Sender) {
  if (!FHooked || Sender != &FWindow) return;
  TdvWindowRect owner;
  // Only the size in FBounds counts here. Without an owner the primary work area stands in for it;
  // without monitors FBounds itself does, and CenterWindowOver returns it unchanged.
  if (FOwner) {
    const vcl::TRect r = FOwner->BoundsRect();
    owner = FromRect(r);
  } else if (!NearestWorkArea({}, owner)) {
    owner = FBounds;
  }
  FBounds = CenterWindowOver(owner, FBounds);
  FTopMost = true;
  FHooked = false;
}

vcl::TCustomForm* GetActiveOwnerWindow() {
  return vcl::Screen ? vcl::Screen->ActiveForm() : nullptr;
}

bool ExecuteCommonDialog(vcl::TCommonDialog& Window, vcl::TCustomForm* OwnerWindow) {
  TdvCommonDialog runner(OwnerWindow ? OwnerWindow : GetActiveOwnerWindow(), Window);
  return runner.Execute();
}

const TdvCommonDialog* RunningCommonDialog() {
  return Running().empty() ? nullptr : Running().back();
}
