// The "Item grouping" form over a YVD recording: rule names, methods and rates edited in the
// rules grid, rules assigned to items through the items' menu, vehicle presets written and read
// back, the rules list kept on close, file errors, and the export options' "New" and "Edit".
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "HubTestSetup.h"
#include "YvdFixtureWriter.h"
#include "modal_guard.h"
#include "process.h"
#include "vcl/Dialogs.h"
#include "vcl/UserInput.h"
#include "viewer/recording/CUnitDVDataFolders.h"
#include "viewer/recording/CUnitYVDReader.h"
#include "viewer/recording/CUnitYVDRoot.h"
#include "viewer/recording/CUnitYVDSignal.h"
#include "viewer/workspace/DataExportOptions.h"
#include "viewer/workspace/Global.h"
#include "viewer/workspace/ItemGrouping.h"
#include "viewer/workspace/ScopeColumns.h"
#include "win/hooks.h"

using namespace vcl;
namespace fs = std::filesystem;

namespace {

std::string PresetText(const std::string& Path) {
  std::ifstream in(Path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class ItemGrouping : public testing::Test {
 protected:
  void SetUp() override {
    ResetScopeColumns();
    hub_ = MakeTestHub(programDir_, temp_);
    TfrmGlobal::SetTimePrecision(0);
    win::ClearMessageBoxScript();
    folder_ = DataFolder + "ConversionRules/";
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    yvdtest::Recording rec;
    rec.items = yvdtest::NamedItems({"Speed", "Rpm", "Temp"});
    rec.tabs = {yvdtest::TabOf(1, 0x0101, 0)};
    const std::string yvd = temp_ + "trip.yvd";
    yvdtest::WriteFile(yvd, rec);
    ASSERT_TRUE(hub_->YVDReader->LoadFile(yvd));
    root_ = hub_->YVDReader->FindFile(yvd);
    ASSERT_NE(root_, nullptr);
    ASSERT_EQ(root_->Signals.size(), 3u);
  }
  void TearDown() override {
    EXPECT_EQ(PendingModalScripts(), 0u);
    EXPECT_EQ(win::PendingMessageBoxAnswers(), 0u);
    win::ClearMessageBoxScript();
    fs::remove_all(folder_);
    hub_.reset();
    ResetScopeColumns();
  }
  // A new form on the recording, shown with Script; the form stays for a look afterwards.
  std::unique_ptr<TfrmItemGrouping> Show(const std::string& Preset,
                                         std::function<void(TfrmItemGrouping&)> Script,
                                         TModalResult* Result = nullptr) {
    std::unique_ptr<TfrmItemGrouping> f(TCustomForm::Create<TfrmItemGrouping>(nullptr));
    f->SetVehicle(root_, Preset);
    ScriptModalForm([Script](TCustomForm& F) { Script(static_cast<TfrmItemGrouping&>(F)); },
                    "frmItemGrouping");
    const TModalResult r = f->ShowModal();
    if (Result) *Result = r;
    return f;
  }
  // The save window of "Save" answers with a file of the rules folder.
  void SaveAs(const std::string& Name) {
    ScriptDialog([this, Name](TCommonDialog& D) {
      static_cast<TOpenDialog&>(D).FileName = folder_ + Name;
      return true;
    });
  }
  static void EditName(TfrmItemGrouping& F, int Row, const std::string& Name) {
    F.gridGroups->UserSelectCell(0, Row);
    ASSERT_TRUE(F.edtRuleCell->Visible());
    F.edtRuleCell->SelectAll();
    user::Type(*F.edtRuleCell, Name);
    user::PressKey(*F.edtRuleCell, VK_RETURN);
  }
  static void Choose(TfrmItemGrouping& F, int Col, int Row, const std::string& Text) {
    F.gridGroups->UserSelectCell(Col, Row);
    TComboBox& list = Col == 1 ? *F.cbRuleMethod : *F.cbRuleRate;
    ASSERT_TRUE(list.Visible()) << Text;
    user::Select(list, list.Items().IndexOf(Text));
  }
  // Items rows Top..Bottom selected, then the entry Caption of their menu.
  static void Assign(TfrmItemGrouping& F, int Top, int Bottom, const std::string& Caption) {
    F.gridItems->SetSelection({0, Top, 4, Bottom});
    user::RightClick(*F.gridItems);
    TMenuItem* m = F.pmItems->Items()->Find(Caption);
    ASSERT_NE(m, nullptr) << Caption;
    m->Click();
  }
  static std::vector<std::string> ItemRow(TfrmItemGrouping& F, int Row) {
    return {F.gridItems->Cells(2, Row), F.gridItems->Cells(3, Row), F.gridItems->Cells(4, Row)};
  }
  static std::vector<std::string> RuleRow(TfrmItemGrouping& F, int Row) {
    return F.gridGroups->Rows(Row);
  }

  std::string programDir_, temp_, folder_;
  std::unique_ptr<TfrmGlobal> hub_;
  TyvdRoot* root_ = nullptr;
};

using Row = std::vector<std::string>;

}  // namespace

TEST_F(ItemGrouping, RuleNamesStayUniqueAndTheMethodDecidesTheRate) {
  std::ofstream(folder_ + "rules.ycr") << "[itemgroup2]\nMethod=resample data\nRate=1 sec\n";
  auto f = Show("", [&](TfrmItemGrouping& F) {
    EXPECT_EQ(RuleRow(F, 1), (Row{"itemgroup2", "resample data", "1 sec", ""}));
    EXPECT_EQ(ItemRow(F, 1), (Row{"Do not extract", "N/A", "N/A"}));
    user::Click(*F.btnCreate);
    user::Click(*F.btnCreate);
    EXPECT_EQ(F.gridGroups->Cells(0, 2), "ItemGroup1");
    EXPECT_EQ(F.gridGroups->Cells(0, 3), "ItemGroup3") << "a name taken in any case is skipped";
    EXPECT_EQ(RuleRow(F, 2), (Row{"ItemGroup1", "extract original samples", "", ""}));

    win::ScriptMessageBoxAnswer(win::IDOK, "Group names have to be unique!");
    EditName(F, 3, "ITEMGROUP1");
    EXPECT_EQ(F.gridGroups->Cells(0, 3), "ItemGroup3");
    EXPECT_FALSE(F.Modified());

    F.gridGroups->UserSelectCell(2, 2);
    EXPECT_FALSE(F.cbRuleRate->Visible()) << "original samples take no rate";
    Choose(F, 1, 2, "interpolate samples");
    EXPECT_EQ(F.gridGroups->Cells(2, 2), "200 ms");
    Choose(F, 2, 2, "1 sec");
    EXPECT_EQ(F.gridGroups->Cells(2, 2), "1 sec");
    Choose(F, 1, 2, "resample data");
    EXPECT_EQ(F.gridGroups->Cells(2, 2), "1 sec") << "a rate is kept between the rate methods";
    Choose(F, 1, 2, "extract original samples");
    EXPECT_EQ(F.gridGroups->Cells(2, 2), "");
    F.gridGroups->UserSelectCell(2, 2);
    EXPECT_FALSE(F.cbRuleRate->Visible());
    EXPECT_TRUE(F.Modified());
    win::ScriptMessageBoxAnswer(win::IDNO, "Do you want to keep vehicle conversion rules");
    user::Click(*F.btnCancel);
  });
  // Cancel kept the rules list, and nothing else was saved.
  const std::string list = PresetText(folder_ + "rules.ycr");
  EXPECT_NE(list.find("[ItemGroup3]"), std::string::npos) << list;
  EXPECT_NE(list.find("[ItemGroup1]\r\nMethod=extract original samples\r\nRate=\r\n"),
            std::string::npos)
      << list;
  EXPECT_EQ(fs::directory_iterator(folder_)->path().filename(), "rules.ycr");
}

// A preset keeps every item's rule through a rename before saving; an item whose path changed
// loses its rule, and only items with a rule give export settings.
TEST_F(ItemGrouping, PresetRoundTripKeepsTheAssignments) {
  auto f = Show(" ", [&](TfrmItemGrouping& F) {
    EXPECT_EQ(F.RuleCount(), 0);
    user::Click(*F.btnCreate);
    user::Click(*F.btnCreate);
    Choose(F, 1, 1, "interpolate samples");
    Choose(F, 1, 2, "resample data");
    Choose(F, 2, 2, "50 ms");
    Assign(F, 1, 2, "ItemGroup1");
    Assign(F, 3, 3, "ItemGroup2");
    Assign(F, 2, 2, "Do not extract");
    EditName(F, 1, "Fast");
    EXPECT_EQ(ItemRow(F, 1), (Row{"Fast", "interpolate samples", "200 ms"}));
    EditName(F, 2, "slow");
    Choose(F, 2, 2, "100 ms");
    EXPECT_EQ(ItemRow(F, 3), (Row{"slow", "resample data", "100 ms"}));
    EXPECT_EQ(ItemRow(F, 2), (Row{"Do not extract", "N/A", "N/A"}));
    user::Click(*F.btnOK);
  });
  EXPECT_EQ(f->ModalResult(), mrOk);
  SaveAs("truck.vcr");
  f->actSave->Execute();
  EXPECT_EQ(f->SavedPresetName, "truck");
  EXPECT_FALSE(f->actSave->Enabled()) << "saved: nothing left to save";

  Show("truck", [&](TfrmItemGrouping& F) {
    EXPECT_EQ(RuleRow(F, 1), (Row{"Fast", "interpolate samples", "200 ms", ""}));
    EXPECT_EQ(ItemRow(F, 1), (Row{"Fast", "interpolate samples", "200 ms"}));
    EXPECT_EQ(ItemRow(F, 2), (Row{"Do not extract", "N/A", "N/A"}));
    EXPECT_EQ(ItemRow(F, 3), (Row{"slow", "resample data", "100 ms"}));
    user::Click(*F.btnCancel);
  });
  TdvChannelsSettings settings;
  f->ReadChannelSettings(folder_ + "truck.vcr", settings);
  ASSERT_EQ(settings.size(), 2u);
  EXPECT_EQ(settings[0].ItemHandle, 1);
  EXPECT_EQ(settings[0].ConversionMethod, 0);
  EXPECT_EQ(settings[0].PeriodCount, 200);
  EXPECT_EQ(settings[1].ItemHandle, 3);
  EXPECT_EQ(settings[1].ConversionMethod, 1);
  EXPECT_EQ(settings[1].PeriodCount, 100);
  for (const TdvChannelSetting& c : settings)  // the rest of each element stays zero
    EXPECT_TRUE(c.Period == 0 && c.NextRowTime == 0 && c.Rows == 0 && c.Start == 0);

  // Another vehicle structure: Temp's path differs.
  std::string text = PresetText(folder_ + "truck.vcr");
  const std::string path = "FullName=" + root_->Signals[2]->FullPath();
  const size_t at = text.find(path, text.find("[item:3]"));
  ASSERT_NE(at, std::string::npos) << text;
  text.replace(at, path.size(), "FullName=CAN9 \\ Other");
  std::ofstream(folder_ + "truck.vcr", std::ios::binary) << text;
  Show("truck", [&](TfrmItemGrouping& F) {
    EXPECT_EQ(ItemRow(F, 3), (Row{"Do not extract", "N/A", "N/A"}));
    EXPECT_EQ(ItemRow(F, 1)[0], "Fast");
    user::Click(*F.btnCancel);
  });
  f->ReadChannelSettings(folder_ + "truck.vcr", settings);
  ASSERT_EQ(settings.size(), 1u);
  EXPECT_EQ(settings[0].ItemHandle, 1);
}

// Without a preset name the vehicle's own preset is loaded when it exists; Cancel after changes
// asks whether to keep them, and Yes saves.
TEST_F(ItemGrouping, VehiclePresetAndCancelAfterChanges) {
  std::ofstream(folder_ + "Test vehicle.vcr")
      << "[rule:Own]\nMethod=extract original samples\n[item:1]\nName=Speed\nFullName="
      << root_->Signals[0]->FullPath() << "\nRule=OWN\n";
  std::ofstream(folder_ + "rules.ycr") << "[Listed]\n";
  Show("", [&](TfrmItemGrouping& F) {
    EXPECT_EQ(F.RuleCount(), 1);
    EXPECT_EQ(ItemRow(F, 1), (Row{"Own", "extract original samples", "200 ms"}));
    win::ScriptMessageBoxAnswer(win::IDYES, "Selected conversion rules will be removed");
    F.gridGroups->UserSelectCell(3, 1);
    user::Click(*F.btnDelete);
    EXPECT_EQ(F.RuleCount(), 0);
    EXPECT_EQ(ItemRow(F, 1)[0], "Do not extract");
    user::Click(*F.btnCreate);
    Assign(F, 1, 3, "ItemGroup1");
    win::ScriptMessageBoxAnswer(win::IDYES, "All conversion rules will be removed");
    user::Click(*F.btnDeleteAll);
    EXPECT_EQ(ItemRow(F, 3)[0], "Do not extract");
    user::Click(*F.btnCreate);
    win::ScriptMessageBoxAnswer(win::IDYES, "Do you want to keep vehicle conversion rules");
    SaveAs("kept.vcr");
    user::Click(*F.btnCancel);
  });
  EXPECT_NE(PresetText(folder_ + "kept.vcr").find("[rule:ItemGroup2]"), std::string::npos);
  EXPECT_EQ(PresetText(folder_ + "rules.ycr").find("Listed"), std::string::npos);

  // Unchanged: closing asks nothing and saves no preset.
  auto f = Show("kept", [&](TfrmItemGrouping& F) { user::Click(*F.btnCancel); });
  f->actSave->Execute();
  EXPECT_EQ(f->SavedPresetName, "");
}

TEST_F(ItemGrouping, UnreadableAndUnwritableFilesAreReported) {
  const std::string binary("[rule:A]\n\0\x01\x02", 12);
  struct Case {
    const char* file;  // written with binary content
    const char* preset;
    const char* message;
  } cases[] = {
      {"rules.ycr", " ", "Conversion rules file cannot be opened!"},
      {"bad.vcr", "bad", "Vehicle conversion rules settings cannot be loaded!"},
  };
  for (const Case& c : cases) {
    std::ofstream(folder_ + c.file, std::ios::binary) << binary;
    win::ScriptMessageBoxAnswer(win::IDOK, c.message);
    int rules = -1;
    Show(c.preset, [&](TfrmItemGrouping& F) {
      rules = F.RuleCount();
      user::Click(*F.btnCancel);
    });
    EXPECT_EQ(rules, 0) << c.message;
  }
  // The rules list cannot be written where a folder stands.
  fs::remove(folder_ + "rules.ycr");
  fs::create_directories(folder_ + "rules.ycr");
  win::ScriptMessageBoxAnswer(win::IDOK, "Saving conversion rules file failed!");
  Show(" ", [&](TfrmItemGrouping& F) { user::Click(*F.btnOK); });
  EXPECT_EQ(win::PendingMessageBoxAnswers(), 0u);
}

namespace {

// A scope over the recording for the export options form.
class RecordingScope : public TExportScope {
 public:
  TyvdRoot* Root = nullptr;
  std::vector<const void*> RuleSignals;
  std::vector<TItem> ExportItems() const override { return {}; }
  TyvdRoot* Recording() const override { return Root; }
  bool CursorsShown() const override { return false; }
  double Cursor1() const override { return 0; }
  double Cursor2() const override { return 0; }
  double WindowStart() const override { return 0; }
  double WindowEnd() const override { return 1; }
  double DataEndTime() const override { return 1; }
  TExportSets SetsOf(TExportItemChoice, const void*) override { return {}; }
  TExportSets SetsOfYvdSignals(const std::vector<const void*>& Signals) override {
    RuleSignals = Signals;
    return {};
  }
};

}  // namespace

// The export options offer the vehicle's preset first; "New" makes a preset with the grouping
// form and selects it, "Edit" opens the selected one, and OK exports the items it names.
TEST_F(ItemGrouping, ExportOptionsCreateAndEditPresets) {
  for (const char* p : {"alpha.vcr", "Test vehicle.vcr", "zulu.vcr"})
    std::ofstream(folder_ + p) << "[rule:X]\n";
  RecordingScope scope;
  scope.Root = root_;
  int editedRules = -1;
  std::string editedSpeed;
  ScriptModalForm(
      [&](TCustomForm& Form) {
        auto& F = static_cast<TfrmDataExportOptions&>(Form);
        TComboBox& presets = *F.cbConversionRulesPresets;
        auto chosen = [&presets] {
          return presets.ItemIndex() < 0 ? std::string() : presets.Items()[presets.ItemIndex()];
        };
        EXPECT_EQ(chosen(), "Test vehicle");
        user::Click(*F.rbConversionRules);
        EXPECT_TRUE(F.btnNewPreset->Enabled());
        ScriptModalForm(
            [&](TCustomForm& G) {
              auto& g = static_cast<TfrmItemGrouping&>(G);
              EXPECT_EQ(g.RuleCount(), 0) << "starts from the empty rules list";
              user::Click(*g.btnCreate);
              Assign(g, 1, 1, "ItemGroup1");
              SaveAs("mine.vcr");
              user::Click(*g.btnOK);
            },
            "frmItemGrouping");
        user::Click(*F.btnNewPreset);
        EXPECT_EQ(chosen(), "mine");
        ScriptModalForm(
            [&](TCustomForm& G) {
              auto& g = static_cast<TfrmItemGrouping&>(G);
              editedRules = g.RuleCount();
              editedSpeed = g.gridItems->Cells(2, 1);
              user::Click(*g.btnOK);  // unchanged: nothing saved
            },
            "frmItemGrouping");
        user::Click(*F.btnEditPreset);
        user::Click(*F.btnOK);
      },
      "frmDataExportOptions");
  bool fresh = false;
  TExportSets sets;
  ASSERT_TRUE(
      hub_->RecordingConverter->ExecuteExportOptions(ofCsv, 0, 100, 0, &scope, fresh, sets));
  EXPECT_EQ(editedRules, 1);
  EXPECT_EQ(editedSpeed, "ItemGroup1");
  ASSERT_EQ(hub_->RecordingConverter->ChannelSettings.size(), 1u);
  EXPECT_EQ(hub_->RecordingConverter->ChannelSettings[0].ItemHandle, 1);
  EXPECT_EQ(scope.RuleSignals, (std::vector<const void*>{root_->Signals[0].get()}));
}

// Items left out of the export are drawn in grey.
TEST_F(ItemGrouping, ExcludedItemsAreDrawnGrey) {
  auto f = Show(" ", [&](TfrmItemGrouping& F) {
    user::Click(*F.btnCreate);
    Assign(F, 1, 1, "ItemGroup1");
    F.gridItems->UserSelectCell(0, 3);
    user::Click(*F.btnOK);
  });
  TBitmap bmp;
  f->gridItems->PaintTo(bmp);
  auto count = [&](int Row, TColor Color) {
    const TRect r = f->gridItems->CellRect(0, Row);
    int n = 0;
    for (int y = r.Top; y < r.Bottom; ++y)
      for (int x = r.Left; x < r.Right; ++x) n += bmp.Canvas().Pixels(x, y) == Color;
    return n;
  };
  // The darkest channel of any pixel of a cell: black text goes near 0, grey text stays high.
  auto darkest = [&](int Row) {
    const TRect r = f->gridItems->CellRect(0, Row);
    int d = 255;
    for (int y = r.Top; y < r.Bottom; ++y)
      for (int x = r.Left; x < r.Right; ++x) {
        const TColor c = ColorToRGB(bmp.Canvas().Pixels(x, y));
        d = std::min({d, int(GetRValue(c)), int(GetGValue(c)), int(GetBValue(c))});
      }
    return d;
  };
  EXPECT_LT(darkest(1), 0x60) << "an item with a rule";
  EXPECT_GE(darkest(2), 0xA0) << "an item not extracted";
  EXPECT_GT(count(3, TColor(0xE0E0E0)), 0) << "selected and not extracted";
}

// The rules grid draws the whole row of its current cell in the selection colours and the other
// rows normally, each text 1 pixel right of and below its cell's corner.
TEST_F(ItemGrouping, RulesGridDrawsTheCurrentRowSelected) {
  auto f = Show(" ", [&](TfrmItemGrouping& F) {
    user::Click(*F.btnCreate);
    user::Click(*F.btnCreate);
    F.gridGroups->UserSelectCell(2, 2);  // the rate of original samples: no editor opens
    user::Click(*F.btnOK);
  });
  TStringGrid& g = *f->gridGroups;
  ASSERT_EQ(g.Row(), 2);
  TBitmap bmp;
  g.PaintTo(bmp);
  // The colour inside a cell's lower right corner, clear of its text.
  auto background = [&](int Col, int Row) {
    const TRect r = g.CellRect(Col, Row);
    return ColorToRGB(bmp.Canvas().Pixels(r.Right - 3, r.Bottom - 3));
  };
  for (int col = 0; col < 4; ++col) {
    EXPECT_EQ(background(col, 2), ColorToRGB(clHighlight)) << "current row, column " << col;
    EXPECT_EQ(background(col, 1), ColorToRGB(clWindow)) << "other row, column " << col;
  }
  // The ink box of a text drawn at a point, against the same text drawn at the origin.
  struct Ink {
    int Left = 1 << 20, Top = 1 << 20;
  };
  auto ink = [](TBitmap& B, const TRect& R, TColor Background) {
    Ink i;
    for (int y = R.Top; y < R.Bottom; ++y)
      for (int x = R.Left; x < R.Right; ++x)
        if (ColorToRGB(B.Canvas().Pixels(x, y)) != ColorToRGB(Background)) {
          i.Left = std::min(i.Left, x - R.Left);
          i.Top = std::min(i.Top, y - R.Top);
        }
    return i;
  };
  for (int row = 1; row <= 2; ++row) {
    const TRect cell = g.CellRect(0, row);
    TBitmap ref(cell.Width(), cell.Height());
    ref.Canvas().Brush().Color = clWindow;
    ref.Canvas().FillRect({0, 0, cell.Width(), cell.Height()});
    ref.Canvas().Font().Assign(&g.Font());
    ref.Canvas().TextOut(0, 0, g.Cells(0, row));
    const Ink want = ink(ref, {0, 0, cell.Width(), cell.Height()}, clWindow);
    ASSERT_LT(want.Left, cell.Width()) << "the reference text has ink";
    // The grid's lines lie on the cell's edges; the inside starts after them.
    const Ink got = ink(bmp, {cell.Left, cell.Top, cell.Right - 1, cell.Bottom - 1},
                        row == 2 ? clHighlight : clWindow);
    EXPECT_EQ(got.Left, want.Left + 1) << "row " << row;
    EXPECT_EQ(got.Top, want.Top + 1) << "row " << row;
  }
}
