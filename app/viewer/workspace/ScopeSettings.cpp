/*
 * Builds the settings form in code, fills it from the settings file and the running viewer, and on
 * OK carries the values back to both. The constructor creates the controls and fills the column
 * grid from the shared ScopeColumns table; ShowModal then loads the other values through
 * ReadSettings. Save checks the grid first, and after that replaces the table, writes the file,
 * updates the hub and reader, and refreshes the open scope frames. The hub, frmGlobal, may be null
 * throughout, in which case built-in defaults stand in for its values.
 */
#include "viewer/workspace/ScopeSettings.h"

#include <cmath>
#include <memory>

#include "vcl/Dialogs.h"
#include "vcl/IniFiles.h"
#include "vcl/SysUtils.h"
#include "viewer/recording/CUnitDVDataFolders.h"
#include "viewer/recording/CUnitYVDReader.h"
#include "viewer/scope/dvFrameScope.h"
#include "viewer/workspace/Colors.h"
#include "viewer/workspace/FormControls.h"
#include "viewer/workspace/Global.h"
#include "viewer/workspace/ScopeColumns.h"

using namespace vcl;

namespace {

// The section must stay equal to the one ScopeColumns.cpp uses, since Save writes column keys here
// that ReadScopeColumns reads there.
const char* const kSecScope = "dvOscilloscope";
const char* const kSecGeneral = "dvGeneral";
const char* const kSecTrack = "dvTrackOverlay";
// Cell columns of the item columns grid. The order has to match the rows FillColumnGrid sets and
// the widths given in the constructor.
enum { kColCheck, kColCaption, kColWidth, kColDescription };

// Ties a check box to its key and default. Box is a pointer to member, so one static table serves
// any form instance through this->*Box.
struct TCheckSetting {
  TCheckBox* TfrmScopeSettings::*Box;
  const char* Key;
  bool Default;
};
// The check boxes of the "Chart" page in the order OK writes them.
const TCheckSetting kChecks[] = {
    {&TfrmScopeSettings::cbSeparateMode, "SeparateMode", false},
    {&TfrmScopeSettings::cbStepMode, "StepMode", false},
    {&TfrmScopeSettings::cbAxisMode, "AxisMode", false},
    {&TfrmScopeSettings::cbShowPoints, "ShowPoints", false},
    {&TfrmScopeSettings::cbShowLabels, "ShowLabels", true},
    {&TfrmScopeSettings::cbGroupByUnits, "GroupByUnits", true},
    {&TfrmScopeSettings::cbShowDTC, "ShowDTCs", false},
    {&TfrmScopeSettings::cbShowGrid, "ShowGrid", true},
};

// Like TCheckSetting for drop-down lists, with a section of its own because the lists are spread
// over two. What is stored is the item's position in the list, so the order of the texts in the
// constructor is part of the file format.
struct TListSetting {
  TComboBox* TfrmScopeSettings::*Box;
  const char* Section;
  const char* Key;
  int Default;
};
// Save writes the first three entries in a loop that assumes the oscilloscope section, and the
// others by name, so a reordering here must be matched there. Examples of defaults: Values 2 is
// "physical values", PointSymbol 1 is "Circle" and TimeAxisFormat 1 is "Seconds".
const TListSetting kLists[] = {
    {&TfrmScopeSettings::cbTableValues, kSecScope, "TableValues", 2},
    {&TfrmScopeSettings::cbValues, kSecScope, "Values", 2},
    {&TfrmScopeSettings::cbPointSymbol, kSecScope, "PointSymbol", 1},
    {&TfrmScopeSettings::cbTimeAxisValues, kSecScope, "TimeAxisFormat", 1},
    {&TfrmScopeSettings::cbColorMap, kSecTrack, "ColorMap", 0},
    {&TfrmScopeSettings::cbUnits, kSecTrack, "MeasureUnits", 0},
};

}  // namespace

// An index outside 0 .. 17 gives black instead of reading past the table. By the byte order below,
// index 3 (0x006080) is red 0x80, green 0x60 and no blue.
TColor DefaultScopeLineColor(int Index) {
  // Red, green, blue as the colour value's low, middle and high byte.
  static const TColor colors[18] = {0x000080, 0x800000, 0x008000, 0x006080, 0x800070, 0x806000,
                                    0x0000C0, 0xC00000, 0x009900, 0x0073C0, 0xC000A8, 0xC07300,
                                    0x0000C8, 0xC80000, 0x00B700, 0x008AC8, 0xC800C8, 0xC88A00};
  return Index >= 0 && Index < 18 ? colors[Index] : clBlack;
}

// Shared by all instances of the form and empty until someone assigns it, which is why Save tests
// it before the call.
std::function<void(TdvFrameScope&)> TfrmScopeSettings::UpdateRecordingTabsHook;

// Creates the controls page by page, with small local helpers for the repeated kinds. The values
// set here are only the ones ReadSettings does not load: the colour schema, the edition's default,
// the first page and the column grid.
TfrmScopeSettings::TfrmScopeSettings(TComponent* Owner) : TForm(Owner) {
  SetName("frmScopeSettings");
  SetCaption("Oscilloscope settings");
  SetBorderStyle(bsSizeToolWin);
  Position = poMainFormCenter;
  SetClientWidth(560);
  SetClientHeight(480);
  pnlCaption = PlaceControl<TPanel>(this, this, "pnlCaption");
  pnlCaption->SetCaption("Advanced oscilloscope settings");
  pnlCaption->SetBounds(0, 0, 560, 24);
  pnlCaption->SetAlign(alTop);
  auto* bottom = PlaceControl<TPanel>(this, this, "pnlBottom");
  bottom->SetBounds(0, 440, 560, 40);
  bottom->SetAlign(alBottom);
  pgSettings = PlaceControl<TPageControl>(this, this, "pgSettings");
  pgSettings->SetBounds(0, 24, 560, 416);
  pgSettings->SetAlign(alClient);

  auto* actions = new TActionList(this);
  actions->SetName("ActionList");
  if (frmGlobal) actions->Images = frmGlobal->dvImages;
  auto action = [&](const char* Name, const char* Caption, const char* Hint) {
    auto* a = new TAction(this);
    a->SetName(Name);
    a->SetCaption(Caption);
    a->SetHint(Hint);
    a->SetActionList(actions);
    return a;
  };
  actCancel = action("actCancel", "Cancel", "Cancel all changes");
  actCancel->SetShortCut(VK_ESCAPE);
  actCancel->OnExecute = [this](TObject*) { SetModalResult(mrCancel); };
  actMoveUp = action("actMoveUp", "Move up", "Decrease position index of selected column(s)");
  actMoveDown = action("actMoveDown", "Move down", "Increase position index of selected column(s)");
  actCheckAll = action("actCheckAll", "Check all", "Set all columns as visible");
  actUncheckAll = action("actUncheckAll", "Uncheck all", "Set all columns as invisible");
  actMoveUp->OnExecute = [this](TObject*) { MoveColumn(-1); };
  actMoveDown->OnExecute = [this](TObject*) { MoveColumn(1); };
  // Sets the check cell of every row below the header. The two actions below capture the lambda by
  // value, since this local is gone when they run.
  auto checkAll = [this](bool On) {
    for (int r = 1; r < gridScopeColumns->RowCount(); ++r)
      gridScopeColumns->SetCells(kColCheck, r, On ? "1" : "0");
  };
  actCheckAll->OnExecute = [checkAll](TObject*) { checkAll(true); };
  actUncheckAll->OnExecute = [checkAll](TObject*) { checkAll(false); };

  btnOk = PlaceControl<TButton>(bottom, this, "btnOk");
  btnOk->SetCaption("OK");
  btnOk->SetBounds(390, 8, 75, 25);
  // The form closes only when Save accepts the input; after a refusal it stays open with the
  // user's entries.
  btnOk->OnClick = [this](TObject*) {
    if (Save()) SetModalResult(mrOk);
  };
  btnCancel = PlaceControl<TButton>(bottom, this, "btnCancel");
  btnCancel->SetAction(actCancel);
  btnCancel->Cancel = true;
  btnCancel->SetBounds(475, 8, 75, 25);

  auto page = [this](const std::string& Name, const std::string& Caption) {
    auto* p = PlaceControl<TTabSheet>(pgSettings, this, Name);
    p->SetPageControl(pgSettings);
    p->SetCaption(Caption);
    return p;
  };
  auto check = [this](TWinControl* Parent, const std::string& Name, const std::string& Caption,
                      const std::string& Hint, int Left, int Top, int Width = 250) {
    auto* c = PlaceControl<TCheckBox>(Parent, this, Name);
    c->SetCaption(Caption);
    c->Hint = Hint;
    c->SetBounds(Left, Top, Width, 17);
    return c;
  };
  auto label = [this](TWinControl* Parent, const std::string& Caption, int Left, int Top) {
    auto* l = PlaceControl<TLabel>(Parent, this, "");
    l->SetCaption(Caption);
    l->SetBounds(Left, Top, 200, 13);
    return l;
  };
  auto combo = [this](TWinControl* Parent, const std::string& Name,
                      const std::vector<std::string>& Texts, int Left, int Top) {
    auto* c = PlaceControl<TComboBox>(Parent, this, Name);
    c->Style = csDropDownList;
    c->SetBounds(Left, Top, 200, 21);
    for (const auto& t : Texts) c->Items().Add(t);
    return c;
  };
  auto spin = [this](TWinControl* Parent, const std::string& Name, int Min, int Max, int Left,
                     int Top) {
    auto* s = PlaceControl<packs::TAdvSpinEdit>(Parent, this, Name);
    s->MinValue = Min;
    s->MaxValue = Max;
    s->IncrementSmall = 1;
    s->SetBounds(Left, Top, 80, 21);
    return s;
  };

  tsChart = page("tsChart", "Chart");
  auto* initial = PlaceControl<TGroupBox>(tsChart, this, "gbInitial");
  initial->SetCaption("Initial settings");
  initial->SetBounds(8, 8, 532, 130);
  cbStepMode = check(initial, "cbStepMode", "Step mode", "Show steps between data points", 8, 20);
  cbAxisMode = check(initial, "cbAxisMode", "Multi axis mode",
                     "Display multi axises on oscilloscope", 270, 20);
  cbShowPoints =
      check(initial, "cbShowPoints", "Show points", "Show oscilloscope items points", 8, 46);
  cbShowLabels =
      check(initial, "cbShowLabels", "Show labels", "Show point labels on oscilloscope", 270, 46);
  cbShowDTC = check(initial, "cbShowDTC", "Show DTCs", "Show DTCs on oscilloscope", 8, 72);
  cbSeparateMode =
      check(initial, "cbSeparateMode", "Separate mode", "Separate items on oscilloscope", 270, 72);
  cbGroupByUnits =
      check(initial, "cbGroupByUnits", "Group by units",
            "Group items by units and rescale each group synchronizing group's axises", 8, 98);
  cbShowGrid = check(initial, "cbShowGrid", "Show grid", "", 270, 98);
  // The first two texts are shared, so positions 0 and 1 mean the same in both lists; "physical
  // values" is offered for Values alone.
  const std::vector<std::string> raw{"raw values (hex)", "raw values (decimal)"};
  label(tsChart, "Table values", 8, 150);
  cbTableValues = combo(tsChart, "cbTableValues", raw, 8, 166);
  label(tsChart, "Values", 270, 150);
  cbValues = combo(tsChart, "cbValues", {raw[0], raw[1], "physical values"}, 270, 166);
  label(tsChart, "Point symbol", 8, 200);
  cbPointSymbol = combo(tsChart, "cbPointSymbol",
                        {"Rectangle", "Circle", "Triangle", "Down triangle", "Cross", "Diag cross",
                         "Star", "Diamond", "Small dot", "Left triangle", "Right triangle"},
                        8, 216);
  label(tsChart, "Size", 270, 200);
  edtSymbolSize = spin(tsChart, "edtSymbolSize", 0, 10, 270, 216);
  label(tsChart, "Axis", 8, 250);
  cbTimeAxisValues =
      combo(tsChart, "cbTimeAxisValues", {"Date/Time", "Seconds", "Time parts"}, 8, 266);

  tsColors = page("tsColors", "Colors");
  // Places a label and, 120 pixels to its right, a colour selector. The label's name swaps the
  // three-letter prefix: edtAxisColor gets lblAxisColor.
  auto picker = [this](TWinControl* Parent, const std::string& Name, const std::string& Caption,
                       int Left, int Top) {
    auto* l = PlaceControl<TLabel>(Parent, this, "lbl" + Name.substr(3));
    l->SetCaption(Caption);
    l->SetBounds(Left, Top, 120, 13);
    auto* c = PlaceControl<packs::TAdvColorSelector>(Parent, this, Name);
    c->SetBounds(Left + 120, Top - 4, 120, 21);
    return c;
  };
  edtBackgroundColor = picker(tsColors, "edtBackgroundColor", "Background color", 8, 12);
  edtAxisColor = picker(tsColors, "edtAxisColor", "Axis color", 270, 12);
  auto* items = PlaceControl<TGroupBox>(tsColors, this, "gbItemColors");
  items->SetCaption("Item colors");
  items->SetBounds(8, 40, 532, 260);
  for (int i = 0; i < 18; ++i) {
    const std::string n = std::to_string(i + 1);
    edtLineColors.push_back(picker(items, "edtLine" + n + "Color", "Line " + n + " color",
                                   8 + (i % 2) * 262, 24 + (i / 2) * 26));
  }
  btnReset = PlaceControl<TButton>(tsColors, this, "btnReset");
  btnReset->SetCaption("Reset");
  btnReset->SetBounds(8, 310, 75, 25);
  btnReset->OnClick = [this](TObject*) { ResetColors(); };
  // A new background recolours the other selectors at once, so line colours can be judged against
  // it before OK.
  edtBackgroundColor->OnSelect = [this](TObject*) { ColorSwatches(); };

  tsColumns = page("tsColumns", "Item columns");
  gridScopeColumns = PlaceControl<TStringGrid>(tsColumns, this, "gridScopeColumns");
  gridScopeColumns->SetBounds(8, 36, 532, 330);
  gridScopeColumns->SetColCount(4);
  gridScopeColumns->SetFixedCols(0);
  gridScopeColumns->Options.Include(goEditing);
  const int widths[4] = {20, 120, 80, 150};
  for (int c = 0; c < 4; ++c) gridScopeColumns->SetColWidths(c, widths[c]);
  // Only the caption and width cells edit; a click on a check cell toggles it.
  gridScopeColumns->OnSelectCell = [this](TObject*, int Col, int Row, bool&) {
    // Editing is one option for the whole grid, so it is switched on or off each time a cell is
    // selected. The Row > 0 test below keeps the header from getting a check value.
    const bool editable = Col == kColCaption || Col == kColWidth;
    if (editable)
      gridScopeColumns->Options.Include(goEditing);
    else
      gridScopeColumns->Options.Exclude(goEditing);
    if (Col == kColCheck && Row > 0)
      gridScopeColumns->SetCells(Col, Row, gridScopeColumns->Cells(Col, Row) == "1" ? "0" : "1");
  };
  // Leaving the grid tidies the width cells; Save does it again, for an OK that comes while the
  // grid still has the focus.
  gridScopeColumns->OnExit = [this](TObject*) { FinishColumnEditing(); };
  int x = 8;
  // Each button takes its caption and handler from its action and its name from the action's:
  // actMoveUp gives btnMoveUp. The steps of 96 put them at 8, 104, 200 and 296.
  for (TAction* a : {actMoveUp, actMoveDown, actCheckAll, actUncheckAll}) {
    auto* b = PlaceControl<TButton>(tsColumns, this, "btn" + a->Name().substr(3));
    b->SetAction(a);
    b->SetBounds(x, 6, 90, 25);
    x += 96;
  }

  tsTrackOverlay = page("tsTrackOverlay", "Track overlay");
  label(tsTrackOverlay, "Color map", 8, 8);
  cbColorMap =
      combo(tsTrackOverlay, "cbColorMap", {"Normal", "Speed by GPS", "Direction change"}, 8, 24);
  label(tsTrackOverlay, "Units", 270, 8);
  cbUnits = combo(tsTrackOverlay, "cbUnits", {"Metric (SI)", "Imperial", "US"}, 270, 24);
  label(tsTrackOverlay, "Marker size (m)", 8, 58);
  edtTrackMarkerSize = spin(tsTrackOverlay, "edtTrackMarkerSize", 0, 100, 8, 74);
  label(tsTrackOverlay, "Scale (%)", 270, 58);
  edtTrackScale = spin(tsTrackOverlay, "edtTrackScale", 10, 100, 270, 74);
  cbDistanceAxis = check(tsTrackOverlay, "cbDistanceAxis", "Use distance axis", "", 8, 110);

  tsAdvanced = page("tsAdvanced", "Advanced");
  cbCloseEmptyScopes = check(tsAdvanced, "cbCloseEmptyScopes",
                             "Automatically close empty oscilloscopes", "", 8, 12, 520);
  // The run of blanks in the caption leaves room for the number field, which lies over the check
  // box at 290. The gap check box below does the same for its field at 330, so a changed caption
  // or font needs the positions checked.
  cbHideChart = check(tsAdvanced, "cbHideChart",
                      "Hide charts when every one item have less than                     samples",
                      "", 8, 40, 520);
  edtHideChartSamples = spin(tsAdvanced, "edtHideChartSamples", 2, 999, 290, 37);
  cbGap = check(tsAdvanced, "cbGap",
                "Create a new chart when no data for periods longer than                          "
                "  milliseconds",
                "", 8, 68, 520);
  edtGap = PlaceControl<TEdit>(tsAdvanced, this, "edtGap");
  edtGap->SetBounds(330, 65, 70, 21);
  cbShowSpikes = check(tsAdvanced, "cbShowSpikes",
                       "Force spike detection on chart (will slow down chart drawing  and file "
                       "loading)",
                       "", 8, 96, 520);
  cbHideChart->OnClick = [this](TObject*) { EnableAdvanced(); };
  cbGap->OnClick = [this](TObject*) { EnableAdvanced(); };

  if (frmGlobal) {
    // The schema goes first, because the background selector then copies the caption panel's
    // resulting colour.
    frmGlobal->ApplyColorSchema(this);
    // Must be set before ReadSettings, which uses it when the file has no CloseEmptyScope key.
    CloseEmptyScopeDefault = frmGlobal->EditionName == "ZelvorViewer";
    edtBackgroundColor->SetColor(pnlCaption->Color());
  }
  pgSettings->SetActivePage(tsChart);
  // The grid shows the shared column table as it is now; ReadSettings does not refill it.
  FillColumnGrid();
}

// Loads the values on each showing, so control values set between construction and this call are
// overwritten. The active page is left alone, which lets ExecuteScopeSettings choose it
// beforehand.
TModalResult TfrmScopeSettings::ShowModal() {
  ReadSettings();
  return TForm::ShowModal();
}

void TfrmScopeSettings::ReadSettings() {
  // With no settings file name there is no ini object, and readInt below returns the default for
  // every key.
  std::unique_ptr<TMemIniFile> ini(SettingsFileName.empty() ? nullptr
                                                            : new TMemIniFile(SettingsFileName));
  auto readInt = [&](const char* Section, const std::string& Key, int Default) {
    return ini ? ini->ReadInteger(Section, Key, Default) : Default;
  };
  for (const TListSetting& l : kLists)
    (this->*l.Box)->SetItemIndex(readInt(l.Section, l.Key, l.Default));
  // Flags are read as integers, so any non-zero number counts as checked; this fits the 1 and 0
  // that WriteBool stores.
  for (const TCheckSetting& c : kChecks)
    (this->*c.Box)->SetChecked(readInt(kSecScope, c.Key, c.Default) != 0);
  cbCloseEmptyScopes->SetChecked(readInt(kSecScope, "CloseEmptyScope", CloseEmptyScopeDefault) !=
                                 0);
  edtSymbolSize->SetValue(readInt(kSecScope, "SymbolSize", 3));
  const TColor hubColor = frmGlobal ? frmGlobal->FormColor() : clBtnFace;
  edtBackgroundColor->SetSelectedColor(readInt(kSecScope, "BackgroundColor", hubColor));
  edtAxisColor->SetSelectedColor(readInt(kSecScope, "AxisColor", clBlack));
  // Keys run from Line1Color to Line18Color while the vector and the default colours count from 0.
  for (int i = 0; i < 18; ++i)
    edtLineColors[i]->SetSelectedColor(
        readInt(kSecScope, "Line" + std::to_string(i + 1) + "Color", DefaultScopeLineColor(i)));
  edtTrackMarkerSize->SetValue(readInt(kSecTrack, "TrackMarkerSize", 20));
  edtTrackScale->SetValue(readInt(kSecTrack, "TrackScale", 100));
  cbDistanceAxis->SetChecked(readInt(kSecTrack, "DistanceAxis", 1) != 0);
  // The viewer-wide rules show the values in force, not the file's.
  TYVDReader* yvd = frmGlobal ? frmGlobal->YVDReader : nullptr;
  // Without a reader the field shows 60000 milliseconds, one minute, the same value Save falls
  // back to when the text is no number.
  edtGap->SetText(IntToStr(yvd ? yvd->MaximumGapAllowed : 60000));
  cbGap->SetChecked(yvd && yvd->UseGapToTabConvert);
  cbShowSpikes->SetChecked(yvd && yvd->ShowSpikes);
  edtHideChartSamples->SetValue(frmGlobal ? frmGlobal->ChartMinumumItemSamples : 20);
  cbHideChart->SetChecked(!frmGlobal || frmGlobal->UseHidingChart);
  // Called directly because setting a check box to the state it already has raises no click, and
  // the fields would keep their old enabled state.
  EnableAdvanced();
  ColorSwatches();
}

// Each number field can be edited only while its rule is switched on. A disabled field keeps its
// value, and Save still writes it.
void TfrmScopeSettings::EnableAdvanced() {
  edtGap->SetEnabled(cbGap->Checked());
  edtHideChartSamples->SetEnabled(cbHideChart->Checked());
}

void TfrmScopeSettings::ColorSwatches() {
  // Every swatch is seen on the chart's background.
  const TColor bg = edtBackgroundColor->SelectedColor();
  edtAxisColor->SetColor(bg);
  for (auto* c : edtLineColors) c->SetColor(bg);
}

// Puts back the same defaults ReadSettings uses for missing keys. Only the form changes; the file
// follows on OK, and Cancel drops the reset.
void TfrmScopeSettings::ResetColors() {
  edtBackgroundColor->SetSelectedColor(frmGlobal ? frmGlobal->FormColor() : clBtnFace);
  edtAxisColor->SetSelectedColor(clBlack);
  for (int i = 0; i < 18; ++i) edtLineColors[i]->SetSelectedColor(DefaultScopeLineColor(i));
  ColorSwatches();
}

// A column goes to the row of its display position plus one, below the header: Index 3 lands in
// row 4. This relies on the Index values being a permutation, or two columns would share a row and
// another row would stay unfilled.
void TfrmScopeSettings::FillColumnGrid() {
  TStringGrid& g = *gridScopeColumns;
  g.SetRowCount(static_cast<int>(ScopeColumns.size()) + 1);
  g.SetRows(0, {"", "Caption", "Width (px)", "Description"});
  for (const TScopeColumn& c : ScopeColumns)
    g.SetRows(c.Index + 1, {c.Visible ? "1" : "0", c.Caption, IntToStr(c.Width), c.Description});
}

void TfrmScopeSettings::FinishColumnEditing() {
  TStringGrid& g = *gridScopeColumns;
  for (int r = 1; r < g.RowCount(); ++r) {
    double w = 0;
    // A number is written back in plain form, so "064" becomes "64". A fraction such as "64.5"
    // also passes here and is left for Save to refuse.
    if (TryStrToFloat(g.Cells(kColWidth, r), w)) {
      g.SetCells(kColWidth, r, FloatToStr(w));
      continue;
    }
    // Rows are in display order and the table is not, so the column is found by its description, a
    // cell the user cannot edit. Descriptions therefore have to be unique.
    for (const TScopeColumn& c : ScopeColumns)
      if (c.Description == g.Cells(kColDescription, r)) g.SetCells(kColWidth, r, IntToStr(c.Width));
  }
}

// Row r shows display position r - 1. Moving up from row 5 exchanges positions 4 and 3.
void TfrmScopeSettings::MoveColumn(int Delta) {
  const int r = gridScopeColumns->Row();
  // Stops at both ends: row 1 cannot go up, and with 13 columns (14 rows) row 13 cannot go down,
  // as 12 >= 12. On the header row a move down asks for position -1, which the swap rejects.
  if (Delta < 0 ? r <= 1 : r - 1 >= gridScopeColumns->RowCount() - 2) return;
  // The two display positions exchange their places in the table at once (kept on Cancel).
  if (!SwapScopeColumnPositions(ScopeColumns, r - 1, r - 1 + Delta)) return;
  FillColumnGrid();
  // The selection follows the moved column, so repeated clicks carry the same one further.
  gridScopeColumns->SetRow(r + Delta);
}

// Returns false, with nothing stored, when no column is visible or a width is refused. Past those
// two checks it runs straight through: table, file values, hub and reader, disk, frames.
bool TfrmScopeSettings::Save() {
  FinishColumnEditing();
  TStringGrid& g = *gridScopeColumns;
  bool any = false;
  for (int r = 1; r < g.RowCount(); ++r) any = any || g.Cells(kColCheck, r) == "1";
  if (!any) {
    ProgramMessageDlg("You have to leave at least one visible column!", mtWarning, {mbOK}, 0, -1,
                      -1, "");
    // Brings up the page where the missing check mark can be set.
    pgSettings->SetActivePage(tsColumns);
    return false;
  }
  // Widths first: a refused one leaves the table and the file as they were.
  TScopeColumns columns = ScopeColumns;
  try {
    // Finds each column's row by description and takes the position from the row: row 1 becomes
    // Index 0. The work is done on a copy, because StrToInt throws on a width like "64.5" after
    // earlier columns have already been changed.
    for (TScopeColumn& c : columns)
      for (int r = 1; r < g.RowCount(); ++r) {
        if (g.Cells(kColDescription, r) != c.Description) continue;
        c.Index = r - 1;
        c.Caption = g.Cells(kColCaption, r);
        c.Width = StrToInt(g.Cells(kColWidth, r));
        c.Visible = g.Cells(kColCheck, r) == "1";
      }
  } catch (const Exception& e) {
    ProgramMessageDlg(e.Message, mtError, {mbOK}, 0, -1, -1, "");
    return false;
  }
  ScopeColumns = columns;
  TMemIniFile ini(SettingsFileName);
  // Keys are numbered by place in the table, not by display position, to agree with
  // ReadScopeColumns; the position itself travels in the Index key.
  for (size_t i = 0; i < ScopeColumns.size(); ++i) {
    const std::string key = "ScopeColumn" + std::to_string(i + 1);
    const TScopeColumn& c = ScopeColumns[i];
    ini.WriteString(kSecScope, key + "Caption", c.Caption);
    ini.WriteInteger(kSecScope, key + "Width", c.Width);
    ini.WriteBool(kSecScope, key + "Visible", c.Visible);
    ini.WriteInteger(kSecScope, key + "Index", c.Index);
  }
  // Covers TableValues, Values and PointSymbol, the first three entries of kLists. The time axis
  // and the two track lists are written by name further down.
  for (int i = 0; i < 3; ++i)
    ini.WriteInteger(kSecScope, kLists[i].Key, (this->*kLists[i].Box)->ItemIndex());
  ini.WriteInteger(kSecScope, "SymbolSize", edtSymbolSize->Value());
  ini.WriteInteger(kSecScope, "TimeAxisFormat", cbTimeAxisValues->ItemIndex());
  for (const TCheckSetting& c : kChecks) ini.WriteBool(kSecScope, c.Key, (this->*c.Box)->Checked());
  ini.WriteBool(kSecScope, "CloseEmptyScope", cbCloseEmptyScopes->Checked());
  ini.WriteInteger(kSecScope, "BackgroundColor", edtBackgroundColor->SelectedColor());
  ini.WriteInteger(kSecScope, "AxisColor", edtAxisColor->SelectedColor());
  for (int i = 0; i < 18; ++i)
    ini.WriteInteger(kSecScope, "Line" + std::to_string(i + 1) + "Color",
                     edtLineColors[i]->SelectedColor());

  int gap = 0;
  // Text that is no whole number, an empty field included, becomes 60000 without a message. The
  // hub, the reader and the file then all get this one value.
  if (!TryStrToInt(Trim(edtGap->Text()), gap)) gap = 60000;
  // The running viewer takes the chart rules directly, so they hold without a restart. The file
  // receives them below even when there is no hub or reader.
  if (frmGlobal) {
    frmGlobal->UseHidingChart = cbHideChart->Checked();
    frmGlobal->ChartMinumumItemSamples = edtHideChartSamples->Value();
    if (TYVDReader* yvd = frmGlobal->YVDReader) {
      yvd->MaximumGapAllowed = gap;
      yvd->UseGapToTabConvert = cbGap->Checked();
      yvd->ShowSpikes = cbShowSpikes->Checked();
    }
  }
  ini.WriteInteger(kSecGeneral, "MaximumGapSize", gap);
  ini.WriteBool(kSecGeneral, "UseMaximumGapSize", cbGap->Checked());
  ini.WriteInteger(kSecGeneral, "ChartMinumumItemSamples", edtHideChartSamples->Value());
  ini.WriteBool(kSecGeneral, "UseHidingChart", cbHideChart->Checked());
  ini.WriteBool(kSecGeneral, "ShowSpikes", cbShowSpikes->Checked());
  ini.WriteInteger(kSecTrack, "ColorMap", cbColorMap->ItemIndex());
  ini.WriteInteger(kSecTrack, "MeasureUnits", cbUnits->ItemIndex());
  ini.WriteInteger(kSecTrack, "TrackMarkerSize", edtTrackMarkerSize->Value());
  ini.WriteInteger(kSecTrack, "TrackScale", edtTrackScale->Value());
  ini.WriteBool(kSecTrack, "DistanceAxis", cbDistanceAxis->Checked());
  // TMemIniFile keeps all writes in memory until this call; without it nothing reaches the disk.
  // It comes before the frames are refreshed, so anything that rereads the file from there finds
  // the new values.
  ini.UpdateFile();

  // Scopes that are not a TdvFrameScope are skipped by the cast. For each frame the hook, if set,
  // runs before the item grid and the time axis are refreshed.
  if (frmGlobal)
    for (int i = 0; i < frmGlobal->ScopeCount(); ++i)
      if (auto* f = dynamic_cast<TdvFrameScope*>(frmGlobal->Scope(i))) {
        if (UpdateRecordingTabsHook) UpdateRecordingTabsHook(*f);
        f->RefreshItemGrid();
        f->ApplyTimeAxisSettings();
      }
  return true;
}

// The form lives only for this call: the unique_ptr destroys it on return, whether it ended with
// OK or Cancel. The page is picked after the constructor, which selects "Chart", and before the
// form shows.
bool ExecuteScopeSettings(TComponent* Owner, bool TrackOverlayPage) {
  std::unique_ptr<TfrmScopeSettings> f(TCustomForm::Create<TfrmScopeSettings>(Owner));
  if (TrackOverlayPage) f->pgSettings->SetActivePage(f->tsTrackOverlay);
  return f->ShowModal() == mrOk;
}
