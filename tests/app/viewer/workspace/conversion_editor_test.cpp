// The "Conversion" editor of calculated signals as the calculated-signal editor opens it: the
// checks of OK for each kind, the table's row handling and compaction, the conversion built
// from what the form showed, and the conversions offered from other signals.
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "HubTestSetup.h"
#include "modal_guard.h"
#include "vcl/Dialogs.h"
#include "vcl/UserInput.h"
#include "viewer/formats/CSConversion.h"
#include "viewer/formats/CSFormula.h"
#include "viewer/workspace/CFormDVConversion.h"
#include "viewer/workspace/Global.h"
#include "viewer/workspace/ScopeColumns.h"
#include "win/hooks.h"

using namespace vcl;

namespace {

using Script = std::function<void(TfrmConversion&)>;

class ConversionEditor : public testing::Test {
 protected:
  void SetUp() override {
    ResetScopeColumns();
    hub_ = MakeTestHub(programDir_, temp_);
    win::ClearMessageBoxScript();
    TakeMessageDlgLog();
  }
  void TearDown() override {
    EXPECT_EQ(PendingModalScripts(), 0u);
    EXPECT_EQ(win::PendingMessageBoxAnswers(), 0u);
    win::ClearMessageBoxScript();
    hub_.reset();
    ResetScopeColumns();
  }
  // A formula signal of the default container, with Conversion (owned by the container) or
  // none.
  TcsData* AddSignal(const std::string& Name, TcsConversion* Conversion) {
    TcsRoot* root = hub_->CCSReader->GetDefaultRoot();
    auto* f = new TcsDataFormula(hub_->CCSReader, root);
    f->Name = Name;
    f->Expression = "1";
    if (Conversion) {
      root->AppendConversion(Conversion);
      f->Conversion = Conversion;
    }
    EXPECT_TRUE(root->AddSignal(f));
    return f;
  }
  bool Run(Script S, TConversionChoice& Choice, TcsData* Edited = nullptr,
           TcsData* Source = nullptr, const TcsConversion* Current = nullptr) {
    ScriptModalForm([S](TCustomForm& F) { S(static_cast<TfrmConversion&>(F)); }, "frmConversion");
    return ExecuteConversionEditor(Edited, Source, Current, Choice);
  }

  std::string programDir_, temp_;
  std::unique_ptr<TfrmGlobal> hub_;
};

// The user's input: the kind, the parameter edits typed, table cells written as the grid's
// editor writes them (rows beyond the first are added with the Down key on the last row).
struct Input {
  int kind;
  std::vector<std::string> params;
  std::vector<std::vector<std::string>> rows;
};

void Enter(TfrmConversion& F, const Input& In) {
  user::Select(*F.cbConversionType, In.kind);
  for (size_t i = 0; i < In.params.size(); ++i) {
    user::Focus(*F.ParamEdits[i]);
    F.ParamEdits[i]->SelectAll();
    user::Type(*F.ParamEdits[i], In.params[i]);
  }
  TStringGrid& g = *F.gridConversionTable;
  for (size_t r = 0; r < In.rows.size(); ++r) {
    const int row = static_cast<int>(r) + 1;
    if (row >= g.RowCount()) {
      g.UserSelectCell(0, row - 1);
      user::PressKey(g, VK_DOWN);
    }
    for (size_t c = 0; c < In.rows[r].size(); ++c)
      g.SetCells(static_cast<int>(c), row, In.rows[r][c]);
  }
}

}  // namespace

TEST_F(ConversionEditor, OkRefusesTheFirstBadInputAndKeepsTheFormOpen) {
  struct Case {
    Input in;
    const char* message;
    const char* focus;
    int col, row;  // the cell selected for a table message
  } cases[] = {
      {{ckLinear, {"", "1"}, {}}, "Parameter A is in incorrect format!", "edtA", -1, -1},
      {{ckLinear, {"2", "x"}, {}}, "Parameter B is in incorrect format!", "edtB", -1, -1},
      // A linear factor of 0 cannot be built: refused rather than silently dropped.
      {{ckLinear, {"0", "5"}, {}}, "Parameter A is in incorrect format!", "edtA", -1, -1},
      {{ckRational, {"1", "2", "3", "4", "5", "1,5"}, {}},
       "Parameter F is in incorrect format!",
       "edtF",
       -1,
       -1},
      {{ckTabular, {}, {{"1", "10"}}},
       "Conversion table must contain at least 2 records!",
       "gridConversionTable",
       -1,
       -1},
      {{ckInterpolation, {}, {{"", ""}, {"1", "10"}}},
       "Interpolation conversion table must contain at least 2 records!",
       "gridConversionTable",
       -1,
       -1},
      // Rows 1 and 3 hold records: after compaction the bad output is in row 2.
      {{ckTabular, {}, {{"1", "10"}, {" ", ""}, {"2", "abc"}}},
       "Output at row 2 value is in incorrect format!",
       "gridConversionTable",
       1,
       2},
      {{ckText, {}, {{"1.5", "half"}}},
       "Input at row 1 value is in incorrect format!",
       "gridConversionTable",
       0,
       1},
      {{ckText, {}, {{"1", "one"}, {"2", "  "}}},
       "Output at row 2 value is empty!",
       "gridConversionTable",
       1,
       2},
      {{ckText, {}, {}},
       "Text conversion table must contain at least 1 records!",
       "gridConversionTable",
       -1,
       -1},
      {{ckTextRange, {}, {{"0", "1", "low"}, {"1", "2,5", "high"}}},
       "High at row 2 value is in incorrect format!",
       "gridConversionTable",
       1,
       2},
      {{ckTextRange, {}, {}},
       "Text range conversion table must contain at least 1 records!",
       "gridConversionTable",
       -1,
       -1},
  };
  for (const Case& c : cases) {
    win::ScriptMessageBoxAnswer(win::IDOK, c.message);
    bool stayed = false;
    std::string focused;
    int col = -1, row = -1;
    TConversionChoice choice;
    EXPECT_FALSE(Run(
        [&](TfrmConversion& F) {
          Enter(F, c.in);
          user::Click(*F.btnOK);
          stayed = F.ModalResult() == mrNone;
          if (F.ActiveControl()) focused = F.ActiveControl()->Name();
          col = F.gridConversionTable->Col();
          row = F.gridConversionTable->Row();
          user::Click(*F.btnCancel);
        },
        choice))
        << c.message;
    EXPECT_TRUE(stayed) << c.message;
    EXPECT_EQ(focused, c.focus) << c.message;
    if (c.col >= 0) {
      EXPECT_EQ(col, c.col) << c.message;
      EXPECT_EQ(row, c.row) << c.message;
    }
    EXPECT_EQ(win::PendingMessageBoxAnswers(), 0u) << c.message;
    const auto log = TakeMessageDlgLog();
    ASSERT_EQ(log.size(), 1u) << c.message;
    EXPECT_EQ(log[0].DlgType, mtWarning);
  }
}

TEST_F(ConversionEditor, AcceptedInputBuildsTheConversionTheFormShowed) {
  struct Case {
    Input in;
    int rows;  // the table's rows after OK, header included
    std::function<void(const TcsConversion&)> check;
  } cases[] = {
      {{ckLinear, {"2", "0.5"}, {}},
       0,
       [](const TcsConversion& C) { EXPECT_DOUBLE_EQ(C.Convert(3), 6.5); }},
      {{ckRational, {"0", "1", "0", "0", "0", "2"}, {}},
       0,
       [](const TcsConversion& C) { EXPECT_DOUBLE_EQ(C.Convert(3), 1.5); }},
      // Records in rows 1 and 3 compact to two rows.
      {{ckInterpolation, {}, {{"0", "0"}, {"", ""}, {"10", "100"}}},
       3,
       [](const TcsConversion& C) {
         auto& t = dynamic_cast<const TcsConversionInterpolation&>(C);
         EXPECT_EQ(t.GetCount(), 2);
         EXPECT_DOUBLE_EQ(C.Convert(2.5), 25);
       }},
      {{ckTabular, {}, {{"0", "5"}, {"10", "7"}}},
       3,
       [](const TcsConversion& C) { EXPECT_DOUBLE_EQ(C.Convert(9.9), 5); }},
      // A text table with a single record passes.
      {{ckText, {}, {{"3", "Third"}}},
       2,
       [](const TcsConversion& C) {
         auto& t = dynamic_cast<const TcsConversionText&>(C);
         ASSERT_EQ(t.GetCount(), 1);
         EXPECT_EQ(t.ConvertToText(3), "Third");
       }},
      {{ckTextRange, {}, {{"", "", ""}, {"-1.5", "0", "cold"}}},
       2,
       [](const TcsConversion& C) {
         auto& t = dynamic_cast<const TcsConversionTextRange&>(C);
         ASSERT_EQ(t.GetCount(), 1);
         EXPECT_DOUBLE_EQ(t.GetLowBound(0), -1.5);
         EXPECT_EQ(t.ConvertToText(-0.5), "cold");
       }},
  };
  for (const Case& c : cases) {
    TConversionChoice choice;
    int rows = 0;
    ASSERT_TRUE(Run(
        [&](TfrmConversion& F) {
          Enter(F, c.in);
          user::Click(*F.btnOK);
          if (F.gridConversionTable->Visible()) rows = F.gridConversionTable->RowCount();
        },
        choice))
        << c.in.kind;
    EXPECT_FALSE(choice.FromItem);
    ASSERT_NE(choice.Conversion, nullptr) << c.in.kind;
    c.check(*choice.Conversion);
    EXPECT_EQ(rows, c.rows) << c.in.kind;
  }
}

// The Down key on the last row adds a row; an Up key or a click drops the empty rows below the
// selected one, down to one data row.
TEST_F(ConversionEditor, TableRowsGrowAndShrink) {
  TConversionChoice choice;
  std::vector<int> counts;
  ASSERT_FALSE(Run(
      [&](TfrmConversion& F) {
        user::Select(*F.cbConversionType, ckTabular);
        TStringGrid& g = *F.gridConversionTable;
        counts.push_back(g.RowCount());
        g.UserSelectCell(0, 1);
        user::PressKey(g, VK_DOWN);
        counts.push_back(g.RowCount());
        user::PressKey(g, VK_DOWN);  // not on the last row
        counts.push_back(g.RowCount());
        g.UserSelectCell(0, 2);
        user::PressKey(g, VK_DOWN);
        counts.push_back(g.RowCount());
        g.SetCells(1, 2, "7");
        g.UserSelectCell(0, 1);  // row 3 is empty and goes; row 2 holds a cell
        counts.push_back(g.RowCount());
        g.SetCells(1, 2, "");
        user::PressKey(g, VK_UP);
        counts.push_back(g.RowCount());
        EXPECT_EQ(g.Cells(0, 0), "Input (Double)");
        user::Select(*F.cbConversionType, ckTextRange);
        EXPECT_EQ(g.ColCount(), 3);
        EXPECT_EQ(g.Cells(2, 0), "Output (Text)");
        EXPECT_EQ(F.edtConversionFormula->Text(), "out[k]; low[k] <= x <= high[k]");
        user::Select(*F.cbConversionType, ckLinear);
        EXPECT_FALSE(g.Visible());
        EXPECT_TRUE(F.ParamEdits[1]->Visible());
        EXPECT_FALSE(F.ParamEdits[2]->Visible());
        user::Click(*F.btnCancel);
      },
      choice));
  EXPECT_EQ(counts, (std::vector<int>{2, 3, 3, 4, 3, 2}));
}

// Other signals' conversions are offered, never the edited signal's own; taking one locks the
// form's own definition and shows that conversion.
TEST_F(ConversionEditor, ConversionsOfOtherSignalsAreOffered) {
  auto* linear = new TcsConversionLinear(hub_->CCSReader);
  linear->SetParameters(2, 1);
  TcsData* speed = AddSignal("Speed", linear);
  auto* text = new TcsConversionText(hub_->CCSReader);
  text->AddEntry(1, "On");
  text->AddEntry(0, "Off");
  TcsData* gear = AddSignal("Gear", text);
  AddSignal("Plain", nullptr);

  // Editing Speed with its own conversion: only Gear is listed, Speed's parameters are shown.
  TConversionChoice choice;
  std::vector<std::string> listed;
  ASSERT_TRUE(Run(
      [&](TfrmConversion& F) {
        for (int i = 0; i < F.cbItemList->Items().Count(); ++i)
          listed.push_back(F.cbItemList->Items()[i]);
        EXPECT_TRUE(F.cbSelectFromItem->Enabled());
        EXPECT_FALSE(F.cbSelectFromItem->Checked());
        EXPECT_FALSE(F.cbItemList->Enabled());
        EXPECT_EQ(F.ParamEdits[0]->Text(), "2");
        EXPECT_EQ(F.ParamEdits[1]->Text(), "1");
        user::Click(*F.cbSelectFromItem);
        EXPECT_TRUE(F.ParamEdits[0]->ReadOnly);
        EXPECT_FALSE(F.cbConversionType->Enabled());
        user::Select(*F.cbItemList, 0);
        EXPECT_EQ(F.Kind(), ckText);
        EXPECT_FALSE(F.gridConversionTable->Options.Contains(goEditing));
        EXPECT_EQ(F.gridConversionTable->Cells(1, 2), "On");
        user::Click(*F.btnOK);
      },
      choice, speed, nullptr, speed->Conversion));
  EXPECT_EQ(listed, (std::vector<std::string>{"Gear"}));
  EXPECT_TRUE(choice.FromItem);
  EXPECT_EQ(choice.Source, gear);
  EXPECT_EQ(choice.Conversion, nullptr);

  // A new signal whose conversion comes from Speed: Speed is chosen; unchecking frees the form.
  ASSERT_TRUE(Run(
      [&](TfrmConversion& F) {
        EXPECT_EQ(F.cbItemList->Items().Count(), 2);
        EXPECT_TRUE(F.cbSelectFromItem->Checked());
        EXPECT_EQ(F.SelectedSignal(), speed);
        EXPECT_EQ(F.ParamEdits[0]->Text(), "2");
        user::Click(*F.cbSelectFromItem);
        EXPECT_FALSE(F.ParamEdits[0]->ReadOnly);
        EXPECT_TRUE(F.cbConversionType->Enabled());
        EXPECT_TRUE(F.gridConversionTable->Options.Contains(goEditing));
        F.ParamEdits[1]->SelectAll();
        user::Type(*F.ParamEdits[1], "4");
        user::Click(*F.btnOK);
      },
      choice, nullptr, speed));
  EXPECT_FALSE(choice.FromItem);
  ASSERT_NE(choice.Conversion, nullptr);
  EXPECT_DOUBLE_EQ(choice.Conversion->Convert(1), 6);

  // Editing Gear when no other signal has a conversion: nothing to take.
  speed->Conversion = nullptr;
  ASSERT_FALSE(Run(
      [&](TfrmConversion& F) {
        EXPECT_EQ(F.cbItemList->Items().Count(), 0);
        EXPECT_FALSE(F.cbSelectFromItem->Enabled());
        EXPECT_EQ(F.Kind(), ckText);
        EXPECT_EQ(F.gridConversionTable->RowCount(), 3);
        EXPECT_EQ(F.gridConversionTable->Cells(0, 1), "0") << "the table's entries by value";
        user::Click(*F.btnCancel);
      },
      choice, gear, nullptr, gear->Conversion));
}
