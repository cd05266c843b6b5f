// The converter's merge forms: which copies of a signal that several recordings hold with
// incompatible settings are merged (TfrmDuplicateSignal), and in which order the recordings'
// data follow each other (TfrmFileOrder); and the viewer of a batch export's text reports
// (TfrmReportViewer). All are modal and built in code.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "packs/AdvGrid.h"
#include "vcl/ActnList.h"
#include "vcl/Dialogs.h"
#include "vcl/ExtCtrls.h"
#include "vcl/Forms.h"
#include "vcl/Menus.h"
#include "vcl/StdCtrls.h"

class TmdfSignalSet;
class TmdfCN;
class TmdfRoot;

// The signal details form of a channel or of a recording (the hub binds it; unset: nothing).
extern std::function<void(TmdfCN* Channel)> OnShowMergeSignalDetails;
extern std::function<void(TmdfRoot* Root)> OnShowMergeRecordingDetails;

enum class TMergeCheck { Unchecked, Checked, Inactive };

class TfrmDuplicateSignal : public vcl::TForm {
 public:
  explicit TfrmDuplicateSignal(vcl::TComponent* Owner);
  vcl::TPanel *pnlInformation, *pnlSignals;
  vcl::TLabel* lblDuplicate;
  packs::TAdvStringGrid* gridSignals;
  vcl::TPopupMenu* popupSignals;
  vcl::TButton *btnOK, *btnSkip, *btnCancel;
  vcl::TActionList* ActionList;
  vcl::TAction *actCancel, *actSignalProperties;

  // Set before showing.
  TmdfSignalSet* Set = nullptr;
  TmdfCN* Duplicate = nullptr;

  // The channels of the grid's rows (row 1 first) and what each check cell shows.
  const std::vector<TmdfCN*>& Channels() const { return FChannels; }
  TMergeCheck CheckOf(int Row) const;

 private:
  void FormShow();
  void Fill();
  void ClickCell(int Col, int Row);
  bool Compatible(const TmdfCN* Channel) const;
  void UpdateButtons();
  TmdfCN* SelectedChannel() const;
  std::vector<TmdfCN*> FChannels;
  bool FFilled = false;
};

class TfrmFileOrder : public vcl::TForm {
 public:
  explicit TfrmFileOrder(vcl::TComponent* Owner);
  vcl::TPanel *pnlFiles, *pnlInformation, *tbFiles;
  vcl::TLabel* lblInformation;
  packs::TAdvStringGrid* gridFiles;
  vcl::TPopupMenu* popupFiles;
  vcl::TButton *btnApply, *btnCancel, *btnMoveUp, *btnMoveDown;
  vcl::TActionList* ActionList;
  vcl::TAction *actMoveUp, *actMoveDown, *actRecordingProperties, *actCancel;

  // Set before showing: its file-order list is edited in place.
  TmdfSignalSet* Set = nullptr;

 private:
  void FormShow();
  void FillRows();
  void Move(int Delta);
  void UpdateActions();
};

class TfrmReportViewer : public vcl::TForm {
 public:
  explicit TfrmReportViewer(vcl::TComponent* Owner);
  vcl::TListBox* lstReports;
  vcl::TSplitter* reportSplitter;
  vcl::TMemo* memReport;
  vcl::TButton *btnClose, *btnSave;
  vcl::TSaveDialog* dlgSave;
  vcl::TActionList* ActionList;
  vcl::TAction* actSaveReport;

  // The report files, filled before showing.
  std::vector<std::string> Reports;

 private:
  void FormShow();
  void LoadSelected();
  void SaveReport();
};
