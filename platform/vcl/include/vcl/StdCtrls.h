// Standard controls: label, edit, memo, button, check box, radio button, group box, combo box,
// list box, check list box, scroll bar.
//
// Programmatic writes fire what the platform fires: a changed Text of an edit fires OnChange;
// Checked of a check box or radio button fires OnClick; ItemIndex of a combo or list box fires
// nothing. An ItemIndex out of range leaves a combo or list box without selection (-1).
#pragma once

#include <memory>
#include <vector>

#include "vcl/Controls.h"

namespace vcl {

class TCustomLabel : public TGraphicControl {
 public:
  explicit TCustomLabel(TComponent* AOwner);
  TAlignment Alignment = taLeftJustify;
  TTextLayout Layout = tlTop;
  bool AutoSize = true;
  bool WordWrap = false;
  bool Transparent = false;
  bool ShowAccelChar = true;
  TWinControl* FocusControl = nullptr;
  void Paint(TCanvas& Canvas) override;

 protected:
  void TextChanged() override;
  void Notification(TComponent* AComponent, TOperation Operation) override;
};
class TLabel : public TCustomLabel {
 public:
  using TCustomLabel::TCustomLabel;
};

enum TEditCharCase { ecNormal, ecUpperCase, ecLowerCase };

// Single-line edit with selection and caret (SelStart is a 0-based byte offset).
class TCustomEdit : public TWinControl {
 public:
  explicit TCustomEdit(TComponent* AOwner);
  int MaxLength = 0;  // 0: no limit
  bool ReadOnly = false;
  char PasswordChar = 0;
  TEditCharCase CharCase = ecNormal;
  bool NumbersOnly = false;
  bool AutoSelect = true;
  bool Modified = false;
  TBorderStyle BorderStyle = bsSingle_;
  bool Ctl3D = true;

  int SelStart() const { return selStart_; }
  void SetSelStart(int V);
  int SelLength() const { return selLength_; }
  void SetSelLength(int V);
  String SelText() const;
  // Replaces the selection (fires OnChange when the text changes).
  void SetSelText(const String& V);
  void SelectAll();
  void Clear() { SetText(""); }

  TNotifyEvent OnChange;
  void Paint(TCanvas& Canvas) override;

 protected:
  void TextChanged() override;
  virtual void Change();
  void KeyDownDefault(Word& Key, TShiftState Shift) override;
  void KeyPressDefault(char& Key) override;
  void DoEnter() override;
  // Inserts typed text at the caret, replacing the selection (MaxLength, ReadOnly, CharCase).
  void TypeText(const String& S);

  int selStart_ = 0, selLength_ = 0;
};
class TEdit : public TCustomEdit {
 public:
  using TCustomEdit::TCustomEdit;
};

enum TScrollStyle { ssNone, ssHorizontal, ssVertical, ssBoth };

class TMemo : public TCustomEdit {
 public:
  explicit TMemo(TComponent* AOwner);
  ~TMemo() override;
  // The lines of the text (a view: writes change the memo's text and fire OnChange).
  TStrings& Lines() { return *lines_; }
  const TStrings& Lines() const { return *lines_; }
  TScrollStyle ScrollBars = ssNone;
  bool WordWrap = true;
  bool WantReturns = true;
  bool WantTabs = false;
  // Caret as column (X) and line (Y), both 0-based.
  TPoint CaretPos() const;
  void SetCaretPos(TPoint P);

 protected:
  void KeyPressDefault(char& Key) override;

 private:
  std::unique_ptr<TStrings> lines_;
};

class TButtonControl : public TWinControl {
 public:
  explicit TButtonControl(TComponent* AOwner) : TWinControl(AOwner) { TabStop = true; }
};

class TButton : public TButtonControl {
 public:
  explicit TButton(TComponent* AOwner);
  TModalResult ModalResult = mrNone;
  bool Default = false;
  bool Cancel = false;
  // False: the face shows no caption (Caption, which an action keeps up to date, stays).
  bool ShowCaption = true;
  // OnClick (or the action), then the button's modal result goes to its form.
  void Click() override;
  void Paint(TCanvas& Canvas) override;
};

enum TCheckBoxState { cbUnchecked, cbChecked, cbGrayed };

class TCustomCheckBox : public TButtonControl {
 public:
  explicit TCustomCheckBox(TComponent* AOwner);
  bool Checked() const { return state_ == cbChecked; }
  // Fires OnClick when the state changes.
  void SetChecked(bool V) { SetState(V ? cbChecked : cbUnchecked); }
  TCheckBoxState State() const { return state_; }
  void SetState(TCheckBoxState V);
  bool AllowGrayed = false;
  TAlignment Alignment = taRightJustify;
  // The user's click: the next state, then OnClick.
  void Toggle();
  void Paint(TCanvas& Canvas) override;
  void ActionChange(TBasicAction* Sender) override;

 private:
  TCheckBoxState state_ = cbUnchecked;
};
class TCheckBox : public TCustomCheckBox {
 public:
  using TCustomCheckBox::TCustomCheckBox;
};

class TRadioButton : public TButtonControl {
 public:
  explicit TRadioButton(TComponent* AOwner);
  bool Checked() const { return checked_; }
  // Checking unchecks the other radio buttons of the same parent and fires OnClick.
  void SetChecked(bool V);
  TAlignment Alignment = taRightJustify;
  void Paint(TCanvas& Canvas) override;

 private:
  bool checked_ = false;
};

class TCustomGroupBox : public TCustomControl {
 public:
  explicit TCustomGroupBox(TComponent* AOwner);
  void AdjustClientRect(TRect& R) const override;
  void Paint(TCanvas& Canvas) override;
};
class TGroupBox : public TCustomGroupBox {
 public:
  using TCustomGroupBox::TCustomGroupBox;
};

// Items of a combo or list box: a string list that tells its control about changes.
class TControlItems : public TStringList {
 public:
  explicit TControlItems(std::function<void()> Changed) : changed_(std::move(Changed)) {}
  void Changed() override;

 private:
  std::function<void()> changed_;
};

enum TComboBoxStyle { csDropDown, csSimple, csDropDownList, csOwnerDrawFixed, csOwnerDrawVariable };

class TCustomComboBox : public TWinControl {
 public:
  explicit TCustomComboBox(TComponent* AOwner);
  ~TCustomComboBox() override;
  TStrings& Items() { return *items_; }
  const TStrings& Items() const { return *items_; }
  TComboBoxStyle Style = csDropDown;
  int ItemIndex() const { return itemIndex_; }
  // Out of range: no selection (-1). Fires nothing.
  void SetItemIndex(int V);
  int DropDownCount = 8;
  // Width of the drop-down list in pixels; 0 gives the combo's own width.
  int DropDownWidth = 0;
  int ItemHeight = 16;
  bool Sorted() const { return items_->Sorted(); }
  void SetSorted(bool V) { items_->SetSorted(V); }
  bool DroppedDown = false;
  int MaxLength = 0;
  TEditCharCase CharCase = ecNormal;
  void Clear();

  // The user picks entry Index: OnDropDown, the selection, OnClick, OnSelect (or OnChange when
  // OnSelect is not set), OnCloseUp.
  void UserSelect(int Index) override;
  void Paint(TCanvas& Canvas) override;

  TNotifyEvent OnChange;
  TNotifyEvent OnSelect;
  TNotifyEvent OnDropDown;
  TNotifyEvent OnCloseUp;
  TDrawItemEvent OnDrawItem;

 protected:
  void TextChanged() override;
  void KeyPressDefault(char& Key) override;

 private:
  void ItemsChanged();
  std::unique_ptr<TControlItems> items_;
  int itemIndex_ = -1;
  bool settingText_ = false;
};
class TComboBox : public TCustomComboBox {
 public:
  using TCustomComboBox::TCustomComboBox;
};

enum TListBoxStyle {
  lbStandard,
  lbOwnerDrawFixed,
  lbOwnerDrawVariable,
  lbVirtual,
  lbVirtualOwnerDraw
};

class TCustomListBox : public TWinControl {
 public:
  explicit TCustomListBox(TComponent* AOwner);
  ~TCustomListBox() override;
  TStrings& Items() { return *items_; }
  const TStrings& Items() const { return *items_; }
  TListBoxStyle Style = lbStandard;
  int ItemHeight = 13;
  int ItemIndex() const { return itemIndex_; }
  // Out of range: no selection (-1). Fires nothing.
  void SetItemIndex(int V);
  bool MultiSelect = false;
  bool ExtendedSelect = true;
  bool Selected(int Index) const;
  void SetSelected(int Index, bool V);
  int SelCount() const;
  void ClearSelection();
  void SelectAll();
  int TopIndex = 0;
  int Columns = 0;
  bool Sorted() const { return items_->Sorted(); }
  void SetSorted(bool V) { items_->SetSorted(V); }
  TBorderStyle BorderStyle = bsSingle_;
  bool Ctl3D = true;
  void Clear() { items_->Clear(); }
  // Rectangle of entry Index in client coordinates.
  TRect ItemRect(int Index) const;
  // Entry at a client point; -1 when none.
  int ItemAtPos(TPoint P) const;

  // The user clicks entry Index (with Ctrl in a multi-select list: toggles it), then OnClick.
  void UserSelect(int Index) override;
  void Paint(TCanvas& Canvas) override;
  // Paints entry Index into R of Canvas as Paint does (an owner-drawn list through OnDrawItem,
  // with Canvas() being Canvas meanwhile): how a widgetset draws one entry of such a list.
  void PaintItem(TCanvas& Canvas, int Index, const TRect& R);
  // True when OnDrawItem draws the entries.
  bool OwnerDrawn() const { return Style != lbStandard && OnDrawItem != nullptr; }
  TDrawItemEvent OnDrawItem;

 protected:
  virtual void DrawItem(TCanvas& Canvas, int Index, const TRect& R, TOwnerDrawState State);
  void ItemsChanged();
  std::unique_ptr<TControlItems> items_;
  int itemIndex_ = -1;
  std::vector<bool> selected_;
};
class TListBox : public TCustomListBox {
 public:
  using TCustomListBox::TCustomListBox;
};

class TCheckListBox : public TCustomListBox {
 public:
  using TCustomListBox::TCustomListBox;
  bool Checked(int Index) const { return State(Index) == cbChecked; }
  void SetChecked(int Index, bool V) { SetState(Index, V ? cbChecked : cbUnchecked); }
  TCheckBoxState State(int Index) const;
  void SetState(int Index, TCheckBoxState V);
  bool ItemEnabled(int Index) const;
  void SetItemEnabled(int Index, bool V);
  bool AllowGrayed = false;
  bool Flat = true;
  // The user clicks the check box of entry Index: the state flips, then OnClickCheck.
  void UserToggleCheck(int Index);
  TNotifyEvent OnClickCheck;

 protected:
  void DrawItem(TCanvas& Canvas, int Index, const TRect& R, TOwnerDrawState State) override;

 private:
  void Fit();
  std::vector<TCheckBoxState> states_;
  std::vector<bool> disabled_;
};

enum TScrollBarKind { sbHorizontal, sbVertical };
enum TScrollCode {
  scLineUp,
  scLineDown,
  scPageUp,
  scPageDown,
  scPosition,
  scTrack,
  scTop,
  scBottom,
  scEndScroll
};
using TScrollEvent = std::function<void(TObject* Sender, TScrollCode ScrollCode, int& ScrollPos)>;

class TScrollBar : public TWinControl {
 public:
  explicit TScrollBar(TComponent* AOwner);
  TScrollBarKind Kind = sbHorizontal;
  int Min() const { return min_; }
  int Max() const { return max_; }
  int Position() const { return position_; }
  // Clamped to Min..Max-PageSize+1 (Max when PageSize is 0); fires OnChange when it changes.
  void SetPosition(int V);
  void SetParams(int APosition, int AMin, int AMax);
  void SetMin(int V) { SetParams(position_, V, max_); }
  void SetMax(int V) { SetParams(position_, min_, V); }
  int SmallChange = 1;
  int LargeChange = 1;
  int PageSize = 0;
  // The user scrolls: OnScroll may change or veto the new position (set ScrollPos back to
  // Position), then the position moves and OnChange fires.
  void UserScroll(TScrollCode Code, int Pos = 0);
  TNotifyEvent OnChange;
  TScrollEvent OnScroll;

 private:
  int Clamp(int v) const;
  int min_ = 0, max_ = 100, position_ = 0;
};

}  // namespace vcl
