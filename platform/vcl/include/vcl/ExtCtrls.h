// Extended controls: panel, radio group, timer, splitter, image, paint box, bevel, labelled edit.
//
// TTimer runs on the win thread timers of the thread that made it: it fires only while that
// thread pumps its queue (the application loop, ProcessMessages, or a modal loop).
#pragma once

#include <memory>

#include "vcl/StdCtrls.h"

namespace vcl {

class TCustomPanel : public TCustomControl {
 public:
  explicit TCustomPanel(TComponent* AOwner);
  TBevelCut BevelOuter = bvRaised;
  TBevelCut BevelInner = bvNone;
  int BevelWidth = 1;
  TBorderStyle BorderStyle = bsNone_;
  TAlignment Alignment = taCenter;
  bool ParentBackground = true;
  bool FullRepaint = true;
  bool ShowCaption = true;
  bool Ctl3D = true;
  bool Locked = false;
  // Borders and bevels take their width off the area the children are aligned in.
  void AdjustClientRect(TRect& R) const override;
  void Paint(TCanvas& Canvas) override;
};
class TPanel : public TCustomPanel {
 public:
  using TCustomPanel::TCustomPanel;
};

class TCustomRadioGroup : public TCustomGroupBox {
 public:
  explicit TCustomRadioGroup(TComponent* AOwner);
  ~TCustomRadioGroup() override;
  TStrings& Items() { return *items_; }
  int ItemIndex() const { return itemIndex_; }
  // Below -1 gives -1, beyond the last item the last item; fires OnClick when it changes.
  void SetItemIndex(int V);
  int Columns = 1;
  // The user clicks button Index: it becomes the selection and OnClick fires.
  void UserSelect(int Index) override;
  void Paint(TCanvas& Canvas) override;

 private:
  std::unique_ptr<TControlItems> items_;
  int itemIndex_ = -1;
};
class TRadioGroup : public TCustomRadioGroup {
 public:
  using TCustomRadioGroup::TCustomRadioGroup;
};

class TTimer : public TComponent {
 public:
  explicit TTimer(TComponent* AOwner);
  ~TTimer() override;
  bool Enabled() const { return enabled_; }
  void SetEnabled(bool V);
  unsigned Interval() const { return interval_; }
  void SetInterval(unsigned V);
  // Assigning restarts the timer as the platform does (a timer without handler does not run).
  void SetOnTimer(TNotifyEvent E);
  const TNotifyEvent& OnTimer() const { return onTimer_; }
  // True while the underlying thread timer is set.
  bool Running() const { return running_; }

 private:
  void Update();
  bool enabled_ = true;
  unsigned interval_ = 1000;
  TNotifyEvent onTimer_;
  uintptr_t hwnd_ = 0;
  bool running_ = false;
};

enum TResizeStyle { rsNone, rsLine, rsUpdate, rsPattern };
class TSplitter : public TGraphicControl {
 public:
  explicit TSplitter(TComponent* AOwner);
  int MinSize = 30;
  bool AutoSnap = true;
  bool Beveled = false;
  TResizeStyle ResizeStyle = rsPattern;
  TNotifyEvent OnMoved;
};

class TImage : public TGraphicControl {
 public:
  explicit TImage(TComponent* AOwner);
  ~TImage() override;
  TPicture& Picture() { return *picture_; }
  bool Stretch = false;
  bool Center = false;
  bool Proportional = false;
  bool Transparent = false;
  bool AutoSize = false;
  void Paint(TCanvas& Canvas) override;

 private:
  std::unique_ptr<TPicture> picture_;
};

class TPaintBox : public TGraphicControl {
 public:
  explicit TPaintBox(TComponent* AOwner) : TGraphicControl(AOwner) { SetBounds(0, 0, 105, 105); }
  TNotifyEvent OnPaint;
  void Paint(TCanvas& Canvas) override;
};

enum TBevelShape { bsBox, bsFrame, bsTopLine, bsBottomLine, bsLeftLine, bsRightLine, bsSpacer };
enum TBevelStyle { bsLowered, bsRaised };
class TBevel : public TGraphicControl {
 public:
  explicit TBevel(TComponent* AOwner) : TGraphicControl(AOwner) { SetBounds(0, 0, 50, 50); }
  TBevelShape Shape = bsBox;
  TBevelStyle Style = bsLowered;
};

class TBoundLabel : public TCustomLabel {
 public:
  using TCustomLabel::TCustomLabel;
};

enum TLabelPosition { lpAbove, lpBelow, lpLeft, lpRight };

// An edit with a label kept beside it.
class TCustomLabeledEdit : public TCustomEdit {
 public:
  explicit TCustomLabeledEdit(TComponent* AOwner);
  ~TCustomLabeledEdit() override;
  TBoundLabel* EditLabel() const { return label_; }
  TLabelPosition LabelPosition() const { return position_; }
  void SetLabelPosition(TLabelPosition V);
  int LabelSpacing() const { return spacing_; }
  void SetLabelSpacing(int V);
  void SetParent(TWinControl* AParent) override;
  void SetBounds(int ALeft, int ATop, int AWidth, int AHeight) override;
  void SetVisible(bool Value) override;

 protected:
  void Notification(TComponent* AComponent, TOperation Operation) override;

 private:
  void PlaceLabel();
  TBoundLabel* label_;
  TLabelPosition position_ = lpAbove;
  int spacing_ = 3;
};
class TLabeledEdit : public TCustomLabeledEdit {
 public:
  using TCustomLabeledEdit::TCustomLabeledEdit;
};

}  // namespace vcl
