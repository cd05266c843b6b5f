// Racing-track markers: the marker series, its form, the marker menu and the markers file.
#include <algorithm>
#include <cmath>
#include <memory>

#include "vcl/Dialogs.h"
#include "vcl/SysUtils.h"
#include "viewer/formats/MDFReader.h"
#include "viewer/recording/CUnitYVDRoot.h"
#include "viewer/scope/CUnitDVTrackOverlay.h"
#include "viewer/workspace/Global.h"

using namespace vcl;

namespace {

// Indexed by the style number that SaveMarkers writes to the markers file, so changing the order
// would change the look of saved markers.
const TPenStyle kPenStyles[] = {psSolid, psDash, psDot, psDashDot, psDashDotDot};
// Form items in list order and their pen styles.
const char* const kStyleItems[] = {"Dash", "Dash / Dot", "Dash / Dot / Dot", "Dot", "Solid"};
// Entry i belongs to kStyleItems[i]; both lists must change together. Item 1, "Dash / Dot", maps
// to 3, which is psDashDot.
const uint8_t kItemStyle[] = {1, 3, 4, 2, 0};

}  // namespace

// ---------------------------------------------------------------- marker

TTrackMarker::TTrackMarker(TTrackOverlay* Owner) : TFastLineSeries(Owner), FOverlay(Owner) {
  ShowInLegend = false;
  DrawAllPoints = true;
  LinePen.Width = 4;
  SetParentChart(Owner);
  SetColor(FColor);
}

// Takes the marker out of both overlay lists, so deleting it leaves no dangling pointer there. The
// laps are not recomputed; that is up to the caller.
TTrackMarker::~TTrackMarker() {
  if (FOverlay) {
    auto& list = FOverlay->FMarkers;
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
    auto& measure = FOverlay->FMeasure;
    measure.erase(std::remove(measure.begin(), measure.end(), this), measure.end());
  }
}

void TTrackMarker::SetMarkerName(const std::string& Name) {
  FName = Name;
  Repaint();
}

// FColor keeps the full colour while the series and its pen get the drawn one, faded toward the
// chart's background unless the marker is hovered. Calling it again with FColor therefore
// refreshes the look after a hover change.
void TTrackMarker::SetColor(TColor Color) {
  FColor = Color;
  const TColor drawn =
      FHovered ? Color : TfrmColors::FadeColor(Color, FOverlay ? FOverlay->Color() : clWhite, 50);
  SeriesColor = drawn;
  LinePen.Color = drawn;
  Repaint();
}

void TTrackMarker::SetPointIndex(int32_t Index) {
  // Only a point of the track.
  if (!FOverlay || Index < 0 || Index >= FOverlay->PointCount()) return;
  // The cached crossings belong to the old point and are dropped, so EnsureCrossings computes them
  // afresh. The drawn shape and the laps stay as they were until Rebuild and UpdateLaps are
  // called.
  FPointIndex = Index;
  Crossings.clear();
  CrossingsKnown = false;
}

void TTrackMarker::SetStyle(uint8_t Style) {
  FStyle = Style <= 4 ? Style : 0;
  LinePen.Style = kPenStyles[FStyle];
  Repaint();
}

void TTrackMarker::SetMarkerType(uint8_t Type) {
  // There is at most one start (0) and one end (1) marker: whichever held the type before becomes
  // a measure marker (2). The caller must update the laps afterwards.
  if (FOverlay && Type <= 1)
    for (TTrackMarker* m : FOverlay->FMarkers)
      if (m != this && m->FType == Type) m->FType = 2;
  FType = Type <= 2 ? Type : 2;
  Repaint();
}

// FHovered is set first because both the overlay's hover search and SetColor read it. On leaving,
// the overlay searches again instead of clearing its flag, since another marker may still be
// hovered.
void TTrackMarker::SetHover(bool Hovered) {
  FHovered = Hovered;
  LinePen.Width = Hovered ? 6 : 4;
  if (FOverlay) {
    if (Hovered)
      FOverlay->FMarkerHovered = true;
    else
      FOverlay->RecomputeMarkerHover();
  }
  SetColor(FColor);
}

// Draws the marker as a line across the track at its point, with an arrow at one end showing the
// heading. With heading 0, half size 1 and the point at 0, 0, the line runs from 0, 1 to 0, -1 and
// the arrow's tip lies at 0.7, -1. An index off the track leaves the old shape.
void TTrackMarker::Rebuild() {
  if (!FOverlay || FPointIndex < 0 || FPointIndex >= FOverlay->PointCount()) return;
  const TTrackGPSPoint& p = FOverlay->Point(FPointIndex);
  const double x = p.Longitude, y = p.Latitude, H = p.Heading, a = H + kTrackPi / 2;
  const double L = FOverlay->MarkerHalfSize();
  const double p0x = x + std::cos(a) * L, p0y = y + std::sin(a) * L;
  const double p1x = x - std::cos(a) * L, p1y = y - std::sin(a) * L;
  const double tx = p1x + 0.7 * L * std::cos(H), ty = p1y + 0.7 * L * std::sin(H);
  // The two barbs go back from the tip, 0.3 of the half size long and turned 36 degrees to either
  // side of the heading.
  const double ax = tx - 0.3 * L * std::cos(H - 0.2 * kTrackPi),
               ay = ty - 0.3 * L * std::sin(H - 0.2 * kTrackPi);
  const double bx = tx - 0.3 * L * std::cos(H + 0.2 * kTrackPi),
               by = ty - 0.3 * L * std::sin(H + 0.2 * kTrackPi);
  BeginUpdate();
  TChartSeries::Clear();
  // The series is one unbroken line, so it returns to the tip between the barbs instead of joining
  // their ends.
  for (auto [px, py] : {std::pair{p0x, p0y}, {p1x, p1y}, {tx, ty}, {bx, by}, {tx, ty}, {ax, ay}})
    AddXY(px, py);
  EndUpdate();
}

// ---------------------------------------------------------------- form

TfrmTrackMarkerProperties::TfrmTrackMarkerProperties(TComponent* Owner) : TForm(Owner) {
  SetName("frmTrackMarkerProperties");
  SetCaption("Create new racing track marker");
  SetBorderStyle(bsToolWindow);
  Position = poOwnerFormCenter;
  SetBounds(0, 0, 300, 230);
  // Each control is constructed with the form as owner, which frees it; the parent set here only
  // decides where it is shown.
  const auto make = [](auto* Control, TWinControl* Parent, const char* Name) {
    Control->SetName(Name);
    Control->SetParent(Parent);
    return Control;
  };
  pnlMain = make(new TPanel(this), this, "pnlMain");
  pnlMain->SetAlign(alClient);
  pnlMain->SetCaption("Define marker settings");
  pnlMain->ShowCaption = false;
  auto* lblName = make(new TLabel(this), pnlMain, "lblName");
  lblName->SetCaption("Name");
  lblName->SetBounds(8, 8, 60, 16);
  edtName = make(new TEdit(this), pnlMain, "edtName");
  edtName->SetBounds(80, 6, 200, 21);
  grpType = make(new TGroupBox(this), pnlMain, "grpType");
  grpType->SetCaption(" Marker type ");
  grpType->SetBounds(8, 34, 272, 44);
  rbStart = make(new TRadioButton(this), grpType, "rbStart");
  rbStart->SetCaption("Start marker");
  rbStart->SetBounds(8, 18, 85, 17);
  rbEnd = make(new TRadioButton(this), grpType, "rbEnd");
  rbEnd->SetCaption("End marker");
  rbEnd->SetBounds(96, 18, 80, 17);
  rbMeasure = make(new TRadioButton(this), grpType, "rbMeasure");
  rbMeasure->SetCaption("Measure marker");
  rbMeasure->SetBounds(178, 18, 90, 17);
  rbMeasure->SetChecked(true);
  auto* lblStyle = make(new TLabel(this), pnlMain, "lblMarkerStyle");
  lblStyle->SetCaption("Marker style");
  lblStyle->SetBounds(8, 88, 70, 16);
  cbMarkerStyle = make(new TComboBox(this), pnlMain, "cbMarkerStyle");
  cbMarkerStyle->Style = csOwnerDrawFixed;
  cbMarkerStyle->SetBounds(80, 86, 200, 21);
  for (const char* s : kStyleItems) cbMarkerStyle->Items().Add(s);
  // Item 4 is "Solid", so a new marker starts with style 0.
  cbMarkerStyle->SetItemIndex(4);
  cbMarkerStyle->OnDrawItem = [this](TWinControl* C, int I, TRect R, TOwnerDrawState S) {
    DrawStyleItem(C, I, R, S);
  };
  auto* lblColor = make(new TLabel(this), pnlMain, "lblMarkerColor");
  lblColor->SetCaption("Marker color");
  lblColor->SetBounds(8, 118, 70, 16);
  edtMarkerColor = make(new packs::TAdvColorSelector(this), pnlMain, "edtMarkerColor");
  edtMarkerColor->SetBounds(80, 116, 200, 21);
  edtMarkerColor->SetSelectedColor(RGB(128, 0, 0));
  ActionList = new TActionList(this);
  actOK = new TAction(this);
  actOK->SetName("actOK");
  actOK->SetCaption("OK");
  // The keys belong to the actions, so Enter and Escape do the same as the buttons; either one
  // ends ShowModal with its result.
  actOK->SetShortCut(ShortCut(VK_RETURN, {}));
  actOK->SetActionList(ActionList);
  actOK->OnExecute = [this](TObject*) { SetModalResult(mrOk); };
  actCancel = new TAction(this);
  actCancel->SetName("actCancel");
  actCancel->SetCaption("Cancel");
  actCancel->SetShortCut(ShortCut(VK_ESCAPE, {}));
  actCancel->SetActionList(ActionList);
  actCancel->OnExecute = [this](TObject*) { SetModalResult(mrCancel); };
  btnOK = make(new TButton(this), pnlMain, "btnOK");
  btnOK->SetAction(actOK);
  btnOK->SetBounds(124, 160, 75, 25);
  btnCancel = make(new TButton(this), pnlMain, "btnCancel");
  btnCancel->SetAction(actCancel);
  btnCancel->SetBounds(205, 160, 75, 25);
  // Done last, when all controls exist to be coloured.
  if (frmGlobal) frmGlobal->ApplyColorSchema(this);
}

// The pointers are tested because a resize can come before the controls are made. With a panel 300
// wide and the selector at 80 the width becomes 212, and it never goes below 20.
void TfrmTrackMarkerProperties::Resize() {
  TForm::Resize();
  // The colour selector keeps 8 pixels to the panel's right edge.
  if (edtMarkerColor && pnlMain)
    edtMarkerColor->SetWidth(std::max(20, pnlMain->Width() - 8 - edtMarkerColor->Left()));
}

uint8_t TfrmTrackMarkerProperties::ChosenType() const {
  return rbStart->Checked() ? 0 : rbEnd->Checked() ? 1 : 2;
}

// No selection gives index -1, which falls back to solid.
uint8_t TfrmTrackMarkerProperties::ChosenStyle() const {
  const int i = cbMarkerStyle->ItemIndex();
  return i >= 0 && i < 5 ? kItemStyle[i] : 0;
}

// The reverse of ChosenType and ChosenStyle. The style is looked up in kItemStyle because list
// order and style numbers differ: style 3 selects item 1. An unknown style leaves the selection
// alone.
void TfrmTrackMarkerProperties::ShowMarker(uint8_t Type, uint8_t Style) {
  rbStart->SetChecked(Type == 0);
  rbEnd->SetChecked(Type == 1);
  rbMeasure->SetChecked(Type == 2);
  for (int i = 0; i < 5; ++i)
    if (kItemStyle[i] == Style) cbMarkerStyle->SetItemIndex(i);
}

// Paints one entry of the style list: its name, then a sample line in that style from 10 pixels
// after the text to near the right edge.
void TfrmTrackMarkerProperties::DrawStyleItem(TWinControl*, int Index, TRect R,
                                              TOwnerDrawState State) {
  if (Index < 0 || Index >= 5) return;
  TCanvas& c = cbMarkerStyle->Canvas();
  const bool selected = State.Contains(odSelected);
  c.Brush().Style = bsSolid;
  c.Brush().Color = selected ? clHighlight : clWindow;
  c.FillRect(R);
  const TColor text = selected ? clHighlightText : clWindowText;
  c.Font().SetColor(text);
  const std::string s = kStyleItems[Index];
  const int h = c.TextHeight(s), mid = (R.Top + R.Bottom) / 2;
  c.TextOut(R.Left + 4, mid - h / 2, s);
  c.Pen().Color = text;
  c.Pen().Width = 1;
  c.Pen().Style = kPenStyles[kItemStyle[Index]];
  c.MoveTo(R.Left + 4 + c.TextWidth(s) + 10, mid);
  c.LineTo(R.Right - 4, mid);
}

// ---------------------------------------------------------------- overlay side

TTrackMarker* TTrackOverlay::FindMarker(const std::string& Name) const {
  for (TTrackMarker* m : FMarkers)
    if (m->MarkerName() == Name) return m;
  return nullptr;
}

TTrackMarker* TTrackOverlay::HoveredMarker() const {
  for (TTrackMarker* m : FMarkers)
    if (m->Hovered()) return m;
  return nullptr;
}

// FMarkerHovered holds the answer of this search, so it must be refreshed whenever a hovered
// marker is left or freed.
void TTrackOverlay::RecomputeMarkerHover() { FMarkerHovered = HoveredMarker() != nullptr; }

void TTrackOverlay::FireMarkerChange() {
  if (OnTrackMarkerChange) OnTrackMarkerChange(nullptr);
}

// Creates a marker and brings the overlay up to date. It joins FMarkers before its type is set and
// the laps are computed, because UpdateLaps looks for the start and end markers in that list, and
// it gets its point before Rebuild, which draws from it.
TTrackMarker* TTrackOverlay::AddMarker(const std::string& Name, TColor Colour, uint8_t Type,
                                       int32_t PointIndex, uint8_t Style) {
  auto* m = new TTrackMarker(this);
  FMarkers.push_back(m);
  m->SetMarkerName(Name);
  m->SetColor(Colour);
  m->SetPointIndex(PointIndex);
  m->SetStyle(Style);
  m->SetMarkerType(Type);
  m->Rebuild();
  // While a file is read, LoadMarkers updates the laps once at the end instead of once per marker.
  if (!FReadingMarkers) UpdateLaps();
  SaveMarkers();
  // A new measure marker leaves the lap limits alone and raises no event, but each marker read
  // from a file does, whatever its type.
  if (FReadingMarkers || Type == 0 || Type == 1) FireMarkerChange();
  return m;
}

std::string TTrackOverlay::RecordingName() const {
  if (FYvdRoot) return FYvdRoot->SourceFileName;
  if (FMdfRoot) return FMdfRoot->FileName;
  return "";
}

// An empty name, from having no recording or no global form, means markers are neither loaded nor
// saved. The tab is passed only for a recording held in FYvdRoot; others pass -1.
std::string TTrackOverlay::MarkersFileName() const {
  const std::string name = RecordingName();
  if (name.empty() || !frmGlobal) return "";
  return frmGlobal->GetRacingTrackFileName(name, FYvdRoot ? FTab : -1);
}

// Restores the markers of this recording. An existing file is taken as it is, even if it yields no
// marker; the default start marker on the first point is added only when there is no file to read.
void TTrackOverlay::LoadMarkers() {
  const std::string file = MarkersFileName();
  if (!file.empty() && FileExists(file)) {
    // Holds back SaveMarkers, which would otherwise rewrite the file after the first marker with
    // the rest still missing.
    FReadingMarkers = true;
    TMemIniFile ini(file);
    TStringList sections;
    ini.ReadSections(sections);
    for (int i = 0; i < sections.Count(); ++i) {
      const std::string s = sections[i];
      // The default of -1 makes a section without a point fail the range test below, so it is
      // skipped.
      const int point = ini.ReadInteger(s, "MarkerPoint", -1);
      // The file is outside input: a point off the track, or an unknown type or style.
      if (point < 0 || point >= FCount) continue;
      int type = ini.ReadInteger(s, "MarkerType", 2);
      if (type < 0 || type > 2) type = 2;
      int style = ini.ReadInteger(s, "MarkerStyle", 0);
      if (style < 0 || style > 4) style = 0;
      // The section name is the marker's name. If several sections claim the start or the end, the
      // last one read keeps it, as SetMarkerType turns the earlier ones into measure markers.
      AddMarker(s, static_cast<TColor>(ini.ReadInteger(s, "MarkerColor", 128)),
                static_cast<uint8_t>(type), point, static_cast<uint8_t>(style));
    }
    UpdateLaps();
    FReadingMarkers = false;
    return;
  }
  AddMarker("Start Marker", 128, 0, 0, 0);
}

void TTrackOverlay::SaveMarkers() {
  if (FReadingMarkers) return;
  const std::string file = MarkersFileName();
  if (file.empty()) return;
  TMemIniFile ini(file);
  // The file is written anew from FMarkers, so sections of deleted or renamed markers do not
  // survive.
  ini.Clear();
  for (TTrackMarker* m : FMarkers) {
    ini.WriteInteger(m->MarkerName(), "MarkerPoint", m->PointIndex());
    ini.WriteInteger(m->MarkerName(), "MarkerType", m->MarkerType());
    ini.WriteInteger(m->MarkerName(), "MarkerColor", static_cast<int>(m->MarkerColor()));
    ini.WriteInteger(m->MarkerName(), "MarkerStyle", m->Style());
  }
  try {
    ini.UpdateFile();
  } catch (...) {
    // A markers file that cannot be written leaves the markers as they are on screen.
  }
}

// The destructor takes the marker off the lists, so the search that follows no longer meets it.
// The caller's pointer is invalid afterwards.
void TTrackOverlay::FreeMarker(TTrackMarker* Marker) {
  delete Marker;
  RecomputeMarkerHover();
}

// Offers to create a marker at the track point under the tool. The base click runs first; without
// an active tool on a point, or if the form is cancelled, no marker is added.
void TTrackOverlay::Click() {
  TChart::Click();
  if (!FTool->Active || FTool->Point < 0) return;
  std::string name;
  // Takes the lowest free number: with "Marker 1" and "marker 3" present it proposes "Marker 2".
  // Case is ignored in the comparison. The loop ends because the list is finite.
  for (int n = 1;; ++n) {
    name = "Marker " + std::to_string(n);
    const bool used = std::any_of(FMarkers.begin(), FMarkers.end(),
                                  [&](TTrackMarker* m) { return SameText(m->MarkerName(), name); });
    if (!used) break;
  }
  // Copied before the form opens, so the marker goes to the point that was clicked even if the
  // tool's point changes meanwhile.
  const int point = FTool->Point;
  auto form = std::make_unique<TfrmTrackMarkerProperties>(GetParentForm());
  form->edtName->SetText(name);
  form->edtMarkerColor->SetSelectedColor(RGB(128, 0, 0));
  if (form->ShowModal() != mrOk) return;
  AddMarker(form->edtName->Text(), form->edtMarkerColor->SelectedColor(), form->ChosenType(), point,
            form->ChosenStyle());
}

// Shared by the start and end menu items. The laps are updated before the file is saved and the
// event raised, so handlers find the new laps.
void TTrackOverlay::SetHoveredType(uint8_t Type) {
  TTrackMarker* m = HoveredMarker();
  if (!m || m->MarkerType() == Type) return;
  m->SetMarkerType(Type);
  UpdateLaps();
  SaveMarkers();
  FireMarkerChange();
}

void TTrackOverlay::SetStartClick(TObject*) { SetHoveredType(0); }
void TTrackOverlay::SetEndClick(TObject*) { SetHoveredType(1); }

void TTrackOverlay::DeleteMarkerClick(TObject*) {
  TTrackMarker* m = HoveredMarker();
  if (!m) return;
  if (MessageDlg("Are you sure you want to remove \"" + m->MarkerName() + "\" ?", mtConfirmation,
                 mbYesNo, 0) != mrYes)
    return;
  // Read before the marker is freed. Only a start or end marker bounds laps, so only its removal
  // raises the event.
  const bool boundary = m->MarkerType() != 2;
  FreeMarker(m);
  UpdateLaps();
  SaveMarkers();
  if (boundary) FireMarkerChange();
}

// After confirmation the hover flag is refreshed as well, since a hovered marker may have been
// among those freed. With no markers left, UpdateLaps works from the first point's crossings.
void TTrackOverlay::DeleteAllMarkersClick(TObject*) {
  if (MessageDlg("Are you sure you want to remove all markers?", mtConfirmation, mbYesNo, 0) !=
      mrYes)
    return;
  FreeAllMarkers();
  RecomputeMarkerHover();
  UpdateLaps();
  SaveMarkers();
  FireMarkerChange();
}

void TTrackOverlay::PropertiesClick(TObject*) {
  TTrackMarker* m = HoveredMarker();
  if (!m) return;
  auto form = std::make_unique<TfrmTrackMarkerProperties>(GetParentForm());
  form->edtName->SetText(m->MarkerName());
  form->edtMarkerColor->SetSelectedColor(m->MarkerColor());
  form->ShowMarker(m->MarkerType(), m->Style());
  bool typeChanged = false;
  if (form->ShowModal() == mrOk) {
    // Compared before SetMarkerType overwrites the old type; afterwards the two would be equal and
    // the event would not be raised.
    typeChanged = form->ChosenType() != m->MarkerType();
    m->SetMarkerName(form->edtName->Text());
    m->SetColor(form->edtMarkerColor->SelectedColor());
    m->SetMarkerType(form->ChosenType());
    m->SetStyle(form->ChosenStyle());
  }
  UpdateLaps();
  SaveMarkers();
  if (typeChanged) FireMarkerChange();
}
