// The scope's small modal forms, each asking for one setting: the axis range (and colour) of the
// selected items, a custom time window, a time offset, the item table's column layout and the
// analysis name. The caller reads the result from the form after a modal result of OK; only the
// column form writes anything itself (the column table and the viewer settings file).
#pragma once

#include <string>

#include "packs/AdvColorSelector.h"
#include "packs/AdvSpinEdit.h"
#include "vcl/ActnList.h"
#include "vcl/ExtCtrls.h"
#include "vcl/Forms.h"
#include "vcl/Grids.h"
#include "vcl/StdCtrls.h"

// The frame every small form shares: a captioned panel on top, OK and Cancel at the bottom
// right, and a Cancel action (Esc) with the modal result Cancel.
class TScopeSmallForm : public vcl::TForm {
 public:
  TScopeSmallForm(vcl::TComponent* Owner, const std::string& Name, const std::string& Caption,
                  const std::string& PanelCaption, const std::string& OkHint,
                  const std::string& CancelHint);
  vcl::TPanel* pnlClient;
  vcl::TButton *btnOK, *btnCancel;
  vcl::TAction* actCancel;

 protected:
  // Checks the input on OK: true sets the modal result OK.
  virtual bool Accept() { return true; }
};

// "Scale settings": low and high axis range (any order) and an optional new colour.
class TfrmCustomScale : public TScopeSmallForm {
 public:
  explicit TfrmCustomScale(vcl::TComponent* Owner);
  vcl::TLabeledEdit *edtLow, *edtHigh;
  vcl::TCheckBox* chbChangeColor;
  packs::TAdvColorSelector* colorSelector;
  double Low = 0, High = 0;

 protected:
  bool Accept() override;
};

// "Time axis": a custom time window; "Time to" stays at least 0.1 s after "Time from".
class TfrmTimeAxis : public TScopeSmallForm {
 public:
  explicit TfrmTimeAxis(vcl::TComponent* Owner);
  double TimeFrom = 0, TimeTo = 0;
  vcl::TLabel *lblTimeFrom, *lblTimeTo;
  packs::TAdvSpinEdit *speTimeFrom, *speTimeTo;
  // Places both edits in the panel's width.
  void LayoutEdits();

 protected:
  bool Accept() override;
};

// "Time offset" of the selected items, read with '.' as decimal separator.
class TfrmTimeOffset : public TScopeSmallForm {
 public:
  explicit TfrmTimeOffset(vcl::TComponent* Owner);
  vcl::TLabeledEdit* edtTimeOffset;
  double Offset = 0;

 protected:
  bool Accept() override;
};

// "Column settings": visibility, caption, width and order of the item table's columns. Moves
// change the process-wide column table at once; OK writes the rest and the settings file.
class TfrmScopeColumns : public TScopeSmallForm {
 public:
  // SettingsFile: the viewer settings file that OK writes.
  TfrmScopeColumns(vcl::TComponent* Owner, const std::string& SettingsFile);
  vcl::TStringGrid* gridColumns;
  vcl::TAction *actMoveUp, *actMoveDown, *actCheckAll, *actUncheckAll;
  void FillGrid();
  // Editing ended: a width cell without a number takes the width of its column again.
  void FinishEditing();

 protected:
  bool Accept() override;

 private:
  void Move(int Delta);
  void CheckAll(bool On);
  std::string settingsFile_;
};

// "Change analysis name": refused while another analysis window carries the name.
class TfrmSetName : public TScopeSmallForm {
 public:
  explicit TfrmSetName(vcl::TComponent* Owner);
  vcl::TLabeledEdit* edtName;

 protected:
  bool Accept() override;
};
