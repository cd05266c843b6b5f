// Page walks, child lookups, rate combos and the small combo and menu operations.
#include <gtest/gtest.h>

#include <memory>

#include "module/ControlWalks.h"
#include "module/NewHexFilesComponents.h"
#include "vcl/ComCtrls.h"
#include "vcl/UserInput.h"

using namespace vcl;

namespace {

// The sheet has no owner, so the fixture frees it. The controls made by Add belong to it and go
// with it.
struct Page : testing::Test {
  Page() : sheet(new TTabSheet(nullptr)) {}
  ~Page() override { sheet->Free(); }

  // The sheet is the owner whatever the parent is, so nesting does not affect lifetime. Owned
  // components need distinct names in the VCL, so a test cannot use the same name twice.
  template <class T>
  T* Add(TWinControl* parent, const char* name, bool visible = true) {
    auto* c = new T(sheet);
    c->SetName(name);
    c->SetParent(parent);
    c->SetVisible(visible);
    return c;
  }

  // Names of the controls a walk hands to its step, in order.
  std::vector<String> Walk(bool visitAll, TReadWriteControlStruc* out = nullptr) {
    // The walk works on this context by reference. Copying it to `out` afterwards lets a test
    // inspect the state the walk leaves behind.
    TReadWriteControlStruc ctx;
    ctx.Container = sheet;
    ctx.VisitAll = visitAll;
    std::vector<String> seen;
    ForEachControl(
        ctx,
        [&](TObject* form, TReadWriteControlStruc& c) {
          EXPECT_EQ(form, sheet);  // the form is handed through to the step
          seen.push_back(c.Control->Name());
        },
        sheet);
    if (out) *out = ctx;
    return seen;
  }

  TTabSheet* sheet;
};

// Groups and panels are entered but not reported themselves, and labels are left out in both
// modes. A hidden group hides its content too: aeInHiddenGroup is visible itself, but appears only
// with VisitAll.
TEST_F(Page, WalkVisitsVisibleNonLabelsAndRecursesIntoGroupsAndPanelsOnly) {
  Add<TLabel>(sheet, "lTitle");
  Add<TEdit>(sheet, "aeFirst");
  Add<TEdit>(sheet, "aeHidden", false);
  auto* group = Add<TGroupBox>(sheet, "gbGroup");
  Add<TComboBox>(group, "ecbInGroup");
  auto* panel = Add<TPanel>(group, "pInner");
  Add<TCheckBox>(panel, "echbInPanel");
  Add<TLabel>(panel, "lInPanel");
  auto* hiddenGroup = Add<TGroupBox>(sheet, "gbHidden", false);
  Add<TEdit>(hiddenGroup, "aeInHiddenGroup");
  auto* radios = Add<TRadioGroup>(sheet, "ergChoice");
  // Gives the radio group some content, so the test shows that the walk reports it as one control
  // and does not go inside.
  radios->Items().Add("a");
  Add<TEdit>(sheet, "aeLast");

  TReadWriteControlStruc ctx;
  EXPECT_EQ(Walk(false, &ctx),
            (std::vector<String>{"aeFirst", "ecbInGroup", "echbInPanel", "ergChoice", "aeLast"}));
  // After the walk Control still points at the last control visited, while Container is back at
  // the sheet although the walk went into nested containers.
  EXPECT_EQ(ctx.Control->Name(), "aeLast");
  EXPECT_EQ(ctx.Container, sheet);

  EXPECT_EQ(Walk(true), (std::vector<String>{"aeFirst", "aeHidden", "ecbInGroup", "echbInPanel",
                                             "aeInHiddenGroup", "ergChoice", "aeLast"}));
}

TEST_F(Page, WalkOfAnEmptyOrMissingContainerVisitsNothing) {
  EXPECT_TRUE(Walk(false).empty());
  TReadWriteControlStruc ctx;  // no container
  int calls = 0;
  ForEachControl(
      ctx, [&](TObject*, TReadWriteControlStruc&) { ++calls; }, nullptr);
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(ctx.Control, nullptr);
}

TEST_F(Page, WalkSurvivesAStepThatFreesTheControlItVisits) {
  for (const char* n : {"ae1", "ae2", "ae3"}) Add<TEdit>(sheet, n);
  TReadWriteControlStruc ctx;
  ctx.Container = sheet;
  int calls = 0;
  ForEachControl(
      ctx,
      [&](TObject*, TReadWriteControlStruc& c) {
        ++calls;
        // Freeing the control takes it out of the sheet's child list while the walk is running
        // over it.
        c.Control->Free();
      },
      nullptr);
  // The checks leave open how many of the three are reached. They ask that the walk ends normally,
  // visits at least one and that the freed controls are gone.
  EXPECT_GE(calls, 1);
  EXPECT_LT(sheet->ControlCount(), 3);
}

// The walk has a fixed depth: panels on the given panel, group boxes on those, then the direct
// children of each box. Unlike ForEachControl it reports labels, hidden controls and panels, and
// it does not enter them.
TEST_F(Page, GroupWalkVisitsEveryControlOfGroupsInsidePanelsOfThePanel) {
  auto* outer = Add<TPanel>(sheet, "pChannels");
  Add<TEdit>(outer, "aeDirect");                        // not inside a group box
  auto* strayGroup = Add<TGroupBox>(sheet, "gbStray");  // not inside the panel
  Add<TEdit>(strayGroup, "aeStray");
  auto* panel = Add<TPanel>(outer, "pMain");
  auto* group = Add<TGroupBox>(panel, "gbOne");
  Add<TRadioButton>(group, "rbOne");
  Add<TLabel>(group, "lOne", false);
  auto* deeper = Add<TPanel>(group, "pDeeper");
  Add<TEdit>(deeper, "aeDeeper");  // a grandchild of the group box: not visited
  auto* radioGroup = Add<TRadioGroup>(panel, "ergNotAGroupBox");
  Add<TEdit>(radioGroup, "aeInRadioGroup");

  TReadWriteControlStruc arg;
  // A marker value that the step checks, to show that the caller's argument reaches it.
  arg.IntValue = 7;
  std::vector<String> seen;
  ForEachGroupControl(
      outer, arg,
      [&](TObject*, TControl* c, TReadWriteControlStruc& a) {
        EXPECT_EQ(a.IntValue, 7);
        seen.push_back(c->Name());
      },
      nullptr);
  EXPECT_EQ(seen, (std::vector<String>{"rbOne", "lOne", "pDeeper"}));
}

// Selecting resets the buttons and labels first: buttons are unchecked and labels lose the accent
// colour and bold. Then the label whose Tag equals that of the button is marked, here tag 4. The
// button itself is left unchecked.
TEST_F(Page, SelectRadioLabelUnchecksQuietlyAndMarksTheLabelOfTheButtonsTag) {
  auto* group = Add<TGroupBox>(sheet, "gbCal");
  auto* r1 = Add<TRadioButton>(group, "rb1");
  auto* r2 = Add<TRadioButton>(group, "rb2");
  r1->SetTag(3);
  r2->SetTag(4);
  r1->SetChecked(true);
  int oldClicks = 0, newClicks = 0;
  // Installed after r1 was checked, so the count starts at zero and would show a click fired by
  // the unchecking.
  r1->OnClick = r2->OnClick = [&](TObject*) { ++oldClicks; };
  auto* l3 = Add<TLabel>(group, "l3");
  auto* l4 = Add<TLabel>(group, "l4");
  l3->SetTag(3);
  l4->SetTag(4);
  l3->Font().SetColor(clRed);
  // Italic is there to show that just bold is taken away and the other styles stay.
  l3->Font().SetStyle(TFontStyles{fsBold, fsItalic});

  const TColor accent = RGB(232, 78, 14);
  SelectRadioLabel(
      sheet, r2, accent, [&](TObject*) { ++newClicks; }, nullptr);

  EXPECT_FALSE(r1->Checked());
  EXPECT_FALSE(r2->Checked());
  EXPECT_EQ(oldClicks, 0);
  EXPECT_EQ(l3->Font().Color(), clWindowText);
  EXPECT_EQ(l3->Font().Style(), TFontStyles{fsItalic});
  EXPECT_EQ(l4->Font().Color(), accent);
  EXPECT_TRUE(l4->Font().Style().Contains(fsBold));
  // Checking the button now runs the new handler once. The old one has been replaced, not added
  // to.
  r2->SetChecked(true);
  EXPECT_EQ(newClicks, 1);
  EXPECT_EQ(oldClicks, 0);
}

TEST_F(Page, LookupsMatchPartOfTheNameWithoutCaseAmongDirectChildren) {
  auto* label = Add<TLabel>(sheet, "lModeOut3");
  auto* combo = Add<TComboBox>(sheet, "ecbMode_Out3");
  auto* group = Add<TGroupBox>(sheet, "egbOstrelxxTC03");
  auto* inner = Add<TEdit>(group, "aeInner");
  Add<TRadioGroup>(sheet, "ergTC47");
  auto* later = Add<TGroupBox>(sheet, "egbTC47");

  // The underscore counts: "mode_out" skips lModeOut3, which comes first, and finds the combo.
  // Upper and lower case do not matter.
  EXPECT_EQ(FindChildControl("mode_out", sheet), combo);
  EXPECT_EQ(FindChildControlByName("LMODEOUT", sheet), label);
  EXPECT_EQ(FindChildControl("Inner", sheet), nullptr);  // a grandchild
  EXPECT_EQ(FindChildControl("Inner", group), inner);
  EXPECT_EQ(FindChildControl("Mode", nullptr), nullptr);
  EXPECT_EQ(FindGroupByName("tc03", sheet), group);
  // Both names contain TC47 and the radio group was added first, so the search has to check the
  // type as well as the name.
  EXPECT_EQ(FindGroupByName("TC47", sheet), later);  // the radio group is not a group box
  EXPECT_EQ(FindGroupByName("Mode", sheet), nullptr);
}

TEST_F(Page, ComboAndRadioGroupItemLookups) {
  auto* combo = Add<TComboBox>(sheet, "ecbRate");
  combo->Items().Add("10 ms");
  combo->Items().Add("1 ms");
  EXPECT_EQ(ComboItemIndex(combo, "1 ms", false), 1);
  EXPECT_EQ(ComboItemIndex(combo, "2 ms", false), -1);
  EXPECT_EQ(combo->Items().Count(), 2);
  // With true a missing text is inserted at the front, which shifts the existing items by one.
  // Indexes taken before the call are then out of date.
  EXPECT_EQ(ComboItemIndex(combo, "2 ms", true), 0);
  EXPECT_EQ(combo->Items().Get(0), "2 ms");
  EXPECT_EQ(combo->Items().Count(), 3);
  EXPECT_EQ(ComboItemIndex(nullptr, "1 ms", true), -1);

  struct NumberCase {
    const char* text;
    int32_t expected;
  };
  // The last number in the text counts: "Channel 3 at 500 ms" gives 500, not 3.
  for (const NumberCase& c : {NumberCase{"Channel 3 at 500 ms", 500}, {"none", -9}, {"", -9}}) {
    combo->SetText(c.text);
    EXPECT_EQ(ComboNumber(combo, -9), c.expected) << c.text;
  }
  EXPECT_EQ(ComboNumber(nullptr, -9), -9);

  auto* radios = Add<TRadioGroup>(sheet, "ergEdge");
  radios->Items().Add("Rising");
  radios->Items().Add("Falling");
  EXPECT_EQ(RadioGroupItemIndex(radios, "Falling"), 1);
  // Unlike the combo lookup, a miss gives 0 and not -1, so an unknown text cannot be told from the
  // first item.
  EXPECT_EQ(RadioGroupItemIndex(radios, "Both"), 0);
  EXPECT_EQ(RadioGroupItemIndex(nullptr, "Both"), 0);
}

TEST_F(Page, SelectComboItemFallsBackToTheFirstItem) {
  auto* combo = Add<TComboBox>(sheet, "ecbFunction");
  SelectComboItem(combo, "Output");  // empty list: nothing selected
  EXPECT_EQ(combo->ItemIndex(), -1);
  for (const char* s : {"Not Use", "Output", "Frequency"}) combo->Items().Add(s);
  SelectComboItem(combo, "Frequency");
  EXPECT_EQ(combo->ItemIndex(), 2);
  EXPECT_EQ(combo->Text(), "Frequency");
  SelectComboItem(combo, "Pattern");
  EXPECT_EQ(combo->ItemIndex(), 0);
  SelectComboItem(nullptr, "Pattern");
}

// Disabling the top item would already make the nested one unreachable in a menu. The test asks
// for the nested item's own flag, so the walk must go into submenus.
TEST(PopupItems, EnableReachesNestedItems) {
  TPopupMenu menu(nullptr);
  auto* top = new TMenuItem(&menu);
  auto* sub = new TMenuItem(&menu);
  auto* other = new TMenuItem(&menu);
  menu.Items()->Add(top);
  top->Add(sub);
  menu.Items()->Add(other);
  EnablePopupItems(&menu, false);
  EXPECT_FALSE(top->Enabled);
  EXPECT_FALSE(sub->Enabled);
  EXPECT_FALSE(other->Enabled);
  EnablePopupItems(&menu, true);
  EXPECT_TRUE(sub->Enabled && top->Enabled && other->Enabled);
  EnablePopupItems(nullptr, false);
}

// Copies the items into a vector, so that a whole list can be compared in one check.
std::vector<String> ItemsOf(const TCustomComboBox& combo) {
  std::vector<String> items;
  for (int i = 0; i < combo.Items().Count(); ++i) items.push_back(combo.Items().Get(i));
  return items;
}

TEST(RateCombos, FillRateListFillsTheComboAndKeepsASelectionThatStillFits) {
  TComboBox combo(nullptr);
  FillRateList(&combo, "125 kbit/s", false, false);
  EXPECT_EQ(ItemsOf(combo), (std::vector<String>{"1 min", "20 sec", "1 sec", "500 ms", "200 ms",
                                                 "100 ms", "50 ms", "10 ms", "5 ms", "1 ms"}));
  // Index 2 is the fallback where no selection exists yet.
  EXPECT_EQ(combo.ItemIndex(), 2);
  EXPECT_EQ(combo.Text(), "1 sec");

  FillRateList(&combo, "1000 kbit/s", false, false);
  ASSERT_EQ(combo.Items().Count(), 13);
  EXPECT_EQ(combo.Items().Get(12), "100 us");
  combo.SetItemIndex(12);
  // Selections are kept by index and not by text. Index 12 does not exist in a list of 11, so the
  // fallback 2 is used, while index 9 below survives the change of bit rate.
  FillRateList(&combo, "1000 kbit/s", true, false);  // upper group: 11 rates, 12 is gone
  EXPECT_EQ(combo.Items().Count(), 11);
  EXPECT_EQ(combo.ItemIndex(), 2);
  combo.SetItemIndex(9);
  FillRateList(&combo, "500 kbit/s", true, false);
  EXPECT_EQ(combo.ItemIndex(), 9);
  EXPECT_EQ(combo.Text(), "1 ms");

  // The short list has three rates. The old index 9 is past its end, and the fallback 2 is then
  // the last item, "1 ms".
  FillRateList(&combo, "1000 kbit/s", false, true);
  EXPECT_EQ(ItemsOf(combo), (std::vector<String>{"10 ms", "5 ms", "1 ms"}));
  EXPECT_EQ(combo.ItemIndex(), 2);

  FillSlowRateList(&combo, true);
  EXPECT_EQ(combo.Items().Count(), 7);
  // With the flag set the list closes with "Not Use", the seventh item.
  EXPECT_EQ(combo.Items().Get(6), "Not Use");
  FillRateList(nullptr, "500 kbit/s", false, false);
  FillSlowRateList(nullptr, false);
}

TEST_F(Page, RefilledPatternAndRateCombosKeepTheirTextOrFallBack) {
  auto* g1 = Add<TGroupBox>(sheet, "gbOut1");
  auto* p1 = Add<TComboBox>(g1, "ecbOutput_Pattern1");
  auto* g2 = Add<TGroupBox>(sheet, "gbOut2");
  auto* p2 = Add<TComboBox>(g2, "ecbOutput_Pattern2");
  auto* g3 = Add<TGroupBox>(sheet, "gbNoPattern");
  auto* other = Add<TComboBox>(g3, "ecbMode");
  // The old item shows which combos were refilled. ecbMode keeps it because its name does not mark
  // it as a pattern combo.
  for (auto* c : {p1, p2, other}) c->Items().Add("old");
  p1->SetText("AA 55");
  p2->SetText("gone");
  other->SetItemIndex(0);

  // The text is kept and not the index: "AA 55" is found again at index 1. "gone" is not in the
  // new list, so that combo falls back to index 0.
  LoadPatternCombos(sheet, {"FF 00", "AA 55"});
  EXPECT_EQ(ItemsOf(*p1), (std::vector<String>{"FF 00", "AA 55"}));
  EXPECT_EQ(p1->ItemIndex(), 1);
  EXPECT_EQ(p2->ItemIndex(), 0);
  EXPECT_EQ(ItemsOf(*other), (std::vector<String>{"old"}));
  // An empty list has no item to fall back to, so the index becomes -1.
  LoadPatternCombos(sheet, {});
  EXPECT_EQ(p1->Items().Count(), 0);
  EXPECT_EQ(p1->ItemIndex(), -1);

  TComboBox reference(nullptr);
  for (const char* s : {"Not Use", "1000 ms", "100 ms"}) reference.Items().Add(s);
  auto* r1 = Add<TComboBox>(g1, "ecbTC03_Rate");
  auto* r2 = Add<TComboBox>(g2, "ecbTC47_Rate");
  r1->SetText("1000 ms");
  r2->SetText("3 ms");
  std::vector<String> changed;
  r1->OnChange =
      r2->OnChange = [&](TObject* s) { changed.push_back(static_cast<TComboBox*>(s)->Text()); };
  // Groups without a rate combo and null entries are passed over.
  LoadRateCombos({g1, g2, g3, nullptr}, reference);
  EXPECT_EQ(ItemsOf(*r1), ItemsOf(reference));
  // OnChange runs once for each refilled combo, when its text is already settled. "3 ms" is not in
  // the reference, and the fallback here is "100 ms", the item at index 2, not the first one as
  // for patterns.
  EXPECT_EQ(changed, (std::vector<String>{"1000 ms", "100 ms"}));
}

TEST_F(Page, ComboHexValueAndDropDownWidth) {
  auto* combo = Add<TComboBox>(sheet, "ecbID");
  struct HexCase {
    const char* text;
    int32_t expected;
  };
  // The value is read from the end, so "Node 2: 0x1A" gives 0x1A. The last letter of "none" is a
  // hex digit and counts as 0xE, while text without a hex digit gives 0.
  for (const HexCase& c :
       {HexCase{"0x7E5", 0x7E5}, {"Node 2: 0x1A", 0x1A}, {"none", 0xE}, {"xyz", 0}, {"", 0}}) {
    combo->SetText(c.text);
    EXPECT_EQ(GetComboHexValue(combo), c.expected) << c.text;
  }
  EXPECT_EQ(GetComboHexValue(nullptr), 0);

  combo->SetWidth(40);
  EXPECT_EQ(ComboDropDownWidth(combo), 40);  // no items
  combo->Items().Add("x");
  combo->Items().Add("a much longer item than the combo is wide");
  const int longWidth = combo->Canvas().TextWidth("a much longer item than the combo is wide");
  // If the text were narrower than the combo, the widths expected below would no longer follow
  // from the text.
  ASSERT_GT(longWidth, 40);
  EXPECT_EQ(ComboDropDownWidth(combo), longWidth + kVerticalScrollBarWidth);
  // Two items reach a DropDownCount of 2, which is when the second scroll-bar width is added.
  combo->DropDownCount = 2;  // the list needs a second scroll-bar width
  EXPECT_EQ(ComboDropDownWidth(combo), longWidth + 2 * kVerticalScrollBarWidth);
  EXPECT_EQ(ComboDropDownWidth(nullptr), 0);
}

TEST_F(Page, ChannelRadiosAreFoundByTagAndGroupedMeasurementSlots) {
  // The nesting of panel, panel, group box and radio button is the shape that ForEachGroupControl
  // walks.
  auto* channels = Add<TPanel>(sheet, "pMeasureChannels");
  auto* main = Add<TPanel>(channels, "pMain");
  auto* more = Add<TPanel>(channels, "pMore");
  auto* g1 = Add<TGroupBox>(main, "gbAnalog");
  auto* g2 = Add<TGroupBox>(more, "gbDigital");
  auto radio = [&](TGroupBox* g, const char* name, int tag, bool visible) {
    auto* r = Add<TRadioButton>(g, name, visible);
    r->SetTag(tag);
    return r;
  };
  radio(g1, "rbAin0", 1, true);
  auto* ain1 = radio(g1, "rbAin1", 2, false);
  auto* dig = radio(g2, "rbDigIn", 79, true);
  auto* accel = radio(g2, "rbAccel", 73, true);
  auto* ain0Again = radio(g2, "rbAin0More", 1, true);

  // This button is hidden, so the search by tag does not look at visibility.
  EXPECT_EQ(FindRadioByTag(channels, 2), ain1);
  EXPECT_EQ(FindRadioByTag(channels, 1), ain0Again);  // the last one found
  EXPECT_EQ(FindRadioByTag(channels, 50), nullptr);
  EXPECT_EQ(FindRadioByTag(nullptr, 1), nullptr);
  struct SlotCase {
    int slot;
    TRadioButton* expected;
  };
  // A button's tag is its slot plus one: slot 1 finds tag 2. Some slots share a button: 78 and 81
  // both lead to tag 79, and 72 and 74 to tag 73, while 82 and 75 lie just outside those ranges.
  for (const SlotCase& c : {SlotCase{78, dig},
                            {81, dig},
                            {82, nullptr},
                            {72, accel},
                            {74, accel},
                            {75, nullptr},
                            {1, ain1}}) {
    EXPECT_EQ(FindMeasChannelRadio(channels, c.slot), c.expected) << c.slot;
  }

  TReadWriteControlStruc ctx;
  ctx.WantedTag = 2;
  // Starts at 1, so the 0 expected afterwards must have been written by the step.
  ctx.Flag = 1;
  // The visible buttons come in the order of tags 1, 79, 73 and 1, and each one that is not wanted
  // overwrites IntValue. The last one leaves 1.
  ForEachGroupControl(channels, ctx, MatchVisibleChannelRadio, nullptr);
  EXPECT_EQ(ctx.Flag, 0);      // the wanted channel is hidden
  EXPECT_EQ(ctx.IntValue, 1);  // the last visible other channel
}

// A reader that notes when it is freed.
struct TNotedIntelFile : TNewIntelFile {
  TNotedIntelFile(TComponent* AOwner, bool& Freed) : TNewIntelFile(AOwner), freed(Freed) {}
  ~TNotedIntelFile() override { freed = true; }
  // A reference to the test's variable, so the flag can still be read once the reader is gone. The
  // variable must outlive the reader.
  bool& freed;
};

TEST(HexFileComponent, IsOwnedFoundByNameAndNamesItselfAsSender) {
  auto owner = std::make_unique<TComponent>(nullptr);
  bool freed = false;
  auto* hex = new TNotedIntelFile(owner.get(), freed);
  hex->SetName("IntelFile");
  EXPECT_EQ(owner->FindComponent("intelfile"), hex);

  TObject* sender = nullptr;
  hex->OnBeforeReadFile = [&](TObject* s, bool& cancel) {
    sender = s;
    // Cancelling makes ReadFromStream return false before the data is used.
    cancel = true;
  };
  // The records are well formed: 01 + 00 + 00 + 00 + 55 + AA adds up to 0x100, whose low byte is
  // zero as the checksum requires. The false result therefore comes from the cancel and not from
  // bad data.
  TStringStream stream(":0100000055AA\n:00000001FF\n");
  TByteCollection image;
  EXPECT_FALSE(hex->ReadFromStream(stream, image));
  EXPECT_EQ(sender, hex);
  EXPECT_FALSE(freed);
  owner.reset();  // frees the component it owns
  EXPECT_TRUE(freed);
}

}  // namespace
