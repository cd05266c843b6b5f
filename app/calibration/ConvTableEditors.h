// The conversion-table editor ("Edit Conversion Tables") with its point window ("Add"/"Edit"),
// and the formula editor ("Edit Formula"). Each works on its own copy of the main window's
// conversion-table manager; the main window copies it back only after Ok.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "calibration/ConvTableManager.h"
#include "vcl/Forms.h"
#include "vcl/Grids.h"
#include "vcl/StdCtrls.h"

using TChartPoints = std::vector<std::pair<double, double>>;

class TfrmPointAdd : public vcl::TForm {
 public:
  explicit TfrmPointAdd(vcl::TComponent* Owner);
  vcl::TEdit* aeTblXVal;
  vcl::TEdit* aeTblYVal;
  vcl::TLabel* lXUnits;
  vcl::TLabel* lYUnits;
};

class TfrmEditConvTable : public vcl::TForm {
 public:
  explicit TfrmEditConvTable(vcl::TComponent* Owner);

  TConvTableManager& Manager() { return work_; }
  // The main window: the table names (each once, sorted) and the current table's name.
  void FillTableList(const std::string& CurrentName);
  void FormShow();
  void lbTableNameClick(int Index);
  // Name and units edits: stored at once. A refused name leaves the last accepted one in the
  // edit and its reason in NameMessage.
  void aeTblNameChange(const std::string& Text);
  void aeTblXUnitsChange(const std::string& Text);
  void aeTblYUnitsChange(const std::string& Text);
  void GridSelectCell(int Row);
  void actValAddExecute() { AddOrEditPoint(false); }
  void actValEditExecute() { AddOrEditPoint(true); }
  void actValDelExecute();
  void actValClearExecute();
  void actNewExecute();
  void actDelExecute();
  // Closing: Cancel after changes asks whether to save them (Yes closes with Ok).
  vcl::TModalResult CloseWith(vcl::TModalResult Result);
  // The actions' enabled states follow the flags below.
  void SyncActions();

  vcl::TListBox* lbTableName;
  vcl::TEdit *aeTblName, *aeTblXUnits, *aeTblYUnits;
  vcl::TStringGrid* GridValuePairs;
  bool ValAddEnabled = false, ValDelEnabled = false, ValEditEnabled = false,
       ValClearEnabled = false;
  bool DelEnabled = false;
  bool Changed = false;
  std::string NameMessage;
  TChartPoints LinePoints, PointPoints;

 private:
  void ShowTable();
  void DrawCharts(int Highlighted);
  void AddOrEditPoint(bool Edit);
  std::string SelectedName() const;

  TConvTableManager work_;
  TConvTableData table_;
  int32_t selected_ = -1;
  bool filling_ = false;
};

class TfrmEditFormula : public vcl::TForm {
 public:
  TfrmEditFormula(vcl::TComponent* Owner, int32_t Slot);
  TConvTableManager& Manager() { return work_; }
  void FormShow();
  void aeA0Change(const std::string& Text);
  void aeA1Change(const std::string& Text);
  void aeYUnitsChange(const std::string& Text);
  // Ok: the formula goes into the working manager for the slot.
  void OkClick();

  vcl::TEdit *aeA0, *aeA1, *aeYUnits, *aeFormula;
  TChartPoints LinePoints;

 private:
  void Preview();
  TConvTableManager work_;
  TFormulaData formula_;
  int32_t slot_;
};

// Ok of an editor in the main window: the edited manager replaces the main one and the tables
// are saved (deleteAll). False with the error text when saving failed.
bool CommitEditedTables(const TConvTableManager& Edited, TConvTableManager& Target,
                        std::string& Error);
