// The live scope tabs ("logs") of the Measurement page: the holder of each tab (its scope view
// in recording mode and its scope manager), the list of holders, and the main window's
// measurement mode, tab operations and channel actions on them.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "calibration/signals/ScopeManager.h"
#include "mainwindow/MainForm.h"
#include "vcl/ComCtrls.h"
#include "vcl/Dialogs.h"
#include "vcl/Menus.h"
#include "vcl/StdCtrls.h"
#include "viewer/export/RecordingConverter.h"
#include "viewer/formats/MDFReader.h"
#include "viewer/scope/dvFrameScope.h"

// An owning object list; the classes deriving from it free their items in Clear, which their
// destructors call.
class TCommonObjectList : public vcl::TComponent {
 public:
  explicit TCommonObjectList(vcl::TComponent* Owner) : vcl::TComponent(Owner) {}
  virtual void Clear() = 0;
  int32_t GetCount() const { return static_cast<int32_t>(items_.size()); }
  // Takes the object; always true.
  bool Add(vcl::TObject* Object);

 protected:
  std::vector<std::unique_ptr<vcl::TObject>> items_;
};

class TFrameScope : public vcl::TComponent {
 public:
  // Makes the tab's scope view (recording mode, trimmed to a live log) and its scope manager.
  TFrameScope(vcl::TTabSheet* Sheet, TConvTableManager& Conv);
  ~TFrameScope() override;

  // Every item of the grid's popup whose name contains Text takes the action.
  void AssignMenuAction(const std::string& Text, vcl::TAction* Action, int32_t ImageIndex);
  // The channel-group popup's items (but "AddScope") into the grid's popup, bound to the same
  // actions, then a separator and "miNotUse".
  void CopyScopeMenu(vcl::TPopupMenu& Menu);
  void SetupGrid();
  // Empty: the current date "dd/mm/yy", a blank and the time "hh:nn:ss".
  void SetCaption(const std::string& Text);
  void UpdateNameColumnWidth();

  int32_t TabIndex = 0;
  int32_t NameColumnWidth = 200;
  vcl::TTabSheet* Sheet = nullptr;
  TdvFrameScope* Scope = nullptr;  // owned by the holder
  std::unique_ptr<TScopeManager> Manager;
  std::string LogCaption;
  bool CloseButton = false;
  bool OnlineVisible = true;
  // The live-data controls on the view's toolbar: the Online box (tag 1), Save (4) and Open (5).
  vcl::TCheckBox* OnlineBox = nullptr;
  vcl::TButton *SaveButton = nullptr, *OpenButton = nullptr;
  // The tab's close button, on the sheet beside the view (shown while CloseButton is set).
  vcl::TButton* CloseLogButton = nullptr;
  // The box follows the view's live display without acting.
  void ShowOnline();
  bool SyncingOnline = false;
};

class TFrameScopeList : public TCommonObjectList {
 public:
  explicit TFrameScopeList(vcl::TComponent* Owner = nullptr) : TCommonObjectList(Owner) {}
  ~TFrameScopeList() override { Clear(); }
  // Frees all holders, last first.
  void Clear() override;
  void Delete(int32_t Index);
  TFrameScope* GetItem(int32_t Index) const;
  int32_t IndexOf(const TFrameScope* Holder) const;
};

// The Measurement page's live side of the main window: measurement mode, the frames of the
// trace, the log tabs and the channel actions on the active one.
class TLiveMeasurement {
 public:
  static constexpr int32_t kMaxLogs = 10;

  explicit TLiveMeasurement(TfrmMain& Form);
  ~TLiveMeasurement();

  // --- measurement mode and frames
  void SetMeasurementMode(bool On);
  void ProcessMeasurementFrame(const TraceFrameRecord& Frame);
  void StopMeasurement(bool Skip);
  // The channel identifiers of the group controls into the conversion-table manager.
  void ApplyChannelIds();

  // --- tabs
  void AddScopeTab();
  // The menu and toolbar "Start New Log": the new log continues with the current channels.
  void actTabAddExecute();
  void UpdateScopeTabs();
  void apcScopeChange(int32_t Index);
  // A tab change is refused while a tab operation runs.
  bool apcScopeCanChange() const { return !Busy; }
  // Closes a log tab: the holder is freed (its scope manager writes its files).
  void CloseScopeTab(int32_t Index);
  void RebuildScope();
  void AttachLiveChannel(TPentrelSignal& Signal);
  void SyncScopeSignalGrid(bool ReadBack);
  bool IsLiveDisplayOn() const;
  TScopeManager* GetScopeManager() const { return current_ ? current_->Manager.get() : nullptr; }
  TFrameScope* Current() const { return current_; }
  TFrameScopeList& Holders() { return holders_; }
  // The log captions, "Add" and the new-log tab shown again.
  void ShowLogTabs();
  // The active log's signal of Slot leaves it (a channel the product hides).
  void RemoveLiveSignal(int32_t Slot);

  // --- channel actions
  bool actScopeAddExecute();
  void actScopeDelExecute();
  void actAllAddExecute();
  void actAllDelExecute();
  // Renames the selected channel; AskName shows the rename window with the current name and
  // gives false on Cancel.
  void actSCRenameExecute();
  std::function<bool(std::string& Name)> AskName;
  void ScopeOnlineExecute();
  void ScopeSaveExecute();
  // Saves the log through the recording converter; false when nothing was written.
  bool ExportScope(TdvFrameScope& View);
  // The filter of the save window to the converter's format code (0: unsupported).
  static uint8_t FormatOfFilter(const std::string& Filter, bool& Single);
  // The message after ExportToFile's result and its kind.
  static std::string ExportResultText(uint8_t Result, const std::string& File,
                                      vcl::TMsgDlgType& Kind);
  bool IsSlotOnProduct(int32_t Slot) const;

  // --- recorded files in the active log (".dat"/".mdf", ".csv"/".mat", ".yvd")
  enum class TScopeFileKind { Unsupported, Mdf, Yvd, Data };
  // By the file's extension, without regard to case.
  static TScopeFileKind KindOfScopeFile(const std::string& FileName);
  // MDF and YVD files open into the hub's readers (a file another tab shows is shared), CSV and
  // MAT files through the converter; false when the file does not open (its reader said why) or
  // its kind is not supported.
  bool LoadScopeFile(const std::string& FileName);
  // The tab shows the file: its last-write time as caption, no Online, cleared on the next add.
  void ShowLoadedScopeFile(const std::string& FileName);
  bool OpenScopeFile(const std::string& FileName);
  // The view's Open: the open window in the log folder, then the chosen file into the tab.
  void ScopeOpenExecute();
  // The Open's road after its window: the file into the active log once it does not draw; a
  // file of another kind gets "Unsupported file format!".
  void OpenChosenScopeFile(const std::string& FileName);

  // --- the page's channel groups (MeasurementPage.cpp)
  static const std::vector<std::string>& MeasureGroupNames();
  // The group popup on the Measurement group boxes, their mouse-down, the panel scroll bar and
  // the converter's progress into the window's bar.
  void BindMeasurementPage();
  // A group box or one of its buttons: the popup's channel and group items are enabled exactly
  // when the box holds the measurement channel's button.
  void egbMeasureMouseDown(vcl::TControl* Sender);
  bool actAddGroupExecute();
  void actDelGroupExecute();
  void ssbMeasMainMoreChange();
  // All: every tagged toolbar control shown; else tagged ones in order while they fit.
  void FitScopeToolbar(bool All);
  void HideLoadedScopeControls();
  // A resize of the window: the active log's side panel back to SidePanelWidth (Restore), its
  // toolbar fitted.
  void FitToWindow(bool RestoreSidePanel, bool AllButtons);
  int SidePanelWidth = 0;  // of the first log's side panel, when it was made
  void ConverterProgressStart(int32_t Max);
  void ConverterProgressStep(int32_t Position);
  std::unique_ptr<vcl::TPopupMenu> GroupMenu;
  int32_t LastProgress = -1;

  // --- conversion of the selected channel
  void rbConvTblClick(int32_t Slot);
  // The log grid's rows of the slot become its selection.
  void SelectSlotRows(int32_t Slot);
  // The button's double click: the channel goes into the log or out of it.
  void rbConvTblDblClick(int32_t Slot);
  // A channel label on the Measurement page acts as its paired radio button.
  void lConvTblClick(vcl::TControl* Label, bool Double);
  void BuildConvTableMenu(bool Relist);
  void ConvTableMenuClick(vcl::TMenuItem* Item);
  void CheckConvTableMenuItem(const std::string& Name);
  void SetFormulaUsed(bool Use);
  void actSCNotUseExecute();
  void UpdateConversionInfo();
  struct TConversionInfo {
    bool Visible = false;
    bool NotUseEnabled = false;
    std::string Label, Text;
  } ConversionInfo;
  // --- the log's grid: a row selects its channel; column 1 shows or hides it
  void SelectMeasurementChannel(int32_t Slot, int32_t Row);
  void dvFrameScopegridDetailsClickCell(int32_t Row, int32_t Col);
  // Up (38) and Down (40) move the remembered row; Shift holds the channel selection back.
  void dvFrameScopegridDetailsKeyDown(uint16_t Key, bool Shift);
  // Above row 0 and right of column 3: the channel is renamed.
  void dvFrameScopegridDetailsDblClick();
  // The channel of the first selected grid row, else of row 1.
  void SelectFirstSelectedRow();

  // --- the window's controls (LiveBindings.cpp)
  void BindWindowControls();
  void BindLogControls(TFrameScope& Holder);
  // The active interface device is present, or the thermocouple module's USB interface is used.
  bool DevicePresent() const;
  void ShowConvTableMenu();
  // "Formula": the formula button switches the channel's formula (a table of it goes).
  void actFormulaExecute();
  // The table and formula editors on a copy of the window's manager; Ok copies it back and
  // saves the tables. Measurement pauses while an editor is open.
  void actConvTableEditExecute();
  void actFormulaEditExecute();
  int32_t ClickedRow = 0, ClickedCol = 0;
  bool SuppressChannelSelection = false;
  bool KeepScopeSelection = false;  // the grid's selection does not follow a channel click
  std::vector<std::string> TableNames;
  std::unique_ptr<vcl::TPopupMenu> ConvTableMenu;

  vcl::TPageControl* apcScope = nullptr;
  vcl::TTabSheet* NewTabSheet = nullptr;
  bool Busy = false;
  bool Halted = false;
  bool SignalsAdded = false;
  bool RemovalPending = false;
  bool Rebuilding = false;
  bool LoadedFileShown = false;
  bool LoadPending = false;  // a file is being opened into the active log
  // The active log shows a recorded file or is opening one: it has no channels of its own.
  bool ShowsRecordedFile() const { return LoadedFileShown || LoadPending; }
  bool ClearOnNextAdd = false;
  bool SuppressSave = false;
  std::vector<int32_t> PendingRemoval;
  bool AddEnabled = true;  // "Add" and "Start New Log"
  std::unique_ptr<TRecordingConverter> Converter;

 private:
  vcl::TAction* LiveAction(const char* Name, const char* Caption, std::function<void()> Run);
  void MakeLiveActions();
  void UnbindWindowControls();
  void ForwardToView(const char* Action);
  bool BeginEditing();
  void EndEditing(bool Restart);
  bool CommitEditor(const TConvTableManager& Edited, const char* Origin);
  std::vector<vcl::TBasicAction*> boundActions_;
  std::vector<vcl::TControl*> boundClicks_;
  // The MDF and YVD files (lower case) whose items a tab shows.
  static std::set<std::string> RecordingFilesOf(const TFrameScope& Holder);
  // Closes in the hub's readers each of Files that no tab shows any more.
  void CloseUnshownFiles(const std::set<std::string>& Files);
  std::unique_ptr<TPentrelSignal> MakeSignal(int32_t Slot);
  // Adds the slots' signals to the current log (a loaded file's data cleared first, once) and
  // rebuilds it; true when one was new.
  bool AddSlotsToCurrentLog(const std::vector<int32_t>& Slots);
  // Identity records of the connected nodes (their serial numbers) for the per-device files.
  std::vector<TNodeInfoRecord> NodeRecords() const;
  bool FindRadio(int32_t Slot, std::string& Hint) const;
  vcl::TWinControl* GroupOfChannel() const;
  void StatusWarning(const std::string& Origin, const std::string& Text);
  // "Add", "Start New Log" and the new-log tab follow the number of logs.
  void ShowAddEnabled();

  TfrmMain& f_;
  TFrameScopeList holders_;
  TFrameScope* current_ = nullptr;
  std::unique_ptr<TfrmMain::ITraceConsumer> consumer_;
  TfrmMain::ITraceConsumer* previous_ = nullptr;
};

// Makes the window's live measurement (its trace consumer included) and the first log.
std::shared_ptr<TLiveMeasurement> AttachLiveMeasurement(TfrmMain& Form);
