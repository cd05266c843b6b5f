// TfrmColors: the colour base form of the viewer hub. It picks the edition from the program's
// product name, holds the colour schemas (stylers and swatches), styles viewer forms by class
// name, and puts the program's own message window behind every message routine.
#pragma once

#include <functional>
#include <string>

#include "packs/AdvPanel.h"
#include "packs/AdvStyles.h"
#include "packs/BusinessSkinForm.h"
#include "vcl/Dialogs.h"
#include "vcl/Forms.h"
#include "vcl/Grids.h"
#include "vcl/StdCtrls.h"

enum TColorSchema {
  csLightBlue,
  csLightViolet,
  csDarkViolet,
  csFlat,
  csMetroOrvath,
  csMetroZelvor,
  csMetroDravin,
  csMetroVantrelProject,
  csMetroMelbrook,
  csMetroTavish
};
inline constexpr int kColorSchemaCount = 10;
inline bool IsMetroSchema(TColorSchema S) { return S >= csMetroOrvath; }

// The program's message window: the system box for the titles "Zelvor", "Tervo" and "Pellarn",
// the platform's message form otherwise.
int ProgramMessageDlg(const vcl::String& Msg, vcl::TMsgDlgType DlgType, vcl::TMsgDlgButtons Buttons,
                      int HelpCtx, int X, int Y, const vcl::String& HelpFile);
// The system box type of a message kind and button set (icon, buttons, task-modal).
unsigned ProgramMessageBoxType(vcl::TMsgDlgType DlgType, vcl::TMsgDlgButtons Buttons);

// The colour of message windows (-1 until a schema is set).
extern vcl::TColor MessageDialogColor;

// Trunc(0.2126 R + 0.7152 G + 0.0722 B).
int ColorLuminance(vcl::TColor Color);

namespace chart {
class TCustomChart;
}

class TfrmColors : public vcl::TForm {
 public:
  using TStyleHook = std::function<void(vcl::TComponent* Component)>;

  // ProductName stands for the product name of the version information.
  explicit TfrmColors(vcl::TComponent* AOwner, const std::string& ProductName = "");
  ~TfrmColors() override;

  TColorSchema ColorSchema() const { return FColorSchema; }
  void SetColorSchema(TColorSchema Value);
  void ApplyColorSchema(vcl::TComponent* Component);
  void SetPanelStyle(packs::TAdvPanel* Panel, uint8_t Style);
  void StretchGridColumn(vcl::TCustomGrid* Grid, int Index);
  static vcl::TColor ShiftColor(vcl::TColor Color, int Delta);
  static vcl::TColor FadeColor(vcl::TColor Color, vcl::TColor Background, uint8_t Percent);
  void SetMenuStylerFont(packs::TAdvMenuOfficeStyler* Styler, const vcl::String& Name, int Size);

  void ListBoxDrawItem(vcl::TWinControl* Control, int Index, vcl::TRect Rect,
                       vcl::TOwnerDrawState State);
  void MenuItemMeasure(vcl::TObject* Sender, vcl::TCanvas* ACanvas, int& Width, int& Height);

  // The edition picked from a product name: (edition name, radio button name, schema).
  struct TEdition {
    std::string EditionName;
    std::string RadioButton;
    TColorSchema Schema;
  };
  static TEdition EditionOf(const std::string& ProductName);

  vcl::TColor HighlightColor = vcl::clHighlight;
  vcl::TColor HighlightTextColor = vcl::clHighlightText;
  std::string EditionName;
  vcl::TColor FormColor() const { return Color(); }
  bool EditionChecked(const std::string& RadioButton) const;

  // The main window's styling routine; when set, ApplyColorSchema hands everything to it.
  static TStyleHook FormStyleHook;

  // Current stylers.
  packs::TAdvMenuOfficeStyler* MenuStyler = nullptr;
  packs::TCustomAdvToolBarStyler* ToolbarStyler = nullptr;
  packs::TCustomAdvToolBarStyler* PagerStyler = nullptr;
  packs::TCustomAdvToolBarStyler* TabStyler = nullptr;
  packs::TAdvPanelStyler* PanelStyler = nullptr;
  packs::TAdvPanelStyler* PanelStylerMinMax = nullptr;
  packs::TAdvPanelStyler* PanelStylerClose = nullptr;
  int SkinIndex = -1;
  packs::TbsSkinData* bsSkinData1 = nullptr;
  vcl::TImageList* dvImages = nullptr;

  // A styler or swatch of the form by name (e.g. "PanelStylerCloseFlat"); null when none.
  template <class T>
  T* Find(const std::string& Name) const {
    return dynamic_cast<T*>(FindComponent(Name));
  }

 private:
  void BuildComponents();
  void StyleMetro(vcl::TComponent* C);
  void StyleClassic(vcl::TComponent* C);
  void StyleCommon(vcl::TComponent* C, bool Metro);
  // The scope chart's look: form colour, menu styler, zoom rectangle colours.
  void StyleScopeChart(chart::TCustomChart& Chart);
  TColorSchema FColorSchema = csMetroOrvath;
  vcl::TMessageDlgRoutine FPreviousRoutine;
};
