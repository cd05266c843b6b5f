// The scope frame's item grid: rows of the items, how a row finds its item, the selection and
// the active series, and the item commands of the grid's toolbar and menu.
#include <algorithm>
#include <cstring>

#include "vcl/Dialogs.h"
#include "vcl/StrUtils.h"
#include "viewer/scope/dvFrameScope.h"
#include "viewer/workspace/Colors.h"
#include "viewer/workspace/ScopeColumns.h"

using namespace vcl;

// Works in one pass over the input, so the ampersands it writes are not escaped again: a<b&c
// becomes a&lt;b&amp;c.
std::string EscapeCellText(const std::string& Text) {
  std::string r;
  r.reserve(Text.size());
  for (char c : Text) {
    switch (c) {
      case '&':
        r += "&amp;";
        break;
      case '<':
        r += "&lt;";
        break;
      case '>':
        r += "&gt;";
        break;
      case '"':
        r += "&quot;";
        break;
      default:
        r += c;
    }
  }
  return r;
}

// Reads from left to right and does not look at its own output again, so "&amp;lt;" turns back
// into "&lt;" and not into "<". An ampersand that starts none of the five entities is copied as it
// stands.
std::string UnescapeCellText(const std::string& Text) {
  static const std::pair<const char*, char> entities[] = {
      {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&nbsp;", ' '}};
  std::string r;
  for (size_t i = 0; i < Text.size();) {
    bool done = false;
    if (Text[i] == '&')
      for (auto& [e, c] : entities)
        if (Text.compare(i, std::strlen(e), e) == 0) {
          r += c;
          i += std::strlen(e);
          done = true;
          break;
        }
    if (!done) r += Text[i++];
  }
  return r;
}

namespace {

// Sizes the number column: 0 to 9 give 1, 10 to 99 give 2. The callers allow 10 pixels a digit,
// with at least 20.
int Digits(size_t N) {
  int d = 1;
  while (N >= 10) {
    N /= 10;
    ++d;
  }
  return d;
}

}  // namespace

void TdvFrameScope::ApplyColumnSettings() {
  // This array and the names below it are parallel, and the numbers 1, 2, 5, 11 and 12 further
  // down are positions in them. A column added or moved here must be changed in all these places.
  int* slots[] = {&colNr,    &colShow,     &colColor,   &colName,       &colUnits,
                  &colValue, &colCursor1,  &colCursor2, &colDifference, &colMin,
                  &colMax,   &colHexValue, &colGroup};
  const char* names[] = {"colNr",    "colShow",     "colColor",   "colName",       "colUnits",
                         "colValue", "colCursor1",  "colCursor2", "colDifference", "colMin",
                         "colMax",   "colHexValue", "colGroup"};
  for (const TScopeColumn& c : ScopeColumns) {
    for (int k = 0; k < 13; ++k) {
      if (c.Name != names[k]) continue;
      *slots[k] = c.Index;
      // The column's index is already stored at this point; a grid with fewer columns just gets no
      // settings for it.
      if (c.Index >= gridDetails->ColumnCount()) break;
      packs::TGridColumnItem& col = gridDetails->Columns(c.Index);
      col.Header = c.Caption;
      gridDetails->SetCells(c.Index, 0, c.Caption);
      // Value, hex value and group have contents on a live module tab alone, so elsewhere they
      // stay hidden even when the user's setting shows them.
      const bool moduleOnly = k == 5 || k == 11 || k == 12;
      const bool visible = c.Visible && (!moduleOnly || LiveModuleTab);
      if (visible) {
        // The check box and colour columns have a fixed width, with minimum and maximum equal. The
        // others take the stored width.
        const int fixed = k == 1 ? 20 : k == 2 ? 40 : 0;
        col.MinWidth = col.MaxWidth = fixed;
        gridDetails->SetColumnWidth(c.Index, fixed ? fixed : c.Width);
      } else {
        // A hidden column stays in the grid with width 0, so the column indexes remain valid and
        // its cells can still be written and read. ItemOfRow depends on this for the number
        // column.
        col.MinWidth = 0;
        col.MaxWidth = 1;
        gridDetails->SetColumnWidth(c.Index, 0);
      }
    }
  }
}

std::string TdvFrameScope::GroupFilter() const {
  // The first tab, or none, means no filter. The result is in lower case, so callers have to trim
  // and lower the group name before they compare.
  if (pgAxisGroups->TabIndex() <= 0) return "";
  return LowerCase(pgAxisGroups->Tabs().Strings(pgAxisGroups->TabIndex()));
}

void TdvFrameScope::RefreshItemGrid() {
  if (FClearing) return;
  ApplyColumnSettings();
  // Read before the row count drops to 1 below, which would lose the current row.
  const int oldRow = gridDetails->Row();
  if (RecordingMode() && FMdf && FYvd && FCs && FPin) {
    const std::vector<std::string> files =
        ScopeGridFileIndicator ? CollectFileNames() : std::vector<std::string>{};
    // Rebuilding the tabs can change which one is selected. Comparing the filter from before and
    // after decides further down whether the old row still makes sense.
    const std::string oldFilter = GroupFilter();
    BuildAxisGroupTabs();
    const std::string newFilter = GroupFilter();
    gridDetails->SetRowCount(1);
    gridDetails->ClearRowSelect();
    int running = 0;
    struct TRowItem {
      TScopeCustomData* Data;
      std::string Name, Unit, File;
      int Tab;
      bool Yvd;
    };
    std::vector<TRowItem> rows;
    // The order of the sets matters twice: the stable sort keeps it for items of equal name, and
    // ItemOfRow searches in the same order.
    for (TScopeSetKind k : {skMdf, skYvd, skCs, skPin}) {
      IScopeSet* s = SetOf(k);
      for (int i = 0; i < s->Count(); ++i) {
        // Time channels get no row and no number.
        if (k == skMdf && FMdf->IsTimeChannel(i)) continue;
        rows.push_back({static_cast<TScopeCustomData*>(s->CustomData(i)), s->Name(i), s->Unit(i),
                        s->FileName(i), k == skYvd ? FYvd->Tab(i) : 0, k == skYvd});
      }
    }
    // A hidden number column is left at width 0. With 120 items it gets 3 digits and so 30 pixels.
    if (gridDetails->ColWidths(colNr) > 0)
      gridDetails->SetColumnWidth(colNr, std::max(20, 10 * Digits(rows.size())));
    // Descending order swaps the arguments instead of negating the result, so equal names still
    // compare as equal and keep the order in which they were gathered.
    std::stable_sort(rows.begin(), rows.end(), [this](const TRowItem& a, const TRowItem& b) {
      return FSortDescending ? CompareText(b.Name, a.Name) < 0 : CompareText(a.Name, b.Name) < 0;
    });
    FGridItems.clear();
    for (TRowItem& r : rows) {
      std::string name = r.Name;
      // Added after sorting, so the recording number does not influence the order. It appears when
      // neither a recording tab nor the tab bar tells which recording an item belongs to.
      if (r.Yvd && !FTabRoot && !yvdTabs->Visible())
        name += " [Rec " + std::to_string(r.Tab + 1) + "]";
      // Counted before the filter is applied, so an item keeps its number in each group tab. A
      // filtered grid may show 2, 5 and 9, and ItemOfRow still finds the items by these numbers.
      ++running;
      if (!r.Data) continue;
      r.Data->ItemNumber = running;
      if (!newFilter.empty() && LowerCase(Trim(r.Data->GroupName)) != newFilter) continue;
      AddGridRow(*r.Data, name, r.Unit, r.File, files, running);
    }
    // The old row is kept while it still exists; a shorter list falls back to its first item row.
    if (oldRow >= 1 && oldRow < gridDetails->RowCount())
      gridDetails->SetRow(oldRow);
    else if (gridDetails->RowCount() > 1)
      gridDetails->SetRow(1);
    if (gridDetails->RowCount() > 1) gridDetails->SetRowSelect(gridDetails->Row(), true);
    // Under another filter the old row number points to some other item, so the selection starts
    // again at the first row.
    if (oldFilter != newFilter || FLastDrawReset) {
      gridDetails->ClearRowSelect();
      if (gridDetails->RowCount() > 1) {
        gridDetails->SetRow(1);
        gridDetails->SetRowSelect(1, true);
      }
    }
    if (FLastDrawReset && GroupByUnits) {
      // Cleared before the action runs, so a refresh started from inside it would not run it once
      // more.
      FLastDrawReset = false;
      actGroupScalingByUnitsExecute();
    }
    RefreshFilesGrid();
    UpdateScopeCaption();
  } else if (!RecordingMode()) {
    // Outside recording mode no item rows are written here; just the header remains and the number
    // column is sized for the pins.
    gridDetails->SetRowCount(1);
    gridDetails->SetColumnWidth(0, std::max(20, 10 * Digits(FPins.size())));
  }
  // Row 0 is the header (the row count of 1 above took its fixed state).
  if (gridDetails->RowCount() > 1) gridDetails->SetFixedRows(1);
  FLastDrawReset = false;
}

void TdvFrameScope::AddGridRow(TScopeCustomData& Item, const std::string& Name,
                               const std::string& Unit, const std::string& File,
                               const std::vector<std::string>& Files, int&) {
  std::string text = Name;
  if (ScopeGridFileIndicator) {
    // The name and path go into cell markup: escape them (a name may hold "<" or "&", a Linux
    // path a double quote).
    text = EscapeCellText(Name);
    // With several files the name is preceded by the file's number as a link: "Oil temp" from the
    // second file reads "(2) Oil temp", and the link carries the path for gridDetailsAnchorClick.
    if (Files.size() > 1) {
      // Must follow the escaping; the other way round the ampersand of each inserted space entity
      // would be escaped and shown as text.
      text = StringReplace(text, " ", "&nbsp;", rfReplaceAll);
      int number = 0;
      // Numbers start at 1, and a file that is not in the list gives 0. Case is ignored in the
      // comparison.
      for (size_t f = 0; f < Files.size(); ++f)
        if (SameText(Files[f], File)) number = static_cast<int>(f) + 1;
      const std::string path = EscapeCellText(File);
      text = "(<a href=\"" + path + "\" title=\"" + path + "\">" + std::to_string(number) +
             "</a>)&nbsp;" + text;
    }
  }
  const int row = gridDetails->RowCount();
  gridDetails->SetRowCount(row + 1);
  // Grows together with the rows, so entry i belongs to grid row i + 1.
  FGridItems.push_back(&Item);
  gridDetails->SetCells(colNr, row, std::to_string(Item.ItemNumber));
  // Text items show their kind here. For the others the cell stays empty and gridDetailsDrawCell
  // paints the colour line into it.
  gridDetails->SetCells(colColor, row,
                        Item.TextKind == 1   ? "ASCII"
                        : Item.TextKind == 2 ? "RAW"
                                             : "");
  gridDetails->SetCells(colGroup, row, "");
  gridDetails->SetCells(colName, row, text);
  gridDetails->SetCells(colUnits, row, Unit);
  gridDetails->SetCells(colValue, row, "--");
  gridDetails->SetCells(colHexValue, row, "--");
  FillCursorCells(row, &Item);
  // The scale is kept per tab; without visible recording tabs the first record is used.
  TScaleRecord& r = Item.Scale(yvdTabs->Visible() ? FCurrentTab : 0);
  gridDetails->SetCells(colMin, row, FloatToStr(r.InitMin));
  gridDetails->SetCells(colMax, row, FloatToStr(r.InitMax));
}

void TdvFrameScope::FillCursorCells(int Row, TScopeCustomData* Item) {
  std::string c1 = "--", c2 = "--", diff = "--";
  // Without a series, or with the cursors off, all three cells keep the dashes.
  if (Item && Item->Series && Cursors()) {
    const double v1 = Item->Series->Cursor1Value(), v2 = Item->Series->Cursor2Value();
    if (!std::isnan(v1)) c1 = FloatToStr(v1);
    if (!std::isnan(v2)) c2 = FloatToStr(v2);
    // A cursor outside the data gives NAN, and the difference is then NAN too, so one missing
    // value leaves dashes here while the other value is still shown.
    if (std::isfinite(v2 - v1)) diff = FloatToStr(v2 - v1);
  }
  gridDetails->SetCells(colCursor1, Row, c1);
  gridDetails->SetCells(colCursor2, Row, c2);
  gridDetails->SetCells(colDifference, Row, diff);
}

TScopeCustomData* TdvFrameScope::ItemOfRow(int Row) const {
  // The header and rows outside the grid have no item, so callers can pass the grid's current row
  // without a check.
  if (Row <= 0 || Row >= gridDetails->RowCount()) return nullptr;
  int n = 0;
  const std::string id = gridDetails->Cells(colNr, Row);
  const bool numbered = !id.empty();
  // The number written by the last refresh is the key, not the row's position, so sorting and
  // filtering do not disturb the lookup.
  if (numbered && !TryStrToInt(id, n)) return nullptr;
  // A row without an ID, as the owner of a live module tab writes them (channel names only),
  // is matched by the item's name.
  const std::string name = numbered ? "" : Trim(packs::StripHTML(gridDetails->Cells(colName, Row)));
  if (!numbered && name.empty()) return nullptr;
  for (TScopeSetKind k : {skMdf, skYvd, skCs, skPin}) {
    IScopeSet* s = SetOf(k);
    for (int i = 0; s && i < s->Count(); ++i) {
      auto* d = static_cast<TScopeCustomData*>(s->CustomData(i));
      // When names are compared, the first match in the order of the sets wins, so two items of
      // the same name cannot be told apart this way.
      if (d && (numbered ? d->ItemNumber == n : s->Name(i) == name)) return d;
    }
  }
  return nullptr;
}

int TdvFrameScope::MdfIndexOfRow(int Row) const {
  TScopeCustomData* d = ItemOfRow(Row);
  // The kind is checked first, so a row holding an item of another set gives -1, just like a row
  // without an item. The three methods below follow the same pattern.
  return d && d->Kind == skMdf ? IndexOfItem(skMdf, d) : -1;
}
int TdvFrameScope::YvdIndexOfRow(int Row) const {
  TScopeCustomData* d = ItemOfRow(Row);
  return d && d->Kind == skYvd ? IndexOfItem(skYvd, d) : -1;
}
int TdvFrameScope::CsIndexOfRow(int Row) const {
  TScopeCustomData* d = ItemOfRow(Row);
  return d && d->Kind == skCs ? IndexOfItem(skCs, d) : -1;
}
int TdvFrameScope::PinIndexOfRow(int Row) const {
  TScopeCustomData* d = ItemOfRow(Row);
  return d && d->Kind == skPin ? IndexOfItem(skPin, d) : -1;
}

std::vector<int> TdvFrameScope::SelectedRows() const {
  // The result is in ascending order and leaves out the header; actRemovePinExecute walks it
  // backwards.
  std::vector<int> r;
  for (int row = 1; row < gridDetails->RowCount(); ++row)
    if (gridDetails->RowSelect(row)) r.push_back(row);
  return r;
}

static bool HasData(const TScopeCustomData& d, int Tab) {
  // A tab beyond the item's own entries uses the last one: with two entries, tab 3 reads entry 1.
  // A tab of -1 becomes a huge unsigned number and also ends at the last. The item needs at least
  // one entry, or the subtraction wraps.
  return d.Tabs[std::min<size_t>(Tab, d.Tabs.size() - 1)].NoData == 0;
}

void TdvFrameScope::SetItemShown(TScopeCustomData& Item, bool Shown) {
  // The state is stored even for an item without a series, so the grid's check box and the filters
  // of the other methods still see it.
  Item.Visible = Shown ? 1 : 0;
  if (!Item.Series) return;
  Item.Series->SetActiveSeries(Shown && !Item.Series->EmptyItem() && Item.LapSeries.empty());
  // In lap mode the item's laps are drawn in place of its series.
  Item.Series->SetVisibleSeries(Shown && Item.LapSeries.empty());
  ShowLapSeries(Item);
  if (TBraskFastChartAxis* ax = Item.Series->Axis()) {
    // A hidden item's axis shows neither line, labels nor title (the separate layout counts
    // only axes with a line); the bands write their titles themselves.
    ax->AxisPen.Style = Shown && !Item.Series->EmptyItem() ? psSolid : psClear;
    ax->LabelsVisible = Shown;
    ax->Title.Visible = Shown && !scope->SeparateLayout;
  }
  Item.Series->SetAxisBandsOn(Shown && Separate());
  // Notes depend on both the item and the text label switch. actTextLabelsExecute applies the same
  // rule from the other side.
  if (Item.OutputPin) Item.OutputPin->SetNotesShow(Shown && Action("actTextLabels")->Checked());
}

void TdvFrameScope::UpdateEmptyItems() {
  if (!RecordingMode()) {
    // Pin layout: a series without values is drawn clear.
    for (int i = 0; i < scope->SeriesCount(); ++i)
      if (auto* s = dynamic_cast<TBraskFastLineSeries*>(scope->Series(i)))
        s->SetEmptyItem(s->Count() == 0);
    return;
  }
  // Recording mode: every item's shown state applied again.
  for (TScopeCustomData* d : AllItems()) SetItemShown(*d, d->Visible != 0);
}

void TdvFrameScope::UpdateActiveSeries() {
  if (RecordingMode()) {
    TScopeCustomData* sel = ItemOfRow(gridDetails->Row());
    const int tab = FCurrentTab;
    auto shown = [&](TScopeCustomData* d) { return d->Visible && HasData(*d, tab); };
    std::vector<TScopeCustomData*> items = AllItems();
    // Without a selected item (a grid not filled yet) the first shown item takes its place:
    // otherwise every shown series stays active and, in single-axis mode, every axis is drawn
    // over the others at the left edge.
    if (sel || !items.empty()) {
      // The selected row's item is preferred, but a hidden item or one without data on this tab
      // cannot be active. Then the first item that qualifies and has a series takes over.
      TBraskFastLineSeries* candidate = sel && shown(sel) ? sel->Series : nullptr;
      if (!candidate)
        for (TScopeCustomData* d : items)
          if (shown(d) && d->Series) {
            candidate = d->Series;
            break;
          }
      for (TScopeCustomData* d : items) {
        if (!d->Series || !d->Series->Axis()) continue;
        TBraskFastChartAxis* ax = d->Series->Axis();
        if (AxisMode()) {
          // Items that are not shown are left as SetItemShown set them.
          if (!shown(d)) continue;
          // In this mode the axes of all shown items stay visible and the candidate's is marked.
          // In the other branch the candidate's axis is the one left visible.
          ax->Visible = !d->Series->EmptyItem();
          d->Series->SetActiveSeries(d->Series == candidate);
          ax->SetSelected(d->Series == candidate);
        } else {
          ax->Visible = d->Series == candidate;
          d->Series->SetActiveSeries(ax->Visible);
          ax->SetActiveSeries(ax->Visible);
        }
      }
    }
  }
  // Runs in both modes. Printing needs at least one active series and is off while online.
  bool active = false;
  for (int i = 0; i < scope->PinCount(); ++i)
    active = active || scope->LineSeries(i)->ActiveSeries();
  Action("actPrint")->SetEnabled(active && !OnlineMode());
  KeepActiveAxisInPage();
}

// ---- grid events ----

void TdvFrameScope::gridDetailsDrawCell(int Col, int Row, const TRect& R, TGridDrawState State) {
  if (Row <= 0) return;
  TScopeCustomData* d = ItemOfRow(Row);
  if (!d) return;
  TCanvas& c = gridDetails->Canvas();
  const bool selected = State.Contains(gdSelected);
  // Live data and text items are never greyed, whatever their tab entry says.
  const bool noData = !HasData(*d, FCurrentTab) && !LiveDataMode() && d->TextKind == 0;
  if (Col == colShow && d->TextKind == 0) {
    // A flat check box one pixel inside the cell.
    const int size = std::min(R.Right - R.Left, R.Bottom - R.Top) - 6;
    // A cell 20 wide and 18 high gives a box of 12, placed 4 from the left and 3 from the top.
    const int x = R.Left + (R.Right - R.Left - size) / 2, y = R.Top + (R.Bottom - R.Top - size) / 2;
    c.Brush().Color = clWindow;
    c.FillRect(Rect(x, y, x + size, y + size));
    c.Brush().Color = clGray;
    c.FrameRect(Rect(x, y, x + size, y + size));
    if (d->Visible) {
      c.Pen().Color = clBlack;
      c.Pen().Width = 2;
      c.MoveTo(x + 2, y + size / 2);
      c.LineTo(x + size / 2 - 1, y + size - 3);
      c.LineTo(x + size - 2, y + 2);
      // Set back to 1 because the canvas is shared with the drawing that follows.
      c.Pen().Width = 1;
    }
  } else if (Col == colColor && d->TextKind == 0 && d->Series) {
    const int mid = (R.Top + R.Bottom) / 2;
    c.Brush().Color =
        noData ? TfrmColors::ShiftColor(d->Series->BaseColour, 128) : d->Series->BaseColour;
    // An item with data gets a line two pixels high, one without data a single pixel in the
    // shifted colour.
    c.FillRect(Rect(R.Left + 1, mid - 1, R.Right - 2, mid + (noData ? 0 : 1)));
  } else if (noData && Col != colColor) {
    // Items without data on the tab are greyed.
    c.Brush().Color = selected ? clHighlight : gridDetails->Color();
    c.FillRect(R);
    c.Font().SetColor(selected ? 0xE0E0E0 : 0xA0A0A0);
    // Filling the cell has painted over its contents, so the text is written again, without markup
    // because TextOut would print the tags.
    c.TextOut(R.Left + 2, R.Top + 2, packs::StripHTML(gridDetails->Cells(Col, Row)));
  }
}

void TdvFrameScope::gridDetailsSelectionChanged() {
  UpdateActiveSeries();
  UpdateHistogram();
  // Group scaling needs at least two selected rows, so this must be called after each change of
  // the selection, including changes made by code.
  Action("actGroupScaling")
      ->SetEnabled(RecordingMode() && SelectedRows().size() > 1 &&
                   Action("actItemDetails")->Checked() && !OnlineMode());
}

// The row under Y, measured on the first visible column (hidden columns have no cells).
static int GridRowAt(const packs::TAdvColumnGrid& G, int Y) {
  int col = 0;
  while (col < G.ColCount() && G.ColWidths(col) <= 0) ++col;
  for (int r = 0; col < G.ColCount() && r < G.RowCount(); ++r) {
    const TRect rc = G.CellRect(col, r);
    // The grid line below a row counts as part of it, so there is no gap between two rows. Rows
    // with an empty rectangle are passed over, and a point below the last row gives -1.
    if (rc.Height() > 0 && Y >= rc.Top && Y < rc.Bottom + G.GridLineWidth) return r;
  }
  return -1;
}

void TdvFrameScope::gridDetailsMouseDown(TMouseButton Button, TShiftState, int, int Y) {
  const int row = GridRowAt(*gridDetails, Y);
  // A right press on the header row opens the column menu, on an item row the item menu.
  if (Button == mbRight) {
    gridDetails->SetPopupMenu(row == 0 ? popupCaption : popupScopeGrid);
    return;
  }
  if (row <= 0) return;
  // A drag starts here: the anchor stays where the button went down, and FDragRow follows the
  // mouse in gridDetailsMouseMove.
  FDragAnchor = FDragRow = row;
}

void TdvFrameScope::gridDetailsMouseMove(TShiftState Shift, int X, int Y) {
  FGridMouseX = X;
  FGridMouseY = Y;
  if (!Shift.Contains(ssLeft) || FDragBusy || FDragAnchor <= 0) return;
  const int row = GridRowAt(*gridDetails, Y);
  if (row <= 0 || row == FDragRow) return;
  // Changing the selection and the current row can raise grid events; the flag turns a nested call
  // away until this one has finished.
  FDragBusy = true;
  if (Shift.Contains(ssCtrl)) {
    // The rows passed over since the last one flip; the row under the mouse ends selected.
    const int step = row > FDragRow ? 1 : -1;
    for (int r = FDragRow + step; r != row; r += step)
      gridDetails->SetRowSelect(r, !gridDetails->RowSelect(r));
    gridDetails->SetRowSelect(row, true);
  } else {
    // The range of the previous move is cleared before the new one is set. With anchor 4, last row
    // 7 and the mouse now on 5, rows 4 to 7 go off and 4 to 5 on. This also works when the mouse
    // crosses the anchor.
    for (int r = std::min(FDragAnchor, FDragRow); r <= std::max(FDragAnchor, FDragRow); ++r)
      gridDetails->SetRowSelect(r, false);
    for (int r = std::min(FDragAnchor, row); r <= std::max(FDragAnchor, row); ++r)
      gridDetails->SetRowSelect(r, true);
  }
  FDragRow = row;
  gridDetails->SetRow(row);
  FDragBusy = false;
  gridDetailsSelectionChanged();
}

bool TdvFrameScope::gridDetailsCanClickCell(int Row, int Col) {
  if (Row <= 0 || Row >= gridDetails->RowCount() || Col < 0 || Col >= gridDetails->ColCount())
    return false;
  // The check box of a selected row switches all selected rows to the opposite of the clicked
  // item's state. False is returned because a click passed on to gridDetailsClickCell would flip
  // the clicked item back.
  if (Col == colShow && gridDetails->RowSelect(Row)) {
    TScopeCustomData* d = ItemOfRow(Row);
    if (d) SetSelectedShown(!d->Visible, false);
    UpdateActiveSeries();
    return false;
  }
  return true;
}

void TdvFrameScope::gridDetailsClickCell(int Row, int Col) {
  if (Col == colShow) {
    if (TScopeCustomData* d = ItemOfRow(Row)) {
      SetItemShown(*d, !d->Visible);
      // Passing the current mode again lays the axes out anew, since the number of shown items has
      // changed.
      SetSeparate(Separate());
    }
  }
  gridDetailsSelectionChanged();
}

void TdvFrameScope::gridDetailsDblClickCell(int Row, int Col) {
  if (IsEmpty() || Row <= 0) return;
  // The check box column has no action here, as its single clicks already switch the item.
  if (Col == colColor)
    actCustomColorExecute();
  else if (Col != colShow)
    actSignalPropertiesExecute();
}

void TdvFrameScope::gridDetailsAnchorClick(const std::string& Href) {
  // The link is the item's file path as written into the cell.
  ShowFileDetails(UnescapeCellText(Href));
}

void TdvFrameScope::gridDetailsContextPopup(int Row) {
  // The menu's own popup event prepares the item menu.
  (Row > 0 ? popupScopeGrid : popupCaption)->Popup(0, 0);
}

bool TdvFrameScope::gridDetailsColumnSize(int Col) {
  // The check box and colour columns keep the fixed widths from ApplyColumnSettings, and the three
  // live module columns can be sized just where they are shown.
  if (Col == colShow || Col == colColor) return false;
  if (Col == colValue || Col == colHexValue || Col == colGroup) return LiveModuleTab;
  return true;
}

void TdvFrameScope::popupColClick(int Column) {
  if (Column < 0 || Column >= static_cast<int>(ScopeColumns.size())) return;
  int visible = 0;
  for (const TScopeColumn& c : ScopeColumns) visible += c.Visible ? 1 : 0;
  // Refuses to hide the last visible column; with no column left there would be no cell to click
  // or measure.
  if (visible == 1 && ScopeColumns[Column].Visible) {
    ProgramMessageDlg("You have to leave at least one visible column!", mtWarning, {mbOK}, 0, -1,
                      -1, "");
    return;
  }
  ScopeColumns[Column].Visible = !ScopeColumns[Column].Visible;
  // Stored at once, in the viewer settings file when the frame has no settings of its own.
  WriteScopeSetting("ScopeColumn" + std::to_string(Column + 1) + "Visible",
                    ScopeColumns[Column].Visible ? 1 : 0);
  // The refresh begins with ApplyColumnSettings, which puts the new setting into the grid.
  RefreshItemGrid();
}

// ---- item commands ----

void TdvFrameScope::SetSelectedShown(bool Shown, bool All) {
  // Painting is held back while the items change one by one, and allowed again before the layout
  // is redone.
  scope->SetPaintingEnabled(false);
  if (All) {
    const std::string filter = GroupFilter();
    // "All" means all items of the selected group tab; items of other groups keep their state.
    for (TScopeCustomData* d : AllItems())
      if (filter.empty() || LowerCase(Trim(d->GroupName)) == filter) SetItemShown(*d, Shown);
  } else {
    for (int row : SelectedRows())
      if (TScopeCustomData* d = ItemOfRow(row)) SetItemShown(*d, Shown);
  }
  scope->SetPaintingEnabled(true);
  SetSeparate(Separate());
  UpdateActiveSeries();
  // Set after the layout, because the scroll range follows the number of visible axes, which has
  // just changed.
  scrollSeparateMode->PageSize = scope->SeparatePageSize;
  scrollSeparateMode->SetMax(scope->VisibleValueAxisCount());
}

void TdvFrameScope::actShowExecute() { SetSelectedShown(true, false); }
void TdvFrameScope::actHideExecute() { SetSelectedShown(false, false); }
void TdvFrameScope::actShowAllItemsExecute() { SetSelectedShown(true, true); }
void TdvFrameScope::actHideAllItemsExecute() { SetSelectedShown(false, true); }

void TdvFrameScope::actSelectAllExecute() {
  for (int r = 1; r < gridDetails->RowCount(); ++r) gridDetails->SetRowSelect(r, true);
  gridDetailsSelectionChanged();
}

void TdvFrameScope::actDeselectAllExecute() {
  gridDetails->ClearRowSelect();
  // A grid with items is left with its first row selected, since the item commands work on the
  // selected rows.
  if (gridDetails->RowCount() > 1) {
    gridDetails->SetRow(1);
    gridDetails->SetRowSelect(1, true);
  }
  gridDetailsSelectionChanged();
}

void TdvFrameScope::actInvertSelectionExecute() {
  const int current = gridDetails->Row();
  int first = -1;
  for (int r = 1; r < gridDetails->RowCount(); ++r) {
    // The first row selected after the flip becomes the current one. With rows 1 and 2 of 4
    // selected, 3 and 4 end up selected and 3 is current. If all were selected, none is left and
    // row 1 is taken.
    gridDetails->SetRowSelect(r, !gridDetails->RowSelect(r));
    if (first < 0 && gridDetails->RowSelect(r)) first = r;
  }
  if (first < 0 && gridDetails->RowCount() > 1) {
    first = 1;
    gridDetails->SetRowSelect(1, true);
  }
  if (first > 0) {
    gridDetails->SetRow(first);
    if (first != current && current > 0 && current < gridDetails->RowCount() && first != current)
      gridDetails->SetRowSelect(current, gridDetails->RowSelect(current) && current == first);
  }
  UpdateActiveSeries();
}

void TdvFrameScope::actRemovePinExecute() {
  if (!ConfirmRemoval("This operation will remove selected items from the oscilloscope. Do you "
                      "want to continue?"))
    return;
  // The items to remove, found now: their rows change as soon as one goes.
  std::vector<TScopeCustomData*> items;
  std::vector<int> rows = SelectedRows();
  for (auto it = rows.rbegin(); it != rows.rend(); ++it)
    if (TScopeCustomData* d = ItemOfRow(*it)) items.push_back(d);
  // The list is copied into the function, which may outlast this method. Each index is looked up
  // at its turn, because a deletion shifts the ones behind it.
  RunOrDefer([this, items] {
    for (TScopeCustomData* d : items) {
      const int index = IndexOfItem(d->Kind, d);
      if (index < 0) continue;
      // Hiding first switches off the item's axis, laps and notes while its series still exists.
      SetItemShown(*d, false);
      // The set entry's release removes chart pin and node once.
      SetOf(d->Kind)->Delete(index);
    }
    RefreshItemGrid();
    UpdateControls();
    if (IsEmpty()) {
      scopeScrollBar->SetVisible(false);
      FireEmptyScope();
    }
  });
}

void TdvFrameScope::actAddPinExecute() {
  if (OnAddItem) OnAddItem(this);
  SetSeparate(Separate());
  UpdateActiveSeries();
}

void TdvFrameScope::ApplyColor(TColor Color) {
  for (int row : SelectedRows()) {
    TScopeCustomData* d = ItemOfRow(row);
    if (!d || !d->Series) continue;
    d->Series->BaseColour = Color;
    // The dimmed colour is mixed from the chart's background as it is now. BaseColour is the one
    // that the grid's colour column paints.
    d->Series->DimmedColour = TfrmColors::FadeColor(Color, scope->BackgroundColor, 80);
    d->Series->SetColour(Color);
  }
}

void TdvFrameScope::actCustomColorExecute() {
  TScopeCustomData* d = ItemOfRow(gridDetails->Row());
  // The dialog starts with the colour of the current row's item, but the chosen colour goes to all
  // selected rows.
  TColor c = d && d->Series ? d->Series->Colour() : clBlack;
  if (Forms && Forms->ChooseColor(c)) ApplyColor(c);
}

void TdvFrameScope::actSignalPropertiesExecute() {
  std::vector<int> rows = SelectedRows();
  // With several rows selected, the properties are those of the topmost one.
  TScopeCustomData* d = rows.empty() ? nullptr : ItemOfRow(rows[0]);
  if (!d || !Forms) return;
  if (Forms->ItemProperties(*this, *d))
    ShowTimeRange(false, scope->BottomAxis().Minimum(), scope->BottomAxis().Maximum());
  // Done whether or not the dialog reports a change. An item with a negative GroupId gets a full
  // grid refresh, one in a group just has its axis range applied.
  if (d->GroupId < 0)
    RefreshItemGrid();
  else
    ApplyItemAxisRange(*d);
}

void TdvFrameScope::actShowItemDataExecute() {
  for (int row : SelectedRows()) {
    TScopeCustomData* d = ItemOfRow(row);
    if (!d) continue;
    if (FOnShowData)
      FOnShowData(this);
    else if (Forms)
      Forms->ShowItemData(*this, *d);
  }
}

static void SetDisplayMode(TdvFrameScope& F, uint8_t Mode) {
  for (int row : F.SelectedRows()) {
    TScopeCustomData* d = F.ItemOfRow(row);
    if (!d) continue;
    d->DisplayMode = Mode;
    double mn, mx;
    // The range depends on the mode, so it is fetched for the new one, stored in the current tab's
    // scale and then applied to the axis. Skipping this would leave the axis with the limits of
    // the old mode.
    F.GetItemAxisRange(*d, Mode, mn, mx);
    TScaleRecord& r = d->Scale(F.CurrentTab());
    r.MinVal = mn;
    r.MaxVal = mx;
    F.ApplyItemAxisRange(*d);
  }
  // The time range itself does not change: the same limits are passed in again after the items
  // have switched mode.
  F.ShowTimeRange(false, F.scope->BottomAxis().Minimum(), F.scope->BottomAxis().Maximum());
}

void TdvFrameScope::actPhysicalExecute() { SetDisplayMode(*this, 2); }
void TdvFrameScope::actDecimalExecute() { SetDisplayMode(*this, 1); }

void TdvFrameScope::actTextLabelsExecute() {
  const bool on = Action("actTextLabels")->Checked();
  for (TScopeCustomData* d : AllItems())
    if (d->OutputPin) d->OutputPin->SetNotesShow(on && d->Visible);
}

void TdvFrameScope::actEditScopeNameExecute() {
  std::string name = FScopeName;
  if (Forms && Forms->EditName(name)) SetScopeName(name);
}

void TdvFrameScope::actCustomizeColumnsExecute() {
  // The refresh rereads the column settings, so it is needed just when the dialog reports a
  // change.
  if (Forms && Forms->CustomizeColumns()) RefreshItemGrid();
}
