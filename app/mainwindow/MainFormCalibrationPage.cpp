// The Calibration page's handlers: the calibration table grid (cell click, nominal choice, cell
// drawing, the scroll back after a click), the channel radio buttons, Start/Stop with the
// enabling of the page, the noise-tolerance buttons and edits, and "Settings" (the report
// settings window). The logic lives in TCalibrationSession and TCalToleranceControls; these
// handlers bind the controls to it.
#include <algorithm>

#include "calibration/CalibrationSession.h"
#include "calibration/CalibrationSessionPage.h"
#include "calibration/ReportPropForm.h"
#include "mainwindow/MainForm.h"
#include "mainwindow/MainManagers.h"
#include "packs/AdvControls.h"
#include "packs/AdvEdit.h"
#include "packs/AdvGrid.h"
#include "sim/ProductCodes.h"
#include "vcl/ActnList.h"
#include "vcl/Menus.h"
#include "vcl/StdCtrls.h"
#include "vcl/SysUtils.h"

namespace {

// The channel radio buttons of the Calibration page (their Tag is the grid row).
bool IsCalChannelRadio(const std::string& Name) {
  // The prefix must stand at the very start of the name, so "rbTC" does not cover "rbCalTC" and
  // both are listed.
  for (const char* prefix : {"rbAin", "rbTC", "rbCalTC", "rbCalRTD"})
    if (Name.rfind(prefix, 0) == 0) return true;
  return false;
}

// Enables a control or an action of the form by name; nothing when the form has neither.
void EnableByName(TfrmMain& Form, const char* Name, bool On) {
  // A control takes precedence: an action of the same name is reached only when no control has it.
  if (auto* c = Form.Find<vcl::TControl>(Name))
    c->SetEnabled(On);
  else if (auto* a = Form.Find<vcl::TCustomAction>(Name))
    a->SetEnabled(On);
}

}  // namespace

// The Tag alone is not enough, as other radio buttons of the form may carry the same number; the
// name check keeps them out. A row without a button gives null.
vcl::TRadioButton* TfrmMain::FindCalChannelRadio(int32_t Row) const {
  for (int i = 0; i < ComponentCount(); ++i) {
    auto* rb = dynamic_cast<vcl::TRadioButton*>(Components(i));
    if (rb && rb->Tag() == Row && IsCalChannelRadio(rb->Name())) return rb;
  }
  return nullptr;
}

// Two naming schemes are tried in turn, and the result is null when neither combo exists.
vcl::TComboBox* TfrmMain::FindRtdTypeCombo(int32_t Index) const {
  const std::string n = std::to_string(Index);
  if (auto* c = Find<vcl::TComboBox>("ecbRTD_Type_" + n)) return c;
  return Find<vcl::TComboBox>("RTD_Type_" + n);
}

// Tests AdditionalBoard and not AdditionalSensorKind, which the user can change on the page before
// anything is written.
bool TfrmMain::RtdBoardFitted() const {
  return (ProductType == productcodes::kTypeTest || ProductType == productcodes::kTypeBase) &&
         AdditionalBoard == 1;
}

void TfrmMain::ApplyRtdTypeReply(int32_t Index, int32_t Node) {
  auto* combo = FindRtdTypeCombo(Index);
  if (!combo || combo->Items().Count() == 0) return;
  // The reply counts sensor types from 1: a 2 selects item 1. A 0 or a number beyond the list
  // falls back to item 0 instead of clearing the selection.
  const int item = static_cast<int>(GetReplyByte(4, Node)) - 1;
  combo->SetItemIndex(item >= 0 && item < combo->Items().Count() ? item : 0);
}

// Needs both the session and the manager, and does nothing without them. It may run again: the
// handlers are simply assigned anew, while the timer hook, which wraps the existing handler, is
// guarded.
void TfrmMain::BindCalibrationPage() {
  if (!CalibrationSession || !CalibrationManager) return;
  CalTolerance = std::make_shared<TCalToleranceControls>(*CalibrationManager);
  // Connected before SetToleranceMode is called below, so that changes reported by that first call
  // already reach the edits.
  CalTolerance->OnChanged = [this] { ShowTolerances(); };
  if (auto* grid = Find<packs::TAdvStringGrid>("asgCalTable")) {
    grid->OnClickCell = [this](vcl::TObject* s, int r, int c) { asgCalTableClickCell(s, r, c); };
    // The argument order differs between the events: a click delivers row then column, drawing
    // delivers column then row.
    grid->OnDrawCell = [this](vcl::TObject* s, int c, int r, vcl::TRect rect,
                              vcl::TGridDrawState st) { asgCalTableDrawCell(s, c, r, rect, st); };
    grid->OnMouseUp = [this](vcl::TObject* s, vcl::TMouseButton b, vcl::TShiftState sh, int x,
                             int y) { asgCalTableMouseUp(s, b, sh, x, y); };
  }
  if (auto* combo = Find<vcl::TComboBox>("acbCalPoint"))
    combo->OnChange = [this](vcl::TObject* s) { acbCalPointChange(s); };
  for (int i = 0; i < ComponentCount(); ++i) {
    auto* rb = dynamic_cast<vcl::TRadioButton*>(Components(i));
    if (rb && IsCalChannelRadio(rb->Name()))
      rb->OnClick = [this](vcl::TObject* s) { rbChannelClick(s); };
  }
  if (auto* start = Find<vcl::TButton>("epbStartCal"))
    start->OnClick = [this](vcl::TObject* s) { actStartStopCalExecute(s); };
  if (auto* clear = Find<vcl::TCustomAction>("actClearCal"))
    clear->OnExecute = [this](vcl::TObject* s) { actClearCalExecute(s); };
  const std::pair<const char*, void (TfrmMain::*)(vcl::TObject*)> buttons[] = {
      {"agbToleranceDefault", &TfrmMain::agbToleranceDefaultClick},
      {"agbToleranceGreenUp", &TfrmMain::agbToleranceGreenUpClick},
      {"agbToleranceGreenDown", &TfrmMain::agbToleranceGreenDownClick},
      {"agbToleranceOrangeUp", &TfrmMain::agbToleranceOrangeUpClick},
      {"agbToleranceOrangeDown", &TfrmMain::agbToleranceOrangeDownClick},
      {"agbReportProp", &TfrmMain::agbReportPropClick}};
  // A handler whose control is missing is skipped. The pointer is copied into h because a C++17
  // lambda cannot capture a structured binding by name.
  for (const auto& [name, handler] : buttons)
    if (auto* b = Find<vcl::TControl>(name))
      b->OnClick = [this, h = handler](vcl::TObject* s) { (this->*h)(s); };
  // A typed tolerance is stored when the edit loses the focus, not at each keystroke, so
  // half-typed numbers are not taken over.
  for (const char* name : {"aeToleranceGreen", "aeToleranceOrange"})
    if (auto* e = Find<vcl::TEdit>(name))
      e->OnExit = [this, e](vcl::TObject*) { StoreTolerance(e); };
  SetToleranceMode(0);
  CalibrationSession->FillCalibrationGrid();
  CalibrationSession->OnRunChanged = [this] { CalibrationRunChanged(); };
  // The session can move to another channel by itself; the radio button then has to follow. Slots
  // count from 0 and button Tags from 1, hence the 1 added.
  CalibrationSession->OnChannelMoved = [this](int32_t Slot) {
    if (auto* rb = FindCalChannelRadio(Slot + 1)) rb->SetChecked(true);
  };
  CalibrationSession->OnDisplay = [this](const TCalSampleDisplay& d) { ShowCalibrationDisplay(d); };
  // The deferred-action timer shows the calibration samples every 100 ms in calibration mode.
  if (tmrSafetyDelay && !CalTimerHooked) {
    CalTimerHooked = true;  // once, though the managers may be bound again
    // The deferred-action handler is kept and called first on every tick. Wrapping it a second
    // time would show the sample twice per tick, which CalTimerHooked prevents.
    vcl::TNotifyEvent inner = tmrSafetyDelay->OnTimer();
    tmrSafetyDelay->SetOnTimer([this, inner](vcl::TObject* s) {
      if (inner) inner(s);
      if (CalibrationSession && CalibrationSession->CalibrationMode) {
        CalibrationSession->ShowCalibrationSample();
        // The timer is switched on again after the inner handler, which may have stopped it when
        // its own steps were done. Without this the display could stall in calibration mode.
        tmrSafetyDelay->SetEnabled(true);
      }
    });
  }
}

// ---------------------------------------------------------------- grid and channels

void TfrmMain::asgCalTableClickCell(vcl::TObject* /*Sender*/, int ARow, int ACol) {
  // Row 0 holds the headings, and a negative row is no cell; neither selects a channel.
  if (!CalibrationSession || ARow <= 0) return;
  // The channel comes first: rbChannelClick refills the nominal list, and the items collected
  // below must be those of the clicked channel.
  if (auto* rb = FindCalChannelRadio(ARow)) rb->SetChecked(true);
  auto* combo = Find<vcl::TComboBox>("acbCalPoint");
  std::vector<std::string> items;
  if (combo)
    for (int i = 0; i < combo->Items().Count(); ++i) items.push_back(combo->Items()[i]);
  const int32_t index = CalibrationSession->ClickCell(ARow, ACol, items);
  // A negative index means that the click chose no nominal, and the combo keeps its item.
  if (combo && index >= 0) combo->SetItemIndex(index);
  EnableByName(*this, "actClearSource", CalibrationSession->ClearSourceEnabled);
}

void TfrmMain::acbCalPointChange(vcl::TObject* /*Sender*/) {
  auto* combo = Find<vcl::TComboBox>("acbCalPoint");
  if (!CalibrationSession || !combo) return;
  CalibrationSession->ChooseNominal(combo->ItemIndex());
}

// The session decides text, colour and frame of a cell; this handler only paints the result, so
// changes of the look belong in CellLook.
void TfrmMain::asgCalTableDrawCell(vcl::TObject* Sender, int ACol, int ARow, vcl::TRect Rect,
                                   vcl::TGridDrawState /*State*/) {
  auto* grid = dynamic_cast<vcl::TStringGrid*>(Sender);
  if (!CalibrationSession || !grid) return;
  const TCalCellLook look =
      CalibrationSession->CellLook(ACol, ARow, CalibrationSession->Exchanging);
  vcl::TCanvas& canvas = grid->Canvas();
  canvas.Font().SetColor(look.Font);
  canvas.Font().SetStyle(look.Bold ? vcl::TFontStyles{vcl::fsBold} : vcl::TFontStyles{});
  canvas.Brush().Color = vcl::clWhite;
  vcl::TRect text = Rect;
  // The frame comes from two fills: the whole cell in the accent colour, then the text area in
  // white, 2 pixels smaller on each side. A cell from 0 to 100 is white from 2 to 98.
  if (look.Framed) {
    // The toolbar styler's button border colour: the accent colour of the look.
    canvas.Brush().Color = GetAccentColor();
    canvas.FillRect(Rect);
    canvas.Brush().Color = vcl::clWhite;
    text = {Rect.Left + 2, Rect.Top + 2, Rect.Right - 2, Rect.Bottom - 2};
  }
  // The text starts at the corner of the full cell in both cases, so it does not jump when the
  // frame appears.
  canvas.TextRect(text, Rect.Left, Rect.Top, look.Text);
}

// FixedCols is the lower limit: with one fixed column a LeftCol of 3 becomes 2, and 1 stays 1.
void TfrmMain::asgCalTableMouseUp(vcl::TObject* Sender, vcl::TMouseButton, vcl::TShiftState, int,
                                  int) {
  // One column to the left, so that a click never leaves the first data column scrolled away.
  if (auto* grid = dynamic_cast<vcl::TStringGrid*>(Sender))
    grid->SetLeftCol(std::max(grid->FixedCols(), grid->LeftCol() - 1));
}

// Runs for a click and is also called directly after the report settings. A button that is not
// checked is ignored, so switching off the other buttons below does not select their channels.
void TfrmMain::rbChannelClick(vcl::TObject* Sender) {
  auto* rb = dynamic_cast<vcl::TRadioButton*>(Sender);
  if (!CalibrationSession || !CalibrationManager || !rb || !rb->Checked()) return;
  // One channel is current: the buttons of the other groups go off too.
  for (int i = 0; i < ComponentCount(); ++i)
    if (auto* other = dynamic_cast<vcl::TRadioButton*>(Components(i));
        other && other != rb && other->Checked() && IsCalChannelRadio(other->Name()))
      other->SetChecked(false);
  const int32_t slot = static_cast<int32_t>(rb->Tag()) - 1;
  CalibrationSession->SelectChannel(slot);
  // The old column belongs to the previous channel, so no cell counts as selected until the next
  // click in the grid.
  CalibrationSession->SelectedCol = -1;
  if (auto* combo = Find<vcl::TComboBox>("acbCalPoint")) {
    // Read before the list is cleared, because clearing loses the selection.
    const int keep = combo->ItemIndex();
    combo->Items().Clear();
    for (const std::string& caption : CalibrationSession->NominalCaptions())
      combo->Items().Add(caption);
    TOneCalibartionData d;
    CalibrationManager->GetChannelData(slot, d);
    // The nominal stored for the channel wins; without one the previous position is kept. If that
    // lies beyond the new list, such as item 5 of a list of 4, nothing is selected.
    const int choice = d.ChosenNominal >= 0 ? d.ChosenNominal : keep;
    combo->SetItemIndex(choice < combo->Items().Count() ? choice : -1);
  }
  TOneCalibartionData d;
  CalibrationManager->GetChannelData(slot, d);
  // ADC channels use tolerance mode 0 and every other kind uses mode 1, so the edits change their
  // values with the channel.
  SetToleranceMode(d.Kind == skADC ? 0 : 1);
}

void TfrmMain::actStartStopCalExecute(vcl::TObject* /*Sender*/) {
  if (CalibrationSession) CalibrationSession->StartStop();
}

// The session calls this through OnRunChanged, for the start and the stop alike. The state is read
// from the session and copied into the form's own CalibrationRunning.
void TfrmMain::CalibrationRunChanged() {
  const bool running = CalibrationSession->CalibrationRunning;
  CalibrationRunning = running;
  // Controls and actions are mixed here, which EnableByName sorts out. They are locked during a
  // run so that neither the table nor the chosen point changes under it.
  for (const char* name : {"acbCalPoint", "asgCalTable", "actLoad", "actClearCal", "actClearSource",
                           "agbReportProp", "agbToleranceDefault"})
    EnableByName(*this, name, !running);
  const auto* nodes = Find<vcl::TPopupMenu>("apmNodes");
  // After a run the node choice comes back only if the node menu has entries.
  EnableByName(*this, "actNode", !running && nodes && nodes->Items()->Count() > 0);
  // Disabled only: this method does not enable the button again when the run stops.
  if (running) EnableByName(*this, "epbInquire", false);
  if (auto* start = Find<vcl::TButton>("epbStartCal")) {
    start->SetCaption(running ? "Stop" : "Start");
    start->SetColor(running ? vcl::RGB(255, 128, 0) : vcl::clWhite);
    start->Font().SetColor(running ? vcl::clWhite : vcl::clBlack);
    start->Hint = running ? "Stop calibration mode" : "Start calibration mode";
  }
  // The bar's full length is the number of windows in one point; ShowCalibrationDisplay moves it
  // on. Zero ends the display.
  StartProgress(running ? CalibrationSession->kPointWindows : 0);
  if (running) {
    StepProgress(0);
    // The samples are shown from the hook that BindCalibrationPage put on this timer, so it has to
    // run during a calibration.
    if (tmrSafetyDelay) {
      tmrSafetyDelay->SetInterval(1000);
      tmrSafetyDelay->SetEnabled(true);
    }
  }
}

void TfrmMain::ShowCalibrationDisplay(const TCalSampleDisplay& D) {
  if (!CalibrationSession || !CalibrationManager) return;
  // The sample edits of the input groups (Tag = slot) show each slot's last raw sample.
  for (int i = 0; i < ComponentCount(); ++i) {
    auto* edit = dynamic_cast<vcl::TEdit*>(Components(i));
    const vcl::TWinControl* group = edit ? edit->Parent() : nullptr;
    // The group is checked because edits elsewhere on the form also have a Tag, usually 0, and
    // would be overwritten with the sample of slot 0.
    if (!group || (group->Name() != "egbAnalogInputs" && group->Name() != "egbThermoCouples"))
      continue;
    TOneCalibartionData d;
    CalibrationManager->GetChannelData(static_cast<int32_t>(edit->Tag()), d);
    // A slot without data has a negative SlotIndex, and its edit keeps the text it had.
    if (d.SlotIndex >= 0) edit->SetText(std::to_string(d.LastRawSample));
  }
  if (auto* units = Find<vcl::TLabel>("lCalUnits"))
    units->SetCaption(CalibrationManager->GetUnitsText(D.Slot, true));
  ShowCalibrationValues(D);
  // During a run the button keeps the orange set by CalibrationRunChanged and only the progress
  // moves. Outside a run its colour reports the deviation.
  if (CalibrationSession->CalibrationRunning) {
    StepProgress(CalibrationSession->SampleWindowCount);
  } else if (auto* start = Find<vcl::TButton>("epbStartCal")) {
    // Red while the measured value is away from the nominal.
    start->SetColor(D.StartRed ? vcl::clRed : vcl::clWhite);
    start->Font().SetColor(D.StartRed ? vcl::clWhite : vcl::clBlack);
  }
}

void TfrmMain::ShowCalibrationValues(const TCalSampleDisplay& D) {
  // Until a result is ready, the previous values stay on the page.
  if (!D.Ready) return;
  auto text = [this](const char* name, const std::string& value) {
    if (auto* e = Find<vcl::TEdit>(name)) e->SetText(value);
  };
  text("aeCalSamples", std::to_string(D.Sample));
  text("aeCalAverage", std::to_string(D.Average));
  text("aeCalNoise", std::to_string(D.Noise));
  text("aeCalMeasured", D.Measured);
  // Red while the value is away from the nominal (a running point keeps its colours).
  const bool away = D.StartRed;
  // A deviation from the nominal outweighs the noise grade. Otherwise grades of 3 and above are
  // red, 2 is orange and lower ones are green. TColor holds blue, green, red from the top, so
  // 0x0080FF is red 255, green 128.
  const vcl::TColor gradeColour = away || D.Grade >= 3 ? vcl::clRed
                                  : D.Grade == 2       ? vcl::TColor(0x0080FF)
                                                       : vcl::clGreen;
  if (auto* bar = Find<packs::TAdvProgressBar>("pbCalNoise")) {
    bar->SetPosition(D.Grade);
    // All levels get the same colour, so the bar is uniform and does not change colour along its
    // length.
    bar->Level0Color = bar->Level1Color = bar->Level2Color = bar->Level3Color = gradeColour;
    bar->SetColor(gradeColour);
  }
  if (auto* measured = Find<vcl::TEdit>("aeCalMeasured")) {
    measured->Font().SetColor(away ? vcl::clRed : vcl::clBlack);
    const std::string raw = CalibrationManager->GetRawCaption(D.Slot);
    if (auto* label = Find<vcl::TLabel>("lCalMeasured")) label->SetCaption(raw);
    // A leading "Raw " is cut off, since the hint says the same with its ending: "Raw voltage"
    // would become "voltage without calibration".
    measured->Hint = (raw.rfind("Raw ", 0) == 0 ? raw.substr(4) : raw) + " without calibration";
  }
}

// ---------------------------------------------------------------- tolerances

void TfrmMain::SetToleranceMode(uint8_t Mode) {
  if (CalTolerance) CalTolerance->SetToleranceMode(Mode);
}

// Shows the values held by CalTolerance, with the decimals and suffix of the current mode. An edit
// of the TAdvEdit class takes the number itself; a plain one takes text with fixed decimals.
void TfrmMain::ShowTolerances() {
  if (!CalTolerance) return;
  auto show = [this](const char* name, double value) {
    auto* edit = Find<vcl::TEdit>(name);
    if (!edit) return;
    if (auto* adv = dynamic_cast<packs::TAdvEdit*>(edit)) {
      adv->SetPrecision(CalTolerance->Decimals);
      adv->Suffix = CalTolerance->Suffix;
      adv->SetFloatValue(value);
    } else {
      edit->SetText(vcl::FloatToStrF(value, vcl::ffFixed, 15, CalTolerance->Decimals));
    }
  };
  show("aeToleranceGreen", CalTolerance->Green);
  show("aeToleranceOrange", CalTolerance->Orange);
}

void TfrmMain::StoreTolerance(vcl::TObject* Edit) {
  auto* edit = dynamic_cast<vcl::TEdit*>(Edit);
  if (!CalTolerance || !edit) return;
  double value = 0;
  if (auto* adv = dynamic_cast<packs::TAdvEdit*>(edit))
    value = adv->FloatValue();
  else
    value = vcl::StrToFloatDef(vcl::Trim(edit->Text()), -1);
  // Written as a negated comparison so that a NaN is rejected too; "value < 0" would let it
  // through.
  if (!(value >= 0)) return;
  if (edit->Name() == "aeToleranceGreen")
    CalTolerance->StoreGreen(value);
  else if (edit->Name() == "aeToleranceOrange")
    CalTolerance->StoreOrange(value);
}

// This handler and the four step buttons only forward the click. The edits are refreshed through
// OnChanged, which BindCalibrationPage connected to ShowTolerances.
void TfrmMain::agbToleranceDefaultClick(vcl::TObject*) {
  if (CalTolerance) CalTolerance->Default();
}
void TfrmMain::agbToleranceGreenUpClick(vcl::TObject*) {
  if (CalTolerance) CalTolerance->GreenUp();
}
void TfrmMain::agbToleranceGreenDownClick(vcl::TObject*) {
  if (CalTolerance) CalTolerance->GreenDown();
}
void TfrmMain::agbToleranceOrangeUpClick(vcl::TObject*) {
  if (CalTolerance) CalTolerance->OrangeUp();
}
void TfrmMain::agbToleranceOrangeDownClick(vcl::TObject*) {
  if (CalTolerance) CalTolerance->OrangeDown();
}

// ---------------------------------------------------------------- report settings

void TfrmMain::agbReportPropClick(vcl::TObject* /*Sender*/) {
  if (!CalibrationManager || !CalibrationSession) return;
  TfrmReportProp settings(nullptr, Folders.IniFolder);
  settings.SetProductType(ProductType);
  settings.SetAdditionalSensors(AdditionalBoard);
  settings.LoadSettings(*CalibrationManager);
  // An old installation's default user name gives way to the current one.
  if (settings.aeUser->Text() == "Corvane Colwen48") settings.aeUser->SetText("Orvath Pentrel Cal");
  // The window is modal, so the lines below run only after it has been closed.
  settings.ShowModal();
  // The channel is selected again: its nominal list and choice may have changed.
  CalibrationSession->SelectChannel(CalibrationSession->Slot());
  // Called directly because the button is already checked, and checking it again would raise no
  // click. This refills the nominal list and sets the tolerance mode.
  if (auto* rb = FindCalChannelRadio(CalibrationSession->Slot() + 1); rb && rb->Checked())
    rbChannelClick(rb);
  CalibrationSession->FillCalibrationGrid();
}

// ---------------------------------------------------------------- mode, table and clearing

bool TfrmMain::EnterCalibrationPage() {
  if (!CalibrationSession) return false;
  // The node is set on every entry, as the user may have picked another module since the last one.
  CalibrationSession->SetNode(static_cast<uint8_t>(GetNodeId()));
  return CalibrationSession->EnterCalibrationPage();
}

bool TfrmMain::SetCalibrationMode(bool On) {
  if (!CalibrationSession) return false;
  // The node goes first here too, so that the mode change is addressed to the module now selected.
  CalibrationSession->SetNode(static_cast<uint8_t>(GetNodeId()));
  return CalibrationSession->SetCalibrationMode(On);
}

bool TfrmMain::WriteCalibrationTable() {
  return CalibrationSession && CalibrationSession->WriteCalibrationTable(Closing);
}

void TfrmMain::actClearCalExecute(vcl::TObject* /*Sender*/) {
  // If the session does not clear, because it refuses or fails, the page is left as it was.
  if (!CalibrationSession || !CalibrationSession->ClearCalibration()) return;
  CalibrationSession->SelectedRow = -1;
  if (auto* start = Find<vcl::TButton>("epbStartCal")) {
    start->SetColor(vcl::clWhite);
    start->Font().SetColor(vcl::clBlack);
  }
  // Action and button are both disabled, as no row is selected any more and there is no point to
  // start.
  EnableByName(*this, "actStartStopCal", false);
  EnableByName(*this, "epbStartCal", false);
}

// ---------------------------------------------------------------- page entry

void TfrmMain::InquireCalibrationSettings() {
  using namespace productcodes;
  // The type decides what is read. The thermocouple modules are recognised by a range of codes, so
  // a product code placed between kTypeThermo8 and kTypeThermo32 is treated as one of them.
  const uint8_t type = ProductType;
  if (type == kTypeTest || type == kTypeBase) {
    InquireTcType();
    // A board other than 0 or 1 needs only the thermocouple type read above.
    if (AdditionalBoard == 0) {
      InquireAdcRanges();
    } else if (AdditionalBoard == 1) {
      // The RTD board: each combination channel's sensor type (Pt 100 / Pt 1000).
      for (int32_t n = 1; n <= 4; ++n) InquireCombiParameter(n, 8);
    }
  } else if (type == kType48Channel) {
    // Parameter 8: the thermocouple type (channel 8) and the software ranges of ADC 0-3.
    InquireChannelParameters(8, 8);
    for (int32_t ch = 0; ch <= 3; ++ch) InquireChannelParameters(ch, 8);
  } else if (type >= kTypeThermo8 && type <= kTypeThermo32) {
    InquireChannelParameters(8, 8);  // the thermocouple type
  }
}

void TfrmMain::cbNextChannelClick(vcl::TObject*) {
  auto* next = Find<vcl::TCheckBox>("cbNextChannel");
  if (!next || !CalibrationSession) return;
  CalibrationSession->GoToNextChannelChecked = next->Checked();
  // A request already pending is dropped when the box is cleared, so the session does not move on
  // against the new setting. Ticking the box creates no request.
  if (!next->Checked()) CalibrationSession->NextChannelRequest = false;
}

// The scroll bar works as a switch: position 0 shows the main channel panel, any other position
// the second one. It is then placed at the right edge of the main panel.
void TfrmMain::ssbCalMainMoreChange(vcl::TObject*) {
  auto* bar = Find<vcl::TScrollBar>("ssbCalMainMore");
  if (!bar) return;
  auto* main = Find<vcl::TControl>("pCalChannelsMain");
  auto* more = Find<vcl::TControl>("pCalChannelsMore");
  if (main) main->SetVisible(bar->Position() == 0);
  if (more) more->SetVisible(bar->Position() != 0);
  if (main) bar->SetLeft(main->Left() + main->Width());
  if (ProductType == productcodes::kTypeThermo8) return;
  // The table rows follow the panels: 9 to 16 and 41 to 48 belong to the main one, 49 to 64 to the
  // other. A panel that does not exist counts as hidden.
  const bool mainShown = main && main->Visible(), moreShown = more && more->Visible();
  SetCalibrationRows(9, 16, mainShown);
  SetCalibrationRows(41, 48, mainShown);
  SetCalibrationRows(49, 64, moreShown);
}

void TfrmMain::esStatusMesagePositionChanged(vcl::TObject*) {
  if (PageCode != kPageMeasurement) return;
  auto* scope = Find<vcl::TControl>("pMeasureScope");
  if (!scope) return;
  // A client-aligned control gets its size from its parent, so the scope is aligned to the top
  // while its height is set and measured, and put back at the end.
  scope->SetAlign(vcl::alTop);
  const bool maximised = WindowState == vcl::wsMaximized;
  if (!maximised) scope->SetHeight(scope->Constraints().MinHeight);
  // A window that is not maximised is judged by its minimum height, so the layout also fits when
  // the user makes it that small.
  const int available = maximised ? Height() : Constraints().MinHeight;
  int others = 0;
  for (const char* name :
       {"esStatusMesage", "pMeasureScope", "pMeasureADC", "ActionPanel", "pbProgress", "StatusBar"})
    if (auto* c = Find<vcl::TControl>(name)) others += c->Height();
  // 70 pixels are kept free. With 700 available and 500 used by the others, a message panel of 200
  // is too tall and shrinks to 130; the height never goes below 0.
  if (pStatusMessages && pStatusMessages->Height() + others + 70 > available)
    pStatusMessages->SetHeight(std::max(0, available - others - 70));
  scope->SetAlign(vcl::alClient);
}
