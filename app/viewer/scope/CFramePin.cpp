/*
 * Builds the controls of the pin editor and keeps them in step with the bound pin in both
 * directions. An event of a control calls a setter; the setter finds the pin through Output or
 * Input, writes it and then brings the control up to date, with comparisons on the way that stop
 * the echo between the two. SetData loads the controls while FData is null, so both casts fail and
 * the handlers fired by the loading reach no pin. The display settings exist for an output pin
 * alone; their getters and setters ignore an input pin.
 */
#include "viewer/scope/CFramePin.h"

#include "vcl/ExtCtrls.h"
#include "viewer/scope/VarlowBasePinProperties.h"

using namespace vcl;

namespace {

// T must be constructible from its owner alone. The owner frees the control, so callers may drop
// the returned pointer, as AddLabel does.
template <class T>
T* Make(TComponent* Owner, TWinControl* Parent, const std::string& Name, int Left, int Top,
        int Width, int Height) {
  auto* c = new T(Owner);
  c->SetName(Name);
  c->SetParent(Parent);
  c->SetBounds(Left, Top, Width, Height);
  return c;
}

void AddLabel(TComponent* Owner, TWinControl* Parent, const std::string& Name,
              const std::string& Caption, int Left, int Top) {
  Make<TLabel>(Owner, Parent, Name, Left, Top, 80, 14)->SetCaption(Caption);
}

// Sets a check box only when it differs (setting fires its click).
void Check(TCheckBox* Box, bool V) {
  if (Box->Checked() != V) Box->SetChecked(V);
}

}  // namespace

TFramePin::TFramePin(TComponent* Owner) : TFrame(Owner) {
  SetName("FramePin");
  SetBounds(0, 0, 420, 250);
  BuildControls();
}

void TFramePin::BuildControls() {
  grpOptions = Make<TGroupBox>(this, this, "grpOptions", 4, 4, 130, 100);
  grpOptions->SetCaption(" Options ");
  chkBoolean = Make<TCheckBox>(this, grpOptions, "chkBoolean", 8, 18, 110, 17);
  chkBoolean->SetCaption("Boolean");
  chkDisplayLabel = Make<TCheckBox>(this, grpOptions, "chkDisplayLabel", 8, 40, 110, 17);
  chkDisplayLabel->SetCaption("Display Label");
  chkDisplayLabel->Hint = "Pin label can be hiddden from display";  // kept as spelled
  chkActive = Make<TCheckBox>(this, grpOptions, "chkActive", 8, 62, 110, 17);
  chkActive->SetCaption("Active");
  chkActive->Hint = "State of pin determines if data is displayed on the analysis traces etc...";

  grpDisplay = Make<TGroupBox>(this, this, "grpDisplay", 140, 4, 272, 100);
  grpDisplay->SetCaption(" Display Values   ");
  AddLabel(this, grpDisplay, "lblColour", "Colour", 8, 18);
  AddLabel(this, grpDisplay, "lblMinimum", "Minimum Value", 96, 18);
  AddLabel(this, grpDisplay, "lblMaximum", "Maximum Value", 184, 18);
  cbColour = Make<packs::TAdvColorSelector>(this, grpDisplay, "cbColour", 8, 34, 80, 21);
  spinMinimum = Make<packs::TAdvSpinEdit>(this, grpDisplay, "spinMinimum", 96, 34, 80, 21);
  spinMaximum = Make<packs::TAdvSpinEdit>(this, grpDisplay, "spinMaximum", 184, 34, 80, 21);
  for (packs::TAdvSpinEdit* s : {spinMinimum, spinMaximum}) {
    s->SetSpinType(packs::sptFloat);
    s->MinFloatValue = s->MaxFloatValue = 0;  // no limits
  }
  chkFixAxisColor = Make<TCheckBox>(this, grpDisplay, "chkFixAxisColor", 8, 66, 120, 17);
  chkFixAxisColor->SetCaption("Fix Axis Color");
  chkFixAxisRange = Make<TCheckBox>(this, grpDisplay, "chkFixAxisRange", 140, 66, 120, 17);
  chkFixAxisRange->SetCaption("Fix Axis Range");

  grpDetails = Make<TGroupBox>(this, this, "grpDetails", 4, 108, 408, 136);
  grpDetails->SetCaption(" Details ");
  AddLabel(this, grpDetails, "lblName", "Name", 8, 20);
  AddLabel(this, grpDetails, "lblUnits", "Units", 8, 46);
  AddLabel(this, grpDetails, "lblDescription", "Description", 8, 72);
  edName = Make<TEdit>(this, grpDetails, "edName", 90, 16, 310, 21);
  edUnits = Make<TEdit>(this, grpDetails, "edUnits", 90, 42, 310, 21);
  memoDescription = Make<TMemo>(this, grpDetails, "memoDescription", 90, 68, 310, 60);

  edName->OnChange = [this](TObject*) {
    // SetSignalName ends by writing the edit, so text that came from the pin arrives here equal to
    // the pin's and goes no further.
    if (SignalName() != edName->Text()) SetSignalName(edName->Text());
  };
  edUnits->OnChange = [this](TObject*) {
    if (SignalUnits() != edUnits->Text()) SetSignalUnits(edUnits->Text());
  };
  memoDescription->OnChange = [this](TObject*) {
    if (SignalDescription() != memoDescription->Text())
      SetSignalDescription(memoDescription->Text());
  };
  // The setter closes with Check, which finds the box already in the clicked state and leaves it,
  // so one click does not start another.
  chkActive->OnClick = [this](TObject*) { SetAnalyserActive(chkActive->Checked()); };
  chkBoolean->OnClick = [this](TObject*) { SetBoolean(chkBoolean->Checked()); };
  chkDisplayLabel->OnClick = [this](TObject*) { SetTextVisible(chkDisplayLabel->Checked()); };
  chkFixAxisColor->OnClick = [this](TObject*) { SetFixedAxisColor(chkFixAxisColor->Checked()); };
  chkFixAxisRange->OnClick = [this](TObject*) { SetFixedAxis(chkFixAxisRange->Checked()); };
  cbColour->OnSelect = [this](TObject*) {
    if (AxisColor() != cbColour->SelectedColor()) SetAxisColor(cbColour->SelectedColor());
  };
  // A value is taken over when the spin buttons or the leaving of the edit settle it; any change
  // of the text fixes the axis range at once.
  const auto takeMin = [this](TObject*) { SetMinimum(spinMinimum->FloatValue()); };
  const auto takeMax = [this](TObject*) { SetMaximum(spinMaximum->FloatValue()); };
  // One handler serves three events. Leaving the edit without a change therefore calls SetMinimum
  // too, which writes the pin only when the value differs.
  spinMinimum->OnUpClick = spinMinimum->OnDownClick = spinMinimum->OnExit = takeMin;
  spinMaximum->OnUpClick = spinMaximum->OnDownClick = spinMaximum->OnExit = takeMax;
  const auto fix = [this](TObject*) {
    // SetData fills the spin edits after it has set the range box and before it binds the pin.
    // Without this return a change fired by the loading would tick the box of a pin whose range is
    // not fixed.
    if (!FData) return;
    Check(chkFixAxisRange, true);
    // Check fires no click when the box is already ticked, so the pin is also set directly.
    SetFixedAxis(true);
  };
  spinMinimum->OnChange = spinMaximum->OnChange = fix;
}

// The cast is made at each call because FData may hold any persistent object. Null means no pin,
// an input pin or an object of another class.
TVarlowBaseOutputPinProperty* TFramePin::Output() const {
  return dynamic_cast<TVarlowBaseOutputPinProperty*>(FData);
}

TVarlowBaseInputPinProperty* TFramePin::Input() const {
  return dynamic_cast<TVarlowBaseInputPinProperty*>(FData);
}

// The frame keeps a bare pointer, so the pin must stay alive while it is bound; SetData(nullptr)
// ends the binding. Null or an object of another class leaves the controls showing what they
// showed before.
void TFramePin::SetData(TPersistent* Value) {
  // Loading the controls writes nothing back while no pin is bound.
  FData = nullptr;
  if (auto* o = dynamic_cast<TVarlowBaseOutputPinProperty*>(Value)) {
    // If this fires the edit's handler, SignalName reads "error" and SetSignalName finds neither
    // kind of pin and an edit that already has the text, so nothing is written.
    edName->SetText(o->ItemLabel());
    edUnits->SetText(o->ItemUnits());
    memoDescription->SetText(o->ItemDescription());
    Check(chkBoolean, o->Boolean);
    Check(chkDisplayLabel, o->TextVisible);
    Check(chkActive, o->AnalyserActive());
    Check(chkFixAxisRange, o->FixedAxis());
    Check(chkFixAxisColor, o->FixedColorAxis());
    spinMinimum->SetFloatValue(o->Minimum());
    spinMaximum->SetFloatValue(o->Maximum());
    cbColour->SetSelectedColor(o->Colour());
    // Loading an input pin hides these boxes and disables the axis controls; both must be undone
    // when the same frame gets an output pin next.
    for (TCheckBox* c : {chkBoolean, chkActive, chkFixAxisColor, chkFixAxisRange})
      c->SetVisible(true);
    // The list's type is spelled out because the braces mix two control classes, from which the
    // loop could not deduce one element type.
    for (TControl* c : std::initializer_list<TControl*>{spinMinimum, spinMaximum, cbColour})
      c->SetEnabled(true);
  } else if (auto* i = dynamic_cast<TVarlowBaseInputPinProperty*>(Value)) {
    edName->SetText(i->Label);
    edUnits->SetText(i->Units);
    memoDescription->SetText(i->Description);
    Check(chkBoolean, i->Boolean);
    Check(chkDisplayLabel, i->TextVisible);
    // These settings are not loaded from an input pin. The boxes disappear, and the spin edits and
    // the colour keep the previous pin's values, disabled.
    for (TCheckBox* c : {chkBoolean, chkActive, chkFixAxisColor, chkFixAxisRange})
      c->SetVisible(false);
    for (TControl* c : std::initializer_list<TControl*>{spinMinimum, spinMaximum, cbColour})
      c->SetEnabled(false);
  }
  // Binding comes last: from here on every handler writes to the pin.
  FData = Value;
}

// ---------------------------------------------------------------- properties

std::string TFramePin::SignalName() const {
  if (auto* o = Output()) return o->ItemLabel();
  if (auto* i = Input()) return i->Label;
  return "error";
}

void TFramePin::SetSignalName(const std::string& V) {
  // The comparison keeps an unchanged label from going through the output pin's setter. An input
  // pin has no such setter here and its field is assigned directly.
  if (auto* o = Output(); o && o->ItemLabel() != V) o->SetItemLabel(V);
  if (auto* i = Input(); i && i->Label != V) i->Label = V;
  // This serves callers in code. When the edit itself started the call, the texts already agree
  // and the cursor is not disturbed by a rewrite.
  if (edName->Text() != V) edName->SetText(V);
}

std::string TFramePin::SignalUnits() const {
  if (auto* o = Output()) return o->ItemUnits();
  if (auto* i = Input()) return i->Units;
  return "error";
}

void TFramePin::SetSignalUnits(const std::string& V) {
  if (auto* o = Output(); o && o->ItemUnits() != V) o->SetItemUnits(V);
  if (auto* i = Input(); i && i->Units != V) i->Units = V;
  if (edUnits->Text() != V) edUnits->SetText(V);
}

std::string TFramePin::SignalDescription() const {
  if (auto* o = Output()) return o->ItemDescription();
  if (auto* i = Input()) return i->Description;
  return "error";
}

void TFramePin::SetSignalDescription(const std::string& V) {
  if (auto* o = Output(); o && o->ItemDescription() != V) o->SetItemDescription(V);
  if (auto* i = Input(); i && i->Description != V) i->Description = V;
  if (memoDescription->Text() != V) memoDescription->SetText(V);
}

bool TFramePin::AnalyserActive() const {
  if (auto* o = Output()) return o->AnalyserActive();
  if (auto* i = Input()) return i->AnalyserActive();
  return false;
}

void TFramePin::SetAnalyserActive(bool V) {
  if (auto* o = Output(); o && o->AnalyserActive() != V) o->SetAnalyserActive(V);
  if (auto* i = Input(); i && i->AnalyserActive() != V) i->SetAnalyserActive(V);
  // Runs without a pin as well, so the box follows V even when there is nothing to store it in.
  Check(chkActive, V);
}

bool TFramePin::Boolean() const {
  if (auto* o = Output()) return o->Boolean;
  if (auto* i = Input()) return i->Boolean;
  return false;
}

void TFramePin::SetBoolean(bool V) {
  if (auto* o = Output()) o->Boolean = V;
  if (auto* i = Input()) i->Boolean = V;
  Check(chkBoolean, V);
}

bool TFramePin::TextVisible() const {
  if (auto* o = Output()) return o->TextVisible;
  if (auto* i = Input()) return i->TextVisible;
  return false;
}

void TFramePin::SetTextVisible(bool V) {
  if (auto* o = Output()) o->TextVisible = V;
  if (auto* i = Input()) i->TextVisible = V;
  Check(chkDisplayLabel, V);
}

// Also 0 for an input pin, so the value alone does not tell whether an output pin is bound.
double TFramePin::Minimum() const { return Output() ? Output()->Minimum() : 0; }

// Unlike SetSignalName this returns before touching the control when no output pin is bound; the
// spin edit then keeps its text. The maximum, the axis flags and the colour follow the same rule.
void TFramePin::SetMinimum(double V) {
  auto* o = Output();
  if (!o) return;
  if (o->Minimum() != V) o->SetMinimum(V);
  if (spinMinimum->FloatValue() != V) spinMinimum->SetFloatValue(V);
}

double TFramePin::Maximum() const { return Output() ? Output()->Maximum() : 0; }

void TFramePin::SetMaximum(double V) {
  auto* o = Output();
  if (!o) return;
  if (o->Maximum() != V) o->SetMaximum(V);
  if (spinMaximum->FloatValue() != V) spinMaximum->SetFloatValue(V);
}

bool TFramePin::FixedAxis() const { return Output() && Output()->FixedAxis(); }

void TFramePin::SetFixedAxis(bool V) {
  auto* o = Output();
  if (!o) return;
  if (o->FixedAxis() != V) o->SetFixedAxis(V);
  Check(chkFixAxisRange, V);
}

bool TFramePin::FixedAxisColor() const { return Output() && Output()->FixedColorAxis(); }

void TFramePin::SetFixedAxisColor(bool V) {
  auto* o = Output();
  if (!o) return;
  if (o->FixedColorAxis() != V) o->SetFixedColorAxis(V);
  Check(chkFixAxisColor, V);
}

// 0 is black as a colour, so it cannot serve as a sign that no output pin is bound.
TColor TFramePin::AxisColor() const { return Output() ? Output()->Colour() : 0; }

void TFramePin::SetAxisColor(TColor V) {
  auto* o = Output();
  if (!o) return;
  if (o->Colour() != V) o->SetColour(V);
  if (cbColour->SelectedColor() != V) cbColour->SetSelectedColor(V);
}
