// The rate list window: adding, validating, the duplicate on Ok, sorting; and the main window's
// action that takes the list into the thermocouple groups.
#include <gtest/gtest.h>

#include <filesystem>

#include "MainWindowFixture.h"
#include "mainwindow/MainForm.h"
#include "module/RateListForm.h"
#include "process.h"

namespace {

struct RateWindow : testing::Test {
  TfrmRateListsConf w{nullptr};
  std::vector<std::pair<std::string, uint8_t>> messages;
  void SetUp() override {
    w.OnMessage = [this](const std::string& t, uint8_t k) { messages.emplace_back(t, k); };
  }
  void Open(std::vector<std::string> list) { w.Open(list); }
};

TEST_F(RateWindow, AddTakesTheNextFreeSecondsAndTheGridSplitsValueAndDimension) {
  Open({"1 sec", "2 sec", "500 ms", "Not Use"});
  ASSERT_EQ(w.acgRateList->RowCount(), 4);
  EXPECT_EQ(w.acgRateList->Cells(0, 3), "500");
  EXPECT_EQ(w.acgRateList->Cells(1, 3), "ms");
  EXPECT_FALSE(w.btnOk->Enabled());
  w.actValAdd->Execute();
  EXPECT_EQ(w.Entries().back(), "3 sec");
  EXPECT_TRUE(w.btnOk->Enabled());
  w.GridClick(1);
  EXPECT_TRUE(w.actValDel->Enabled());
  w.actValDel->Execute();
  EXPECT_EQ(w.Entries(), (std::vector<std::string>{"2 sec", "500 ms", "3 sec"}));
  EXPECT_FALSE(w.actValDel->Enabled());
}

TEST_F(RateWindow, ValuesAreCheckedAgainstTheirDimension) {
  struct Case {
    int row;
    std::string value;
    bool valid;
    std::string message, after;
  };
  Open({"1 sec", "20 sec", "500 ms"});
  const Case cases[] = {
      {3, "9999", true, "", "9999"},
      {3, "10000", false, "Ilegal Value 10000 for miliseconds (1-9999).", "10000"},
      {1, "0", false, "Ilegal Value 0.", "2"},
      {1, "", false, "Invalid Value.", "2"},
      {1, "4295", false, "Ilegal Value 4295 for seconds (1-4294).", "4295"},
      {1, "123456789", false, "Invalid Value.", "2"},
      {1, "1.5", false, "Invalid Value.", "2"},
      {1, "20", false, "Rate '20 sec' exists.", "20"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    messages.clear();
    std::string v = c.value;
    EXPECT_EQ(w.ValidateCell(0, c.row, v), c.valid);
    EXPECT_EQ(v, c.after);
    if (c.message.empty())
      EXPECT_TRUE(messages.empty());
    else {
      ASSERT_EQ(messages.size(), 1u);
      EXPECT_EQ(messages[0].first, c.message);
    }
  }
  // The accepted 9999 ms was appended (row 3 was not the remembered row).
  EXPECT_EQ(w.Entries().back(), "9999 ms");
  // A remembered row is replaced in place.
  w.GridClick(2);
  std::string v = "30";
  EXPECT_TRUE(w.ValidateCell(0, 2, v));
  EXPECT_EQ(w.Entries()[1], "30 sec");
}

TEST_F(RateWindow, OkSortsAndDropsOnlyTheAddedRowMadeADuplicate) {
  // The existing rate typed into the row just added: that row goes on Ok.
  Open({"20 sec", "500 ms"});
  w.actValAdd->Execute();  // "1 sec" in row 3
  w.GridClick(3);
  std::string v = "20";
  EXPECT_FALSE(w.ValidateCell(0, 3, v));
  EXPECT_EQ(messages.back().first, "Rate '20 sec' exists.");
  EXPECT_EQ(messages.back().second, 7);
  EXPECT_EQ(w.CloseOk(), (std::vector<std::string>{"20 sec", "500 ms", "Not Use"}));

  // An older row edited into a duplicate is refused and changes nothing: the added rate stays.
  Open({"2 min", "2 sec", "500 ms"});
  w.actValAdd->Execute();  // "1 sec" in row 4
  w.GridClick(2);
  std::string dimension = "min";
  EXPECT_FALSE(w.ValidateCell(1, 2, dimension));
  EXPECT_EQ(w.CloseOk(),
            (std::vector<std::string>{"2 min", "2 sec", "1 sec", "500 ms", "Not Use"}));

  // An empty list warns and keeps only "Not Use".
  Open({"Not Use"});
  messages.clear();
  EXPECT_EQ(w.CloseOk(), (std::vector<std::string>{"Not Use"}));
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0], (std::pair<std::string, uint8_t>{"Empty Rate list.", 4}));
}

TEST(RateListAction, OkReplacesTheReferenceListOfTheThermocoupleGroups) {
  TTestMainWindow window("ratewin");
  TfrmMain& form = *window.form;
  vcl::ScriptModalForm([](vcl::TCustomForm& f) {
    auto& w = dynamic_cast<TfrmRateListsConf&>(f);
    w.actValDefault->Execute();
    w.actValAdd->Execute();  // "1 sec" is there: "2 sec"
    f.SetModalResult(vcl::mrOk);
  });
  form.actRateListConfigExecute(&form);
  auto* reference = form.Find<vcl::TComboBox>("ecbRateDummy");
  std::vector<std::string> items;
  for (int i = 0; i < reference->Items().Count(); ++i) items.push_back(reference->Items()[i]);
  EXPECT_EQ(items, (std::vector<std::string>{"1 min", "20 sec", "2 sec", "1 sec", "500 ms",
                                             "200 ms", "100 ms", "Not Use"}));
  auto* tcRate = form.Find<vcl::TComboBox>("ecbOstrelxxTC_Rate03");
  ASSERT_TRUE(tcRate);
  EXPECT_EQ(tcRate->Items().Count(), 8);
  // Cancel changes nothing.
  vcl::ScriptModalForm([](vcl::TCustomForm& f) {
    dynamic_cast<TfrmRateListsConf&>(f).actValDefault->Execute();
    f.SetModalResult(vcl::mrCancel);
  });
  form.actRateListConfigExecute(&form);
  EXPECT_EQ(reference->Items().Count(), 8);
}

// A list read from config.ini may hold periods the window would not take, such as 15000 ms: Ok
// keeps each as it is and places it by its period.
TEST(RateListAction, OkKeepsLongMillisecondsInTheirOwnUnit) {
  TTestMainWindow window("ratelong");
  TfrmMain& form = *window.form;
  auto* reference = form.Find<vcl::TComboBox>("ecbRateDummy");
  ASSERT_TRUE(reference);
  reference->Items().Clear();
  for (const char* e : {"1 min", "20 sec", "15000 ms", "90 sec", "500 ms", "Not Use"})
    reference->Items().Add(e);
  vcl::ScriptModalForm([](vcl::TCustomForm& f) {
    auto& w = dynamic_cast<TfrmRateListsConf&>(f);
    w.actValAdd->Execute();  // "1 sec"
    f.SetModalResult(vcl::mrOk);
  });
  form.actRateListConfigExecute(&form);
  std::vector<std::string> items;
  for (int i = 0; i < reference->Items().Count(); ++i) items.push_back(reference->Items()[i]);
  EXPECT_EQ(items, (std::vector<std::string>{"90 sec", "1 min", "20 sec", "15000 ms", "1 sec",
                                             "500 ms", "Not Use"}));
}

TEST(RateList, SortingFromTheSlowestDown) {
  EXPECT_EQ(SortRateList({"500 ms", "2 min", "30 sec", "Not Use", "fast"}),
            (std::vector<std::string>{"2 min", "30 sec", "500 ms", "Not Use"}));
  EXPECT_EQ(
      SortRateList({"9999 ms", "15000 ms", "10 sec", "60 sec", "1 min"}),
      (std::vector<std::string>{"60 sec", "1 min", "15000 ms", "10 sec", "9999 ms", "Not Use"}));
  EXPECT_EQ(SortRateList({}), (std::vector<std::string>{"Not Use"}));
}

}  // namespace
