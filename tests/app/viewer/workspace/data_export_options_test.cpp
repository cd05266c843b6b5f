// The "Export options" form as the recording converter shows it: the range it computes from a
// scope, the item choice that reaches the export sets, the sample processing read back, and the
// input errors that keep the form open.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>

#include "HubTestSetup.h"
#include "process.h"
#include "vcl/Dialogs.h"
#include "vcl/UserInput.h"
#include "YvdFixtureWriter.h"
#include "viewer/recording/CUnitDVDataFolders.h"
#include "viewer/recording/CUnitYVDReader.h"
#include "viewer/recording/CUnitYVDRoot.h"
#include "viewer/recording/CUnitYVDSignal.h"
#include "viewer/workspace/DataExportOptions.h"
#include "viewer/workspace/Global.h"
#include "viewer/workspace/ScopeColumns.h"
#include "win/hooks.h"

using namespace vcl;

namespace {

// A scope with two items, a time window, cursors and a data end. Each item choice gives sets
// that tell which choice made them (the MDF slot carries a marker address).
class TestScope : public TExportScope {
 public:
  // With these defaults the cursors 2 and 4 lie inside the window 0 to 10, and the window ends
  // before the data does at 100, so a test that leaves them alone needs no swapping or clipping.
  double T0 = 0, T1 = 10, C1 = 2, C2 = 4, End = 100;
  bool CursorsOn = true;
  // One slot per item choice, indexed by the enum value, so a choice must stay within 0 to 4. The
  // contents are irrelevant: the address of a slot is what identifies the choice.
  int Markers[5] = {};
  // Only the addresses of these two matter; they serve as the signal pointers of the two items.
  int A = 0, B = 0;
  std::vector<TItem> ExportItems() const override { return {{"Speed", &A}, {"Rpm", &B}}; }
  // Null means no recording, which leaves the conversion rules disabled in the form. A test that
  // needs rules sets this before it runs the form.
  TyvdRoot* Root = nullptr;
  TyvdRoot* Recording() const override { return Root; }
  bool CursorsShown() const override { return CursorsOn; }
  double Cursor1() const override { return C1; }
  double Cursor2() const override { return C2; }
  double WindowStart() const override { return T0; }
  double WindowEnd() const override { return T1; }
  double DataEndTime() const override { return End; }
  // The returned pointer is a slot of Markers cast to the set type, not a real signal set, so it
  // may be compared but must not be dereferenced. Signal is kept so that a test can see which item
  // the form passed.
  TExportSets SetsOf(TExportItemChoice Choice, const void* Signal) override {
    TExportSets s;
    s.Mdf = reinterpret_cast<TmdfSignalSet*>(&Markers[Choice]);
    LastSignal = Signal;
    return s;
  }
  // Returns the eicNone slot, so sets made from a rules preset cannot be mistaken for those of the
  // visible, all, selected or single choice. The list is kept in the order received, which the
  // preset test compares.
  TExportSets SetsOfYvdSignals(const std::vector<const void*>& Signals) override {
    RuleSignals = Signals;
    TExportSets s;
    s.Mdf = reinterpret_cast<TmdfSignalSet*>(&Markers[eicNone]);
    return s;
  }
  const void* LastSignal = nullptr;
  std::vector<const void*> RuleSignals;
  // Gives the same address that SetsOf returns for the choice, for use as the expected value.
  TmdfSignalSet* Marker(TExportItemChoice C) {
    return reinterpret_cast<TmdfSignalSet*>(&Markers[C]);
  }
};

// Each test gets its own hub and scope. Run is the way in: it queues the script that plays the
// user, then has the converter open the form on scope_.
class ExportOptions : public testing::Test {
 protected:
  // The time precision, the message box answers and the modal scripts are not members of the
  // fixture, so what an earlier test left in them has to be reset here.
  void SetUp() override {
    ResetScopeColumns();
    hub_ = MakeTestHub(programDir_, temp_);
    TfrmGlobal::SetTimePrecision(0);
    win::ClearMessageBoxScript();
    ClearModalScripts();
  }
  void TearDown() override {
    // The two checks come before the clearing calls, which would otherwise wipe out the evidence
    // of a form or message box that was scripted but did not appear.
    EXPECT_EQ(PendingModalScripts(), 0u);
    EXPECT_EQ(win::PendingMessageBoxAnswers(), 0u);
    ClearModalScripts();
    win::ClearMessageBoxScript();
    hub_.reset();
    ResetScopeColumns();
  }
  // Valid from SetUp until TearDown resets hub_. Tests read the results from its Settings and
  // ChannelSettings after Run returns.
  TRecordingConverter& Converter() { return *hub_->RecordingConverter; }
  // Runs the converter's options step for Format with the form answered by Script.
  bool Run(uint8_t Format, std::function<void(TfrmDataExportOptions&)> Script, bool& Fresh,
           TExportSets& Sets, int64_t Period = 100) {
    // The script has to be queued first, because the call below blocks until the form closes. That
    // blocking also lets the tests' lambdas capture their locals by reference. The downcast relies
    // on the form name given here.
    ScriptModalForm([Script](TCustomForm& F) { Script(static_cast<TfrmDataExportOptions&>(F)); },
                    "frmDataExportOptions");
    return Converter().ExecuteExportOptions(Format, 0, Period, 0, &scope_, Fresh, Sets);
  }
  static void Ok(TfrmDataExportOptions& F) { user::Click(*F.btnOK); }

  std::string programDir_, temp_;
  std::unique_ptr<TfrmGlobal> hub_;
  TestScope scope_;
};

}  // namespace

TEST_F(ExportOptions, ScopeShowsVisibleItemsBetweenCursorsAndTheChoiceReachesTheExport) {
  Converter().Settings.AlignStart = Converter().Settings.AlignEnd = true;
  scope_.C1 = 7.25;  // the second cursor left of the first
  scope_.C2 = 3.5;
  bool fresh = false;
  TExportSets sets;
  std::string start, end;
  // Each flag starts as the opposite of what is expected, so the checks fail if the script does
  // not run.
  bool first = true, last = false, visible = false;
  ASSERT_TRUE(Run(
      ofCsv,
      [&](TfrmDataExportOptions& F) {
        visible = F.rbVisibleItems->Checked() && F.rbCursorsTimeRange->Checked();
        start = F.edtStartTime->Text();
        end = F.edtEndTime->Text();
        first = F.cbExtrapolateFirst->Checked();
        last = F.cbExtrapolateLast->Checked();
        Ok(F);
      },
      fresh, sets));
  EXPECT_TRUE(visible);
  EXPECT_EQ(start, "3.5");
  EXPECT_EQ(end, "7.25");
  EXPECT_FALSE(first) << "align first always opens unchecked";
  EXPECT_TRUE(last);
  // The cursors were set as 7.25 and 3.5, so the range must be put in ascending order both in the
  // edits and in the settings.
  EXPECT_DOUBLE_EQ(Converter().Settings.StartTime, 3.5);
  EXPECT_DOUBLE_EQ(Converter().Settings.EndTime, 7.25);
  EXPECT_TRUE(fresh);
  EXPECT_EQ(sets.Mdf, scope_.Marker(eicVisible));
}

// The data runs from 0 to 100. A window of -2.5 to 123.45678 is cut to 0 and 100; 1.23456 and
// 5.6789 round to three decimals, 1.235 and 5.679; cursors at 120 and -1 are first swapped, then
// cut to 0 and 100.
TEST_F(ExportOptions, RangeChoicesAreClippedToTheDataAndRounded) {
  struct Case {
    const char* choice;
    double t0, t1, c1, c2;
    const char *start, *end;
  } cases[] = {
      {"rbCurrentTimeRange", -2.5, 123.45678, 0, 0, "0", "100"},
      {"rbCurrentTimeRange", 1.23456, 5.6789, 0, 0, "1.235", "5.679"},
      {"rbCursorsTimeRange", 0, 0, 120, -1, "0", "100"},
      {"rbEntireLog", 5, 6, 0, 0, "0", "100"},
  };
  for (const Case& c : cases) {
    scope_.T0 = c.t0;
    scope_.T1 = c.t1;
    scope_.C1 = c.c1;
    scope_.C2 = c.c2;
    bool fresh = false;
    TExportSets sets;
    std::string start, end;
    ASSERT_TRUE(Run(
        ofCsv,
        [&](TfrmDataExportOptions& F) {
          // The radio button is looked up by component name and the result is dereferenced
          // unchecked, so the names in the table must match the form's.
          user::Click(*static_cast<TRadioButton*>(F.FindComponent(c.choice)));
          start = F.edtStartTime->Text();
          end = F.edtEndTime->Text();
          Ok(F);
        },
        fresh, sets));
    EXPECT_EQ(start, c.start) << c.choice << " " << c.t0;
    EXPECT_EQ(end, c.end) << c.choice << " " << c.t1;
    // For the entire log the edits show 0 and 100, yet the converter receives NaN as the start,
    // its mark for no range limit.
    if (std::string(c.choice) == "rbEntireLog")
      EXPECT_TRUE(std::isnan(Converter().Settings.StartTime));
  }
}

TEST_F(ExportOptions, ItemChoicesGiveTheirSets) {
  struct Case {
    const char* choice;
    // Index into the scope's items, or -1 for a choice that takes no item; the item box must then
    // be disabled.
    int item;
    TExportItemChoice expect;
    bool fresh;
  } cases[] = {
      {"rbAllItems", -1, eicAll, false},
      {"rbSelectedItems", -1, eicSelected, true},
      {"rbCustomItem", 1, eicSingle, true},
  };
  for (const Case& c : cases) {
    // Starts inverted, so the check further down passes only if the call writes the flag,
    // including the false expected for all items.
    bool fresh = !c.fresh;
    TExportSets sets;
    ASSERT_TRUE(Run(
        ofCsv,
        [&](TfrmDataExportOptions& F) {
          user::Click(*static_cast<TRadioButton*>(F.FindComponent(c.choice)));
          EXPECT_EQ(F.cbItem->Enabled(), c.item >= 0) << c.choice;
          if (c.item >= 0) F.cbItem->UserSelect(c.item);
          Ok(F);
        },
        fresh, sets));
    EXPECT_EQ(sets.Mdf, scope_.Marker(c.expect)) << c.choice;
    EXPECT_EQ(fresh, c.fresh) << c.choice;
    // Item 1 is "Rpm", whose signal pointer is the address of B.
    if (c.item >= 0) EXPECT_EQ(scope_.LastSignal, &scope_.B);
  }
}

// The three runs share one converter, so each one also shows that the settings left by the run
// before do not leak into the result.
TEST_F(ExportOptions, SampleProcessingIsReadBackIntoTheConverter) {
  bool fresh = false;
  TExportSets sets;
  std::string rate;
  bool mixedEnabled = true;
  ASSERT_TRUE(Run(
      ofCsv,
      [&](TfrmDataExportOptions& F) {
        rate = F.cbSamplingRate->Text();
        EXPECT_TRUE(F.rbGlobalRate->Checked());
        F.cbConversionMethod->UserSelect(1);
        // The entry is found by its text, not by a fixed position. The rate is kept in
        // milliseconds: "1 sec" is read back as 1000, just as the period of 500 passed to Run
        // opens as "500 ms".
        F.cbSamplingRate->UserSelect(F.cbSamplingRate->Items().IndexOf("1 sec"));
        Ok(F);
      },
      fresh, sets, 500));
  EXPECT_EQ(rate, "500 ms");
  EXPECT_TRUE(Converter().Settings.ChangeSamplingRate);
  EXPECT_TRUE(Converter().Settings.FixedRate);
  EXPECT_EQ(Converter().Settings.RatePeriodCount, 1000);
  EXPECT_EQ(Converter().Settings.ConversionMethod, 1);

  // Matlab keeps the items' own rates by default and never combines rates.
  ASSERT_TRUE(Run(
      ofMatlab,
      [&](TfrmDataExportOptions& F) {
        EXPECT_TRUE(F.rbNoSampleProcessing->Checked());
        // Matlab opens with sample processing off, so a rate has to be switched on first; the
        // mixed rate must stay disabled even then.
        user::Click(*F.rbGlobalRate);
        mixedEnabled = F.rbMixedSamplingRate->Enabled();
        EXPECT_TRUE(F.cbSamplingRate->Enabled());
        Ok(F);
      },
      fresh, sets));
  EXPECT_FALSE(mixedEnabled);
  // The first run left method 1 behind, so 0 here shows that the method is set anew.
  EXPECT_EQ(Converter().Settings.ConversionMethod, 0);

  // Without a change of rate the method is "original samples".
  ASSERT_TRUE(Run(
      ofCsv,
      [&](TfrmDataExportOptions& F) {
        user::Click(*F.rbNoSampleProcessing);
        EXPECT_FALSE(F.cbSamplingRate->Enabled());
        EXPECT_FALSE(F.cbExtrapolateLast->Enabled());
        Ok(F);
      },
      fresh, sets));
  EXPECT_FALSE(Converter().Settings.ChangeSamplingRate);
  // Method 2 is also what a preset's "extract original samples" gives in the rules test below.
  EXPECT_EQ(Converter().Settings.ConversionMethod, 2);
}

TEST_F(ExportOptions, MdfShowsOnlyTheRangePanel) {
  bool fresh = false;
  TExportSets sets;
  bool samplingShown = true;
  int height = 0, full = 0;
  {
    // A dialog that has not been given a format supplies the full height to compare with. The
    // block destroys it before the real form is run.
    TDataExportOptionsDialog probe;
    full = probe.Form().ClientHeight();
  }
  ASSERT_TRUE(Run(
      ofMdf,
      [&](TfrmDataExportOptions& F) {
        samplingShown = F.pnlSampling->Visible();
        height = F.ClientHeight();
        Ok(F);
      },
      fresh, sets));
  EXPECT_FALSE(samplingShown);
  EXPECT_LT(height, full);
  EXPECT_TRUE(fresh);
}

// Each case breaks one field, presses OK, and records the form's state before cancelling. The
// expected focus shows that the user is taken to the field at fault.
TEST_F(ExportOptions, BadInputKeepsTheFormOpen) {
  struct Case {
    std::function<void(TfrmDataExportOptions&)> set;
    const char* message;
    const char* focus;
  } cases[] = {
      {[](TfrmDataExportOptions& F) {
         user::Click(*F.rbCustomTimeRange);
         F.edtStartTime->SetText("abc");
         F.edtEndTime->SetText("5");
       },
       "Start date field is in incorrect format!", "edtStartTime"},
      {[](TfrmDataExportOptions& F) {
         user::Click(*F.rbCustomTimeRange);
         F.edtStartTime->SetText("1");
         // The start is valid here, so checking moves on to the end field, where a decimal comma
         // is refused.
         F.edtEndTime->SetText("1,5");
       },
       "End date field is in incorrect format!", "edtEndTime"},
      {[](TfrmDataExportOptions& F) {
         user::Click(*F.rbCustomTimeRange);
         // An empty start is an error in a custom range; it does not mean "from the beginning".
         F.edtStartTime->SetText("");
       },
       "Start date field is in incorrect format!", "edtStartTime"},
      {[](TfrmDataExportOptions& F) { user::Click(*F.rbCustomItem); },
       "Custom item is not specified!", "cbItem"},
  };
  for (const Case& c : cases) {
    bool fresh = false;
    TExportSets sets;
    bool stayed = false;
    std::string focused;
    // The answer must be waiting before Run, since the message box opens inside the click on OK.
    win::ScriptMessageBoxAnswer(win::IDOK, c.message);
    const bool ok = Run(
        ofCsv,
        [&](TfrmDataExportOptions& F) {
          c.set(F);
          Ok(F);
          // Read before Cancel is clicked, because Cancel sets the modal result itself. Without
          // that click the form would stay open and Run would not return.
          stayed = F.ModalResult() == mrNone;
          if (F.ActiveControl()) focused = F.ActiveControl()->Name();
          user::Click(*F.btnCancel);
        },
        fresh, sets);
    EXPECT_FALSE(ok) << c.message;
    EXPECT_TRUE(stayed) << c.message;
    EXPECT_EQ(focused, c.focus) << c.message;
    EXPECT_EQ(win::PendingMessageBoxAnswers(), 0u) << c.message;
    EXPECT_TRUE(std::isnan(Converter().Settings.StartTime)) << "cancel gives no range";
  }
}

// The presets are the sorted ".vcr" names of the hub's conversion-rules folder; without a
// recording the rules cannot be chosen.
TEST_F(ExportOptions, RulePresetsListedButRulesNeedARecording) {
  const std::string folder = DataFolder + "ConversionRules/";
  std::filesystem::create_directories(folder);
  // The mixed case tells the sort orders apart: ignoring case, "Bus" falls between "alpine" and
  // "truck", while a plain byte order would put it first. The ".txt" file must be left out.
  for (const char* f : {"truck.vcr", "Bus.vcr", "alpine.vcr", "notes.txt"})
    std::ofstream(folder + f) << "\n";
  bool fresh = false;
  TExportSets sets;
  bool enabled = true;
  std::vector<std::string> presets;
  int selected = -1;
  ASSERT_TRUE(Run(
      ofCsv,
      [&](TfrmDataExportOptions& F) {
        enabled = F.rbConversionRules->Enabled();
        for (int i = 0; i < F.cbConversionRulesPresets->Items().Count(); ++i)
          presets.push_back(F.cbConversionRulesPresets->Items()[i]);
        selected = F.cbConversionRulesPresets->ItemIndex();
        Ok(F);
      },
      fresh, sets));
  for (const char* f : {"truck.vcr", "Bus.vcr", "alpine.vcr", "notes.txt"})
    std::filesystem::remove(folder + f);
  EXPECT_FALSE(enabled);
  EXPECT_EQ(presets, (std::vector<std::string>{"alpine", "Bus", "truck"}));
  EXPECT_EQ(selected, 0);
}

// A rules preset gives per-item settings for the items it names by handle, path and name; its
// items are the export. A preset matching nothing, or unreadable, falls back to the item choice.
TEST_F(ExportOptions, RulePresetChoosesTheItemsAndTheirSampling) {
  const std::string yvd = temp_ + "rules.yvd";
  yvdtest::WriteLarge(yvd, 64 * 1024, 1);
  ASSERT_TRUE(hub_->YVDReader->LoadFile(yvd));
  TyvdRoot* root = hub_->YVDReader->FindFile(yvd);
  ASSERT_NE(root, nullptr);
  // Guards the two index accesses that follow.
  ASSERT_GE(root->Signals.size(), 2u);
  const TyvdSignal& a = *root->Signals[0];
  const TyvdSignal& b = *root->Signals[1];
  // Having a recording is what enables the rules choice in the form.
  scope_.Root = root;
  // Builds one item section of a preset. Handle and name come from the signal, while path and rule
  // are passed in, so that a case can get just one of them wrong.
  auto item = [](const TyvdSignal& S, const std::string& Path, const std::string& Rule) {
    return "[item:" + std::to_string(S.GetItemHandle()) + "]\nName=" + S.Name +
           "\nFullName=" + Path + "\nRule=" + Rule + "\n";
  };
  // "Slow" has no Rate line and is expected to give a period of 200, while "Own" has an empty Rate
  // and is expected to give 0.
  const std::string rules =
      "[rule:Fast]\nMethod=resample data\nRate=50 ms\n"
      "[rule:Slow]\nMethod=interpolate samples\n"
      "[rule:Own]\nMethod=extract original samples\nRate=\n";
  struct Case {
    const char* what;
    std::string text;
    // Expected settings in order. In the second case "fast" does not match the rule "Fast", so the
    // first item drops out and only b remains; in the third, handle and name are right but the
    // path differs, so nothing matches.
    std::vector<std::pair<const TyvdSignal*, std::pair<int, int64_t>>> want;  // method, period
  } cases[] = {
      {"both items",
       rules + item(a, a.FullPath(), "Fast") + item(b, b.FullPath(), "Slow"),
       {{&a, {1, 50}}, {&b, {0, 200}}}},
      {"an unknown rule and a rule in other case",
       rules + item(a, a.FullPath(), "fast") + item(b, b.FullPath(), "Own"),
       {{&b, {2, 0}}}},
      {"another vehicle's path", rules + item(a, "CAN1 \\ Other \\ X", "Fast"), {}},
      {"not an INI file", std::string("\x01\x02[\xff\n=\n[item:", 12), {}},
  };
  const std::string folder = DataFolder + "ConversionRules/";
  std::filesystem::create_directories(folder);
  for (const Case& c : cases) {
    // The temporary stream closes at the end of the statement, so the preset is complete on disk
    // before the form opens. Binary mode keeps the bytes as written, and each case overwrites the
    // last.
    std::ofstream(folder + "preset.vcr", std::ios::binary) << c.text;
    bool fresh = false;
    TExportSets sets;
    // scope_ outlives the loop pass, so a list left by the previous case could otherwise pass for
    // this one's.
    scope_.RuleSignals.clear();
    ASSERT_TRUE(Run(
        ofCsv,
        [&](TfrmDataExportOptions& F) {
          EXPECT_TRUE(F.rbConversionRules->Enabled());
          user::Click(*F.rbConversionRules);
          EXPECT_FALSE(F.rbVisibleItems->Enabled()) << "rules choose the items";
          // Presets are listed without their extension, hence "preset" for preset.vcr.
          F.cbConversionRulesPresets->UserSelect(
              F.cbConversionRulesPresets->Items().IndexOf("preset"));
          Ok(F);
        },
        fresh, sets))
        << c.what;
    EXPECT_TRUE(fresh);
    const TdvChannelsSettings& got = Converter().ChannelSettings;
    // Must be an ASSERT, as the loop below indexes c.want by the positions of got.
    ASSERT_EQ(got.size(), c.want.size()) << c.what;
    std::vector<const void*> signals;
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].ItemHandle, c.want[i].first->GetItemHandle()) << c.what;
      EXPECT_EQ(got[i].ConversionMethod, c.want[i].second.first) << c.what;
      EXPECT_EQ(got[i].PeriodCount, c.want[i].second.second) << c.what;
      signals.push_back(c.want[i].first);
    }
    // With nothing matched, the export falls back to the visible items, which were checked when
    // the form opened.
    if (c.want.empty())
      EXPECT_EQ(sets.Mdf, scope_.Marker(eicVisible)) << c.what << ": the checked item choice";
    else
      EXPECT_EQ(scope_.RuleSignals, signals) << c.what;
  }
  std::filesystem::remove(folder + "preset.vcr");
}
