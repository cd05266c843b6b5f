// Signal pins of the scope: the output pin's display properties with their subscribers and change
// events, and the input pin whose properties read and write the output pin it is connected to.
#pragma once

#include <array>
#include <functional>
#include <string>
#include <vector>

#include "pins/OWPins.h"
#include "vcl/Graphics.h"

class TVarlowBaseOutputPinProperty;
// Only pointers to the chart are kept here, so a forward declaration is enough and the chart's own
// header stays out.
class TVarlowBraskChart;

using TVarlowPinEvent = std::function<void(TVarlowBaseOutputPinProperty* Sender)>;

// One subscriber: 22 event slots, each called with the pin; unassigned slots are skipped.
class TVarlowBasePinEvents : public vcl::TObject {
 public:
  // The slots share one type, so a pointer to member can name the slot that Fire calls; a new
  // event needs its slot here before Fire can name it.
  TVarlowPinEvent Spare1, OnFixedAxis, OnFixedColorAxis, OnItemLabel, OnItemUnits, OnToDelete,
      OnColour, OnSelected, OnActiveSeries, OnVisible, OnMinimum, OnMaximum, Spare13, OnCursor1,
      OnCursor2, OnAnalyserActive, OnStairsActive, OnGroup, OnGroupId, OnGroupOverlay, OnFromFile,
      OnNotesShow;
};

// The element of a chart that shows a pin; repainting invalidates its chart.
class TVarlowChartElement : public vcl::TObject {
 public:
  virtual void Repaint() = 0;
};

// Holds the display state of one signal. Getters read the private fields directly, while setters
// have bodies elsewhere, so a change can be reported. Two channels exist for that: the list of
// subscribed records and the one callback given to the constructor.
class TVarlowBaseOutputPinProperty : public pins::TOWFloatSourcePin {
 public:
  using TChangeNotification = std::function<void(TVarlowBaseOutputPinProperty* Sender)>;
  TVarlowBaseOutputPinProperty(vcl::TComponent* Owner, TChangeNotification OnChange,
                               pins::TOWDispatch Dispatch = pins::ForwardNotification);
  ~TVarlowBaseOutputPinProperty() override;

  // The list owns a subscribed record; Unsubscribe gives it back without freeing it.
  void Subscribe(TVarlowBasePinEvents* Events);
  void Unsubscribe(TVarlowBasePinEvents* Events);
  void ClearSubscribers();
  int SubscriberCount() const { return static_cast<int>(subscribers_.size()); }
  bool IsSubscribed(const TVarlowBasePinEvents* Events) const;

  bool FixedAxis() const { return FFixedAxis; }
  void SetFixedAxis(bool V);
  bool FixedColorAxis() const { return FFixedColorAxis; }
  void SetFixedColorAxis(bool V);
  vcl::TColor Colour() const { return FColour; }
  void SetColour(vcl::TColor V);
  bool Selected() const { return FSelected; }
  void SetSelected(bool V);
  bool ActiveSeries() const { return FActiveSeries; }
  void SetActiveSeries(bool V);
  bool NotesShow() const { return FNotesShow; }
  void SetNotesShow(bool V);
  const std::string& ItemLabel() const { return FItemLabel; }
  void SetItemLabel(const std::string& V);
  const std::string& ItemUnits() const { return FItemUnits; }
  void SetItemUnits(const std::string& V);
  const std::string& ItemDescription() const { return FItemDescription; }
  void SetItemDescription(const std::string& V);
  double Minimum() const { return FMinimum; }
  void SetMinimum(double V);
  double Maximum() const { return FMaximum; }
  void SetMaximum(double V);
  bool Visible() const { return FVisible; }
  void SetVisible(bool V);
  double Cursor1() const { return FCursor1; }
  void SetCursor1(double V);
  double Cursor2() const { return FCursor2; }
  void SetCursor2(double V);
  bool AnalyserActive() const { return FAnalyserActive; }
  void SetAnalyserActive(bool V);
  bool StairsActive() const { return FStairsActive; }
  void SetStairsActive(bool V);
  bool ToDelete() const { return FToDelete; }
  // The one virtual setter of this class, so a call through a base pointer reaches the version of
  // a derived pin.
  virtual void SetToDelete(bool V);
  bool ToSave() const { return FToSave; }
  void SetToSave(bool V);
  const std::string& Group() const { return FGroup; }
  void SetGroup(const std::string& V);
  bool GroupOverlay() const { return FGroupOverlay; }
  void SetGroupOverlay(bool V);
  int32_t GroupId() const { return FGroupId; }
  void SetGroupId(int32_t V);
  const std::string& FromFile() const { return FFromFile; }
  void SetFromFile(const std::string& V);

  virtual void NotifyChange(TVarlowBaseOutputPinProperty* Sender);
  // Updating is a flag and not a counter: after two nested BeginUpdate calls, the first EndUpdate
  // already clears it.
  virtual void BeginUpdate() { Updating = true; }
  virtual void EndUpdate() { Updating = false; }

  // Plain fields.
  int32_t Handle = 0;
  uint16_t TypeTag = 0;
  // These public members are assigned directly. No setter runs, so writing one tells neither the
  // subscribers nor the change callback.
  bool MinWarning = false, MaxWarning = false;
  double MinWarningValue = 0, MaxWarningValue = 0;
  vcl::TColor MinWarningColour = 0, MaxWarningColour = 0;
  std::string MinWarningText, MaxWarningText;
  // Receives a changed label as text for the screen (UTF-8).
  std::function<void(const std::string&)> LabelDisplay;
  bool Updating = false;
  TVarlowChartElement* ChartElement = nullptr;  // owned by the output pin
  // Null until a chart takes the pin; TVarlowBraskChart::AddPin writes itself here.
  TVarlowBraskChart* Chart = nullptr;
  bool TextVisible = true;
  bool Boolean = false;
  // The same block of six floats that ApplyCoefficients of the input pin takes; the braces start
  // it at zeros.
  std::array<float, 6> Coefficients{};
  int32_t Tag = 0;

 protected:
  // Walks the subscribers from the last to the first.
  void Fire(TVarlowPinEvent TVarlowBasePinEvents::*Slot);
  void FireToDelete();
  void RepaintElement();

 private:
  // Raw pointers, although the list owns the records: erasing an entry frees nothing by itself,
  // which lets Unsubscribe hand a record back. Because Fire walks from the end, a record that is
  // removed during its own call shifts only entries that were already visited.
  std::vector<TVarlowBasePinEvents*> subscribers_;
  bool FFixedAxis = false, FFixedColorAxis = false;
  vcl::TColor FColour = 0;
  bool FSelected = false, FActiveSeries = false, FNotesShow = false;
  std::string FItemLabel, FItemUnits, FItemDescription;
  // This wide span stands until limits are set; AddPin passes both values on to the new series.
  double FMinimum = -9999999999.0, FMaximum = 9999999999.0;
  bool FVisible = true;
  double FCursor1 = 0, FCursor2 = 0;
  bool FAnalyserActive = true, FStairsActive = false, FToDelete = false, FToSave = false;
  std::string FGroup;
  bool FGroupOverlay = true;
  int32_t FGroupId = 0;
  std::string FFromFile;
  // Separate from the subscriber list. An empty std::function throws when called, so it has to be
  // tested first.
  TChangeNotification FOnChange;
};

// Label with the units: after a blank when they hold "[" and "]", in brackets otherwise, the
// label alone without units.
std::string PinDisplayLabel(const std::string& Label, const std::string& Units);

// Has no fields for limits, cursors, visibility or group: the accessors go through ConnectedPin,
// so two input pins on one output pin see the same values, and a setter used on one shows in the
// other. ConnectedPin can be null, and callers have to allow for that.
class TVarlowBaseInputPinProperty : public pins::TOWFloatSinkPin {
 public:
  explicit TVarlowBaseInputPinProperty(vcl::TComponent* Owner,
                                       pins::TOWDispatch Dispatch = pins::ForwardNotification);
  ~TVarlowBaseInputPinProperty() override;

  // The output pin this one is connected to, or none.
  TVarlowBaseOutputPinProperty* ConnectedPin() const;

  bool Visible() const;
  void SetVisible(bool V);
  double Minimum() const;
  void SetMinimum(double V);
  double Maximum() const;
  void SetMaximum(double V);
  double Cursor1() const;
  void SetCursor1(double V);
  double Cursor2() const;
  void SetCursor2(double V);
  bool AnalyserActive() const;
  void SetAnalyserActive(bool V);
  bool StairsActive() const;
  void SetStairsActive(bool V);
  // Returned by value, where the output pin returns a reference: the text belongs to the connected
  // pin, and without one there is no member here to refer to.
  std::string Group() const;
  void SetGroup(const std::string& V);
  bool GroupOverlay() const;
  void SetGroupOverlay(bool V);
  int32_t GroupId() const;
  void SetGroupId(int32_t V);
  std::string FromFile() const;
  void SetFromFile(const std::string& V);
  bool NotesShow() const;
  void SetNotesShow(bool V);

  // The Apply methods receive the new value as an argument, so an override need not read it back
  // from the output pin. They are virtual, as are the two Mark methods, so that a derived pin can
  // decide what a change means for it.
  virtual void ApplyCoefficients(const std::array<float, 6>& Block);
  virtual void ApplyVisible(bool V);
  virtual void ApplyItemLabel(const std::string& V);
  virtual void ApplyItemUnits(const std::string& V);
  virtual void ApplyFixedAxis(bool V);
  virtual void ApplyMinimum(double V);
  virtual void ApplyMaximum(double V);
  virtual void ApplyActiveSeries(bool V);
  virtual void ApplyNotesShow(bool V);
  virtual void ApplySelected(bool V);
  virtual void ApplyColour(vcl::TColor V);
  virtual void ApplyCursor1(double V);
  virtual void ApplyCursor2(double V);
  virtual void ApplyAnalyserActive(bool V);
  virtual void ApplyStairsActive(bool V);
  virtual void MarkToDelete();
  virtual void MarkToSave();
  virtual void ApplyGroupOverlay(bool V);
  virtual void ApplyGroup(const std::string& V);
  virtual void ApplyFromFile(const std::string& V);
  virtual void ApplyGroupId(int32_t V);
  virtual void ApplyTag(int32_t V);

  // Unlike the properties above, these texts are stored in the input pin itself and exist without
  // a connection.
  std::string Label, Units, Description;
  bool TextVisible = true;
  bool Boolean = false;
  vcl::TObject* OwnedObject = nullptr;  // freed by the input pin
  TVarlowBraskChart* Chart = nullptr;
};
