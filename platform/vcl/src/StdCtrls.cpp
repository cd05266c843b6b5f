/*
 * Implements the standard controls: labels, edits, memos, buttons, check and radio controls, combo
 * and list boxes, and the scroll bar. Edits funnel typed text through one filter and one replace
 * routine, which sets the text and from there fires the change event. List and combo boxes own
 * their item lists and are called back when these change, so that the stored index stays in range.
 * User actions are separate methods that set the state first and then fire events. Paint methods
 * draw from the current state and put the brush style back to solid after transparent text.
 */
#include "vcl/StdCtrls.h"

#include <algorithm>

#include "vcl/Forms.h"

namespace vcl {

namespace {
// Draws a caption with the control's font, vertically centred in R.
void DrawCaption(TCanvas& cv, const TFont& font, const String& text, TRect R, unsigned flags) {
  cv.Font().Assign(&font);
  cv.Brush().Style = bsClear;
  cv.DrawText(text, R, flags | DT_SINGLELINE | DT_VCENTER);
  // Callers and later painting count on a solid brush, so the clear style lasts for the text only.
  cv.Brush().Style = bsSolid;
}
}  // namespace

// ---------------------------------------------------------------- label

TCustomLabel::TCustomLabel(TComponent* AOwner) : TGraphicControl(AOwner) {
  SetBounds(0, 0, 65, 13);
  SetParentColor(true);
}

void TCustomLabel::TextChanged() {
  if (!AutoSize) return;
  // Measuring needs a canvas with the label's font, and none is being painted at this point, so a
  // tiny bitmap supplies one.
  TBitmap probe(1, 1);
  probe.Canvas().Font().Assign(&Font());
  int w = probe.Canvas().TextWidth(text_), h = probe.Canvas().TextHeight(text_);
  SetBounds(left_, top_, w, h);
}

void TCustomLabel::Notification(TComponent* AComponent, TOperation Operation) {
  TGraphicControl::Notification(AComponent, Operation);
  // Forgets the linked control when it is removed, so that no dangling pointer stays behind.
  if (Operation == opRemove && AComponent == FocusControl) FocusControl = nullptr;
}

void TCustomLabel::Paint(TCanvas& Canvas) {
  if (!Transparent) TControl::Paint(Canvas);
  unsigned flags = Alignment == taCenter ? DT_CENTER : Alignment == taRightJustify ? DT_RIGHT : 0;
  TRect r = ClientRect();
  Canvas.Font().Assign(&Font());
  Canvas.Brush().Style = bsClear;
  // ShowAccelChar off adds DT_NOPREFIX, which makes an ampersand appear as an ordinary character.
  Canvas.DrawText(text_, r,
                  flags | (WordWrap ? DT_WORDBREAK : 0) | (ShowAccelChar ? 0 : DT_NOPREFIX));
  Canvas.Brush().Style = bsSolid;
}

// ---------------------------------------------------------------- edit

TCustomEdit::TCustomEdit(TComponent* AOwner) : TWinControl(AOwner) {
  SetBounds(0, 0, 121, 21);
  SetColor(clWindow);
  TabStop = true;
}

void TCustomEdit::TextChanged() {
  int len = static_cast<int>(text_.size());
  // The caret is cut to the new length first, as the selection limit depends on it: caret 5 with 2
  // selected becomes 3 and 0 when the text shrinks to 3. Change follows, so handlers see valid
  // positions.
  selStart_ = std::min(selStart_, len);
  selLength_ = std::min(selLength_, len - selStart_);
  Change();
}

void TCustomEdit::Change() { Fire(OnChange); }

void TCustomEdit::SetSelStart(int V) {
  selStart_ = std::clamp(V, 0, static_cast<int>(text_.size()));
  // Moving the start drops the selection, so set SelStart before SelLength.
  selLength_ = 0;
}

void TCustomEdit::SetSelLength(int V) {
  selLength_ = std::clamp(V, 0, static_cast<int>(text_.size()) - selStart_);
}

String TCustomEdit::SelText() const {
  return text_.substr(static_cast<size_t>(selStart_), static_cast<size_t>(selLength_));
}

void TCustomEdit::SetSelText(const String& V) {
  String t = text_;
  t.replace(static_cast<size_t>(selStart_), static_cast<size_t>(selLength_), V);
  // Computed before SetText, which adjusts the caret itself and may run handlers that change the
  // text; hence the second limit below. Replacing "bc" in "abcd" by "X" gives "aXd" with the caret
  // at 2.
  int caret = selStart_ + static_cast<int>(V.size());
  SetText(t);
  selStart_ = std::min(caret, static_cast<int>(text_.size()));
  selLength_ = 0;
}

void TCustomEdit::SelectAll() {
  selStart_ = 0;
  selLength_ = static_cast<int>(text_.size());
}

void TCustomEdit::DoEnter() {
  // A memo is left out by its type, even if AutoSelect has been switched on for it.
  if (AutoSelect && dynamic_cast<TMemo*>(this) == nullptr) SelectAll();
  TWinControl::DoEnter();
}

// Applies the limits for typed input, ReadOnly, NumbersOnly, CharCase and MaxLength, which
// SetSelText does not check. Characters that fail NumbersOnly are skipped and the others are kept.
void TCustomEdit::TypeText(const String& S) {
  if (ReadOnly) return;
  String add;
  for (char c : S) {
    if (NumbersOnly && !(c >= '0' && c <= '9')) continue;
    if (CharCase == ecUpperCase) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (CharCase == ecLowerCase) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    add += c;
  }
  if (MaxLength > 0) {
    // Selected text will be replaced, so its length counts as free: with MaxLength 5, five
    // characters and two selected, there is room for 2.
    int room = MaxLength - (static_cast<int>(text_.size()) - selLength_);
    if (room <= 0) return;
    if (static_cast<int>(add.size()) > room) add.resize(static_cast<size_t>(room));
  }
  if (add.empty()) return;
  // Set before the text changes, because SetSelText leads to OnChange and the handler may look at
  // it.
  Modified = true;
  SetSelText(add);
}

void TCustomEdit::KeyPressDefault(char& Key) {
  if (Key == '\b') {
    if (ReadOnly) return;
    // With nothing selected, the character before the caret is selected and then removed like any
    // selection.
    if (selLength_ == 0 && selStart_ > 0) {
      --selStart_;
      selLength_ = 1;
    }
    if (selLength_ > 0) {
      Modified = true;
      SetSelText("");
    }
    return;
  }
  // Other control characters are dropped. The unsigned cast keeps bytes above 127 from looking
  // negative and being dropped too.
  if (static_cast<unsigned char>(Key) >= 32) TypeText(String(1, Key));
}

void TCustomEdit::KeyDownDefault(Word& Key, TShiftState Shift) {
  int len = static_cast<int>(text_.size());
  auto move = [&](int to) {
    to = std::clamp(to, 0, len);
    // With Shift, one end of the selection stays put. Start 4 and length 2 with a move to 0 give
    // start 0 and length 6; a target at or after the start sets the length from there.
    if (Shift.Contains(ssShift)) {
      int anchor = selStart_;
      int end = selStart_ + selLength_;
      // Extends from the caret end of the selection.
      if (to < anchor) {
        selLength_ = end - to, selStart_ = to;
      } else {
        selLength_ = to - anchor;
      }
    } else {
      selStart_ = to, selLength_ = 0;
    }
  };
  switch (Key) {
    case VK_DELETE:
      if (ReadOnly) return;
      // Without a selection, the character after the caret is taken; at the end of the text
      // nothing happens.
      if (selLength_ == 0 && selStart_ < len) selLength_ = 1;
      if (selLength_ > 0) {
        Modified = true;
        SetSelText("");
      }
      break;
    case VK_LEFT:
      // Without Shift, an existing selection collapses to its left end instead of moving one
      // further; VK_RIGHT does the same at the right end.
      move(selLength_ && !Shift.Contains(ssShift) ? selStart_ : selStart_ - 1);
      break;
    case VK_RIGHT:
      move(selLength_ && !Shift.Contains(ssShift) ? selStart_ + selLength_
                                                  : selStart_ + selLength_ + 1);
      break;
    case VK_HOME:
      move(0);
      break;
    case VK_END:
      move(len);
      break;
    default:
      break;
  }
}

void TCustomEdit::Paint(TCanvas& Canvas) {
  TControl::Paint(Canvas);
  // Masks the drawing alone; text_ keeps the real characters.
  String shown = PasswordChar ? String(text_.size(), PasswordChar) : text_;
  DrawCaption(Canvas, Font(), shown, Rect(2, 0, width_ - 2, height_), DT_NOPREFIX);
}

// ---------------------------------------------------------------- memo

namespace {
// The lines of a memo as a view over its text.
class TMemoStrings : public TStrings {
 public:
  explicit TMemoStrings(TMemo& m) : memo_(m) {}
  int GetCount() const override { return static_cast<int>(Split().size()); }
  String Get(int Index) const override {
    auto v = Split();
    if (Index < 0 || Index >= static_cast<int>(v.size()))
      Error("List index out of bounds (%d)", Index);
    return v[static_cast<size_t>(Index)];
  }
  void Put(int Index, const String& S) override {
    auto v = Split();
    if (Index < 0 || Index >= static_cast<int>(v.size()))
      Error("List index out of bounds (%d)", Index);
    // The edits here follow one pattern: split the text, change the list, join it and set the
    // whole text again, so that even a one-line change goes through SetText.
    v[static_cast<size_t>(Index)] = S;
    Join(v);
  }
  void Insert(int Index, const String& S) override {
    auto v = Split();
    // Index may equal the count here, which appends; Put and Delete need an existing line.
    if (Index < 0 || Index > static_cast<int>(v.size()))
      Error("List index out of bounds (%d)", Index);
    v.insert(v.begin() + Index, S);
    Join(v);
  }
  void Delete(int Index) override {
    auto v = Split();
    if (Index < 0 || Index >= static_cast<int>(v.size()))
      Error("List index out of bounds (%d)", Index);
    v.erase(v.begin() + Index);
    Join(v);
  }
  void Clear() override { memo_.SetText(""); }

 private:
  // CRLF, a lone CR and a lone LF each end one line. Empty text has no lines, while "a\r\n" has
  // two, the second one empty.
  std::vector<String> Split() const {
    std::vector<String> v;
    String t = memo_.Text();
    if (t.empty()) return v;
    String cur;
    for (size_t i = 0; i < t.size(); ++i) {
      if (t[i] == '\r' || t[i] == '\n') {
        if (t[i] == '\r' && i + 1 < t.size() && t[i + 1] == '\n') ++i;
        v.push_back(cur);
        cur.clear();
      } else {
        cur += t[i];
      }
    }
    v.push_back(cur);
    return v;
  }
  // Breaks are written as CRLF whatever the text used before.
  void Join(const std::vector<String>& v) {
    String t;
    for (size_t i = 0; i < v.size(); ++i) t += (i ? "\r\n" : "") + v[i];
    memo_.SetText(t);
  }
  // The memo owns this object through lines_, so the reference stays valid for as long as the
  // object is in use.
  TMemo& memo_;
};
}  // namespace

TMemo::TMemo(TComponent* AOwner) : TCustomEdit(AOwner), lines_(new TMemoStrings(*this)) {
  SetBounds(0, 0, 185, 89);
  AutoSelect = false;
}
TMemo::~TMemo() = default;

TPoint TMemo::CaretPos() const {
  int line = 0, col = 0;
  for (int i = 0; i < selStart_ && i < static_cast<int>(text_.size()); ++i) {
    if (text_[static_cast<size_t>(i)] == '\n') {
      ++line;
      col = 0;
    } else if (text_[static_cast<size_t>(i)] != '\r') {
      ++col;
    }
  }
  return {col, line};
}

// The reverse of CaretPos. A column past the end of the line stops before its break, and a line
// past the last one ends at the end of the text.
void TMemo::SetCaretPos(TPoint P) {
  int line = 0, i = 0, n = static_cast<int>(text_.size());
  while (i < n && line < P.Y) {
    if (text_[static_cast<size_t>(i)] == '\n') ++line;
    ++i;
  }
  int col = 0;
  while (i < n && col < P.X && text_[static_cast<size_t>(i)] != '\r' &&
         text_[static_cast<size_t>(i)] != '\n')
    ++i, ++col;
  selStart_ = i, selLength_ = 0;
}

void TMemo::KeyPressDefault(char& Key) {
  // Enter and Tab are control characters, which the inherited method would drop. They go through
  // TypeText, so ReadOnly and MaxLength apply, and a line break uses up two characters.
  if (Key == '\r') {
    if (WantReturns) TypeText("\r\n");
    return;
  }
  if (Key == '\t') {
    if (WantTabs) TypeText("\t");
    return;
  }
  TCustomEdit::KeyPressDefault(Key);
}

// ---------------------------------------------------------------- buttons

TButton::TButton(TComponent* AOwner) : TButtonControl(AOwner) { SetBounds(0, 0, 75, 25); }

void TButton::Click() {
  TButtonControl::Click();
  // Read after the inherited click, so a value changed during that click still counts.
  if (ModalResult != mrNone)
    if (TCustomForm* f = GetParentForm()) f->SetModalResult(ModalResult);
}

void TButton::Paint(TCanvas& Canvas) {
  TControl::Paint(Canvas);
  Canvas.Brush().Color = clGray;
  Canvas.FrameRect(ClientRect());
  if (ShowCaption) DrawCaption(Canvas, Font(), text_, ClientRect(), DT_CENTER);
}

TCustomCheckBox::TCustomCheckBox(TComponent* AOwner) : TButtonControl(AOwner) {
  SetBounds(0, 0, 97, 17);
}

void TCustomCheckBox::SetState(TCheckBoxState V) {
  // Setting the same state again does nothing. A real change calls Click, whether it comes from
  // the user or from code.
  if (state_ == V) return;
  state_ = V;
  Click();
}

void TCustomCheckBox::Toggle() {
  switch (state_) {
    case cbUnchecked:
      // With AllowGrayed the cycle is unchecked, grayed, checked; without it, the grayed step is
      // left out.
      SetState(AllowGrayed ? cbGrayed : cbChecked);
      break;
    case cbGrayed:
      SetState(cbChecked);
      break;
    case cbChecked:
      SetState(cbUnchecked);
      break;
  }
}

void TCustomCheckBox::ActionChange(TBasicAction* Sender) {
  TButtonControl::ActionChange(Sender);
  // Writes state_ directly, because SetState would call Click for a change that came from the
  // action.
  if (auto a = dynamic_cast<TCustomAction*>(Sender))
    state_ = a->Checked() ? cbChecked : cbUnchecked;
}

void TCustomCheckBox::Paint(TCanvas& Canvas) {
  TControl::Paint(Canvas);
  // Centres the 13-pixel box: a height of 17 gives a top of 2.
  int top = (height_ - 13) / 2;
  Canvas.Brush().Color = clWhite;
  Canvas.Pen().Color = clGray;
  Canvas.Rectangle(0, top, 13, top + 13);
  if (state_ != cbUnchecked) {
    Canvas.Brush().Color = state_ == cbChecked ? clBlack : clGray;
    Canvas.FillRect(Rect(3, top + 3, 10, top + 10));
  }
  DrawCaption(Canvas, Font(), text_, Rect(17, 0, width_, height_), 0);
}

TRadioButton::TRadioButton(TComponent* AOwner) : TButtonControl(AOwner) {
  SetBounds(0, 0, 113, 17);
}

void TRadioButton::SetChecked(bool V) {
  if (checked_ == V) return;
  checked_ = V;
  // Unchecking ends here. This keeps the calls made for the siblings below from spreading further.
  if (V) {
    if (TWinControl* p = Parent())
      for (int i = 0; i < p->ControlCount(); ++i)
        if (auto r = dynamic_cast<TRadioButton*>(p->Controls(i)); r && r != this)
          r->SetChecked(false);
    // Comes after the siblings are cleared, so a click handler finds a single checked button under
    // this parent.
    Click();
  }
}

void TRadioButton::Paint(TCanvas& Canvas) {
  TControl::Paint(Canvas);
  int top = (height_ - 13) / 2;
  Canvas.Brush().Color = clWhite;
  Canvas.Pen().Color = clGray;
  Canvas.Ellipse(0, top, 13, top + 13);
  if (checked_) {
    Canvas.Brush().Color = clBlack;
    Canvas.Ellipse(4, top + 4, 9, top + 9);
  }
  DrawCaption(Canvas, Font(), text_, Rect(17, 0, width_, height_), 0);
}

TCustomGroupBox::TCustomGroupBox(TComponent* AOwner) : TCustomControl(AOwner) {
  SetBounds(0, 0, 185, 105);
}

void TCustomGroupBox::AdjustClientRect(TRect& R) const {
  TWinControl::AdjustClientRect(R);
  // Leaves room for the frame at the sides and bottom; the larger step at the top is for the
  // caption.
  R.Left += 2, R.Right -= 2, R.Bottom -= 2;
  R.Top += 15;
}

void TCustomGroupBox::Paint(TCanvas& Canvas) {
  TWinControl::Paint(Canvas);
  Canvas.Brush().Color = clSilver;
  // The frame starts 6 pixels down, so the caption drawn at the top sits across its upper edge.
  Canvas.FrameRect(Rect(0, 6, width_, height_));
  Canvas.Font().Assign(&Font());
  Canvas.Brush().Color = Color();
  Canvas.TextOut(8, 0, text_);
}

// ---------------------------------------------------------------- combo box

void TControlItems::Changed() {
  TStringList::Changed();
  // Tells the owning control after the list itself has been updated, so it can read the new count.
  if (changed_) changed_();
}

TCustomComboBox::TCustomComboBox(TComponent* AOwner)
    : TWinControl(AOwner), items_(new TControlItems([this] { ItemsChanged(); })) {
  SetBounds(0, 0, 145, 21);
  SetColor(clWindow);
  TabStop = true;
}
TCustomComboBox::~TCustomComboBox() = default;

void TCustomComboBox::ItemsChanged() {
  // An index past the shortened list is dropped; the text in the edit part is not touched.
  if (itemIndex_ >= items_->Count()) itemIndex_ = -1;
}

void TCustomComboBox::Clear() {
  items_->Clear();
  itemIndex_ = -1;
  // While this is set, TextChanged returns at once, so clearing fires no OnChange.
  settingText_ = true;
  SetText("");
  settingText_ = false;
}

void TCustomComboBox::SetItemIndex(int V) {
  // An index outside the list means no selection, and the edit part is then emptied.
  if (V < 0 || V >= items_->Count()) V = -1;
  itemIndex_ = V;
  // The edit part shows the entry; the write itself fires no OnChange.
  settingText_ = true;
  SetText(V >= 0 ? items_->Get(V) : String());
  settingText_ = false;
}

void TCustomComboBox::TextChanged() {
  if (settingText_) return;
  // Text written by code or typed: the selection follows an exact entry.
  itemIndex_ = items_->IndexOf(text_);
  Fire(OnChange);
}

void TCustomComboBox::KeyPressDefault(char& Key) {
  if (Style == csDropDownList) {
    // Typing selects the first entry starting with the character.
    for (int i = 0; i < items_->Count(); ++i) {
      String s = items_->Get(i);
      if (!s.empty() && std::toupper(static_cast<unsigned char>(s[0])) ==
                            std::toupper(static_cast<unsigned char>(Key))) {
        // If the first match is already selected, the key does nothing: repeated typing does not
        // move to the next match and fires no event.
        if (i != itemIndex_) {
          SetItemIndex(i);
          Click();
          if (OnSelect)
            Fire(OnSelect);
          else
            Fire(OnChange);
        }
        break;
      }
    }
    return;
  }
  // In the other styles typing works at the end of the text. SetText then leads to TextChanged,
  // which looks up the entry and fires OnChange.
  String t = text_;
  if (Key == '\b') {
    if (!t.empty()) t.pop_back();
  } else if (static_cast<unsigned char>(Key) >= 32) {
    if (MaxLength > 0 && static_cast<int>(t.size()) >= MaxLength) return;
    t += Key;
  } else {
    return;
  }
  SetText(t);
}

// Plays a whole drop-down: OnDropDown, then for a new entry Click and either OnSelect or OnChange,
// and finally OnCloseUp. Choosing the current entry again fires just the first and the last.
void TCustomComboBox::UserSelect(int Index) {
  if (Index < 0 || Index >= items_->Count())
    throw EListError("List index out of bounds (" + IntToStr(Index) + ")");
  DroppedDown = true;
  Fire(OnDropDown);
  DroppedDown = false;
  if (Index != itemIndex_) {
    SetItemIndex(Index);
    Click();
    if (OnSelect)
      Fire(OnSelect);
    else
      Fire(OnChange);
  }
  Fire(OnCloseUp);
}

void TCustomComboBox::Paint(TCanvas& Canvas) {
  TControl::Paint(Canvas);
  // Keeps 18 pixels free at the right edge.
  TRect r = Rect(2, 2, width_ - 18, height_ - 2);
  if ((Style == csOwnerDrawFixed || Style == csOwnerDrawVariable) && OnDrawItem) {
    // With no entry selected the handler is not called and the area stays blank.
    if (itemIndex_ >= 0) OnDrawItem(this, itemIndex_, r, TOwnerDrawState{odSelected});
  } else {
    DrawCaption(Canvas, Font(), text_, r, DT_NOPREFIX);
  }
}

// ---------------------------------------------------------------- list box

TCustomListBox::TCustomListBox(TComponent* AOwner)
    : TWinControl(AOwner), items_(new TControlItems([this] { ItemsChanged(); })) {
  SetBounds(0, 0, 121, 97);
  SetColor(clWindow);
  TabStop = true;
}
TCustomListBox::~TCustomListBox() = default;

void TCustomListBox::ItemsChanged() {
  // Keeps one flag per item, so an index checked against Count is also valid for selected_.
  selected_.resize(static_cast<size_t>(items_->Count()), false);
  if (itemIndex_ >= items_->Count()) itemIndex_ = -1;
}

void TCustomListBox::SetItemIndex(int V) {
  if (V < 0 || V >= items_->Count()) V = -1;
  itemIndex_ = V;
  // In single selection the old flag goes; with MultiSelect the new item is added to those already
  // selected.
  if (!MultiSelect) std::fill(selected_.begin(), selected_.end(), false);
  if (V >= 0) selected_[static_cast<size_t>(V)] = true;
}

bool TCustomListBox::Selected(int Index) const {
  if (Index < 0 || Index >= items_->Count())
    throw EListError("List index out of bounds (" + IntToStr(Index) + ")");
  // Single selection is judged by itemIndex_, multiple selection by the flags, so the two can
  // differ.
  if (!MultiSelect) return Index == itemIndex_;
  return selected_[static_cast<size_t>(Index)];
}

void TCustomListBox::SetSelected(int Index, bool V) {
  if (Index < 0 || Index >= items_->Count())
    throw EListError("List index out of bounds (" + IntToStr(Index) + ")");
  if (!MultiSelect) {
    if (V)
      SetItemIndex(Index);
    else if (Index == itemIndex_)
      SetItemIndex(-1);
    return;
  }
  selected_[static_cast<size_t>(Index)] = V;
}

int TCustomListBox::SelCount() const {
  // -1 tells the caller that counting does not apply to single selection.
  if (!MultiSelect) return -1;
  return static_cast<int>(std::count(selected_.begin(), selected_.end(), true));
}

void TCustomListBox::ClearSelection() {
  std::fill(selected_.begin(), selected_.end(), false);
  itemIndex_ = -1;
}

void TCustomListBox::SelectAll() {
  if (MultiSelect) std::fill(selected_.begin(), selected_.end(), true);
}

TRect TCustomListBox::ItemRect(int Index) const {
  // Relative to the first visible item: with TopIndex 2 and ItemHeight 16, item 5 starts at 48.
  // Items above TopIndex get a negative top.
  int top = (Index - TopIndex) * ItemHeight;
  return Rect(0, top, ClientWidth(), top + ItemHeight);
}

int TCustomListBox::ItemAtPos(TPoint P) const {
  if (P.X < 0 || P.X >= ClientWidth() || P.Y < 0) return -1;
  // The reverse of ItemRect: y = 50 in that same setting gives 2 + 3 = 5. The lower limit of 1
  // prevents a division by zero.
  int i = TopIndex + P.Y / std::max(1, ItemHeight);
  return i < items_->Count() ? i : -1;
}

void TCustomListBox::UserSelect(int Index) {
  if (Index < 0 || Index >= items_->Count())
    throw EListError("List index out of bounds (" + IntToStr(Index) + ")");
  if (MultiSelect) {
    // SetItemIndex would merely add to a multiple selection, so the flags are cleared first.
    std::fill(selected_.begin(), selected_.end(), false);
    selected_[static_cast<size_t>(Index)] = true;
  }
  SetItemIndex(Index);
  Click();
}

void TCustomListBox::DrawItem(TCanvas& Canvas, int Index, const TRect& R, TOwnerDrawState State) {
  // In an owner-draw style the handler replaces the whole drawing, background included; without a
  // handler the standard drawing is used.
  if (Style != lbStandard && OnDrawItem) {
    OnDrawItem(this, Index, R, State);
    return;
  }
  bool sel = State.Contains(odSelected);
  Canvas.Brush().Color = sel ? clHighlight : Color();
  Canvas.FillRect(R);
  Canvas.Font().Assign(&Font());
  if (sel) Canvas.Font().SetColor(clHighlightText);
  Canvas.Brush().Style = bsClear;
  Canvas.TextOut(R.Left + 2, R.Top, items_->Get(Index));
  Canvas.Brush().Style = bsSolid;
}

void TCustomListBox::Paint(TCanvas& Canvas) {
  TControl::Paint(Canvas);
  for (int i = TopIndex; i < items_->Count(); ++i) {
    TRect r = ItemRect(i);
    // The first item that starts below the control ends the loop, so long lists cost no more than
    // their visible part.
    if (r.Top >= height_) break;
    PaintItem(Canvas, i, r);
  }
}

void TCustomListBox::PaintItem(TCanvas& Canvas, int Index, const TRect& R) {
  if (Index < 0 || Index >= items_->Count()) return;
  TOwnerDrawState st;
  if ((MultiSelect && selected_[static_cast<size_t>(Index)]) ||
      (!MultiSelect && Index == itemIndex_))
    st.Include(odSelected);
  if (Index == itemIndex_ && Focused()) st.Include(odFocused);
  // Owner-draw handlers draw on Canvas(), which is this painting's canvas meanwhile.
  DrawOn(Canvas, [&] {
    Canvas.Brush().Color = Color();
    Canvas.Font().Assign(&Font());
    DrawItem(Canvas, Index, R, st);
  });
}

// ---------------------------------------------------------------- check list box

void TCheckListBox::Fit() {
  // Both lists are brought to the item count just before a write. Reading copes with shorter lists
  // and takes missing entries as unchecked and enabled.
  states_.resize(static_cast<size_t>(items_->Count()), cbUnchecked);
  disabled_.resize(static_cast<size_t>(items_->Count()), false);
}

TCheckBoxState TCheckListBox::State(int Index) const {
  if (Index < 0 || Index >= items_->Count())
    throw EListError("List index out of bounds (" + IntToStr(Index) + ")");
  return static_cast<size_t>(Index) < states_.size() ? states_[static_cast<size_t>(Index)]
                                                     : cbUnchecked;
}

void TCheckListBox::SetState(int Index, TCheckBoxState V) {
  // Called for its range check alone, which throws before anything is resized.
  State(Index);
  Fit();
  states_[static_cast<size_t>(Index)] = V;
}

bool TCheckListBox::ItemEnabled(int Index) const {
  State(Index);
  return static_cast<size_t>(Index) >= disabled_.size() || !disabled_[static_cast<size_t>(Index)];
}

void TCheckListBox::SetItemEnabled(int Index, bool V) {
  State(Index);
  Fit();
  // Stored the other way round, so the default false means enabled.
  disabled_[static_cast<size_t>(Index)] = !V;
}

void TCheckListBox::UserToggleCheck(int Index) {
  if (!ItemEnabled(Index)) return;
  TCheckBoxState s = State(Index);
  SetState(Index, s == cbUnchecked ? (AllowGrayed ? cbGrayed : cbChecked)
                  : s == cbGrayed  ? cbChecked
                                   : cbUnchecked);
  // Fired for user toggles only, after the new state is stored; SetState fires nothing itself.
  Fire(OnClickCheck);
}

void TCheckListBox::DrawItem(TCanvas& Canvas, int Index, const TRect& R, TOwnerDrawState State) {
  if (Checked(Index)) State.Include(odChecked);
  TRect text = R;
  text.Left += 16;
  Canvas.Brush().Color = Color();
  Canvas.FillRect(Rect(R.Left, R.Top, R.Left + 16, R.Bottom));
  Canvas.Brush().Color = clGray;
  Canvas.FrameRect(Rect(R.Left + 1, R.Top + 1, R.Left + 12, R.Top + 12));
  if (Checked(Index)) {
    Canvas.Brush().Color = clBlack;
    Canvas.FillRect(Rect(R.Left + 3, R.Top + 3, R.Left + 10, R.Top + 10));
  }
  // The left 16 pixels hold the check mark, and the inherited method, or an owner-draw handler,
  // gets the rest with odChecked added to the state.
  TCustomListBox::DrawItem(Canvas, Index, text, State);
}

// ---------------------------------------------------------------- scroll bar

TScrollBar::TScrollBar(TComponent* AOwner) : TWinControl(AOwner) {
  SetBounds(0, 0, 121, 17);
  TabStop = true;
}

int TScrollBar::Clamp(int v) const {
  // The page has to fit below the maximum: max 100 with PageSize 10 allows positions up to 91. If
  // the page is larger than the range, the position stays at the minimum.
  int hi = PageSize > 0 ? max_ - PageSize + 1 : max_;
  return std::clamp(v, min_, std::max(min_, hi));
}

void TScrollBar::SetParams(int APosition, int AMin, int AMax) {
  if (AMax < AMin) throw EInvalidOperation("Scroll bar property out of range");
  // Stored before clamping, which reads them; a reversed range has already thrown by then, leaving
  // the old values.
  min_ = AMin, max_ = AMax;
  int p = Clamp(APosition);
  // OnChange reports a new position only; a changed range that leaves the position alone is
  // silent.
  if (p != position_) {
    position_ = p;
    Fire(OnChange);
  }
}

void TScrollBar::SetPosition(int V) { SetParams(V, min_, max_); }

void TScrollBar::UserScroll(TScrollCode Code, int Pos) {
  int target = position_;
  switch (Code) {
    case scLineUp:
      target -= SmallChange;
      break;
    case scLineDown:
      target += SmallChange;
      break;
    case scPageUp:
      target -= LargeChange;
      break;
    case scPageDown:
      target += LargeChange;
      break;
    case scPosition:
    case scTrack:
      target = Pos;
      break;
    case scTop:
      target = min_;
      break;
    case scBottom:
      // The clamp below lowers this by the page size, so the handler sees 91 for the example of
      // 100 and 10.
      target = max_;
      break;
    case scEndScroll:
      break;
  }
  target = Clamp(target);
  if (OnScroll && CanFire()) OnScroll(this, Code, target);
  // SetPosition clamps once more and fires OnChange if the position moved. For scEndScroll the
  // target is the current position, so OnScroll runs without a move of its own.
  SetPosition(target);
}

}  // namespace vcl
