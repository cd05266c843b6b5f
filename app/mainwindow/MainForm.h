// The main window: the frame that its creation, pages and timers fill. This unit holds the
// controls and state that the status grid, the command transport, the reply list, the pacing and
// the interface manager work on. Split by concern over MainForm*.cpp.
#pragma once

#include <array>
#include <memory>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "BusRecords.h"
#include "ModuleRecords.h"
#include "module/ControlWalks.h"
#include "module/ErrorManager.h"
#include "module/InterfaceManager.h"
#include "mainwindow/MainFormState.h"
#include "mainwindow/MainManagers.h"
#include "mainwindow/MainWindowOperations.h"
#include "module/NewHexFilesComponents.h"
#include "mainwindow/UsbListener.h"
#include "packs/AdvEdit.h"
#include "packs/AdvGrid.h"
#include "packs/AdvControls.h"
#include "packs/AdvMenus.h"
#include "packs/AdvToolBar.h"
#include "vcl/ActnList.h"
#include "vcl/ComCtrls.h"
#include "vcl/Dialogs.h"
#include "vcl/ExtCtrls.h"
#include "vcl/Forms.h"
#include "vcl/IniFiles.h"
#include "vcl/Menus.h"
#include "vcl/StdCtrls.h"
#include "viewer/formats/DBCMsgCfg.h"
#include "viewer/formats/DBCProcess.h"
#include "win/types.h"

// Status-message kinds of the grid.
enum : uint8_t {
  kStatusPlain = 0,
  kStatusModuleError = 1,
  kStatusFrame = 2,
  kStatusNoResponse = 3,
  kStatusWarning = 4,
  kStatusDone = 5,
  kStatusError = 6,
  kStatusInfo = 7,
  kStatusEdit = 8,
  kStatusReplyError = 9,
};

// The service value of MANUFACTURER in config.ini that unlocks editing of the product code on
// the Manufacturer page. It is a convenience switch for the production line, not a protection:
// anyone can write it into config.ini. Only the identity controls read it.
inline constexpr int32_t kProductCodeEditLevel = 857;
// The MANUFACTURER value that shows the product-code list.
inline constexpr int32_t kProductSelectLevel = 1;

struct TModuleExportSettings;

class TfrmMain : public vcl::TForm, public TMainWindowState {
 public:
  explicit TfrmMain(vcl::TComponent* AOwner);
  ~TfrmMain() override;

  // --- controls (named as the program finds them)
  packs::TAdvStringGrid* asgStatusMessages = nullptr;
  vcl::TListBox* lbDummy = nullptr;  // message trace and scratch list of text lines
  vcl::TProgressBar* pbProgress = nullptr;
  vcl::TComboBox* ecbBitRate = nullptr;
  vcl::TComboBox* ecbNodeID = nullptr;
  vcl::TTreeView* twDevFilter = nullptr;
  vcl::TEdit* eeSerialNumber = nullptr;
  vcl::TLabel* lOstrelxxInitalizing = nullptr;
  vcl::TListBox* lbFileInfo = nullptr;  // information on the loaded firmware file

  // --- program start
  // The application became active: takes a file name that a later start handed over.
  void AppActivate(vcl::TObject* Sender);
  // Last file name handed over by a later start (what to open with it is the caller's choice).
  std::string HandedOverFileName;

  // --- status grid and message trace
  void AddStatusMessage(const std::string& Data, const std::string& Ident, const std::string& Text,
                        uint8_t Kind, bool ToTrace, bool ShowWarning = false);
  void AddStatusMessages(const std::string& Ident, const vcl::TStrings& Lines, uint8_t Kind);
  void AddStatusText(const std::string& Text, uint8_t Kind);
  void AddTraceLine(const std::string& Data, const std::string& Ident, const std::string& Text,
                    uint8_t Kind);
  void SetStatusLogEnabled(bool Value) { StatusLogEnabled = Value; }
  void ClearStatusGrid();
  void StartProgress(int32_t Max);
  void StepProgress(int32_t Position);
  void IntelFileProgressChange(int32_t Position) { StepProgress(Position); }
  // Rows of the grid holding messages (the header row not counted).
  int StatusLineCount() const { return statusLines_; }

  bool StatusLogEnabled = false;
  bool TraceOnly = false;
  int32_t ScrollCountdown = 0;
  int32_t ProgressStep = 1;
  int32_t ProgressCalls = 0;

  // --- interface manager and command transport
  // Makes the interface manager on the program's libraries, loads devices.ini from IniFolder and
  // registers the callbacks.
  void CreateInterfaceManager(ProgramImports& Libraries, const std::string& IniFolder);
  // Makes the first device record whose state is not 0 the current device.
  void FindActiveDevice();
  void PrepareCommandRecord(int32_t RequestId);
  bool ExecuteCommand(uint8_t Cmd, uint8_t B1, uint8_t B2, uint8_t B3, uint8_t B4, uint8_t B5,
                      uint8_t B6, uint8_t B7, bool CheckError, int32_t Timeout);
  bool SendCommandNoReply(uint8_t Cmd, uint8_t B1 = 0, uint8_t B2 = 0, uint8_t B3 = 0,
                          uint8_t B4 = 0, uint8_t B5 = 0, uint8_t B6 = 0, uint8_t B7 = 0);
  bool SendCommandChecked(uint8_t Cmd, uint8_t B1 = 0, uint8_t B2 = 0, uint8_t B3 = 0,
                          uint8_t B4 = 0, uint8_t B5 = 0, uint8_t B6 = 0, uint8_t B7 = 0);
  bool SendCommand500ms(uint8_t Cmd, uint8_t B1 = 0, uint8_t B2 = 0, uint8_t B3 = 0, uint8_t B4 = 0,
                        uint8_t B5 = 0, uint8_t B6 = 0, uint8_t B7 = 0);
  bool SendCommand50ms(uint8_t Cmd, uint8_t B1 = 0, uint8_t B2 = 0, uint8_t B3 = 0, uint8_t B4 = 0,
                       uint8_t B5 = 0, uint8_t B6 = 0, uint8_t B7 = 0);
  bool SendInquiry(uint8_t Cmd, uint8_t B1, uint8_t B6, uint8_t B7);
  bool QueryAllNodes(uint8_t Cmd);
  bool SendMessageToAll(BusMessageRecord& Message);
  bool SendCommandToNode(uint8_t Cmd);
  bool SendConfigCommand(uint8_t Cmd, uint8_t B1, uint8_t B2, uint8_t B3, uint8_t B4, uint8_t B5,
                         uint8_t B6, uint8_t B7);
  int32_t GetNodeId() const;
  std::string GetNodeDescription() const;
  uint8_t GetReplyByte(int Pos, int32_t Node) const;
  bool UsesCollectedReplies(uint8_t Command) const;
  void SetReplyNodeByte(uint8_t Command);
  void AddReplyFrame(const TraceFrameRecord& Frame);
  void TakeReplyFrames(bool KeepBuffer);
  void ReportWrongNodeId(const TraceFrameRecord& Frame);
  bool InquireIdentity(uint8_t Code);
  bool WriteIdentity(uint8_t Code);
  void SwapSerialForReprogramming();
  void SetDeviceInitializing(int32_t Steps);
  void StartDeviceInitializing();
  // The GUI-thread side of a firmware-update progress report.
  void ApplyReflashStatus(int32_t Percent);

  std::unique_ptr<TInterfaceManager> InterfaceManager;
  std::unique_ptr<TErrorManager> ErrorManager;
  TAdapterSettingsList AdapterSettings;
  TDeviceRecArr Devices;
  ModuleExchangeRecord Exchange;
  TRxDataComplex AllNodeReplies;   // the reply buffer the wrappers read after a command
  TRxDataComplex ReceivedReplies;  // replies seen by the receive callback
  bool CollectedReplies = false;
  int32_t ReplyNodeByte = 1;
  bool Broadcasting = false;
  bool ReprogrammingDataTransfer = false;
  std::vector<uint8_t> WrongNodeIds;
  std::string KeptSerialNumber;
  int32_t InitializingSteps = 0;
  bool Initializing = false;
  std::string InitializingProductName;
  bool LoggerUsbDeviceOpen = false;
  bool PostProgrammingFlags = false;

  // Calibration capture and live measurement of traced frames (filled by their own units).
  class ITraceConsumer {
   public:
    virtual ~ITraceConsumer() = default;
    // Calibration mode: false when no calibration slot has the frame's CAN ID.
    virtual bool AddCalibrationSample(const TraceFrameRecord& Frame) = 0;
    virtual void ProcessMeasurementFrame(const TraceFrameRecord& Frame) = 0;
  };
  ITraceConsumer* TraceConsumer = nullptr;
  void FeedTraceFrame(const TraceFrameRecord& Frame);

  // --- pacing and initialising state
  int64_t TimeCountdown(int32_t Steps);
  void CalibratePacing();
  void ComputeFramePacing();
  int32_t PacingCount = 0;
  int32_t FramePacing = 0;
  // Adapter type of the active interface (-1: none).
  int32_t CurrentAdapterType = -1;
  int32_t CurrentDeviceIndex = -1;

  // ================= window creation, folders and shutdown
  // The libraries and program folder creation works with (set before FormCreate).
  ProgramImports* Libraries = nullptr;
  std::string ProgramFolderOverride;  // empty: the folder of the program file
  // The operations the window calls: the program's own (made with the window) unless a caller
  // puts others in their place.
  IMainWindowOperations* Operations = nullptr;
  IMainWindowOperations& Ops() { return *Operations; }

  void FormCreate(vcl::TObject* Sender);
  void FormResize(vcl::TObject* Sender);
  void FormCloseQuery(vcl::TObject* Sender, bool& CanClose);
  void FormDestroy(vcl::TObject* Sender);
  void CreateFolders();
  void BuildOutputChannelControls();
  void UpdateMeasChannelsScroll(bool FromResize);
  // The window state the resize handler sees (the state before the resize).
  vcl::TWindowState RecordedWindowState = vcl::wsNormal;
  void ApplyFormStyleHook(vcl::TCustomForm* Form);
  // The owner-draw of the styled list boxes: a selected line on the toolbar's border colour.
  void ListBoxDrawItem(vcl::TWinControl* Control, int Index, vcl::TRect Rect,
                       vcl::TOwnerDrawState State);
  void UsbClass1UsbChange(vcl::TObject* Sender);
  bool FormCreated = false;
  vcl::TColor AccentColor = 0, AccentLightColor = 0;
  int32_t StoredLeft = 0, StoredTop = 0;
  // Kind of the USB device the interface manager reports (3 gateway, 4 logger; 0 none).
  int32_t UsbDeviceKind = 0;

  TFolders Folders;
  std::unique_ptr<TPatternManager> PatternManager;
  std::unique_ptr<mainmgr::TCalibrationManager> CalibrationManager;
  std::unique_ptr<mainmgr::TFirmwareManager> FirmwareManager;
  // The log tabs: a plain list, replaced by the live logs when the live measurement is attached.
  std::unique_ptr<mainmgr::TScopeTabList> FrameScopeList;
  std::unique_ptr<mainmgr::TConvTableManager> ConvTableManager;
  // Names of the managers in the order FormDestroy freed them.
  std::vector<std::string> FreedManagers;
  int32_t CreationWidth = 0;
  int32_t SwitchDelayShown = 0;
  int32_t SelectedBitRateIndex = -1;
  int32_t CalibrationChannel = -1;
  int32_t MeasurementChannel = 0;
  std::string HexFileDir, DbcFileDir;
  int32_t MonitorIndex = 0;
  // Layout remembered at creation: the width less 10, the left of the output default-state
  // combo, the top of the analog page's thermocouple group, the active scope panel's width.
  int32_t LayoutRightEdge = 0, SvDefaultStateLeft = 0, AdcThermoTop = 0;
  // The default-state list of an output default-state combo (by the kind in its name) and the
  // current-range list.
  void FillDefaultStateList(vcl::TComboBox* Combo);
  void FillCurrentRangeList(vcl::TComboBox* Combo);
  // The output-signal panel beside the output channels.
  void agbSVShowSignalsClick(vcl::TObject* Sender);
  bool SvSignalPanelShown = false;
  int32_t SvChannelsDesignWidth = 0;
  // Measurement and calibration channel choice by radio button or label (Tag = slot + 1).
  void egbMeasureMouseDown(vcl::TObject* Sender, vcl::TMouseButton Button, vcl::TShiftState Shift,
                           int X, int Y);
  void lConvTblClick(vcl::TObject* Sender);
  void lConvTblDblClick(vcl::TObject* Sender);
  // The live scope tabs: one tab per holder and the "add" tab last.
  packs::TAdvTabSet* atsScope = nullptr;
  packs::TAdvMenuOfficeStyler* MenuStyler = nullptr;  // the popup menus' styler
  packs::TAdvToolBarOfficeStyler* ToolBarStyler = nullptr;
  // The bit-layout view of the output signal in asgSVSignal (made at creation).
  std::unique_ptr<TDBCMsgCfg> DBCMsgCfg;
  // The accent colours on the toolbar and menu stylers.
  void ApplyStylerColors();
  // The sleep time and sleep ID fields enabled as the sleep mode, CAN activity and deep sleep
  // choices make them meaningful.
  void SyncSleepControls();
  vcl::TAction *actTabAdd = nullptr, *actSCNewLog = nullptr;
  void actTabAddExecute(vcl::TObject* Sender);
  void atsScopeChange(vcl::TObject* Sender);
  void ScopeTabClose(int32_t Index);
  void UpdateScopeTabs();
  int32_t CurrentScopeTab = 0, PreviousScopeTab = 0;
  int32_t AddTabImageIndex = 17;  // 17 while a tab can be added, 18 when not

  // ================= configuration files
  static std::string ControlKey(std::string_view Name);
  void WriteControlValue(vcl::TCustomIniFile& Ini, const std::string& Section, bool SaveEveryCombo,
                         vcl::TControl* Control);
  void ReadControlValue(vcl::TCustomIniFile& Ini, const std::string& Section,
                        vcl::TControl* Control);
  void SavePageSection(vcl::TCustomIniFile& Ini, const std::string& Section, bool SaveEveryCombo,
                       vcl::TWinControl* Page);
  void LoadPageSection(vcl::TCustomIniFile& Ini, const std::string& Section, int32_t Channel,
                       vcl::TWinControl* Page);
  void ReadConfigIni();
  void WriteConfigIni();
  void WriteDefaultIni();
  void LoadDefaults(int32_t Channel);
  void LoadIdLists();
  void SaveIdLists();
  void ForEachListCombo(const std::function<void(vcl::TComboBox*)>& Step);
  void LoadSignalsIni();
  void SaveSignalsIni();
  void SeedPatternsIni();
  void ApplyFactoryLevel();
  // The page sections of config.ini in their order.
  std::vector<std::pair<std::string, vcl::TTabSheet*>> PageSections();

  // ================= timers and deferred actions
  void tmrSafetyDelayTimer(vcl::TObject* Sender);
  void tmrCheckDevicesTimer(vcl::TObject* Sender);
  void tmrUSBDriverTimer(vcl::TObject* Sender);
  bool RefreshInterfaceState(bool WantInUse);
  // The conversion-table manager's live values of the selected channel, with the range colours.
  void ShowMeasurementValues();
  void StartConnectCountdown();
  // Trace starts and stops the countdown asked for (true: start).
  std::vector<bool> TraceRequests;
  void StartCanTrace(bool Start);

  // ================= online state and identity
  bool InitSelectedInterface();
  void UpdateOnlineState(bool Messages, uint8_t StateCode);
  int32_t InquireFirmwareVersion(bool StatusLines, bool ProbeOnly);
  // The decodes of the collected replies: the firmware query's state byte (-1: none) and the
  // identity edits of an inquiry.
  int32_t FirmwareReplyResult(bool WasMultiNode) const;
  bool ApplyIdentityReplies(uint8_t Code);
  bool AllNodeIDsValid() const { return WrongNodeIds.empty(); }
  bool IsUSBDriverMode() const;
  // The logger's pass-through resets its USB interface when its channel changes: a wait shown
  // in panel 5 (Fast: ten 100 ms waits; else ten 50 ms steps with progress).
  void WaitUsbInterfaceReset(bool Fast);
  void SyncBitRateCombo();
  void NodeMenuItemClick(vcl::TObject* Sender);
  void FillRangeLists(bool InquireRevision);
  // The hardware-version combo's choice: the revision edit, the managers' version and the
  // software ranges (without a new revision inquiry).
  void HWVersionChange(vcl::TObject* Sender);
  // The product-code list's choice written into the product-code edit.
  void ecbProductCodeChange(vcl::TObject* Sender);
  void ShowIdentity();
  void ShowOnline();
  void ShowOffline();
  const TDeviceRec* GetDeviceRec() const;
  // Bus load in percent that the online display shows (the statistics unit fills it).
  int32_t BusLoad = 0;
  int32_t SecondBusLoad = 0;
  std::string LoadedFileCaption;

  // ================= product types and layout
  uint8_t DetectProductType();
  uint8_t GetNodeProductType(int32_t NodeId) const;
  // The product type of the node with the serial number that Text starts with (first hexadecimal
  // number); its board kind is kept in SerialBoard. The current type on the USB driver.
  uint8_t GetDeviceTypeBySerial(const std::string& SerialText);
  // The compact product name of that node, "+RTD"/"+IEPE" folded in; "Tolvane" when none.
  void GetDeviceTypeName(const std::string& SerialText, std::string& Name);
  uint8_t SerialBoard = 0;
  // Ticks the popup items (Tag not negative) whose caption without "&" equals (Exact) or
  // contains Text; true when one got ticked.
  bool CheckMenuItemByCaption(const std::string& Text, vcl::TMenu* Menu, bool Exact);
  bool IsChannelSupported(int32_t Slot) const;
  static void GetFirmwareProductCode(const std::vector<uint8_t>& Image, std::string& Code,
                                     std::string& DisplayName);
  static std::string GetProductTypeName(uint8_t Type, bool Compact);
  static vcl::TColor GetAccentColor() { return 0x0E4EE8; }
  static vcl::TColor GetAccentLightColor() { return 0x8EBBFF; }
  void SetControlsEnabled(std::string_view Name, vcl::TWinControl* Group, bool Enabled);
  void SetGroupEnabled(vcl::TWinControl* Group, bool Enabled);
  void SetGroupHidden(vcl::TWinControl* Group, bool Hidden);
  void SetChildrenVisible(std::string_view Name, vcl::TWinControl* Group, bool Visible);
  void ApplyProductLayout(bool Force);
  void RepairUnknownProductCode();
  // Removes from the current scope tab the signals of channels whose measurement radio button
  // the layout hid (only when Force or after a layout change while measuring).
  void RemoveHiddenChannelSignals(bool Force);
  void RefreshNodeProductTypes(bool Quiet);
  void UpdateDependentControls(vcl::TControl* Source, bool ForceOff, bool Visibility);
  void SetPageVisible(vcl::TTabSheet* Page, bool Visible);
  // Rows first..last of the calibration grid: default height or 0.
  void SetCalibrationRows(int First, int Last, bool Shown);
  void ApplyMeasurementLabels(bool Full);
  void HookMenuItemMeasure(vcl::TMenu* Menu);
  void MenuItemMeasure(vcl::TObject* Sender, vcl::TCanvas* ACanvas, int& Width, int& Height);
  // An ADC group runs below 1 ms (Not Use is no rate).
  bool AdcRateBelowOneMs() const;
  std::string ProductName, CompactProductName;
  struct TNodeInfo {
    uint8_t NodeId = 0;
    uint32_t Serial = 0;
    uint8_t ProductType = 0;
    uint8_t Board = 0;
    bool Refresh = false;
  };
  std::vector<TNodeInfo> NodeList;
  int32_t PatternEntryCount = 4;
  vcl::TComboBox* ThermocoupleTypeCombo = nullptr;

  // ================= controls of the form description
  template <class T>
  T* Find(std::string_view Name) const {
    return dynamic_cast<T*>(FindComponent(Name));
  }
  vcl::TPageControl* apcMain = nullptr;
  vcl::TTabSheet *etsDevice = nullptr, *etsReprogramming = nullptr, *etsAdditional = nullptr,
                 *etsCalibration = nullptr, *etsMeasurement = nullptr, *etsAnalog = nullptr,
                 *etsDigital = nullptr, *etsDAC = nullptr, *etsPulse = nullptr,
                 *etsColwen48Analog = nullptr, *etsTermoCouples = nullptr,
                 *etsAccelerometer = nullptr, *etsSarvik = nullptr, *etsManufacturer = nullptr;
  vcl::TGroupBox *egbCAN = nullptr, *egbData = nullptr, *egbSleep = nullptr;
  vcl::TStatusBar* StatusBar = nullptr;
  vcl::TTimer *tmrSafetyDelay = nullptr, *tmrCheckDevices = nullptr, *tmrUSBDriver = nullptr;
  TUsbClass* UsbClass1 = nullptr;
  TDBCProcess *DBCProcess = nullptr, *SVDBCProcess = nullptr;
  vcl::TSaveDialog* sdMain = nullptr;
  vcl::TActionList* alMain = nullptr;
  vcl::TAction *actCommit = nullptr, *actLoad = nullptr, *actInterface = nullptr,
               *actNode = nullptr;
  vcl::TComboBox *ecbHWVersion = nullptr, *ecbProductCode = nullptr, *ecbHwRange = nullptr;
  vcl::TEdit *eeVendorID = nullptr, *eeProductCode = nullptr, *eeRevisionNumber = nullptr,
             *eeFirmWareVer = nullptr;
  vcl::TCheckBox* echbLoadData = nullptr;
  packs::TAdvEdit* ae_SwitchDelay = nullptr;
  vcl::TPanel* pStatusMessages = nullptr;
  vcl::TButton* btnManualSpeedScan = nullptr;

  // ================= Load and Commit: channel groups, ranges and the page sequences
  // Group inquiry (161 to 175, 181, 193, 209, 211, 215): the reply fills the group's controls.
  bool InquireChannelConfig(uint8_t Command);
  // The decode of a group reply (the reply bytes of the last exchange) into its controls.
  void ApplyGroupReply(uint8_t Command);
  bool InquireAdcRanges();
  bool InquireTcType();
  // Applies the two digital-output bytes of a 193 reply to the four pins.
  void DecodeDigitalOutputs(uint8_t Low, uint8_t High);
  void ClearPinOutputMarks();
  // Group configuration (160 to 174, 192, 208, 210): False when nothing was sent, no reply
  // came or the module refused the frame.
  bool CommitChannelGroup(uint8_t Command);
  bool CommitAdcRanges();
  bool CommitTcType();
  void SendAdditionalBoard();
  void EncodeDigitalOutputs(uint8_t& Low, uint8_t& High);
  static bool IsRateTooFast(int32_t BitRateKbit, int32_t PeriodUs);
  // Whether the group of a configuration command may transmit under the CAN-load rule; the
  // rule's lines go into lbDummy.
  bool GroupMayTransmit(uint8_t Command);
  // Per-channel commands of the thermocouple modules: the channel ID (177/176) and its
  // parameters (179/178: 0 signal layout, 2 period, 8 thermocouple type).
  bool InquireChannelId(int32_t Channel, int32_t Node = -1);
  bool InquireChannelParameters(int32_t Channel, uint8_t ParamType);
  // The decodes of a 177 and a 179 reply (the reply bytes of the last exchange) into the
  // controls; the latter gives a pulse pin's function when further reads follow (else 0).
  void ApplyChannelIdReply(int32_t Channel, int32_t Node);
  uint8_t ApplyChannelParamReply(int32_t Channel, uint8_t ParamType, int32_t Node);
  bool CommitChannelId(int32_t Channel);
  bool CommitChannelParameter(int32_t Channel, uint8_t ParamType);
  // The group box of a thermocouple-module channel (8, 12, 40 to 60 step 4); nullptr otherwise.
  vcl::TWinControl* ThermoGroupOf(int32_t Channel);
  // The group channels the thermocouple module of a product type has (8 and 12, then 40 on).
  static std::vector<int32_t> ThermoGroupChannels(uint8_t ProductType);
  // Set by a channel-ID read whose use bit is clear; the channel's rate read is then skipped.
  bool ChannelUnused = false;
  uint32_t LastChannelCanId = 0;
  void ApplyByteOrder();
  // Layer-setting services around a commit: configuration for the current module (in
  // multi-node mode selectively by serial number, after [4, 92] with the prefix), operation for
  // all, and every module but one selected.
  void SwitchToConfigMode(bool WithPrefix);
  void SwitchAllToOperation();
  void SelectNodesExcept(int32_t NodeId);
  void SelectNodeBySerial(size_t Entry);
  bool NodeIsSelected(size_t Entry) const;
  std::vector<bool> NodeSelected;  // by node-list entry
  // After a commit that met a fast ADC group: the other modules of the bus stop transmitting.
  void SilenceOtherNodes(int32_t Node = -1);
  // After a bit-rate change whose rate check warned: the ADC rates the new bit rate allows.
  void AdjustAdcRatesToBitRate();
  // After reprogramming to an older firmware: "High Frequency" inputs become "Frequency".
  void FixHighFrequencyInputs();
  bool HighFrequencyRepairPending = false;
  bool RateCheckAtCommit = false;  // RateCheckPending as the last commit left it
  int32_t AdcRate03Us = 0, AdcRate47Us = 0, BusBitRateKbit = 500;
  bool AutoAssigning = false;
  int32_t AssignNode = 0;
  // Load and Commit of the active page: the toolbar actions (the buttons run them) and the
  // exchanges they start.
  void actLoadExecute(vcl::TObject* Sender);
  void actCommitExecute(vcl::TObject* Sender);
  void epbInquireClick(vcl::TObject* Sender);
  void epbCommitClick(vcl::TObject* Sender);
  void SetCommitEnabled(bool Enabled);
  void AddChangedControl(const std::string& Name);
  bool IsChangedControl(const std::string& Name) const;
  bool DeviceSettingsChanged() const;
  bool IsSerialDuplicated() const;
  // The serial number of eeSerialNumber as 8 hexadecimal digits.
  std::string SerialNumberHex8() const;
  // The group box and controls of a group command (inquiry or configuration, either parity).
  struct TGroupControls {
    vcl::TWinControl* Group = nullptr;
    vcl::TComboBox* Id = nullptr;
    vcl::TComboBox* Rate = nullptr;
  };
  TGroupControls GroupControlsOf(uint8_t Command);
  int32_t LiveSlotOf(uint8_t Command) const;

  int32_t ByteOrder = 0;  // 0 Intel, 1 Motorola
  bool ApplyReplies = true;
  bool Inquiring = false;
  uint8_t CurrentChannelFunction = 0;
  vcl::TComboBox* InputFunctionCombo = nullptr;
  int32_t BusBitRateIndex = 1;
  bool Adc47RateForced = false;
  bool PinOutputsUsed = false;
  bool DeviceSettingsModified = false;
  bool IdentityModified = false;
  uint8_t AdditionalSensorKind = 0;
  uint8_t IepeGroupCode = 5;
  uint8_t IepeTransmitMode = 0;
  std::vector<std::string> ChangedControls;
  // CAN ID fields: the exit check (Enter runs it too), the sorted lists, the uniqueness check.
  void eComboIDEnter(vcl::TObject* Sender);
  void eComboIDExit(vcl::TObject* Sender);
  void eComboIDKeyPress(vcl::TObject* Sender, char& Key);
  void RemoveComboEntry(vcl::TComboBox* Combo, const std::string& Text);
  void InsertIdSorted(vcl::TComboBox* Combo, const std::string& Text);
  bool IsIdUnique(vcl::TComboBox* Combo, const std::string& Text);
  std::string IdTextOnEntry;
  bool IdEntered = false;
  bool DuplicateRefused = false;
  // The commit's writes that the module refused or left unanswered.
  int32_t CommitFailures = 0;

  // --- calibration run and the managers' share of the trace (MainManagers.cpp)
  std::unique_ptr<TCalRunLink> CalibrationLink;
  std::unique_ptr<TCalibrationSession> CalibrationSession;
  std::unique_ptr<ITraceConsumer> ManagersTrace;
  // Binds the run, its link and the trace consumer to the managers (after they are made).
  void BindCalibrationManagers();
  // ================= module maintenance: firmware and reprogramming, scans, bit rate, IDs, USB
  std::unique_ptr<IMainWindowOperations> MaintenanceOperations;
  std::unique_ptr<TByteCollection> FirmwareImage;
  TNewIntelFile* IntelFile = nullptr;
  bool LoadFirmwareFile(const std::string& FileName);
  bool CheckSoftwareVersion(bool CompareWithFile);
  bool CheckFirmwareProductCode();
  bool OfferFirmwareUpdate();
  void ReadAllAfterConnect(bool Reconnect);
  void StartReprogramming();
  void SendNextPackage();
  void FinishReprogramming(bool Done, bool Stopped);
  // A byte of the loaded image (0xFF where it holds none), a version block as text, and the
  // image's version and product-code places as a plain array.
  uint8_t ImageByte(uint32_t Address) const;
  std::string ImageBlockText(uint32_t Address) const;
  std::vector<uint8_t> ImageHead() const;
  void SelectProgrammedNode();
  void RestoreSwappedSerial();
  uint32_t ProgramAddress = 0, FirmwareSize = 0, PackageSize = 0;
  uint16_t PackagesLeft = 0, RunningSum = 0;
  uint8_t RetriesLeft = 4;
  vcl::TDateTime ProgrammingStart = 0;
  bool SerialSwapped = false;  // the swap before the download ran; its serial is to go back
  bool ReprogrammingOpenedByOffer = false;
  bool DigitalInputsRewritePending = false;
  // Controls of maintenance, made by BuildMaintenanceControls.
  void BuildMaintenanceControls();
  vcl::TPopupMenu* apmNodes = nullptr;
  vcl::TImage *imgDevice = nullptr, *imgUSBDriver = nullptr;
  // Scans and the node records: the 129-byte record of a node (node ID, serial, 30 CAN ID
  // slots, selected, product type, board code, refresh flag), little-endian.
  static constexpr size_t kNodeRecordSize = 129;
  static constexpr size_t kNodeIdSlots = 30;
  struct TNodeIdSlots {
    std::array<uint32_t, 30> Ids{};
    bool Selected = false;
  };
  std::vector<TNodeIdSlots> NodeSlots;  // by node, beside NodeList
  std::array<uint8_t, kNodeRecordSize> NodeRecord(int32_t NodeId) const;
  uint32_t GetNodeDword(int32_t NodeId, uint8_t Offset) const;
  void SetNodeSlot(int32_t NodeId, uint8_t Offset, uint32_t Value);
  int32_t FindNodeBySerial(const std::string& Text) const;
  void UpdateNodeMenuCaptions(uint8_t NodeId, uint8_t ProductTypeValue, bool Store);
  void btnManualSpeedScanClick(vcl::TObject* Sender);
  void ScanBaudRate();
  void EnumerateNodes();
  void RebuildNodeList(bool CurrentLost);
  void ShowInterfacePicture();
  void CheckUsbInterface();
  void UpdateBusStatistics();
  bool DeviceWasOffline = false;
  int32_t NodeScanCounter = 5, NodeScanReplyCount = 0;
  bool NodeRescanPending = false, SerialChanged = false;
  std::string ChangedSerialText;
  int32_t CurrentNodeIndex = 0;
  int32_t BusLoadPercent = 0, LastBusLoadPercent = 0;
  // The modules' bit-rate change.
  void ChangeBitRate();
  bool CheckRatesForBitRate(std::string& Warning);
  void ClearBitRateEdited();
  int32_t AcceptedBitRateItem = 1;
  // Duplicate CAN IDs (report and repair).
  bool CheckDuplicateIds();
  bool AutoAssignIds();
  struct TAutoAssignId {
    uint8_t Node = 0;
    uint32_t NewId = 0, OldId = 0;
    uint8_t Slot = 0;
  };
  std::vector<TAutoAssignId> Assignments;
  // The reply each node gave for a slot (its other bytes go back unchanged with a new ID).
  std::map<std::pair<uint8_t, uint8_t>, TReplyFrame> IdReplies;
  void CollectNodeIds();
  // The additional boards' IDs of the base modules; false when no base module is on the bus.
  bool CollectBoardIds();
  void BuildAssignmentList();
  bool WriteAssignedId(const TAutoAssignId& Entry);
  // A repaired ID on the page (the current node's combo) and the caption of its group box.
  std::string ShowAssignedId(const TAutoAssignId& Entry);
  uint32_t FreeCanId(uint32_t Value, int32_t Node, uint8_t Offset) const;
  bool CheckingIds = false, CommitChecking = false;  // AutoAssigning: with the layer settings
  vcl::TDateTime IdCheckTime = 0;
  std::string AssignSerialText;
  // Page changes and the small actions.
  void BuildPageActions();
  uint8_t PageCodeOf(const vcl::TTabSheet* Page) const;  // 0 for no page of the table
  // The user's change to NewPage: the changing checks, then the change; false when refused.
  bool SelectPage(vcl::TTabSheet* NewPage);
  void apcMainChanging(vcl::TObject* Sender, vcl::TTabSheet* NewPage, bool& AllowChange);
  void apcMainChange(vcl::TObject* Sender);
  bool FromCalibration = false;
  vcl::TAction *actStatMsgClear = nullptr, *actStatMsgSave = nullptr, *actClearSource = nullptr;
  vcl::TPopupMenu* apmStatusMessages = nullptr;
  void actStatMsgClearExecute(vcl::TObject* Sender);
  void apmStatusMessagesPopup(vcl::TObject* Sender);
  void actStatMsgSaveExecute(vcl::TObject* Sender);
  void actClearSourceExecute(vcl::TObject* Sender);
  // The lines of a saved status file (title row, a line of "-", the data rows).
  void StatusFileLines(vcl::TStrings& Lines) const;
  std::string GetReplyByteHex(int Pos, int Digits) const;
  void twDevFilterChange(vcl::TObject* Sender, vcl::TTreeNode* Node);
  void twDevFilter_KeyUp(vcl::TObject* Sender, vcl::Word& Key, vcl::TShiftState Shift);
  bool DeviceSelecting = false;
  bool ScopeTabCanClose() const;
  // The node combo's change: the new node for the managers and the scope, the node menu's tick.
  void ecbNodeIDChange(vcl::TObject* Sender);
  bool NodeChangeArmed = false;  // the first change only arms it (the start-up selection)
  // The live scope's side of page and node changes and of "Clear osciloscope data", filled by
  // the live measurement when it is attached; every member may be empty.
  struct TScopeLink {
    std::function<bool()> IsOnline;
    std::function<void()> ToggleOnline;
    std::function<void(bool On)> SetGridDrawing;  // the log grid's own cell drawing
    std::function<void(uint8_t Node)> SetCurrentNode;
    std::function<void(uint8_t Count)> SetNodeCount;
    std::function<void()> RefreshSignals;  // names and units of the node's signals
    std::function<void()> LoadNodeFiles;   // every node's settings file
    std::function<void()> ClearData;       // the log's data and its time axis back
    std::function<void()> StampCaption;    // the active log's caption: date and time
    std::function<bool()> Rebuilding;      // the log tabs are being rebuilt
    std::function<bool()> TabWorkPending;  // a log tab is being added or closed
    // A resize of the window in measurement mode: the active log's side panel back to the width
    // it had when the logs began (RestoreSidePanel) and its toolbar fitted (every button, or
    // those that fit).
    std::function<void(bool RestoreSidePanel, bool AllButtons)> FitToWindow;
    // The live-only controls hidden while a loaded file is shown.
    std::function<void()> HideLoadedControls;
    // A channel's signal added to the active log, or taken off it when it has one.
    std::function<void(int32_t Slot)> ToggleChannel;
    // The measurement channel's conversion shown again (a unit change).
    std::function<void()> UpdateConversionInfo;
    // The CAN ID a read learnt for the live signals of a slot.
    std::function<void(int32_t Slot, int32_t CanId)> SetSignalCanId;
  } ScopeLink;
  bool ScopeOnline() const { return ScopeLink.IsOnline && ScopeLink.IsOnline(); }
  // Actions the page change enables by page (made by BuildPageActions unless the form has them).
  vcl::TAction *actDefault = nullptr, *actExport = nullptr, *actImport = nullptr,
               *actEditPattern = nullptr, *actConvTable = nullptr, *actFormula = nullptr,
               *actSCNotUse = nullptr, *actScopeAdd = nullptr, *actScopeDel = nullptr,
               *actClearScopeData = nullptr;
  // Page-change steps: the enabled states and hints of every page, and the product list of the
  // Manufacturer page at the product-selection level.
  void ApplyPageActions();
  void ApplyPageEndStates();
  bool PageChangeRunning = false;  // apcMainChange is under way
  // The Reprogramming page's open window for a firmware file (hex, or bin for the logger and
  // gateway) in the last hex folder; true when a chosen file loaded.
  bool OpenFirmwareFile();
  bool SuppressFirmwareOpen = false;  // entering the Reprogramming page opens no window
  // A loaded file is ready to program: a logger's bin file, or a hex image not refused.
  bool FirmwareReady() const {
    return FirmwareImageLoaded || (FirmwareImage && FirmwareImage->Count() > 0);
  }
  void SetHintByName(const char* Name, const std::string& Hint);
  std::string HintByName(const char* Name) const;
  void SelectManufacturerProduct();
  void actClearScopeDataExecute(vcl::TObject* Sender);
  // The drop-down of a window combo: its list as wide as its widest item.
  void ecbDropDown(vcl::TObject* Sender);
  // Gives ecbDropDown to every combo of the window that has no drop-down handler yet (at
  // creation and on page changes, as the pages' controls are made later).
  void HookComboDropDowns();
  // The popup of a table, formula or scope menu takes the window's menu styler.
  void DropDownTablePopup(vcl::TObject* Sender);
  // After a node-list rebuild: the node menu's measure handler, the node count of the managers
  // and the log, the table assignments, the online state while measuring.
  void ApplyNodeListToManagers();
  // The node's signal names for the live log; a measurement running on the Measurement page is
  // stopped around it and started again (MeasurementModeHook).
  void RefreshNodeSignals();
  // Status grid click and the Default toolbar button (MainFormSmallActions.cpp).
  // A click shows the grid's selection again, except while a download keeps it hidden.
  void asgStatusMessagesClick(vcl::TObject* Sender);
  // The Default toolbar button, made in the toolbar unless the form has one; every page change
  // gives it actDefault.
  packs::TAdvToolBarButton* atbbDefault = nullptr;
  void BuildDefaultButton();
  // The board code a node reported (95) as the board choice of the pages.
  void ApplyNodeBoard(uint8_t Code);
  // ================= Load and Commit: per-channel commands of every product, the page handlers,
  // the output channels, the boards and the import steps
  void BuildChannelPageControls();
  void Inquire48ChannelPage();
  void Commit48ChannelPage(bool OnGeneral);
  void InquireOutputChannels();
  void CommitOutputChannels(bool OnGeneral);
  void BindChannelPageHandlers();
  // The bindings the design keeps as tables (toolbar actions and their buttons, shared combos).
  void BindDesignTables();
  // The switch delay travels in two bytes: a longer one becomes 4096; the edit enables Commit.
  void ae_SwitchDelayChange(vcl::TObject* Sender);
  // The group box and kind of the channel named by the next channel command; the parameter name
  // the next error text uses.
  void SetParamErrorContext(int32_t Slot, int32_t ParamIndex);
  void PaceSlowBus();
  uint8_t GetAdditionalSensorsCode(int32_t BoardEntry, uint8_t Default) const;
  static uint8_t ChannelKindOf(int32_t Slot);
  static int32_t ChannelByteOffset(int32_t Slot);
  vcl::TComboBox* ContextCombo(std::string_view Text) const;
  vcl::TControl* ContextControl(std::string_view Text) const;
  vcl::TComboBox* ChannelUseCombo(int32_t Channel) const;
  // Takes the reply of the last exchange; true when it carries the error status.
  bool AnswerFailed(int32_t Node);
  bool ReadPinDetails(int32_t Channel, uint8_t Function);
  bool CommitPinParameter(int32_t Channel, uint8_t ParamType);
  bool SendChannelParameter(int32_t Channel, uint8_t ParamType, const uint8_t (&V)[4]);
  void AnalogLayout(int32_t Channel, uint8_t (&V)[4]) const;
  bool OutputParamWanted(uint8_t ParamType) const;
  void DecodeOutputParam(int32_t Channel, uint8_t ParamType, int32_t Node);
  bool EncodeOutputParam(int32_t Channel, uint8_t ParamType, uint8_t (&V)[4]);
  void Decode48ChannelParam(int32_t Channel, uint8_t ParamType, int32_t Node);
  bool Encode48ChannelParam(int32_t Channel, uint8_t ParamType, uint8_t (&V)[4]);
  vcl::TWinControl* ParameterGroup = nullptr;
  bool KeepParamContext = false;
  bool ContextIsDac = false, ContextIsPin = false, ContextIsAccelerometer = false,
       ContextIsAnalog = false, ContextIsOutput = false;
  uint8_t ScanProductType = 0;  // the scanned node's type while a node scan runs
  std::string FunctionTextBefore;
  bool SvFunctionChanged = false;
  int32_t AccelerometerScale = 0;
  // Page handlers.
  void MarkChannelsChanged();
  void ecbFunctionChange(vcl::TObject* Sender);
  void ecbDigModeChange(vcl::TObject* Sender);
  void aeFrequencyChange(vcl::TObject* Sender);
  void aeDutyCycleChange(vcl::TObject* Sender);
  void ecbADCRateChange(vcl::TObject* Sender);
  void eComboBoxChange(vcl::TObject* Sender);
  void ecbADCRangeChange(vcl::TObject* Sender);
  void eSleepClick(vcl::TObject* Sender);
  void ecbCANActivityClick(vcl::TObject* Sender);
  void ecbDeepSleepClick(vcl::TObject* Sender);
  void aeValueChange(vcl::TObject* Sender);
  void ecbModeOutChange(vcl::TObject* Sender);
  void eMarkClick(vcl::TObject* Sender);
  bool aeIEPESensValidate(vcl::TObject* Sender, const std::string& Value);
  void ergIEPETransmitClick(vcl::TObject* Sender);
  void eeManufactureChange(vcl::TObject* Sender);
  bool ManufacturerHandlingSuppressed = false;
  // The change handlers of the channel controls after a read (the output channels' too when asked).
  void RefreshChannelControls(bool WithOutputChannels);
  void RefreshTcRates();
  // "High Frequency" only where the product and its firmware measure it (types 3, 7 and 12).
  void RefreshFunctionLists(vcl::TObject* Sender);
  bool BitRateModified = false;
  bool RefreshingControls = false;
  // A pin function list: "Not Use", "Output" for Kind 2 and 3, the input functions ("High
  // Frequency" only for Kind 3); item 0 selected.
  void FillPulseFunctionList(vcl::TComboBox* Combo, int Kind);
  // The measurement units of the ADC and thermocouple values, and the node choice (the scope
  // tab, the conversion tables, the node menu and a reload on the next device check).
  void ecbADCUnitsChange(vcl::TObject* Sender);
  void ecbTCUnitsChange(vcl::TObject* Sender);
  // After a board change in multi-node mode: the current node's menu caption names the board.
  void UpdateBoardMenuCaption();
  // Output channels.
  TCANSignal* SvSignal(int32_t Channel) const;
  uint8_t GetSvChannelFunction(int32_t Channel) const;
  std::string GetSvControlName(const std::string& Base) const;
  vcl::TComboBox* FindSvDefaultStateControl();
  vcl::TControl* FindSvLimitControl(bool IsMin);
  bool SetRangeLimitsFromCombo(vcl::TComboBox* Range);
  void SelectRangeFromLimits(vcl::TComboBox* Range, int32_t Min, int32_t Max);
  bool IsSvValueInRange(const std::string& Name, const std::string& Text);
  bool NormalizeSvDefaultState(vcl::TComboBox* Combo);
  void eComboDefaultStateEnter(vcl::TObject* Sender);
  void eComboDefaultStateKeyPress(vcl::TObject* Sender, char& Key);
  void eComboDefaultStateExit(vcl::TObject* Sender);
  void ApplySvRange(vcl::TComboBox* Range);
  void ResetSvSignal(int32_t Channel);
  void UpdateSvSignalLimits();
  void ecbSVFuncChange(vcl::TObject* Sender);
  // The limit and high-level edits: the value at the click returns when the typed one is refused.
  void aeSVEditValueClick(vcl::TObject* Sender);
  void aeSVEditValueKeyDown(vcl::TObject* Sender, char Key);
  void aeSVEditValueExit(vcl::TObject* Sender);
  void aeSVHighLevelExit(vcl::TObject* Sender);
  // The voltage max edits' check of a typed value (false: the edit keeps its value).
  bool aeSVMinMaxValueValueValidate(vcl::TObject* Sender, const std::string& Value);
  std::string SvValueAtClick;
  bool SvMinusOneThenZero = false;
  bool SvPageEntered = false;  // the limit checks act once the Channels page was entered
  void ecbSVPatternChange(vcl::TObject* Sender);
  void ShowPatternInCombo(vcl::TComboBox* Combo, const TPatternArr& Entry);
  // Every output channel's and pulse pin's pattern list refilled from Patterns.
  void LoadPatternLists(const TArrayOfString& Patterns);
  void ShowChannelPattern(int32_t Slot);
  void ReadChannelPattern(int32_t Entry, int32_t SlotBase);
  // The channel focus: the entered control's channel becomes current (bold labels) and the signal
  // panel shows its signal; the panel's own edits change that signal.
  void SVControlEnter(vcl::TObject* Sender);
  void SvFocusChannel(vcl::TControl* Control);
  void UpdateSvSignalPanel(uint8_t Code);
  void ShowSvSignalLayout();
  void aeSVSignalScaleOffsetChange(vcl::TObject* Sender);
  void aeSVSignalBitCountChange(vcl::TObject* Sender);
  void aeSVSignalBitStartChange(vcl::TObject* Sender);
  void SVSignalDataTypeChange(vcl::TObject* Sender);
  void BindOutputSignalPanel();
  // The handlers of the output groups' controls, the copies made at creation included; a change
  // the user makes there counts as an edit.
  void BindOutputGroupControls();
  void BindOutputChannelCopies();
  void SVControlChange(vcl::TObject* Sender);
  bool SvSignalEditSuppressed = false;
  std::array<TPatternArr, 8> PatternEntries{};
  TPatternArr SvPattern{};
  int32_t CurrentSvChannel = 0;
  bool SpecificDefaultValue = false;
  int32_t OutputRangeMin = 0, OutputRangeMax = 10;
  std::string DefaultStateOnEntry, DefaultStateAccepted;
  bool DefaultStateKeyPressed = false, DefaultStateExiting = false;
  // Additional-sensor boards.
  bool InquireAdditionalSensors(bool GroupOnly);
  bool InquireCombiParameter(int32_t Channel, uint8_t ParamType);
  void ApplyCombiReply(int32_t Channel, uint8_t ParamType, int32_t Node);
  void CommitAdditionalSensors(bool GroupOnly);
  bool CommitCombiParameter(int32_t Channel, uint8_t ParamType);
  void CommitAdditionalBoard();
  void ecbAdditionalSensorsChange(vcl::TObject* Sender);
  // The board choice on the pages: the groups and calibration rows of the kind (0 none, 1 RTD,
  // 2 IEPE, 3 none selectable), the firmware's refusal, the node's board code.
  void ApplyAdditionalSensors(uint8_t Kind);
  uint8_t AppliedSensorKind = 0;  // the kind the pages last showed
  // The module's board code (95) as a kind; IEPE codes set the transmit mode.
  uint8_t BoardCodeToSensorKind(uint8_t Code);
  void SetIepeTransmitMode(uint8_t Mode);
  // The IEPE groups of the transmit mode, the sensitivity and offset edits moved into them.
  void UpdateIepeLayout();
  // Each IEPE channel's reading in g: offset and 1 / sensitivity, as formula of slot 90 + n.
  void UpdateIepeConversions();
  // "Pentrel" (when missing) and "+RTD" or "+IEPE" by the kind.
  static void AppendBoardName(uint8_t Kind, std::string& Name);
  // The save question of unsaved channel edits; Yes commits them.
  void OfferToSaveChanges();
  // While measuring: a channel's CAN ID, function and period to the tables and the live log.
  void SetLiveChannelInfo(int Slot, unsigned CanId, int Function, unsigned RateUs);
  // A board is offered while the duplicate check runs or from firmware 31 on.
  bool SupportsAdditionalBoard() const { return DuplicateCheckRunning || FlashFirmwareNumber > 30; }
  bool BoardChangeArmed = false;
  bool DuplicateCheckRunning = false;
  int PreviousBoardIndex = 0;
  // Import steps of a page walk, and the channel radio buttons.
  void ImportComboValue(TReadWriteControlStruc& Context);
  void ImportCheckText(TReadWriteControlStruc& Context);
  void ImportRadioGroupValue(TReadWriteControlStruc& Context);
  void ImportEditValue(TReadWriteControlStruc& Context);
  void ImportCheckValue(TReadWriteControlStruc& Context);
  void ImportPattern(TReadWriteControlStruc& Context);
  void LoadTcRateLists();
  vcl::TRadioButton* FindChannelRadio(int32_t Slot);
  vcl::TRadioButton* FindMeasChannelRadio(int32_t Slot);
  void RemoveHiddenChannelSignal(TReadWriteControlStruc& Context);
  void FindVisibleChannelRadio(TReadWriteControlStruc& Context);

  // --- calibration page handlers (MainFormCalibrationPage.cpp)
  std::shared_ptr<TCalToleranceControls> CalTolerance;
  bool CalTimerHooked = false;
  void BindCalibrationPage();
  void asgCalTableClickCell(vcl::TObject* Sender, int ARow, int ACol);
  void asgCalTableDrawCell(vcl::TObject* Sender, int ACol, int ARow, vcl::TRect Rect,
                           vcl::TGridDrawState State);
  void asgCalTableMouseUp(vcl::TObject* Sender, vcl::TMouseButton Button, vcl::TShiftState Shift,
                          int X, int Y);
  void acbCalPointChange(vcl::TObject* Sender);
  void rbChannelClick(vcl::TObject* Sender);
  // "Go to next channel": unchecked, the armed move to the next channel is dropped.
  void cbNextChannelClick(vcl::TObject* Sender);
  // The calibration channels' scroll bar: the main or the further channels and their rows.
  void ssbCalMainMoreChange(vcl::TObject* Sender);
  // The status splitter moved: on the Measurement page the log keeps its least height and the
  // status panel gives way.
  void esStatusMesagePositionChanged(vcl::TObject* Sender);
  void actStartStopCalExecute(vcl::TObject* Sender);
  // The page's controls after a point run started or stopped.
  void CalibrationRunChanged();
  // A sample window shown: sample edits, units, Start's colour or the run's progress.
  void ShowCalibrationDisplay(const TCalSampleDisplay& Display);
  // The selected channel's window in the page's value edits and noise bar.
  void ShowCalibrationValues(const TCalSampleDisplay& Display);
  // Entering the page, the mode switch, Commit's table write and " Clear calibration" (the
  // page change and Commit call these).
  bool EnterCalibrationPage();
  bool SetCalibrationMode(bool On);
  bool WriteCalibrationTable();
  void actClearCalExecute(vcl::TObject* Sender);
  void SetToleranceMode(uint8_t Mode);
  void ShowTolerances();
  void StoreTolerance(vcl::TObject* Edit);
  void agbToleranceDefaultClick(vcl::TObject* Sender);
  void agbToleranceGreenUpClick(vcl::TObject* Sender);
  void agbToleranceGreenDownClick(vcl::TObject* Sender);
  void agbToleranceOrangeUpClick(vcl::TObject* Sender);
  void agbToleranceOrangeDownClick(vcl::TObject* Sender);
  void agbReportPropClick(vcl::TObject* Sender);
  // The channel settings the calibration needs, inquired on entering the page, by product type.
  void InquireCalibrationSettings();
  // The calibration channel radio button whose Tag is the grid row; null when none.
  vcl::TRadioButton* FindCalChannelRadio(int32_t Row) const;
  // The RTD type combo of RTD channel Index (0-3); null when none.
  vcl::TComboBox* FindRtdTypeCombo(int32_t Index) const;
  // The module reports the RTD board on a product that carries it (types 2 and 3).
  bool RtdBoardFitted() const;
  // A sensor-type reply (183, parameter 8) of RTD channel Index (0-3) shown in its combo:
  // item byte 4 - 1, the first item when beyond the list.
  void ApplyRtdTypeReply(int32_t Index, int32_t Node);

  // --- live measurement and scope tabs of the Measurement page (app/mainwindow/measurement,
  // made by AttachLiveMeasurement; it takes over the trace consumer's measurement frames)
  std::shared_ptr<class TLiveMeasurement> LiveMeasurement;
  // Measurement mode on/off and the stop with its save question, set by AttachLiveMeasurement;
  // empty without the live library. Page change, USB change and import call them when set.
  std::function<void(bool On)> MeasurementModeHook;
  std::function<void(bool Skip)> StopMeasurementHook;

  // --- configuration export and import as DBC (ConfigDbcForm.cpp)
  // The current module's settings as the export reads them from the pages and managers.
  TModuleExportSettings ConfigExportSettings();
  // Writes the current module's configuration into FileName (the template copied first);
  // false when no group was selected. Suffix: "_SN_" + serial or empty.
  bool ExportConfiguration(const std::string& FileName, const std::string& Suffix);
  // The current node's messages as a new project of DBCProcess named by Suffix (NodeNumber above
  // 0: a multi-node export, the combined file's unique names written), and its file.
  TDBCProject* BuildExportProject(const std::string& Suffix, int32_t NodeNumber);
  void SaveExportProject(TDBCProject& Project, const std::string& FileName, bool NameTheFile);
  // Before an export: output patterns read from their combos, IEPE conversions from their edits.
  void RefreshExportInputs();
  // Multi-node export: node-list entry Entry becomes current and its identity is read.
  void SelectExportNode(size_t Entry);
  void ReadExportIdentity();
  // Every channel group of the current module read into the pages.
  void InquireAllForExport();
  void actExportExecute(vcl::TObject* Sender);
  // Reads FileName back into the pages, tables, formulas and signal names; false when it is
  // no database.
  bool ImportConfiguration(const std::string& FileName);
  void actImportExecute(vcl::TObject* Sender);
  // The user's name of a channel's live signal and its setter (bound by the live scope).
  std::function<std::string(int32_t Slot)> LiveSignalUserName;
  std::function<void(int32_t Slot, const std::string& Name)> SetLiveSignalUserName;
  // Default on the Measurement page, the live scope's share (bound by the live scope): every
  // signal added again without its user name, the scope settings saved, the scope refreshed,
  // "Not Use" run.
  std::function<void()> ScopeDefaultsHook;
  // After an import: the live scope lists the tables again for its table menu, shows the
  // current channel's table or formula and refreshes its signals' names and units (bound by
  // the live scope).
  std::function<void()> ImportRefreshHook;
  // "Rate list config ...": edits the reference rate list (ecbRateDummy) of the thermocouple
  // groups (MainFormRateList.cpp).
  void actRateListConfigExecute(vcl::TObject* Sender);
  // Toolbar actions (ToolbarActions.cpp): defaults of the page, the pattern editor, re-opening
  // the interface, the manual.
  void actDefaultExecute(vcl::TObject* Sender);
  void actEditPatternExecute(vcl::TObject* Sender);
  void actInterfaceExecute(vcl::TObject* Sender);
  void actHelpExecute(vcl::TObject* Sender);

 private:
  void BuildControls();
  void BuildFormDescription();
  win::HWND reflashTarget_ = nullptr;
  void ResetStatusGridAfterFailure();
  bool TakeCleanBroadcastReply();
  int statusLines_ = 0;
};

// The library callbacks: plain functions that reach the main window through one reference and
// catch every exception.
void OnModuleReply(const TraceFrameRecord* Frame);
void OnCanTrace(uint16_t Count, const TraceFrameRecord* Frames);
void OnModuleRecords(uint8_t Count, const ModuleMessageRecord* Records);
void OnUsbCommandSent(const ModuleCommandRecord& Command);
void OnUsbCommandReply(const ModuleCommandRecord& Command);
void OnReflashStatus(uint8_t Percent);
// The main window the callbacks reach (null while none exists).
TfrmMain* CallbackMainWindow();

// Icon index and type text of a status kind (low 7 bits); -1 and "" for none.
int StatusKindIcon(uint8_t Kind);
const char* StatusKindTypeText(uint8_t Kind);
// One fixed-width line of the message trace.
std::string TraceLineText(const std::string& Type, const std::string& Ident,
                          const std::string& Data, const std::string& Text,
                          const std::string& Time);
