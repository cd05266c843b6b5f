// The colour base form: editions, schemas, colour arithmetic, grid stretching, styling by class
// name and the program's message window.
#include <gtest/gtest.h>

#include <memory>

#include "packs/AdvGrid.h"
#include "packs/AdvMenus.h"
#include "vcl/ExtCtrls.h"
#include "viewer/workspace/Colors.h"
#include "win/hooks.h"

using namespace vcl;

namespace {

// These tests check the colour base form: which edition and schema a product name selects, how
// colours are computed, and how forms, grids, panels and message windows are styled. Most create a
// TfrmColors with a product name, choose a schema, and apply it to controls on a plain form that
// is never shown. SetColorSchema settles the stylers and highlight colours first, and
// ApplyColorSchema then hands them to the controls. The application title and the style hook
// outlive a test, so the fixture puts both back.
class Colors : public testing::Test {
 protected:
  void SetUp() override { savedTitle_ = Application->Title(); }
  void TearDown() override {
    Application->SetTitle(savedTitle_);
    // The hook set in one test captures that test's local variables by reference. Left in place,
    // it would be called after they are gone.
    TfrmColors::FormStyleHook = nullptr;
  }
  String savedTitle_;
};

}  // namespace

TEST_F(Colors, EditionFollowsTheProductName) {
  // Text after a known name is ignored, as in "VantrelProject Suite 2", but case matters, so
  // "zelvor" is unknown. "ZelvorViewer" also begins with "Zelvor", so the longer name has to win.
  // Rondell keeps its own edition name while sharing Dravin's radio button and schema.
  struct Case {
    const char* product;
    const char* edition;
    const char* radio;
    TColorSchema schema;
  } cases[] = {
      {"ZelvorViewer", "ZelvorViewer", "rbZelvorViewer", csLightBlue},
      {"Zelvor", "Zelvor", "rbZelvor", csMetroZelvor},
      {"Dravin", "Dravin", "rbDravin", csMetroDravin},
      {"Rondell", "Rondell", "rbDravin", csMetroDravin},
      {"VantrelProject Suite 2", "VantrelProject", "rbVantrelProject", csMetroVantrelProject},
      {"VantrelViewer", "VantrelViewer", "rbVantrelProject", csMetroVantrelProject},
      {"vantrelproject", "unknown", "rbUnknown", csMetroOrvath},
      {"zelvor", "unknown", "rbUnknown", csMetroOrvath},
      {"", "unknown", "rbUnknown", csMetroOrvath},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.product);
    std::unique_ptr<TfrmColors> f(new TfrmColors(nullptr, c.product));
    EXPECT_EQ(f->EditionName, c.edition);
    EXPECT_EQ(f->ColorSchema(), c.schema);
    EXPECT_TRUE(f->EditionChecked(c.radio));
    // Adds up the five radio buttons as 0 or 1, so a second checked button is caught as well as a
    // missing one.
    int checked = 0;
    for (const char* rb :
         {"rbZelvorViewer", "rbZelvor", "rbDravin", "rbVantrelProject", "rbUnknown"})
      checked += f->EditionChecked(rb);
    EXPECT_EQ(checked, 1);
  }
}

// In the first fade the background's factor is 3 * 200 / 600 = 1, so red moves by 50% of 100 to
// 150 and green by 50% of 200 to 100, while blue at 250 is already above 200 and stays. In the
// last one the factor 3 would give 50% * 3 * 255 = 382, which is held at 255.
TEST_F(Colors, ShiftAndFadeStayInRange) {
  // Each channel is shifted and limited by itself: 250 + 10 stops at 255, and with -20 the 10
  // stops at 0.
  EXPECT_EQ(TfrmColors::ShiftColor(RGB(250, 10, 128), 10), RGB(255, 20, 138));
  EXPECT_EQ(TfrmColors::ShiftColor(RGB(250, 10, 128), -20), RGB(230, 0, 108));
  // Fade towards a grey background of 200: c + floor(P * (3b / sum) * (b - c) / 100).
  EXPECT_EQ(TfrmColors::FadeColor(RGB(100, 0, 250), RGB(200, 200, 200), 50), RGB(150, 100, 250));
  // A black background leaves the colour as it is; channels already brighter stay.
  EXPECT_EQ(TfrmColors::FadeColor(RGB(10, 20, 30), clBlack, 100), RGB(10, 20, 30));
  // A skewed background weighs the channel: b = 255 of sum 255 makes the factor 3, capped at b.
  EXPECT_EQ(TfrmColors::FadeColor(RGB(0, 0, 0), RGB(255, 0, 0), 50), RGB(255, 0, 0));
}

TEST_F(Colors, LuminanceDecidesTheHighlightText) {
  // The channels are weighted and the result is cut to a whole number. Red counts for about 0.21
  // and blue for about 0.07 of the brightness, so full red gives 54 and full blue 18.
  EXPECT_EQ(ColorLuminance(RGB(255, 0, 0)), 54);
  EXPECT_EQ(ColorLuminance(RGB(0, 0, 255)), 18);
  EXPECT_EQ(ColorLuminance(RGB(127, 127, 127)), 127);
  EXPECT_EQ(ColorLuminance(RGB(127, 126, 126)), 126);
  EXPECT_EQ(ColorLuminance(RGB(126, 126, 126)), 125);  // 125.99999... truncated

  std::unique_ptr<TfrmColors> f(new TfrmColors(nullptr, "ZelvorViewer"));
  auto* panel = f->Find<packs::TAdvPanelStyler>("PanelStylerLightBlue");
  ASSERT_NE(panel, nullptr);
  // The two captions lie on either side of the limit: a luminance of 127 takes black text, 126
  // takes white.
  struct Case {
    TColor caption;
    TColor text;
  } cases[] = {{RGB(127, 127, 127), clBlack}, {RGB(127, 126, 126), clWhite}};
  for (const auto& c : cases) {
    panel->CaptionColor = panel->CaptionColorTo = c.caption;
    // Setting the same schema again is enough to read the changed styler anew, so the colours are
    // not kept from the first time.
    f->SetColorSchema(csLightBlue);
    EXPECT_EQ(f->HighlightColor, c.caption);
    EXPECT_EQ(f->HighlightTextColor, c.text);
  }
  // The smallest of the swatch and the two caption colours, compared as colour numbers.
  panel->CaptionColor = RGB(255, 255, 254);
  panel->CaptionColorTo = RGB(255, 255, 255);
  f->SetColorSchema(csLightBlue);
  // As a number a colour has red in its lowest byte. The swatch is 0xF5E7DC, below the captions
  // 0xFEFFFF and 0xFFFFFF, so it wins here, whereas the grey captions above were smaller than it.
  EXPECT_EQ(f->HighlightColor, RGB(220, 231, 245));
  EXPECT_EQ(f->Color(), RGB(220, 231, 245));
  EXPECT_EQ(MessageDialogColor, RGB(220, 231, 245));
}

TEST_F(Colors, MetroSchemasTakeTheirStylers) {
  std::unique_ptr<TfrmColors> f(new TfrmColors(nullptr, ""));
  f->SetColorSchema(csMetroTavish);
  EXPECT_EQ(f->Color(), clWhite);
  EXPECT_EQ(f->ToolbarStyler, f->Find<packs::TCustomAdvToolBarStyler>("ToolbarStylerMetroTavish"));
  EXPECT_EQ(f->PanelStylerClose, f->Find<packs::TAdvPanelStyler>("PanelStylerCloseMetro"));
  // Here the highlight comes from the toolbar styler's selected colour, not from the panel
  // captions as in the light blue schema.
  EXPECT_EQ(f->HighlightColor, f->ToolbarStyler->SelectedColor);
  EXPECT_EQ(f->HighlightTextColor, clWhite);
  EXPECT_EQ(f->MenuStyler->RootItemFont.Name(), "Tahoma");
  EXPECT_EQ(f->MenuStyler->SideBarFont.Size(), 9);
  EXPECT_EQ(f->bsSkinData1->SkinIndex, 2);
  // Light violet: the close button follows the Dravin edition.
  f->SetColorSchema(csLightViolet);
  // The schema is the same for both forms. Only the product name differs, and that alone decides
  // the colour of the close button.
  EXPECT_EQ(f->PanelStylerClose->CloseColor, clBlack);
  std::unique_ptr<TfrmColors> d(new TfrmColors(nullptr, "Dravin"));
  d->SetColorSchema(csLightViolet);
  EXPECT_EQ(d->PanelStylerClose->CloseColor, RGB(242, 242, 249));
}

TEST_F(Colors, StretchGridColumnFillsTheGrid) {
  std::unique_ptr<TfrmColors> f(new TfrmColors(nullptr, ""));
  TForm host(nullptr);
  // The host owns the grid and frees it, so the test does not delete it.
  auto* g = new TStringGrid(&host);
  g->SetParent(&host);
  g->SetColCount(3);
  g->SetRowCount(2);
  g->SetBounds(0, 0, 300, 200);
  g->SetColWidths(0, 50);
  g->SetColWidths(1, 80);
  // -1 means the last column. It gets what the other two leave: 50 + 80 = 130 are taken, and 2
  // each go to the border and to a margin.
  f->StretchGridColumn(g, -1);
  EXPECT_EQ(g->ColWidths(2), 166);  // 300 - 2 - 130 - 2
  // Without a border the grid gains 2; a named column takes the rest.
  g->BorderStyle = bsNone_;
  f->StretchGridColumn(g, 1);
  // This comes to 82, the width that column 1 brings into the next calculation.
  EXPECT_EQ(g->ColWidths(1), 300 + 2 - 2 - 50 - 166 - 2);
  // Rows beyond the client height bring the vertical scroll bar.
  g->SetRowCount(20);
  f->StretchGridColumn(g, -1);
  // The 17 is the width of the scroll bar, which leaves 149 for the last column.
  EXPECT_EQ(g->ColWidths(2), 300 + 2 - 2 - 50 - 82 - 17 - 2);
  // -2 first shares the width out evenly.
  g->SetRowCount(2);
  f->StretchGridColumn(g, -2);
  // Three columns share 300, so each gets 100. The last one is then stretched like with -1 and
  // ends at 98.
  EXPECT_EQ(g->ColWidths(0), 100);
  EXPECT_EQ(g->ColWidths(1), 100);
  EXPECT_EQ(g->ColWidths(2), 300 + 2 - 2 - 200 - 2);
}

TEST_F(Colors, PanelStyleChangesOnlyWithTheTag) {
  std::unique_ptr<TfrmColors> f(new TfrmColors(nullptr, ""));
  TForm host(nullptr);
  auto* p = new packs::TAdvPanel(&host);
  // The panel remembers the style it was given. The test swaps the styler by hand afterwards, so
  // the second call with 2 shows that an unchanged style returns without touching it.
  f->SetPanelStyle(p, 2);
  EXPECT_EQ(p->Styler(), f->PanelStylerClose);
  p->SetStyler(f->PanelStyler);
  f->SetPanelStyle(p, 2);  // same style: the styler is left alone
  EXPECT_EQ(p->Styler(), f->PanelStyler);
  f->SetPanelStyle(p, 1);
  EXPECT_EQ(p->Styler(), f->PanelStylerMinMax);
  // A style without a styler of its own falls back to the plain panel styler.
  f->SetPanelStyle(p, 7);
  EXPECT_EQ(p->Styler(), f->PanelStyler);
}

TEST_F(Colors, StylingGoesByClassName) {
  std::unique_ptr<TfrmColors> f(new TfrmColors(nullptr, ""));
  f->SetColorSchema(csMetroDravin);
  TForm form(nullptr);
  // None of these controls gets a parent. They are reached as components owned by the form, which
  // is also how the popup menu is found.
  auto* panel = new TPanel(&form);
  auto* split = new TSplitter(&form);
  split->SetAlign(alLeft);
  auto* list = new TListBox(&form);
  list->SetAlign(alClient);
  auto* label = new TLabel(&form);
  auto* edit = new TEdit(&form);
  edit->ReadOnly = true;
  auto* grid = new packs::TAdvStringGrid(&form);
  auto* menu = new packs::TAdvPopupMenu(&form);
  f->ApplyColorSchema(&form);
  EXPECT_EQ(form.Color(), clWhite);
  EXPECT_EQ(panel->BevelOuter, bvNone);
  EXPECT_EQ(panel->Color(), clWhite);
  EXPECT_EQ(split->Width(), 2);
  // White less 40 in each channel is RGB(215, 215, 215), so the thin splitter still stands out
  // from the white form.
  EXPECT_EQ(split->Color(), TfrmColors::ShiftColor(clWhite, -40));
  EXPECT_EQ(list->Style, lbOwnerDrawFixed);
  EXPECT_EQ(list->BorderStyle, bsNone_);
  EXPECT_TRUE(label->Transparent);
  // Only the read-only edit is greyed here.
  EXPECT_EQ(edit->Color(), RGB(247, 247, 247));
  EXPECT_EQ(grid->SelectionColor, f->HighlightColor);
  EXPECT_TRUE(grid->Flat);
  EXPECT_EQ(menu->MenuStyler(), f->MenuStyler);

  // Classic: panels take the swatch, grids their fixed colour, edits stay as they are.
  std::unique_ptr<TfrmColors> c(new TfrmColors(nullptr, "ZelvorViewer"));
  TForm classic(nullptr);
  auto* p2 = new TPanel(&classic);
  auto* sg = new TStringGrid(&classic);
  auto* e2 = new TEdit(&classic);
  e2->SetColor(clYellow);
  c->ApplyColorSchema(&classic);
  EXPECT_EQ(p2->Color(), RGB(220, 231, 245));
  EXPECT_EQ(p2->BevelOuter, bvRaised);
  EXPECT_EQ(sg->FixedColor, RGB(220, 231, 245));
  EXPECT_EQ(e2->Color(), clYellow);

  // Nothing for no component or the base form itself; the hook takes everything once set.
  c->ApplyColorSchema(nullptr);
  // The base form's colour is read first, so the next lines can show that applying the schema to
  // the form itself changes nothing.
  TColor before = c->Color();
  c->ApplyColorSchema(c.get());
  EXPECT_EQ(c->Color(), before);
  int hooked = 0;
  TfrmColors::FormStyleHook = [&](TComponent* x) { hooked += x == &classic; };
  // Red is not a schema colour. If it survives the next call, the hook has replaced the normal
  // styling rather than run beside it.
  p2->SetColor(clRed);
  c->ApplyColorSchema(&classic);
  EXPECT_EQ(hooked, 1);
  EXPECT_EQ(p2->Color(), clRed);
}

TEST_F(Colors, OwnerDrawnRowsUseTheHighlight) {
  std::unique_ptr<TfrmColors> f(new TfrmColors(nullptr, ""));
  TForm form(nullptr);
  form.SetBounds(0, 0, 200, 100);
  auto* list = new TListBox(&form);
  list->SetParent(&form);
  list->SetBounds(0, 0, 100, 60);
  list->Items().Add("one");
  list->Items().Add("two");
  f->ApplyColorSchema(&form);
  list->SetItemIndex(1);
  TBitmap bmp;
  list->PaintTo(bmp);
  const TRect r = list->ItemRect(1);
  // The pixel lies near the right edge and just under the top of the row, away from the short
  // text, so it shows the row's background.
  EXPECT_EQ(bmp.GetPixel(r.Right - 3, r.Top + 1), f->HighlightColor);
  const TRect r0 = list->ItemRect(0);
  EXPECT_NE(bmp.GetPixel(r0.Right - 3, r0.Top + 1), f->HighlightColor);
}

TEST_F(Colors, MessageWindowUnderTheSystemTitles) {
  std::unique_ptr<TfrmColors> f(new TfrmColors(nullptr, ""));
  // Lists the system flags expected for each set of buttons and kind. Sets without an exact
  // counterpart take a near one: Yes with YesToAll becomes Yes, No, Cancel, and Close becomes OK.
  // A custom message takes the information icon.
  struct Case {
    TMsgDlgButtons buttons;
    TMsgDlgType kind;
    unsigned type;
  } cases[] = {
      {mbYesNoCancel, mtConfirmation, win::MB_YESNOCANCEL | win::MB_ICONQUESTION},
      {TMsgDlgButtons{mbOK}, mtWarning, win::MB_OK | win::MB_ICONEXCLAMATION},
      {mbOKCancel, mtError, win::MB_OKCANCEL | win::MB_ICONSTOP},
      {mbYesNo, mtInformation, win::MB_YESNO | win::MB_ICONINFORMATION},
      {mbAbortRetryIgnore, mtCustom, win::MB_ABORTRETRYIGNORE | win::MB_ICONINFORMATION},
      {TMsgDlgButtons{mbYes, mbYesToAll}, mtWarning, win::MB_YESNOCANCEL | win::MB_ICONEXCLAMATION},
      {TMsgDlgButtons{mbClose}, mtWarning, win::MB_OK | win::MB_ICONEXCLAMATION},
  };
  for (const char* title : {"Zelvor", "Tervo", "Pellarn"}) {
    Application->SetTitle(title);
    for (const auto& c : cases) {
      // The same answer is used for every set of buttons, even those without a No, because the
      // test only checks that the box's result is passed back unchanged.
      win::ScriptMessageBoxAnswer(win::IDNO);
      EXPECT_EQ(MessageDlg("Go on?", c.kind, c.buttons, 0), win::IDNO);
      // Taking the log also empties it, so each round sees only its own message box.
      auto log = win::TakeMessageBoxLog();
      ASSERT_EQ(log.size(), 1u);
      EXPECT_EQ(log[0].caption, title);
      EXPECT_EQ(log[0].type, c.type | win::MB_TASKMODAL);
    }
    EXPECT_TRUE(TakeMessageDlgLog().empty());  // no message form was made
  }
  // Any other title: the platform's message form with the schema's colour.
  Application->SetTitle("OrvathTolvane");
  TColor seen = 0;
  // Without a form name the script serves whichever form shows next. It has to set a result, or
  // the message form would stay open.
  ScriptModalForm([&](TCustomForm& form) {
    seen = form.Color();
    form.SetModalResult(mrYes);
  });
  EXPECT_EQ(MessageDlg("Go on?", mtConfirmation, mbYesNoCancel, 0), mrYes);
  EXPECT_EQ(seen, f->Color());
  auto forms = TakeMessageDlgLog();
  ASSERT_EQ(forms.size(), 1u);
  EXPECT_EQ(forms[0].Text, "Go on?");
}
