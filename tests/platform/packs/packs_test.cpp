// Pack classes: the value edit's precision and veto, the column grid's plain text, multi-row
// selection and CSV, HTML and workbook exports (read back with Python's csv module, lxml and
// openpyxl).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "packs/AdvColorSelector.h"
#include "packs/AdvControls.h"
#include "packs/AdvEdit.h"
#include "packs/AdvGrid.h"
#include "packs/AdvPanel.h"
#include "packs/AdvSpinEdit.h"
#include "process.h"
#include "vcl/Dialogs.h"
#include "vcl/Forms.h"
#include "vcl/UserInput.h"
#include "win/shell.h"

using namespace vcl;
using namespace packs;

namespace {

// Every control in these tests is created with the form as owner, so freeing the form at the end
// cleans up after each test.
struct PackForm : testing::Test {
  PackForm() : form(TCustomForm::Create<TForm>(nullptr)) { form->Show(); }
  ~PackForm() override { form->Free(); }
  TForm* form;
};

TEST_F(PackForm, AdvEditKeepsFloatsAtItsPrecisionAndHonoursTheVeto) {
  auto* e = new TAdvEdit(form);
  e->SetParent(form);
  e->SetEditType(etFloat);
  e->SetPrecision(2);
  e->SetFloatValue(3.14159);
  EXPECT_EQ(e->Text(), "3.14");
  EXPECT_DOUBLE_EQ(e->FloatValue(), 3.14);
  // The value was already cut to 3.14, so a higher precision pads it to 3.140 and does not bring
  // back 3.142.
  e->SetPrecision(3);
  EXPECT_EQ(e->Text(), "3.140");
  e->SetFloatValue(-2.5);  // unsigned: the sign goes
  EXPECT_EQ(e->Text(), "2.500");

  // The handler receives the candidate as text and answers through ok. 12 is above 10, so the edit
  // keeps 2.500.
  e->OnValueValidate = [](TObject*, const String& v, bool& ok) { ok = StrToFloat(v) <= 10; };
  e->SetFloatValue(12.0);
  EXPECT_EQ(e->Text(), "2.500");
  // Typed input is checked when the user leaves the edit; a veto restores the last value.
  auto* other = new TEdit(form);
  other->SetParent(form);
  user::Focus(*e);
  // Selecting everything first makes the typed text replace the old value instead of joining it.
  e->SelectAll();
  user::Type(*e, "4x.5");  // 'x' is refused while typing
  EXPECT_EQ(e->Text(), "4.5");
  user::Focus(*other);
  // Leaving the edit accepts 4.5 and reformats it to three decimals. That becomes the value a
  // later veto falls back to, as the 99 below shows.
  EXPECT_EQ(e->Text(), "4.500");
  user::Focus(*e);
  e->SelectAll();
  user::Type(*e, "99");
  user::Focus(*other);
  EXPECT_EQ(e->Text(), "4.500");
}

TEST_F(PackForm, AdvEditIntegersSuffixAndLabel) {
  auto* e = new TAdvEdit(form);
  e->SetParent(form);
  e->SetEditType(etNumeric);
  // Lets the minus through; an edit without it drops the sign, as the float test shows.
  e->Signed = true;
  e->Suffix = " ms";
  e->SetIntValue(-40);
  EXPECT_EQ(e->IntValue(), -40);
  EXPECT_EQ(e->Text(), "-40");  // the suffix is shown beside the value, not part of it
  e->SetBounds(100, 10, 80, 21);
  e->SetLabelCaption("Delay");
  // The label is a sibling on the edit's parent, not a child of the edit, so its position is in
  // form coordinates and must end before the edit's left side at 100.
  EXPECT_EQ(e->EditLabel()->Parent(), form);
  EXPECT_LT(e->EditLabel()->Left() + e->EditLabel()->Width(), 100);
  e->SetEditType(etHex);
  e->SetText("1F");
  // Read in base 16: 1 * 16 + 15 = 31.
  EXPECT_EQ(e->IntValue(), 31);
}

TEST_F(PackForm, SpinEditStepsByButtonsAndKeysWithinItsLimits) {
  auto* e = new TAdvSpinEdit(form);
  e->SetParent(form);
  e->SetBounds(10, 10, 80, 20);
  e->MinValue = 2;
  e->MaxValue = 5;
  e->SetValue(4);
  int changes = 0;
  e->OnChange = [&](TObject*) { ++changes; };
  // Click points are relative to the edit, which is 80 by 20: x 75 falls on the buttons at the
  // right, y 3 on the upper one and y 17 on the lower.
  user::Click(*e, 75, 3);  // upper button
  EXPECT_EQ(e->Value(), 5);
  user::Click(*e, 75, 3);  // at the maximum: stays
  EXPECT_EQ(e->Value(), 5);
  user::Focus(*e);
  // The key takes 5 to 4 and the lower button 4 to 3. With the first step from 4 to 5 that makes
  // three changes.
  user::PressKey(*e, VK_DOWN);
  user::Click(*e, 75, 17);  // lower button
  EXPECT_EQ(e->Value(), 3);
  EXPECT_EQ(changes, 3);  // the step at the maximum changed nothing
  // A typed value outside the limits comes back inside when the edit is left.
  auto* other = new TEdit(form);
  other->SetParent(form);
  e->SelectAll();
  user::Type(*e, "99");
  // The limits are not enforced while typing; 99 stays as text until the focus moves, and then
  // becomes the maximum, 5.
  EXPECT_EQ(e->Text(), "99");
  user::Focus(*other);
  EXPECT_EQ(e->Value(), 5);

  auto* f = new TAdvSpinEdit(form);
  f->SetParent(form);
  f->SetSpinType(sptFloat);
  f->SetPrecision(3);
  f->MaxFloatValue = 1E28;
  f->SetFloatValue(5);
  // No step is set, so this shows the default float step of 0.1, printed with three decimals.
  f->StepUp();
  EXPECT_EQ(f->Text(), "5.100");
  f->SetText("abc");  // unreadable text reads as 0, never as garbage
  EXPECT_EQ(f->FloatValue(), 0.0);
}

TEST_F(PackForm, ColorSelectorPicksPaletteAndDialogColours) {
  auto* c = new TAdvColorSelector(form);
  c->SetParent(form);
  TColor custom = RGB(1, 2, 3);
  c->SetSelectedColor(custom);  // not in the palette: added, selected
  EXPECT_EQ(c->ColorOf(c->ItemIndex()), custom);
  EXPECT_EQ(c->Hint, "R: 1 G: 2 B: 3");
  int selects = 0;
  c->OnSelect = [&](TObject*) { ++selects; };
  user::Select(*c, 9);  // clRed in the palette
  EXPECT_EQ(c->SelectedColor(), clRed);
  EXPECT_EQ(selects, 1);
  // "More colors..." asks the colour dialog; cancel keeps the colour.
  int more = c->Items().IndexOf("More colors...");
  ASSERT_GE(more, 0);
  // The answer must be queued before the selection that opens the dialog. Returning false stands
  // for cancel.
  ScriptDialog([](TCommonDialog&) { return false; });
  user::Select(*c, more);
  EXPECT_EQ(c->SelectedColor(), clRed);
  EXPECT_EQ(selects, 1);
  ScriptDialog([](TCommonDialog& d) {
    // The script receives the base dialog class; the cast holds because this entry opens a colour
    // dialog. The colour is set before true accepts it.
    static_cast<TColorDialog&>(d).Color = RGB(10, 20, 30);
    return true;
  });
  user::Select(*c, c->Items().IndexOf("More colors..."));
  EXPECT_EQ(c->SelectedColor(), RGB(10, 20, 30));
  // Only the accepted dialog counts as a selection; the cancelled one left the count at 1.
  EXPECT_EQ(selects, 2);
  // Both queued answers were used, so the dialog really opened each time.
  EXPECT_EQ(PendingDialogScripts(), 0u);
}

TEST(ColumnGrid, PlainTextStripsTheHtmlSubset) {
  struct Case {
    const char* html;
    const char* plain;
  };
  // Besides tags and entities, the cases fix what is not a tag: a less-than sign followed by a
  // space, and a tag that never gets its closing bracket, stay as text. A break becomes CR LF, and
  // a non-breaking space an ordinary one.
  for (const Case& c :
       {Case{"<a href=\"x.htm\">Link</a> here", "Link here"},
        Case{"<font color=\"clRed\">red</font>&nbsp;text", "red text"},
        Case{"a &lt;b&gt; &amp; &quot;c&quot;", "a <b> & \"c\""},
        Case{"line<br>next", "line\r\nnext"}, Case{"1 < 2 and <b>bold", "1 < 2 and bold"},
        Case{"unclosed <font", "unclosed <font"}}) {
    EXPECT_EQ(StripHTML(c.html), c.plain) << c.html;
  }
}

TEST_F(PackForm, GridLinksAreClickedWhereTheyAreDrawn) {
  auto* g = new TAdvColumnGrid(form);
  g->SetParent(form);
  g->SetBounds(0, 0, 400, 100);
  g->SetColCount(2);
  g->SetRowCount(2);
  g->SetColumnWidth(1, 300);
  std::vector<std::string> clicked, opened;
  bool autoHandle = false;
  // Auto is the handler's answer to the grid: false keeps the grid from opening the address
  // itself.
  g->OnAnchorClick = [&](TObject*, int r, int c, const std::string& a, bool& Auto) {
    clicked.push_back(std::to_string(r) + "," + std::to_string(c) + " " + a);
    Auto = autoHandle;
  };
  // Takes the place of the real shell call, so no program starts and the address is only recorded.
  // The returned 42 is above 32, which ShellExecute callers read as success.
  win::SetShellExecuteHook([&](const win::ShellExecuteRequest& R) {
    opened.push_back(R.file);
    return intptr_t{42};
  });
  const TRect cell = g->CellRect(1, 1);
  const int y = cell.Top + 4;
  // Each case: the cell text, a prefix drawn before the point, and the link expected there.
  struct Case {
    const char* Html;
    const char* Before;
    // Empty where no link is expected, as for an anchor without an address or a tag cut off before
    // its closing bracket. An anchor with an address but no end tag runs on to the end of the
    // text.
    const char* Link;
  } cases[] = {
      {"(<a href=\"/d/run 1.mdf\" title=\"t\">1</a>)&nbsp;Speed", "(", "/d/run 1.mdf"},
      {"(<a href=\"/d/run 1.mdf\">1</a>)&nbsp;Speed", "(1) S", ""},
      {"<A HREF=x.htm>Link</A> here", "", "x.htm"},
      {"a &lt;b&gt; <a href='q'>&amp;</a>", "a <b> ", "q"},
      {"no link <a>here</a>", "no link ", ""},
      {"unclosed <a href=\"z\"", "unclosed ", ""},
      {"<a href=\"open\">never closed", "never", "open"},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Html);
    g->SetCells(1, 1, c.Html);
    // TextWidth measures with the canvas's current font, so it must be the grid's font for x to
    // match the drawn text.
    g->Canvas().Font().Assign(&g->Font());
    // Skips the 2 pixel text margin and the width of the prefix, then goes one pixel into what
    // follows. With "(" before it, the point lands on the "1" of the first case.
    const int x = cell.Left + 2 + g->Canvas().TextWidth(c.Before) + 1;
    EXPECT_EQ(g->AnchorAt(x, y), c.Link);
    clicked.clear();
    user::Click(*g, x, y);
    // The handler records row before column. Where no link is expected, the click must not reach
    // it at all.
    EXPECT_EQ(clicked, *c.Link ? std::vector<std::string>{std::string("1,1 ") + c.Link}
                               : std::vector<std::string>{});
  }
  // Left of the text and outside the cells there is no link.
  g->SetCells(1, 1, cases[0].Html);
  // The cell's left edge lies in the margin before the text.
  EXPECT_EQ(g->AnchorAt(cell.Left, y), "");
  EXPECT_EQ(g->AnchorAt(cell.Left + 3, g->CellRect(1, 0).Top + 3), "");
  EXPECT_EQ(g->AnchorAt(399, 99), "");
  // Drawn as read: the link blue, the rest in the grid's font colour.
  TBitmap bmp(400, 100);
  g->PaintTo(bmp);
  bool blue = false;
  // The link is the second character, so the first 40 pixels of the cell are enough to find it.
  // One pixel of pure blue decides.
  for (int px = cell.Left; px < cell.Left + 40; ++px)
    for (int py = cell.Top; py < cell.Bottom; ++py)
      blue = blue || bmp.Canvas().Pixels(px, py) == clBlue;
  EXPECT_TRUE(blue);
  // A handler that leaves AutoHandle set lets the grid open the address.
  EXPECT_TRUE(opened.empty());
  // The handler captured this flag by reference, so the change takes effect without installing it
  // again.
  autoHandle = true;
  g->Canvas().Font().Assign(&g->Font());
  user::Click(*g, cell.Left + 2 + g->Canvas().TextWidth("(") + 1, y);
  EXPECT_EQ(opened, std::vector<std::string>{"/d/run 1.mdf"});
  // The hook refers to the local vector, so it has to be removed before the test returns; a later
  // shell call would otherwise write to a dead object.
  win::SetShellExecuteHook({});
}

TEST_F(PackForm, ColumnGridColumnsClicksAndRowSelection) {
  auto* g = new TAdvColumnGrid(form);
  g->SetParent(form);
  g->SetColCount(1);
  g->SetRowCount(4);
  // Appends after the one existing column, so the new one has index 1, and its caption goes into
  // the header cell of row 0.
  auto& name = g->AddColumn("Name", 100);
  name.MinWidth = 40;
  name.MaxWidth = 150;
  // 400 is held to the column's maximum of 150.
  g->SetColumnWidth(1, 400);
  EXPECT_EQ(g->ColWidths(1), 150);
  EXPECT_EQ(g->Cells(1, 0), "Name");
  g->AddImageIdx(1, 2, 5);
  EXPECT_EQ(g->GetImageIdx(1, 2), 5);
  EXPECT_EQ(g->GetImageIdx(1, 1), -1);
  std::vector<std::pair<int, int>> clicks;
  // The event passes the row first, while UserClickCell and Cells take the column first. A click
  // on column 1, row 3 therefore arrives as {3, 1}.
  g->OnClickCell = [&](TObject*, int r, int c) { clicks.push_back({r, c}); };
  g->MultiRowSelect = true;
  g->UserClickCell(1, 1);
  // Ctrl adds row 3 to row 1 without taking in row 2 between them.
  g->UserClickCell(1, 3, {ssCtrl});
  EXPECT_EQ(g->RowSelectCount(), 2);
  EXPECT_TRUE(g->RowSelect(3));
  EXPECT_FALSE(g->RowSelect(2));
  EXPECT_EQ(clicks, (std::vector<std::pair<int, int>>{{1, 1}, {3, 1}}));
  // The grid has only columns 0 and 1, so column 7 is refused with an exception.
  EXPECT_THROW(g->UserClickCell(7, 1), EListError);
}

TEST_F(PackForm, ColumnGridColumnsSizedByDraggingTheirHeaderEdge) {
  auto* g = new TAdvColumnGrid(form);
  g->SetParent(form);
  g->SetBounds(0, 0, 400, 200);
  g->SetFixedCols(0);
  g->SetColCount(1);
  g->SetColumnWidth(0, 30);
  g->AddColumn("Show", 20);
  g->AddColumn("Name", 100);
  // Equal limits pin this column at 20 pixels whatever the drag asks for.
  g->Columns(1).MinWidth = g->Columns(1).MaxWidth = 20;
  g->SetRowCount(3);
  g->Options.Include(goColSizing);
  std::vector<int> sized;
  g->OnEndColumnSize = [&](TObject*, int ACol) { sized.push_back(ACol); };
  // Reads the edge afresh on each call, because earlier drags move it.
  const auto edge = [g](int Col) { return g->CellRect(Col, 0).Right; };
  struct Case {
    const char* What;
    int Col, Off, Row, Dx;  // pressed Off pixels from the column's right edge, in row Row
    // The width changes by the distance dragged, not to the pointer's position: pressed two pixels
    // off the edge, 130 - 20 gives 110, not 112. Column 0 would end at 30 - 80 = -50 and is held
    // at 1.
    int Width;              // the column's width after the drag
    // A finished drag is reported even when the limits leave the width as it was; a press off the
    // edge, below the header, or without movement is not.
    bool Reported;          // OnEndColumnSize fired with the column
  } cases[] = {
      {"wider", 2, 0, 0, 30, 130, true},
      {"two pixels off the edge", 2, 2, 0, -20, 110, true},
      {"narrower than a pixel", 0, 0, 0, -80, 1, true},
      {"a fixed-width column", 1, -1, 0, 40, 20, true},
      {"pressed inside the header", 2, -10, 0, 30, 110, false},
      {"pressed on a data row", 2, 0, 1, 30, 110, false},
      {"released where pressed", 2, 0, 0, 0, 110, false},
  };
  // The cases share one grid and depend on their order: column 2 goes from 100 to 130 to 110, and
  // the last three expect it still at 110.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    sized.clear();
    const int x = edge(c.Col) + c.Off, y = g->CellRect(c.Col, c.Row).Top + 3;
    user::Drag(*g, {x, y}, {x + c.Dx, y});
    EXPECT_EQ(g->ColWidths(c.Col), c.Width);
    // The grid's width and the column object's own must not drift apart.
    EXPECT_EQ(g->Columns(c.Col).Width, c.Width);
    EXPECT_EQ(sized, c.Reported ? std::vector<int>{c.Col} : std::vector<int>{});
  }
  // Without column sizing a drag on the edge changes nothing.
  g->Options.Exclude(goColSizing);
  // The same kind of drag that widened the column in the first case, so only the option makes the
  // difference.
  user::Drag(*g, {edge(2), 3}, {edge(2) + 30, 3});
  EXPECT_EQ(g->ColWidths(2), 110);
}

TEST_F(PackForm, CsvExportReadsBackWithPythonsCsvModule) {
  auto* g = new TAdvStringGrid(form);
  g->SetColCount(3);
  g->SetRowCount(3);
  // The table is indexed by row and then column, but SetCells takes the column first, hence the
  // swapped arguments in the loop. The commas, quotes and line break are there because a CSV field
  // must be quoted to hold them.
  const char* cells[3][3] = {{"Channel", "Value", "Note"},
                             {"<b>CAN 1</b>", "1,5", "say \"hi\""},
                             {"<a href=\"u\">LIN</a>", "&nbsp;7", "two\r\nlines"}};
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) g->SetCells(c, r, cells[r][c]);
  std::string dir = orvtest::MakeTempDir("csv");
  std::string csv = dir + "/grid.csv", json = dir + "/grid.json";
  g->SaveToCSV(csv);
  // Opening with an empty newline setting keeps Python from translating the CR LF inside the
  // quoted field. Going through JSON gives one exact string to compare, with the line break
  // visible as an escape.
  std::string cmd =
      "/usr/bin/python3 -c \"import csv,json,sys; rows=list(csv.reader(open(sys.argv[1], "
      "newline='')));"
      " json.dump(rows, open(sys.argv[2],'w'))\" '" +
      csv + "' '" + json + "'";
  // Stops the test here on failure, since there would be no proper JSON file to read below.
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  std::ifstream in(json);
  std::stringstream ss;
  ss << in.rdbuf();
  EXPECT_EQ(ss.str(),
            "[[\"Channel\", \"Value\", \"Note\"], [\"CAN 1\", \"1,5\", \"say \\\"hi\\\"\"], "
            "[\"LIN\", \" 7\", \"two\\r\\nlines\"]]");
  // The export does not create missing directories; it throws.
  EXPECT_THROW(g->SaveToCSV(dir + "/missing/dir/x.csv"), EFCreateError);
}

// The script is put between single quotes for the shell, so neither it nor the argument may
// contain one; line breaks pass through. Error output is merged into the result, so a failing
// script shows its message in the failed comparison. If the pipe cannot be opened the result is
// empty.
std::string RunPython(const std::string& Script, const std::string& Arg) {
  const std::string cmd = "/usr/bin/python3 -c '" + Script + "' '" + Arg + "' 2>&1";
  std::string out;
  if (FILE* p = popen(cmd.c_str(), "r")) {
    char buf[4096];
    for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    pclose(p);
  }
  return out;
}

// A grid of a header row, markup, numbers that must stay numbers or text, and an empty cell.
TAdvStringGrid* ExportGrid(TForm* Form) {
  auto* g = new TAdvStringGrid(Form);
  g->SetColCount(3);
  g->SetRowCount(3);
  // The fixed row is the one the HTML export writes as header cells.
  g->SetFixedRows(1);
  // "-12.500" is a number with trailing zeros, while "007" would lose its leading zeros if an
  // export treated it as one.
  const char* cells[3][3] = {{"Name", "Value", "Note"},
                             {"<b>a &amp; b</b>", "-12.500", "x < y"},
                             {"007", "", "two<br>lines"}};
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) g->SetCells(c, r, cells[r][c]);
  return g;
}

TEST_F(PackForm, HtmlExportReadsBackWithLxml) {
  TAdvStringGrid* g = ExportGrid(form);
  std::string dir = orvtest::MakeTempDir("html");
  g->SaveToHTML(dir + "/grid.html");
  const std::string out = RunPython(
      "import sys, json\nfrom lxml import html\nt = html.parse(sys.argv[1])\n"
      "print(json.dumps([[c.tag, c.text_content()] for r in t.iter(\"tr\") for c in r]))",
      dir + "/grid.html");
  // HTML keeps "-12.500" as written. The text of the last cell reads "twolines" because lxml's
  // text_content adds nothing for a break, so the check after this one looks for the break in the
  // markup itself.
  EXPECT_EQ(out,
            "[[\"th\", \"Name\"], [\"th\", \"Value\"], [\"th\", \"Note\"], [\"td\", \"a & b\"], "
            "[\"td\", \"-12.500\"], [\"td\", \"x < y\"], [\"td\", \"007\"], [\"td\", \"\"], "
            "[\"td\", \"twolines\"]]\n");
  EXPECT_NE(g->AsHTML().find("two<br>lines"), std::string::npos);
  EXPECT_THROW(g->SaveToHTML(dir + "/missing/dir/x.html"), EFCreateError);
}

TEST_F(PackForm, WorkbookExportReadsBackWithOpenpyxl) {
  TAdvStringGrid* g = ExportGrid(form);
  std::string dir = orvtest::MakeTempDir("xlsx");
  g->SaveToXLSX(dir + "/grid.xlsx", "Statistic");
  const std::string out = RunPython(
      "import sys, openpyxl\nwb = openpyxl.load_workbook(sys.argv[1])\n"
      "ws = wb.active\nprint(wb.sheetnames)\n"
      "print([[c.value for c in r] for r in ws.iter_rows()])",
      dir + "/grid.xlsx");
  // Numbers as numbers, "007" and the rest as text, the empty cell empty, a workbook's LF.
  EXPECT_EQ(out,
            "['Statistic']\n[['Name', 'Value', 'Note'], ['a & b', -12.5, 'x < y'], "
            "['007', None, 'two\\nlines']]\n");
  // The container passes zip's own check of every entry's checksum.
  EXPECT_EQ(RunPython("import sys, zipfile\nprint(zipfile.ZipFile(sys.argv[1]).testzip())",
                      dir + "/grid.xlsx"),
            "None\n");
  EXPECT_THROW(g->SaveToXLSX(dir + "/missing/dir/x.xlsx"), EFCreateError);
}

TEST_F(PackForm, StylerReferencesDropWhenTheStylerGoes) {
  auto* styler = new TAdvPanelStyler(form);
  styler->CaptionColor = RGB(1, 2, 3);
  auto* p = new TAdvPanel(form);
  // Attaching the styler copies its colour to the panel at once.
  p->SetStyler(styler);
  EXPECT_EQ(p->CaptionColor, RGB(1, 2, 3));
  // The styler goes before its owner here. The panel must drop its pointer, or it would be left
  // pointing at a freed object.
  delete styler;
  EXPECT_EQ(p->Styler(), nullptr);
}

TEST_F(PackForm, ElPageControlChangingCanVeto) {
  auto* pc = new TElPageControl(form);
  pc->SetParent(form);
  // The form owns the sheets; SetPageControl is what makes them pages. The first one is the active
  // page before the selection below.
  for (int i = 0; i < 2; ++i) (new TTabSheet(form))->SetPageControl(pc);
  pc->OnChanging = [](TObject*, bool& allow) { allow = false; };
  // The handler refuses the change, so page 0 stays active.
  user::Select(*pc, 1);
  EXPECT_EQ(pc->ActivePageIndex(), 0);
}

}  // namespace
