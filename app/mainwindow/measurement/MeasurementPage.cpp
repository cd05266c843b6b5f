// The Measurement page's channel groups as the live side uses them: the group popup, the group
// actions, the panel scroll bar, the scope toolbar's fitting and the converter's progress.
#include "mainwindow/measurement/LiveScope.h"

#include <algorithm>

#include "vcl/StdCtrls.h"

namespace {

// The slots a channel button stands for: its group for the accelerometer (tag 73) and the
// input-status pins (tag 79), else tag - 1.
std::vector<int32_t> SlotsOfTag(int32_t Tag) {
  if (Tag == 73) return {72, 73, 74};
  if (Tag == 79) return {78, 79, 80, 81};
  return {Tag - 1};
}

}  // namespace

// The order matters to GroupOfChannel, which returns the first group that matches. A name with no
// control in the window is skipped by the code that walks this list.
const std::vector<std::string>& TLiveMeasurement::MeasureGroupNames() {
  static const std::vector<std::string> names{
      "egbMeasureInputs", "egbMeasureDigital", "egbMeasureTC",  "egbMeasureTC815",
      "egbMeasureTC1623", "egbMeasureTC2431",  "egbMeasureRTD", "egbMeasureIEPE"};
  return names;
}

// Needs Converter to exist, and is meant to run once: another call would wrap each button's
// handler again, so one click would run egbMeasureMouseDown twice. The handlers capture this and
// must not be called after the live measurement is gone.
void TLiveMeasurement::BindMeasurementPage() {
  GroupMenu = std::make_unique<vcl::TPopupMenu>(nullptr);
  GroupMenu->SetName("apmMeasureGroup");
  // Each item runs its action, so that a log's grid popup can take the same ones.
  const std::pair<const char*, const char*> items[] = {
      {"miAddScope", "actScopeAdd"}, {"miAddGroup", "actAddGroup"}, {"miDelScope", "actScopeDel"},
      {"miDelGroup", "actDelGroup"}, {"miAddAll", "actAllAdd"},     {"miDelAll", "actAllDel"},
  };
  for (const auto& [name, action] : items) {
    // The popup owns its items, so they are freed together with it.
    auto* mi = new vcl::TMenuItem(GroupMenu.get());
    mi->SetName(name);
    mi->SetAction(f_.Find<vcl::TAction>(action));
    GroupMenu->Items()->Add(mi);
  }
  for (const std::string& name : MeasureGroupNames()) {
    auto* group = f_.Find<vcl::TWinControl>(name);
    if (!group) continue;
    group->SetPopupMenu(GroupMenu.get());
    group->OnMouseDown = [this, group](vcl::TObject*, vcl::TMouseButton, vcl::TShiftState, int,
                                       int) { egbMeasureMouseDown(group); };
    // A button keeps the window's own handling (it checks the button) and then enables the popup.
    for (int i = 0; i < group->ControlCount(); ++i) {
      auto* rb = dynamic_cast<vcl::TRadioButton*>(group->Controls(i));
      if (!rb) continue;
      // The init capture copies the old handler before the assignment replaces it. Reading
      // rb->OnMouseDown inside the lambda would find the lambda itself and recurse without end.
      rb->OnMouseDown = [this, rb, before = rb->OnMouseDown](vcl::TObject* s, vcl::TMouseButton b,
                                                             vcl::TShiftState sh, int x, int y) {
        if (before) before(s, b, sh, x, y);
        egbMeasureMouseDown(rb);
      };
    }
  }
  if (auto* scroll = f_.Find<vcl::TScrollBar>("ssbMeasMainMore"))
    scroll->OnChange = [this](vcl::TObject*) { ssbMeasMainMoreChange(); };
  Converter->OnLoadRange = [this](int64_t Max) {
    ConverterProgressStart(static_cast<int32_t>(Max));
  };
  Converter->OnLoadPosition = [this](int64_t Position) {
    ConverterProgressStep(static_cast<int32_t>(Position));
  };
}

// Sender may be a group or one of its radio buttons; a button stands for its parent. The four add
// and remove items act on the current channel or its group, so they are enabled only when the
// clicked group holds that channel. With channel 4 current, the group must contain a button with
// tag 5.
void TLiveMeasurement::egbMeasureMouseDown(vcl::TControl* Sender) {
  vcl::TControl* group = dynamic_cast<vcl::TRadioButton*>(Sender) ? Sender->Parent() : Sender;
  auto* box = dynamic_cast<vcl::TWinControl*>(group);
  if (!box || !GroupMenu) return;
  bool holds = false;
  for (int i = 0; i < box->ControlCount() && !holds; ++i)
    if (auto* rb = dynamic_cast<vcl::TRadioButton*>(box->Controls(i)))
      holds = rb->Tag() == f_.MeasurementChannel + 1;
  // miAddAll and miDelAll are left out because they do not depend on the clicked group.
  for (const char* name : {"miAddScope", "miAddGroup", "miDelScope", "miDelGroup"})
    for (int i = 0; i < GroupMenu->Items()->Count(); ++i)
      if (vcl::TMenuItem* mi = (*GroupMenu->Items())[i]; mi->Name() == name) mi->Enabled = holds;
}

// Returns null when no group has a button for the current channel; both group actions then do
// nothing.
vcl::TWinControl* TLiveMeasurement::GroupOfChannel() const {
  for (const std::string& name : MeasureGroupNames()) {
    auto* group = f_.Find<vcl::TWinControl>(name);
    if (!group) continue;
    for (int i = 0; i < group->ControlCount(); ++i)
      if (auto* rb = dynamic_cast<vcl::TRadioButton*>(group->Controls(i));
          rb && rb->Tag() == f_.MeasurementChannel + 1)
        return group;
  }
  return nullptr;
}

// Collects the slots of the group's visible buttons and passes them on in one call. Visible
// buttons tagged 1, 2 and 73 give slots 0, 1, 72, 73 and 74. Returns false without adding anything
// when there is no log, no group or no device, or while Busy is set.
bool TLiveMeasurement::actAddGroupExecute() {
  vcl::TWinControl* group = GroupOfChannel();
  if (!current_ || Busy || !group || !DevicePresent()) return false;
  std::vector<int32_t> slots;
  for (int i = 0; i < group->ControlCount(); ++i) {
    auto* rb = dynamic_cast<vcl::TRadioButton*>(group->Controls(i));
    if (!rb || !rb->Visible()) continue;
    for (int32_t s : SlotsOfTag(static_cast<int32_t>(rb->Tag()))) slots.push_back(s);
  }
  return AddSlotsToCurrentLog(slots);
}

// Unlike adding, this also takes hidden buttons, so a channel whose button has since been hidden
// still leaves the log. Only slots the log really has are listed, each once.
void TLiveMeasurement::actDelGroupExecute() {
  vcl::TWinControl* group = GroupOfChannel();
  if (!current_ || !group) return;
  // ScopeOnlineExecute is a toggle, so it may be called only while the display is on; otherwise it
  // would start it.
  if (IsLiveDisplayOn()) ScopeOnlineExecute();
  PendingRemoval.clear();
  for (int i = 0; i < group->ControlCount(); ++i) {
    auto* rb = dynamic_cast<vcl::TRadioButton*>(group->Controls(i));
    if (!rb) continue;
    for (int32_t s : SlotsOfTag(static_cast<int32_t>(rb->Tag())))
      if (current_->Manager->FindSignal(s) &&
          std::find(PendingRemoval.begin(), PendingRemoval.end(), s) == PendingRemoval.end())
        PendingRemoval.push_back(s);
  }
  // RebuildScope takes no arguments, so the list and this flag must be complete before it is
  // called.
  RemovalPending = !PendingRemoval.empty();
  RebuildScope();
}

void TLiveMeasurement::ssbMeasMainMoreChange() {
  auto* scroll = f_.Find<vcl::TScrollBar>("ssbMeasMainMore");
  if (!scroll) return;
  const bool main = scroll->Position() == 0;
  if (auto* p = f_.Find<vcl::TControl>("pMeasChannelsMain")) p->SetVisible(main);
  if (auto* p = f_.Find<vcl::TControl>("pMeasChannelsMore")) p->SetVisible(!main);
}

// Has to follow any step that shows the tagged toolbar controls, since such a step can bring the
// online box back over a recorded file.
void TLiveMeasurement::HideLoadedScopeControls() {
  if (current_ && LoadedFileShown) current_->OnlineBox->SetVisible(false);
}

// With All set, the tagged controls are all shown and the others keep their state. Otherwise
// untagged controls are hidden and tagged ones are shown while there is room. The visibility must
// be final before ArrangeToolbar runs.
void TLiveMeasurement::FitScopeToolbar(bool All) {
  if (!current_) return;
  vcl::TWinControl& bar = *current_->Scope->scopeToolbar;
  if (All) {
    for (int i = 0; i < bar.ControlCount(); ++i)
      if (bar.Controls(i)->Tag() > 0) bar.Controls(i)->SetVisible(true);
    HideLoadedScopeControls();
    TdvFrameScope::ArrangeToolbar(bar);
    return;
  }
  // Tagged controls as long as they fit beside the right-hand toolbar (none here), in order.
  const int room = current_->Scope->pnlScope->Width() - 20;
  int used = 0;
  for (int i = 0; i < bar.ControlCount(); ++i) {
    vcl::TControl* c = bar.Controls(i);
    if (c->Tag() <= 0) {
      c->SetVisible(false);
      continue;
    }
    // The test uses the widths of the controls before this one. With a panel width of 320, room is
    // 300: four controls of 100 start at 0, 100, 200 and 300, so the fourth is hidden. Hidden
    // controls count too, so no later control slips into the gap.
    c->SetVisible(used < room);
    used += c->Width();
  }
  HideLoadedScopeControls();
  TdvFrameScope::ArrangeToolbar(bar);
}

// The side panel gets its width back before the toolbar is measured. A SidePanelWidth of 0 or less
// is not restored.
void TLiveMeasurement::FitToWindow(bool RestoreSidePanel, bool AllButtons) {
  if (!current_) return;
  if (RestoreSidePanel && SidePanelWidth > 0)
    current_->Scope->pnlLeftPanels->SetWidth(SidePanelWidth);
  FitScopeToolbar(AllButtons);
}

void TLiveMeasurement::ConverterProgressStart(int32_t Max) {
  f_.StartProgress(Max);
  // No real position equals -1, so the first step is passed on even when it is 0.
  LastProgress = -1;
}

// Repeated positions are dropped: 0, 0, 1 leads to two window updates.
void TLiveMeasurement::ConverterProgressStep(int32_t Position) {
  if (Position == LastProgress) return;
  LastProgress = Position;
  f_.StepProgress(Position);
}
