// TfrmAddSignal: the modal "Item manager" over the files the hub's readers hold open
// (calculated-signal containers, MDF files, YVD recordings). It lists the items of the chosen
// file with a short description; in single mode the user picks one item (the caller reads the
// focused entry), in multi mode the selection is kept in the readers' own selection flags.
#pragma once

#include <functional>
#include <string>

#include "vcl/ActnList.h"
#include "vcl/ExtCtrls.h"
#include "vcl/Forms.h"
#include "vcl/Menus.h"
#include "vcl/StdCtrls.h"

class TyvdRoot;
class TcsRoot;

class TfrmAddSignal : public vcl::TForm {
 public:
  explicit TfrmAddSignal(vcl::TComponent* Owner);

  bool SingleMode() const { return FSingleMode; }
  void SetSingleMode(bool Value);
  bool AllowTemplates = true;
  vcl::TNotifyEvent OnLoadFile;
  std::string PreselectFileName;
  vcl::TObject* PreselectRoot = nullptr;
  std::string TemplateFile;
  // Told after a calculated signal of that container was edited; "Edit calculated signal" is
  // offered only while it is assigned.
  std::function<void(TcsRoot* Container)> OnChangeCS;
  // Saves the calculated signals; "Save calculated signals" is shown only while it is assigned.
  vcl::TNotifyEvent OnSaveCS;

  // Fills the lists from the readers (ShowModal does it first).
  void Reload();
  vcl::TModalResult ShowModal() override;
  // The object of the focused file item (single mode's result); null when none.
  vcl::TObject* FocusedItem() const;

  vcl::TPanel *pnlFiles, *pnlRecordings, *pnlFileItems, *pnlSelectedItems, *pnlInfo, *tbCalculated,
      *tbItems;
  vcl::TListBox *lstFiles, *lstRecordings, *lstFileItems, *lstSelectedItems;
  vcl::TLabel *lblDescription, *lblDisplayName, *lblType, *lblSamples, *lblRate;
  vcl::TButton *btnSelect, *btnCancel, *btnTemplates;
  vcl::TPopupMenu *popupTemplates, *popupFiles, *popupFileItems, *popupSelectedItems;
  vcl::TAction *actLoadFile, *actCloseFile, *actCloseAllFiles, *actRecordingProperties,
      *actShowInfo, *actMixedYVD, *actInsert, *actInsertAll, *actDelete, *actDeleteAll, *actInfo,
      *actInfoSel, *actClose, *actAddCalculatedSignal, *actEditCalculatedSignal,
      *actSaveCalculatedSignals;

  // Lists the items of data file Index (nothing when it is already listed).
  void ListFile(int Index);
  void RefreshSelectedItems();
  void RefreshItemInfo(vcl::TListBox& List);

 private:
  void InsertItems(bool All);
  void RemoveItems(bool All);
  void MixedClicked();
  void CloseSelectedFile();
  void ExportCanDebug(TyvdRoot& Root);
  void FillRecordings(TyvdRoot& Root);
  int ChosenTab() const;
  bool MayTakeYvd(const TyvdRoot& Root) const;
  std::string SelectedText(vcl::TObject* Item) const;
  void UpdateSelectEnabled();
  void ShowDetails(vcl::TObject* Object);
  void AddCalculatedSignal();
  void EditCalculatedSignal();
  void ArrangeItemPanels();
  void DrawFileItem(int Index, const vcl::TRect& Rect, vcl::TOwnerDrawState State);
  void TemplatesClick();
  bool FSingleMode = false;
  int FTemplatesX = 0;
  int FListedFile = -1;
};
