/*
 * Runs the live measurement of the main window over a row of log tabs, each with its own signal
 * manager and chart view. Trace frames arrive through a consumer installed in the window and are
 * decoded by the shared conversion tables, which are bound to the signals of one current log at a
 * time. Adding or removing channels changes that signal list and then rebuilds the view, while the
 * busy, rebuilding and halted flags hold back frames. Switching measurement mode reads the
 * module's settings, applies CAN identifiers and starts or stops the trace. Attaching must end the
 * former measurement first, because its destructor clears the same window hooks.
 */
#include "mainwindow/measurement/LiveScope.h"
#include "mainwindow/measurement/MaintenanceScopeLink.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "sim/ProductCodes.h"
#include "vcl/Dialogs.h"
#include "vcl/StdCtrls.h"
#include "vcl/SysUtils.h"
#include "viewer/export/YvdExportSource.h"
#include "viewer/recording/CUnitYVDReader.h"
#include "viewer/scope/ScopeCsSet.h"
#include "viewer/scope/ScopeExportView.h"
#include "viewer/scope/ScopeForms.h"
#include "viewer/scope/ScopeMdfSet.h"
#include "viewer/scope/ScopePinSet.h"
#include "viewer/scope/ScopeYvdSet.h"
#include "viewer/scope/ScopeSets.h"
#include "viewer/workspace/DataExportOptions.h"
#include "viewer/workspace/Global.h"

namespace {

// In VCL format strings "nn" is the minutes, as "mm" already stands for the month.
std::string NowCaption() {
  return vcl::FormatDateTime("dd/mm/yy", vcl::Now()) + " " +
         vcl::FormatDateTime("hh:nn:ss", vcl::Now());
}

// The live measurement of the window, for the trace consumer.
class TLiveTrace : public TfrmMain::ITraceConsumer {
 public:
  // Calibration is the consumer that was installed before this one and may be null. Neither it nor
  // the measurement is owned here.
  TLiveTrace(TLiveMeasurement& Live, TfrmMain::ITraceConsumer* Calibration)
      : live_(Live), cal_(Calibration) {}
  // With no earlier consumer this returns false, the same answer as a consumer that does not take
  // the sample.
  bool AddCalibrationSample(const TraceFrameRecord& Frame) override {
    return cal_ && cal_->AddCalibrationSample(Frame);
  }
  void ProcessMeasurementFrame(const TraceFrameRecord& Frame) override {
    live_.ProcessMeasurementFrame(Frame);
  }

 private:
  // The measurement owns this consumer, so the reference stays valid for as long as the consumer
  // exists.
  TLiveMeasurement& live_;
  TfrmMain::ITraceConsumer* cal_;
};

// The data conversion of a live channel: raw reading × factor + offset.
void ApplyChannelScaling(TPentrelSignal& Signal, double Factor, double Offset) {
  char text[96];
  // An identity scaling gives the plain formula "x". Otherwise the plus flag in the format writes
  // the sign of the offset in either case, so factor 0.5 with offset -40 gives "0.5*x-40" and with
  // offset 3 gives "0.5*x+3". Seventeen digits carry a double through the text without loss.
  if (Factor == 1 && Offset == 0)
    std::snprintf(text, sizeof text, "x");
  else
    std::snprintf(text, sizeof text, "%.17g*x%+.17g", Factor, Offset);
  Signal.AData().SetFormula(text);
}

// Groups of the accelerometer and the input-status pins go together.
bool InGroup(int32_t Slot, int32_t First, int32_t Last) { return Slot >= First && Slot <= Last; }

// The window's tab steps on the live logs (the window's tab list while attached).
class TLiveScopeTabList : public mainmgr::TScopeTabList {
 public:
  // The window owns this list and may keep it longer than the measurement lives. Hence the weak
  // pointer: each call locks it first and falls back to an empty answer or no action when the
  // measurement is gone.
  explicit TLiveScopeTabList(std::weak_ptr<TLiveMeasurement> Live) : live_(std::move(Live)) {}
  int GetCount() const override {
    const auto l = live_.lock();
    return l ? l->Holders().GetCount() : 0;
  }
  // An index outside the logs gives an empty caption, because GetItem returns null for it.
  std::string Caption(int Index) const override {
    const auto l = live_.lock();
    const TFrameScope* h = l ? l->Holders().GetItem(Index) : nullptr;
    return h ? h->LogCaption : std::string();
  }
  void AddTab() override {
    if (const auto l = live_.lock()) l->actTabAddExecute();
  }
  void CloseTab(int Index) override {
    if (const auto l = live_.lock()) l->CloseScopeTab(Index);
  }
  // The slots are copied out, so a caller can remove signals while walking the result without
  // disturbing the manager's own list.
  std::vector<int32_t> ActiveSlots() const override {
    std::vector<int32_t> slots;
    const auto l = live_.lock();
    if (TScopeManager* m = l ? l->GetScopeManager() : nullptr)
      for (int32_t i = 0; i < m->Signals().GetCount(); ++i)
        slots.push_back(m->Signals().GetItem(i)->Slot);
    return slots;
  }
  void RemoveSignal(int32_t Slot) override {
    if (const auto l = live_.lock()) l->RemoveLiveSignal(Slot);
  }
  bool ShowTabs() override {
    if (const auto l = live_.lock()) l->ShowLogTabs();
    return true;
  }

 private:
  std::weak_ptr<TLiveMeasurement> live_;
};

}  // namespace

// ---------------------------------------------------------------- lists and holders

bool TCommonObjectList::Add(vcl::TObject* Object) {
  // The list takes ownership of the object: erasing its entry destroys it.
  items_.emplace_back(Object);
  return true;
}

// Entries go one by one from the back, so the newest log is destroyed first, an order that a plain
// clear() does not promise.
void TFrameScopeList::Clear() {
  while (!items_.empty()) items_.pop_back();
}

// Destroys the log at this index and moves the later ones down by one, so indexes taken before the
// call no longer fit. An index out of range does nothing.
void TFrameScopeList::Delete(int32_t Index) {
  if (Index < 0 || Index >= GetCount()) return;
  items_.erase(items_.begin() + Index);
}

// Null for an index out of range is part of the contract: apcScopeChange uses it to recognise the
// page that starts a new log. The static cast holds only while nothing but TFrameScope objects is
// added, since Add accepts any TObject.
TFrameScope* TFrameScopeList::GetItem(int32_t Index) const {
  if (Index < 0 || Index >= GetCount()) return nullptr;
  return static_cast<TFrameScope*>(items_[Index].get());
}

// Compares addresses and gives -1 for a log that is not listed or for null.
int32_t TFrameScopeList::IndexOf(const TFrameScope* Holder) const {
  for (int32_t i = 0; i < GetCount(); ++i)
    if (GetItem(i) == Holder) return i;
  return -1;
}

// Builds one log: its signal manager, its chart view without the parts that need a file, and the
// rearranged toolbar. Sheet may be null; then the view gets no parent and no close button is made.
TFrameScope::TFrameScope(vcl::TTabSheet* Sheet_, TConvTableManager& Conv)
    : vcl::TComponent(nullptr), Sheet(Sheet_) {
  // The sheet's tag counts pages from one and TabIndex from zero, so tag 3 gives index 2.
  TabIndex = Sheet ? static_cast<int32_t>(Sheet->Tag()) - 1 : 0;
  LogCaption = NowCaption();
  Manager = std::make_unique<TScopeManager>(Conv);
  // The view has no owner, so the destructor has to delete it itself.
  Scope = new TdvFrameScope(nullptr);
  Scope->Forms = new TScopeForms(Scope);
  Scope->SetTag(Sheet ? Sheet->Tag() : 0);
  if (Sheet) Scope->SetParent(Sheet);
  Scope->SetRecordingMode(true);
  // A live log has no file side: those actions go.
  for (const char* name :
       {"actShowAllItems", "actHideAllItems", "actTextLabels", "actRemovePin", "actResetScaling",
        "actGroupScaling", "actGroupScalingTo", "actGroupScalingByUnits", "actGroupScalingByEvents",
        "actEditScopeName", "actSignalProperties", "actLockedCursors", "actShowLocator",
        "actTimeOffset", "actAddPin"})
    if (vcl::TAction* a = Scope->Action(name)) a->SetVisible(false);
  if (vcl::TAction* a = Scope->Action("actShow")) a->SetCaption("Active");
  if (vcl::TAction* a = Scope->Action("actHide")) a->SetCaption("Inactive");
  // A shortcut of 0 means none in the VCL, so no key starts these actions in a log.
  if (vcl::TActionList* list = Scope->ActionList)
    for (int i = 0; i < list->ActionCount(); ++i) list->Actions(i)->SetShortCut(0);
  Scope->gridDetails->SetColCount(14);
  SetupGrid();
  if (Sheet) Scope->SetAlign(vcl::alClient);
  // A log has no top bar, no left panel-control bar, no file list, no grid toolbar and no zoom
  // toolbar of its own: the zoom buttons join the scope toolbar, the plot takes the room. The
  // right panel-control bar stays: it switches the chart's side panels (item data, statistic,
  // histogram, map, track overlay).
  Scope->gridToolbar->SetVisible(false);
  Scope->generalToolbar->SetVisible(false);
  Scope->panelControlLeft->SetVisible(false);
  // The buttons are collected before they move: SetParent takes a control out of the toolbar's
  // list, and moving them inside the index loop would skip some.
  std::vector<vcl::TControl*> zoom;
  for (int i = 0; i < Scope->scopeZoomToolbar->ControlCount(); ++i)
    zoom.push_back(Scope->scopeZoomToolbar->Controls(i));
  for (vcl::TControl* c : zoom) {
    c->SetParent(Scope->scopeToolbar);
    c->SetTag(1);
  }
  Scope->scopeZoomToolbar->SetVisible(false);
  // The log's own live switch stands where the live data button was.
  if (auto* b = dynamic_cast<vcl::TControl*>(Scope->FindComponent("toolbtnOnline"))) b->SetTag(0);
  OnlineBox = new vcl::TCheckBox(Scope);
  OnlineBox->SetParent(Scope->scopeToolbar);
  OnlineBox->SetName("chbOnline");
  OnlineBox->SetCaption("Online");
  OnlineBox->SetTag(1);
  OnlineBox->SetBounds(0, 2, 70, 22);
  // It stands first: the toolbar fits its controls in order.
  std::vector<vcl::TControl*> rest;
  // Collects the other controls in their present order, which the steps below have to restore
  // behind the new box.
  for (int i = 0; i < Scope->scopeToolbar->ControlCount(); ++i)
    if (Scope->scopeToolbar->Controls(i) != OnlineBox)
      rest.push_back(Scope->scopeToolbar->Controls(i));
  // With the others detached the box is the only child left. Adding them again in the old order
  // lines them up after it.
  for (vcl::TControl* c : rest) c->SetParent(nullptr);
  for (vcl::TControl* c : rest) c->SetParent(Scope->scopeToolbar);
  // The lap view button carries Save, the show-all button Open.
  auto adopt = [this](const char* Button, const char* Name, const char* Caption) {
    auto* b = dynamic_cast<vcl::TButton*>(Scope->FindComponent(Button));
    // The action comes off first. A button linked to an action takes its caption, visibility and
    // enabled state from it, so a later change of the action would overwrite what is set here.
    b->SetAction(nullptr);
    b->SetName(Name);
    b->SetCaption(Caption);
    b->SetVisible(true);
    b->SetEnabled(true);
    return b;
  };
  SaveButton = adopt("toolbtnLapView", "btnScopeSave", "Save");
  OpenButton = adopt("toolbtnShowAll", "btnScopeOpen", "Open");
  // Runs last on the toolbar, once the order, tags, captions and visibility of its controls are
  // final.
  TdvFrameScope::ArrangeToolbar(*Scope->scopeToolbar);
  if (Sheet) {
    // Owned by the view but placed on the sheet, so it goes away together with the view.
    CloseLogButton = new vcl::TButton(Scope);
    CloseLogButton->SetName("btnCloseLog");
    CloseLogButton->SetCaption("x");
    CloseLogButton->Hint = "Close this Log";
    CloseLogButton->SetParent(Sheet);
    // Leaves two pixels at the right edge: on a sheet 300 wide the button starts at 278 and ends
    // at 298. The anchors keep that distance when the sheet is resized.
    CloseLogButton->SetBounds(Sheet->Width() - 22, 2, 20, 20);
    CloseLogButton->SetAnchors({vcl::akTop, vcl::akRight});
    // Stays hidden until UpdateScopeTabs decides which logs can be closed.
    CloseLogButton->SetVisible(false);
  }
}

// Brings the box in line with the view's real mode. Setting Checked fires OnClick in the VCL, and
// the SyncingOnline flag makes that handler return, so showing the state does not switch it.
void TFrameScope::ShowOnline() {
  SyncingOnline = true;
  OnlineBox->SetChecked(Scope->OnlineMode());
  OnlineBox->SetVisible(OnlineVisible);
  SyncingOnline = false;
}

TFrameScope::~TFrameScope() {
  delete Scope;     // the view's set refers to the signals' live channels
  Manager.reset();  // writes its files
}

// Also called from each successful RebuildScope, so column widths changed in between return to
// these values.
void TFrameScope::SetupGrid() {
  packs::TAdvColumnGrid& g = *Scope->gridDetails;
  if (g.ColCount() < 14) g.SetColCount(14);
  NameColumnWidth = 200;
  // Pairs of column and width. A width of 0 hides a column that is still filled: column 3 holds
  // the slot number, which actSCRenameExecute reads back.
  const int widths[][2] = {{2, 40}, {3, 0},  {4, 60},  {5, 40}, {7, 200},
                           {8, 0},  {9, 50}, {10, 50}, {11, 70}};
  for (const auto& w : widths) g.SetColWidths(w[0], w[1]);
  g.SetCells(4, 0, "Channel");
  g.SetCells(7, 0, "Name");
  // Column 7 gets its width a second time here, because it may have to stay hidden.
  UpdateNameColumnWidth();
}

// An empty text stands for the present date and time. RebuildScope uses this to stamp a log when
// its live display is on.
void TFrameScope::SetCaption(const std::string& Text) {
  LogCaption = Text.empty() ? NowCaption() : Text;
}

// The name column closes while the text labels action is checked. A view without that action
// counts as unchecked.
void TFrameScope::UpdateNameColumnWidth() {
  vcl::TAction* labels = Scope->Action("actTextLabels");
  Scope->gridDetails->SetColWidths(7, labels && labels->Checked() ? 0 : NameColumnWidth);
}

// ---------------------------------------------------------------- measurement

TLiveMeasurement::TLiveMeasurement(TfrmMain& Form) : f_(Form) {
  // The former consumer must be read before it is replaced. Taken afterwards it would be this
  // object's own consumer, which would then hand calibration samples to itself without end.
  previous_ = f_.TraceConsumer;
  consumer_ = std::make_unique<TLiveTrace>(*this, previous_);
  f_.TraceConsumer = consumer_.get();
  Converter = std::make_unique<TRecordingConverter>(nullptr);
  Converter->OnCreateOptionsForm = [] {
    return std::unique_ptr<TExportOptionsForm>(new TDataExportOptionsDialog);
  };
  // A page control already carrying this name is used as it stands. Otherwise one is made with the
  // window as owner and placed in the scope panel or, without that panel, directly on the
  // Measurement page.
  apcScope = f_.Find<vcl::TPageControl>("apcScope");
  if (!apcScope) {
    // The log tabs take the scope panel of the Measurement page in place of its plain tab set.
    apcScope = new vcl::TPageControl(&f_);
    apcScope->SetName("apcScope");
    auto* panel = f_.Find<vcl::TWinControl>("pMeasureScope");
    if (panel) {
      apcScope->SetParent(panel);
      apcScope->SetAlign(vcl::alClient);
      if (f_.atsScope) f_.atsScope->SetVisible(false);
    } else if (f_.etsMeasurement) {
      apcScope->SetParent(f_.etsMeasurement);
    }
    apcScope->OnChange = [this](vcl::TObject*) { apcScopeChange(apcScope->ActivePageIndex()); };
  }
  if (f_.ConvTableManager)
    f_.ConvTableManager->IsLiveDisplayOn = [this] { return IsLiveDisplayOn(); };
  MakeLiveActions();
  BindMeasurementPage();
  BindWindowControls();
}

TLiveMeasurement::~TLiveMeasurement() {
  UnbindWindowControls();
  // The former consumer comes back only if ours is still installed; one that was set later stays.
  if (f_.TraceConsumer == consumer_.get()) f_.TraceConsumer = previous_;
  f_.MeasurementModeHook = nullptr;
  f_.StopMeasurementHook = nullptr;
  f_.LiveSignalUserName = nullptr;
  f_.SetLiveSignalUserName = nullptr;
  f_.ScopeDefaultsHook = nullptr;
  f_.ImportRefreshHook = nullptr;
  if (f_.ConvTableManager) {
    f_.ConvTableManager->IsLiveDisplayOn = nullptr;
    // The conversion tables let go of the signal list before the logs that own the signals are
    // destroyed below.
    BindLiveSignals(*f_.ConvTableManager, nullptr);
  }
  // Each log writes scope.ini as it goes: the active log's channel set goes last and stays.
  // All go before the file reader their views may read from.
  const TFrameScope* active = current_;
  current_ = nullptr;
  // The file names are gathered while the logs still exist, because RecordingFilesOf needs the
  // log. The files themselves are closed after the last view is gone.
  std::set<std::string> files;
  for (int32_t i = 0; i < holders_.GetCount(); ++i) {
    const std::set<std::string> f = RecordingFilesOf(*holders_.GetItem(i));
    files.insert(f.begin(), f.end());
  }
  // Runs backwards, since Delete moves the later entries down and a forward loop would skip some.
  for (int32_t i = holders_.GetCount() - 1; i >= 0; --i)
    if (holders_.GetItem(i) != active) holders_.Delete(i);
  holders_.Clear();
  CloseUnshownFiles(files);
  // The window's tab steps go back to a plain list of one tab.
  if (dynamic_cast<TLiveScopeTabList*>(f_.FrameScopeList.get())) {
    f_.FrameScopeList = std::make_unique<mainmgr::TPlainScopeTabs>();
    f_.FrameScopeList->AddTab();
  }
}

// Gives one record per node with a known serial number; a serial of 0 counts as unknown. Only when
// no node has one is the serial number field of the window used, read as hexadecimal.
std::vector<TNodeInfoRecord> TLiveMeasurement::NodeRecords() const {
  std::vector<TNodeInfoRecord> nodes;
  auto add = [&nodes](uint32_t serial) {
    TNodeInfoRecord r{};
    // The serial goes into bytes 1 to 4, lowest byte first, and byte 0 stays zero: 0x12345678 is
    // stored as 78, 56, 34, 12.
    for (int i = 0; i < 4; ++i) r[1 + i] = static_cast<uint8_t>(serial >> (8 * i));
    nodes.push_back(r);
  };
  for (const TfrmMain::TNodeInfo& n : f_.NodeList)
    if (n.Serial != 0) add(n.Serial);
  if (nodes.empty() && f_.eeSerialNumber && !f_.eeSerialNumber->Text().empty())
    add(static_cast<uint32_t>(std::strtoul(f_.eeSerialNumber->Text().c_str(), nullptr, 16)));
  return nodes;
}

bool TLiveMeasurement::IsLiveDisplayOn() const { return current_ && current_->Scope->OnlineMode(); }

// Carries what the pages show into the conversion tables and the current log: CAN identifiers,
// byte order, voltage ranges and hardware version. It has to run after the module's settings were
// read into the pages.
void TLiveMeasurement::ApplyChannelIds() {
  if (!f_.ConvTableManager) return;
  auto idOf = [](vcl::TComboBox* c) {
    // The text is hexadecimal, so "7E5" gives 2021. A missing box or a text that does not start
    // with a number gives 0.
    return c ? static_cast<int32_t>(std::strtol(c->Text().c_str(), nullptr, 16)) : 0;
  };
  // Each row ties the command number of a control group to the run of slots sharing its
  // identifier. The row 163, 4, 4 means that slots 4 to 7 take the identifier shown for command
  // 163.
  struct Group {
    uint8_t cmd;
    int32_t first, count;
  } groups[] = {{161, 0, 4},  {163, 4, 4},  {165, 8, 4},  {167, 12, 4},
                {171, 16, 1}, {173, 17, 1}, {175, 18, 1}, {169, 78, 4}};
  for (const Group& g : groups) {
    const int32_t id = idOf(f_.GroupControlsOf(g.cmd).Id);
    for (int32_t s = g.first; s < g.first + g.count; ++s) {
      // The channel's present rate is read and handed back, so setting the identifier does not
      // lose it.
      f_.ConvTableManager->SetChannelInfo(s, id, f_.ConvTableManager->GetChannelRate(s), 0);
      // Signals already in the log carry their own copy of the identifier, and the rename step
      // compares it, so it is updated too.
      if (TScopeManager* m = GetScopeManager()) m->SetSignalCANID(s, id);
    }
  }
  mainmgr::TConvTableManager& conv = *f_.ConvTableManager;
  conv.MotorolaByteOrder = f_.ByteOrder == 1;
  // The voltage scaling: hardware range, each ADC's software range, the hardware version.
  auto rangeOf = [](vcl::TComboBox* c, int Default) {
    // Takes the number after the word "Range ", six characters on: "Range 2" gives 2. The default
    // covers a missing box and a text without that word.
    const std::string text = c ? c->Text() : std::string();
    const size_t p = text.find("Range ");
    return p == std::string::npos ? Default : std::atoi(text.c_str() + p + 6);
  };
  conv.HardwareRange = static_cast<uint8_t>(rangeOf(f_.ecbHwRange, 1));
  // One entry for each ADC box from 0 to 7, with 3 as the range when the box is not there.
  conv.SoftwareRanges.assign(8, 3);
  for (int n = 0; n < 8; ++n)
    conv.SoftwareRanges[n] =
        static_cast<uint8_t>(rangeOf(f_.Find<vcl::TComboBox>("ecbSR_ADC_" + std::to_string(n)), 3));
  // The version is one number with the minor part in the last two digits: 203 becomes 2 and 3.
  // With 0 or less the version set before is kept.
  if (f_.CalibrationManager && f_.CalibrationManager->HWVersionNumber() > 0) {
    const int32_t v = f_.CalibrationManager->HWVersionNumber();
    conv.SetHWVersion(static_cast<uint8_t>(v / 100), static_cast<uint8_t>(v % 100));
  }
}

// Switching on reads the module, puts it into operation, fills the active log if it is still empty
// of files and then starts the trace. Switching off ends the live display before the trace stops.
// The safety timer is off during all of this and starts again at the end.
void TLiveMeasurement::SetMeasurementMode(bool On) {
  f_.tmrSafetyDelay->SetEnabled(false);
  f_.MeasurementRunning = On;
  if (On) {
    f_.MeasurementStartedOnce = true;
    // Lets frames through again after ProcessMeasurementFrame stopped the feed on a decoding
    // error.
    Halted = false;
    f_.PrepareCommandRecord(0x7E5);
    // A pending restart skips the whole inquiry of the module. The switch to operation and the
    // channel setup after it still run.
    if (!f_.MeasurementRestartPending) {
      // What the reads put into the pages is the module's, no edit: no page turns modified and
      // no change handler writes back (the board) while they run.
      struct TReadingAll {
        bool& Flag;
        bool Was;
        // The destructor restores the flag on leaving the block, also when an inquiry throws. It
        // puts back the earlier value instead of false, so an outer read that had set the flag
        // keeps it.
        ~TReadingAll() { Flag = Was; }
      } reading{f_.ReadingAll, f_.ReadingAll};
      f_.ReadingAll = true;
      f_.InquireFirmwareVersion(false, false);  // with the product code (91)
      for (uint8_t code : {92, 93}) f_.InquireIdentity(code);
      f_.SwitchToConfigMode(false);
      const uint8_t type = f_.DetectProductType();
      // The product type decides which settings are read; a type that matches no branch reads
      // none. A base module with an additional sensor asks for 181 in place of 161, 163 and the
      // ADC ranges, while the remaining groups are read in both cases.
      if (type == productcodes::kTypeBase || type == 12) {
        if (type == productcodes::kTypeBase && f_.AdditionalSensorKind != 0) {
          f_.InquireChannelConfig(181);
        } else {
          f_.InquireChannelConfig(161);
          f_.InquireChannelConfig(163);
          f_.InquireAdcRanges();
        }
        for (uint8_t c : {171, 173, 175, 165, 167, 169}) f_.InquireChannelConfig(c);
      } else if (type >= 9 && type <= 11) {
        for (int32_t ch : TfrmMain::ThermoGroupChannels(type)) f_.InquireChannelId(ch);
        f_.InquireTcType();
      } else if (type == productcodes::kType48Channel) {
        for (int32_t ch : {0, 8, 12, 16, 17, 18, 72}) f_.InquireChannelId(ch);
      }
      f_.ApplyByteOrder();
    }
    f_.SwitchAllToOperation();
    // Comes after the inquiries because it takes the identifiers and ranges from the page controls
    // they fill.
    ApplyChannelIds();
    // The active log takes its channel set of the module's files once; a log showing a recorded
    // file keeps the file (the next add or Online replaces it).
    if (TScopeManager* m = GetScopeManager(); m && !m->Loaded && !ShowsRecordedFile()) {
      m->LoadFromFiles(NodeRecords(), false);
      if (m->Signals().GetCount() > 0) {
        // Marks the rebuild as an addition, so RebuildScope keeps the view and only attaches the
        // new channels.
        SignalsAdded = true;
        RebuildScope();
      }
    }
    // The stamps are reset before the trace starts, so the first frame of this run is not compared
    // with the last one of the run before.
    if (f_.ConvTableManager) f_.ConvTableManager->ResetTimeStamps();
  } else if (IsLiveDisplayOn()) {
    // ScopeOnlineExecute toggles the display. It may be called here only because the display is
    // known to be on.
    ScopeOnlineExecute();
  }
  // In USB driver mode the trace is not started or stopped from here.
  if (!f_.IsUSBDriverMode()) f_.StartCanTrace(On);
  // The interval is in milliseconds and is set before the timer is enabled, so the full half
  // second runs from here.
  f_.tmrSafetyDelay->SetInterval(500);
  f_.tmrSafetyDelay->SetEnabled(true);
}

void TLiveMeasurement::ProcessMeasurementFrame(const TraceFrameRecord& Frame) {
  // Frames are dropped while signals are added, removed or rebuilt, because decoding would write
  // into lists and channels that are changing.
  if (Halted || Busy || Rebuilding || !f_.ConvTableManager) return;
  mainmgr::TConvTableManager& conv = *f_.ConvTableManager;
  conv.TimeStampCheck = f_.LoggerPassThru;
  // Cleared before each frame, so the test after the call speaks of this frame alone.
  conv.Error = false;
  conv.ProcessCANFrame(Frame);
  if (conv.Error) {
    // A frame the channels cannot decode: the feed stops until measurement mode restarts.
    Halted = true;
    // Empties the current log. Halted is already set, so a frame that comes in meanwhile returns
    // at the top.
    actAllDelExecute();
    f_.tmrSafetyDelay->SetEnabled(true);
  }
}

// Does nothing when asked to skip or while an import runs. The live display and the trace stop
// before the user is asked about saving, so the data stands still during the question.
void TLiveMeasurement::StopMeasurement(bool Skip) {
  if (Skip || f_.ImportRunning) return;
  if (IsLiveDisplayOn()) ScopeOnlineExecute();
  f_.tmrUSBDriver->SetEnabled(false);
  f_.StartCanTrace(false);
  // The conditions are tested in order, so the question appears only for a log that holds items or
  // pins and only when saving is not suppressed.
  if (current_ && !SuppressSave &&
      !(current_->Scope->IsEmpty() && current_->Scope->IsPinListEmpty()) &&
      vcl::MessageDlg("Do you want to save logged data?", vcl::mtConfirmation, vcl::mbYesNo, 0) ==
          vcl::mrYes)
    ScopeSaveExecute();
  f_.tmrSafetyDelay->SetEnabled(true);
}

// ---------------------------------------------------------------- tabs

void TLiveMeasurement::AddScopeTab() {
  // Ends the live display of the log that is current up to now, as it acts on current_. This
  // happens also when the limit below then refuses a new log.
  if (IsLiveDisplayOn()) ScopeOnlineExecute();
  if (holders_.GetCount() >= kMaxLogs) return;
  // The empty page for starting a log is removed here and made again below, which keeps it behind
  // the new sheet as the last page.
  delete NewTabSheet;
  NewTabSheet = nullptr;
  auto* sheet = new vcl::TTabSheet(apcScope);
  sheet->SetPageControl(apcScope);
  // The sheet is already counted at this point, so with two logs open the third gets tag 3 and its
  // holder index 2.
  sheet->SetTag(apcScope->PageCount());
  auto* holder = new TFrameScope(sheet, *f_.ConvTableManager);
  holder->Manager->OnCreateSignal = [this](int32_t Slot) { return MakeSignal(Slot); };
  // Every log writes the one set of node records and channel names the logs share.
  if (TFrameScope* first = holders_.GetItem(0)) holder->Manager->ShareNodeData(*first->Manager);
  // At least one node is assumed even while the node list is empty.
  holder->Manager->SetNodeCount(static_cast<uint8_t>(std::max<size_t>(1, f_.NodeList.size())));
  holder->SetCaption("");
  holder->Scope->SetMdfSignalSet(std::make_unique<TScopeMdfSet>(nullptr));
  holder->Scope->SetYvdSignalSet(std::make_unique<TScopeYvdSet>(nullptr));
  holder->Scope->SetCsSignalSet(std::make_unique<TScopeCsSet>(nullptr));
  // The view draws only with all four sets: a log that never had a live channel must still
  // draw a file opened into it.
  holder->Scope->SetPinSignalSet(
      std::make_unique<TScopePinSet>(frmGlobal ? frmGlobal->PinReader : nullptr));
  holder->OnlineBox->OnClick = [this, holder](vcl::TObject*) {
    // The click came from ShowOnline setting the box and not from the user.
    if (holder->SyncingOnline) return;
    if (holder == current_ && holder->OnlineBox->Checked() != IsLiveDisplayOn())
      ScopeOnlineExecute();
    // The display may not have followed the click, for instance when the user refused to clear
    // loaded data. The box is set back to what the view really does.
    holder->ShowOnline();
  };
  holder->SaveButton->OnClick = [this](vcl::TObject*) { ScopeSaveExecute(); };
  holder->OpenButton->OnClick = [this](vcl::TObject*) { ScopeOpenExecute(); };
  // The view's own "Export" (its item menu) saves the log the way Save does.
  holder->Scope->SetOnExport([this, holder](vcl::TObject*) { ExportScope(*holder->Scope); });
  BindLogControls(*holder);
  // Forms the view opens (the calculated-signal editor's item browser) load files the same way.
  holder->Scope->OnLoadFile = [this](vcl::TObject*) { ScopeOpenExecute(); };
  // From here the list owns the holder. The handlers above may keep the plain pointer, since their
  // controls belong to the holder's view and go with it.
  holders_.Add(holder);
  current_ = holder;
  // Taken once, from the first log that reports a width.
  if (SidePanelWidth == 0) SidePanelWidth = holder->Scope->pnlLeftPanels->Width();
  if (!f_.Folders.IniFolder.empty() && vcl::FileExists(f_.Folders.IniFolder + "scope.ini"))
    vcl::DeleteFile(f_.Folders.IniFolder + "scope.ini");
  // From here the conversion tables work on the signals of the new log and no longer on those of
  // the former one.
  BindLiveSignals(*f_.ConvTableManager, &holder->Manager->Signals());
  apcScope->SetActivePage(sheet);
  // This page has no holder. Its index equals the number of logs, so GetItem gives null and
  // apcScopeChange starts a new log when the page is chosen.
  NewTabSheet = new vcl::TTabSheet(apcScope);
  NewTabSheet->SetPageControl(apcScope);
  NewTabSheet->Hint = "Start new Log in new Tab";
  UpdateScopeTabs();
  ShowAddEnabled();
  if (!AddEnabled) StatusWarning("Start New Log", "Number of logs is reached.");
}

// Starts a log with the same channels as the current one, including names the user gave them. The
// data stays in the old log.
void TLiveMeasurement::actTabAddExecute() {
  if (!AddEnabled) return;
  // Slots and names are copied before AddScopeTab, which makes the new, empty log the current one.
  std::vector<std::pair<int32_t, std::string>> keep;
  if (TScopeManager* m = GetScopeManager())
    for (int32_t i = 0; i < m->Signals().GetCount(); ++i)
      keep.emplace_back(m->Signals().GetItem(i)->Slot, m->Signals().GetItem(i)->Name);
  AddScopeTab();
  for (auto& [slot, name] : keep) {
    std::unique_ptr<TPentrelSignal> s = MakeSignal(slot);
    // A slot for which no signal can be made is left out of the new log.
    if (!s) continue;
    s->Name = name;
    GetScopeManager()->AddSignal(s);
  }
  // With nothing to carry over the flag stays false and the rebuild starts from a cleared view.
  SignalsAdded = !keep.empty();
  RebuildScope();
}

// Applies the rule that the newest log is the live one: it alone offers the online switch, and it
// alone cannot be closed. With three logs, 0 and 1 show a close button and 2 shows the switch,
// unless a loaded file is displayed.
void TLiveMeasurement::UpdateScopeTabs() {
  const int32_t n = holders_.GetCount();
  for (int32_t i = 0; i < n; ++i) {
    TFrameScope& h = *holders_.GetItem(i);
    h.Sheet->SetCaption(h.LogCaption);
    h.CloseButton = i != n - 1;
    if (h.CloseLogButton) h.CloseLogButton->SetVisible(h.CloseButton);
    h.OnlineVisible = i == n - 1 && !LoadedFileShown;
    if (vcl::TAction* a = h.Scope->Action("actOnline")) a->SetVisible(h.OnlineVisible);
    h.ShowOnline();
  }
  if (NewTabSheet) NewTabSheet->SetCaption("");
}

void TLiveMeasurement::ShowLogTabs() {
  UpdateScopeTabs();
  ShowAddEnabled();
}

// Only notes the slot and leaves the removal to RebuildScope, which detaches the channel from the
// view before the signal is freed.
void TLiveMeasurement::RemoveLiveSignal(int32_t Slot) {
  if (!current_ || !current_->Manager->FindSignal(Slot)) return;
  if (IsLiveDisplayOn()) ScopeOnlineExecute();
  PendingRemoval = {Slot};
  RemovalPending = true;
  RebuildScope();
}

void TLiveMeasurement::apcScopeChange(int32_t Index) {
  TFrameScope* h = holders_.GetItem(Index);
  // No log at this index means the page for starting a new one.
  if (!h) {
    actTabAddExecute();
    return;
  }
  if (h == current_) return;
  // Has to come before current_ changes, because the toggle acts on the current log.
  if (IsLiveDisplayOn() && holders_.GetCount() > 1) ScopeOnlineExecute();
  current_ = h;
  apcScope->SetActivePage(h->Sheet);
  BindLiveSignals(*f_.ConvTableManager, &h->Manager->Signals());
  SyncScopeSignalGrid(false);
  SelectFirstSelectedRow();
}

// Closes a log in an order that leaves no dangling pointer: live display off, tables unbound,
// holder destroyed, sheet destroyed, then the files no other log shows.
void TLiveMeasurement::CloseScopeTab(int32_t Index) {
  TFrameScope* h = holders_.GetItem(Index);
  if (!h) return;
  if (h == current_ && IsLiveDisplayOn()) ScopeOnlineExecute();
  // Read now, as the holder that keeps the pointer is gone before the sheet is deleted.
  vcl::TTabSheet* sheet = h->Sheet;
  const bool wasCurrent = h == current_;
  if (wasCurrent) {
    // The tables must let go of the signals before the holder frees them.
    BindLiveSignals(*f_.ConvTableManager, nullptr);
    current_ = nullptr;
  }
  const std::set<std::string> files = RecordingFilesOf(*h);
  // The holder goes before its sheet. A VCL parent destroys its child controls, so deleting the
  // sheet first would free the view that the holder then deletes again.
  holders_.Delete(Index);  // the frame unregisters from the hub
  delete sheet;
  CloseUnshownFiles(files);
  // The next log moves into the freed index, or the last one is taken: of three logs, closing 1
  // selects the former 2, while closing 2 selects 1. After the last log current_ stays null.
  if (wasCurrent && holders_.GetCount() > 0) {
    current_ = holders_.GetItem(std::min(Index, holders_.GetCount() - 1));
    apcScope->SetActivePage(current_->Sheet);
    BindLiveSignals(*f_.ConvTableManager, &current_->Manager->Signals());
  }
  UpdateScopeTabs();
  ShowAddEnabled();
}

void TLiveMeasurement::ShowAddEnabled() {
  // The page, the window's two actions and actTabAddExecute all follow this one flag, so it must
  // be refreshed whenever the number of logs changes.
  AddEnabled = holders_.GetCount() < kMaxLogs;
  if (NewTabSheet) {
    NewTabSheet->SetEnabled(AddEnabled);
    NewTabSheet->ImageIndex = AddEnabled ? 17 : 18;
  }
  for (vcl::TAction* a : {f_.actTabAdd, f_.actSCNewLog})
    if (a) a->SetEnabled(AddEnabled);
}

// Connects a signal to the view of the current log, which must exist. A signal already connected
// is left alone, so RebuildScope can call this for its whole list.
void TLiveMeasurement::AttachLiveChannel(TPentrelSignal& Signal) {
  TdvFrameScope& view = *current_->Scope;
  TPinChannelLive* live = Signal.LiveChannel();
  if (auto* set = dynamic_cast<TScopePinSet*>(view.PinSet()))
    for (int i = 0; i < set->Count(); ++i)
      if (set->Channel(i)->LiveSource == live) return;
  Signal.ConfigureLiveChannel();
  Signal.LiveActive = true;
  // The channel is put into a set of its own, which the view then takes over; the view's present
  // channels are not touched here.
  auto pending = std::make_unique<TScopePinSet>(live->Reader);
  const int index = pending->Set().AddLiveChannel(live);
  // A negative index means that the set did not take the channel, and its units are left as they
  // were.
  if (index >= 0) live->Units = Signal.ItemUnits();
  view.AddPinSignals(std::move(pending));
}

// Brings the view in line with the signal list of the current log. After an addition or removal it
// keeps the view and changes only the channels concerned; otherwise, or with no signals left, it
// clears everything including loaded recordings. Callers set SignalsAdded or PendingRemoval
// beforehand, and both are used up here.
void TLiveMeasurement::RebuildScope() {
  if (!current_) return;
  TScopeManager& m = *current_->Manager;
  TdvFrameScope& view = *current_->Scope;
  // Read before the flags are cleared below.
  bool incremental = SignalsAdded || RemovalPending;
  if (RemovalPending) {
    // The view lets go of the channels before their signals are freed.
    auto* set = dynamic_cast<TScopePinSet*>(view.PinSet());
    for (int32_t slot : PendingRemoval) {
      TPentrelSignal* s = m.FindSignal(slot);
      if (!s) continue;
      // Goes backwards, as deleting a channel moves the later ones down.
      if (set)
        for (int i = set->Count() - 1; i >= 0; --i)
          if (set->Channel(i)->LiveSource == s->LiveChannel()) set->Delete(i);
      m.RemoveSignal(slot);
    }
  }
  SignalsAdded = RemovalPending = false;
  PendingRemoval.clear();
  LoadedFileShown = ClearOnNextAdd = false;
  UpdateScopeTabs();
  // Makes ProcessMeasurementFrame drop frames until the view and the signal list agree again.
  Rebuilding = true;
  try {
    const bool empty = m.Signals().GetCount() == 0;
    if (!incremental || empty) {
      view.ClearScope();
      view.SetMdfSignalSet(std::make_unique<TScopeMdfSet>(nullptr));
      view.SetYvdSignalSet(std::make_unique<TScopeYvdSet>(nullptr));
      view.SetCsSignalSet(std::make_unique<TScopeCsSet>(nullptr));
    } else if (auto* set = dynamic_cast<TScopePinSet*>(view.PinSet())) {
      // Channels whose signal left the tab leave the view.
      for (int i = set->Count() - 1; i >= 0; --i) {
        bool listed = false;
        for (int32_t k = 0; k < m.Signals().GetCount(); ++k)
          listed = listed || m.Signals().GetItem(k)->LiveChannel() == set->Channel(i)->LiveSource;
        if (!listed) set->Delete(i);
      }
    }
    for (int32_t i = 0; i < m.Signals().GetCount(); ++i) {
      TPentrelSignal& s = *m.Signals().GetItem(i);
      // The scaling is set afresh on each rebuild, so a changed conversion also reaches signals
      // that were in the log before.
      ApplyChannelScaling(s, f_.ConvTableManager->GetChannelFactor(s.Slot),
                          f_.ConvTableManager->GetChannelOffset(s.Slot));
      AttachLiveChannel(s);
    }
    // A draw makes the view's items: without their series the live run has nothing to show.
    if (m.Signals().GetCount() > 0 && view.AllItems().empty()) view.ShowTimeRange(true, 0, -1);
    current_->SetupGrid();
    SyncScopeSignalGrid(false);
    // Must be cleared before the display is started below, because ScopeOnlineExecute returns at
    // once while Busy is set, as it is when an add or delete action led here.
    Busy = false;
    // Only the newest log goes online by itself, and only with signals, a running measurement and
    // the display still off. The last condition matters because the call toggles.
    const bool newest = holders_.IndexOf(current_) == holders_.GetCount() - 1;
    Rebuilding = false;
    if (newest && m.Signals().GetCount() > 0 && !IsLiveDisplayOn() && f_.MeasurementRunning)
      ScopeOnlineExecute();
    // The caption of a live log takes the time of this rebuild.
    if (IsLiveDisplayOn()) current_->SetCaption("");
    UpdateScopeTabs();
  } catch (...) {
    Rebuilding = false;
    // Keeps the display from being toggled while the log is emptied. The rebuild that
    // actAllDelExecute starts on the empty log sets Busy back to false.
    Busy = true;
    actAllDelExecute();
    f_.tmrSafetyDelay->SetEnabled(true);
  }
}

// Fills the grid from the view's channels, finding each signal by its label. Channel i stands in
// row i + 1 below the headings; a channel without a signal leaves its row as it is.
void TLiveMeasurement::SyncScopeSignalGrid(bool ReadBack) {
  if (!current_) return;
  TdvFrameScope& view = *current_->Scope;
  auto* set = dynamic_cast<TScopePinSet*>(view.PinSet());
  if (!set) return;
  packs::TAdvColumnGrid& g = *view.gridDetails;
  for (int i = 0; i < set->Count(); ++i) {
    TPentrelSignal* s = current_->Manager->FindSignalByLabel(set->Name(i));
    if (!s) continue;
    if (ReadBack) continue;
    std::string units;
    f_.ConvTableManager->GetUnits(s->Slot, units);
    s->SetItemUnits(units);
    // The row count includes the heading: channel 4 needs row 5 and so a count of 6.
    if (g.RowCount() <= i + 1) g.SetRowCount(i + 2);
    // The hidden slot column tells actSCRenameExecute which signal a selected row belongs to.
    g.SetCells(3, i + 1, std::to_string(s->Slot));
    g.SetCells(4, i + 1, s->ItemLabel());  // "Channel": ADC0, TC3, AxisX, ...
    g.SetCells(5, i + 1, units);
    g.SetCells(7, i + 1, s->Name);
  }
}

// ---------------------------------------------------------------- channel actions

bool TLiveMeasurement::FindRadio(int32_t Slot, std::string& Hint) const {
  // Finds the page's button for a slot and gives the channel's short name in Hint. Buttons carry
  // the slot plus one as tag, so slot 5 looks for tag 6; slots 72 to 74 share tag 73 and slots 78
  // to 81 share tag 79. Without a button some groups still get a name by number: slot 17 gives
  // "Ch2", 40 gives "TC8" and 86 gives "RTD0". False means that the slot has neither.
  if (!f_.etsMeasurement) return false;
  int32_t tag = Slot + 1;
  if (InGroup(Slot, 72, 74)) tag = 73;
  if (InGroup(Slot, 78, 81)) tag = 79;
  for (int i = 0; i < f_.ComponentCount(); ++i) {
    auto* r = dynamic_cast<vcl::TRadioButton*>(f_.Components(i));
    if (!r || r->Tag() != tag || (r->Name().rfind("rbConvTbl", 0) != 0 && tag != 73 && tag != 79))
      continue;
    // For the two shared tags the name must match exactly, so another radio button with the same
    // tag is passed over.
    if (tag == 73 || tag == 79) {
      if (r->Name() != (tag == 73 ? "rbAccelerometer" : "rbMeasDigInpStatus")) continue;
    }
    Hint = r->Hint;
    if (Hint.empty()) {
      // The channel label's caption without its blank ("ADC 0" gives "ADC0").
      std::string label = r->Name();
      // The label has the button's name with "l" in place of "rb": rbConvTbl5 belongs to
      // lConvTbl5.
      label.replace(0, 2, "l");
      if (auto* l = f_.Find<vcl::TLabel>(label)) Hint = l->Caption();
      std::erase(Hint, ' ');
    }
    return true;
  }
  // Channels whose buttons the page builds by product: their labels by group.
  if (InGroup(Slot, 16, 18))
    Hint = "Ch" + std::to_string(Slot - 15);
  else if (InGroup(Slot, 40, 63))
    Hint = "TC" + std::to_string(Slot - 32);
  else if (InGroup(Slot, 86, 89))
    Hint = "RTD" + std::to_string(Slot - 86);
  else if (InGroup(Slot, 90, 93))
    Hint = "IEPE" + std::to_string(Slot - 90);
  else
    return false;
  return true;
}

// Packs what CreateChannelSignal needs to know about the window. The result is null without
// conversion tables, and callers have to expect that.
std::unique_ptr<TPentrelSignal> TLiveMeasurement::MakeSignal(int32_t Slot) {
  if (!f_.ConvTableManager) return nullptr;
  TChannelSignalContext c;
  c.Conv = f_.ConvTableManager.get();
  c.FindMeasChannelRadio = [this](int32_t Slot, std::string& Hint) {
    return FindRadio(Slot, Hint);
  };
  c.ChannelName = [this](int32_t Slot) {
    // The name is looked up when it is asked for, in the log that is current at that moment.
    std::string name;
    if (TScopeManager* m = GetScopeManager()) m->GetChannelName(-1, Slot, name);
    return name;
  };
  c.IepeIndividual = f_.IepeTransmitMode != 0;
  return CreateChannelSignal(c, Slot);
}

// Sorts out the slots from 0 to 18 that a product does not have. Types 9 to 11 keep only 8 to 15,
// type 7 lacks 4 to 7, and type 3 with an additional board keeps only 8 to 18. The higher slots
// are chosen by range in actAllAddExecute.
bool TLiveMeasurement::IsSlotOnProduct(int32_t Slot) const {
  const uint8_t t = f_.ProductType;
  const bool tc = InGroup(Slot, 8, 15);
  if ((t == 4 || t == 5 || t == 6 || t == 12) && tc) return false;
  if (t == 7 && InGroup(Slot, 4, 7)) return false;
  if (t >= 9 && t <= 11 && !tc) return false;
  if (t == 3 && f_.AdditionalBoard != 0 && !InGroup(Slot, 8, 18)) return false;
  return true;
}

bool TLiveMeasurement::actScopeAddExecute() {
  if (!current_ || Busy || !DevicePresent()) return false;
  // Holds back incoming frames while the signal list changes.
  Busy = true;
  SignalsAdded = RemovalPending = false;
  const int32_t slot = f_.MeasurementChannel;
  std::vector<int32_t> slots{slot};
  // The accelerometer axes share one button and so do the status pins, so the whole group is added
  // whichever member is selected.
  if (InGroup(slot, 72, 74)) slots = {72, 73, 74};
  if (InGroup(slot, 78, 81)) slots = {78, 79, 80, 81};
  const bool added = AddSlotsToCurrentLog(slots);
  Busy = false;
  return added;
}

bool TLiveMeasurement::AddSlotsToCurrentLog(const std::vector<int32_t>& Slots) {
  // The mark asks for a fresh log at the next addition. The view is cleared before the signals,
  // because its channels refer to them.
  if (ClearOnNextAdd) {
    ClearOnNextAdd = false;
    current_->Scope->ClearScope();
    current_->Manager->Signals().Clear();
  }
  bool added = false;
  for (int32_t s : Slots) {
    std::unique_ptr<TPentrelSignal> sig = MakeSignal(s);
    // The call stands first in the expression on purpose: with added in front, the short circuit
    // would skip the remaining slots after the first success.
    added = current_->Manager->AddSignal(sig) || added;
  }
  if (added) {
    if (IsLiveDisplayOn()) ScopeOnlineExecute();
    SignalsAdded = true;
    RebuildScope();
  }
  return added;
}

void TLiveMeasurement::actScopeDelExecute() {
  if (!current_ || Busy) return;
  Busy = true;
  if (IsLiveDisplayOn()) ScopeOnlineExecute();
  const int32_t slot = f_.MeasurementChannel;
  // The slots are only collected here. RebuildScope removes them once the view has released their
  // channels.
  std::vector<int32_t> slots;
  for (int32_t i = 0; i < current_->Manager->Signals().GetCount(); ++i) {
    const int32_t s = current_->Manager->Signals().GetItem(i)->Slot;
    // A slot matches by itself or as a member of the selected group, so with slot 73 selected all
    // axes go.
    if (s == slot || (InGroup(slot, 72, 74) && InGroup(s, 72, 74)) ||
        (InGroup(slot, 78, 81) && InGroup(s, 78, 81)))
      slots.push_back(s);
  }
  PendingRemoval = slots;
  RemovalPending = !slots.empty();
  RebuildScope();
  Busy = false;
}

// Adds the channels of the connected product that the log does not have yet, first the slots up to
// 18 and then the groups that depend on product type and additional board.
void TLiveMeasurement::actAllAddExecute() {
  if (!current_ || !DevicePresent()) return;
  TScopeManager& m = *current_->Manager;
  if (ClearOnNextAdd) {
    ClearOnNextAdd = false;
    current_->Scope->ClearScope();
    m.Signals().Clear();
  }
  auto add = [&](int32_t s) {
    // Skips a channel already in the log, so its name and data stay.
    if (m.FindSignal(s)) return;
    std::unique_ptr<TPentrelSignal> sig = MakeSignal(s);
    m.AddSignal(sig);
  };
  for (int32_t s = 0; s <= 18; ++s)
    if (IsSlotOnProduct(s)) add(s);
  const uint8_t t = f_.ProductType;
  auto range = [&](int32_t a, int32_t b) {
    for (int32_t s = a; s <= b; ++s) add(s);
  };
  if (t == 3 || t == 12) range(78, 81);
  if (t == 7) range(72, 74);
  // Type 11 takes both ranges, 40 to 63, while type 10 ends at 47.
  if (t == 10 || t == 11) range(40, 47);
  if (t == 11) range(48, 63);
  if (t == 3 && f_.AdditionalBoard == 1) range(86, 89);
  if (t == 3 && f_.AdditionalBoard == 2) range(90, 93);
  if (IsLiveDisplayOn()) ScopeOnlineExecute();
  SignalsAdded = true;
  RebuildScope();
}

void TLiveMeasurement::actAllDelExecute() {
  if (!current_) return;
  if (IsLiveDisplayOn()) ScopeOnlineExecute();
  PendingRemoval.clear();
  for (int32_t i = 0; i < current_->Manager->Signals().GetCount(); ++i)
    PendingRemoval.push_back(current_->Manager->Signals().GetItem(i)->Slot);
  RemovalPending = !PendingRemoval.empty();
  // The view is cleared before the signals are freed, since it still refers to their live
  // channels.
  current_->Scope->ClearScope();
  current_->Manager->Signals().Clear();
  PendingRemoval.clear();
  RemovalPending = false;
  // With no signals and no pending removal this takes the clearing path and gives the view new,
  // empty sets.
  RebuildScope();
  if (vcl::TAction* a = current_->Scope->Action("actOpen")) a->SetEnabled(true);
}

// Renames the signal of the selected channel. AskName edits the text in place and returns false
// when the user cancels; without that callback nothing happens.
void TLiveMeasurement::actSCRenameExecute() {
  if (!current_ || !AskName) return;
  TScopeManager& m = *current_->Manager;
  int32_t slot = f_.MeasurementChannel;
  // The status pins share one button, so 78 may mean any of them. The hidden slot column of the
  // selected row decides: "80" there renames slot 80. Without a selection it stays at 78.
  if (slot == 78) {
    const std::vector<int> rows = current_->Scope->SelectedRows();
    const std::string cell =
        rows.empty() ? std::string() : current_->Scope->gridDetails->Cells(3, rows.front());
    slot = cell.empty() ? 78 : std::atoi(cell.c_str());
  }
  TPentrelSignal* s = m.FindSignal(slot);
  if (!s) return;
  std::string name = s->Name;
  if (AskName(name)) {
    s->Name = name;
    for (int32_t i = 0; i < m.Signals().GetCount(); ++i) {
      TPentrelSignal* other = m.Signals().GetItem(i);
      // Only signals with the same CAN identifier may not share a name; the same name under
      // another identifier is accepted, and blank names are not compared. If "Speed" is taken, the
      // signal becomes "Speed_".
      if (other == s || other->CANID() != s->CANID() || other->Name != name ||
          vcl::Trim(name).empty())
        continue;
      s->Name = name + "_";
      f_.AddStatusMessage("Edit", "", "Signal name '" + other->Name + "' exists.", kStatusInfo,
                          false);
      f_.AddStatusMessage("", "", "New name is '" + s->Name + "'", kStatusPlain, false);
      break;
    }
    m.Signals().Reannounce(s);
    // The name is stored for the node's channel before SaveToFiles runs, so that the written files
    // carry it.
    m.SetChannelName(m.CurrentNode(), s->Slot, s->Name);
    m.SaveToFiles(false);
    SyncScopeSignalGrid(false);
  }
  current_->Scope->UpdateActiveSeries();
}

// Toggles the live display of the current log, so callers who want a certain state must test
// IsLiveDisplayOn first. It does nothing while Busy is set, and with a loaded file it asks before
// the data is lost.
void TLiveMeasurement::ScopeOnlineExecute() {
  if (!current_ || Busy) return;
  if (LoadedFileShown &&
      vcl::MessageDlg("This action will clear loaded data.\r\nDo you want continue?",
                      vcl::mtWarning, vcl::mbYesNo, 0) != vcl::mrYes)
    return;
  TdvFrameScope& view = *current_->Scope;
  try {
    // Through the view's own action: it also sets the live window and makes it follow the data.
    view.Action("actOnline")->SetChecked(!view.OnlineMode());
    view.actOnlineExecute();
  } catch (...) {
  }
  // The flag is cleared first, so the rebuild, and a nested call from it, does not ask again. The
  // rebuild drops the recording and returns to the live channels.
  if (LoadedFileShown) {
    LoadedFileShown = false;
    RebuildScope();
  }
  if (!Rebuilding) UpdateScopeTabs();
  if (current_) {
    current_->ShowOnline();
    // A log is saved or replaced by a file only while its live display is off.
    const bool off = !IsLiveDisplayOn();
    // Read from the view after the switch instead of assumed, so the buttons stay right even if
    // switching failed.
    current_->SaveButton->SetEnabled(off);
    current_->OpenButton->SetEnabled(off);
    for (const char* name : {"actSave", "actOpen"})
      if (vcl::TAction* a = current_->Scope->Action(name)) a->SetEnabled(off);
  }
}

void TLiveMeasurement::ScopeSaveExecute() {
  if (current_) ExportScope(*current_->Scope);
}

// Finds the format code by comparing the whole filter text, so an entry must match the dialog's
// filter in ExportScope letter for letter, spelling included. Single is set from the entry found;
// an unknown filter gives 0 and false.
uint8_t TLiveMeasurement::FormatOfFilter(const std::string& Filter, bool& Single) {
  struct Entry {
    const char* filter;
    uint8_t code;
    bool single;
  } table[] = {
      {"Orvath recording files (*.yvd)|*.yvd", 1, false},
      {"Vector MDF 3.2 files (*.dat)|*.dat", 3, false},
      {"Matlab 5.0 files (*.mat)|*.mat", 4, false},
      {"Matlab 5.0 Strucure files Single precision (*.mat)|*.mat", 6, true},
      {"Matlab 5.0 Strucure files (*.mat)|*.mat", 6, true},
      {"Matlab 5.0 Strucure files Double precision (*.mat)|*.mat", 6, false},
      {"Matlab 5.0 Structure Extended files (*.mat)|*.mat", 7, false},
      {"Comma delimited (*.csv)|*.csv", 8, false},
      {"nCode S3 time series files (*.s3t)|*.s3t", 9, true},
      {"National Instruments TDM files (*.tdm)|*.tdm", 10, false},
      {"National Instruments TDM Streaming files (*.tdms)|*.tdms", 11, false},
  };
  Single = false;
  for (const Entry& e : table)
    if (Filter == e.filter) {
      Single = e.single;
      return e.code;
    }
  return 0;
}

// Asks for a file name and format, lets the options form narrow the items and writes the file.
// True is returned only when a file was written; an empty view, a cancelled dialog and a failure
// all give false.
bool TLiveMeasurement::ExportScope(TdvFrameScope& View) {
  auto* pins = dynamic_cast<TScopePinSet*>(View.PinSet());
  if (View.IsEmpty() && (!pins || pins->Count() == 0)) {
    vcl::MessageDlg("Oscilloscope does not contain any data!", vcl::mtWarning, {vcl::mbOK}, 0);
    return false;
  }
  vcl::TSaveDialog dialog(nullptr);
  dialog.Filter =
      "Comma delimited (*.csv)|*.csv|Vector MDF 3.2 files (*.dat)|*.dat|"
      "Matlab 5.0 files (*.mat)|*.mat|"
      "Matlab 5.0 Strucure files (*.mat)|*.mat|Matlab 5.0 Structure Extended files (*.mat)|*.mat";
  dialog.FilterIndex = 1;
  dialog.InitialDir = f_.Folders.LogFolder;
  std::string name =
      f_.CompactProductName + "_Scope_" + vcl::FormatDateTime("dd-mm-yy", vcl::Now());
  // The product name may contain characters that a file name cannot, so they are dropped, along
  // with square brackets.
  std::erase_if(name, [](char c) {
    return std::string_view("\\/:*?\"<>|[]").find(c) != std::string_view::npos;
  });
  dialog.FileName = name;
  if (!dialog.Execute()) return false;
  // The chosen filter: its description and pattern.
  std::vector<std::string> parts;
  // Splits the filter at the bars into descriptions and patterns by turns. The loop condition
  // includes the end position, so the last part without a bar behind it is taken too.
  for (size_t p = 0, q; p <= dialog.Filter.size(); p = q + 1) {
    q = dialog.Filter.find('|', p);
    if (q == std::string::npos) q = dialog.Filter.size();
    parts.push_back(dialog.Filter.substr(p, q - p));
  }
  // FilterIndex counts from one and each filter fills two parts: index 3 gives k = 4, the
  // description "Matlab 5.0 files (*.mat)" and its pattern "*.mat". An index of 0 is treated as 1.
  const size_t k = static_cast<size_t>(std::max(1, dialog.FilterIndex) - 1) * 2;
  const std::string filter = k + 1 < parts.size() ? parts[k] + "|" + parts[k + 1] : std::string();
  bool single = false;
  const uint8_t format = FormatOfFilter(filter, single);
  if (format == 0) {
    vcl::MessageDlg("Unsupported file format!", vcl::mtWarning, {vcl::mbOK}, 0);
    return false;
  }
  std::string file = dialog.FileName;
  const std::string ext = TRecordingConverter::GetFormatExtension(format);
  const size_t dot = file.find_last_of('.');
  const size_t slash = file.find_last_of('/');
  // Cuts an extension only when the dot is behind the last slash: "run.txt" becomes "run", while
  // "logs.d/run" keeps its folder name. The extension of the chosen format is then added.
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) file.resize(dot);
  file += ext;
  bool fresh = false;
  // The options form chooses the items and the range; without a form the view's four sets go
  // whole (a loaded recording saves as well as the live channels).
  TScopeExportView view(View);
  TExportSets sets = view.SetsOf(eicAll, nullptr);
  // The form works on the sets passed in, and what it leaves there is what gets exported below.
  if (!Converter->ExecuteExportOptions(format, 0, 100, 0, &view, fresh, sets)) return false;
  uint8_t result = 0;
  try {
    result = Converter->ExportToFile(file, format, sets.Mdf, sets.Yvd, sets.Cs, sets.Pin, -1, false,
                                     true);
  } catch (...) {
    // An exception counts as a failed export and gets the same message as a result of 0.
    result = 0;
  }
  vcl::TMsgDlgType kind = vcl::mtInformation;
  const std::string text = ExportResultText(result, file, kind);
  vcl::MessageDlg(text, kind, {vcl::mbOK}, 0);
  return result == 1;
}

// Returns the message and sets Kind to the matching icon. A code other than 1 or 2 is reported as
// an error.
std::string TLiveMeasurement::ExportResultText(uint8_t Result, const std::string& File,
                                               vcl::TMsgDlgType& Kind) {
  // Only 1 is a written file; 2 means there was nothing to export and no file exists.
  if (Result == 1) {
    Kind = vcl::mtInformation;
    return "Export process finished successfully. File '" + File + "' has been created.";
  }
  if (Result == 2) {
    Kind = vcl::mtWarning;
    return "Oscilloscope does not contain any data!";
  }
  Kind = vcl::mtError;
  return "Export process failed! File '" + File + "' cannot be created.";
}

void TLiveMeasurement::StatusWarning(const std::string& Origin, const std::string& Text) {
  f_.AddStatusMessage(Origin, "", Text, kStatusWarning, false);
}

// Creates the measurement, gives it a first log and connects the window to it. The hooks hold weak
// pointers: a strong one would keep the measurement alive from within the window, and the
// destructor that clears the hooks would not run.
std::shared_ptr<TLiveMeasurement> AttachLiveMeasurement(TfrmMain& Form) {
  // The former measurement goes first, because its destructor clears the hooks and restores the
  // trace consumer. Done after the setup below, it would undo the new connections.
  Form.LiveMeasurement.reset();
  auto live = std::make_shared<TLiveMeasurement>(Form);
  // The first log exists before a hook is set, so a call through the hooks finds a current log.
  live->AddScopeTab();
  Form.LiveMeasurement = live;
  // The page change and the USB change reach the measurement through these.
  std::weak_ptr<TLiveMeasurement> weak = live;
  Form.MeasurementModeHook = [weak](bool On) {
    if (auto l = weak.lock()) l->SetMeasurementMode(On);
  };
  Form.StopMeasurementHook = [weak](bool Skip) {
    if (auto l = weak.lock()) l->StopMeasurement(Skip);
  };
  // The user's names of the live signals, read and set by the configuration export and import.
  Form.LiveSignalUserName = [weak](int32_t Slot) {
    const auto l = weak.lock();
    TScopeManager* m = l ? l->GetScopeManager() : nullptr;
    if (!m) return std::string();
    // The name in the log wins; the stored channel name serves slots that are not in the log.
    if (const TPentrelSignal* s = m->Signals().Find(Slot)) return s->Name;
    return m->GetChannelName(m->CurrentNode(), Slot);
  };
  Form.SetLiveSignalUserName = [weak](int32_t Slot, const std::string& Name) {
    const auto l = weak.lock();
    TScopeManager* m = l ? l->GetScopeManager() : nullptr;
    if (!m) return;
    // The name is stored for the slot also when the log has no such signal at the moment.
    m->SetChannelName(m->CurrentNode(), Slot, Name);
    if (TPentrelSignal* s = m->Signals().Find(Slot)) {
      s->Name = Name;
      m->Signals().Reannounce(s);
    }
  };
  // Default on the Measurement page: the names are cleared by the window, the log is rebuilt
  // with the channels' own labels, the current channel's table and formula left ("Not Use").
  Form.ScopeDefaultsHook = [weak] {
    if (const auto l = weak.lock()) {
      l->RebuildScope();
      l->actSCNotUseExecute();
    }
  };
  // After an import: the table menu again, the current channel reselected, the grid's names.
  Form.ImportRefreshHook = [weak, &Form] {
    if (const auto l = weak.lock()) {
      l->BuildConvTableMenu(true);
      l->rbConvTblClick(Form.MeasurementChannel);
      l->SyncScopeSignalGrid(false);
    }
  };
  // The window's tab steps (close by tick, signals of hidden channels) work on the logs.
  Form.FrameScopeList = std::make_unique<TLiveScopeTabList>(weak);
  // Page changes, node changes, window resizes and "Clear osciloscope data" reach the log through
  // the window's link.
  LinkScopeToMainWindow(Form, live);
  // "Add" and "Start New Log" start a log here; the window's plain tab set is hidden.
  for (vcl::TAction* a : {Form.actTabAdd, Form.actSCNewLog})
    if (a)
      a->OnExecute = [weak](vcl::TObject*) {
        if (auto l = weak.lock()) l->actTabAddExecute();
      };
  // The window keeps a share of its own, so the measurement lives on when the caller drops this
  // pointer.
  return live;
}
