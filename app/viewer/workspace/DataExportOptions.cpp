/*
 * Runs the export dialog: it builds the controls in code, keeps their states consistent as the
 * user clicks, checks the input on OK and then tells what to export, for which time range and how
 * to sample it. SetScope and SetSampleProcessing belong before the form is shown, because FormShow
 * fills the lists and hides a panel that was not asked for. Clicks run the Apply methods, which
 * derive enabled states and range texts from the radio buttons. The getters read the controls, so
 * the form has to outlive the modal run; TDataExportOptionsDialog holds it for that purpose.
 */
#include "viewer/workspace/DataExportOptions.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "vcl/Dialogs.h"
#include "vcl/Math.h"
#include "viewer/recording/CUnitDVDataFolders.h"
#include "viewer/recording/CUnitYVDRoot.h"
#include "viewer/workspace/ConversionRules.h"
#include "viewer/workspace/Global.h"
#include "viewer/workspace/ItemGrouping.h"

using namespace vcl;

namespace {

// A number with '.' as decimal separator.
bool ParseSeconds(const std::string& Text, double& Value) {
  // The invariant settings match the ones ApplyTimeRange writes the texts with, so a value
  // survives the round trip whatever the user's locale is.
  return TryStrToFloat(Text, Value, InvariantFormatSettings());
}

// A control of the form, named, captioned and placed on its parent.
template <class T>
T* Place(TForm* Form, TWinControl* Parent, const char* Name, const char* Caption, int Left, int Top,
         int Width, int Height) {
  // The form becomes the owner and frees the control, while Parent only decides where it is shown.
  // The caption is set after the name, because naming a VCL control can also change its caption.
  // An empty Name leaves the control unnamed, as the two range labels are.
  auto* c = new T(Form);
  if (*Name) c->SetName(Name);
  c->SetParent(Parent);
  c->SetCaption(Caption);
  c->SetBounds(Left, Top, Width, Height);
  return c;
}

// Hints are switched on only for a text that is not empty. The control is returned so that the
// call can wrap Place.
template <class T>
T* WithHint(T* Control, const char* Hint) {
  Control->Hint = Hint;
  Control->ShowHint = *Hint != 0;
  return Control;
}

TRadioButton* AddRadio(TForm* Form, TWinControl* Parent, const char* Name, const char* Caption,
                       const char* Hint, int Left, int Top, int Width) {
  return WithHint(Place<TRadioButton>(Form, Parent, Name, Caption, Left, Top, Width, 17), Hint);
}

TComboBox* AddList(TForm* Form, TWinControl* Parent, const char* Name, int Left, int Top,
                   int Width) {
  auto* c = Place<TComboBox>(Form, Parent, Name, "", Left, Top, Width, 21);
  // This style allows only entries of the list, so the selected index alone describes the choice
  // and -1 means that nothing is selected.
  c->Style = csDropDownList;
  return c;
}

void ShowError(const std::string& Text) { MessageDlg(Text, mtError, TMsgDlgButtons{mbOK}, 0); }

}  // namespace

TfrmDataExportOptions::TfrmDataExportOptions(TComponent* AOwner) : TForm(AOwner) {
  SetName("frmDataExportOptions");
  SetCaption("Export options");
  SetBorderStyle(bsDialog);
  Position = poMainFormCenter;
  BuildControls();
  // Styling follows BuildControls so that the controls already exist when the form is handed over.
  if (frmGlobal) frmGlobal->ApplyColorSchema(this);
  // The lists and ranges are filled on show and not here, because the scope, the recording and the
  // sampling defaults are set after construction.
  OnShow = [this](TObject*) { FormShow(); };
}

void TfrmDataExportOptions::BuildControls() {
  SetClientWidth(520);
  alActions = new TActionList(this);
  alActions->SetName("alActions");
  actCancel = new TAction(this);
  actCancel->SetName("actCancel");
  actCancel->SetCaption("Cancel");
  actCancel->SetHint("Cancel operation");
  actCancel->SetShortCut(ShortCut(VK_ESCAPE, {}));
  actCancel->SetActionList(alActions);
  actCancel->OnExecute = [this](TObject*) { SetModalResult(mrCancel); };

  pnlRange = Place<TPanel>(this, this, "pnlRange",
                           "Configure exportable items and time range options", 0, 0, 520, 180);
  gbTimeRange = Place<TGroupBox>(this, pnlRange, "gbTimeRange", " Time range ", 8, 24, 246, 150);
  rbEntireLog = AddRadio(this, gbTimeRange, "rbEntireLog", "Entire log (full time range)",
                         "Export full data without any time range limitations", 10, 18, 228);
  rbCurrentTimeRange = AddRadio(this, gbTimeRange, "rbCurrentTimeRange", "Use current time range",
                                "Export data that is displayed in oscilloscope", 10, 38, 228);
  rbCursorsTimeRange =
      AddRadio(this, gbTimeRange, "rbCursorsTimeRange", "Use time range between cursors",
               "Export only data between cursors", 10, 58, 228);
  rbCustomTimeRange = AddRadio(this, gbTimeRange, "rbCustomTimeRange", "Custom time range (sec)",
                               "Manually edit time range to export", 10, 78, 228);
  rbEntireLog->SetChecked(true);
  // The edit starts 28 pixels right of its label and is 76 wide: "from" at 10 puts its edit at 38
  // to 114, and "to" at 124 puts its edit at 152 to 228, inside the 246 pixel group box.
  auto addEdit = [this](const char* Name, const char* Label, const char* Hint, int Left) {
    Place<TLabel>(this, gbTimeRange, "", Label, Left, 106, 26, 13);
    return WithHint(Place<TEdit>(this, gbTimeRange, Name, "", Left + 28, 102, 76, 21), Hint);
  };
  edtStartTime = addEdit("edtStartTime", "from", "Start time of exported data", 10);
  edtEndTime = addEdit("edtEndTime", "to", "End time of exported data", 124);

  gbItems = Place<TGroupBox>(this, pnlRange, "gbItems", " Items for exporting ", 262, 24, 250, 150);
  rbAllItems = AddRadio(this, gbItems, "rbAllItems", "All items from oscilloscope window",
                        "Export all item(s) loaded in oscilloscope window", 10, 18, 228);
  rbVisibleItems = AddRadio(this, gbItems, "rbVisibleItems", "Visible item(s) from oscilloscope",
                            "Export only visible item(s) from oscilloscope", 10, 38, 228);
  rbSelectedItems = AddRadio(this, gbItems, "rbSelectedItems", "Only selected item(s)",
                             "Make export data from selected item(s) in the table", 10, 58, 228);
  rbCustomItem = AddRadio(this, gbItems, "rbCustomItem", "Custom (single item)", "", 10, 78, 228);
  rbAllItems->SetChecked(true);
  cbItem = AddList(this, gbItems, "cbItem", 10, 102, 230);

  pnlSampling = Place<TPanel>(this, this, "pnlSampling", "General sample processing options", 0,
                              180, 520, 200);
  rbNoSampleProcessing = AddRadio(this, pnlSampling, "rbNoSampleProcessing",
                                  "Do not change items sampling rate", "", 8, 24, 300);
  rbNoSampleProcessing->SetChecked(true);
  rbGlobalRate = AddRadio(this, pnlSampling, "rbGlobalRate", "Change each item sampling rate using",
                          "", 8, 46, 300);
  // The method list follows the caption on the same line, up to 8 pixels short of the edge.
  const int methodLeft = 8 + 18 + Canvas().TextWidth(rbGlobalRate->Caption()) + 30;
  // The button ends exactly where the list begins. With a caption 180 pixels wide, methodLeft is 8
  // + 18 + 180 + 30 = 236, the button is 228 wide from 8, and the list gets 520 - 8 - 236 = 276.
  rbGlobalRate->SetWidth(methodLeft - 8);
  cbConversionMethod =
      AddList(this, pnlSampling, "cbConversionMethod", methodLeft, 44, 520 - 8 - methodLeft);
  // The order matters: GetConversionMethod returns the index as the method code, 0 for
  // interpolation and 1 for resampling.
  cbConversionMethod->Items().Add("interpolation");
  cbConversionMethod->Items().Add("resampling");
  cbConversionMethod->SetItemIndex(0);

  // Radio buttons exclude each other within one parent. The panel of their own lets the fixed and
  // mixed rate buttons form a second group, so choosing one of them does not clear rbGlobalRate.
  pnlRate = Place<TPanel>(this, pnlSampling, "pnlRate", "", 24, 68, 488, 84);
  rbFixedSamplingRate = AddRadio(this, pnlRate, "rbFixedSamplingRate",
                                 "Use fixed rate when processing samples at", "", 0, 2, 300);
  rbFixedSamplingRate->SetChecked(true);
  // Measured from the caption as above: a 200 pixel caption gives 18 + 200 + 22 = 240 and leaves
  // 248 of the panel's 488 pixels for the rate list.
  const int rateLeft = 18 + Canvas().TextWidth(rbFixedSamplingRate->Caption()) + 22;
  rbFixedSamplingRate->SetWidth(rateLeft);
  cbSamplingRate = AddList(this, pnlRate, "cbSamplingRate", rateLeft, 0, 488 - rateLeft);
  TfrmGlobal::FillIntervalList(cbSamplingRate->Items());
  cbSamplingRate->SetItemIndex(cbSamplingRate->Items().IndexOf("200 ms"));
  rbMixedSamplingRate = AddRadio(this, pnlRate, "rbMixedSamplingRate",
                                 "Combine sampling rates from all items", "", 0, 24, 300);
  cbExtrapolateFirst = Place<TCheckBox>(
      this, pnlRate, "cbExtrapolateFirst",
      "Align beginning of file time range by creating additional samples from 0ms", 0, 46, 488, 17);
  cbExtrapolateLast = Place<TCheckBox>(
      this, pnlRate, "cbExtrapolateLast",
      "Align ending of file time range by creating additional samples after last ones", 0, 66, 488,
      17);

  rbConversionRules =
      AddRadio(this, pnlSampling, "rbConversionRules",
               "Configure specific conversion rules for each item separately", "", 8, 156, 504);
  cbConversionRulesPresets = AddList(this, pnlSampling, "cbConversionRulesPresets", 24, 176, 320);
  btnNewPreset = Place<TButton>(this, pnlSampling, "btnNewPreset", "New", 352, 174, 75, 25);
  btnEditPreset = Place<TButton>(this, pnlSampling, "btnEditPreset", "Edit", 434, 174, 75, 25);
  btnNewPreset->OnClick = [this](TObject*) { NewPreset(); };
  btnEditPreset->OnClick = [this](TObject*) { EditPreset(); };
  // A new selection changes whether there is a preset to edit, so the enabled states are worked
  // out again.
  cbConversionRulesPresets->OnChange = [this](TObject*) { ApplySampleRules(); };
  cbConversionRulesPresets->OnSelect = cbConversionRulesPresets->OnChange;

  btnOK = WithHint(Place<TButton>(this, this, "btnOK", "OK", 356, 388, 75, 25),
                   "Continue to export process");
  btnOK->Default = true;
  btnOK->OnClick = [this](TObject*) { OkClick(); };
  btnCancel = Place<TButton>(this, this, "btnCancel", "Cancel", 438, 388, 75, 25);
  btnCancel->SetAction(actCancel);
  btnCancel->Cancel = true;
  SetClientHeight(420);

  // The click handlers are attached last. Setting Checked in code also fires OnClick in the VCL,
  // and the handlers touch controls that did not exist yet when the first defaults were set above.
  for (TRadioButton* r : {rbNoSampleProcessing, rbGlobalRate, rbFixedSamplingRate,
                          rbMixedSamplingRate, rbConversionRules})
    r->OnClick = [this](TObject*) {
      ApplySampleRules();
      ApplyItemRules();
    };
  for (TRadioButton* r : {rbAllItems, rbVisibleItems, rbSelectedItems, rbCustomItem})
    r->OnClick = [this](TObject*) {
      cbItem->SetEnabled(rbCustomItem->Enabled() && rbCustomItem->Checked());
    };
  for (TRadioButton* r : {rbEntireLog, rbCurrentTimeRange, rbCursorsTimeRange, rbCustomTimeRange})
    r->OnClick = [this](TObject*) { ApplyTimeRange(); };
}

void TfrmDataExportOptions::SetSampleProcessing(bool Resample, bool FixedRate, int64_t Rate,
                                                bool AlignFirst, bool AlignLast) {
  ShowSampleProcessing = true;
  if (!Resample) {
    rbNoSampleProcessing->SetChecked(true);
  } else {
    rbGlobalRate->SetChecked(true);
    (FixedRate ? rbFixedSamplingRate : rbMixedSamplingRate)->SetChecked(true);
  }
  // A rate of zero or less stands for the default "200 ms". The rate is looked up by its text, so
  // one that the interval list does not offer leaves nothing selected, and GetSamplingRate then
  // gives 0.
  const std::string text = Rate > 0 ? TfrmGlobal::FormatDurationAtPrecision(Rate) : "200 ms";
  cbSamplingRate->SetItemIndex(cbSamplingRate->Items().IndexOf(text));
  cbExtrapolateFirst->SetChecked(AlignFirst);
  cbExtrapolateLast->SetChecked(AlignLast);
}

void TfrmDataExportOptions::DisableOwnSampling() {
  ownSamplingDisabled_ = true;
  rbNoSampleProcessing->SetEnabled(false);
}

void TfrmDataExportOptions::SetScope(TExportScope* AScope) {
  ShowRangeOptions = true;
  Scope = AScope;
  cbItem->Items().Clear();
  // items_ runs parallel to the entries of cbItem: the signal at an index belongs to the name at
  // the same index. GetExportSets relies on this, so both are cleared and filled together.
  items_.clear();
  if (!Scope) return;
  for (const TExportScope::TItem& item : Scope->ExportItems()) {
    cbItem->Items().Add(item.Name);
    items_.push_back(item.Signal);
  }
  // A scope without a recording leaves a Root that was set before untouched.
  if (TyvdRoot* r = Scope->Recording()) Root = r;
  // With the cursors hidden there is no range between them to offer; FormShow then falls back to
  // the current time range.
  rbCursorsTimeRange->SetEnabled(Scope->CursorsShown());
}

bool TfrmDataExportOptions::UseConversionRules() const {
  // Checked alone is not enough, since a disabled button can stay checked. ApplySampleRules
  // enables this one only with a Root, which is what lets OkClick dereference Root without a test
  // of its own.
  return rbConversionRules->Enabled() && rbConversionRules->Checked();
}

void TfrmDataExportOptions::ApplySampleRules() {
  const bool global = rbGlobalRate->Checked();
  cbConversionMethod->SetEnabled(global);
  rbFixedSamplingRate->SetEnabled(global);
  rbMixedSamplingRate->SetEnabled(global && AllowMixedRate);
  // This reads the enabled state set just above, so it has to follow those lines. The rate list is
  // usable only when both the global rate and the fixed rate are chosen.
  cbSamplingRate->SetEnabled(rbFixedSamplingRate->Enabled() && rbFixedSamplingRate->Checked());
  rbConversionRules->SetEnabled(Root != nullptr);
  cbConversionRulesPresets->SetEnabled(rbConversionRules->Checked());
  btnNewPreset->SetEnabled(cbConversionRulesPresets->Enabled());
  btnEditPreset->SetEnabled(cbConversionRulesPresets->Enabled() &&
                            cbConversionRulesPresets->ItemIndex() >= 0);
  // Alignment needs a fixed rate and the entire log. ApplyTimeRange works out the same condition,
  // because either group of buttons can change it; keep the two in step.
  const bool align = cbSamplingRate->Enabled() && rbEntireLog->Checked();
  cbExtrapolateFirst->SetEnabled(align);
  cbExtrapolateLast->SetEnabled(align);
}

void TfrmDataExportOptions::ApplyItemRules() {
  // Conversion rules pick the items themselves, so the item choices are locked while the rules are
  // active.
  const bool items = !rbConversionRules->Checked();
  for (TRadioButton* r : {rbAllItems, rbVisibleItems, rbSelectedItems, rbCustomItem})
    r->SetEnabled(items);
  cbItem->SetEnabled(rbCustomItem->Enabled() && rbCustomItem->Checked());
}

void TfrmDataExportOptions::ApplyTimeRange() {
  cbExtrapolateFirst->SetChecked(false);
  const bool align = cbSamplingRate->Enabled() && rbEntireLog->Checked();
  cbExtrapolateFirst->SetEnabled(align);
  cbExtrapolateLast->SetEnabled(align);
  const bool custom = rbCustomTimeRange->Checked();
  edtStartTime->SetEnabled(custom);
  edtEndTime->SetEnabled(custom);
  // A custom range keeps the texts already in the edits, which gives the user the last computed
  // range as a starting point.
  if (!Scope || custom) return;
  const double dataEnd = Scope->DataEndTime();
  double start = 0, end = dataEnd;
  if (rbCurrentTimeRange->Checked()) {
    start = Scope->WindowStart();
    end = Scope->WindowEnd();
  } else if (rbCursorsTimeRange->Checked()) {
    // The cursors may stand in either order, so the smaller one becomes the start.
    start = std::min(Scope->Cursor1(), Scope->Cursor2());
    end = std::max(Scope->Cursor1(), Scope->Cursor2());
  }
  // The range is cut to the data and rounded to milliseconds. Cursors at 5.12345 and 2.0004 in a
  // log of 10 seconds give a start of 2 and an end of 5.123.
  start = RoundTo(std::max(start, 0.0), -3);
  end = RoundTo(std::min(end, dataEnd), -3);
  edtStartTime->SetText(FloatToStr(start, InvariantFormatSettings()));
  edtEndTime->SetText(FloatToStr(end, InvariantFormatSettings()));
}

void TfrmDataExportOptions::FillRulePresets() {
  const int previous = cbConversionRulesPresets->ItemIndex();
  // The selection is remembered by text, because a position can point to another preset once the
  // list is refilled. If the preset is gone, the first entry is taken.
  const std::string remembered =
      previous >= 0 ? cbConversionRulesPresets->Items()[previous] : std::string();
  std::vector<std::string> names;
  if (frmGlobal) names = frmGlobal->ListTemplates(1);
  // Sorted as a string list sorts: without regard to case.
  std::sort(names.begin(), names.end(),
            [](const std::string& A, const std::string& B) { return AnsiCompareText(A, B) < 0; });
  cbConversionRulesPresets->Items().Clear();
  for (const std::string& n : names) cbConversionRulesPresets->Items().Add(n);
  const int again = cbConversionRulesPresets->Items().IndexOf(remembered);
  cbConversionRulesPresets->SetItemIndex(again >= 0 ? again : 0);
  btnNewPreset->SetEnabled(cbConversionRulesPresets->Enabled());
  btnEditPreset->SetEnabled(cbConversionRulesPresets->Enabled() &&
                            cbConversionRulesPresets->ItemIndex() >= 0);
}

// Selects the preset that carries the recording's vehicle name. It needs a filled list, so it runs
// after FillRulePresets, and without a match the selection stays as it is.
void TfrmDataExportOptions::SelectVehiclePreset() {
  if (!Root) return;
  const int i = cbConversionRulesPresets->Items().IndexOf(VehicleNameOf(*Root));
  if (i >= 0) cbConversionRulesPresets->SetItemIndex(i);
}

// A new preset from the saved rules list, every item "Do not extract"; a preset saved into the
// folder is listed and selected.
void TfrmDataExportOptions::NewPreset() {
  if (!Root) return;
  // The form is created without an owner, so the unique_ptr is the one that frees it.
  std::unique_ptr<TfrmItemGrouping> f(TCustomForm::Create<TfrmItemGrouping>(nullptr));
  f->SetVehicle(Root, " ");
  if (f->ShowModal() == mrOk) f->actSave->Execute();
  // An empty name means that no preset was saved, and the list can stay as it is.
  if (f->SavedPresetName.empty()) return;
  const int previous = cbConversionRulesPresets->ItemIndex();
  // The saved preset is not in the list yet, so the list is read again before the name is looked
  // up.
  FillRulePresets();
  const int saved = cbConversionRulesPresets->Items().IndexOf(f->SavedPresetName);
  const int last = cbConversionRulesPresets->Items().Count() - 1;
  cbConversionRulesPresets->SetItemIndex(saved >= 0 ? saved : std::clamp(previous, 0, last));
  ApplySampleRules();
}

// Opens the selected preset for the recording. Both a recording and a selection are required, and
// accepting the form runs its save action.
void TfrmDataExportOptions::EditPreset() {
  const int i = cbConversionRulesPresets->ItemIndex();
  if (!Root || i < 0) return;
  std::unique_ptr<TfrmItemGrouping> f(TCustomForm::Create<TfrmItemGrouping>(nullptr));
  f->SetVehicle(Root, cbConversionRulesPresets->Items()[i]);
  if (f->ShowModal() == mrOk) f->actSave->Execute();
}

void TfrmDataExportOptions::FormShow() {
  FillRulePresets();
  SelectVehiclePreset();
  // The Edit button depends on the selected preset, so the states are set only after the list is
  // filled and the selection made.
  ApplySampleRules();
  // With a scope the defaults move from everything to what the user sees: visible items, and the
  // range between the cursors or else the current window.
  if (Scope) {
    if (rbVisibleItems->Enabled()) rbVisibleItems->SetChecked(true);
    if (rbCursorsTimeRange->Enabled())
      rbCursorsTimeRange->SetChecked(true);
    else if (rbCurrentTimeRange->Enabled())
      rbCurrentTimeRange->SetChecked(true);
  }
  ApplyItemRules();
  // The range texts are computed last, from the time range button chosen above.
  ApplyTimeRange();
  // When neither panel was asked for, both are shown.
  const bool both = !ShowSampleProcessing && !ShowRangeOptions;
  struct {
    TPanel* panel;
    bool shown;
  } panels[] = {{pnlRange, both || ShowRangeOptions}, {pnlSampling, both || ShowSampleProcessing}};
  for (auto& p : panels)
    if (!p.shown && p.panel->Visible()) {
      p.panel->SetVisible(false);
      SetClientHeight(ClientHeight() - p.panel->Height());
    }
}

// Each failed check shows a message, moves the focus to the control concerned and returns without
// a modal result, so the dialog stays open. Only a run through all checks that apply closes it
// with mrOk.
void TfrmDataExportOptions::OkClick() {
  if (pnlSampling->Visible() && UseConversionRules()) {
    if (cbConversionRulesPresets->ItemIndex() < 0) {
      ShowError("Conversion rules preset need to be selected or created!");
      cbConversionRulesPresets->SetFocus();
      return;
    }
    ChannelSettings.clear();
    const std::string preset =
        cbConversionRulesPresets->Items()[cbConversionRulesPresets->ItemIndex()];
    TdvConversionRules rules;
    ReadChannelSettings(*Root, DataFolder + "ConversionRules/" + preset + ".vcr", ChannelSettings,
                        rules);
  }
  if (!pnlRange->Visible()) {
    SetModalResult(mrOk);
    return;
  }
  // The value itself is dropped, because only the format is checked here; GetStartTime and
  // GetEndTime parse the texts again.
  double value = 0;
  if (!ParseSeconds(edtStartTime->Text(), value)) {
    ShowError("Start date field is in incorrect format!");
    edtStartTime->SetFocus();
    return;
  }
  if (!ParseSeconds(edtEndTime->Text(), value)) {
    ShowError("End date field is in incorrect format!");
    edtEndTime->SetFocus();
    return;
  }
  if (rbCustomItem->Checked() && cbItem->ItemIndex() < 0) {
    ShowError("Custom item is not specified!");
    cbItem->SetFocus();
    return;
  }
  SetModalResult(mrOk);
}

// This is also true for conversion rules, not just for the global rate.
bool TfrmDataExportOptions::GetResample() const { return !rbNoSampleProcessing->Checked(); }

bool TfrmDataExportOptions::GetFixedRate() const {
  return rbGlobalRate->Checked() && rbFixedSamplingRate->Checked();
}

int32_t TfrmDataExportOptions::GetSamplingRate() const {
  const int i = cbSamplingRate->ItemIndex();
  // Zero stands for no selection. Otherwise the entry's text is converted to units of the time
  // precision.
  if (i < 0) return 0;
  return static_cast<int32_t>(
      TfrmGlobal::ParseDuration(TfrmGlobal::TimePrecision(), cbSamplingRate->Items()[i]));
}

uint8_t TfrmDataExportOptions::GetConversionMethod() const {
  // Code 2 means original samples. In the other cases the list index is the code, and a missing
  // selection counts as 0, interpolation.
  if (!GetResample()) return 2;
  return static_cast<uint8_t>(std::max(cbConversionMethod->ItemIndex(), 0));
}

double TfrmDataExportOptions::GetStartTime() const {
  // NAN says that there is no limit to apply: no range options, the entire log, or a dialog that
  // was not accepted. NAN is unequal even to itself, so a caller has to test with isnan and not
  // with a comparison. A text that does not parse gives -1.
  if (!ShowRangeOptions || rbEntireLog->Checked() || ModalResult() != mrOk) return NAN;
  double v = 0;
  return ParseSeconds(edtStartTime->Text(), v) ? v : -1;
}

double TfrmDataExportOptions::GetEndTime() const {
  if (!ShowRangeOptions || rbEntireLog->Checked() || ModalResult() != mrOk) return NAN;
  double v = 0;
  return ParseSeconds(edtEndTime->Text(), v) ? v : -1;
}

// Returns true when Sets holds a narrowed choice and false when it holds all items. Without a
// scope it also returns false and leaves Sets untouched.
bool TfrmDataExportOptions::GetExportSets(TExportSets& Sets) {
  if (!Scope) return false;
  // The button can stay checked while rules have it disabled. Without the test for Enabled it
  // would then override the items chosen by the rules.
  if (rbAllItems->Enabled() && rbAllItems->Checked()) {
    Sets = Scope->SetsOf(eicAll, nullptr);
    return false;
  }
  // Rules choose the recording's items themselves.
  if (!ChannelSettings.empty() && Root) {
    std::vector<const void*> signals;
    for (const TdvChannelSetting& c : ChannelSettings)
      if (const TyvdSignal* s = Root->FindSignalByHandle(c.ItemHandle)) signals.push_back(s);
    Sets = Scope->SetsOfYvdSignals(signals);
    return true;
  }
  // The choice stays eicNone unless a button is checked, and for a custom item unless the list
  // index also lies within items_.
  TExportItemChoice choice = eicNone;
  const void* signal = nullptr;
  if (rbVisibleItems->Checked()) {
    choice = eicVisible;
  } else if (rbSelectedItems->Checked()) {
    choice = eicSelected;
  } else if (rbCustomItem->Checked()) {
    const int i = cbItem->ItemIndex();
    if (i >= 0 && i < static_cast<int>(items_.size())) {
      choice = eicSingle;
      signal = items_[i];
    }
  }
  Sets = Scope->SetsOf(choice, signal);
  return true;
}

TDataExportOptionsDialog::TDataExportOptionsDialog()
    : form_(TCustomForm::Create<TfrmDataExportOptions>(nullptr)) {}

TDataExportOptionsDialog::~TDataExportOptionsDialog() { delete form_; }

void TDataExportOptionsDialog::GetSampleProcessing(bool& Resample, bool& FixedRate, int32_t& Rate,
                                                   uint8_t& Method, bool& AlignFirst,
                                                   bool& AlignLast) {
  // The values are independent of each other, so a caller should look at Resample first. With the
  // untouched defaults it is false and Method is 2, yet Rate still carries the value of the
  // selected "200 ms".
  Resample = form_->GetResample();
  FixedRate = form_->GetFixedRate();
  Rate = form_->GetSamplingRate();
  Method = form_->GetConversionMethod();
  AlignFirst = form_->cbExtrapolateFirst->Checked();
  AlignLast = form_->cbExtrapolateLast->Checked();
}
