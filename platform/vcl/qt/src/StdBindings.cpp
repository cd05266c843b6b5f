// Standard and extended controls: label, edit, memo, button, check box, radio button, group box,
// combo box, list box, check list box, scroll bar, radio group.
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QApplication>

#include <algorithm>
#include <vector>

#include "Bindings.h"
#include "ModelDrawnItems.h"
#include "vcl/ExtCtrls.h"
#include "vcl/Forms.h"
#include "vcl/StdCtrls.h"
#include "vcl/UserInput.h"

namespace vclqt {

namespace {

// "&File" shows as "File" where Qt takes the text literally; "&&" is one '&'.
QString StripAccel(const vcl::String& S) {
  // The character after an '&' is copied without being examined, which is how "&&" yields one '&'
  // and "&&&x" yields "&x". An '&' at the very end has nothing to mark and stays.
  vcl::String out;
  for (size_t i = 0; i < S.size(); ++i) {
    if (S[i] == '&' && i + 1 < S.size()) {
      ++i;
    }
    out += S[i];
  }
  return ToQt(out);
}

// Gives only the horizontal half of a Qt alignment; the caller adds the vertical flag.
Qt::Alignment QtAlign(vcl::TAlignment a) {
  switch (a) {
    case vcl::taRightJustify:
      return Qt::AlignRight;
    case vcl::taCenter:
      return Qt::AlignHCenter;
    default:
      return Qt::AlignLeft;
  }
}

// Memo text uses CR LF between lines; Qt's plain text LF.
QString MemoToQt(const vcl::String& S) {
  // Drops a CR only when an LF follows directly, so "a\r\nb" becomes "a\nb" while a lone CR is
  // kept.
  vcl::String t;
  for (size_t i = 0; i < S.size(); ++i)
    if (!(S[i] == '\r' && i + 1 < S.size() && S[i + 1] == '\n')) t += S[i];
  return ToQt(t);
}
vcl::String MemoFromQt(const QString& S) {
  // The reverse of MemoToQt: a CR goes in before each LF, so "a\nb" becomes "a\r\nb".
  vcl::String t;
  for (char c : FromQt(S)) {
    if (c == '\n') t += '\r';
    t += c;
  }
  return t;
}

// Rebuilds the entries only when the count or a text differs. A rebuild loses the current index,
// so the caller must set the index afterwards.
void SetItems(QComboBox* box, const vcl::TStrings& items) {
  bool same = box->count() == items.Count();
  for (int i = 0; same && i < items.Count(); ++i) same = box->itemText(i) == ToQt(items[i]);
  if (same) return;
  box->clear();
  for (int i = 0; i < items.Count(); ++i) box->addItem(ToQt(items[i]));
}

// Same comparison for a list widget; returns true when the rows were rebuilt, which also discards
// current row and selection.
bool SetItems(QListWidget* list, const vcl::TStrings& items) {
  bool same = list->count() == items.Count();
  for (int i = 0; same && i < items.Count(); ++i) same = list->item(i)->text() == ToQt(items[i]);
  if (same) return false;
  list->clear();
  for (int i = 0; i < items.Count(); ++i) list->addItem(ToQt(items[i]));
  return true;
}

// ---------------------------------------------------------------- label

class TLabelBinding : public TBinding {
 public:
  explicit TLabelBinding(vcl::TCustomLabel* L)
      : TBinding(L, new QLabel, MappingKind::Widget), label_(L) {}

 protected:
  // Each value is compared before it is set, so a repeated copy of an unchanged label causes no
  // new layout or repaint.
  void CopyValues() override {
    auto* w = static_cast<QLabel*>(Widget());
    // With ShowAccelChar off, an '&' in the caption is ordinary text and must stay visible.
    QString t = label_->ShowAccelChar ? StripAccel(label_->Caption()) : ToQt(label_->Caption());
    if (w->text() != t) w->setText(t);
    Qt::Alignment v = label_->Layout == vcl::tlCenter   ? Qt::AlignVCenter
                      : label_->Layout == vcl::tlBottom ? Qt::AlignBottom
                                                        : Qt::AlignTop;
    // Qt keeps both directions in one value, so horizontal and vertical flags are combined before
    // comparing and setting.
    if (w->alignment() != (QtAlign(label_->Alignment) | v))
      w->setAlignment(QtAlign(label_->Alignment) | v);
    if (w->wordWrap() != label_->WordWrap) w->setWordWrap(label_->WordWrap);
  }
  bool FilterEvent(QObject* Target, QEvent* Event) override {
    // QLabel has no clicked signal, so the click is taken from the release of the left button. The
    // event still goes on to the base filter.
    if (Target == Widget() && Event->type() == QEvent::MouseButtonRelease &&
        static_cast<QMouseEvent*>(Event)->button() == Qt::LeftButton) {
      auto* l = label_;
      User([l] { vcl::user::Click(*l); });
    }
    return TBinding::FilterEvent(Target, Event);
  }

 private:
  vcl::TCustomLabel* label_;
};

// ---------------------------------------------------------------- edit

// Keys typed into the edit go to the model, which edits its text (MaxLength, ReadOnly,
// CharCase, NumbersOnly) and fires KeyDown, KeyPress, OnChange and KeyUp in its order; the
// result is copied back. Text that arrives otherwise (paste, input method, undo) is written to
// the model as a whole.
class TEditBinding : public TBinding {
 public:
  explicit TEditBinding(vcl::TCustomEdit* E)
      : TBinding(E, new QLineEdit, MappingKind::Widget), edit_(E) {
    auto* w = static_cast<QLineEdit*>(Widget());
    // textEdited reports only the user's edits, not setText, so text copied from the model does
    // not come back as an edit. Keys handled in FilterEvent never reach the line edit and do not
    // arrive here either.
    QObject::connect(w, &QLineEdit::textEdited, w, [this](const QString& t) {
      auto* e = edit_;
      vcl::String v = FromQt(t);
      User([e, v] {
        e->SetText(v);
        e->Modified = true;
      });
    });
  }

 protected:
  void CopyValues() override {
    auto* w = static_cast<QLineEdit*>(Widget());
    QString t = ToQt(edit_->Text());
    // setText moves the caret to the end, so the model's caret is copied along with new text. When
    // the text is equal, the caret on the screen is left alone.
    if (w->text() != t) {
      w->setText(t);
      CopySelection();
    }
    if (w->isReadOnly() != edit_->ReadOnly) w->setReadOnly(edit_->ReadOnly);
    // PasswordChar acts only as a switch here: whatever character it holds, Qt shows its own mask.
    auto echo = edit_->PasswordChar ? QLineEdit::Password : QLineEdit::Normal;
    if (w->echoMode() != echo) w->setEchoMode(echo);
    // A MaxLength of 0 or less means no limit in the model. It is mapped to 32767, the default
    // maximum of QLineEdit.
    int max = edit_->MaxLength > 0 ? edit_->MaxLength : 32767;
    if (w->maxLength() != max) w->setMaxLength(max);
  }
  // Returning true keeps the key from Qt, and returning false lets the line edit handle it. Press
  // and release take the same path, so the model sees both halves of a key it is given.
  bool FilterEvent(QObject* Target, QEvent* Event) override {
    if (Target == Widget() &&
        (Event->type() == QEvent::KeyPress || Event->type() == QEvent::KeyRelease)) {
      auto* ke = static_cast<QKeyEvent*>(Event);
      // Tab moves the focus as Qt does; shortcuts with Ctrl (copy, paste, undo) stay Qt's.
      if (ke->key() == Qt::Key_Tab || ke->key() == Qt::Key_Backtab) return false;
      // Ctrl with Left or Right is the exception among the Ctrl keys and goes to the model like a
      // plain key.
      if ((ke->modifiers() & Qt::ControlModifier) && ke->key() != Qt::Key_Left &&
          ke->key() != Qt::Key_Right)
        return false;
      auto* w = static_cast<QLineEdit*>(Widget());
      auto* e = edit_;
      // selectionStart is -1 without a selection, so the caret position is used then. With "ell"
      // selected in "hello", start is 1 and length is 3.
      int start = w->hasSelectedText() ? w->selectionStart() : w->cursorPosition();
      int length = w->hasSelectedText() ? int(w->selectedText().size()) : 0;
      // The model's handlers may destroy the control, and the result says whether it may still be
      // used. The caret is read before this call because the handlers may change the widget.
      bool alive = User([&] {
        if (Event->type() == QEvent::KeyPress) {
          // Focus first (OnEnter, AutoSelect), then the caret the user sees on the screen.
          vcl::user::Focus(*e);
          // Start comes before length, since setting SelStart in the VCL collapses the selection.
          // On a key release neither is written, so the position the model reached on the press
          // stands.
          e->SetSelStart(start);
          e->SetSelLength(length);
        }
        RouteKeyToModel(e, Event);
      });
      if (alive) {
        QSignalBlocker block(w);
        // CopyValues moves the caret only when the text changes, so keys that merely move the
        // caret need this copy.
        CopySelection();
      }
      // Qt must not see the key as well, or the line edit would insert the character a second
      // time.
      return true;
    }
    return TBinding::FilterEvent(Target, Event);
  }

 private:
  void CopySelection() {
    auto* w = static_cast<QLineEdit*>(Widget());
    // The else branch also clears an old selection, because setCursorPosition deselects.
    if (edit_->SelLength() > 0)
      w->setSelection(edit_->SelStart(), edit_->SelLength());
    else
      w->setCursorPosition(edit_->SelStart());
  }
  vcl::TCustomEdit* edit_;
};

// ---------------------------------------------------------------- memo

class TMemoBinding : public TBinding {
 public:
  explicit TMemoBinding(vcl::TMemo* M)
      : TBinding(M, new QPlainTextEdit, MappingKind::Widget), memo_(M) {
    auto* w = static_cast<QPlainTextEdit*>(Widget());
    // Signals are blocked while the model's text is copied, so this is the user's edit.
    QObject::connect(w, &QPlainTextEdit::textChanged, w, [this, w] {
      auto* m = memo_;
      vcl::String v = MemoFromQt(w->toPlainText());
      // textChanged does not tell who made the change, so the text is compared with the model's.
      // Equal text is not written again.
      if (v != m->Text())
        User([m, v] {
          m->SetText(v);
          m->Modified = true;
        });
    });
  }

 protected:
  void CopyValues() override {
    auto* w = static_cast<QPlainTextEdit*>(Widget());
    QString t = MemoToQt(memo_->Text());
    // setPlainText resets the caret and the undo history, so it runs only on a real difference.
    // Both sides of the comparison use LF line ends.
    if (w->toPlainText() != t) w->setPlainText(t);
    if (w->isReadOnly() != memo_->ReadOnly) w->setReadOnly(memo_->ReadOnly);
    auto wrap = memo_->WordWrap ? QPlainTextEdit::WidgetWidth : QPlainTextEdit::NoWrap;
    if (w->lineWrapMode() != wrap) w->setLineWrapMode(wrap);
  }

 private:
  vcl::TMemo* memo_;
};

// ---------------------------------------------------------------- buttons

// Push, check and radio buttons: the Qt button's click is the user's click on the model
// (MouseDown, the click or toggle, MouseUp); caption and state come from the model.
template <class Model, class Qt_>
class TButtonLikeBinding : public TBinding {
 public:
  explicit TButtonLikeBinding(Model* M) : TBinding(M, new Qt_, MappingKind::Widget), model_(M) {
    auto* w = static_cast<Qt_*>(Widget());
    // clicked comes from a mouse or keyboard click but not from setChecked or setCheckState, so
    // copying the model's state does not turn into another click.
    QObject::connect(w, &QAbstractButton::clicked, w, [this] {
      auto* m = model_;
      User([m] { vcl::user::Click(*m); });
    });
  }

 protected:
  // Text is common to the three kinds and copied here; what differs between them is left to
  // ShownText and CopyState.
  void CopyValues() override {
    auto* w = static_cast<Qt_*>(Widget());
    QString t = ShownText();
    if (w->text() != t) w->setText(t);
    CopyState(w);
  }
  virtual QString ShownText() const { return ToQt(model_->Caption()); }
  // Brings the Qt button's own state in line with the model. Qt has already toggled a checkable
  // button when it is clicked, so this is where the model's answer prevails.
  virtual void CopyState(Qt_* w) = 0;
  Model* model_;
};

class TButtonBinding : public TButtonLikeBinding<vcl::TButton, QPushButton> {
 public:
  using TButtonLikeBinding::TButtonLikeBinding;

 protected:
  // The '&' is left in the caption because QPushButton itself reads it as the accelerator mark.
  // With ShowCaption off the text is empty.
  QString ShownText() const override {
    return model_->ShowCaption ? ToQt(model_->Caption()) : QString();
  }
  void CopyState(QPushButton* w) override {
    if (w->isDefault() != model_->Default) w->setDefault(model_->Default);
  }
};

class TCheckBoxBinding : public TButtonLikeBinding<vcl::TCustomCheckBox, QCheckBox> {
 public:
  using TButtonLikeBinding::TButtonLikeBinding;

 protected:
  void CopyState(QCheckBox* w) override {
    if (w->isTristate() != model_->AllowGrayed) w->setTristate(model_->AllowGrayed);
    Qt::CheckState s = model_->State() == vcl::cbChecked  ? Qt::Checked
                       : model_->State() == vcl::cbGrayed ? Qt::PartiallyChecked
                                                          : Qt::Unchecked;
    if (w->checkState() != s) w->setCheckState(s);
  }
};

class TRadioButtonBinding : public TButtonLikeBinding<vcl::TRadioButton, QRadioButton> {
 public:
  explicit TRadioButtonBinding(vcl::TRadioButton* R) : TButtonLikeBinding(R) {
    // The model unchecks the siblings; Qt's own exclusivity would do it a second time.
    static_cast<QRadioButton*>(Widget())->setAutoExclusive(false);
  }

 protected:
  void CopyState(QRadioButton* w) override {
    // Without exclusivity, a click on a checked Qt radio button unchecks it. This copy checks it
    // again when the model still has it checked.
    if (w->isChecked() != model_->Checked()) w->setChecked(model_->Checked());
  }
};

class TGroupBoxBinding : public TBinding {
 public:
  // Takes a plain TControl because only the caption is needed, which lets the radio group binding
  // build on it.
  explicit TGroupBoxBinding(vcl::TControl* G) : TBinding(G, new QGroupBox, MappingKind::Widget) {}

 protected:
  void CopyValues() override {
    auto* w = static_cast<QGroupBox*>(Widget());
    QString t = ToQt(Control()->Caption());
    if (w->title() != t) w->setTitle(t);
  }
};

// Radio group: one Qt radio button per item, in Columns columns below the caption.
class TRadioGroupBinding : public TGroupBoxBinding {
 public:
  explicit TRadioGroupBinding(vcl::TCustomRadioGroup* G) : TGroupBoxBinding(G), group_(G) {}

 protected:
  // The order matters: caption, then the buttons, then their places, then the checked state, since
  // each step works on the buttons the step before has left.
  void CopyValues() override {
    TGroupBoxBinding::CopyValues();
    auto* w = Widget();
    const vcl::TStrings& items = group_->Items();
    bool same = int(buttons_.size()) == items.Count();
    for (int i = 0; same && i < items.Count(); ++i)
      same = buttons_[size_t(i)]->text() == StripAccel(items[i]);
    // Each button keeps its item index in its click handler, so a changed list is rebuilt as a
    // whole instead of being patched.
    if (!same) {
      for (auto* b : buttons_) delete b;
      buttons_.clear();
      for (int i = 0; i < items.Count(); ++i) {
        auto* b = new QRadioButton(StripAccel(items[i]), w);
        // The model decides which item is checked. Qt's exclusivity would also refuse to uncheck
        // the last checked button, which an ItemIndex of -1 requires.
        b->setAutoExclusive(false);
        QObject::connect(b, &QRadioButton::clicked, b, [this, i] {
          auto* g = group_;
          User([g, i] { vcl::user::Select(*g, i); });
        });
        buttons_.push_back(b);
        // A child added to a parent that is already visible stays hidden until it is shown
        // explicitly.
        b->show();
      }
      // An all-zero key can never match, because the column count in a real key is at least 1. New
      // buttons therefore always get their places below.
      layoutKey_ = {};
    }
    int cols = std::max(1, group_->Columns);
    // Geometry depends on width, height and columns, plus the item count, which is covered by the
    // reset after a rebuild. While the key is unchanged the layout is skipped.
    std::array<int, 3> key{group_->Width(), group_->Height(), cols};
    if (key != layoutKey_) {
      layoutKey_ = key;
      int n = int(buttons_.size());
      // Rounds up: 5 items in 2 columns give (5 + 1) / 2 = 3 rows.
      int rows = (n + cols - 1) / cols;
      // For a group of 200 by 100 with 2 columns, h is 100 - 16 - 4 = 80 and each column is (200 -
      // 16) / 2 = 92 wide. The max calls keep a very small group from giving negative sizes.
      int top = 16, h = std::max(0, group_->Height() - top - 4);
      int colW = std::max(0, (group_->Width() - 16) / cols);
      for (int i = 0; i < n; ++i) {
        // Items fill a column from top to bottom before the next one starts. With 3 rows of height
        // 80 / 3 = 26, item 4 lands in column 1, row 1, at x = 8 + 92 = 100 and y = 16 + 26 = 42.
        int col = i / std::max(1, rows), row = i % std::max(1, rows);
        int rowH = rows ? h / rows : h;
        // A button is at least 16 high even when the rows are closer together, so buttons overlap
        // in a group that is too low.
        buttons_[size_t(i)]->setGeometry(8 + col * colW, top + row * rowH, colW,
                                         std::max(16, rowH));
      }
    }
    for (int i = 0; i < int(buttons_.size()); ++i) {
      QSignalBlocker block(buttons_[size_t(i)]);
      // An ItemIndex of -1 matches no button and leaves them all unchecked.
      buttons_[size_t(i)]->setChecked(i == group_->ItemIndex());
    }
  }

 private:
  vcl::TCustomRadioGroup* group_;
  // One button per item, in item order. The Qt group box is their parent; this vector only refers
  // to them.
  std::vector<QRadioButton*> buttons_;
  // Width, height and column count of the last layout.
  std::array<int, 3> layoutKey_{};
};

// ---------------------------------------------------------------- combo box

class TComboBinding : public TBinding {
 public:
  explicit TComboBinding(vcl::TCustomComboBox* C)
      : TBinding(C, new QComboBox, MappingKind::Widget), combo_(C) {
    auto* w = static_cast<QComboBox*>(Widget());
    // activated reports only a choice by the user, also when the current entry is chosen again;
    // setCurrentIndex does not cause it.
    QObject::connect(w, &QComboBox::activated, w, [this](int index) {
      auto* c = combo_;
      // The index comes from Qt's copy of the list, so it is checked against the model's items,
      // which may have changed since the last copy.
      if (index >= 0 && index < c->Items().Count())
        User([c, index] { vcl::user::Select(*c, index); });
    });
  }

 protected:
  void CopyValues() override {
    auto* w = static_cast<QComboBox*>(Widget());
    bool editable = combo_->Style == vcl::csDropDown || combo_->Style == vcl::csSimple;
    // setEditable(true) creates a new line edit, so the connection is made at each switch.
    // Switching back deletes that line edit and the connection with it.
    if (w->isEditable() != editable) {
      w->setEditable(editable);
      if (editable) {
        QObject::connect(w->lineEdit(), &QLineEdit::textEdited, w, [this](const QString& t) {
          auto* c = combo_;
          vcl::String v = FromQt(t);
          User([c, v] { c->SetText(v); });
        });
      }
    }
    // Entries come before the index: rebuilding them loses the index, and adding to an empty combo
    // box makes the first entry current even when the model's ItemIndex is -1.
    SetItems(w, combo_->Items());
    if (w->currentIndex() != combo_->ItemIndex()) w->setCurrentIndex(combo_->ItemIndex());
    if (editable) {
      // Copied after the index, because selecting an entry puts its text into the line edit. Typed
      // text that matches no entry would be lost in the other order.
      QString t = ToQt(combo_->Text());
      if (w->lineEdit()->text() != t) {
        QSignalBlocker block(w->lineEdit());
        w->lineEdit()->setText(t);
      }
    }
    if (w->maxVisibleItems() != std::max(1, combo_->DropDownCount))
      w->setMaxVisibleItems(std::max(1, combo_->DropDownCount));
  }

 private:
  vcl::TCustomComboBox* combo_;
};

// ---------------------------------------------------------------- list boxes

// Entries of an owner-drawn list box (OnDrawItem draws them) are painted by the model, one
// entry picture at a time (PaintItem), and copied to the screen. Other lists (and check lists,
// whose boxes Qt draws) are Qt's own.
class TListDrawDelegate : public QStyledItemDelegate {
 public:
  // The view is the delegate's Qt parent and deletes it. The function given to entries_ is how a
  // row's picture is drawn by the model.
  TListDrawDelegate(vcl::TCustomListBox* List, QListWidget* View)
      : QStyledItemDelegate(View),
        list_(List),
        view_(View),
        entries_(List, [List](vcl::TCanvas& C, const int& Row, const vcl::TRect& R) {
          List->PaintItem(C, Row, R);
        }) {}

  // Asked anew at each use, so a list that changes its drawing style at run time switches over
  // without a new delegate.
  bool Active() const { return list_->OwnerDrawn() && !dynamic_cast<vcl::TCheckListBox*>(list_); }

  void paint(QPainter* P, const QStyleOptionViewItem& Option,
             const QModelIndex& Index) const override {
    if (!Active()) return QStyledItemDelegate::paint(P, Option, Index);
    const QImage& img = entries_.Picture(Index.row(), Option.rect.size());
    // A null picture draws nothing, leaving what the view has painted behind the row.
    if (!img.isNull()) P->drawImage(Option.rect.topLeft(), img);
  }

  QSize sizeHint(const QStyleOptionViewItem& Option, const QModelIndex& Index) const override {
    QSize s = QStyledItemDelegate::sizeHint(Option, Index);
    // Only the height comes from the model; the width stays Qt's. An ItemHeight of 0 or less
    // becomes 1, so a row never vanishes.
    if (Active()) s.setHeight(std::max(1, list_->ItemHeight));
    return s;
  }

  // Paints the entries in sight through the model again; true when the screen must repaint.
  bool Refresh() {
    // Pictures kept from a time when the list was owner-drawn are dropped here; the result tells
    // the caller whether to repaint.
    if (!Active()) return entries_.Clear();
    std::vector<std::pair<int, QSize>> shown;
    for (int r = 0; r < view_->count(); ++r) {
      QRect rect = view_->visualItemRect(view_->item(r));
      // Painting a row runs the program's drawing code, so only rows that touch the viewport are
      // passed on. Both rectangles are in viewport coordinates.
      if (!rect.isEmpty() && rect.intersects(view_->viewport()->rect()))
        shown.push_back({r, rect.size()});
    }
    return entries_.Refresh(shown);
  }

 private:
  vcl::TCustomListBox* list_;
  QListWidget* view_;
  // Mutable because Qt declares paint const, while fetching a picture may change this store.
  mutable TModelDrawnItems<int> entries_;
};

class TListBoxBinding : public TBinding {
 public:
  explicit TListBoxBinding(vcl::TCustomListBox* L)
      : TBinding(L, new QListWidget, MappingKind::Widget), list_(L) {
    auto* w = static_cast<QListWidget*>(Widget());
    delegate_ = new TListDrawDelegate(L, w);
    w->setItemDelegate(delegate_);
    // A click on an entry (also the current one) is the user's selection; the arrow keys move
    // the current entry without a mouse button down.
    QObject::connect(w, &QListWidget::itemClicked, w, [this, w](QListWidgetItem* item) {
      int row = w->row(item);
      auto* l = list_;
      if (row >= 0 && row < l->Items().Count()) User([l, row] { vcl::user::Select(*l, row); });
    });
    QObject::connect(w, &QListWidget::currentRowChanged, w, [this](int row) {
      auto* l = list_;
      // A mouse press changes the current row before itemClicked arrives, so with a button down
      // the selection is left to that signal; otherwise it would run twice. A row equal to
      // ItemIndex is already the model's and is not sent back.
      if (QApplication::mouseButtons() == Qt::NoButton && row >= 0 && row < l->Items().Count() &&
          row != l->ItemIndex())
        User([l, row] { vcl::user::Select(*l, row); });
    });
  }

 protected:
  void CopyValues() override {
    auto* w = static_cast<QListWidget*>(Widget());
    // ExtendedSelect has an effect only together with MultiSelect. The mode is set before any row
    // is selected, since single selection would not hold several rows.
    auto mode = list_->MultiSelect ? (list_->ExtendedSelect ? QAbstractItemView::ExtendedSelection
                                                            : QAbstractItemView::MultiSelection)
                                   : QAbstractItemView::SingleSelection;
    if (w->selectionMode() != mode) w->setSelectionMode(mode);
    SetItems(w, list_->Items());
    // NoUpdate moves the current row without touching the selection, which the loop below sets row
    // by row.
    if (w->currentRow() != list_->ItemIndex())
      w->setCurrentRow(list_->ItemIndex(), QItemSelectionModel::NoUpdate);
    for (int i = 0; i < w->count(); ++i) {
      // Without MultiSelect the selection is simply the row of ItemIndex, so -1 clears it.
      bool sel = list_->MultiSelect ? list_->Selected(i) : i == list_->ItemIndex();
      if (w->item(i)->isSelected() != sel) w->item(i)->setSelected(sel);
    }
    // Comes last, because the rows must exist and have their places before the visible ones can be
    // found.
    if (delegate_->Refresh()) w->viewport()->update();
  }
  vcl::TCustomListBox* list_;
  // Owned by the list widget, which is its Qt parent; setItemDelegate itself takes no ownership.
  TListDrawDelegate* delegate_;
};

class TCheckListBinding : public TListBoxBinding {
 public:
  explicit TCheckListBinding(vcl::TCheckListBox* L) : TListBoxBinding(L), check_(L) {
    auto* w = static_cast<QListWidget*>(Widget());
    // Item changes arrive only from the user: copies run with the signals blocked.
    QObject::connect(w, &QListWidget::itemChanged, w, [this, w](QListWidgetItem* item) {
      int row = w->row(item);
      auto* l = check_;
      // Only the row is passed on, not the state Qt has just set. The model works out its own next
      // state, and CopyValues then writes that over Qt's.
      if (row >= 0 && row < l->Items().Count()) User([l, row] { l->UserToggleCheck(row); });
    });
  }

 protected:
  void CopyValues() override {
    // The base copy runs first because it creates the rows that the loop below adjusts.
    TListBoxBinding::CopyValues();
    auto* w = static_cast<QListWidget*>(Widget());
    for (int i = 0; i < w->count(); ++i) {
      QListWidgetItem* it = w->item(i);
      // The flags are built from nothing, so Qt's defaults for editing and dragging an item are
      // left out. An entry disabled in the model lacks ItemIsEnabled and does not react to the
      // user.
      Qt::ItemFlags f = Qt::ItemIsSelectable | Qt::ItemIsUserCheckable;
      if (check_->ItemEnabled(i)) f |= Qt::ItemIsEnabled;
      if (check_->AllowGrayed) f |= Qt::ItemIsUserTristate;
      if (it->flags() != f) it->setFlags(f);
      Qt::CheckState s = check_->State(i) == vcl::cbChecked  ? Qt::Checked
                         : check_->State(i) == vcl::cbGrayed ? Qt::PartiallyChecked
                                                             : Qt::Unchecked;
      if (it->checkState() != s) it->setCheckState(s);
    }
  }

 private:
  vcl::TCheckListBox* check_;
};

// ---------------------------------------------------------------- scroll bar

// The user's scroll is offered to the model (OnScroll may change or refuse the position) before
// the bar moves: actionTriggered comes before Qt applies the slider position, which is then set
// to the model's answer.
class TScrollBarBinding : public TBinding {
 public:
  explicit TScrollBarBinding(vcl::TScrollBar* S)
      : TBinding(S, new QScrollBar, MappingKind::Widget), bar_(S) {
    auto* w = static_cast<QScrollBar*>(Widget());
    QObject::connect(w, &QScrollBar::actionTriggered, w, [this, w](int action) {
      // Set by each case that goes on; an action without a counterpart returns before it is read.
      vcl::TScrollCode code;
      switch (action) {
        case QAbstractSlider::SliderSingleStepAdd:
          code = vcl::scLineDown;
          break;
        case QAbstractSlider::SliderSingleStepSub:
          code = vcl::scLineUp;
          break;
        case QAbstractSlider::SliderPageStepAdd:
          code = vcl::scPageDown;
          break;
        case QAbstractSlider::SliderPageStepSub:
          code = vcl::scPageUp;
          break;
        case QAbstractSlider::SliderToMinimum:
          code = vcl::scTop;
          break;
        case QAbstractSlider::SliderToMaximum:
          code = vcl::scBottom;
          break;
        case QAbstractSlider::SliderMove:
          code = vcl::scTrack;
          break;
        default:
          return;
      }
      auto* b = bar_;
      // At this moment sliderPosition already holds the position Qt proposes, while value still
      // holds the old one.
      int proposed = w->sliderPosition();
      // When the control did not survive the handler, the widget is left alone. Otherwise the
      // model's position replaces the proposal, and Qt takes it over as the value once this
      // handler returns.
      if (User([b, code, proposed] { b->UserScroll(code, proposed); })) {
        QSignalBlocker block(w);
        w->setSliderPosition(b->Position());
      }
    });
  }

 protected:
  void CopyValues() override {
    auto* w = static_cast<QScrollBar*>(Widget());
    Qt::Orientation o = bar_->Kind == vcl::sbVertical ? Qt::Vertical : Qt::Horizontal;
    if (w->orientation() != o) w->setOrientation(o);
    // The last position is the one where the page still fits: Max 100 and PageSize 10 give 91,
    // covering 91 to 100. If the page is larger than the range, as with Min 0, Max 5 and PageSize
    // 10, top is -4 and the maximum falls back to Min.
    int top = bar_->PageSize > 0 ? bar_->Max() - bar_->PageSize + 1 : bar_->Max();
    if (w->minimum() != bar_->Min() || w->maximum() != std::max(bar_->Min(), top))
      w->setRange(bar_->Min(), std::max(bar_->Min(), top));
    if (w->singleStep() != bar_->SmallChange) w->setSingleStep(bar_->SmallChange);
    // Qt uses one number for the thumb's length and the page step. PageSize takes precedence, and
    // LargeChange serves only when there is no page size.
    int page = bar_->PageSize > 0 ? bar_->PageSize : bar_->LargeChange;
    if (w->pageStep() != page) w->setPageStep(page);
    // Set after the range, because Qt clamps the value to the range in force.
    if (w->value() != bar_->Position()) w->setValue(bar_->Position());
    // The slider position can differ from the value while the user drags, so it is compared
    // separately.
    if (w->sliderPosition() != bar_->Position()) w->setSliderPosition(bar_->Position());
  }

 private:
  vcl::TScrollBar* bar_;
};

}  // namespace

// Ties model classes to the bindings above; each factory gets the binding type and the model type
// its constructor takes.
void RegisterStdMappings(TQtWidgetset& W) {
  W.RegisterBase<vcl::TCustomLabel>("TCustomLabel", Factory<TLabelBinding, vcl::TCustomLabel>());
  W.RegisterBase<vcl::TCustomEdit>("TCustomEdit", Factory<TEditBinding, vcl::TCustomEdit>());
  W.RegisterBase<vcl::TMemo>("TMemo", Factory<TMemoBinding, vcl::TMemo>());
  W.RegisterBase<vcl::TButton>("TButton", Factory<TButtonBinding, vcl::TButton>());
  W.RegisterBase<vcl::TCustomCheckBox>("TCustomCheckBox",
                                       Factory<TCheckBoxBinding, vcl::TCustomCheckBox>());
  W.RegisterBase<vcl::TRadioButton>("TRadioButton",
                                    Factory<TRadioButtonBinding, vcl::TRadioButton>());
  // The model type is TControl here because that is what the TGroupBoxBinding constructor accepts.
  W.RegisterBase<vcl::TCustomGroupBox>("TCustomGroupBox",
                                       Factory<TGroupBoxBinding, vcl::TControl>());
  W.RegisterBase<vcl::TCustomRadioGroup>("TCustomRadioGroup",
                                         Factory<TRadioGroupBinding, vcl::TCustomRadioGroup>());
  W.RegisterBase<vcl::TCustomComboBox>("TCustomComboBox",
                                       Factory<TComboBinding, vcl::TCustomComboBox>());
  W.RegisterBase<vcl::TCustomListBox>("TCustomListBox",
                                      Factory<TListBoxBinding, vcl::TCustomListBox>());
  W.RegisterBase<vcl::TCheckListBox>("TCheckListBox",
                                     Factory<TCheckListBinding, vcl::TCheckListBox>());
  W.RegisterBase<vcl::TScrollBar>("TScrollBar", Factory<TScrollBarBinding, vcl::TScrollBar>());
  // Panels are drawn by the model (bevels, caption) and host their children.
  W.RegisterBase<vcl::TCustomPanel>("TCustomPanel",
                                    [](vcl::TControl* c) -> std::unique_ptr<TBinding> {
                                      return std::make_unique<TPaintedBinding>(c);
                                    });
}

}  // namespace vclqt
