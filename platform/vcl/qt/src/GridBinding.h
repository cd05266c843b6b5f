// Internal: the string grid's binding, shared by the grids of the model and of the packs.
#pragma once

#include <cstdlib>

#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QTableWidget>

#include <algorithm>
#include <map>
#include <utility>

#include "Bindings.h"
#include "ModelDrawnItems.h"
#include "vcl/Grids.h"
#include "vcl/Forms.h"
#include "vcl/UserInput.h"

namespace vclqt {

// Cells of an owner-drawn grid (OwnerDrawn: DefaultDrawing off or OnDrawCell assigned) are
// painted by the model, one cell picture at a time (PaintCell, so OnDrawCell draws on the
// model's canvas), and the delegate copies them to the screen. Other grids are drawn by Qt from
// the items.
class TOwnerDrawDelegate : public QStyledItemDelegate {
 public:
  TOwnerDrawDelegate(vcl::TCustomGrid* Grid, QTableWidget* View)
      : QStyledItemDelegate(View),
        grid_(Grid),
        view_(View),
        cells_(Grid, [Grid](vcl::TCanvas& C, const std::pair<int, int>& K, const vcl::TRect& R) {
          Grid->PaintCell(C, K.first, K.second, R);
        }) {}

  void paint(QPainter* P, const QStyleOptionViewItem& Option,
             const QModelIndex& Index) const override {
    if (!grid_->OwnerDrawn()) return QStyledItemDelegate::paint(P, Option, Index);
    const QImage& img = cells_.Picture({Index.column(), Index.row()}, Option.rect.size());
    if (!img.isNull()) P->drawImage(Option.rect.topLeft(), img);
  }

  // Paints the visible cells through the model again; true when the screen must repaint.
  bool Refresh() {
    if (!grid_->OwnerDrawn()) return cells_.Clear();
    std::vector<std::pair<std::pair<int, int>, QSize>> shown;
    int h = view_->viewport()->height(), w = view_->viewport()->width();
    int r0 = std::max(0, view_->rowAt(0)), c0 = std::max(0, view_->columnAt(0));
    int r1 = view_->rowAt(h - 1), c1 = view_->columnAt(w - 1);
    if (r1 < 0) r1 = view_->rowCount() - 1;
    if (c1 < 0) c1 = view_->columnCount() - 1;
    for (int r = r0; r <= r1; ++r)
      for (int c = c0; c <= c1; ++c) {
        QSize size = view_->visualRect(view_->model()->index(r, c)).size();
        if (!size.isEmpty()) shown.push_back({{c, r}, size});
      }
    return cells_.Refresh(shown);
  }

 private:
  vcl::TCustomGrid* grid_;
  QTableWidget* view_;
  mutable TModelDrawnItems<std::pair<int, int>> cells_;
};

// Every cell (fixed ones too) is a Qt item; the Qt headers are hidden so that the model's fixed
// rows and columns are the headers, as they are in the model. A click on a cell is offered to
// the model (OnSelectCell may refuse) before the current cell moves; an edited cell (goEditing)
// is written back to the model.
class TStringGridBinding : public TBinding {
 public:
  explicit TStringGridBinding(vcl::TStringGrid* G)
      : TBinding(G, new QTableWidget, MappingKind::Widget), grid_(G) {
    auto* w = static_cast<QTableWidget*>(Widget());
    w->horizontalHeader()->hide();
    w->verticalHeader()->hide();
    w->setSelectionMode(QAbstractItemView::SingleSelection);
    delegate_ = new TOwnerDrawDelegate(G, w);
    w->setItemDelegate(delegate_);
    Install(w->viewport());
    QObject::connect(w, &QTableWidget::itemChanged, w, [this](QTableWidgetItem* item) {
      auto* g = grid_;
      int col = item->column(), row = item->row();
      vcl::String v = FromQt(item->text());
      if (CellText(col, row) != item->text()) User([g, col, row, v] { g->SetCells(col, row, v); });
    });
  }

 protected:
  void CopyValues() override {
    auto* w = static_cast<QTableWidget*>(Widget());
    vcl::TStringGrid* g = grid_;
    if (w->rowCount() != g->RowCount()) w->setRowCount(g->RowCount());
    if (w->columnCount() != g->ColCount()) w->setColumnCount(g->ColCount());
    bool editing = g->Options.Contains(vcl::goEditing);
    QColor fixed(vcl::GetRValue(vcl::ColorToRGB(g->FixedColor)),
                 vcl::GetGValue(vcl::ColorToRGB(g->FixedColor)),
                 vcl::GetBValue(vcl::ColorToRGB(g->FixedColor)));
    for (int c = 0; c < g->ColCount(); ++c)
      if (w->columnWidth(c) != g->ColWidths(c)) w->setColumnWidth(c, g->ColWidths(c));
    for (int r = 0; r < g->RowCount(); ++r) {
      if (w->rowHeight(r) != g->RowHeights(r)) w->setRowHeight(r, g->RowHeights(r));
      for (int c = 0; c < g->ColCount(); ++c) {
        QString t = CellText(c, r);
        QTableWidgetItem* item = w->item(r, c);
        bool isFixed = r < g->FixedRows() || c < g->FixedCols();
        Qt::ItemFlags flags = isFixed ? Qt::ItemIsEnabled
                                      : Qt::ItemIsEnabled | Qt::ItemIsSelectable |
                                            (editing ? Qt::ItemIsEditable : Qt::NoItemFlags);
        if (!item) {
          item = new QTableWidgetItem(t);
          item->setFlags(flags);
          if (isFixed) item->setBackground(fixed);
          w->setItem(r, c, item);
          continue;
        }
        if (item->text() != t) item->setText(t);
        if (item->flags() != flags) item->setFlags(flags);
      }
    }
    // A grid that does not highlight its selection shows none on the screen either; shown
    // again, the current cell is the selected one.
    const auto mode =
        g->ShowsSelection() ? QAbstractItemView::SingleSelection : QAbstractItemView::NoSelection;
    if (w->selectionMode() != mode) {
      w->setSelectionMode(mode);
      if (mode == QAbstractItemView::NoSelection)
        w->clearSelection();
      else
        w->setCurrentCell(g->Row(), g->Col(), QItemSelectionModel::ClearAndSelect);
    }
    if (w->currentRow() != g->Row() || w->currentColumn() != g->Col())
      w->setCurrentCell(g->Row(), g->Col());
    if (delegate_->Refresh()) w->viewport()->update();
  }

  // A press on a column's right edge in the fixed rows (goColSizing) sizes that column through
  // the model: the press, the moves and the release reach the model's grid at its own edge.
  bool SizeColumn(QTableWidget* w, QEvent* Event) {
    auto* g = grid_;
    const auto type = Event->type();
    if (type != QEvent::MouseButtonPress && type != QEvent::MouseMove &&
        type != QEvent::MouseButtonRelease)
      return false;
    auto* me = static_cast<QMouseEvent*>(Event);
    const int x = int(me->position().x());
    auto shift = MouseShift(me->modifiers(), me->buttons());
    if (type == QEvent::MouseButtonPress) {
      if (me->button() != Qt::LeftButton || !g->Options.Contains(vcl::goColSizing)) return false;
      const QModelIndex at = w->indexAt(me->position().toPoint());
      if (!at.isValid() || at.row() >= g->FixedRows()) return false;
      for (int c = 0; c < g->ColCount(); ++c) {
        const int edge = w->columnViewportPosition(c) + w->columnWidth(c);
        const vcl::TRect r = g->CellRect(c, 0);
        if (r.Width() <= 0 || std::abs(x - edge) > 2) continue;
        sizingOffset_ = r.Right - edge;
        sizing_ = true;
        const int mx = x + sizingOffset_;
        User([g, shift, mx] { vcl::DeliverMouseDown(*g, vcl::mbLeft, shift, mx, 1); });
        return true;
      }
      return false;
    }
    if (!sizing_) return false;
    const int mx = x + sizingOffset_;
    if (type == QEvent::MouseMove) {
      User([g, shift, mx] { vcl::DeliverMouseMove(*g, shift, mx, 1); });
    } else if (me->button() == Qt::LeftButton) {
      sizing_ = false;
      User([g, shift, mx] { vcl::DeliverMouseUp(*g, vcl::mbLeft, shift, mx, 1); });
    }
    return true;
  }

  bool FilterEvent(QObject* Target, QEvent* Event) override {
    auto* w = static_cast<QTableWidget*>(Widget());
    if (Target == w->viewport() && SizeColumn(w, Event)) return true;
    if (Target == w->viewport() && Event->type() == QEvent::MouseButtonPress) {
      auto* me = static_cast<QMouseEvent*>(Event);
      QModelIndex at = w->indexAt(me->position().toPoint());
      if (!at.isValid()) return true;
      auto* g = grid_;
      int col = at.column(), row = at.row();
      if (row < g->FixedRows() || col < g->FixedCols()) return true;
      auto shift = MouseShift(me->modifiers(), me->buttons());
      User([this, g, col, row, shift] {
        vcl::user::Focus(*g);
        UserCell(col, row, shift);
      });
      return true;
    }
    if (Target == w->viewport() && Event->type() == QEvent::MouseButtonDblClick) {
      auto* me = static_cast<QMouseEvent*>(Event);
      QModelIndex at = w->indexAt(me->position().toPoint());
      if (at.isValid() && at.row() >= grid_->FixedRows() && at.column() >= grid_->FixedCols()) {
        int col = at.column(), row = at.row();
        User([this, col, row] { UserDblCell(col, row); });
      }
      return true;
    }
    if (Target == w && Event->type() == QEvent::KeyPress) {
      // Arrow keys reach the model's KeyDown, then move the current cell like a click.
      auto* ke = static_cast<QKeyEvent*>(Event);
      int dc = 0, dr = 0;
      switch (ke->key()) {
        case Qt::Key_Left:
          dc = -1;
          break;
        case Qt::Key_Right:
          dc = 1;
          break;
        case Qt::Key_Up:
          dr = -1;
          break;
        case Qt::Key_Down:
          dr = 1;
          break;
        default:
          return TBinding::FilterEvent(Target, Event);
      }
      auto* g = grid_;
      const vcl::Word key = dc < 0   ? vcl::VK_LEFT
                            : dc > 0 ? vcl::VK_RIGHT
                            : dr < 0 ? vcl::VK_UP
                                     : vcl::VK_DOWN;
      User([g, dc, dr, key] {
        // The model hears the key first (its OnKeyDown may add rows or take the key).
        vcl::Word k = key;
        g->KeyDown(k, {});
        if (k == 0) return;
        int col = g->Col() + dc, row = g->Row() + dr;
        if (col >= g->FixedCols() && col < g->ColCount() && row >= g->FixedRows() &&
            row < g->RowCount())
          g->UserSelectCell(col, row);
      });
      return true;
    }
    return TBinding::FilterEvent(Target, Event);
  }

  // What a cell shows; the model's text here.
  virtual QString CellText(int ACol, int ARow) const { return ToQt(grid_->Cells(ACol, ARow)); }
  // The user's click and double click on a cell.
  virtual void UserCell(int ACol, int ARow, vcl::TShiftState) { grid_->UserSelectCell(ACol, ARow); }
  virtual void UserDblCell(int, int) { grid_->DblClick(); }

  vcl::TStringGrid* grid_;
  TOwnerDrawDelegate* delegate_;
  bool sizing_ = false;
  int sizingOffset_ = 0;
};

}  // namespace vclqt
