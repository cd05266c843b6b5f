// Internal: the string grid's binding, shared by the grids of the model and of the packs.
#pragma once

#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QTableWidget>

#include "Bindings.h"
#include "vcl/Grids.h"
#include "vcl/UserInput.h"

namespace vclqt {

// Every cell (fixed ones too) is a Qt item; the Qt headers are hidden so that the model's fixed
// rows and columns are the headers, as they are in the model. A click on a cell is offered to
// the model (OnSelectCell may refuse) before the current cell moves; an edited cell (goEditing)
// is written back to the model.
class TStringGridBinding : public TBinding {
public:
  explicit TStringGridBinding(vcl::TStringGrid* G) : TBinding(G, new QTableWidget, MappingKind::Widget), grid_(G) {
    auto* w = static_cast<QTableWidget*>(Widget());
    w->horizontalHeader()->hide();
    w->verticalHeader()->hide();
    w->setSelectionMode(QAbstractItemView::SingleSelection);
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
    QColor fixed(vcl::GetRValue(vcl::ColorToRGB(g->FixedColor)), vcl::GetGValue(vcl::ColorToRGB(g->FixedColor)),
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
    if (w->currentRow() != g->Row() || w->currentColumn() != g->Col()) w->setCurrentCell(g->Row(), g->Col());
  }

  bool FilterEvent(QObject* Target, QEvent* Event) override {
    auto* w = static_cast<QTableWidget*>(Widget());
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
      // Arrow keys move the current cell through the model, like a click.
      auto* ke = static_cast<QKeyEvent*>(Event);
      int dc = 0, dr = 0;
      switch (ke->key()) {
        case Qt::Key_Left: dc = -1; break;
        case Qt::Key_Right: dc = 1; break;
        case Qt::Key_Up: dr = -1; break;
        case Qt::Key_Down: dr = 1; break;
        default: return TBinding::FilterEvent(Target, Event);
      }
      auto* g = grid_;
      int col = g->Col() + dc, row = g->Row() + dr;
      if (col >= g->FixedCols() && col < g->ColCount() && row >= g->FixedRows() && row < g->RowCount())
        User([g, col, row] { g->UserSelectCell(col, row); });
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
};

}  // namespace vclqt
