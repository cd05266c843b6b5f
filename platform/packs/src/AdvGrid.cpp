/*
 * Draws grid cells that hold a small HTML subset, opens their links, and exports the grid as CSV,
 * HTML or XLSX. CellRuns cuts a cell's markup into runs of text with their links; DrawCell paints
 * these runs and AnchorAt measures them again to find the link under the mouse, so both must lay
 * them out alike. The exports read cells through StrippedCells, build the whole output in memory
 * and hand it to WriteFile. Row flags and image marks follow the grid's size through SizeChanged,
 * and the column grid keeps its list of items in step with the column count.
 */
#include "packs/AdvGrid.h"

#include <algorithm>
#include <cctype>

#include "AdvGridZip.h"
#include "win/shell.h"
#include "vcl/Classes.h"
#include "xml/DocumentWriter.h"

namespace packs {

namespace {

// The position of the '>' closing a tag that starts at I ('<' and a letter or '/'); npos when
// no tag starts there (an unclosed tag is text).
size_t TagEnd(const String& Html, size_t I) {
  const size_t n = Html.size();
  // The letter or '/' after '<' keeps comparisons such as "a < b" or "x<5" as text.
  const bool start = Html[I] == '<' && I + 1 < n &&
                     (std::isalpha(static_cast<unsigned char>(Html[I + 1])) || Html[I + 1] == '/');
  return start ? Html.find('>', I) : String::npos;
}

}  // namespace

// Works in one pass: closed tags vanish, a br tag becomes CR LF, and five entities are decoded.
// Decoded characters go straight to the output and are not scanned again, so "&amp;lt;" gives
// "&lt;" and not "<".
String StripHTML(const String& Html) {
  String out;
  size_t i = 0, n = Html.size();
  while (i < n) {
    char c = Html[i];
    if (const size_t end = TagEnd(Html, i); end != String::npos) {
      // Trimming slashes and blanks from the end lets "<br>", "<BR/>" and "<br />" all compare
      // equal to "br".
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
        // CompareText ignores case, so "&AMP;" is decoded too. An ampersand that starts none of
        // the five names falls through and is copied as it stands.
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

namespace {

// A piece of a cell's text in the HTML subset: its plain text and the link it belongs to.
struct TCellRun {
  String Text;
  String Href;
};

// Searches a lowercase copy but cuts the value out of Tag itself, so the link keeps its upper and
// lower case. The offsets hold for both because the two strings have the same length.
String HrefOf(const String& Tag) {
  const String lower = LowerCase(Tag);
  size_t at = lower.find("href=");
  if (at == String::npos) return "";
  at += 5;
  if (at < Tag.size() && (Tag[at] == '"' || Tag[at] == '\'')) {
    // The value runs to the same kind of quote that opened it, so the other kind may stand inside.
    // Without a closing quote it takes the rest of the tag.
    const size_t end = Tag.find(Tag[at], at + 1);
    return end == String::npos ? Tag.substr(at + 1) : Tag.substr(at + 1, end - at - 1);
  }
  const size_t end = Tag.find_first_of(" \t", at);
  return end == String::npos ? Tag.substr(at) : Tag.substr(at, end - at);
}

// Collects raw text until an a tag starts or ends a link, then flushes it as one run. For See <a
// href="u">this</a>. the runs are "See " without a link, "this" with "u", and "." without a link.
// Other tags are dropped and do not split a run.
std::vector<TCellRun> CellRuns(const String& Html) {
  std::vector<TCellRun> runs;
  String href, text;
  auto flush = [&] {
    // Entities are decoded here, after the tags have been taken out, so an escaped "&lt;b&gt;"
    // shows as "<b>" instead of being dropped as a tag. Empty text makes no run, so a link without
    // text leaves no trace.
    if (!text.empty()) runs.push_back({StripHTML(text), href});
    text.clear();
  };
  size_t i = 0;
  const size_t n = Html.size();
  while (i < n) {
    const size_t end = TagEnd(Html, i);
    if (end == String::npos) {  // text
      text += Html[i];
      ++i;
      continue;
    }
    const String tag = Html.substr(i + 1, end - i - 1);
    const String t = LowerCase(Trim(tag));
    const bool closing = !t.empty() && t[0] == '/';
    String name = closing ? t.substr(1) : t;
    // Cuts the attributes off: "a href=..." becomes "a" and "br/" becomes "br".
    name = name.substr(0, name.find_first_of(" \t/"));
    if (name == "a") {
      flush();
      href = closing ? String() : HrefOf(tag);
    } else if (name == "br") {
      // A space stands for the break because DrawCell sets all runs of a cell on one line.
      text += ' ';
    }
    i = end + 1;
  }
  flush();
  return runs;
}

bool HasMarkup(const String& Text) {
  return Text.find('<') != String::npos || Text.find('&') != String::npos;
}

}  // namespace

TAdvStringGrid::~TAdvStringGrid() = default;

// Cells without markup, and grids with DefaultDrawing off, go to TStringGrid. For markup the runs
// are painted here and TDrawGrid's method is then called directly, past the TStringGrid one that
// serves plain cells.
void TAdvStringGrid::DrawCell(TCanvas& Canvas, int ACol, int ARow, const TRect& R,
                              TGridDrawState State) {
  const String text = Cells(ACol, ARow);
  if (!DefaultDrawing || !HasMarkup(text)) {
    TStringGrid::DrawCell(Canvas, ACol, ARow, R, State);
    return;
  }
  // A clear brush lets the text go over the cell's background without painting boxes behind the
  // runs.
  Canvas.Brush().Style = bsClear;
  const TColor color = Canvas.Font().Color();
  const TFontStyles style = Canvas.Font().Style();
  int x = R.Left + 2;
  for (const TCellRun& run : CellRuns(text)) {
    if (!run.Href.empty()) {
      Canvas.Font().SetColor(clBlue);
      TFontStyles linked = style;
      linked.Include(fsUnderline);
      Canvas.Font().SetStyle(linked);
    }
    // R limits the drawing to the cell, so a run that is too long is cut at its edge.
    Canvas.TextRect(R, x, R.Top + 2, run.Text);
    x += Canvas.TextWidth(run.Text);
    // The font goes back to the cell's own after each run, or the text after a link would stay
    // blue and underlined.
    Canvas.Font().SetColor(color);
    Canvas.Font().SetStyle(style);
  }
  Canvas.Brush().Style = bsSolid;
  TDrawGrid::DrawCell(Canvas, ACol, ARow, R, State);
}

// Repeats DrawCell's layout: the first run starts 2 pixels inside the cell and each run follows
// the one before. With Left at 100 and runs 30 and 20 wide, X from 102 to 131 hits the first and
// 132 to 151 the second. Returns an empty string for plain text or when no cell is hit.
String TAdvStringGrid::AnchorAt(int X, int Y) {
  int col = -1, row = -1;
  MouseToCell(X, Y, col, row);
  if (col < 0 || row < 0 || col >= ColCount() || row >= RowCount()) return "";
  const TRect r = CellRect(col, row);
  if (r.Width() <= 0 || X < r.Left || X >= r.Right) return "";
  TCanvas& c = Canvas();
  // Widths depend on the font, so the canvas takes the grid's font before anything is measured.
  c.Font().Assign(&Font());
  int x = r.Left + 2;
  for (const TCellRun& run : CellRuns(Cells(col, row))) {
    const int w = c.TextWidth(run.Text);
    if (X >= x && X < x + w) return run.Href;
    x += w;
  }
  return "";
}

void TAdvStringGrid::MouseUp(TMouseButton Button, TShiftState Shift, int X, int Y) {
  TStringGrid::MouseUp(Button, Shift, X, Y);
  if (Button != mbLeft || !CanFire()) return;
  const String anchor = AnchorAt(X, Y);
  if (anchor.empty()) return;
  int col = -1, row = -1;
  MouseToCell(X, Y, col, row);
  // Starts true, so a link opens even when no handler is set; a handler keeps it from opening by
  // clearing the flag.
  bool autoHandle = true;
  if (OnAnchorClick) OnAnchorClick(this, row, col, anchor, autoHandle);
  if (autoHandle)
    win::ShellExecute(nullptr, "open", anchor.c_str(), nullptr, nullptr, win::SW_SHOW);
}

// Keeps the per-row and per-cell data within the new size. New rows start unselected, and marks
// outside the grid are dropped, so they do not come back when it grows again.
void TAdvStringGrid::SizeChanged(int OldColCount, int OldRowCount) {
  TStringGrid::SizeChanged(OldColCount, OldRowCount);
  // RowSelect, SetRowSelect and UserClickCell check or receive a row below RowCount() and then
  // index this list directly, so its length must match the row count.
  rowSelect_.resize(static_cast<size_t>(RowCount()), false);
  for (auto it = images_.begin(); it != images_.end();)
    it = (it->first.first >= ColCount() || it->first.second >= RowCount()) ? images_.erase(it)
                                                                           : std::next(it);
}

// A cell outside the grid is ignored without an error. A second call for the same cell replaces
// its index.
void TAdvStringGrid::AddImageIdx(int ACol, int ARow, int Index) {
  if (ACol < 0 || ARow < 0 || ACol >= ColCount() || ARow >= RowCount()) return;
  images_[{ACol, ARow}] = Index;
}

void TAdvStringGrid::RemoveImageIdx(int ACol, int ARow) { images_.erase({ACol, ARow}); }

int TAdvStringGrid::GetImageIdx(int ACol, int ARow) const {
  auto it = images_.find({ACol, ARow});
  return it == images_.end() ? -1 : it->second;
}

// Has two sources: without MultiRowSelect the answer comes from the grid's selection rectangle,
// with it from the row flags. A row outside the grid counts as not selected, whereas SetRowSelect
// throws for it.
bool TAdvStringGrid::RowSelect(int ARow) const {
  if (ARow < 0 || ARow >= RowCount()) return false;
  if (!MultiRowSelect) return ARow >= Selection().Top && ARow <= Selection().Bottom;
  return rowSelect_[static_cast<size_t>(ARow)];
}

// Sets the flag in either mode, but RowSelect and RowSelectCount look at the flags only while
// MultiRowSelect is on.
void TAdvStringGrid::SetRowSelect(int ARow, bool V) {
  if (ARow < 0 || ARow >= RowCount())
    throw EListError("List index out of bounds (" + IntToStr(ARow) + ")");
  rowSelect_[static_cast<size_t>(ARow)] = V;
}

int TAdvStringGrid::RowSelectCount() const {
  // Both ends belong to the selection, so rows 2 to 4 count as 3.
  if (!MultiRowSelect) return Selection().Bottom - Selection().Top + 1;
  return static_cast<int>(std::count(rowSelect_.begin(), rowSelect_.end(), true));
}

void TAdvStringGrid::ClearRowSelect() { std::fill(rowSelect_.begin(), rowSelect_.end(), false); }

// Writes all rows, fixed ones included, and ends each with CR LF, the last one too.
String TAdvStringGrid::AsCSV() const {
  String out;
  for (int r = 0; r < RowCount(); ++r) {
    for (int c = 0; c < ColCount(); ++c) {
      if (c) out += Delimiter;
      String v = StrippedCells(c, r);
      // A field needs quotes when it holds the delimiter, a quote or a line break, which would
      // otherwise split it. Blanks at either end are quoted as well, since some readers trim them.
      bool quote = v.find_first_of(String(1, Delimiter) + "\"\r\n") != String::npos ||
                   (!v.empty() && (v.front() == ' ' || v.back() == ' '));
      if (quote) {
        String q = "\"";
        // Quotes inside a quoted field are doubled: 5" pipe is written as "5"" pipe".
        for (char ch : v) q += ch == '"' ? String("\"\"") : String(1, ch);
        v = q + "\"";
      }
      out += v;
    }
    out += "\r\n";
  }
  return out;
}

namespace {

// Text for HTML and XML: markup characters as entities, control characters dropped.
String EscapeXml(const String& Text) { return xml::DocumentWriter::Escape(Text); }

// A plain decimal number ("-12", "3.250"): what the workbook stores as a number. Leading zeros
// ("007") and exponents stay text, so that no digit a user typed is lost.
bool IsDecimalNumber(const String& Text) {
  // A minus sign counts only with something after it, so a lone "-" has no digits and is text.
  size_t i = Text.size() > 1 && Text[0] == '-' ? 1 : 0;
  const size_t digits = i;
  while (i < Text.size() && std::isdigit(static_cast<unsigned char>(Text[i]))) ++i;
  if (i == digits) return false;
  // A single zero passes, so "0.5" and "0" are numbers while "007" is not.
  if (Text[digits] == '0' && i - digits > 1) return false;
  if (i == Text.size()) return true;
  // The increment steps over the point, and a text that ends there, such as "5.", is not a number.
  // A second point, as in "1.2.3", stops the next loop early and fails the final test.
  if (Text[i] != '.' || ++i == Text.size()) return false;
  while (i < Text.size() && std::isdigit(static_cast<unsigned char>(Text[i]))) ++i;
  return i == Text.size();
}

// The spreadsheet column name of a zero-based index: A .. Z, AA ...
String ColumnName(int Index) {
  String name;
  // The letters have no zero digit, hence the n - 1 in both places. Index 27 gives n = 28: 27 % 26
  // = 1 adds B, then n = 27 / 26 = 1 puts A in front, making "AB".
  for (int n = Index + 1; n > 0; n = (n - 1) / 26)
    name.insert(name.begin(), static_cast<char>('A' + (n - 1) % 26));
  return name;
}

// Creating the file discards one of the same name. Callers pass finished data, so an error while
// building an export comes before the old file is touched.
void WriteFile(const String& FileName, const String& Data) {
  TFileStream fs(FileName, fmCreate);
  fs.WriteBuffer(Data.data(), static_cast<int64_t>(Data.size()));
}

}  // namespace

String TAdvStringGrid::AsHTML() const {
  String out =
      "<!DOCTYPE html>\r\n<html>\r\n<head><meta charset=\"utf-8\"></head>\r\n<body>\r\n"
      "<table border=\"1\" cellspacing=\"0\" cellpadding=\"2\">\r\n";
  for (int r = 0; r < RowCount(); ++r) {
    const char* tag = r < FixedRows() ? "th" : "td";
    out += "<tr>";
    for (int c = 0; c < ColCount(); ++c) {
      String v = StrippedCells(c, r);
      // The order of the three steps matters. Breaks are first reduced to LF, then the text is
      // escaped, and only then does LF become a br tag; put in earlier, the tag itself would be
      // escaped and shown as text.
      for (size_t p; (p = v.find("\r\n")) != String::npos;) v.replace(p, 2, "\n");
      v = EscapeXml(v);
      for (size_t p; (p = v.find('\n')) != String::npos;) v.replace(p, 1, "<br>");
      out += String("<") + tag + ">" + v + "</" + tag + ">";
    }
    out += "</tr>\r\n";
  }
  out += "</table>\r\n</body>\r\n</html>\r\n";
  return out;
}

void TAdvStringGrid::SaveToCSV(const String& FileName) const { WriteFile(FileName, AsCSV()); }

void TAdvStringGrid::SaveToHTML(const String& FileName) const { WriteFile(FileName, AsHTML()); }

// Builds the sheet's XML by hand and packs it with the four small parts that a workbook needs to
// point at it. The part names, the relationship targets and the id rId1 refer to one another, so a
// change to one must be made in its partners.
void TAdvStringGrid::SaveToXLSX(const String& FileName, const String& SheetName) const {
  String sheet =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"
      "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
      "<sheetData>";
  for (int r = 0; r < RowCount(); ++r) {
    const String row = IntToStr(r + 1);
    sheet += "<row r=\"" + row + "\">";
    for (int c = 0; c < ColCount(); ++c) {
      String v = StrippedCells(c, r);
      // Empty cells can be left out because every written cell carries its own reference, such as
      // "C5".
      if (v.empty()) continue;
      // A workbook's line break is a lone LF.
      for (size_t p; (p = v.find("\r\n")) != String::npos;) v.erase(p, 1);
      const String ref = ColumnName(c) + row;
      if (IsDecimalNumber(v))
        sheet += "<c r=\"" + ref + "\"><v>" + v + "</v></c>";
      else
        sheet += "<c r=\"" + ref + "\" t=\"inlineStr\"><is><t xml:space=\"preserve\">" +
                 EscapeXml(v) + "</t></is></c>";
    }
    sheet += "</row>";
  }
  sheet += "</sheetData></worksheet>";
  const String xml = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n";
  TGridZipWriter zip;
  zip.Add("[Content_Types].xml",
          xml +
              "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
              "<Default Extension=\"rels\" "
              "ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
              "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
              "<Override PartName=\"/xl/workbook.xml\" "
              "ContentType=\"application/"
              "vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/>"
              "<Override PartName=\"/xl/worksheets/sheet1.xml\" "
              "ContentType=\"application/"
              "vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/>"
              "</Types>");
  zip.Add("_rels/.rels",
          xml +
              "<Relationships "
              "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
              "<Relationship Id=\"rId1\" "
              "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
              "officeDocument\" Target=\"xl/workbook.xml\"/></Relationships>");
  zip.Add("xl/workbook.xml",
          xml +
              "<workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
              "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">"
              "<sheets><sheet name=\"" +
              EscapeXml(SheetName) + "\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>");
  zip.Add("xl/_rels/workbook.xml.rels",
          xml +
              "<Relationships "
              "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
              "<Relationship Id=\"rId1\" "
              "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
              "worksheet\" Target=\"worksheets/sheet1.xml\"/></Relationships>");
  // The sheet already begins with its own XML declaration, so it is added without the prefix the
  // other parts get.
  zip.Add("xl/worksheets/sheet1.xml", sheet);
  WriteFile(FileName, zip.Finish());
}

// Acts as a user's click on a cell. A cell in the fixed rows or columns changes neither the
// current cell nor the selection but still raises the events; a refused move ends the click before
// any event.
void TAdvStringGrid::UserClickCell(int ACol, int ARow, TShiftState Shift) {
  if (ACol < 0 || ARow < 0 || ACol >= ColCount() || ARow >= RowCount())
    throw EListError("Grid index out of range");
  if (ACol >= FixedCols() && ARow >= FixedRows()) {
    if (!MoveCurrent(ACol, ARow)) return;
    if (MultiRowSelect) {
      if (!Shift.Contains(ssCtrl)) ClearRowSelect();
      // A plain click leaves this row as the sole selected one; a Ctrl click flips it and keeps
      // the rest. With rows 2 and 4 selected, Ctrl on 4 leaves 2, and a plain click on 5 leaves 5.
      rowSelect_[static_cast<size_t>(ARow)] =
          Shift.Contains(ssCtrl) ? !rowSelect_[static_cast<size_t>(ARow)] : true;
    }
  }
  // The handler takes the row before the column, the reverse of this method's own order.
  if (OnClickCell && CanFire()) OnClickCell(this, ARow, ACol);
  Click();
}

void TAdvStringGrid::UserDblClickCell(int ACol, int ARow) {
  // A double click includes a full click, so its selection changes and events come first, and a
  // cell outside the grid throws here.
  UserClickCell(ACol, ARow);
  if (OnDblClickCell && CanFire()) OnDblClickCell(this, ARow, ACol);
  DblClick();
}

void TAdvStringGrid::ColumnSized(int ACol) {
  if (OnEndColumnSize && CanFire()) OnEndColumnSize(this, ACol);
}

// The base constructor has already settled the column count, and a virtual call made there could
// not reach this class, so the items for the first columns are made here.
TAdvColumnGrid::TAdvColumnGrid(TComponent* AOwner) : TAdvStringGrid(AOwner) {
  for (int c = 0; c < ColCount(); ++c) columns_.push_back(std::make_unique<TGridColumnItem>());
}
TAdvColumnGrid::~TAdvColumnGrid() = default;

// The items live on the heap, so the reference stays good when columns are added, until its own
// column is removed.
TGridColumnItem& TAdvColumnGrid::Columns(int Index) {
  if (Index < 0 || Index >= ColumnCount())
    throw EListError("List index out of bounds (" + IntToStr(Index) + ")");
  return *columns_[static_cast<size_t>(Index)];
}

void TAdvColumnGrid::SetColCount(int V) {
  TAdvStringGrid::SetColCount(V);
  while (ColumnCount() < ColCount()) columns_.push_back(std::make_unique<TGridColumnItem>());
  // The loop above has filled any shortage, so this can only shrink the list; growing it here
  // would add null pointers.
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

// A limit of zero or less means no limit. The maximum is applied last and wins a conflict: with a
// minimum of 80 and a maximum of 50, a width of 60 becomes 80 and then 50.
void TAdvColumnGrid::SetColumnWidth(int Index, int Width) {
  TGridColumnItem& c = Columns(Index);
  if (c.MinWidth > 0) Width = std::max(Width, c.MinWidth);
  if (c.MaxWidth > 0) Width = std::min(Width, c.MaxWidth);
  c.Width = Width;
  SetColWidths(Index, Width);
}

// A width the user drags passes through the same limits as one set in code.
void TAdvColumnGrid::UserSizeColumn(int ACol, int Width) {
  if (ACol < ColumnCount())
    SetColumnWidth(ACol, Width);
  else
    TAdvStringGrid::UserSizeColumn(ACol, Width);
}

// Pushes the items' widths and headers into the grid. Widths go through SetColumnWidth, so one
// outside its limits is corrected in the item too. Headers need a fixed row, or they would
// overwrite data in row 0.
void TAdvColumnGrid::ApplyColumns() {
  for (int i = 0; i < ColumnCount(); ++i) {
    SetColumnWidth(i, columns_[static_cast<size_t>(i)]->Width);
    if (RowCount() > 0 && FixedRows() > 0) SetCells(i, 0, columns_[static_cast<size_t>(i)]->Header);
  }
}

}  // namespace packs
