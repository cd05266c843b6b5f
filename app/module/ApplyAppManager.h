// TApplyAppManager (unit untApplyApp): gives a form the main window's look. It walks every
// component the form owns (and what those own, by owner, not by parent) and styles each by the
// first class of its table that it belongs to, taking colours from three stylers.
#pragma once

#include "packs/AdvControls.h"
#include "packs/AdvEdit.h"
#include "packs/AdvGrid.h"
#include "packs/AdvMenus.h"
#include "packs/AdvPanel.h"
#include "packs/AdvToolBar.h"
#include "packs/BusinessSkinForm.h"
#include "vcl/Forms.h"

class TApplyAppManager : public vcl::TObject {
 public:
  TApplyAppManager();
  ~TApplyAppManager() override;

  vcl::TDrawItemEvent OnListBoxDrawItem;
  packs::TAdvPanelStyler* SourcePanelStyler = nullptr;
  packs::TCustomAdvToolBarStyler* SourceToolBarStyler = nullptr;
  packs::TAdvMenuOfficeStyler* SourceMenuStyler = nullptr;
  vcl::TCustomForm* ReferenceForm = nullptr;
  packs::TbsSkinData* SkinData = nullptr;
  bool SkinEnabled = true;

  void ApplyToComponent(vcl::TComponent* Component);

  void StyleAdvPanel(packs::TAdvPanel* Panel);
  void StyleStringGrid(packs::TAdvStringGrid* Grid);
  void StyleColumnGrid(packs::TAdvColumnGrid* Grid);
  void StyleTabSet(packs::TAdvTabSet* TabSet);
  void StylePopupMenu(packs::TAdvPopupMenu* Menu);
  void StyleDockPanel(packs::TAdvDockPanel* Dock);
  void StyleToolBar(packs::TAdvToolBar* ToolBar);
  void StyleGlowButton(packs::TAdvGlowButton* Button);
  void StyleComboBox(packs::TAdvComboBox* Combo);
  void StyleProgressBar(packs::TAdvProgressBar* Bar);
  void StyleToolBarButton(packs::TAdvToolBarButton* Button);
  void StylePageControl(packs::TAdvPageControl* Pages);
  void StyleElPageControl(packs::TElPageControl* Pages);
  void StyleErrorMessages(vcl::TPanel* Panel);
  void StyleGrid(vcl::TStringGrid* Grid);
  void StyleListBox(vcl::TListBox* ListBox);
  // Gives a form its skin component "BSF" (made once) and sets it up on the first styling.
  void AddSkin(vcl::TCustomForm* Form, bool BorderIconsAllowed);

 private:
  void StyleOne(vcl::TComponent* Component);
};

// The main window's stylers and list-box drawing handler, handed over by the main window when it
// has made them (and again with empty members when it goes), for ApplyMainFormStyle.
struct TMainFormLook {
  packs::TAdvPanelStyler* PanelStyler = nullptr;
  packs::TCustomAdvToolBarStyler* ToolBarOfficeStyler = nullptr;
  packs::TAdvMenuOfficeStyler* MenuOfficeStyler = nullptr;
  vcl::TDrawItemEvent ListBoxDrawItem;
};
void SetMainFormLook(const TMainFormLook& Look);

// Gives a form the main window's look: colour white, no scaling, then a TApplyAppManager with
// the main window's stylers and list-box handler, without skin, over the form.
void ApplyMainFormStyle(vcl::TCustomForm* Form);
