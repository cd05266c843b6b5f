#include "packs/AdvGrid.h"

#include <algorithm>
#include <cctype>

#include "vcl/Classes.h"

namespace packs {

String StripHTML(const String& Html) {
  String out;
  size_t i = 0, n = Html.size();
  while (i < n) {
    char c = Html[i];
    bool tagStart = c == '<' && i + 1 < n &&
                    (std::isalpha(static_cast<unsigned char>(Html[i + 1])) || Html[i + 1] == '/');
    if (tagStart) {
      size_t end = Html.find('>', i);
      if (end == String::npos) {  // an unclosed tag is text
        out += c;
        ++i;
        continue;
      }
      String tag = LowerCase(Html.substr(i + 1, end - i - 1));
      while (!tag.empty() && (tag.back() == '/' || tag.back() == ' ')) tag.pop_back();
      if (tag == "br") out += "\r\n";
      i = end + 1;
      continue;
    }
    if (c == '&') {
      static const std::pair<const char*, char> entities[] = {
          {"&nbsp;", ' '}, {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}};
      bool done = false;
      for (const auto& [name, ch] : entities) {
        size_t len = std::char_traits<char>::length(name);
        if (CompareText(Html.substr(i, len), name) == 0) {
          out += ch;
          i += len;
          done = true;
          break;
        }
      }
      if (done) continue;
    }
    out += c;
    ++i;
  }
  return out;
}

TAdvStringGrid::~TAdvStringGrid() = default;

void TAdvStringGrid::SizeChanged(int OldColCount, int OldRowCount) {
  TStringGrid::SizeChanged(OldColCount, OldRowCount);
  rowSelect_.resize(static_cast<size_t>(RowCount()), false);
  for (auto it = images_.begin(); it != images_.end();)
    it = (it->first.first >= ColCount() || it->first.second >= RowCount()) ? images_.erase(it)
                                                                           : std::next(it);
}

void TAdvStringGrid::AddImageIdx(int ACol, int ARow, int Index) {
  if (ACol < 0 || ARow < 0 || ACol >= ColCount() || ARow >= RowCount()) return;
  images_[{ACol, ARow}] = Index;
}

void TAdvStringGrid::RemoveImageIdx(int ACol, int ARow) { images_.erase({ACol, ARow}); }

int TAdvStringGrid::GetImageIdx(int ACol, int ARow) const {
  auto it = images_.find({ACol, ARow});
  return it == images_.end() ? -1 : it->second;
}

bool TAdvStringGrid::RowSelect(int ARow) const {
  if (ARow < 0 || ARow >= RowCount()) return false;
  if (!MultiRowSelect) return ARow >= Selection().Top && ARow <= Selection().Bottom;
  return rowSelect_[static_cast<size_t>(ARow)];
}

void TAdvStringGrid::SetRowSelect(int ARow, bool V) {
  if (ARow < 0 || ARow >= RowCount())
    throw EListError("List index out of bounds (" + IntToStr(ARow) + ")");
  rowSelect_[static_cast<size_t>(ARow)] = V;
}

int TAdvStringGrid::RowSelectCount() const {
  if (!MultiRowSelect) return Selection().Bottom - Selection().Top + 1;
  return static_cast<int>(std::count(rowSelect_.begin(), rowSelect_.end(), true));
}

void TAdvStringGrid::ClearRowSelect() { std::fill(rowSelect_.begin(), rowSelect_.end(), false); }

String TAdvStringGrid::AsCSV() const {
  String out;
  for (int r = 0; r < RowCount(); ++r) {
    for (int c = 0; c < ColCount(); ++c) {
      if (c) out += Delimiter;
      String v = StrippedCells(c, r);
      bool quote = v.find_first_of(String(1, Delimiter) + "\"\r\n") != String::npos ||
                   (!v.empty() && (v.front() == ' ' || v.back() == ' '));
      if (quote) {
        String q = "\"";
        for (char ch : v) q += ch == '"' ? String("\"\"") : String(1, ch);
        v = q + "\"";
      }
      out += v;
    }
    out += "\r\n";
  }
  return out;
}

void TAdvStringGrid::SaveToCSV(const String& FileName) const {
  String data = AsCSV();
  TFileStream fs(FileName, fmCreate);
  fs.WriteBuffer(data.data(), static_cast<int64_t>(data.size()));
}

void TAdvStringGrid::UserClickCell(int ACol, int ARow, TShiftState Shift) {
  if (ACol < 0 || ARow < 0 || ACol >= ColCount() || ARow >= RowCount())
    throw EListError("Grid index out of range");
  if (ACol >= FixedCols() && ARow >= FixedRows()) {
    if (!MoveCurrent(ACol, ARow)) return;
    if (MultiRowSelect) {
      if (!Shift.Contains(ssCtrl)) ClearRowSelect();
      rowSelect_[static_cast<size_t>(ARow)] =
          Shift.Contains(ssCtrl) ? !rowSelect_[static_cast<size_t>(ARow)] : true;
    }
  }
  if (OnClickCell && CanFire()) OnClickCell(this, ARow, ACol);
  Click();
}

void TAdvStringGrid::UserDblClickCell(int ACol, int ARow) {
  UserClickCell(ACol, ARow);
  if (OnDblClickCell && CanFire()) OnDblClickCell(this, ARow, ACol);
  DblClick();
}

TAdvColumnGrid::TAdvColumnGrid(TComponent* AOwner) : TAdvStringGrid(AOwner) {
  for (int c = 0; c < ColCount(); ++c) columns_.push_back(std::make_unique<TGridColumnItem>());
}
TAdvColumnGrid::~TAdvColumnGrid() = default;

TGridColumnItem& TAdvColumnGrid::Columns(int Index) {
  if (Index < 0 || Index >= ColumnCount())
    throw EListError("List index out of bounds (" + IntToStr(Index) + ")");
  return *columns_[static_cast<size_t>(Index)];
}

void TAdvColumnGrid::SetColCount(int V) {
  TAdvStringGrid::SetColCount(V);
  while (ColumnCount() < ColCount()) columns_.push_back(std::make_unique<TGridColumnItem>());
  columns_.resize(static_cast<size_t>(ColCount()));
}

TGridColumnItem& TAdvColumnGrid::AddColumn(const String& Header, int Width) {
  SetColCount(ColCount() + 1);
  TGridColumnItem& c = *columns_.back();
  c.Header = Header;
  c.Width = Width;
  SetColWidths(ColCount() - 1, Width);
  SetCells(ColCount() - 1, 0, Header);
  return c;
}

void TAdvColumnGrid::SetColumnWidth(int Index, int Width) {
  TGridColumnItem& c = Columns(Index);
  if (c.MinWidth > 0) Width = std::max(Width, c.MinWidth);
  if (c.MaxWidth > 0) Width = std::min(Width, c.MaxWidth);
  c.Width = Width;
  SetColWidths(Index, Width);
}

void TAdvColumnGrid::ApplyColumns() {
  for (int i = 0; i < ColumnCount(); ++i) {
    SetColumnWidth(i, columns_[static_cast<size_t>(i)]->Width);
    if (RowCount() > 0 && FixedRows() > 0) SetCells(i, 0, columns_[static_cast<size_t>(i)]->Header);
  }
}

}  // namespace packs
