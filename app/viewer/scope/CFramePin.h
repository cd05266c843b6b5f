// TFramePin: a frame that edits one pin's properties: an output pin property with its display
// settings, or an input pin property with its name, units, description and two flags. Every edit
// goes straight to the pin, so its events fire while the user types. The output pin's Editor
// holds such a frame; any form may embed it.
#pragma once

#include <string>

#include "packs/AdvColorSelector.h"
#include "packs/AdvSpinEdit.h"
#include "vcl/Forms.h"
#include "vcl/StdCtrls.h"

class TVarlowBaseOutputPinProperty;
class TVarlowBaseInputPinProperty;

class TFramePin : public vcl::TFrame {
 public:
  explicit TFramePin(vcl::TComponent* Owner);

  // The edited pin (any object; only the two pin property classes are acted on).
  vcl::TPersistent* Data() const { return FData; }
  void SetData(vcl::TPersistent* Value);

  // Views of the pin; the texts read "error" and the others False or 0 without a pin.
  std::string SignalName() const;
  void SetSignalName(const std::string& V);
  std::string SignalUnits() const;
  void SetSignalUnits(const std::string& V);
  std::string SignalDescription() const;
  void SetSignalDescription(const std::string& V);
  bool AnalyserActive() const;
  void SetAnalyserActive(bool V);
  bool Boolean() const;
  void SetBoolean(bool V);
  bool TextVisible() const;
  void SetTextVisible(bool V);
  double Minimum() const;
  void SetMinimum(double V);
  double Maximum() const;
  void SetMaximum(double V);
  bool FixedAxis() const;
  void SetFixedAxis(bool V);
  bool FixedAxisColor() const;
  void SetFixedAxisColor(bool V);
  vcl::TColor AxisColor() const;
  void SetAxisColor(vcl::TColor V);

  vcl::TGroupBox *grpOptions, *grpDisplay, *grpDetails;
  vcl::TCheckBox *chkBoolean, *chkDisplayLabel, *chkActive, *chkFixAxisColor, *chkFixAxisRange;
  packs::TAdvColorSelector* cbColour;
  packs::TAdvSpinEdit *spinMinimum, *spinMaximum;
  vcl::TEdit *edName, *edUnits;
  vcl::TMemo* memoDescription;

 private:
  void BuildControls();
  TVarlowBaseOutputPinProperty* Output() const;
  TVarlowBaseInputPinProperty* Input() const;
  vcl::TPersistent* FData = nullptr;
};
