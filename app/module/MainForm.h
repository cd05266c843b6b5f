// The main window: the frame that its creation, pages and timers fill. This unit holds the
// controls and state that the status grid, the command transport, the reply list, the pacing and
// the interface manager work on. Split by concern over MainForm*.cpp.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "BusRecords.h"
#include "ModuleRecords.h"
#include "packs/AdvGrid.h"
#include "vcl/ComCtrls.h"
#include "vcl/Forms.h"
#include "vcl/StdCtrls.h"

// The window's command exchange record: identifiers in, the reply out.
struct ModuleExchangeRecord {
  int32_t ReplyLength = 0;
  std::array<uint8_t, 8> ReplyBytes{};
  int32_t ErrorCode = 0;
  int32_t ReplyTimeStamp = 0;
  int32_t TransmitId = 0x7E5;
  int32_t ReplyId = 0x7E4;
  int32_t FlowControlId = 0;
  uint8_t Channel = 0;
  uint8_t AdapterType = 0;
  int32_t Tag = 0;
};

// Replies collected from every node: the 8 data bytes of each reply frame, in arrival order.
using TReplyFrame = std::array<uint8_t, 8>;
using TRxDataComplex = std::vector<TReplyFrame>;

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
  void ResetStatusGridAfterFailure();
  int statusLines_ = 0;
};

// Icon index and type text of a status kind (low 7 bits); -1 and "" for none.
int StatusKindIcon(uint8_t Kind);
const char* StatusKindTypeText(uint8_t Kind);
// One fixed-width line of the message trace.
std::string TraceLineText(const std::string& Type, const std::string& Ident,
                          const std::string& Data, const std::string& Text,
                          const std::string& Time);
