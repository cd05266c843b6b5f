// Common controls and grids: page control and tab sheets, tree view, status bar, progress bar,
// track bar, string grid.
#include <optional>

#include <QKeyEvent>
#include <QMouseEvent>
#include <QProgressBar>
#include <QSlider>
#include <QStackedWidget>
#include <QTabBar>
#include <QTabWidget>
#include <QTreeWidget>

#include "Bindings.h"
#include "GridBinding.h"
#include "vcl/ComCtrls.h"
#include "vcl/Grids.h"
#include "vcl/UserInput.h"

namespace vclqt {

namespace {

// ---------------------------------------------------------------- page control

class TTabSheetBinding : public TBinding {
 public:
  explicit TTabSheetBinding(vcl::TTabSheet* S) : TBinding(S, new QWidget, MappingKind::Widget) {}
  // The tab widget places and shows its pages.
  bool OwnGeometry() const override {
    // A sheet that belongs to a page control gives up its geometry; only a loose one keeps its own
    // bounds.
    auto* s = static_cast<vcl::TTabSheet*>(Control());
    return s->PageControl() == nullptr;
  }
};

// Tabs are the model's pages in page order (hidden tabs stay as hidden Qt tabs). A user's tab
// change never reaches Qt directly: the tab bar's clicks, keys and wheel are filtered and given
// to the model (OnChanging may refuse), and the current tab is then copied from the model.
class TPageControlBinding : public TBinding {
 public:
  explicit TPageControlBinding(vcl::TPageControl* P)
      : TBinding(P, new QTabWidget, MappingKind::Widget), pages_(P) {
    auto* w = static_cast<QTabWidget*>(Widget());
    // The tab bar is a separate widget that gets its own mouse, wheel and key events, so it is
    // filtered too; FilterEvent tells the two apart by Target.
    Install(w->tabBar());
  }

  // Only a sheet whose PageControl is this very control becomes a tab; everything else is adopted
  // as an ordinary child by the base class.
  void AdoptChild(TBinding& Child) override {
    auto* sheet = dynamic_cast<vcl::TTabSheet*>(Child.Control());
    if (!sheet || sheet->PageControl() != pages_) return TBinding::AdoptChild(Child);
    auto* w = static_cast<QTabWidget*>(Widget());
    QSignalBlocker block(w);
    // Sheets may arrive before their predecessors: page 3 joining a widget with one tab goes in at
    // min(3, 1) = 1, and CopyValues moves it to its final place later.
    w->insertTab(std::min(sheet->PageIndex(), w->count()), Child.Widget(), ToQt(sheet->Caption()));
  }
  void ReleaseChild(TBinding& Child) override {
    auto* w = static_cast<QTabWidget*>(Widget());
    int i = w->indexOf(Child.Widget());
    if (i >= 0) {
      QSignalBlocker block(w);
      // removeTab takes the page out of the tab widget without deleting it, so the child's widget
      // is still there for the base class to release.
      w->removeTab(i);
    }
    TBinding::ReleaseChild(Child);
  }

 protected:
  void CopyValues() override {
    auto* w = static_cast<QTabWidget*>(Widget());
    // The bar is quiet while tabs move; not when the current tab is set below, since the tab
    // widget shows the page on the bar's change signal.
    std::optional<QSignalBlocker> blockBar(w->tabBar());
    // Puts the tabs in page order from the left. With model pages A, B, C and Qt tabs C, A, B:
    // step 0 moves A to 0 (A, C, B), step 1 moves B to 1 (A, B, C), and step 2 finds C in place.
    // Pages without a widget or a tab are skipped, which is why i is also checked against the tab
    // count.
    for (int i = 0; i < pages_->PageCount(); ++i) {
      vcl::TTabSheet* s = pages_->Pages(i);
      QWidget* page = TQtWidgetset::Instance().WidgetFor(s);
      if (!page) continue;
      int at = w->indexOf(page);
      if (at < 0) continue;
      if (at != i && i < w->count()) {
        w->removeTab(at);
        w->insertTab(i, page, ToQt(s->Caption()));
        // The tab put back is a new one to Qt, with default visibility and enabling. The checks
        // below must therefore run after the move and on the new index, or a hidden or disabled
        // page would lose that state.
        at = i;
      }
      if (w->tabText(at) != ToQt(s->Caption())) w->setTabText(at, ToQt(s->Caption()));
      if (w->isTabVisible(at) != s->TabVisible()) w->setTabVisible(at, s->TabVisible());
      if (w->isTabEnabled(at) != s->Enabled()) w->setTabEnabled(at, s->Enabled());
    }
    QTabWidget::TabPosition pos = pages_->TabPosition == vcl::tpBottom  ? QTabWidget::South
                                  : pages_->TabPosition == vcl::tpLeft  ? QTabWidget::West
                                  : pages_->TabPosition == vcl::tpRight ? QTabWidget::East
                                                                        : QTabWidget::North;
    if (w->tabPosition() != pos) w->setTabPosition(pos);
    blockBar.reset();
    QWidget* active =
        pages_->ActivePage() ? TQtWidgetset::Instance().WidgetFor(pages_->ActivePage()) : nullptr;
    // With no active page, or one that has no tab, want is -1 and Qt's current tab is left alone.
    int want = active ? w->indexOf(active) : -1;
    if (want >= 0 && w->currentIndex() != want) w->setCurrentIndex(want);
    // A bar moved while quiet (a hidden tab) may show one tab over another's page.
    if (active && want >= 0 && w->currentWidget() != active)
      if (auto* stack = w->findChild<QStackedWidget*>(QString(), Qt::FindDirectChildrenOnly))
        stack->setCurrentWidget(active);
  }

  bool FilterEvent(QObject* Target, QEvent* Event) override {
    auto* w = static_cast<QTabWidget*>(Widget());
    QTabBar* bar = w->tabBar();
    if (Target == bar) {
      switch (Event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick: {
          auto* me = static_cast<QMouseEvent*>(Event);
          if (me->button() != Qt::LeftButton) return false;
          int tab = bar->tabAt(me->position().toPoint());
          // The press is consumed even when the model refuses the change, since QTabBar would
          // otherwise switch by itself. A press beside the tabs selects nothing and goes on to Qt.
          if (tab >= 0 && tab != w->currentIndex()) SelectTab(tab);
          return tab >= 0;
        }
        case QEvent::Wheel:
          // QTabBar changes tabs on the wheel; the event is swallowed here and nothing is sent to
          // the model.
          return true;
        case QEvent::KeyPress: {
          auto* ke = static_cast<QKeyEvent*>(Event);
          if (ke->key() == Qt::Key_Left || ke->key() == Qt::Key_Right) {
            StepTab(ke->key() == Qt::Key_Right);
            return true;
          }
          return false;
        }
        default:
          return false;
      }
    }
    if (Target == w && Event->type() == QEvent::KeyPress) {
      auto* ke = static_cast<QKeyEvent*>(Event);
      bool ctrl = ke->modifiers() & Qt::ControlModifier;
      // Qt reports Shift+Tab as Key_Backtab, so the backward step needs no test for Shift.
      if (ctrl && (ke->key() == Qt::Key_Tab || ke->key() == Qt::Key_Backtab ||
                   ke->key() == Qt::Key_PageDown || ke->key() == Qt::Key_PageUp)) {
        StepTab(ke->key() == Qt::Key_Tab || ke->key() == Qt::Key_PageDown);
        return true;
      }
    }
    return TBinding::FilterEvent(Target, Event);
  }

 private:
  // Qt's index counts hidden tabs as well, so it is not handed to the model. The page widget at
  // that index identifies the sheet, and the sheet's own TabIndex is what gets selected; a sheet
  // with a negative TabIndex is passed over.
  void SelectTab(int qtIndex) {
    auto* w = static_cast<QTabWidget*>(Widget());
    QWidget* page = w->widget(qtIndex);
    for (int i = 0; i < pages_->PageCount(); ++i) {
      vcl::TTabSheet* s = pages_->Pages(i);
      if (TQtWidgetset::Instance().WidgetFor(s) == page && s->TabIndex() >= 0) {
        auto* p = pages_;
        int tab = s->TabIndex();
        User([p, tab] { vcl::user::Select(*p, tab); });
        return;
      }
    }
  }
  void StepTab(bool forward) {
    vcl::TTabSheet* next = pages_->FindNextPage(pages_->ActivePage(), forward, true);
    // Nothing is sent when there is no other page to step to, so the model sees no change from a
    // page to itself.
    if (next && next != pages_->ActivePage()) {
      auto* p = pages_;
      int tab = next->TabIndex();
      User([p, tab] { vcl::user::Select(*p, tab); });
    }
  }
  vcl::TPageControl* pages_;
};

// ---------------------------------------------------------------- tree view

class TTreeViewBinding : public TBinding {
 public:
  explicit TTreeViewBinding(vcl::TTreeView* T)
      : TBinding(T, new QTreeWidget, MappingKind::Widget), tree_(T) {
    auto* w = static_cast<QTreeWidget*>(Widget());
    w->setHeaderHidden(true);
    // Item views receive mouse events on their viewport, not on the view itself.
    Install(w->viewport());
  }

 protected:
  void CopyValues() override {
    auto* w = static_cast<QTreeWidget*>(Widget());
    // The nodes as (level, text, expanded) in depth-first order; rebuilt when they differ.
    std::vector<std::tuple<int, vcl::String, bool>> now;
    for (vcl::TTreeNode* n = tree_->Items().GetFirstNode(); n; n = n->GetNext())
      now.emplace_back(n->Level(), n->Text(), n->Expanded());
    if (now != shown_) {
      // clear() deletes the items, so items_ has to be emptied along with it; its pointers would
      // dangle otherwise.
      w->clear();
      items_.clear();
      std::vector<QTreeWidgetItem*> stack;
      for (vcl::TTreeNode* n = tree_->Items().GetFirstNode(); n; n = n->GetNext()) {
        // Cutting the stack to the node's level leaves its parent on top. For levels 0, 1, 1, 0
        // the second and third nodes both find the first one there, and the fourth finds the stack
        // empty and becomes a root. This relies on a node being at most one level deeper than the
        // one before it; a bigger jump would pad the stack with null pointers.
        stack.resize(size_t(n->Level()));
        auto* item = stack.empty() ? new QTreeWidgetItem(w) : new QTreeWidgetItem(stack.back());
        item->setText(0, ToQt(n->Text()));
        items_.push_back(item);
        stack.push_back(item);
      }
      // Expansion is set in a second pass, when every node already has its children. items_ and
      // now come from the same walk, so the same index means the same node.
      for (size_t i = 0; i < items_.size(); ++i) items_[i]->setExpanded(std::get<2>(now[i]));
      shown_ = std::move(now);
    }
    // AbsoluteIndex is used as the position in items_. No selection gives -1, hence a null item,
    // which clears Qt's current item.
    int sel = tree_->Selected() ? tree_->Selected()->AbsoluteIndex() : -1;
    QTreeWidgetItem* want = sel >= 0 && sel < int(items_.size()) ? items_[size_t(sel)] : nullptr;
    if (w->currentItem() != want) w->setCurrentItem(want);
  }

  bool FilterEvent(QObject* Target, QEvent* Event) override {
    auto* w = static_cast<QTreeWidget*>(Widget());
    if (Target == w->viewport() && Event->type() == QEvent::MouseButtonPress) {
      auto* me = static_cast<QMouseEvent*>(Event);
      QTreeWidgetItem* item = w->itemAt(me->position().toPoint());
      // The position found in items_ is the node index that the model is asked to select.
      auto it = std::find(items_.begin(), items_.end(), item);
      if (item && it != items_.end()) {
        // Clicks left of the text (the expander) stay Qt's; expansion is read back below.
        QRect r = w->visualItemRect(item);
        if (me->position().x() >= r.left()) {
          int index = int(it - items_.begin());
          auto* t = tree_;
          User([t, index] { vcl::user::Select(*t, index); });
          return true;
        }
      }
    }
    if (Target == w->viewport() && Event->type() == QEvent::MouseButtonRelease) {
      // Expansion by the expander: the model's node follows (OnExpanding may refuse).
      auto* t = tree_;
      // The states are copied out of the Qt items first, so the action below holds no item
      // pointers that a rebuild could delete while the model's handlers run.
      std::vector<bool> expanded;
      for (auto* item : items_) expanded.push_back(item->isExpanded());
      User([t, expanded] {
        int i = 0;
        // Nodes and states are paired by position, and the walk ends at the shorter of the two.
        // Only nodes whose state differs are touched.
        for (vcl::TTreeNode* n = t->Items().GetFirstNode(); n && size_t(i) < expanded.size();
             n = n->GetNext(), ++i)
          if (n->Expanded() != expanded[size_t(i)]) n->SetExpanded(expanded[size_t(i)]);
      });
    }
    return TBinding::FilterEvent(Target, Event);
  }

 private:
  vcl::TTreeView* tree_;
  std::vector<std::tuple<int, vcl::String, bool>> shown_;
  // One item per node in depth-first order, owned by the tree widget and valid until the next
  // rebuild.
  std::vector<QTreeWidgetItem*> items_;
};

// ---------------------------------------------------------------- bars

class TProgressBarBinding : public TBinding {
 public:
  explicit TProgressBarBinding(vcl::TProgressBar* P)
      : TBinding(P, new QProgressBar, MappingKind::Widget), bar_(P) {
    static_cast<QProgressBar*>(Widget())->setTextVisible(false);
  }

 protected:
  void CopyValues() override {
    auto* w = static_cast<QProgressBar*>(Widget());
    // The range goes before the value because QProgressBar ignores a value outside its range:
    // going from 0..100 to 0..500 with Position 300, setting the value first would have no effect.
    if (w->minimum() != bar_->Min() || w->maximum() != bar_->Max())
      w->setRange(bar_->Min(), bar_->Max());
    if (w->value() != bar_->Position()) w->setValue(bar_->Position());
    auto o = bar_->Orientation == vcl::pbVertical ? Qt::Vertical : Qt::Horizontal;
    if (w->orientation() != o) w->setOrientation(o);
  }

 private:
  vcl::TProgressBar* bar_;
};

class TTrackBarBinding : public TBinding {
 public:
  explicit TTrackBarBinding(vcl::TTrackBar* T)
      : TBinding(T, new QSlider, MappingKind::Widget), bar_(T) {
    auto* w = static_cast<QSlider*>(Widget());
    w->setTickPosition(QSlider::TicksBelow);
    // actionTriggered comes after the slider position has moved but before the value follows, so
    // the model can still correct it. If the user drags to 7 and the model settles on 5, the
    // slider is put back to 5 and 7 never becomes its value.
    QObject::connect(w, &QSlider::actionTriggered, w, [this, w](int) {
      auto* b = bar_;
      int proposed = w->sliderPosition();
      // The model and the slider are read again only when User returns true; otherwise the handler
      // leaves both alone.
      if (User([b, proposed] { b->SetPosition(proposed); })) {
        QSignalBlocker block(w);
        w->setSliderPosition(b->Position());
      }
    });
  }

 protected:
  void CopyValues() override {
    auto* w = static_cast<QSlider*>(Widget());
    auto o = bar_->Orientation == vcl::trVertical ? Qt::Vertical : Qt::Horizontal;
    if (w->orientation() != o) w->setOrientation(o);
    // The range must be set before the value, which QSlider clamps: with an old range of 0..10 and
    // a new one of 0..100, a Position of 50 set first would end up as 10.
    if (w->minimum() != bar_->Min() || w->maximum() != bar_->Max())
      w->setRange(bar_->Min(), bar_->Max());
    if (w->singleStep() != bar_->LineSize) w->setSingleStep(bar_->LineSize);
    if (w->pageStep() != bar_->PageSize) w->setPageStep(bar_->PageSize);
    if (w->tickInterval() != bar_->Frequency) w->setTickInterval(bar_->Frequency);
    // setValue does not emit actionTriggered, so copying the model's position here is not taken
    // for a user's move.
    if (w->value() != bar_->Position()) w->setValue(bar_->Position());
  }

 private:
  vcl::TTrackBar* bar_;
};

}  // namespace

// Ties each model class to the factory that creates its binding; a binding class added above takes
// effect only once it is registered here.
void RegisterComMappings(TQtWidgetset& W) {
  W.RegisterBase<vcl::TTabSheet>("TTabSheet", Factory<TTabSheetBinding, vcl::TTabSheet>());
  W.RegisterBase<vcl::TPageControl>("TPageControl",
                                    Factory<TPageControlBinding, vcl::TPageControl>());
  W.RegisterBase<vcl::TTreeView>("TTreeView", Factory<TTreeViewBinding, vcl::TTreeView>());
  W.RegisterBase<vcl::TProgressBar>("TProgressBar",
                                    Factory<TProgressBarBinding, vcl::TProgressBar>());
  W.RegisterBase<vcl::TTrackBar>("TTrackBar", Factory<TTrackBarBinding, vcl::TTrackBar>());
  W.RegisterBase<vcl::TStringGrid>("TStringGrid", Factory<TStringGridBinding, vcl::TStringGrid>());
  // The status bar is drawn by the model (panels, texts, owner-drawn panels).
  W.RegisterBase<vcl::TStatusBar>("TStatusBar", [](vcl::TControl* c) -> std::unique_ptr<TBinding> {
    return std::make_unique<TPaintedBinding>(c);
  });
}

}  // namespace vclqt
