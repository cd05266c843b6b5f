// TfrmTable: the samples of one scope item as a table of records (number, time, raw value in
// decimal or hexadecimal, physical value, J1939 DM1 SPN readings, the CAN message, notes). Only
// one screen of rows is filled at a time: a scroll bar of its own gives the first record shown,
// and the rows are read from the source for that position.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "vcl/ActnList.h"
#include "vcl/Dialogs.h"
#include "vcl/Forms.h"
#include "vcl/Grids.h"
#include "vcl/Menus.h"
#include "vcl/RichEdit.h"
#include "vcl/StdCtrls.h"

class TdvFrameScope;
class TmdfCN;
class TPinChannel;
class TyvdSignal;
class TyvdMessagesReader;

// DM1 SPN readings of a physical value a (its three low bytes b0, b1, b2 from the least
// significant): v1 = (b0 * 256 + b1) * 8 + (b2 AND 7), v2 = ((a AND 0xFFFF) * 8) AND 0x7FFFF
// plus (b2 AND 7), vP = v1 AND 0x7FFF.
struct TDm1Spn {
  uint32_t V1, V2, VP;
};
TDm1Spn DecodeDm1Spn(uint64_t A);

class TfrmTable : public vcl::TForm {
 public:
  // Scope: the frame the table belongs to (none for a table outside a scope).
  TfrmTable(vcl::TComponent* Owner, TdvFrameScope* Scope = nullptr);
  ~TfrmTable() override;

  // The item (one of the four kinds); LoadTable then shows it.
  void SetMdfItem(TmdfCN* Channel);
  void SetYvdItem(TyvdSignal* Signal, int Tab);
  void SetPinItem(TPinChannel* Channel);
  void SetCalculatedItem(const void* Signal, const void* Root, const std::string& Name);
  void LoadTable();
  void SetTab(int Tab);
  // The recording signal shown (null for another kind).
  TyvdSignal* YvdItem() const { return FKind == tkYvd ? static_cast<TyvdSignal*>(FItem) : nullptr; }
  const std::string& ItemName() const { return FItemName; }
  // The item shown (its signal, channel or calculated signal).
  const void* Item() const { return FItem; }
  int64_t RecordCount() const { return FRecordCount; }
  // The first record shown, the grid's rows (header included) and the scroll maximum.
  int64_t Position() const { return FPosition; }
  int Rows() const { return FRows; }
  int64_t ScrollMaximum() const { return FMaximum; }
  // Called when the table is freed (the scope's item-data panel forgets it).
  std::function<void(TfrmTable*)> OnFreed;

  // ---- controls ----
  vcl::TStringGrid* gridData = nullptr;
  vcl::TScrollBar* scrollData = nullptr;
  vcl::TRichEdit* memoMessage = nullptr;
  vcl::TPopupMenu* popupTable = nullptr;
  vcl::TSaveDialog* SaveDialog = nullptr;
  vcl::TActionList* ActionList = nullptr;
  vcl::TAction* Action(const std::string& Name) const;

  // Viewer messages: WM_APP+1 (a root goes) and WM_APP+2 (a note read).
  win::LRESULT WndProc(win::UINT Msg, win::WPARAM WParam, win::LPARAM LParam) override;

  // ---- handlers ----
  void GoToTime(double T);
  void actGoToFirstPointExecute();
  void actGoToLastPointExecute();
  void actShowHexExecute();
  void actExportExecute();
  void gridKeyDown(vcl::Word& Key);
  void RowClick();
  // The chart's sample locator on the record of Row (numeric items while the panel is on).
  void UpdateLocator(int Row);
  // Rows, page, scroll maximum and the last column's width for the grid's height and width.
  void gridResize();

 private:
  enum TKind : uint8_t { tkNone, tkMdf, tkYvd, tkCs, tkPin };
  void BuildControls();
  void BuildActions();
  void Fill(bool Force = false);
  void FillMdf();
  void FillYvd();
  void FillPin();
  // The next message of the YVD item from the reader: its time in ticks and value bytes.
  bool NextOwnMessage(double& Ticks, std::vector<uint8_t>& Bytes);
  void ClearRow(int Row);
  void MoveTo(int64_t Position);
  void FreeReader();
  void Freed();
  static void ShowNotImplemented();

  TdvFrameScope* FScope;
  TKind FKind = tkNone;
  void* FItem = nullptr;
  const void* FRoot = nullptr;
  int FTab = 0;
  TyvdMessagesReader* FReader = nullptr;
  std::string FItemName;
  int64_t FRecordCount = 0, FPosition = 0, FMaximum = 0;
  int FRows = 2;
  int64_t FLastPosition = -1;
  int FLastRows = -1;
  bool FFreeing = false;
};
