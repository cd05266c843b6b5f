// TfrmItemGrouping: the modal "Item grouping" form. It edits named conversion rules (an output
// method and a rate each) and assigns one rule, or "Do not extract", to every item of one YVD
// recording. Rules and assignments are saved as a vehicle preset (".vcr" in the conversion-rules
// folder); the rules alone are kept in "rules.ycr" from one use to the next. Used hidden, it turns
// a preset into per-item export settings.
#pragma once

#include <string>
#include <vector>

#include "vcl/ActnList.h"
#include "vcl/ExtCtrls.h"
#include "vcl/Forms.h"
#include "vcl/Grids.h"
#include "vcl/Menus.h"
#include "vcl/StdCtrls.h"
#include "viewer/workspace/ConversionRules.h"

class TyvdRoot;
class TyvdSignal;

class TfrmItemGrouping : public vcl::TForm {
 public:
  explicit TfrmItemGrouping(vcl::TComponent* AOwner);

  // The recording whose items get rules and the preset to start from (empty: the vehicle's
  // preset or the rules list; blank: the rules list).
  void SetVehicle(TyvdRoot* ARoot, const std::string& APresetName);
  // The name (no folder, no extension) of the preset last saved.
  std::string SavedPresetName;
  TyvdRoot* Root = nullptr;
  std::string PresetName;

  // Names relative to the conversion-rules folder; a missing file changes nothing.
  void LoadRulesList(const std::string& FileName);
  void LoadVehicleRules(const std::string& FileName);
  void SaveRulesList(const std::string& FileName);
  // FileName is a full path.
  void SaveVehicleRules(const std::string& FileName);
  // The export settings of preset FileName (a full path) for Root's items.
  void ReadChannelSettings(const std::string& FileName, TdvChannelsSettings& Settings);
  // "ItemGroup" and the counter, the counter moved on past names already taken.
  std::string NewRuleName();
  bool Modified() const { return modified_; }
  int RuleCount() const { return static_cast<int>(rules_.size()); }

  vcl::TPanel *pnlRules, *pnlToolbar, *pnlItems, *pnlButtons;
  vcl::TStringGrid *gridGroups, *gridItems;
  vcl::TSplitter* splitter;
  // In-place editors of the rules grid: the name and description cells, the method and rate.
  vcl::TEdit* edtRuleCell;
  vcl::TComboBox *cbRuleMethod, *cbRuleRate;
  vcl::TButton *btnCreate, *btnDelete, *btnDeleteAll, *btnOK, *btnCancel;
  vcl::TPopupMenu* pmItems;
  vcl::TActionList* alActions;
  vcl::TAction *actCreate, *actDelete, *actDeleteAll, *actSave, *actCancel;

 private:
  void BuildControls();
  void FormShow();
  void FormHide();
  void DrawItemCell(int Col, int Row, const vcl::TRect& R, vcl::TGridDrawState State);
  void DrawRuleCell(int Col, int Row, const vcl::TRect& R);
  std::string RulesFolder() const;
  std::string VehicleName() const;
  void SetModified(bool Value);
  void ShowRules();
  void RuleCellSelected(int Col, int Row);
  void CommitCellEdit();
  void RenameRule(int Index, const std::string& Name);
  void SetRuleMethod(int Index, const std::string& Method);
  void SetRuleRate(int Index, const std::string& Rate);
  int FindRule(const std::string& Name) const;
  void RebuildMenu();
  void AssignRule(int MenuEntry);
  void RefreshItemRules();
  void SetItemRule(int ItemRow, int Rule);
  void CreateRule();
  void DeleteRule();
  void DeleteAllRules();
  void SaveClicked();
  void Fail(const std::string& Text);

  TdvRuleRows rules_;
  std::vector<const TyvdSignal*> items_;  // the item of each items grid row (row - 1)
  int editRow_ = -1, editCol_ = -1;
  std::string oldName_;
  int counter_ = 1;
  bool modified_ = false;
};
