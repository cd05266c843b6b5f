// Controls driven the way a user drives them: event order, programmatic writes, selection
// ranges, focus, layout.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "modal_guard.h"
#include "vcl/ComCtrls.h"
#include "vcl/ExtCtrls.h"
#include "vcl/Forms.h"
#include "vcl/Grids.h"
#include "vcl/Mask.h"
#include "vcl/StdCtrls.h"
#include "vcl/UserInput.h"

using namespace vcl;

namespace {

// Runs controls on a shown form with a 400 by 300 client area, feeds them simulated user input or
// plain property writes, and compares the events and state that follow. Each fixture test gets a
// fresh form, and what Add makes is owned by that form, so the Free in the destructor takes the
// controls down too. Handlers record into log or into locals of the test, and order is checked by
// comparing the whole list. The closing test needs no form: it checks how a window handle comes
// and goes with its control.
struct FormFixture : testing::Test {
  FormFixture() : form(TCustomForm::Create<TForm>(nullptr)) {
    form->SetClientWidth(400);
    form->SetClientHeight(300);
    form->Show();
  }
  ~FormFixture() override { form->Free(); }
  // The form is both owner and parent, so the returned pointer is for use, not for deleting at the
  // end. Names must differ within one test, because a second control of the same name under one
  // owner raises EComponentError.
  template <class T>
  T* Add(const char* name) {
    T* c = new T(form);
    c->SetName(name);
    c->SetParent(form);
    return c;
  }
  TForm* form;
  std::vector<std::string> log;
};

TEST_F(FormFixture, TypingFiresKeyEventsAndOnChangeInOrder) {
  auto* e = Add<TEdit>("edt");
  e->OnKeyDown = [&](TObject*, Word& k, TShiftState) {
    // k is a key code, not a character: typing a lower-case 'a' logs 65, the code of 'A'.
    log.push_back("down " + std::to_string(k));
  };
  e->OnKeyPress = [&](TObject*, char& c) {
    log.push_back(std::string("press ") + c);
    // The character comes by reference, so zeroing it drops the insertion. The key release still
    // follows: 'x' logs down 88, press x, up 88 with no change between.
    if (c == 'x') c = 0;    // cancelled: no text change
    if (c == 'b') c = 'B';  // changed on the way
  };
  // The text is already new when this runs, so the handler can log it: "a" after the first key,
  // "aB" after the last.
  e->OnChange = [&](TObject*) { log.push_back("change " + e->Text()); };
  e->OnKeyUp = [&](TObject*, Word& k, TShiftState) { log.push_back("up " + std::to_string(k)); };
  user::Type(*e, "axb");
  EXPECT_EQ(e->Text(), "aB");
  std::vector<std::string> want = {"down 65", "press a",   "change a", "up 65",
                                   "down 88", "press x",   "up 88",    "down 66",
                                   "press b", "change aB", "up 66"};
  EXPECT_EQ(log, want);

  // Backspace also passes through OnKeyPress, as the character 8, before the text shrinks from
  // "aB" to "a".
  log.clear();
  user::PressKey(*e, VK_BACK);
  EXPECT_EQ(e->Text(), "a");
  EXPECT_EQ(log, (std::vector<std::string>{"down 8", "press \b", "change a", "up 8"}));
}

TEST_F(FormFixture, KeyPreviewLetsTheFormSeeKeysFirst) {
  auto* e = Add<TEdit>("edt");
  form->KeyPreview = true;
  form->OnKeyPress = [&](TObject*, char& c) {
    log.push_back("form");
    // Zeroing the character here keeps it from the edit's own handler as well as from the text, so
    // '-' logs "form" alone while '1' logs "form" and then "edit".
    if (c == '-') c = 0;  // the form swallows it
  };
  e->OnKeyPress = [&](TObject*, char&) { log.push_back("edit"); };
  user::Type(*e, "1-");
  EXPECT_EQ(log, (std::vector<std::string>{"form", "edit", "form"}));
  EXPECT_EQ(e->Text(), "1");
}

TEST_F(FormFixture, EditTextWritesFireOnChangeOnlyWhenDifferent) {
  auto* e = Add<TEdit>("edt");
  int changes = 0;
  e->OnChange = [&](TObject*) { ++changes; };
  e->SetText("a");
  // Writing the value already held is not a change, so three writes count two: empty to "a", then
  // "a" to "b".
  e->SetText("a");
  e->SetText("b");
  EXPECT_EQ(changes, 2);
  // Handlers can be swapped at run time.
  int other = 0;
  e->OnChange = [&](TObject*) { ++other; };
  e->SetText("c");
  EXPECT_EQ(changes, 2);
  EXPECT_EQ(other, 1);
  e->MaxLength = 2;
  // The "c" has to go first, or it would take one of the two places MaxLength leaves. With the
  // edit empty, 'x' and 'y' fit and 'z' is dropped.
  e->SetText("");
  user::Type(*e, "xyz");
  EXPECT_EQ(e->Text(), "xy");
}

TEST_F(FormFixture, ComboSelectionByUserFiresOnceProgrammaticNone) {
  auto* c = Add<TComboBox>("cbo");
  c->Style = csDropDownList;
  c->Items().Add("one");
  // The object slot carries a plain tag here. It is compared as a pointer and must not be
  // dereferenced.
  c->Items().AddObject("two", reinterpret_cast<TObject*>(0x2));
  int changes = 0, clicks = 0;
  c->OnChange = [&](TObject*) { ++changes; };
  c->OnClick = [&](TObject*) { ++clicks; };
  // A write from code moves the index silently; the same move through user::Select fires both
  // OnChange and OnClick.
  c->SetItemIndex(0);
  EXPECT_EQ(changes, 0);
  EXPECT_EQ(clicks, 0);
  user::Select(*c, 1);
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(clicks, 1);
  EXPECT_EQ(c->Text(), "two");
  EXPECT_EQ(c->Items().Objects(c->ItemIndex()), reinterpret_cast<TObject*>(0x2));
  user::Select(*c, 1);  // the same entry again changes nothing
  EXPECT_EQ(changes, 1);
}

TEST_F(FormFixture, ItemIndexOutOfRangeBehavesAsThePlatform) {
  auto* c = Add<TComboBox>("cbo");
  auto* l = Add<TListBox>("lst");
  auto* r = Add<TRadioGroup>("rg");
  for (const char* s : {"a", "b", "c"}) {
    c->Items().Add(s);
    l->Items().Add(s);
    r->Items().Add(s);
  }
  int rgClicks = 0;
  r->OnClick = [&](TObject*) { ++rgClicks; };
  // One row per write: the index set, then the index each control should report afterwards.
  struct Case {
    int set, combo, list, radio;
  };
  // Too high an index, 7 with three items, clears the combo and the list but stops at the last
  // entry, 2, in the radio group. The order of rows matters to the click count: the group goes to
  // 1, 2, -1 and 2, four real changes. With the -5 row left out, the last write would find 2
  // already set and fire nothing.
  for (Case k : {Case{1, 1, 1, 1}, Case{7, -1, -1, 2}, Case{-5, -1, -1, -1}, Case{2, 2, 2, 2}}) {
    c->SetItemIndex(k.set);
    l->SetItemIndex(k.set);
    r->SetItemIndex(k.set);
    EXPECT_EQ(c->ItemIndex(), k.combo) << k.set;
    EXPECT_EQ(l->ItemIndex(), k.list) << k.set;
    EXPECT_EQ(r->ItemIndex(), k.radio) << k.set;
  }
  EXPECT_EQ(rgClicks, 4);  // every change of a radio group's index clicks it
  c->SetItemIndex(-1);
  EXPECT_EQ(c->Text(), "");
  EXPECT_THROW(c->Items().Get(3), EListError);
  EXPECT_THROW(l->Items().Get(-1), EListError);
  c->Items().Delete(2);  // the selected entry goes: no selection
  EXPECT_EQ(c->ItemIndex(), -1);
}

TEST_F(FormFixture, CheckedWritesClickAndRadioButtonsStayExclusive) {
  auto* cb = Add<TCheckBox>("chk");
  auto* r1 = Add<TRadioButton>("r1");
  auto* r2 = Add<TRadioButton>("r2");
  int cbClicks = 0, r1Clicks = 0;
  cb->OnClick = [&](TObject*) { ++cbClicks; };
  r1->OnClick = [&](TObject*) { ++r1Clicks; };
  cb->SetChecked(true);
  // Repeating the value fires no click, so the count stays at 1 until the user's click toggles the
  // box and makes it 2.
  cb->SetChecked(true);
  EXPECT_EQ(cbClicks, 1);
  user::Click(*cb);
  EXPECT_FALSE(cb->Checked());
  EXPECT_EQ(cbClicks, 2);
  r1->SetChecked(true);
  // Both buttons share the form as parent, so checking r2 unchecks r1. Losing the check is no
  // click for r1, whose count stays at the one from its own checking.
  r2->SetChecked(true);
  EXPECT_FALSE(r1->Checked());
  EXPECT_EQ(r1Clicks, 1);
}

TEST_F(FormFixture, PageControlChangingCanVetoAndActivePageWriteFiresNothing) {
  auto* pc = Add<TPageControl>("pc");
  auto* p1 = new TTabSheet(form);
  p1->SetPageControl(pc);
  auto* p2 = new TTabSheet(form);
  p2->SetPageControl(pc);
  auto* p3 = new TTabSheet(form);
  p3->SetPageControl(pc);
  // With this tab hidden the visible tabs are p1 at 0 and p3 at 1. user::Select counts visible
  // tabs, not pages.
  p2->SetTabVisible(false);
  bool allow = false;
  int changing = 0, changed = 0;
  TTabSheet* target = nullptr;
  pc->OnChanging = [&](TObject*, bool& a) {
    ++changing;
    // ChangingTo has to be read inside the event, since it is null again once the switch has been
    // decided.
    target = pc->ChangingTo();
    a = allow;
  };
  pc->OnChange = [&](TObject*) { ++changed; };
  EXPECT_EQ(pc->ActivePage(), p1);
  user::Select(*pc, 1);  // tab 1 is p3: p2's tab is hidden
  EXPECT_EQ(pc->ActivePage(), p1);
  EXPECT_EQ(changing, 1);
  EXPECT_EQ(changed, 0);
  EXPECT_EQ(target, p3) << "the changing event sees the page asked for";
  EXPECT_EQ(pc->ChangingTo(), nullptr);
  allow = true;
  user::Select(*pc, 1);
  EXPECT_EQ(pc->ActivePage(), p3);
  EXPECT_TRUE(p3->Visible());
  EXPECT_FALSE(p1->Visible());
  EXPECT_EQ(changed, 1);
  // A write from code can go to a page whose tab is hidden, and it asks no permission: both
  // counters keep the values from the user's last switch.
  pc->SetActivePage(p2);
  EXPECT_EQ(changing, 2);
  EXPECT_EQ(changed, 1);
  delete p2;  // the active page goes: another page takes its place
  EXPECT_NE(pc->ActivePage(), nullptr);
  EXPECT_EQ(pc->PageCount(), 2);
}

TEST_F(FormFixture, FocusMovesFireExitThenEnter) {
  auto* a = Add<TEdit>("a");
  auto* b = Add<TEdit>("b");
  a->OnEnter = [&](TObject*) { log.push_back("enter a"); };
  a->OnExit = [&](TObject*) { log.push_back("exit a"); };
  b->OnEnter = [&](TObject*) { log.push_back("enter b"); };
  b->OnExit = [&](TObject*) { log.push_back("exit b"); };
  a->SetFocus();
  user::Click(*b);
  // Making a control active from code moves the focus just as SetFocus and a click do, with the
  // old control's exit before the new one's enter.
  form->SetActiveControl(a);
  EXPECT_EQ(log, (std::vector<std::string>{"enter a", "exit a", "enter b", "exit b", "enter a"}));
  EXPECT_TRUE(a->Focused());
  EXPECT_EQ(form->ActiveControl(), a);
  EXPECT_EQ(Screen->ActiveControl(), a);
  // A disabled control cannot take the focus, and asking it to raises an error instead of being
  // ignored.
  b->SetEnabled(false);
  EXPECT_THROW(b->SetFocus(), EInvalidOperation);
  delete a;  // the focused control goes: no dangling active control
  EXPECT_EQ(form->ActiveControl(), nullptr);
}

TEST_F(FormFixture, AlignTopAndClientGetTheSizesThePlatformGives) {
  auto* top = Add<TPanel>("top");
  top->SetHeight(41);
  top->SetAlign(alTop);
  // The bar's default height is 19, so it takes 281 to 300 of the form. The client panel gets what
  // is left between the two strips, 41 to 281.
  auto* bottom = Add<TStatusBar>("sb");  // aligned to the bottom by default
  auto* client = Add<TPanel>("client");
  client->SetAlign(alClient);
  auto* left = new TPanel(form);
  left->SetParent(client);
  left->SetWidth(100);
  left->SetAlign(alLeft);
  EXPECT_EQ(top->BoundsRect(), Rect(0, 0, 400, 41));
  // Bounds are in the parent's coordinates. For the nested panel that means the client panel: 240
  // high, less 1 pixel of bevel at each edge, gives 1 to 239.
  EXPECT_EQ(bottom->BoundsRect(), Rect(0, 281, 400, 300));
  EXPECT_EQ(client->BoundsRect(), Rect(0, 41, 400, 281));
  // The client panel's bevel (1 pixel) insets its children.
  EXPECT_EQ(left->BoundsRect(), Rect(1, 1, 101, 239));

  int resizes = 0;
  form->OnResize = [&](TObject*) {
    ++resizes;
    EXPECT_EQ(client->Width(), form->ClientWidth());  // children are laid out first
  };
  // Width and height are written separately and each write resizes once, hence two events.
  // Afterwards the client panel is 481 - 41 = 440 high and its left child 440 - 2 = 438.
  form->SetClientWidth(600);
  form->SetClientHeight(500);
  EXPECT_EQ(resizes, 2);
  EXPECT_EQ(top->Width(), 600);
  EXPECT_EQ(client->BoundsRect(), Rect(0, 41, 600, 481));
  EXPECT_EQ(left->Height(), 438);
  // A hidden control gives up its aligned strip, so the client panel moves up to 0.
  top->SetVisible(false);
  EXPECT_EQ(client->Top(), 0);
}

TEST_F(FormFixture, AnchorsAndConstraintsFollowResizes) {
  auto* stretch = Add<TEdit>("stretch");
  stretch->SetBounds(10, 10, 100, 21);
  // Anchored to both sides, the edit keeps its margins and takes up the 100 pixels the form gains:
  // 100 becomes 200.
  stretch->SetAnchors({akLeft, akTop, akRight});
  auto* corner = Add<TButton>("corner");
  corner->SetBounds(300, 260, 75, 25);
  // Without the left and top anchors the button moves instead of stretching: 300 + 100 = 400
  // across and 260 + 50 = 310 down.
  corner->SetAnchors({akRight, akBottom});
  // The first two values are the least and the greatest width, so 200 is cut to 80 and 10 is
  // raised to 50. Zero sets no limit.
  corner->SetConstraints({50, 80, 0, 0});
  form->SetClientWidth(500);
  form->SetClientHeight(350);
  EXPECT_EQ(stretch->Width(), 200);
  EXPECT_EQ(corner->Left(), 400);
  EXPECT_EQ(corner->Top(), 310);
  corner->SetWidth(200);
  EXPECT_EQ(corner->Width(), 80);
  corner->SetWidth(10);
  EXPECT_EQ(corner->Width(), 50);
}

TEST_F(FormFixture, PointerEntersAndLeavesOneControlAtATime) {
  auto* panel = Add<TPanel>("pnl");
  panel->SetBounds(0, 0, 200, 100);
  auto* a = new TButton(form);
  a->SetName("btnA");
  a->SetParent(panel);
  a->SetBounds(10, 10, 50, 20);
  auto* b = Add<TButton>("btnB");
  b->SetBounds(10, 150, 50, 20);
  for (TControl* c : std::initializer_list<TControl*>{a, b}) {
    const std::string n = c->Name();
    // The name is captured by value because n ends with each pass of the loop, while the handlers
    // run later.
    c->OnMouseEnter = [this, n](TObject*) { log.push_back("enter " + n); };
    c->OnMouseLeave = [this, n](TObject*) { log.push_back("leave " + n); };
  }
  // Moves over a control enter it once; moving on to another leaves the first before.
  user::MoveMouse(*a, 5, 5);
  user::MoveMouse(*a, 6, 6);
  EXPECT_TRUE(a->MouseInControl());
  // The pointer counts as inside the parent as well as the button. Moving to btnB, which sits on
  // the form, leaves both.
  EXPECT_TRUE(panel->MouseInControl());
  EXPECT_FALSE(b->MouseInControl());
  user::MoveMouse(*b, 5, 5);
  EXPECT_EQ(log, (std::vector<std::string>{"enter btnA", "leave btnA", "enter btnB"}));
  EXPECT_FALSE(a->MouseInControl());
  EXPECT_FALSE(panel->MouseInControl());
  // A leave of a control the pointer is not over is no leave; the platform's leave is.
  log.clear();
  // The pointer is over btnB by now, so this leave is ignored.
  DeliverMouseLeave(*a);
  EXPECT_TRUE(log.empty());
  DeliverMouseLeave(*b);
  EXPECT_EQ(log, std::vector<std::string>{"leave btnB"});
  EXPECT_EQ(MouseControl(), nullptr);
  // A control freed under the pointer is not under it any more.
  DeliverMouseEnter(*b);
  b->Free();
  EXPECT_EQ(MouseControl(), nullptr);
}

TEST_F(FormFixture, ClientToScreenGoesThroughParents) {
  // Passing the current width and height back makes this a pure move, so the form's origin is not
  // at zero.
  form->SetBounds(100, 50, form->Width(), form->Height());
  auto* p = Add<TPanel>("p");
  p->SetBounds(10, 20, 100, 100);
  auto* e = new TEdit(form);
  e->SetParent(p);
  e->SetBounds(5, 6, 50, 20);
  TPoint o = form->ClientOrigin();
  // Offsets add up along the parents: 10 + 5 + 1 = 16 across and 20 + 6 + 1 = 27 down from the
  // form's client origin.
  EXPECT_EQ(e->ClientToScreen({1, 1}), (TPoint{o.X + 16, o.Y + 27}));
  EXPECT_EQ(e->ScreenToClient(e->ClientToScreen({3, 4})), (TPoint{3, 4}));
}

TEST_F(FormFixture, MemoLinesAndSelection) {
  auto* m = Add<TMemo>("memo");
  int changes = 0;
  m->OnChange = [&](TObject*) { ++changes; };
  m->Lines().Add("first");
  m->Lines().Add("second");
  EXPECT_EQ(m->Text(), "first\r\nsecond");
  EXPECT_EQ(m->Lines().Count(), 2);
  // Positions count the line break as two characters: "first" fills 0 to 4, the break 5 and 6, so
  // 7 is the 's' of "second".
  m->SetSelStart(7);
  m->SetSelLength(3);
  EXPECT_EQ(m->SelText(), "sec");
  EXPECT_EQ(m->CaretPos(), (TPoint{0, 1}));
  m->SetSelText("2nd-");
  EXPECT_EQ(m->Lines().Get(1), "2nd-ond");
  user::PressKey(*m, VK_RETURN);
  EXPECT_EQ(m->Lines().Count(), 3);
  // The four are two added lines, the replaced selection and the Return key. Moving the selection
  // fires none.
  EXPECT_EQ(changes, 4);
  EXPECT_THROW(m->Lines().Get(5), EListError);
}

TEST_F(FormFixture, ListBoxMultiSelectAndOwnerDrawRunsWhenPainted) {
  auto* l = Add<TListBox>("lst");
  l->SetBounds(0, 0, 100, 60);
  for (const char* s : {"a", "b", "c"}) l->Items().Add(s);
  l->MultiSelect = true;
  l->SetSelected(0, true);
  l->SetSelected(2, true);
  EXPECT_EQ(l->SelCount(), 2);
  int clicks = 0;
  l->OnClick = [&](TObject*) { ++clicks; };
  // A plain user selection replaces the earlier ones, so rows 0 and 2 are dropped and row 1 stands
  // alone.
  user::Select(*l, 1);
  EXPECT_EQ(clicks, 1);
  EXPECT_EQ(l->SelCount(), 1);
  l->Style = lbOwnerDrawFixed;
  std::vector<int> drawn;
  l->OnDrawItem = [&](TWinControl* c, int i, TRect r, TOwnerDrawState st) {
    drawn.push_back(i);
    auto& cv = static_cast<TListBox*>(c)->Canvas();
    cv.Brush().Color = st.Contains(odSelected) ? clRed : clBlue;
    cv.FillRect(r);
  };
  TBitmap bmp;
  l->PaintTo(bmp);
  EXPECT_EQ(drawn, (std::vector<int>{0, 1, 2}));
  // Rows are 13 pixels high, so y = 18 lies in row 1, which spans 13 to 25.
  EXPECT_EQ(bmp.GetPixel(5, 13 + 5), clRed);  // row 1 is selected
  EXPECT_EQ(bmp.GetPixel(5, 5), clBlue);
}

TEST_F(FormFixture, StringGridCellsSizesSelectionAndDrawing) {
  auto* g = Add<TStringGrid>("grid");
  g->SetColCount(3);
  g->SetRowCount(4);
  g->SetCells(1, 2, "x");
  // A write outside the 3 by 4 grid is ignored without an error, and reading there gives an empty
  // string.
  g->SetCells(9, 9, "dropped");
  EXPECT_EQ(g->Cells(1, 2), "x");
  EXPECT_EQ(g->Cells(9, 9), "");
  g->SetColWidths(1, 0);  // hidden column
  EXPECT_EQ(g->CellRect(1, 1).Width(), 0);
  // Column 2 starts after column 0 (64 and a 1 pixel line) and the hidden column 1 (0 and its
  // line): 66.
  EXPECT_EQ(g->CellRect(2, 1).Left, 64 + 1 + 0 + 1);
  bool allow = false;
  // can goes back to the grid by reference. While allow is false row 3 is refused and the current
  // row stays at 1.
  g->OnSelectCell = [&](TObject*, int, int row, bool& can) { can = allow || row != 3; };
  g->UserSelectCell(2, 3);
  EXPECT_EQ(g->Row(), 1);
  allow = true;
  g->UserSelectCell(2, 3);
  EXPECT_EQ(g->Row(), 3);
  EXPECT_EQ(g->Selection(), (TGridRect{2, 3, 2, 3}));
  g->SetRowCount(2);  // the current row follows a shrink
  EXPECT_EQ(g->Row(), 1);
  int cells = 0;
  g->OnDrawCell = [&](TObject*, int, int, TRect, TGridDrawState) { ++cells; };
  TBitmap bmp;
  g->PaintTo(bmp);
  // Six cells less the two in the zero-width column leave four calls.
  EXPECT_EQ(cells, 4);  // 3 x 2 cells, one column hidden
}

TEST_F(FormFixture, GridPaintsOneCellOnAGivenCanvasAsItsPaintDoes) {
  // A toolkit paints cells one by one: the handler gets the cell's state and rectangle, and
  // draws through Canvas(), which is the given canvas meanwhile.
  auto* g = Add<TStringGrid>("grid");
  g->SetCells(2, 0, "hdr");
  EXPECT_FALSE(g->OwnerDrawn());
  std::vector<std::string> calls;
  g->OnDrawCell = [&](TObject*, int c, int r, TRect rc, TGridDrawState st) {
    calls.push_back(std::to_string(c) + "," + std::to_string(r) +
                    (st.Contains(gdFixed) ? " fixed" : "") +
                    (st.Contains(gdSelected) ? " selected" : ""));
    // The handler gets the rectangle passed to PaintCell, not the cell's place in the grid.
    EXPECT_EQ(rc, Rect(0, 0, 30, 20));
    g->Canvas().Brush().Color = clRed;
    g->Canvas().FillRect(Rect(0, 0, 5, 5));
  };
  EXPECT_TRUE(g->OwnerDrawn());
  TBitmap cell(30, 20);
  g->PaintCell(cell.Canvas(), 2, 0, Rect(0, 0, 30, 20));
  g->PaintCell(cell.Canvas(), 1, 1, Rect(0, 0, 30, 20));
  g->PaintCell(cell.Canvas(), 9, 9, Rect(0, 0, 30, 20));  // outside the grid: nothing
  EXPECT_EQ(calls, (std::vector<std::string>{"2,0 fixed", "1,1 selected"}));
  // The handler's 5 by 5 patch lies on top of the default drawing, so (2, 2) is red. (20, 15) is
  // outside the patch and shows the fill of the last cell painted, the selected 1,1.
  EXPECT_EQ(cell.Canvas().Pixels(2, 2), clRed);
  EXPECT_EQ(cell.Canvas().Pixels(20, 15), ColorToRGB(clHighlight));  // the default fill
  g->OnDrawCell = nullptr;
  // Switching off default drawing is enough to count as owner drawn, even with no handler set.
  g->DefaultDrawing = false;
  EXPECT_TRUE(g->OwnerDrawn());
}

TEST_F(FormFixture, ScrollBarOnScrollCanVeto) {
  auto* sb = Add<TScrollBar>("sb");
  sb->SetParams(10, 0, 100);
  int changes = 0;
  sb->OnChange = [&](TObject*) { ++changes; };
  sb->OnScroll = [&](TObject*, TScrollCode, int& pos) {
    // Writing the current position back is the veto: the request for 80 ends at 11 and fires no
    // OnChange.
    if (pos > 50) pos = sb->Position();
  };
  sb->UserScroll(scLineDown);
  EXPECT_EQ(sb->Position(), 11);
  sb->UserScroll(scTrack, 80);
  EXPECT_EQ(sb->Position(), 11);
  // A write from code skips OnScroll, which would have refused it, but is still held to the range,
  // so 500 becomes 100. That and the step from 10 to 11 are the two changes.
  sb->SetPosition(500);
  EXPECT_EQ(sb->Position(), 100);
  EXPECT_EQ(changes, 2);
}

TEST_F(FormFixture, TreeViewNodesSelectionAndExpansion) {
  auto* tv = Add<TTreeView>("tv");
  TTreeNode* root = tv->Items().Add(nullptr, "root");
  TTreeNode* child = tv->Items().AddChildObject(root, "child", reinterpret_cast<void*>(7));
  tv->Items().AddChild(child, "leaf");
  // Add takes a sibling, AddChild a parent, so "second" stands beside root. Items run depth first:
  // root, child, leaf, second, which puts leaf at 2.
  tv->Items().Add(root, "second");
  EXPECT_EQ(tv->Items().Count(), 4);
  EXPECT_EQ(tv->Items().Item(2)->Text(), "leaf");
  EXPECT_EQ(tv->Items().Item(2)->Level(), 2);
  EXPECT_EQ(child->Parent(), root);
  EXPECT_EQ(child->Data, reinterpret_cast<void*>(7));
  std::vector<std::string> changes;
  // The node is null when the selection vanishes, as it does when root is deleted below, so it is
  // tested before use.
  tv->OnChange = [&](TObject*, TTreeNode* n) { changes.push_back(n ? n->Text() : "none"); };
  user::Select(*tv, 2);
  EXPECT_TRUE(child->Expanded());  // the selection is made visible
  EXPECT_TRUE(tv->Items().Item(2)->Selected());
  root->Delete();  // the selected node goes with its parent
  EXPECT_EQ(tv->Selected(), nullptr);
  EXPECT_EQ(tv->Items().Count(), 1);
  EXPECT_EQ(changes, (std::vector<std::string>{"leaf", "none"}));
}

TEST_F(FormFixture, MaskEditTakesOnlyWhatTheMaskAllows) {
  auto* m = Add<TMaskEdit>("mask");
  // The 1 in the second field keeps the literal colon in Text. Typing "1a2345" loses the 'a',
  // which is no digit, and the 5, for which no place is left.
  m->SetEditMask("00:00;1;_");
  user::Type(*m, "1a2345");
  EXPECT_EQ(m->Text(), "12:34");
  EXPECT_TRUE(m->IsComplete());
}

TEST_F(FormFixture, LabeledEditKeepsItsLabelBeside) {
  auto* le = Add<TLabeledEdit>("le");
  le->SetBounds(50, 60, 100, 21);
  le->EditLabel()->SetCaption("Name");
  le->SetLabelPosition(lpLeft);
  // The label is a child of the edit's parent, not of the edit, so the positions compared below
  // share one coordinate system. The gap is 3 pixels on either side.
  EXPECT_EQ(le->EditLabel()->Parent(), form);
  EXPECT_EQ(le->EditLabel()->Left() + le->EditLabel()->Width() + 3, 50);
  le->SetLabelPosition(lpAbove);
  EXPECT_EQ(le->EditLabel()->Top() + le->EditLabel()->Height() + 3, 60);
}

}  // namespace

// A windowed control's handle: made on first use, messages reach WndProc, gone with the control.
namespace {
class THandled : public TPanel {
 public:
  using TPanel::TPanel;
  win::LRESULT WndProc(win::UINT Msg, win::WPARAM W, win::LPARAM L) override {
    got.push_back(Msg);
    // Returning the sum without calling the inherited handler ties the reply to this method: 40 +
    // 2 gives 42.
    return static_cast<win::LRESULT>(W + L);
  }
  std::vector<win::UINT> got;
};
}  // namespace

TEST(WindowHandles, MadeOnDemandAndFreedWithTheControl) {
  // No owner will free this control, so the test does it by hand at the end.
  auto* c = new THandled(nullptr);
  EXPECT_FALSE(c->HandleAllocated());
  // The value is kept in a local so that IsWindow can still be asked about it once the control is
  // gone.
  win::HWND h = c->Handle();
  EXPECT_TRUE(c->HandleAllocated());
  EXPECT_EQ(c->Handle(), h);
  EXPECT_EQ(win::SendMessage(h, win::WM_APP + 1, 40, 2), 42);
  EXPECT_EQ(c->got, (std::vector<win::UINT>{win::WM_APP + 1}));
  TPanel plain(nullptr);
  EXPECT_EQ(win::SendMessage(plain.Handle(), win::WM_APP, 1, 1), 0);  // the default does nothing
  c->Free();
  EXPECT_FALSE(win::IsWindow(h));
}
