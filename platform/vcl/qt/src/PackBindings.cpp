// Controls of the component packs that need more than their vcl base's mapping: the advanced
// string grid (cells in a small HTML subset, cell clicks), the tab set (a tab bar without
// pages), the toolbar button (a tool button) and the code memo (a text edit whose lines are
// coloured by the memo's styler). Every other pack control derives from a mapped
// vcl class and shows through it.
#include <QMouseEvent>
#include <QTableWidget>
#include <QPlainTextEdit>
#include <QSyntaxHighlighter>
#include <QPixmap>
#include <QTabBar>
#include <QToolButton>
#include <QTreeWidget>

#include "Bindings.h"
#include "GridBinding.h"
#include "packs/AdvControls.h"
#include "packs/AdvGrid.h"
#include "packs/AdvMemo.h"
#include "packs/AdvToolBar.h"
#include "packs/ElTree.h"
#include "vcl/UserInput.h"

namespace vclqt {

namespace {

// Cells show the text a user reads (tags dropped); clicks are the grid's own cell clicks
// (OnSelectCell, OnClickCell, OnClick; Ctrl toggles a row in multi-row selection).
class TAdvGridBinding : public TStringGridBinding {
 public:
  explicit TAdvGridBinding(packs::TAdvStringGrid* G) : TStringGridBinding(G), adv_(G) {}

 protected:
  QString CellText(int ACol, int ARow) const override {
    return ToQt(adv_->StrippedCells(ACol, ARow));
  }
  void UserCell(int ACol, int ARow, vcl::TShiftState Shift) override {
    adv_->UserClickCell(ACol, ARow, Shift);
  }
  void UserDblCell(int ACol, int ARow) override { adv_->UserDblClickCell(ACol, ARow); }

  // A left-button release over a cell reaches the model's grid at the same point of that cell,
  // so a release over a link is a click on it.
  bool FilterEvent(QObject* Target, QEvent* Event) override {
    auto* w = static_cast<QTableWidget*>(Widget());
    if (Target == w->viewport() && Event->type() == QEvent::MouseButtonRelease && !sizing_) {
      auto* me = static_cast<QMouseEvent*>(Event);
      const QPoint p = me->position().toPoint();
      const QModelIndex at = w->indexAt(p);
      if (me->button() == Qt::LeftButton && at.isValid()) {
        const QRect cell = w->visualRect(at);
        const vcl::TRect r = adv_->CellRect(at.column(), at.row());
        if (r.Width() > 0 && r.Height() > 0) {
          const int mx = r.Left + p.x() - cell.left(), my = r.Top + p.y() - cell.top();
          auto* g = adv_;
          const auto shift = MouseShift(me->modifiers(), me->buttons());
          User([g, shift, mx, my] { vcl::DeliverMouseUp(*g, vcl::mbLeft, shift, mx, my); });
          return true;
        }
      }
    }
    return TStringGridBinding::FilterEvent(Target, Event);
  }

 private:
  packs::TAdvStringGrid* adv_;
};

// The tab set's tabs; a click is offered to the model (OnChanging may refuse) before the tab
// changes, as on the page control.
class TTabSetBinding : public TBinding {
 public:
  explicit TTabSetBinding(packs::TAdvTabSet* T)
      : TBinding(T, new QTabBar, MappingKind::Widget), tabs_(T) {}

 protected:
  void CopyValues() override {
    auto* w = static_cast<QTabBar*>(Widget());
    const vcl::TStringList& t = tabs_->Tabs();
    bool same = w->count() == t.Count();
    for (int i = 0; same && i < t.Count(); ++i) same = w->tabText(i) == ToQt(t[i]);
    if (!same) {
      while (w->count() > 0) w->removeTab(0);
      for (int i = 0; i < t.Count(); ++i) w->addTab(ToQt(t[i]));
    }
    if (w->currentIndex() != tabs_->TabIndex()) w->setCurrentIndex(tabs_->TabIndex());
  }
  bool FilterEvent(QObject* Target, QEvent* Event) override {
    auto* w = static_cast<QTabBar*>(Widget());
    if (Target == w && (Event->type() == QEvent::MouseButtonPress ||
                        Event->type() == QEvent::MouseButtonDblClick)) {
      auto* me = static_cast<QMouseEvent*>(Event);
      int tab = w->tabAt(me->position().toPoint());
      if (me->button() == Qt::LeftButton && tab >= 0 && tab != tabs_->TabIndex()) {
        auto* t = tabs_;
        User([t, tab] { vcl::user::Select(*t, tab); });
      }
      return true;
    }
    if (Target == w && Event->type() == QEvent::Wheel) return true;
    return TBinding::FilterEvent(Target, Event);
  }

 private:
  packs::TAdvTabSet* tabs_;
};

// A toolbar button: its caption, beside the image of its toolbar's image list when it has one;
// down while the model holds it down; a click is the model's click (its action or OnClick).
class TToolBarButtonBinding : public TBinding {
 public:
  explicit TToolBarButtonBinding(packs::TAdvToolBarButton* B)
      : TBinding(B, new QToolButton, MappingKind::Widget), button_(B) {
    auto* w = static_cast<QToolButton*>(Widget());
    w->setAutoRaise(true);
    w->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    QObject::connect(w, &QAbstractButton::clicked, w, [this] {
      auto* b = button_;
      User([b] { vcl::user::Click(*b); });
    });
  }

 protected:
  void CopyValues() override {
    auto* w = static_cast<QToolButton*>(Widget());
    QString t = ToQt(button_->Caption());
    if (w->text() != t) w->setText(t);
    // Qt toggles a checkable button on its own click; the model's Down decides instead.
    const bool checkable = button_->GroupIndex != 0 || button_->Down;
    if (w->isCheckable() != checkable) w->setCheckable(checkable);
    if (w->isChecked() != button_->Down) w->setChecked(button_->Down);
    CopyImage(w);
  }

 private:
  void CopyImage(QToolButton* w) {
    auto* bar = dynamic_cast<packs::TAdvToolBar*>(button_->Parent());
    vcl::TCustomImageList* list = bar ? bar->Images : nullptr;
    vcl::TBitmap bmp;
    QImage image;
    if (list && list->GetBitmap(button_->ImageIndex, bmp)) image = ToQImage(bmp);
    if (image == shown_) return;
    shown_ = image;
    w->setIcon(image.isNull() ? QIcon() : QIcon(QPixmap::fromImage(image)));
    if (!image.isNull()) w->setIconSize(image.size());
  }

  packs::TAdvToolBarButton* button_;
  QImage shown_;
};

QColor MemoColor(vcl::TColor c) {
  c = vcl::ColorToRGB(c);
  return QColor(vcl::GetRValue(c), vcl::GetGValue(c), vcl::GetBValue(c));
}

// Each line's runs as the memo's styler splits it (the model holds the same text).
class TMemoHighlighter : public QSyntaxHighlighter {
 public:
  TMemoHighlighter(QTextDocument* Doc, packs::TAdvMemo* M) : QSyntaxHighlighter(Doc), memo_(M) {}

 protected:
  void highlightBlock(const QString&) override {
    const packs::TAdvCustomMemoStyler* st = memo_->SyntaxStyles;
    if (!st) return;
    for (const packs::TAdvMemoToken& t : memo_->Tokens(currentBlock().blockNumber())) {
      vcl::TColor color;
      vcl::TFontStyles style;
      if (t.Group >= 0) {
        color = st->Groups[static_cast<size_t>(t.Group)].Color;
        style = st->Groups[static_cast<size_t>(t.Group)].Style;
      } else if (t.Group == packs::kMemoNumber) {
        color = st->NumberColor;
        style = st->NumberStyle;
      } else if (t.Group == packs::kMemoComment) {
        color = st->CommentColor;
        style = st->CommentStyle;
      } else {
        continue;
      }
      QTextCharFormat f;
      f.setForeground(MemoColor(color));
      if (style.Contains(vcl::fsBold)) f.setFontWeight(QFont::Bold);
      f.setFontItalic(style.Contains(vcl::fsItalic));
      setFormat(t.Start, t.Length, f);
    }
  }

 private:
  packs::TAdvMemo* memo_;
};

// The code memo: plain text (CR LF lines in the model), its background and border colour, and
// the styler's colours.
class TAdvMemoBinding : public TBinding {
 public:
  explicit TAdvMemoBinding(packs::TAdvMemo* M)
      : TBinding(M, new QPlainTextEdit, MappingKind::Widget), memo_(M) {
    auto* w = static_cast<QPlainTextEdit*>(Widget());
    new TMemoHighlighter(w->document(), M);
    QObject::connect(w, &QPlainTextEdit::textChanged, w, [this, w] {
      auto* m = memo_;
      vcl::String v;
      for (char c : FromQt(w->toPlainText())) {
        if (c == '\n') v += '\r';
        v += c;
      }
      if (v != m->Text()) User([m, v] { m->SetText(v); });
    });
  }

 protected:
  void CopyValues() override {
    auto* w = static_cast<QPlainTextEdit*>(Widget());
    vcl::String plain;
    const vcl::String& text = memo_->Text();
    for (size_t i = 0; i < text.size(); ++i)
      if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) plain += text[i];
    const QString t = ToQt(plain);
    if (w->toPlainText() != t) w->setPlainText(t);
    if (w->isReadOnly() != memo_->ReadOnly) w->setReadOnly(memo_->ReadOnly);
    w->setLineWrapMode(memo_->WordWrap ? QPlainTextEdit::WidgetWidth : QPlainTextEdit::NoWrap);
    const QString sheet =
        QString("QPlainTextEdit { background: %1; border: 2px solid %2; }")
            .arg(MemoColor(memo_->BkColor).name(), MemoColor(memo_->BorderColor).name());
    if (w->styleSheet() != sheet) w->setStyleSheet(sheet);
  }

 private:
  packs::TAdvMemo* memo_;
};

// The multi-column tree: header sections, the shown nodes with their column texts and check
// states, the selection. A click is handed to the model at the node's own label or check box
// (with the keyboard's Ctrl and Shift), so the model decides what it does.
class TElTreeBinding : public TBinding {
 public:
  explicit TElTreeBinding(packs::TElTree* T)
      : TBinding(T, new QTreeWidget, MappingKind::Widget), tree_(T) {
    auto* w = static_cast<QTreeWidget*>(Widget());
    w->setRootIsDecorated(true);
    Install(w->viewport());
  }

 protected:
  void CopyValues() override {
    auto* w = static_cast<QTreeWidget*>(Widget());
    const auto& sections = tree_->HeaderSections;
    QStringList labels;
    for (const auto& h : sections) labels << ToQt(h.Text);
    if (w->columnCount() != int(sections.size()) || w->headerItem()->text(0) != labels.value(0)) {
      w->setColumnCount(int(sections.size()));
      w->setHeaderLabels(labels);
      for (size_t c = 0; c < sections.size(); ++c) w->setColumnWidth(int(c), sections[c].Width);
    }
    w->setHeaderHidden(!tree_->ShowColumns);
    std::vector<TShown> now;
    for (packs::TElTreeItem* n : tree_->ShownRows()) {
      TShown s{n, n->Level(), {}, n->CheckBoxState, n->Selected()};
      for (size_t c = 0; c < std::max<size_t>(1, sections.size()); ++c)
        s.texts.push_back(n->ColumnValue(int(c)));
      now.push_back(std::move(s));
    }
    if (now != shown_) {
      w->clear();
      items_.clear();
      std::vector<QTreeWidgetItem*> stack;
      for (const TShown& s : now) {
        stack.resize(size_t(s.level));
        auto* item = stack.empty() ? new QTreeWidgetItem(w) : new QTreeWidgetItem(stack.back());
        for (size_t c = 0; c < s.texts.size(); ++c) item->setText(int(c), ToQt(s.texts[c]));
        if (tree_->ShowCheckboxes && s.node->ShowCheckBox)
          item->setCheckState(0, s.state == packs::cbChecked  ? Qt::Checked
                                 : s.state == packs::cbGrayed ? Qt::PartiallyChecked
                                                              : Qt::Unchecked);
        item->setExpanded(true);
        item->setSelected(s.selected);
        items_.push_back(item);
        stack.push_back(item);
      }
      shown_ = std::move(now);
    }
  }

  bool FilterEvent(QObject* Target, QEvent* Event) override {
    auto* w = static_cast<QTreeWidget*>(Widget());
    if (Target == w->viewport() && Event->type() == QEvent::MouseButtonPress) {
      auto* me = static_cast<QMouseEvent*>(Event);
      QTreeWidgetItem* item = w->itemAt(me->position().toPoint());
      auto it = std::find(items_.begin(), items_.end(), item);
      if (item && it != items_.end()) {
        packs::TElTreeItem* node = shown_[size_t(it - items_.begin())].node;
        // The check box sits at the start of the text cell.
        const QRect r = w->visualItemRect(item);
        const bool box =
            tree_->ShowCheckboxes && node->ShowCheckBox && me->position().x() < r.left() + 20;
        vcl::TShiftState shift;
        if (me->modifiers() & Qt::ControlModifier) shift.Include(vcl::ssCtrl);
        if (me->modifiers() & Qt::ShiftModifier) shift.Include(vcl::ssShift);
        auto* t = tree_;
        User([t, node, box, shift] {
          const vcl::TPoint p = box ? t->CheckBoxPoint(node) : t->LabelPoint(node);
          t->MouseDown(vcl::mbLeft, shift, p.X, p.Y);
          t->MouseUp(vcl::mbLeft, shift, p.X, p.Y);
        });
        return true;
      }
    }
    return TBinding::FilterEvent(Target, Event);
  }

 private:
  struct TShown {
    packs::TElTreeItem* node;
    int level;
    std::vector<std::string> texts;
    packs::TCheckBoxState state;
    bool selected;
    bool operator==(const TShown&) const = default;
  };
  packs::TElTree* tree_;
  std::vector<TShown> shown_;
  std::vector<QTreeWidgetItem*> items_;
};

}  // namespace

void RegisterPackMappings(TQtWidgetset& W) {
  W.RegisterBase<packs::TAdvMemo>("TAdvMemo", Factory<TAdvMemoBinding, packs::TAdvMemo>());
  W.RegisterBase<packs::TElTree>("TElTree", Factory<TElTreeBinding, packs::TElTree>());
  W.RegisterBase<packs::TAdvStringGrid>("TAdvStringGrid",
                                        Factory<TAdvGridBinding, packs::TAdvStringGrid>());
  W.RegisterBase<packs::TAdvTabSet>("TAdvTabSet", Factory<TTabSetBinding, packs::TAdvTabSet>());
  W.RegisterBase<packs::TAdvToolBarButton>(
      "TAdvToolBarButton", Factory<TToolBarButtonBinding, packs::TAdvToolBarButton>());
}

}  // namespace vclqt
