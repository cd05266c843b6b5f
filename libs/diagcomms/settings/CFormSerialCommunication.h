// The library's settings form: the adapter tree (eleven slots with their channel nodes and the
// J2534 devices of the registry), candevices.ini, opening the chosen adapters through the bus
// adapter driver, the information panel, the default device, bit-rate changes, the Event Log
// page, and the library's registered callbacks. The library keeps all its state in one such
// form (see the exports).
#pragma once

#include <array>
#include <span>
#include <memory>
#include <cstdint>
#include <string>
#include <vector>

#include "BusRecords.h"
#include "SerialCommands.h"
#include "Halcomb.h"
#include "vcl/ComCtrls.h"
#include "vcl/Dialogs.h"
#include "vcl/ExtCtrls.h"
#include "vcl/Forms.h"
#include "vcl/Menus.h"
#include "vcl/StdCtrls.h"

namespace halcomb {

inline constexpr int kSlotCount = 11;
inline constexpr int kTraceSlots = 20;
inline constexpr uint8_t kNoSlot = 255;

// Tree state images.
inline constexpr int kUnchecked = 2;
inline constexpr int kChecked = 3;
inline constexpr int kChosen = 5;
inline constexpr int kNotChosen = 6;

// Texts kept verbatim.
inline constexpr const char kNotSelected[] = "NOT SELECTED";
inline constexpr const char kOn[] = "ON";
inline constexpr const char kOff[] = "OFF";

struct SlotInfo {
  const char* name;
  const char* picture;     // relative to the host program's folder
  bool twoChannels;        // a second channel node
  bool infoShowsChannel1;  // the information panel reports channel 1
  bool listsChannel1;      // the device listing asks for channel 1
};
extern const std::array<SlotInfo, kSlotCount> kSlots;
inline constexpr int kSlotJ2534 = 4;

// One slot's settings as the form keeps them (the strings of the shared settings record).
struct AdapterEntry {
  std::string Name;
  std::string Active;    // slot "ON"/"OFF"
  std::string Channel0;  // channel 0 "ON"/"OFF"
  std::string Channel1;  // channel 1 "ON"/"OFF"
  std::string Rate0;     // kbit/s as text
  std::string Rate1;
  uint8_t Init0 = 0;  // 1 when channel 0 was initialised
  uint8_t Init1 = 0;
  int32_t AdapterType = 0;
};

// One J2534 device node's registry entry; the library fills the last three fields.
struct PassThruRegistryEntry {
  std::string Text1;
  int32_t Value = 0;
  std::string Text2, Text3, Text4;
  std::string Manufacturer;
  std::string Key;      // under HKEY_LOCAL_MACHINE
  uint8_t Version = 0;  // 2 or 4
};

// The hook that dllAfterCreateForm stores: called with its data value and each new form.
struct AfterCreateFormHookRecord {
  AfterCreateFormHook code = nullptr;
  uintptr_t data = 0;
};
AfterCreateFormHookRecord AfterCreateHook();
void SetAfterCreateHook(AfterCreateFormHookRecord hook);

// The host program's folder, where "ini" and "Templates" lie (tests may point it elsewhere).
std::string HostProgramFolder();
void SetHostProgramFolder(const std::string& folder);  // empty: the program's own folder

// Reads a rate text (kbit/s, leading blanks allowed) as bit/s; throws vcl::EConvertError when
// it is not a number or its bit rate does not fit 32 bits.
uint32_t RateTextToBitRate(const std::string& text);

// The device information text of a record in the form its adapter family writes, never read
// past the record.
std::string DeviceInfoTextOf(const DeviceInfoRecord& rec);

class TFormSerialCommunication : public vcl::TForm {
 public:
  explicit TFormSerialCommunication(vcl::TComponent* owner);
  ~TFormSerialCommunication() override;

  // Controls (names as the program finds them).
  vcl::TPageControl* PageControl1;
  vcl::TTabSheet* TabSheetCommSettings;
  vcl::TTabSheet* TabSheetEventLog;
  vcl::TTabSheet* TabSheetSD;
  vcl::TPanel* PanelDevices;
  vcl::TTreeView* TreeView1;
  vcl::TImage* Image1;
  vcl::TMemo* Memo1;
  vcl::TComboBox* PassThruComboBox;
  vcl::TListBox* ListBoxMsg;
  vcl::TCheckBox* cbLog;
  vcl::TButton* bttnClear;
  vcl::TButton* bttnSave;
  vcl::TButton* bttnClose;
  vcl::TPanel* PanelBottom;
  vcl::TLabel* LabelDefault;
  vcl::TLabel* DefaultCANDevice;
  vcl::TButton* BitBtnApply;
  vcl::TButton* bttnOK;
  vcl::TButton* bttnCancel;
  vcl::TButton* BitBtnOk;
  vcl::TPopupMenu* AdvPopupMenu1;
  vcl::TMenuItem* Setasdefaultdevice1;
  vcl::TMenuItem* Changebaudrate1;
  vcl::TMenuItem* N1000kbs1;
  vcl::TMenuItem* N500kbs1;
  vcl::TMenuItem* N250kbs2;
  vcl::TMenuItem* N125kbs1;
  vcl::TMenuItem* N100kbs2;
  vcl::TMenuItem* N50kbs2;
  vcl::TMenuItem* N10kbs2;
  vcl::TSaveDialog* SaveDialog1;
  vcl::TOpenDialog* OpenDialog1;
  vcl::TTimer* RefreshTimer;
  vcl::TTimer* Timer1;
  vcl::TTimer* TimerProgress;
  vcl::TTimer* TimerEndReprogramming;

  // State.
  std::array<AdapterEntry, kSlotCount> AdapterTable;
  std::array<AdapterInitRecord, kSlotCount> AdapterInitTable{};
  uint8_t DefaultIdx = kNoSlot;
  uint8_t SelectedSlot = kNoSlot;
  int EnabledCount = 0;
  std::string PassThruDeviceName;
  std::string PassThruLibrary;
  int32_t PassThruProtocol = 6;
  std::vector<PassThruRegistryEntry> PassThruRegistry;
  int32_t SerialAnswerTimeout = 0;

  // Serial answer state and the request engine's message record (requests/).
  std::array<uint8_t, 256> SerialAnswerBuffer{};
  uint8_t SerialAnswerLength = 255;
  int SerialAnswerCount = 0;
  uint8_t SerialAnswerCode = 0;
  uint8_t SerialAnswerFlags = 0;
  std::unique_ptr<BusMessageRecord> RequestMessage = std::make_unique<BusMessageRecord>();

  // Registered callbacks (the driver keeps its own copies).
  StatusTextCallback OnStatusText = nullptr;
  ReceiveCallback OnReceive = nullptr;
  WaitBeforeReadCallback OnWaitBeforeRead = nullptr;
  void* BusStatistics = nullptr;
  TraceSlotCallback OnTrace = nullptr;
  LinSignalCallback OnLinTrace = nullptr;
  FlexRayTraceCallback OnFlexRayTrace = nullptr;
  std::array<int32_t, kTraceSlots> BusOffValues{};

  // Operations.
  vcl::TTreeNode* FindAdapterNode(const std::string& name) const;
  void AddPassThruDevices(vcl::TTreeNode* j2534);
  std::string GetPassThruSupportedProtocols(int index);
  void InitialiseAdapters();
  // Reads candevices.ini into the tables and the tree and opens the adapters; renameChannels
  // false is Cancel's reload (channel texts and unnamed J2534 devices stay as they are).
  void ReadSettingsAndOpen(bool renameChannels);
  bool OpenAdapters();         // OpenDevice's road
  bool LoadAdapterSettings();  // Cancel's road
  void SaveAdapterSettings();
  void ShowAdapterInfo(vcl::TTreeNode* node);
  void HandleTreeClick();
  void ToggleTreeViewChecks(vcl::TTreeNode* node, int unchecked, int checked, int notChosen,
                            int chosen);
  void WriteEventLogFile(const std::string& fileName);
  // Sends a status text when a callback is registered.
  void StatusText(const std::string& text, int32_t status);
  std::string SettingsFileName() const;

  // Request engine (requests/RequestEngine.cpp).
  void ResetExchangeState();
  void LogRxBytes(int count, const uint8_t* bytes);
  void LogTxFrame(const Bytes& frame);
  void AddLogLine(const std::string& line);
  bool RunServiceFrame(const Bytes& frame, DiagnosticRequestRecord& rec);
  bool ReadDiagnosticAnswer(const BusMessageRecord& message, DiagnosticRequestRecord& rec);
  bool SendRawRequest(const uint8_t bytes[8], DiagnosticRequestRecord& rec);
  bool SendSerialFrame(const Bytes& frame);
  // J1939 requests (requests/J1939Requests.cpp); results are the driver's result bytes.
  uint8_t RunJ1939Request(uint16_t pgn, DiagnosticRequestRecord& rec);
  uint8_t ReadJ1939Broadcast(uint16_t pgn, int32_t timeoutMs, DiagnosticRequestRecord& rec);
  uint8_t RunJ1939MemoryRead(const uint8_t bytes[8], DiagnosticRequestRecord& rec);
  // One operation per command code (requests/Operations.cpp).
  bool StartDiagnosticSession(uint8_t session, uint16_t p2, DiagnosticRequestRecord& rec);
  bool ReadFreezeFrame(uint8_t p1, uint16_t p2, DiagnosticRequestRecord& rec);
  bool ClearDiagnosticInformation(uint16_t group, DiagnosticRequestRecord& rec);
  bool ReadDtcByStatus(uint8_t p1, uint16_t p2, DiagnosticRequestRecord& rec);
  bool RunReadMemory(std::span<const uint8_t> array, DiagnosticRequestRecord& rec);
  bool RequestSecurityKey(uint8_t level, uint8_t keyMode, uint8_t count,
                          std::span<const uint8_t> array, DiagnosticRequestRecord& rec);
  bool RequestDownload(uint8_t p1, uint16_t p2, uint16_t p3, uint16_t p4, uint16_t p5, uint8_t p6,
                       DiagnosticRequestRecord& rec);
  bool RequestUpload(uint16_t p1, uint16_t p2, uint16_t p3, uint16_t p4, uint8_t p5,
                     DiagnosticRequestRecord& rec);
  bool RequestTransferExit(DiagnosticRequestRecord& rec);
  bool RequestPids(uint8_t mode, uint8_t pid, uint8_t p3, DiagnosticRequestRecord& rec);
  bool ClearPids(const uint8_t seven[7], DiagnosticRequestRecord& rec);
  bool GeneralCommand(const uint8_t eight[8], DiagnosticRequestRecord& rec);
  bool TransferData(uint8_t p2, int32_t count, std::span<const uint8_t> array,
                    DiagnosticRequestRecord& rec);
  bool WriteDataByIdentifier(std::span<const uint8_t> array, DiagnosticRequestRecord& rec);
  bool DynamicDefinition(std::span<const uint8_t> array, DiagnosticRequestRecord& rec);
  bool PeriodicIdentifier(std::span<const uint8_t> array, DiagnosticRequestRecord* rec);
  bool StartSequence(uint8_t p1, uint32_t p2, uint32_t p3, DiagnosticRequestRecord& rec);
  bool EndSequence(DiagnosticRequestRecord* rec);
  bool CalcChecksum(uint8_t p1, uint8_t p2, uint8_t p3, uint16_t p4);

  // Event handlers.
  void FormCreate(vcl::TObject* sender);
  void FormShow(vcl::TObject* sender);
  void FormCloseQuery(vcl::TObject* sender, bool& canClose);
  void FormDestroy(vcl::TObject* sender);
  void TabSheetCommSettingsShow(vcl::TObject* sender);
  void TreeView1Click(vcl::TObject* sender);
  void TreeView1KeyDown(vcl::TObject* sender, vcl::Word& key, vcl::TShiftState shift);
  void TreeView1DblClick(vcl::TObject* sender);
  void TreeView1Changing(vcl::TObject* sender, vcl::TTreeNode* node, bool& allowChange);
  void TreeView1CustomDrawItem(vcl::TTreeView* sender, vcl::TTreeNode* node,
                               vcl::TCustomDrawState state, bool& defaultDraw);
  void AdvPopupMenu1Popup(vcl::TObject* sender);
  void Setasdefaultdevice1Click(vcl::TObject* sender);
  void N1000kbs1Click(vcl::TObject* sender);
  void N500kbs1Click(vcl::TObject* sender);
  void N250kbs2Click(vcl::TObject* sender);
  void N125kbs1Click(vcl::TObject* sender);
  void N100kbs2Click(vcl::TObject* sender);
  void N50kbs2Click(vcl::TObject* sender);
  void N10kbs2Click(vcl::TObject* sender);
  void RefreshTimerTimer(vcl::TObject* sender);
  void BitBtnOkClick(vcl::TObject* sender);
  void BitBtnApplyClick(vcl::TObject* sender);
  void bttnCancelClick(vcl::TObject* sender);
  void bttnSaveClick(vcl::TObject* sender);
  void bttnClearClick(vcl::TObject* sender);
  void bttnCloseClick(vcl::TObject* sender);
  void TreeView1Change(vcl::TObject*, vcl::TTreeNode*) {}
  void PageControlChange(vcl::TObject*) {}
  void TimerProgressTimer(vcl::TObject*) {}

 private:
  void BuildControls();
  void ChangeRate(const char* rate);
  void ApplyOrOk(bool ok);
  void FocusTree();
  void ClearDefaultFor(const std::string& x);
  void SetChildrenUnchosen(vcl::TTreeNode* j2534Node);
  int SlotOfNode(vcl::TTreeNode* node) const;
  // Reports one channel after the init; false when the driver could not open it.
  void ReportChannel(int slot, int channel, const std::string& name);
  bool closingDone_ = false;
  vcl::TPoint lastMouse_{-1, -1};  // where the mouse last went down in the tree
};

}  // namespace halcomb
