// The scope frame's database pin mode: the owner's date window on the time scroll bar, the view
// asked of the owner by the zoom commands and the scroll bar, and the cursors' dates.
#include <gtest/gtest.h>

#include <memory>

#include "ScriptedSets.h"
#include "vcl/Forms.h"
#include "vcl/UserInput.h"
#include "viewer/scope/dvFrameScope.h"
#include "viewer/workspace/ScopeColumns.h"

using namespace vcl;

namespace {

struct Request {
  TDateTime Start, End;
  int PerPixel;
};

struct DbMode : ::testing::Test {
  std::unique_ptr<TForm> form;
  TdvFrameScope* f = nullptr;
  std::vector<Request> requests;
  const TDateTime B = 46000.25;  // a date at 6:00

  void SetUp() override {
    ResetScopeColumns();
    form = std::make_unique<TForm>(nullptr);
    form->AfterConstruction();
    form->SetBounds(0, 0, 1200, 700);
    form->Show();
    f = new TdvFrameScope(form.get());
    f->SetParent(form.get());
    f->SetAlign(alClient);
    f->SetMdfSignalSet(std::make_unique<scripted::Mdf>());
    f->SetYvdSignalSet(std::make_unique<scripted::Yvd>());
    f->SetCsSignalSet(std::make_unique<scripted::Cs>());
    f->SetPinSignalSet(std::make_unique<scripted::Pin>());
    f->OnUpdateDataDB = [this](TDateTime S, TDateTime E, int P) { requests.push_back({S, E, P}); };
    f->SetDbPinMode(true);
  }
  void TearDown() override {
    form.reset();
    ResetScopeColumns();
  }
};

}  // namespace

// The hour from B: scroll maximum and page of 3,600,000 ms, nothing asked; a view from 30 to 45
// minutes asks for B + 1/48 to B + 1/32 with its seconds per pixel; the zoom reset shows the hour
// again, the scroll bar asks for the view at its position.
TEST_F(DbMode, TheWindowAndTheRequestsInMilliseconds) {
  EXPECT_TRUE(f->dbPinMode());
  EXPECT_FALSE(f->RecordingMode() && f->DataScroll->Visible());
  EXPECT_FALSE(f->DataScroll->Visible());
  EXPECT_FALSE(f->scope->AllowVerticalZoom);
  f->SetDbWindow(true, B, B + 1.0 / 24);
  EXPECT_EQ(f->scopeScrollBar->Max(), 3600000);
  EXPECT_EQ(f->scopeScrollBar->PageSize, 3600000);
  EXPECT_EQ(f->scopeScrollBar->Position(), 0);
  EXPECT_DOUBLE_EQ(f->DateBase, B);
  EXPECT_DOUBLE_EQ(f->DateEnd, B + 1.0 / 24);
  EXPECT_TRUE(requests.empty());
  EXPECT_FALSE(f->dbZoomed());

  f->SetDbWindow(false, 1800000, 2700000);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_NEAR(requests[0].Start, B + 1.0 / 48, 1e-9);
  EXPECT_NEAR(requests[0].End, B + 1.0 / 32, 1e-9);
  const int resolution = f->ScopeResolution();
  EXPECT_EQ(requests[0].PerPixel, static_cast<int>(std::lround(900000.0 / resolution)));
  EXPECT_EQ(f->scopeScrollBar->Position(), 1800000);
  EXPECT_EQ(f->scopeScrollBar->PageSize, 900000);
  EXPECT_TRUE(f->dbZoomed());

  // A view narrower than a third of the resolution is widened to it.
  f->SetDbWindow(false, 1000, 1001);
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(f->scopeScrollBar->PageSize, static_cast<int>(std::lround(resolution / 3.0)));
  EXPECT_NEAR(requests[1].Start, B + 1000 / 86400000.0, 1e-9);

  f->actZoomResetHorizExecute();
  EXPECT_EQ(f->scopeScrollBar->PageSize, 3600000);
  EXPECT_FALSE(f->dbZoomed());
  EXPECT_EQ(requests.size(), 2u);
  // The scroll bar moved by the user asks for the view at its new place.
  f->SetDbWindow(false, 0, 600000);
  requests.clear();
  f->scopeScrollBar->SetPosition(1200000);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_NEAR(requests[0].Start, B + 1200000 / 86400000.0, 1e-9);
  EXPECT_NEAR(requests[0].End, B + 1800000 / 86400000.0, 1e-9);
}

// Cursors switched on report their dates (not moving): seconds after the window's start date.
TEST_F(DbMode, CursorsReportTheirDates) {
  f->SetDbWindow(true, B, B + 1.0 / 24);
  std::vector<std::tuple<bool, bool, TDateTime, TDateTime>> status;
  f->OnCursorStatusChange = [&](bool V, bool M, TDateTime C1, TDateTime C2) {
    status.emplace_back(V, M, C1, C2);
  };
  f->Action("actCursors")->SetChecked(true);
  f->actCursorsExecute();
  ASSERT_FALSE(status.empty());
  const auto& [visible, moving, c1, c2] = status.back();
  EXPECT_TRUE(visible);
  EXPECT_FALSE(moving);
  EXPECT_NEAR(c1, B + f->scope->Cursor1() / 86400, 1e-9);
  EXPECT_NEAR(c2, B + f->scope->Cursor2() / 86400, 1e-9);
  status.clear();
  f->scope->MoveCursor(0, 600);
  ASSERT_FALSE(status.empty());
  EXPECT_TRUE(std::get<1>(status.back()));
  EXPECT_NEAR(std::get<2>(status.back()), B + 600.0 / 86400, 1e-9);
}
