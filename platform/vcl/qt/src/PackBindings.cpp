// Controls of the component packs that need more than their vcl base's mapping: the advanced
// string grid (cells in a small HTML subset, cell clicks) and the tab set (a tab bar without
// pages). Every other pack control derives from a mapped vcl class and shows through it.
#include <QMouseEvent>
#include <QTabBar>

#include "Bindings.h"
#include "GridBinding.h"
#include "packs/AdvControls.h"
#include "packs/AdvGrid.h"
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

}  // namespace

void RegisterPackMappings(TQtWidgetset& W) {
  W.RegisterBase<packs::TAdvStringGrid>("TAdvStringGrid",
                                        Factory<TAdvGridBinding, packs::TAdvStringGrid>());
  W.RegisterBase<packs::TAdvTabSet>("TAdvTabSet", Factory<TTabSetBinding, packs::TAdvTabSet>());
}

}  // namespace vclqt
