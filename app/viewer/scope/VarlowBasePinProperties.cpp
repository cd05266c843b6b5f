/*
 * Holds the display properties of an output pin and spreads their changes. A setter stores the
 * value first, then runs the matching event of the subscribers and, depending on the property,
 * repaints the chart element and calls the change callback. The output pin owns its subscribers
 * and deletes them at its end. The input pin keeps no copy of the properties it passes through: it
 * reads and writes those of the connected output pin, and without one its getters give defaults
 * and its setters do nothing.
 */
#include "viewer/scope/VarlowBasePinProperties.h"

#include <algorithm>

#include "vcl/SysUtils.h"

using E = TVarlowBasePinEvents;

TVarlowBaseOutputPinProperty::TVarlowBaseOutputPinProperty(vcl::TComponent* Owner,
                                                           TChangeNotification OnChange,
                                                           pins::TOWDispatch Dispatch)
    : pins::TOWFloatSourcePin(Owner, Dispatch), FOnChange(std::move(OnChange)) {}

TVarlowBaseOutputPinProperty::~TVarlowBaseOutputPinProperty() {
  // The subscribers must hear of the end before they are freed. Derived parts of the pin, such as
  // its sample buffer, are already gone here, so a handler may use only what this class and its
  // bases hold.
  FireToDelete();
  ClearSubscribers();
}

// The pin takes ownership. Null is ignored, and so is a second subscription, which would make
// ClearSubscribers delete the same object twice.
void TVarlowBaseOutputPinProperty::Subscribe(TVarlowBasePinEvents* Events) {
  if (Events && !IsSubscribed(Events)) subscribers_.push_back(Events);
}

// Only takes the entry off the list: the object isn't deleted, and the caller has to free it from
// now on.
void TVarlowBaseOutputPinProperty::Unsubscribe(TVarlowBasePinEvents* Events) {
  subscribers_.erase(std::remove(subscribers_.begin(), subscribers_.end(), Events),
                     subscribers_.end());
}

bool TVarlowBaseOutputPinProperty::IsSubscribed(const TVarlowBasePinEvents* Events) const {
  return std::find(subscribers_.begin(), subscribers_.end(), Events) != subscribers_.end();
}

void TVarlowBaseOutputPinProperty::ClearSubscribers() {
  while (!subscribers_.empty()) {
    TVarlowBasePinEvents* e = subscribers_.back();
    // Taken off before the delete, so the list never holds a freed object, even if the
    // subscriber's destructor calls Unsubscribe.
    subscribers_.pop_back();
    delete e;
  }
  // Changes made after this no longer reach the owner's callback.
  FOnChange = nullptr;
}

// Slot picks the event member to run, such as &E::OnColour. The walk goes from last to first, so
// that a subscriber removing itself moves none of those still to come: if the one at index 2
// leaves, 1 and 0 keep their places.
void TVarlowBaseOutputPinProperty::Fire(TVarlowPinEvent E::*Slot) {
  for (int i = static_cast<int>(subscribers_.size()) - 1; i >= 0; --i) {
    if (i >= static_cast<int>(subscribers_.size())) continue;  // the list shrank meanwhile
    TVarlowBasePinEvents* e = subscribers_[i];
    // A subscriber fills just the slots it needs; empty ones are skipped.
    if (e->*Slot) (e->*Slot)(this);
  }
}

void TVarlowBaseOutputPinProperty::FireToDelete() {
  // A subscriber may remove (and free) itself or others while it runs: the walk goes over the
  // subscribers present at the start, last first, and calls only those still subscribed.
  const std::vector<TVarlowBasePinEvents*> present = subscribers_;
  for (auto it = present.rbegin(); it != present.rend(); ++it) {
    if (!IsSubscribed(*it)) continue;
    if ((*it)->OnToDelete) (*it)->OnToDelete(this);
  }
}

void TVarlowBaseOutputPinProperty::RepaintElement() {
  if (ChartElement) ChartElement->Repaint();
}

void TVarlowBaseOutputPinProperty::NotifyChange(TVarlowBaseOutputPinProperty* Sender) {
  if (FOnChange) FOnChange(Sender);
}

void TVarlowBaseOutputPinProperty::SetItemLabel(const std::string& V) {
  // The one setter here that stops on an unchanged value; the others fire again even for the same
  // one.
  if (V == FItemLabel) return;
  FItemLabel = V;
  Fire(&E::OnItemLabel);
  RepaintElement();
  NotifyChange(this);
  // Called last, and with the label in UTF-8, while the stored label and the one the subscribers
  // see stay in the ANSI code page.
  if (LabelDisplay) LabelDisplay(vcl::AnsiToUtf8(V));
}

void TVarlowBaseOutputPinProperty::SetItemUnits(const std::string& V) {
  FItemUnits = V;
  Fire(&E::OnItemUnits);
  RepaintElement();
  NotifyChange(this);
}

// Runs no subscriber event; the change shows only through the repaint and the callback.
void TVarlowBaseOutputPinProperty::SetItemDescription(const std::string& V) {
  FItemDescription = V;
  RepaintElement();
  NotifyChange(this);
}

void TVarlowBaseOutputPinProperty::SetColour(vcl::TColor V) {
  FColour = V;
  Fire(&E::OnColour);
  RepaintElement();
  NotifyChange(this);
}

// Makes a setter that stores, fires and repaints, but leaves out the change callback. Name is used
// for both the method and the event slot: Selected gives SetSelected and fires OnSelected. The
// plain variant further down leaves out the repaint as well.
#define VARLOW_REPAINTED_SETTER(Name, Type, Field)       \
  void TVarlowBaseOutputPinProperty::Set##Name(Type V) { \
    Field = V;                                           \
    Fire(&E::On##Name);                                  \
    RepaintElement();                                    \
  }
VARLOW_REPAINTED_SETTER(Selected, bool, FSelected)
VARLOW_REPAINTED_SETTER(ActiveSeries, bool, FActiveSeries)
VARLOW_REPAINTED_SETTER(Minimum, double, FMinimum)
VARLOW_REPAINTED_SETTER(Maximum, double, FMaximum)
VARLOW_REPAINTED_SETTER(Visible, bool, FVisible)
#undef VARLOW_REPAINTED_SETTER

#define VARLOW_PLAIN_SETTER(Name, Type, Field)           \
  void TVarlowBaseOutputPinProperty::Set##Name(Type V) { \
    Field = V;                                           \
    Fire(&E::On##Name);                                  \
  }
VARLOW_PLAIN_SETTER(FixedAxis, bool, FFixedAxis)
VARLOW_PLAIN_SETTER(FixedColorAxis, bool, FFixedColorAxis)
VARLOW_PLAIN_SETTER(Cursor1, double, FCursor1)
VARLOW_PLAIN_SETTER(Cursor2, double, FCursor2)
VARLOW_PLAIN_SETTER(AnalyserActive, bool, FAnalyserActive)
VARLOW_PLAIN_SETTER(StairsActive, bool, FStairsActive)
VARLOW_PLAIN_SETTER(Group, const std::string&, FGroup)
VARLOW_PLAIN_SETTER(GroupId, int32_t, FGroupId)
VARLOW_PLAIN_SETTER(GroupOverlay, bool, FGroupOverlay)
VARLOW_PLAIN_SETTER(FromFile, const std::string&, FFromFile)
VARLOW_PLAIN_SETTER(NotesShow, bool, FNotesShow)
#undef VARLOW_PLAIN_SETTER

void TVarlowBaseOutputPinProperty::SetToDelete(bool V) {
  // The event runs for either value of V, and the pin isn't freed here. The destructor fires it
  // once more, so a subscriber still on the list then hears it twice.
  FToDelete = V;
  FireToDelete();
}

// Only the callback learns of this flag; there is no subscriber event and no repaint.
void TVarlowBaseOutputPinProperty::SetToSave(bool V) {
  FToSave = V;
  if (FOnChange) FOnChange(this);
}

// Adds brackets unless the units already hold both: "Speed" with "km/h" or with "[km/h]" gives
// "Speed [km/h]" either way, and empty units leave "Speed".
std::string PinDisplayLabel(const std::string& Label, const std::string& Units) {
  if (Units.find('[') != std::string::npos && Units.find(']') != std::string::npos)
    return Label + " " + Units;
  if (Units.empty()) return Label;
  return Label + " [" + Units + "]";
}

// ---- input pin ----

TVarlowBaseInputPinProperty::TVarlowBaseInputPinProperty(vcl::TComponent* Owner,
                                                         pins::TOWDispatch Dispatch)
    : pins::TOWFloatSinkPin(Owner, Dispatch) {}

TVarlowBaseInputPinProperty::~TVarlowBaseInputPinProperty() = default;

// Null when nothing is connected, and also when the source is a pin of another class. All the
// access below goes through this test.
TVarlowBaseOutputPinProperty* TVarlowBaseInputPinProperty::ConnectedPin() const {
  return dynamic_cast<TVarlowBaseOutputPinProperty*>(SourcePin());
}

// Makes a getter and a setter that reach through to the connected pin. The Type(...) around both
// branches gives the conditional one common type, which the text properties need because their
// default is a literal.
#define VARLOW_THROUGH(Name, Type, Arg, Default)       \
  Type TVarlowBaseInputPinProperty::Name() const {     \
    auto* p = ConnectedPin();                          \
    return p ? Type(p->Name()) : Type(Default);        \
  }                                                    \
  void TVarlowBaseInputPinProperty::Set##Name(Arg V) { \
    if (auto* p = ConnectedPin()) p->Set##Name(V);     \
  }
// Without a connection the axis range reads as -10000 to 10000, and the other properties as false,
// 0 or empty.
VARLOW_THROUGH(Visible, bool, bool, false)
VARLOW_THROUGH(Minimum, double, double, -10000)
VARLOW_THROUGH(Maximum, double, double, 10000)
VARLOW_THROUGH(Cursor1, double, double, 0)
VARLOW_THROUGH(Cursor2, double, double, 0)
VARLOW_THROUGH(AnalyserActive, bool, bool, false)
VARLOW_THROUGH(StairsActive, bool, bool, false)
VARLOW_THROUGH(Group, std::string, const std::string&, "")
VARLOW_THROUGH(GroupOverlay, bool, bool, false)
VARLOW_THROUGH(GroupId, int32_t, int32_t, 0)
VARLOW_THROUGH(FromFile, std::string, const std::string&, "")
VARLOW_THROUGH(NotesShow, bool, bool, false)
#undef VARLOW_THROUGH

#define VARLOW_APPLY(Name, Arg, Setter)                  \
  void TVarlowBaseInputPinProperty::Apply##Name(Arg V) { \
    if (auto* p = ConnectedPin()) p->Setter(V);          \
  }
VARLOW_APPLY(Visible, bool, SetVisible)
VARLOW_APPLY(ItemLabel, const std::string&, SetItemLabel)
VARLOW_APPLY(ItemUnits, const std::string&, SetItemUnits)
VARLOW_APPLY(FixedAxis, bool, SetFixedAxis)
VARLOW_APPLY(Minimum, double, SetMinimum)
VARLOW_APPLY(Maximum, double, SetMaximum)
VARLOW_APPLY(NotesShow, bool, SetNotesShow)
VARLOW_APPLY(Colour, vcl::TColor, SetColour)
VARLOW_APPLY(Cursor1, double, SetCursor1)
VARLOW_APPLY(Cursor2, double, SetCursor2)
VARLOW_APPLY(AnalyserActive, bool, SetAnalyserActive)
VARLOW_APPLY(StairsActive, bool, SetStairsActive)
VARLOW_APPLY(GroupOverlay, bool, SetGroupOverlay)
VARLOW_APPLY(Group, const std::string&, SetGroup)
VARLOW_APPLY(FromFile, const std::string&, SetFromFile)
VARLOW_APPLY(GroupId, int32_t, SetGroupId)
#undef VARLOW_APPLY

void TVarlowBaseInputPinProperty::ApplyCoefficients(const std::array<float, 6>& Block) {
  // Written straight into the field, so no event, repaint or callback follows.
  if (auto* p = ConnectedPin()) p->Coefficients = Block;
}

void TVarlowBaseInputPinProperty::ApplyActiveSeries(bool V) {
  if (auto* p = ConnectedPin()) {
    p->Chart = Chart;  // the subscribers see the chart already set
    p->SetActiveSeries(V);
  }
}

void TVarlowBaseInputPinProperty::ApplySelected(bool V) {
  if (auto* p = ConnectedPin()) {
    // Set before the selection for the same reason as in ApplyActiveSeries: SetSelected runs the
    // OnSelected handlers at once.
    p->Chart = Chart;
    p->SetSelected(V);
  }
}

void TVarlowBaseInputPinProperty::MarkToDelete() {
  // Runs the connected pin's OnToDelete handlers before it returns.
  if (auto* p = ConnectedPin()) p->SetToDelete(true);
}

void TVarlowBaseInputPinProperty::MarkToSave() {
  // Reaches the connected pin's change callback, not its subscribers.
  if (auto* p = ConnectedPin()) p->SetToSave(true);
}

void TVarlowBaseInputPinProperty::ApplyTag(int32_t V) {
  // A plain field like the coefficients: nobody is told of the change.
  if (auto* p = ConnectedPin()) p->Tag = V;
}
