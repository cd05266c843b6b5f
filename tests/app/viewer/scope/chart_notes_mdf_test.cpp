// A sample note made by Ctrl+click on a real MDF channel in the scope frame: written beside the
// file at once, shown at its sample, and read again when the file is opened anew.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "MdfCorpusSupport.h"
#include "vcl/Forms.h"
#include "vcl/UserInput.h"
#include "viewer/scope/ItemSelect.h"
#include "viewer/scope/ScopeMdfSet.h"
#include "viewer/scope/VarlowBraskNoteForm.h"
#include "viewer/scope/dvFrameScope.h"
#include "viewer/workspace/ScopeColumns.h"

using namespace vcl;

namespace {

class NotesOnMdf : public MdfCorpusTest {
 protected:
  void SetUp() override {
    MdfCorpusTest::SetUp();
    ResetScopeColumns();
    ClearModalScripts();
    MakeFrame();
    // The hub's part: a note the reader reports reaches the frame that shows its channel.
    Reader.OnMDFNoteRead = [this](TmdfCN* C, double T, const std::string& N) {
      IScopeMdfSet* set = frame->MdfSet();
      for (int i = 0; set && i < set->Count(); ++i)
        if (set->Signal(i) == C) frame->PutNote(skMdf, i, 0, T, N);
    };
  }
  void TearDown() override {
    Reader.OnMDFNoteRead = nullptr;
    frame.reset();
    ResetScopeColumns();
    ClearModalScripts();
    MdfCorpusTest::TearDown();
  }
  void MakeFrame() {
    frame = std::make_unique<TdvFrameScope>(nullptr);
    frame->scope->SetAlign(alNone);
    frame->scope->SetBounds(0, 0, 900, 400);
    frame->SetYvdSignalSet(std::make_unique<TScopeEmptyYvdSet>());
    frame->SetCsSignalSet(std::make_unique<TScopeEmptyCsSet>());
    frame->SetPinSignalSet(std::make_unique<TScopeEmptyPinSet>());
  }
  // Every data channel of the file, drawn in full; the Speed item.
  TScopeCustomData* Show() {
    Reader.SelectAll(true);
    std::vector<TmdfCN*> signals;
    Reader.CollectSelectedSignals(signals);
    auto set = std::make_unique<TScopeMdfSet>(&Reader);
    for (TmdfCN* c : signals) set->Set().Add(c);
    frame->AddMdfSignals(std::move(set));
    frame->ShowTimeRange(true, 0, -1);
    frame->RefreshItemGrid();
    frame->HookChartEvents();
    frame->UpdateControls();
    for (int row = 1; row < frame->gridDetails->RowCount(); ++row)
      if (frame->gridDetails->Cells(frame->colName, row) == "Speed") {
        frame->gridDetails->SetRow(row);
        frame->UpdateActiveSeries();
        return frame->ItemOfRow(row);
      }
    return nullptr;
  }
  std::unique_ptr<TdvFrameScope> frame;
};

}  // namespace

TEST_F(NotesOnMdf, CtrlClickOnSpeedWritesTheChannelsNote) {
  TmdfRoot* root = Open("vehicle_330.mdf");
  ASSERT_NE(root, nullptr);
  TScopeCustomData* speed = Show();
  ASSERT_NE(speed, nullptr);
  TBraskFastLineSeries* s = speed->Series;
  TVarlowBraskChart& c = *frame->scope;
  c.Layout();
  const int k = s->Count() / 2;
  const int x = c.BottomAxis().CalcPosValue(s->XValues()[k]),
            y = s->Axis()->CalcPosValue(s->YValues()[k]);
  ScriptModalForm(
      [](TCustomForm& F) {
        auto& n = dynamic_cast<TVarlowBraskNoteForm&>(F);
        EXPECT_EQ(n.Caption(), "Item: Speed");
        n.memNote->SetText("Overtake");
        user::Click(*n.btnOK);
      },
      "VarlowBraskNoteForm");
  c.MouseDown(mbLeft, {ssLeft, ssCtrl}, x, y);
  c.MouseUp(mbLeft, {ssCtrl}, x, y);
  // Other channels' lines pass there too: Speed is picked from the list.
  if (auto* pick = dynamic_cast<TfrmItemSelect*>(c.ItemSelect)) {
    const auto& hits = pick->Candidates();
    for (size_t i = 0; i < hits.size(); ++i)
      if (hits[i].Series == s) user::Select(*pick->lstItems, static_cast<int>(i));
    ASSERT_EQ(hits.at(pick->lstItems->ItemIndex()).Series, s);
    user::DblClick(*pick->lstItems, 5, 5);
  }
  EXPECT_EQ(PendingModalScripts(), 0u);
  const std::string notes = Dir + "/vehicle_330 notes.ini";
  ASSERT_TRUE(std::filesystem::exists(notes));
  std::ifstream in(notes);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_NE(text.str().find("Overtake"), std::string::npos);
  // Shown at the sample the click found (within the probed pixels): the arrow meets its pixel.
  ASSERT_EQ(s->SampleNotes.size(), 1u);
  TSampleNote* n = s->SampleNotes[0].get();
  const double noted = n->Time;
  EXPECT_NEAR(c.BottomAxis().CalcPosValue(noted), x, 3);
  EXPECT_NE(s->NoteAt(noted), nullptr);
  EXPECT_EQ(n->Text, "Overtake");
  EXPECT_NEAR(n->Callout.X, c.BottomAxis().CalcPosValue(noted), 1);
  EXPECT_NEAR(n->Callout.Y, s->Axis()->CalcPosValue(n->ValueAtTime()), 1);

  // Opened anew, the note is read back onto its sample.
  frame.reset();
  Reader.CloseAll();
  MakeFrame();
  root = Reader.LoadFile(Dir + "/vehicle_330.mdf") ? Reader.FindFile(Dir + "/vehicle_330.mdf")
                                                   : nullptr;
  ASSERT_NE(root, nullptr);
  speed = Show();
  ASSERT_NE(speed, nullptr);
  n = speed->Series->NoteAt(noted);
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(n->Text, "Overtake");
  frame->scope->Layout();
  EXPECT_NEAR(n->Callout.X, frame->scope->BottomAxis().CalcPosValue(noted), 1);
}
