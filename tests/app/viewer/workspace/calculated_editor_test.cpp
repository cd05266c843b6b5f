// The calculated-signal editor as the user fills it: the caption, formula insertion, the checks
// that keep the form open, the predefined methods and bit masks, and the signals it builds,
// written as a container that xmllint accepts and that reads back equal.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <memory>

#include "HubTestSetup.h"
#include "YvdFixtureWriter.h"
#include "modal_guard.h"
#include "process.h"
#include "vcl/Dialogs.h"
#include "vcl/Forms.h"
#include "vcl/UserInput.h"
#include "viewer/formats/CCSReader.h"
#include "viewer/formats/CCSWriter.h"
#include "viewer/formats/CSConversion.h"
#include "viewer/formats/CSFormula.h"
#include "viewer/formats/CSRoot.h"
#include "viewer/recording/CUnitYVDReader.h"
#include "viewer/recording/CUnitYVDRoot.h"
#include "viewer/workspace/AddSignal.h"
#include "viewer/workspace/CFormDVCalculated.h"
#include "viewer/workspace/CFormDVConversion.h"
#include "viewer/workspace/Global.h"
#include "viewer/workspace/ScopeColumns.h"
#include "win/hooks.h"

using namespace vcl;

namespace {

// These tests drive the calculated-signal editor through scripted user input and check the
// messages, the state of its controls and the signals it produces. Each test queues a script with
// Run, which shows the form modally and lets the script fill the fields and press OK. Afterwards
// CreateCalculatedSignal builds a new signal from the form, or ApplyToCalculatedSignal writes the
// fields back to an edited one. Dialogs and message boxes that open on the way must be scripted
// before the click that raises them. The fixture shares one hub with a loaded recording, whose
// items are the inputs.
const char* const kSpeed = "rec.yvd|0001|Speed";
// The first part is the file name without its folder, and the middle part agrees with the item
// handle 2 that SetUp gives "Flags". Changing either in SetUp breaks the comparisons with this
// text.
const char* const kFlags = "rec.yvd|0002|Flags";

// Holds the hub and the form for one test, with helpers that act as the user. A test may replace
// the form with a fresh one to build or edit a further signal, while the hub and its default
// container stay the same.
class CalculatedEditor : public testing::Test {
 protected:
  // Scripts are cleared first, so that leftovers cannot answer a dialog of this test. The
  // recording is loaded before the form is made, so the item dialog has a file to offer.
  void SetUp() override {
    ResetScopeColumns();
    win::ClearMessageBoxScript();
    ClearModalScripts();
    hub = MakeTestHub(programDir, temp);
    // A recording of a 16-bit "Speed" and a 12-bit "Flags" in one message.
    yvdtest::Recording rec;
    // Flags follows the 16 bits of Speed: start bit 16 is byte offset 16 / 8 = 2, and its 12 bits
    // take bits 16 to 27. The bitwise tests rely on this length of 12.
    yvdtest::Item flags;
    flags.itemHandle = 2;
    flags.name = "Flags";
    flags.startBit = 16;
    flags.bitLength = 12;
    flags.byteOffset = 2;
    rec.items.push_back(flags);
    rec.tabs.push_back(yvdtest::TabOf(1, 0x0101, 0, 10));
    path = orvtest::MakeTempDir("calcrec") + "/rec.yvd";
    yvdtest::WriteFile(path, rec);
    ASSERT_TRUE(hub->YVDReader->LoadFile(path));
    form.reset(TCustomForm::Create<TfrmCalculated>(nullptr));
  }
  // The pending counts are checked before the queues are cleared. A script still waiting means
  // that an expected dialog or message never came, so the test fails here and the next one still
  // starts with empty queues.
  void TearDown() override {
    form.reset();
    EXPECT_EQ(PendingModalScripts(), 0u);
    EXPECT_EQ(win::PendingMessageBoxAnswers(), 0u);
    ClearModalScripts();
    win::ClearMessageBoxScript();
    hub->YVDReader->CloseAll();
    hub.reset();
    ResetScopeColumns();
  }
  // Shows the form; Script acts as the user while it is shown (Cancel when it chose nothing).
  TModalResult Run(std::function<void()> Script) {
    // The script has to be queued before ShowModal, which does not return until the form has a
    // modal result. Capturing Script by reference is fine because it runs inside ShowModal, while
    // Run is still active.
    ScriptModalForm(
        [&](TCustomForm& F) {
          Script();
          // A failed ASSERT_ in the script leaves only the script, not the test. This line then
          // still closes the form, so Run returns mrCancel instead of waiting for a result that
          // never comes.
          if (F.ModalResult() == mrNone) F.SetModalResult(mrCancel);
        },
        "frmCalculated");
    return form->ShowModal();
  }
  // The item manager's next showing picks the recording's item Name.
  void PickItem(const std::string& Name) {
    // Call this before the click that opens the item dialog. Name is captured by value because the
    // script runs after PickItem has returned.
    ScriptModalForm(
        [Name](TCustomForm& F) {
          auto& f = dynamic_cast<TfrmAddSignal&>(F);
          EXPECT_TRUE(f.SingleMode());
          // The file list can hold other kinds of entries, so the recording is recognised by the
          // type of its attached object. It is selected before the item list is searched, as the
          // items belong to the chosen file.
          for (int i = 0; i < f.lstFiles->Items().Count(); ++i)
            if (dynamic_cast<TyvdRoot*>(f.lstFiles->Items().Objects(i)))
              user::Select(*f.lstFiles, i);
          const int item = f.lstFileItems->Items().IndexOf(Name);
          // IndexOf gives -1 for a missing name. The assertion leaves the script then, before a
          // bad index reaches Select.
          ASSERT_GE(item, 0) << Name;
          user::Select(*f.lstFileItems, item);
          user::Click(*f.btnSelect);
        },
        "frmAddSignal");
  }
  TButton* FormulaButton(const std::string& Caption) {
    // Only direct children of the formula page are searched, and the caption must match exactly.
    // Callers dereference the result at once, so a caption without a button ends in the failure
    // below and a null pointer.
    for (int i = 0; i < form->tabStandard->ControlCount(); ++i)
      if (auto* b = dynamic_cast<TButton*>(form->tabStandard->Controls(i)))
        if (b->Caption() == Caption) return b;
    ADD_FAILURE() << "no button " << Caption;
    return nullptr;
  }
  // OK is refused with a message containing Text; the form stays open.
  void ExpectRefused(const std::string& Text) {
    // The answer is queued before the click, since the message box opens during it. Text is only a
    // part of the expected message, which lets callers leave out a position or other detail that
    // varies.
    win::ScriptMessageBoxAnswer(win::IDOK, Text);
    user::Click(*form->btnOK);
    // With no modal result the form is still open, so a script can correct one field and press OK
    // again.
    EXPECT_EQ(form->ModalResult(), mrNone) << Text;
    // The count falls to 0 only when a message box has taken the queued answer, so a silent
    // refusal fails here.
    EXPECT_EQ(win::PendingMessageBoxAnswers(), 0u) << "no message " << Text;
  }
  void Page(TTabSheet* Page) { user::Select(*form->pcCalculatedType, Page->TabIndex()); }
  void Method(const std::string& Name) {
    user::Select(*form->cbMethod, form->cbMethod->Items().IndexOf(Name));
  }
  TcsRoot* Default() { return hub->CCSReader->GetDefaultRoot(); }

  std::string programDir, temp, path;
  std::unique_ptr<TfrmGlobal> hub;
  // Declared after hub, so it is destroyed first even where TearDown did not reset it.
  std::unique_ptr<TfrmCalculated> form;
};

}  // namespace

TEST_F(CalculatedEditor, CaptionFollowsTheTrimmedName) {
  Run([&] {
    EXPECT_EQ(form->Caption(), "Calculated signal");
    user::Type(*form->edtName, " Speed ");
    EXPECT_EQ(form->Caption(), "Calculated signal [Speed]");
    // A name of blanks only trims to nothing, and the brackets go with it instead of standing
    // empty.
    form->edtName->SetText("  ");
    EXPECT_EQ(form->Caption(), "Calculated signal");
  });
}

// Formula buttons: a blank before the text except after "(" or "^" or at the start; functions
// add "("; "))" closes every open parenthesis; a selection is replaced.
TEST_F(CalculatedEditor, FormulaButtonsInsertAtTheCaret) {
  // Caret is the expected position after the insertion. In the last case the selected "+" of "1 +
  // 2" is removed, then " *" goes in at 2: the blank already there stays, which gives "1  * 2" and
  // a caret of 2 + 2 = 4. "sin(cos(1" has two open parentheses, so "))" adds two and the caret
  // moves from 9 to 11, while "abs(1)" has none open and gains only the blank.
  struct Case {
    const char* Text;
    int SelStart, SelLength;
    const char* Button;
    const char* Expected;
    int Caret;
  } cases[] = {
      {"", 0, 0, "sin", "sin(", 4},
      {"(", 1, 0, "sin", "(sin(", 5},
      {"a", 1, 0, "sin", "a sin(", 6},
      {"2^", 2, 0, "pi", "2^pi", 4},
      {"2", 1, 0, "^", "2^", 2},
      {"sin(cos(1", 9, 0, "))", "sin(cos(1))", 11},
      {"abs(1)", 6, 0, "))", "abs(1) ", 7},
      {"1 + 2", 2, 1, "*", "1  * 2", 4},
  };
  Run([&] {
    for (const Case& c : cases) {
      form->edtFormula->SetText(c.Text);
      // The text is set first because the selection refers to it, and the start comes before the
      // length that counts from it.
      form->edtFormula->SetSelStart(c.SelStart);
      form->edtFormula->SetSelLength(c.SelLength);
      user::Click(*FormulaButton(c.Button));
      EXPECT_EQ(form->edtFormula->Text(), c.Expected) << c.Text << " + " << c.Button;
      EXPECT_EQ(form->edtFormula->SelStart(), c.Caret) << c.Text << " + " << c.Button;
    }
  });
}

TEST_F(CalculatedEditor, FormulaMemoHighlightsAndChecksWhileTyping) {
  Run([&] {
    packs::TAdvMemo& m = *form->edtFormula;
    EXPECT_EQ(m.BkColor, RGB(255, 251, 240));
    m.SetText("sqrt({a}) + 0x1F // c");
    std::vector<std::string> groups;
    // The line splits into ten tokens, since each of the three blanks between the parts is a token
    // too and counts as a delimiter. Groups below 0 have no entry in the styler, so their number
    // is compared as text: -2 for 0x1F and -3 for the trailing comment.
    for (const packs::TAdvMemoToken& t : m.Tokens(0))
      groups.push_back(t.Group >= 0 ? form->FormulaStyler->Groups[t.Group].Name
                                    : std::to_string(t.Group));
    EXPECT_EQ(groups, (std::vector<std::string>{"Keywords", "Symbols Delimiters", "Item Variable",
                                                "Symbols Delimiters", "Symbols Delimiters",
                                                "Symbols Delimiters", "Symbols Delimiters", "-2",
                                                "Symbols Delimiters", "-3"}));
    m.SetText("");
    user::Type(m, "sqrt({a}) + 2");
    // The border shows the result of the check as the text changes: green for a valid formula, red
    // for a faulty one and grey when there are only blanks to check.
    EXPECT_EQ(m.BorderColor, RGB(0, 160, 0));
    m.SetText("1 +* 2");
    EXPECT_EQ(m.BorderColor, RGB(255, 0, 0));
    m.SetText("  ");
    EXPECT_EQ(m.BorderColor, clGray);
    m.SetText("abs(");
    // The hint depends on the caret, so it is put right behind the parenthesis, at position 4 of
    // "abs(".
    m.SetSelStart(4);
    EXPECT_EQ(m.ParameterHint(), "abs(value: Double);");
  });
}

TEST_F(CalculatedEditor, SyntaxCheckReportsWhereTheFormulaFails) {
  Run([&] {
    win::ScriptMessageBoxAnswer(win::IDOK, "Please define a formula!");
    user::Click(*form->btnCheckSyntax);
    form->edtFormula->SetText("2 * pi");
    win::ScriptMessageBoxAnswer(win::IDOK, "The formula syntax is in correct condition.");
    user::Click(*form->btnCheckSyntax);
    form->edtFormula->SetText("1 + (2 * ");
    // The formula lacks an operand and a closing parenthesis. Only the start of the message is
    // matched, up to the quote, so the test does not fix which part of the text is named.
    win::ScriptMessageBoxAnswer(win::IDOK, " Checking failed near \"");
    user::Click(*form->btnCheckSyntax);
  });
}

// OK refuses, in order, each faulty field; a fixed rate must be a whole number above 0.
TEST_F(CalculatedEditor, OkRefusesFaultyFields) {
  // Puts a signal into the default container, so that the check for duplicate names has something
  // to collide with.
  auto* taken = new TcsDataFormula(hub->CCSReader, Default());
  taken->Name = "Taken";
  taken->Expression = "1";
  ASSERT_TRUE(Default()->AddSignal(taken));
  Run([&] {
    // Name and formula are both empty at this point, yet only the name is reported. Each step
    // below repairs just the field that was named, so the next message proves the order of the
    // checks.
    ExpectRefused("Invalud signal name!");
    form->edtName->SetText("Taken");
    ExpectRefused("Signal named \"Taken\" already exist!");
    form->edtName->SetText("Fresh");
    // Ticking the box without defining a conversion is a fault of its own. It is unticked again
    // further down, as otherwise this refusal would hide the formula checks.
    user::Click(*form->cbUseConversion);
    EXPECT_TRUE(form->btnDefineConversion->Enabled());
    ExpectRefused("Conversion is not defined!");
    user::Click(*form->cbUseConversion);
    ExpectRefused("Please define a formula!");
    form->edtFormula->SetText("1 +* 2");
    ExpectRefused("Invalid operation at \"");
    form->edtFormula->SetText("2 * pi");
    // "Use rate from item" without an item in the formula.
    ExpectRefused("Invalid signal rate!");
    // Entry 0 is the fixed rate, which brings up the edit for its value. Entry 1 takes the rate
    // from an item.
    user::Select(*form->cbRate, 0);
    EXPECT_TRUE(form->edtRateValue->Visible());
    for (const char* rate : {"0", "-5", "1.5", "x", ""}) {
      form->edtRateValue->SetText(rate);
      ExpectRefused("Invalid signal rate!");
    }
    // Blanks around the number do not matter: " 20 " is accepted where "1.5" and an empty text
    // were refused.
    form->edtRateValue->SetText(" 20 ");
    user::Click(*form->btnOK);
    EXPECT_EQ(form->ModalResult(), mrOk);
  });
}

// A formula over an item picked by "...": the item gives the rate, "Boolean" stores type 3.
TEST_F(CalculatedEditor, FormulaSignalOverAPickedItem) {
  std::unique_ptr<TcsData> made;
  ASSERT_EQ(Run([&] {
              user::Type(*form->edtName, "Double");
              user::Type(*form->edtUnits, "km/h");
              user::Type(*form->memDescription, "twice the speed");
              // Queued first, because the click on "..." opens the item dialog and returns only
              // when that has closed.
              PickItem("Speed");
              user::Click(*FormulaButton("..."));
              user::Click(*FormulaButton("*"));
              // Moves the caret to the end, so that the typed " 2" follows the "*" and makes
              // "{...} * 2".
              form->edtFormula->SetSelStart(static_cast<int>(form->edtFormula->Text().size()));
              user::Type(*form->edtFormula, " 2");
              EXPECT_EQ(form->edtFormula->Text(), std::string("{") + kSpeed + "} * 2");
              // The list of rate items is filled from the references in the formula. It shows the
              // bare item name, while the finished signal stores the full reference in RateSource.
              ASSERT_EQ(form->cbRateSignal->Items().Count(), 1);
              EXPECT_EQ(form->cbRateSignal->Items()[0], "Speed");
              user::Select(*form->cbType, 3);
              user::Click(*form->btnOK);
            }),
            mrOk);
  // The closed form still holds its fields, and the signal is built from them. It is never added
  // to a container here, so the test keeps it in a unique_ptr and frees it.
  made.reset(form->CreateCalculatedSignal(Default()));
  auto* f = dynamic_cast<TcsDataFormula*>(made.get());
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->Name, "Double");
  EXPECT_EQ(f->Units, "km/h");
  EXPECT_EQ(f->Description, "twice the speed");
  EXPECT_EQ(f->DataType, 3);
  EXPECT_EQ(f->RateSource, kSpeed);
  EXPECT_EQ(f->Expression, std::string("{") + kSpeed + "} * 2");
  ASSERT_EQ(f->GetInputReferences(), std::vector<std::string>{kSpeed});
}

// The method's rate rule, parameter labels and the texts a method change keeps or empties.
TEST_F(CalculatedEditor, PredefinedMethodRules) {
  Run([&] {
    Page(form->tabCustom);
    EXPECT_FALSE(form->cbType->Enabled());
    EXPECT_TRUE(form->memDescription->ReadOnly);
    Method("Const");
    // Const has no input item that could give a rate, so the fixed rate is chosen and the choice
    // locked. Average leaves the choice open, and Binary AND locks it to the item's rate.
    EXPECT_EQ(form->cbRate->ItemIndex(), 0);
    EXPECT_FALSE(form->cbRate->Enabled());
    EXPECT_TRUE(form->btnPi->Enabled());
    Method("Average");
    EXPECT_TRUE(form->cbRate->Enabled());
    EXPECT_TRUE(form->edtInput1->ReadOnly);
    EXPECT_FALSE(form->edtInput2->Visible());
    EXPECT_FALSE(form->btnPi->Enabled());
    Method("Binary AND");
    EXPECT_EQ(form->cbRate->ItemIndex(), 1);
    EXPECT_FALSE(form->cbRate->Enabled());
    EXPECT_EQ(form->cbType->ItemIndex(), 2);
    // Choosing the same method again must not lose what was typed, so "FF" stays. Only the real
    // change to XOR below empties the edit.
    form->edtInput2->SetText("FF");
    Method("Binary AND");
    EXPECT_EQ(form->edtInput2->Text(), "FF");
    Method("Binary XOR");
    EXPECT_EQ(form->edtInput2->Text(), "");
    Method("Threshold 1");
    // lblInputs counts from 0 and the edits from 1, so label 4 belongs to edtInput5. For this
    // method it is the third constant, behind two constants and two inputs.
    EXPECT_EQ(form->lblInputs[4]->Caption(), "Constant 3");
    EXPECT_TRUE(form->edtInput5->Visible());
    EXPECT_FALSE(form->edtInput5->ReadOnly);
    // The constant buttons append with a blank.
    user::Focus(*form->edtInput1);
    form->edtInput1->SetText("2 *");
    user::Click(*form->btnPi);
    EXPECT_EQ(form->edtInput1->Text(), "2 * pi");
  });
}

// Constants: missing, an item reference and a bad expression are refused; counts and factors
// are read as numbers.
TEST_F(CalculatedEditor, PredefinedParametersAreChecked) {
  Run([&] {
    // A valid name comes first, as otherwise the refusal of the name would hide the parameter
    // checks.
    form->edtName->SetText("C");
    Page(form->tabCustom);
    Method("Const");
    ExpectRefused("The value of \"Constant\" is missing!");
    form->edtInput1->SetText("{a}");
    ExpectRefused("The value of \"Constant\" is invalid");
    form->edtInput1->SetText("2 * ");
    ExpectRefused("The value of \"Constant\" is invalid");
    Method("Delta");
    ExpectRefused("The value of \"Input\" is invalid!");
    PickItem("Speed");
    // Focus decides which parameter the browse button fills, so it has to be set before the click.
    user::Focus(*form->edtInput1);
    user::Click(*form->btnBrowseCustom);
    EXPECT_EQ(form->edtInput1->Text(), kSpeed);
    for (const char* count : {"0", "-1", "x"}) {
      form->edtInput2->SetText(count);
      ExpectRefused("The value of \"Count\" is invalid!");
    }
    Method("Binary AND");
    PickItem("Speed");
    user::Focus(*form->edtInput1);
    user::Click(*form->btnBrowseCustom);
    // An empty text and "0x" have no digits, "0" selects no bit, and "G1" is not hexadecimal.
    for (const char* mask : {"", "0", "0x", "G1"}) {
      form->edtInput2->SetText(mask);
      ExpectRefused("The value of \"Mask\" is invalid!");
    }
  });
}

// Const of 2 * pi; Threshold 1 takes its result constant from the fifth edit.
TEST_F(CalculatedEditor, PredefinedSignalsTakeTheirParameters) {
  ASSERT_EQ(Run([&] {
              form->edtName->SetText("TwoPi");
              Page(form->tabCustom);
              Method("Const");
              form->edtInput1->SetText("2 * pi");
              user::Click(*form->btnOK);
            }),
            mrOk);
  std::unique_ptr<TcsData> c(form->CreateCalculatedSignal(Default()));
  auto* k = dynamic_cast<TcsDataCustom*>(c.get());
  ASSERT_NE(k, nullptr);
  EXPECT_EQ(k->MethodId, csmConst);
  EXPECT_NEAR(k->Const1, 2 * M_PI, 1e-12);
  // No rate was typed, so 100 is what the form offers by itself for a fixed rate.
  EXPECT_EQ(k->GetRate(), 100);

  // A fresh form, so nothing entered for Const carries over into the second signal.
  form.reset(TCustomForm::Create<TfrmCalculated>(nullptr));
  ASSERT_EQ(Run([&] {
              form->edtName->SetText("T1");
              Page(form->tabCustom);
              Method("Threshold 1");
              // The five edits mix two kinds of parameters: 1 and 2 are constants, 3 and 4 the
              // input items, and 5 is the last constant. So edtInput3 ends up in InputTexts[0] and
              // edtInput5 in Const3.
              form->edtInput1->SetText("1");
              form->edtInput2->SetText("5");
              form->edtInput3->SetText(kSpeed);
              form->edtInput4->SetText(kFlags);
              form->edtInput5->SetText("e");
              user::Select(*form->cbRate, 0);
              user::Click(*form->btnOK);
            }),
            mrOk);
  // This frees the first signal, so k points to nothing valid until the next line sets it again.
  c.reset(form->CreateCalculatedSignal(Default()));
  k = dynamic_cast<TcsDataCustom*>(c.get());
  ASSERT_NE(k, nullptr);
  EXPECT_EQ(k->MethodId, csmThreshold1);
  EXPECT_EQ(k->Const1, 1);
  EXPECT_EQ(k->Const2, 5);
  EXPECT_NEAR(k->Const3, M_E, 1e-12);
  EXPECT_EQ(k->InputTexts[0], kSpeed);
  EXPECT_EQ(k->InputTexts[1], kFlags);
}

// A loaded Binary AND shows its mask as "0x" and 8 digits; OK keeps it.
TEST_F(CalculatedEditor, LoadedBinaryMaskPassesUnchanged) {
  auto* s = new TcsDataCustom(hub->CCSReader, Default());
  s->Name = "Low";
  s->SetMethodBinaryAND(TCCSReader::NewItemRecord(kSpeed), 0xF0);
  s->RateSource = kSpeed;
  ASSERT_TRUE(Default()->AddSignal(s));
  // Must be set before the form is shown, because the fields are filled from this signal. The form
  // edits it in place, and the default container goes on holding it.
  form->EditedSignal = s;
  ASSERT_EQ(Run([&] {
              // The page of another kind of signal is disabled, so an existing signal cannot
              // change its kind while it is edited.
              EXPECT_FALSE(form->tabStandard->Enabled());
              EXPECT_EQ(form->cbMethod->Text(), "Binary AND");
              EXPECT_EQ(form->edtInput1->Text(), kSpeed);
              EXPECT_EQ(form->edtInput2->Text(), "0x000000F0");
              user::Click(*form->btnOK);
            }),
            mrOk);
  // Writes the fields back into s rather than making a new signal, and marks it as modified even
  // though the mask is the same as before.
  form->ApplyToCalculatedSignal();
  EXPECT_EQ(s->MethodId, csmBinaryAND);
  EXPECT_EQ(s->Mask, 0xF0u);
  EXPECT_TRUE(s->Modified);
}

// A 12-bit source enables bits 0 to 11; the boxes and the mask follow each other.
TEST_F(CalculatedEditor, BitwiseBitsAndMaskFollowEachOther) {
  ASSERT_EQ(Run([&] {
              form->edtName->SetText("Bits");
              Page(form->tabBitwise);
              EXPECT_EQ(form->cbRate->ItemIndex(), 1);
              EXPECT_FALSE(form->cbRate->Enabled());
              // Without a source the number of bits is unknown, so even bit 0 is disabled.
              EXPECT_FALSE(form->cbBits[0]->Enabled());
              ExpectRefused("Signal source is not defined!");
              PickItem("Flags");
              user::Click(*form->btnBrowseBitwise);
              EXPECT_EQ(form->edtSignal->Text(), kFlags);
              EXPECT_TRUE(form->cbBits[11]->Enabled());
              EXPECT_FALSE(form->cbBits[12]->Enabled());
              // The mask is as wide as the source: 12 bits make 12 / 4 = 3 hexadecimal digits.
              EXPECT_EQ(form->edtMask->Text(), "0x000");
              ExpectRefused("Mask is not defined!");
              user::Click(*form->cbBits[0]);
              user::Click(*form->cbBits[3]);
              // Bit 0 counts 1 and bit 3 counts 8, together 9.
              EXPECT_EQ(form->edtMask->Text(), "0x009");
              // 0xA0 is 128 + 32, which is bits 7 and 5. The new mask replaces the ticked boxes
              // instead of adding to them, so bit 0 is cleared.
              form->edtMask->SetText("0x0A0");
              EXPECT_TRUE(form->cbBits[5]->Checked());
              EXPECT_TRUE(form->cbBits[7]->Checked());
              EXPECT_FALSE(form->cbBits[0]->Checked());
              form->edtMask->SetText("0xZZ");  // not a number: nothing changes
              EXPECT_TRUE(form->cbBits[5]->Checked());
              form->edtMask->SetText("0x009");
              // Entry 0 cannot stay selected: the box moves on to entry 1, and that is the mode
              // the signal gets.
              user::Select(*form->cbBitMode, 0);
              EXPECT_EQ(form->cbBitMode->ItemIndex(), 1);
              user::Click(*form->btnOK);
            }),
            mrOk);
  std::unique_ptr<TcsData> b(form->CreateCalculatedSignal(Default()));
  auto* w = dynamic_cast<TcsDataBitwise*>(b.get());
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->Mode, 1);
  EXPECT_EQ(w->Mask, 9u);
  EXPECT_EQ(w->InputText, kFlags);
  EXPECT_EQ(w->RateSource, kFlags);
}

TEST_F(CalculatedEditor, MaskAcceptsOnlyHexKeys) {
  Run([&] {
    Page(form->tabBitwise);
    PickItem("Speed");
    user::Click(*form->btnBrowseBitwise);
    user::Focus(*form->edtMask);
    // Puts the caret behind "0x". Of the three keys only "1" is a hexadecimal digit, so "g" and
    // "z" leave no trace.
    form->edtMask->SetSelStart(2);
    user::Type(*form->edtMask, "g1z");
    // Only the first three characters are compared, so the digits that follow the typed one do not
    // matter.
    EXPECT_EQ(form->edtMask->Text().substr(0, 3), "0x1") << form->edtMask->Text();
  });
}

// Signals of the three pages, saved by the container writer: well-formed XML that reads back.
TEST_F(CalculatedEditor, BuiltSignalsSaveAndReadBack) {
  // Builds one signal on a fresh form: Fill sets the fields, OK closes the form, and the result
  // goes into the default container, from which the set below is filled. The name must be new each
  // time, or OK refuses it.
  auto build = [&](std::function<void()> Fill) {
    form.reset(TCustomForm::Create<TfrmCalculated>(nullptr));
    EXPECT_EQ(Run([&] {
                Fill();
                user::Click(*form->btnOK);
              }),
              mrOk);
    TcsData* s = form->CreateCalculatedSignal(Default());
    EXPECT_TRUE(Default()->AddSignal(s));
    return s;
  };
  build([&] {
    // The name holds characters that XML reserves, so the file is well formed only if the writer
    // escapes them, and the lookup by name succeeds only if the reader turns them back.
    form->edtName->SetText("Formula <&>");
    form->edtFormula->SetText(std::string("{") + kSpeed + "} / 3.6");
  });
  build([&] {
    form->edtName->SetText("Max");
    Page(form->tabCustom);
    Method("Maximum");
    form->edtInput1->SetText(kSpeed);
    user::Select(*form->cbRate, 0);
    form->edtRateValue->SetText("50");
  });
  build([&] {
    form->edtName->SetText("Bit3");
    Page(form->tabBitwise);
    // The source is entered before the mask, since the mask's width and the enabled bits follow
    // from it. 0x008 is bit 3 alone.
    form->edtSignal->SetText(kFlags);
    form->edtMask->SetText("0x008");
  });
  TcsSignalSet set(hub->CCSReader);
  for (TcsData* s : Default()->Signals) set.Add(s);
  TCCSWriter writer(nullptr);
  writer.SignalSet = &set;
  const std::string file = orvtest::MakeTempDir("calcsave") + "/built.ccs";
  ASSERT_TRUE(writer.SaveToFile(file));
  // The shell returns 0 only when xmllint ran and accepted the file, so a machine without xmllint
  // fails here as well.
  EXPECT_EQ(std::system(("xmllint --noout '" + file + "'").c_str()), 0);
  // A separate reader, so the signals compared below come from the file and not from the objects
  // still in the hub.
  TCCSReader reader(nullptr);
  ASSERT_TRUE(reader.LoadFile(file));
  TcsRoot* back = reader.FindFile(file);
  ASSERT_NE(back, nullptr);
  ASSERT_EQ(back->Signals.size(), 3u);
  auto* f = dynamic_cast<TcsDataFormula*>(back->FindSignalByName("Formula <&>"));
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->Expression, std::string("{") + kSpeed + "} / 3.6");
  EXPECT_EQ(f->RateSource, kSpeed);
  auto* m = dynamic_cast<TcsDataCustom*>(back->FindSignalByName("Max"));
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->MethodId, csmMaximum);
  EXPECT_EQ(m->InputTexts[0], kSpeed);
  EXPECT_EQ(m->GetRate(), 50);
  auto* b = dynamic_cast<TcsDataBitwise*>(back->FindSignalByName("Bit3"));
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->Mask, 8u);
  // No mode was chosen on the form, so 1 is also what it starts with.
  EXPECT_EQ(b->Mode, 1);
  EXPECT_EQ(b->InputText, kFlags);
}

// "Define conversion" opens the conversion editor; the linear conversion typed there goes with
// the new signal into the signal's container, and "Use conversion" unchecked leaves an edited
// signal without one.
TEST_F(CalculatedEditor, DefinedConversionGoesWithTheSignal) {
  // This script is queued before the editor's own, although the editor shows first. The form name
  // given at the end keeps it waiting until the conversion form appears.
  ScriptModalForm(
      [](TCustomForm& F) {
        auto& c = dynamic_cast<TfrmConversion&>(F);
        user::Select(*c.cbConversionType, ckLinear);
        for (int i = 0; i < 2; ++i) {
          user::Focus(*c.ParamEdits[i]);
          // Selecting everything makes the typed digit replace the value already in the edit
          // instead of joining it.
          c.ParamEdits[i]->SelectAll();
          user::Type(*c.ParamEdits[i], i == 0 ? "2" : "1");
        }
        user::Click(*c.btnOK);
      },
      "frmConversion");
  ASSERT_EQ(Run([&] {
              form->edtName->SetText("Scaled");
              form->edtFormula->SetText("3");
              user::Select(*form->cbRate, 0);
              user::Click(*form->cbUseConversion);
              user::Click(*form->btnDefineConversion);
              user::Click(*form->btnOK);
            }),
            mrOk);
  TcsData* s = form->CreateCalculatedSignal(Default());
  ASSERT_TRUE(Default()->AddSignal(s));
  ASSERT_NE(s->Conversion, nullptr);
  // The first parameter is the factor and the second the offset: 2 * 3 + 1 = 7.
  EXPECT_EQ(s->ApplyConversion(3), 7);
  // The form has given the conversion away, so destroying the form below does not touch what the
  // signal and its container use.
  EXPECT_EQ(form->OwnConversion(), nullptr);
  ASSERT_EQ(Default()->Conversions.size(), 1u);
  EXPECT_EQ(Default()->Conversions[0], s->Conversion);

  form.reset(TCustomForm::Create<TfrmCalculated>(nullptr));
  form->EditedSignal = s;
  ASSERT_EQ(Run([&] {
              // The box starts ticked because the edited signal has a conversion, so one click
              // takes it off.
              EXPECT_TRUE(form->cbUseConversion->Checked());
              user::Click(*form->cbUseConversion);
              user::Click(*form->btnOK);
            }),
            mrOk);
  form->ApplyToCalculatedSignal();
  EXPECT_EQ(s->Conversion, nullptr);
}
