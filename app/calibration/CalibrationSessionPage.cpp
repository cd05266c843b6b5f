// The Calibration page's grid handlers (cell click, nominal choice, cell look) and its
// noise-tolerance controls.
#include <cmath>

#include "calibration/CalibrationSession.h"
#include "calibration/CalibrationSessionPage.h"
#include "module/RateCodes.h"
#include "vcl/SysUtils.h"

namespace {
// Steps of 0.1 are not exact in binary: limits compare with a little slack and results drop
// the binary noise.
constexpr double kSlack = 1e-9;
// Scales, rounds to the nearest whole number and scales back: 0.2 + 0.1 is 0.30000000000000004 in
// binary, and with 6 decimals it becomes 300000 / 1e6 = 0.3.
double RoundTo(double V, int Decimals) {
  const double f = std::pow(10.0, Decimals);
  return std::round(V * f) / f;
}
}  // namespace

// ---------------------------------------------------------------- grid

std::vector<std::string> TCalibrationSession::NominalCaptions() const {
  std::vector<std::string> items;
  const int32_t n = manager_.GetNominalCount(slot_);
  for (int32_t i = 0; i < n; ++i) items.push_back(manager_.GetNominalText(slot_, i, false));
  return items;
}

int32_t TCalibrationSession::ClickCell(int ARow, int ACol, const std::vector<std::string>& Items) {
  if (ARow <= 0 || ARow > kCalChannelSlots) return -1;
  manager_.ResetData(false, -1, false);
  // Has to come before the lookups below, which go by slot_. Row 0 is the header, so row 5 is slot
  // 4.
  SelectChannel(ARow - 1);
  const int col = ACol < 1 ? 1 : ACol;
  std::string text = grid_ ? vcl::Trim(grid_->Cells(col, ARow)) : std::string();
  if (text.empty()) text = vcl::Trim(manager_.GetNominalText(slot_, col - 1, true));
  int32_t found = -1;
  // The loop has no break: if two captions are equal after trimming, the last one wins. Without a
  // match no nominal index is set and the result stays -1.
  for (size_t i = 0; i < Items.size(); ++i)
    if (vcl::Trim(Items[i]) == text) {
      found = static_cast<int32_t>(i);
      manager_.SetNominalIndex(slot_, found);
    }
  SelectedRow = ARow;
  SelectedCol = col;
  // column_ covers the four nominal columns only; a click further right moves the selected cell
  // but leaves column_ as it was.
  if (col <= 4) column_ = col;
  manager_.ResetData(false, -1, false);
  ClearSourceEnabled = manager_.GetValidPointCount(slot_) >= 1;
  manager_.SetSelectedColumn(col - 1);
  return found;
}

void TCalibrationSession::ChooseNominal(int32_t Index) {
  manager_.SetNominalIndex(slot_, Index);
  // The cell is rewritten only when one has been selected and Index is within the slot's nominals;
  // an Index of -1 leaves its text alone.
  if (grid_ && SelectedRow > 0 && SelectedCol > 0 && Index >= 0 &&
      Index < manager_.GetNominalCount(slot_))
    grid_->SetCells(SelectedCol, SelectedRow,
                    PadNominalText(manager_.GetNominalText(slot_, Index, false)));
}

TCalCellLook TCalibrationSession::CellLook(int ACol, int ARow, bool Exchanging) const {
  TCalCellLook look;
  look.Text = grid_ ? grid_->Cells(ACol, ARow) : std::string();
  if (ARow > 0 && ACol > 0) {
    look.Text = PadNominalText(look.Text);
    switch (manager_.GetColumnGrade(ARow - 1, ACol)) {
      case 0:
      case 1:
        look.Font = vcl::clGreen;
        break;
      case 2:
        look.Font = vcl::RGB(255, 128, 0);
        break;
      case 3:
        look.Font = vcl::clRed;
        break;
      default:
        break;
    }
    look.Framed = !Exchanging && ACol == SelectedCol && ARow == SelectedRow;
    // Comes after the switch so that a point held by the device is green whatever its grade, even
    // grade 3.
    if (manager_.IsPointInDevice(ARow - 1, ACol)) look.Font = vcl::clGreen;
  } else {
    look.Font = vcl::clBlack;
  }
  return look;
}

// ---------------------------------------------------------------- tolerances

void TCalToleranceControls::SetToleranceMode(uint8_t Mode) {
  // Folds any other value to 0, so that the tests for 1 here and in Step() see just two modes.
  mode_ = Mode == 1 ? 1 : 0;
  if (mode_ == 1) {
    Decimals = 1;
    Suffix = " C";
    Green = manager_.ToleranceTCLow();
    Orange = manager_.ToleranceTCMed();
  } else {
    Decimals = 0;
    Suffix = " mV";
    Green = manager_.ToleranceADCLow();
    Orange = manager_.ToleranceADCMed();
  }
  Changed();
}

void TCalToleranceControls::StoreGreen() {
  if (mode_ == 1)
    manager_.SetToleranceTCLow(Green);
  else
    manager_.SetToleranceADCLow(Green);
}

void TCalToleranceControls::StoreOrange() {
  if (mode_ == 1)
    manager_.SetToleranceTCMed(Orange);
  else
    manager_.SetToleranceADCMed(Orange);
}

void TCalToleranceControls::StoreGreen(double Value) {
  Green = Value;
  StoreGreen();
}

void TCalToleranceControls::StoreOrange(double Value) {
  Orange = Value;
  StoreOrange();
}

void TCalToleranceControls::GreenUp() {
  // The slack lets Green reach Orange: from 0.2 with Orange at 0.3 the sum is a hair above 0.3,
  // yet the step is taken and rounded to 0.3. A step beyond Orange leaves Green as it is.
  if (Green + Step() <= Orange + kSlack) Green = RoundTo(Green + Step(), 6);
  StoreGreen();
  Changed();
}

void TCalToleranceControls::GreenDown() {
  if (Green - Step() >= -kSlack) Green = RoundTo(Green - Step(), 6);
  StoreGreen();
  Changed();
}

void TCalToleranceControls::OrangeUp() {
  Orange = RoundTo(Orange + Step(), 6);
  StoreOrange();
  Changed();
}

void TCalToleranceControls::OrangeDown() {
  // Orange stops at Green: with Green at 10 and a step of 5 it goes 20, 15, 10, and the next step
  // to 5 is refused.
  if (Green <= Orange - Step() + kSlack) Orange = RoundTo(Orange - Step(), 6);
  StoreOrange();
  Changed();
}

void TCalToleranceControls::Default() {
  manager_.SetToleranceTCLow(0.5);
  manager_.SetToleranceTCMed(2.5);
  manager_.SetToleranceADCLow(10);
  manager_.SetToleranceADCMed(20);
  // The tolerances of both modes are reset above; this reloads the edits for the mode in use and
  // fires OnChanged.
  SetToleranceMode(mode_);
}
