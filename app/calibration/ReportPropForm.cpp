/*
 * Edits nominal values and report data in memory and passes them on when the form closes.
 * LoadSettings fills the edits and grids from the stored settings and remembers the manager, so it
 * has to run before values can be applied. Typed digits live only in the grid cell until
 * CommitEdit parses them into the current settings, while check boxes change those settings at
 * once. FormClose then hands the result to the manager and saves it, unless the form was
 * cancelled.
 */
#include "calibration/ReportPropForm.h"

#include <cstdlib>

#include "module/RateCodes.h"
#include "module/ApplyAppManager.h"
#include "vcl/Dialogs.h"

namespace {
constexpr const char* kPanelCaptions[3] = {"Analog Inputs", "Thermo Couples",
                                           "Temperature Detectors   "};
constexpr const char* kGroupCaptions[3] = {" Analog Inputs   ", " Thermo Couples   ",
                                           " Resistance Temperature Detectors   "};
constexpr const char* kKindTexts[3] = {"Analog inputs", "Thermo couples",
                                       "Resistance Temperature Detectors"};
constexpr const char* kGridNames[3] = {"asgNominalADC", "asgNominalTC", "asgNominalRTD"};
constexpr vcl::Word kEscape = 27;
}  // namespace

TfrmReportProp::TfrmReportProp(vcl::TComponent* Owner, std::string IniFolder)
    : vcl::TForm(Owner), iniFolder_(std::move(IniFolder)) {
  SetName("frmReportProp");
  SetCaption("Settings");
  auto edit = [this](const std::string& name) {
    auto* e = new vcl::TEdit(this);
    e->SetName(name);
    e->SetParent(this);
    return e;
  };
  for (int k = 0; k < 3; ++k) {
    panels_[k] = new vcl::TPanel(this);
    panels_[k]->SetCaption(kPanelCaptions[k]);
    panels_[k]->SetParent(this);
    grids_[k] = new vcl::TStringGrid(panels_[k]);
    grids_[k]->SetName(kGridNames[k]);
    grids_[k]->SetParent(panels_[k]);
    // Tags start at 1, so KindOf turns a grid with tag 0, like a null one, into -1, which the
    // handlers reject.
    grids_[k]->SetTag(k + 1);
    grids_[k]->SetColCount(2);
    // Row 0 holds no value; rows 1 to 9 belong to array indexes 0 to 8, hence the shifts by one in
    // the handlers.
    grids_[k]->SetRowCount(10);
    groups_[k] = new vcl::TGroupBox(this);
    groups_[k]->SetCaption(kGroupCaptions[k]);
    groups_[k]->SetParent(this);
    const std::string suffix = k == 0 ? "ADC" : k == 1 ? "TC" : "RTD";
    aeName[k] = edit("aeName" + suffix);
    aeModel[k] = edit("aeModel" + suffix);
    aeSN[k] = edit("aeSN" + suffix);
  }
  aeUser = edit("aeUser");
  aeReportNumber = edit("aeReportNumber");
  aeReportNext = edit("aeReportNext");
  aeDescription = edit("aeDescription");
  agbDefault = new vcl::TButton(this);
  agbDefault->SetCaption("Default");
  agbDefault->SetParent(this);
  // FormCreate: the RTD panel and group stand hidden where the voltage ones are.
  ActivePage = 0;
  ApplyMainFormStyle(this);
  // The RTD controls take the place of the voltage ones, so the two sets must not be visible
  // together.
  panels_[2]->SetVisible(false);
  panels_[2]->SetTop(panels_[0]->Top());
  groups_[2]->SetVisible(false);
  groups_[2]->SetTop(groups_[0]->Top());
}

TfrmReportProp::~TfrmReportProp() = default;

// Hides the RTD controls whatever the board is. For type 3 with board 1, SetAdditionalSensors has
// to be called afterwards to show them.
void TfrmReportProp::SetProductType(uint8_t Type) {
  productType_ = Type;
  const bool voltage = (Type == 3 || Type == 7 || Type == 12) && board_ == 0;
  panels_[0]->SetVisible(voltage);
  panels_[1]->SetVisible(Type != 12);
  panels_[2]->SetVisible(false);
  groups_[0]->SetVisible(voltage);
  groups_[1]->SetVisible(Type != 12);
  groups_[2]->SetVisible(false);
  // Without the voltage group the thermocouple group moves up to its position, so no gap is left.
  if (!voltage) groups_[1]->SetTop(groups_[0]->Top());
}

void TfrmReportProp::SetAdditionalSensors(uint8_t Board) {
  // Stored even when the type is not 3, because a later SetProductType reads it to decide whether
  // voltage inputs are shown.
  board_ = Board;
  if (productType_ != 3) return;
  panels_[0]->SetVisible(Board == 0);
  groups_[0]->SetVisible(Board == 0);
  panels_[2]->SetVisible(Board == 1);
  groups_[2]->SetVisible(Board == 1);
}

void TfrmReportProp::FillGrid(int Kind) {
  vcl::TStringGrid* g = grids_[Kind];
  for (int i = 0; i < 9; ++i) {
    g->SetCells(0, i + 1, current_.Uses[Kind][i] == 1 ? "1" : "0");
    g->SetCells(1, i + 1, PadNominalText(std::to_string(current_.Values[Kind][i])));
  }
}

void TfrmReportProp::LoadSettings(TCalibrationManager& Manager) {
  manager_ = &Manager;
  // Must come before current_.Load, which takes these defaults, and it also supplies what the
  // Default button restores.
  defaults_ = TNominalSettings::Defaults(Manager);
  for (vcl::TStringGrid* g : grids_)
    for (int r = 0; r < g->RowCount(); ++r) g->SetRowHeights(r, 18);
  TReportSettings s;
  s.Load(iniFolder_);
  aeUser->SetText(s.User);
  aeReportNumber->SetText(std::to_string(s.ReportNumber));
  aeReportNext->SetText(std::to_string(s.ReportNext));
  aeDescription->SetText(s.Description);
  const TTestEquipment* eq[3] = {&s.Adc, &s.Tc, &s.Rtd};
  for (int k = 0; k < 3; ++k) {
    aeName[k]->SetText(eq[k]->Name);
    aeModel[k]->SetText(eq[k]->Model);
    aeSN[k]->SetText(eq[k]->SN);
  }
  current_.Load(iniFolder_, defaults_);
  for (int k = 0; k < 3; ++k) FillGrid(k);
}

// Values go out under codes 1 to 3 and uses under 4 to 6. Thermocouples, kind 1, thus send their
// values as 2 and their uses as 5. Nothing happens before LoadSettings has set the manager.
void TfrmReportProp::ApplyNominalValues() {
  if (!manager_) return;
  for (int k = 0; k < 3; ++k)
    manager_->ApplyNominalSettings({current_.Values[k].begin(), current_.Values[k].end()}, k + 1);
  for (int k = 0; k < 3; ++k)
    manager_->ApplyNominalSettings({current_.Uses[k].begin(), current_.Uses[k].end()}, k + 4);
}

// Does nothing when no cell is being edited, so it can be called on each selection change and
// again on closing.
void TfrmReportProp::CommitEdit() {
  const int kind = editTag_ - 1;
  if (kind < 0 || kind > 2 || editRow_ < 1 || editRow_ > 9) return;
  vcl::TStringGrid* g = grids_[kind];
  const std::string text = vcl::Trim(g->Cells(1, editRow_));
  // An empty cell or a lone minus sign is stored as 0. The parsed number is written back below, so
  // the grid shows what was really stored.
  current_.Values[kind][editRow_ - 1] =
      static_cast<int32_t>(std::strtol(text.c_str(), nullptr, 10));
  g->SetCells(1, editRow_, PadNominalText(std::to_string(current_.Values[kind][editRow_ - 1])));
  editRow_ = editTag_ = -1;
}

void TfrmReportProp::FormClose(vcl::TModalResult Result) {
  SetModalResult(Result);
  if (Result == vcl::mrCancel) return;
  // The pending cell has to be committed before the values are applied and saved, or the last
  // number typed would be missing from both.
  CommitEdit();
  ApplyNominalValues();
  TReportSettings s;
  // Loaded again so that fields not assigned below keep their stored values. The report number is
  // one of them: its edit is displayed but not read back.
  s.Load(iniFolder_);
  s.User = aeUser->Text();
  s.ReportNext = static_cast<int32_t>(std::strtol(aeReportNext->Text().c_str(), nullptr, 10));
  s.Description = aeDescription->Text();
  TTestEquipment* eq[3] = {&s.Adc, &s.Tc, &s.Rtd};
  for (int k = 0; k < 3; ++k) *eq[k] = {aeName[k]->Text(), aeModel[k]->Text(), aeSN[k]->Text()};
  s.Save(iniFolder_);
  current_.Save(iniFolder_);
  std::string message;
  for (int k = 0; k < 3; ++k) {
    int uses = 0;
    for (int32_t u : current_.Uses[k]) uses += u == 1;
    // Four uses pass silently and five give a message; kinds whose panel is hidden are not
    // counted. The settings are already saved by now, so the message only informs.
    if (!panels_[k]->Visible() || uses <= 4) continue;
    if (!message.empty()) message += "\r\n";
    // "de" kept as the system writes it
    message += std::string("Selected nominal values for ") + kKindTexts[k] +
               " are more than calibrated. Will de used first " + "4" + ".";
  }
  if (!message.empty()) vcl::MessageDlg(message, vcl::mtInformation, {vcl::mbOK}, 0);
}

// Resets only the kinds now on display. The defaults stay in memory until FormClose saves them,
// and Escape leaves the files as they were.
void TfrmReportProp::agbDefaultClick() {
  for (int k = 0; k < 3; ++k) {
    if (!panels_[k]->Visible()) continue;
    current_.Values[k] = defaults_.Values[k];
    current_.Uses[k] = defaults_.Uses[k];
    FillGrid(k);
  }
}

void TfrmReportProp::FormKeyDown(vcl::Word Key) {
  if (Key == kEscape) FormClose(vcl::mrCancel);
}

void TfrmReportProp::asgNominalClickCell(vcl::TStringGrid* Grid, int, int Row) {
  if (KindOf(Grid) < 0 || Row < 1 || Row > 9) return;
  editRow_ = Row;
  editTag_ = static_cast<int>(Grid->Tag());
  // Marks that nothing has been typed yet, which lets a first minus sign replace the old number.
  freshEdit_ = true;
}

bool TfrmReportProp::asgNominalKeyPress(vcl::TStringGrid* Grid, char Key) {
  // Refuses keys for a grid other than the one clicked, and for any grid once the edit has been
  // committed.
  if (KindOf(Grid) != editTag_ - 1 || editRow_ < 0) return false;
  std::string text = vcl::Trim(Grid->Cells(1, editRow_));
  const bool digit = Key >= '0' && Key <= '9';
  // On a freshly clicked 25, a minus sign leaves "-", while a 7 appends and gives 257. After the
  // first accepted key, a minus sign is taken only if the cell is empty.
  if (Key == '-' && freshEdit_) text.clear();
  const bool accepted = Key == 8 || Key == 13 || digit || (Key == '-' && text.empty());
  if (!accepted) return false;
  if (Key == 8) {
    if (!text.empty()) text.pop_back();
  } else if (Key != 13) {
    text += Key;
  }
  freshEdit_ = false;
  Grid->SetCells(1, editRow_, text);
  return true;
}

void TfrmReportProp::asgNominalSelectCell(vcl::TStringGrid*, int, int) { CommitEdit(); }

void TfrmReportProp::CheckBoxClick(vcl::TStringGrid* Grid, int Row, bool Checked) {
  const int kind = KindOf(Grid);
  if (kind < 0 || kind > 2 || Row < 1 || Row > 9) return;
  current_.Uses[kind][Row - 1] = Checked ? 1 : 0;
  Grid->SetCells(0, Row, Checked ? "1" : "0");
}
