// TAdvSpinEdit: an edit holding an integer or a float value between limits, stepped by its up and
// down buttons (the right 16 pixels: upper half up, lower half down) or the arrow keys. Typing
// changes the text at once (OnChange fires); the value is clamped to the limits when the edit is
// left. Limits of 0 and 0 mean no limit, as in the pack.
#pragma once

#include "packs/AdvEdit.h"

namespace packs {

enum TSpinType { sptNormal, sptFloat };

class TAdvSpinEdit : public TAdvEdit {
 public:
  explicit TAdvSpinEdit(TComponent* AOwner);
  TSpinType SpinType() const { return spinType_; }
  void SetSpinType(TSpinType V);

  // Integer value and limits (sptNormal).
  int Value() const;
  void SetValue(int V);
  int MinValue = 0, MaxValue = 0;
  int IncrementSmall = 1;

  // Float value and limits (sptFloat); Precision decimals shown.
  double FloatValue() const;
  void SetFloatValue(double V);
  double MinFloatValue = 0, MaxFloatValue = 0;
  double IncrementFloat = 0.1;

  // One step up or down (what the buttons and the arrow keys do); clamped to the limits.
  void StepUp();
  void StepDown();

  // Fired after a step by the buttons or keys (besides OnChange).
  TNotifyEvent OnUpClick, OnDownClick;

  void Paint(TCanvas& Canvas) override;

 protected:
  void MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y) override;
  void KeyDownDefault(Word& Key, TShiftState Shift) override;
  void DoExit() override;

 private:
  int ClampInt(int V) const;
  double ClampFloat(double V) const;
  TSpinType spinType_ = sptNormal;
};

}  // namespace packs
