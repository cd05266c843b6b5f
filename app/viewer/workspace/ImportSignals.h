// TfrmImportSignals: the modal "Signal importer". The user loads CAN databases, picks their
// signals in a checked tree and puts them under the CAN buses of a recording; Import turns the
// choice into a CAN monitor list that the caller hands to the recording. Choices are saved and
// loaded as signal-definitions presets (DBC text), signal names as filter files.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "packs/ElTree.h"
#include "vcl/ActnList.h"
#include "vcl/ExtCtrls.h"
#include "vcl/Forms.h"
#include "vcl/Mask.h"
#include "vcl/Menus.h"
#include "vcl/StdCtrls.h"
#include "viewer/formats/DBCProcess.h"
#include "viewer/recording/CDLLStructure.h"
#include "viewer/scope/ScopeImportForms.h"

class TyvdRoot;

class TfrmImportSignals : public vcl::TForm {
 public:
  explicit TfrmImportSignals(vcl::TComponent* AOwner);
  ~TfrmImportSignals() override;

  // A database loaded as a preset carries this tag.
  static constexpr int kPresetTag = 99;

  TyvdRoot* Root = nullptr;
  std::vector<TDBCProcess*> DbcFiles;  // owned by the form
  std::vector<std::string> FilterNames;
  // Built by Import; read by the caller after OK.
  std::unique_ptr<Tmonitor_remote_list_struct> MonitorList;

  // Loads each file not loaded yet as a database; then rebuilds the source tree.
  void LoadDbcFiles(const std::vector<std::string>& FileNames);

  vcl::TPanel *pnlLeft, *pnlRight, *pnlFilter, *pnlSourceBar, *pnlSelectedBar, *pnlInsertBar,
      *pnlButtons;
  packs::TElTree *treeDBC, *treeSelectedDBC;
  vcl::TMaskEdit* edtIdentFilter;
  vcl::TEdit *edtMessageFilter, *edtSignalFilter, *edtUnitsFilter, *edtTransmitterFilter;
  vcl::TButton *btnImport, *btnClose;
  vcl::TTimer* timerFilter;
  vcl::TActionList* alActions;
  vcl::TAction *actLoadDBC, *actClearFilter, *actRemoveDBC, *actCheckAll, *actUncheckAll,
      *actShowFilter, *actFilterByFile, *actLoadPreset, *actInsert, *actInsertAll, *actRemove,
      *actRemoveAll, *actSelectAll, *actDeselectAll, *actFilterSave, *actSavePreset, *actClose;
  vcl::TPopupMenu *popupDBCFiles, *popupPresets;
  vcl::TOpenDialog *dlgOpenDBC, *dlgOpenFilter;

 private:
  void BuildControls();
  vcl::TAction* AddAction(const char* Name, const char* Caption, const char* Hint,
                          std::function<void()> Handler);
  void FormShow();
  void BuildBusNodes();
  void BuildSourceTree();
  void FillRecentMenus();
  void AddRecent(const char* KeyPrefix, const std::string& FileName);
  void LoadDbcClick();
  void RecentDbcClick(vcl::TMenuItem* Item);
  void RemoveDbcClick();
  // Frees database Index; the last database moves into its place.
  void FreeDatabase(int Index);
  void CheckAll(bool Checked);
  void SourceItemChecked(packs::TElTreeItem* Item);
  void SourceHeaderClick(int Section);
  void FilterChanged();
  void ApplyFilter();
  void FilterByFileClick();
  void InsertClick(bool All);
  packs::TElTreeItem* CurrentBusNode();
  void InsertItem(packs::TElTreeItem* Bus, packs::TElTreeItem* Source, bool All);
  void RemoveClick();
  void RemoveAllClick();
  void ImportClick();
  bool BuildMonitorList();
  void SaveFilterClick();
  void SavePresetClick();
  void LoadPresetClick(const std::string& FileName);
  void ShowPreset();
  int PresetIndex() const;
  std::string VehicleName() const;
  // The source signal of a signal node of the selected tree; null when the database has none.
  TCANSignal* SourceSignal(packs::TElTreeItem* Signal, int& Bus, std::string& MessageName) const;
};

// The importer as the scope frame drives it.
class TSignalImporterForm : public IScopeSignalImporter {
 public:
  explicit TSignalImporterForm(vcl::TComponent* Owner);
  ~TSignalImporterForm() override;
  bool Execute(TyvdRoot* Root) override;
  const Tmonitor_remote_list_struct* MonitorList() const override;
  TfrmImportSignals& Form() { return *form_; }

 private:
  TfrmImportSignals* form_;
};
