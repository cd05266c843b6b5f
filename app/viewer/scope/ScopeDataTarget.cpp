// Loading CSV and MAT files into the scope frame's output pins.
#include "viewer/scope/ScopeDataTarget.h"

#include "vcl/Forms.h"
#include "viewer/scope/ScopePinSet.h"
#include "viewer/scope/dvFrameScope.h"

namespace {

// Keeps the output pins loaded into a frame: pins are no components, so their owner (the frame
// or its chart) holds them through this one and frees them when it goes.
class TLoadedPinHolder : public vcl::TComponent {
 public:
  using vcl::TComponent::TComponent;
  std::vector<std::unique_ptr<TVarlowBaseOutputPin>> Pins;
};

// Finds the owner's holder among its components, or makes one at the first pin, so later pins of
// that owner share it. The returned pointer does not own the pin. Each pin sits in its own
// allocation, so its address stays valid while the list grows.
TVarlowBaseOutputPin* NewOwnedPin(vcl::TComponent* Owner) {
  TLoadedPinHolder* holder = nullptr;
  for (int i = 0; i < Owner->ComponentCount() && !holder; ++i)
    holder = dynamic_cast<TLoadedPinHolder*>(Owner->Components(i));
  if (!holder) holder = new TLoadedPinHolder(Owner);
  holder->Pins.push_back(std::make_unique<TVarlowBaseOutputPin>(Owner, nullptr));
  return holder->Pins.back().get();
}

}  // namespace

// A loader pin standing for one output pin of the frame: samples go straight through, the
// descriptive fields are carried over when the pin is appended and when the pins connect.
class TScopeFrameDataTarget::TWrappedFramePin : public TScopeDataPin {
 public:
  // Takes over the pin's present fields, so a Sync before the loader changes anything writes
  // nothing different back. The copy is made once; from then on these fields win over the output
  // pin's at each Sync.
  explicit TWrappedFramePin(TVarlowBaseOutputPin* Pin) : Output(Pin) {
    ItemLabel = Pin->ItemLabel();
    ItemUnits = Pin->ItemUnits();
    FromFile = Pin->FromFile();
    Handle = Pin->Handle;
    TypeTag = Pin->TypeTag;
    Minimum = Pin->Minimum();
    Maximum = Pin->Maximum();
  }
  void AddSample(double Time, double Value) override { Output->AddSample(Time, Value); }
  // Setters run only for fields that differ, inside one update bracket, so an unchanged pin is not
  // told of new labels or ranges.
  void Sync() {
    Output->BeginUpdate();
    if (Output->ItemLabel() != ItemLabel) Output->SetItemLabel(ItemLabel);
    if (Output->ItemUnits() != ItemUnits) Output->SetItemUnits(ItemUnits);
    if (Output->FromFile() != FromFile) Output->SetFromFile(FromFile);
    if (Output->Minimum() != Minimum) Output->SetMinimum(Minimum);
    if (Output->Maximum() != Maximum) Output->SetMaximum(Maximum);
    Output->Handle = Handle;
    Output->TypeTag = static_cast<uint16_t>(TypeTag);
    Output->EndUpdate();
  }
  TVarlowBaseOutputPin* Output;
};

TScopeFrameDataTarget::TScopeFrameDataTarget(TdvFrameScope& Frame) : FFrame(Frame) {}
TScopeFrameDataTarget::~TScopeFrameDataTarget() = default;

TVarlowBaseOutputPin* TScopeFrameDataTarget::OutputPinOf(TScopeDataPin* Pin) {
  auto* p = dynamic_cast<TWrappedFramePin*>(Pin);
  return p ? p->Output : nullptr;
}

// One output pin has one wrapper per target: asking for the same pin again returns the wrapper
// that already carries the loader's edits, not a second one whose older copies could overwrite
// them. Wrappers end with the target, while the output pins stay with their owner.
TScopeFrameDataTarget::TWrappedFramePin* TScopeFrameDataTarget::Wrap(TVarlowBaseOutputPin* Pin) {
  for (auto& w : FWrapped)
    if (w->Output == Pin) return w.get();
  FWrapped.push_back(std::make_unique<TWrappedFramePin>(Pin));
  return FWrapped.back().get();
}

void TScopeFrameDataTarget::SyncPins() {
  for (auto& w : FWrapped) w->Sync();
}

std::vector<std::string> TScopeFrameDataTarget::DataFiles() const { return FFrame.DataFiles(); }
bool TScopeFrameDataTarget::ShowPoints() const { return FFrame.ShowPoints(); }
void TScopeFrameDataTarget::SetShowPoints(bool Value) { FFrame.SetShowPoints(Value); }

void TScopeFrameDataTarget::UncheckShowPoints() {
  FFrame.Action("actShowPoints")->SetChecked(false);
  FFrame.SetShowPoints(false);
}

// Takes the chart's undo-zoom handler off for the length of the load. Pair each call with one
// EndLoad and do not nest them: a second BeginLoad would save the cleared handler and lose the
// real one.
void TScopeFrameDataTarget::BeginLoad() {
  FSavedUndoZoom = FFrame.scope->OnUndoZoom;
  FFrame.scope->OnUndoZoom = nullptr;
  if (vcl::Screen) {
    FSavedCursor = vcl::Screen->Cursor;
    vcl::Screen->Cursor = vcl::crHourGlass;
  }
}

// The order matters: the handler is back before the zoom reset runs, and the pins are synced
// before the grid, controls and axes are refreshed, which would otherwise work from pins without
// the loader's last labels and ranges.
void TScopeFrameDataTarget::EndLoad() {
  FFrame.scope->OnUndoZoom = FSavedUndoZoom;
  SyncPins();
  FFrame.UpdateEmptyItems();
  FFrame.RefreshItemGrid();
  FFrame.UpdateControls();
  FFrame.UpdateAxes();
  FFrame.SetSeparate(true);
  FFrame.scope->Invalidate();
  FFrame.actZoomResetHorizExecute();
  FFrame.AutoScalePinAxes();
  if (vcl::Screen) vcl::Screen->Cursor = FSavedCursor;
}

int32_t TScopeFrameDataTarget::PinCount() const {
  return static_cast<int32_t>(FFrame.FPins.size());
}

TScopeDataPin* TScopeFrameDataTarget::PinAt(int32_t Index) {
  // The index counts the frame's pin list, not the wrappers, so it also reaches pins that were
  // there before this load.
  if (Index < 0 || Index >= PinCount()) return nullptr;
  return Wrap(FFrame.FPins[static_cast<size_t>(Index)]);
}

// The new pin is not yet in the frame's list; AppendPin puts it there. The choice of owner decides
// whether the pin goes with the chart or with the frame.
TScopeDataPin* TScopeFrameDataTarget::NewPin(bool OwnedByChart) {
  vcl::TComponent* owner = OwnedByChart ? static_cast<vcl::TComponent*>(FFrame.scope) : &FFrame;
  return Wrap(NewOwnedPin(owner));
}

// A pin that is no wrapper, or null, is ignored. Duplicates are not filtered: appending one pin
// twice lists it twice.
void TScopeFrameDataTarget::AppendPin(TScopeDataPin* Pin) {
  auto* p = dynamic_cast<TWrappedFramePin*>(Pin);
  if (!p) return;
  p->Sync();
  FFrame.FPins.push_back(p->Output);
}

// Writes to a channel of the frame's pin set rather than to a wrapper. Without such a set, or
// outside its range, the sample is dropped: with 3 channels, 0 to 2 are stored and -1 or 3 are
// not.
void TScopeFrameDataTarget::AppendChannelSample(int32_t Channel, double Time, double Value) {
  auto* set = dynamic_cast<TScopePinSet*>(FFrame.PinSet());
  if (set && Channel >= 0 && Channel < set->Count())
    set->Channel(Channel)->AppendSample(Time, Value);
}

void TScopeFrameDataTarget::SetChartVisible(bool Visible) { FFrame.scope->SetVisible(Visible); }

// Syncs first so the chart connects pins with their final fields, and gives the container a chart
// only when it has none.
int32_t TScopeFrameDataTarget::ConnectPins() {
  SyncPins();
  if (!FFrame.FContainer->Chart()) FFrame.FContainer->SetChart(FFrame.scope);
  // The chart takes pointers to the base type, and a vector of derived pointers does not convert
  // to that, so the list is copied element by element.
  std::vector<TVarlowBaseOutputPinProperty*> pins(FFrame.FPins.begin(), FFrame.FPins.end());
  return FFrame.scope->ConnectPins(pins, *FFrame.FContainer);
}

bool TScopeFrameDataTarget::ProgressBarVisible() const { return FFrame.progressLoad->Visible(); }
int32_t TScopeFrameDataTarget::ProgressBarPosition() const {
  return FFrame.progressLoad->Position();
}
void TScopeFrameDataTarget::SetProgressBarPosition(int32_t Position) {
  FFrame.progressLoad->SetPosition(Position);
}

void TScopeFrameDataTarget::ShowProgressBar(int32_t Position) {
  // Centres a bar of half the panel's width and 25 high: a panel of 800 by 425 gives left 200, top
  // 200, width 400. The chart is hidden meanwhile, and HideProgressBar does not bring it back;
  // that takes SetChartVisible.
  const int w = FFrame.pnlScope->Width(), h = FFrame.pnlScope->Height();
  FFrame.progressLoad->SetBounds(w / 4, (h - 25) / 2, w / 2, 25);
  FFrame.progressLoad->SetMax(100);
  FFrame.progressLoad->SetPosition(std::min(Position, 100));
  FFrame.progressLoad->SetVisible(true);
  FFrame.scope->SetVisible(false);
}

void TScopeFrameDataTarget::HideProgressBar() { FFrame.progressLoad->SetVisible(false); }
bool TScopeFrameDataTarget::AllowsLoadProgress() const { return FFrame.ShowLoadProgress; }

bool LoadScopeDataFiles(TdvFrameScope& Frame, TRecordingConverter& Converter) {
  // The target and its wrappers last only for this call; the loaded pins outlive it through their
  // holders.
  TScopeFrameDataTarget target(Frame);
  return Converter.LoadScopeDataFiles(target, nullptr, nullptr, nullptr);
}

bool OpenScopeDataFile(TdvFrameScope& Frame, TRecordingConverter& Converter,
                       const std::string& FileName) {
  // The empty-scope handler is muted because clearing the frame here is only a step towards new
  // content. It is put back after the load, whether or not that succeeded.
  const vcl::TNotifyEvent empty = Frame.OnEmptyScope;
  Frame.OnEmptyScope = nullptr;
  Frame.ClearScope();
  Frame.SetRecordingMode(false);
  // Must come after the clearing and before the load, which takes its files from the frame's list.
  Frame.AddDataFileName(FileName);
  const bool ok = LoadScopeDataFiles(Frame, Converter);
  Frame.OnEmptyScope = empty;
  return ok;
}
