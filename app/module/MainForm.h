// The main window: the frame that its creation, pages and timers fill. This unit holds the
// controls and state that the status grid, the command transport, the reply list, the pacing and
// the interface manager work on. Split by concern over MainForm*.cpp.
#pragma once

#include <array>
#include <memory>
#include <cstdint>
#include <string>
#include <vector>

#include "BusRecords.h"
#include "ModuleRecords.h"
#include "module/ErrorManager.h"
#include "module/InterfaceManager.h"
#include "packs/AdvGrid.h"
#include "vcl/ComCtrls.h"
#include "vcl/Forms.h"
#include "vcl/StdCtrls.h"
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

class TfrmMain : public vcl::TForm {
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
  vcl::TLabel* lbFileInfo = nullptr;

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
  bool ReprogrammingSession = false;
  bool ReprogrammingRunning = false;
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
  bool SendCommand500ms(uint8_t Cmd, uint8_t B1 = 0, uint8_t B2 = 0, uint8_t B3 = 0,
                        uint8_t B4 = 0, uint8_t B5 = 0, uint8_t B6 = 0, uint8_t B7 = 0);
  bool SendCommand50ms(uint8_t Cmd, uint8_t B1 = 0, uint8_t B2 = 0, uint8_t B3 = 0,
                       uint8_t B4 = 0, uint8_t B5 = 0, uint8_t B6 = 0, uint8_t B7 = 0);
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
  TRxDataComplex AllNodeReplies;  // the reply buffer the wrappers read after a command
  TRxDataComplex ReceivedReplies;  // replies seen by the receive callback
  bool MultiNode = false;
  bool CollectedReplies = false;
  int32_t ReplyNodeByte = 1;
  bool Broadcasting = false;
  bool NodeChangePending = false;
  bool CalibrationMode = false;
  bool MeasurementRunning = false;
  bool TraceSeen = false;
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

 protected:
  bool Creating = true;  // set while the window is being built

 private:
  void BuildControls();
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
