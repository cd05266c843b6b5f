// TfrmConversion: the modal "Conversion" form in which the user defines the conversion a
// calculated signal applies to its value (linear, rational, numeric tables, text tables), or
// takes the conversion of another calculated signal. The form checks the input; the caller
// builds the conversion from it (ExecuteConversionEditor does both).
#pragma once

#include <array>
#include <memory>
#include <vector>

#include "vcl/ActnList.h"
#include "vcl/ExtCtrls.h"
#include "vcl/Forms.h"
#include "vcl/Grids.h"
#include "vcl/StdCtrls.h"

class TCCSReader;
class TcsConversion;
class TcsData;

// Conversion kinds: the item indexes of cbConversionType.
enum : int {
  ckLinear = 0,
  ckRational = 1,
  ckInterpolation = 2,
  ckTabular = 3,
  ckText = 4,
  ckTextRange = 5
};

class TfrmConversion : public vcl::TForm {
 public:
  explicit TfrmConversion(vcl::TComponent* AOwner);

  // The calculated signal being edited: never offered in its own item list; null for a new one.
  TcsData* EditedSignal = nullptr;

  // Selects Signal in the item list; "Select conversion from item" is checked exactly when it
  // is listed.
  void SelectItem(TcsData* Signal);
  // No item chosen, "Select conversion from item" unchecked, then the conversion shown.
  void LoadConversion(const TcsConversion* Conversion);
  // Selects the kind of Conversion and fills its parameters or table; nothing for null.
  void ShowConversion(const TcsConversion* Conversion);
  // Moves filled table rows up over empty ones; header plus the filled rows, at least 2.
  void CompactTable();
  // The signal of the chosen item entry; null when none.
  TcsData* SelectedSignal() const;
  int Kind() const { return cbConversionType->ItemIndex(); }
  // A new conversion of the chosen kind from the edits and the table (numbers that do not read
  // give 0; OK has checked them).
  std::unique_ptr<TcsConversion> BuildConversion(TCCSReader* Reader) const;

  vcl::TPanel* pnlConversion;
  vcl::TComboBox* cbConversionType;
  std::array<vcl::TEdit*, 6> ParamEdits{};  // edtA .. edtF
  std::array<vcl::TLabel*, 6> ParamLabels{};
  vcl::TEdit* edtConversionFormula;
  vcl::TStringGrid* gridConversionTable;
  vcl::TCheckBox* cbSelectFromItem;
  vcl::TComboBox* cbItemList;
  vcl::TButton *btnOK, *btnCancel;
  vcl::TActionList* alActions;
  vcl::TAction* actCancel;

 private:
  void BuildControls();
  void FillItemList();
  void SetKindView(int Kind);
  void StretchTable();
  void SelectFromItemChanged();
  void TableKeyDown(vcl::Word& Key);
  void TrimTrailingEmptyRows();
  bool RowEmpty(int Row) const;
  std::string ColumnName(int Col) const;
  void OkClick();
  bool CheckParameters(int Count);
  bool CheckTable(int Kind);
  void Warn(const std::string& Text, vcl::TWinControl* Focus);
  std::vector<TcsData*> items_;  // the signal of each cbItemList entry
};

// What the conversion editor gave: the signal whose conversion is taken (FromItem), or a new
// conversion built from the form.
struct TConversionChoice {
  bool FromItem = false;
  TcsData* Source = nullptr;
  std::unique_ptr<TcsConversion> Conversion;
};

// Shows the conversion editor for EditedSignal (null for a new signal), starting from Source's
// conversion when Source is set, else from Current. On OK fills Choice (a built conversion uses
// the hub's calculated-signal reader) and returns true; Cancel returns false.
bool ExecuteConversionEditor(TcsData* EditedSignal, TcsData* Source, const TcsConversion* Current,
                             TConversionChoice& Choice);
