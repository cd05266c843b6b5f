// "Select Channels To Export": one tab per device type, each a grid of the type's channel groups
// (tree node, group name, tick box) and their channels (channel name, tick box). Closing with
// OK writes each shown tab's choices to its "SelectToExport_" + caption + ".ini".
//
// Grid columns: 0 tree node ("+" collapsed, "-" expanded, group rows only), 2 group name,
// 3 channel name, 4 tick box ("1"/"0"); hidden 1, 5 (a group row's channel count) and 6 (a
// channel row's group row).
#pragma once

#include <string>
#include <vector>

#include "mainwindow/ConfigDbcExport.h"
#include "packs/AdvGrid.h"
#include "vcl/ComCtrls.h"
#include "vcl/Forms.h"
#include "vcl/StdCtrls.h"

class TfrmSelectToExport : public vcl::TForm {
 public:
  TfrmSelectToExport(vcl::TComponent* Owner, std::string IniFolder);

  // Adds the groups and channels of a device type to its tab (the tab is shown), ticked as its
  // selection file says. False when no tab has that caption.
  bool AddDevice(const std::string& DeviceTypeName, const std::vector<TExportGroup>& Groups);
  // The first shown tab becomes active; every group whose channels are all ticked, or whose own
  // box is unticked, is collapsed.
  void FormShow(vcl::TObject* Sender);
  // A click on a row's tick box.
  void ClickTick(int Tab, int Row);
  // A click on a group row's tree node: expands or collapses it.
  void ClickNode(int Tab, int Row);
  // OK: writes the selection file of every shown tab.
  void FormCloseOk();
  bool AnyTabVisible() const;
  bool IsTicked(int Tab, int Row) const;
  bool IsRowShown(int Tab, int Row) const;
  // The tab whose caption (without "+") is Name; -1 when none.
  int TabOf(const std::string& Name) const;
  packs::TAdvStringGrid* Grid(int Tab) const { return grids_[Tab]; }
  // The selection file of a tab.
  std::string FileOf(int Tab) const;

  vcl::TPageControl* pcDevices = nullptr;
  vcl::TCheckBox* cbIncludeSerial = nullptr;
  vcl::TButton *btnOk = nullptr, *btnCancel = nullptr;

  static const std::vector<std::string>& Captions();

 private:
  void SetTick(int Tab, int Row, bool Ticked);
  std::string iniFolder_;
  std::vector<vcl::TTabSheet*> tabs_;
  std::vector<packs::TAdvStringGrid*> grids_;
  std::vector<std::vector<bool>> shown_;
};
