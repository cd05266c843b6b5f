/*
 * Builds a chart's context menu, its time-scale actions and two small button images. The
 * constructor creates the fixed parts once; each opening of the menu then binds its items to the
 * actions the chart points at and refills the list of series under the mouse. A scale action
 * carries its length in its tag and hands it to ScaleCallback. Choosing a series opens its note
 * editor at the position found when the menu opened.
 */
#include "viewer/scope/ModuleScopeActions.h"

#include "vcl/SysUtils.h"

using namespace vcl;

namespace {

struct TScaleDef {
  const char* Name;
  const char* Caption;
  const char* Hint;
  int Seconds;
};
// Read by the same index as ScaleActions, so both need the same number of entries; Seconds ends up
// in the action's tag.
constexpr TScaleDef kScales[8] = {
    {"act1Second", "1 second", "Show last 1 second of logged data", 1},
    {"act5Seconds", "5 seconds", "Show last 5 seconds of logged data", 5},
    {"act10Seconds", "10 seconds", "Show last 10 seconds of logged data", 10},
    {"act20Seconds", "20 seconds", "Show last 20 seconds of logged data", 20},
    {"act30Seconds", "30 seconds", "Show last 30 seconds of logged data", 30},
    {"act1Minute", "1 minute", "Show last 1 minute of logged data", 60},
    {"act5Minutes", "5 minutes", "Show last 5 minutes of logged data", 300},
    {"act10Minutes", "10 minutes", "Show last 10 minutes of logged data", 600},
};

// The band buttons: a slider for the settings, a cross for closing.
void DrawBandImage(TBitmap& b, bool Close) {
  b.Canvas().Brush().Color = clWhite;
  b.Canvas().FillRect(Rect(0, 0, 10, 10));
  b.Canvas().Pen().Color = clBlack;
  b.Canvas().Brush().Style = bsClear;
  b.Canvas().Rectangle(Rect(0, 0, 10, 10));
  if (Close) {
    b.Canvas().MoveTo(2, 2);
    b.Canvas().LineTo(8, 8);
    // LineTo leaves out its end point, so both strokes cover x from 2 to 7: the first runs from
    // (2,2) to (7,7), this one from (7,2) to (2,7).
    b.Canvas().MoveTo(7, 2);
    b.Canvas().LineTo(1, 8);
  } else {
    for (int y = 3; y < 8; y += 3) {
      b.Canvas().MoveTo(2, y);
      b.Canvas().LineTo(8, y);
    }
  }
}

}  // namespace

TModuleScopeActions::TModuleScopeActions(TVarlowBraskChart* Chart)
    : TComponent(Chart), chart_(Chart) {
  SetName("ModuleScopeActions");
  ActionList = new TActionList(this);
  ActionList->SetName("ActionList");
  for (size_t i = 0; i < ScaleActions.size(); ++i) {
    const TScaleDef& d = kScales[i];
    auto* a = new TAction(this);
    a->SetName(d.Name);
    a->SetCaption(d.Caption);
    a->SetHint(d.Hint);
    a->Category = "scale";
    a->SetTag(d.Seconds);
    a->SetActionList(ActionList);
    // The callback is looked up when the action runs, so it may be set after construction; an
    // unset one is skipped.
    a->OnExecute = [this, a](TObject*) {
      if (ScaleCallback) ScaleCallback(static_cast<int>(a->Tag()));
    };
    ScaleActions[i] = a;
  }
  imgChannel = new TImageList(this);
  imgChannel->SetName("imgChannel");
  imgChannel->Width = imgChannel->Height = 10;
  // The order fixes the image indices: 0 is the slider, 1 the cross.
  for (bool close : {false, true}) {
    TBitmap b(10, 10);
    DrawBandImage(b, close);
    imgChannel->Add(b);
  }

  PopupMenuGeneral = new TPopupMenu(this);
  PopupMenuGeneral->SetName("PopupMenuGeneral");
  auto item = [this](TMenuItem* Parent, const char* Name, const char* Caption,
                     const char* Hint = "") {
    auto* m = new TMenuItem(this);
    // Separators pass an empty name and stay unnamed, since named components of one owner need
    // different names.
    if (*Name) m->SetName(Name);
    m->SetCaption(Caption);
    m->Hint = Hint;
    Parent->Add(m);
    return m;
  };
  TMenuItem* root = PopupMenuGeneral->Items();
  popupSetNoteTo = item(root, "popupSetNoteTo", "Set note to (Ctrl+Click)");
  item(root, "", "-");
  popupSeparate = item(root, "popupSeparate", "Separate");
  popupStepMode = item(root, "popupStepMode", "StepMode");
  popupAxisMode = item(root, "popupAxisMode", "AxisMode");
  popupShowPoints = item(root, "popupShowPoints", "ShowPoints");
  popupCursors = item(root, "popupCursors", "Cursors");
  popupCursorsLocked = item(root, "popupCursorsLocked", "CursorsLocked");
  popupShowLabels = item(root, "popupShowLabels", "ShowLabels");
  item(root, "", "-");
  popupScale = item(root, "popupScale", "Scale");
  // These items take their caption and hint from the action, so kScales is the single place for
  // the texts.
  for (TAction* a : ScaleActions) {
    auto* m = new TMenuItem(this);
    m->SetAction(a);
    popupScale->Add(m);
  }
  item(popupScale, "", "-");
  popupZoomReset = item(popupScale, "popupZoomReset", "ZoomReset");
  popupZoomIn = item(popupScale, "popupZoomIn", "ZoomIn");
  popupZoomOut = item(popupScale, "popupZoomOut", "ZoomOut");
  popupBackgroundColor =
      item(root, "popupBackgroundColor", "BackgroundColor", "Adjust background colour");
  popupAxisColor = item(root, "popupAxisColor", "AxisColor", "Adjust foreground colour");
  item(root, "", "-");
  popupClear = item(root, "popupClear", "Clear");
  popupPrint = item(root, "popupPrint", "Print");
  item(root, "", "-");
  popupSaveImage = item(root, "popupSaveImage", "SaveImage", "Save scope to image file");
  popupCopyToClipboard =
      item(root, "popupCopyToClipboard", "CopyToClipboard", "Copy scope to clipboard");
  PopupMenuGeneral->OnPopup = [this](TObject*) { PopupMenuGeneralPopup(); };
}

void TModuleScopeActions::PopupMenuGeneralPopup() {
  TVarlowBraskChart& c = *chart_;
  const std::pair<TMenuItem*, TCustomAction*> bound[] = {
      {popupSeparate, c.extSeparateAction},
      {popupStepMode, c.extStepModeAction},
      {popupAxisMode, c.extAxisModeAction},
      {popupShowPoints, c.extShowPointsAction},
      {popupCursors, c.extCursorsModeAction},
      {popupCursorsLocked, c.extCursorsLockedModeAction},
      {popupShowLabels, c.extShowLabelsAction},
      {popupZoomReset, c.extZoomResetAction},
      {popupZoomIn, c.extZoomInAction},
      {popupZoomOut, c.extZoomOutAction},
      {popupBackgroundColor, c.extBackgroundColorChange},
      {popupAxisColor, c.extAxisColorChange},
      {popupClear, c.extClearScopeAction},
      {popupPrint, c.extPrintAction},
      {popupSaveImage, c.extScopeToFile},
      {popupCopyToClipboard, c.extScopeToClipboard},
  };
  for (const auto& [m, a] : bound) {
    // The action is bound first, as binding may change the item's Visible; the next line then has
    // the last word. An item whose action is null is hidden.
    m->SetAction(a);
    m->Visible = a && a->Visible();
  }
  // Setting a note is offered only where the item for showing labels is visible.
  popupSetNoteTo->Visible = popupShowLabels->Visible;
  if (!popupSetNoteTo->Visible) return;
  // Failures while the series are looked for leave the submenu as it is.
  try {
    Candidates.clear();
    // The popup point is in screen coordinates, while the series are looked up in the chart's own.
    const TPoint p = c.ScreenToClient(PopupMenuGeneral->PopupPoint());
    Candidates = c.SeriesAt(p.X, p.Y);
    // Removes the items of the previous opening, whose names, popupSeries0 and so on, are used
    // again below.
    popupSetNoteTo->Clear();
    for (size_t i = 0; i < Candidates.size(); ++i) {
      auto* m = new TMenuItem(this);
      m->SetName("popupSeries" + IntToStr(i));
      m->SetCaption(Candidates[i].Series->OutputPin()->ItemLabel());
      m->SetTag(static_cast<int>(i));
      // The handler holds its own copy of the hit, so it does not depend on Candidates, which the
      // next opening clears.
      const TSeriesHit hit = Candidates[i];
      m->OnClick = [hit](TObject*) { hit.Series->EditNoteAt(hit.X, hit.Y); };
      popupSetNoteTo->Add(m);
    }
    // With no series under the mouse the whole entry disappears.
    popupSetNoteTo->Visible = popupSetNoteTo->Count() > 0;
  } catch (const std::exception&) {
  }
}
