// Drag and drop driven by the pointer as a user moves it: when a drag starts, which control it
// offers the source to, where it drops, and what the source hears.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "vcl/ExtCtrls.h"
#include "vcl/Forms.h"
#include "vcl/UserInput.h"

using namespace vcl;

namespace {

const char* StateName(TDragState S) {
  return S == dsDragEnter ? "enter" : S == dsDragMove ? "move" : "leave";
}

// A form with a source panel on the left and two target panels on the right; every event is
// logged as "<control> <event> ...".
struct DragFixture : testing::Test {
  TForm* form = TCustomForm::Create<TForm>(nullptr);
  TPanel* source = Add("source", 0, 0);
  TPanel* upper = Add("upper", 200, 0);
  TPanel* lower = Add("lower", 200, 150);
  std::vector<std::string> log;
  bool accept = true;

  DragFixture() {
    form->SetClientWidth(400);
    form->SetClientHeight(300);
    form->Show();
    source->OnMouseDown = [this](TObject*, TMouseButton, TShiftState, int, int) {
      log.push_back("source down");
      source->BeginDrag(false);
    };
    source->OnMouseMove = [this](TObject*, TShiftState, int, int) { log.push_back("source move"); };
    source->OnMouseUp = [this](TObject*, TMouseButton, TShiftState, int, int) {
      log.push_back("source up");
    };
    source->OnStartDrag = [this](TObject*, TObject*&) { log.push_back("source start"); };
    source->OnEndDrag = [this](TObject*, TObject* Target, int X, int Y) {
      log.push_back("source end " + (Target ? static_cast<TControl*>(Target)->Name() : "-") + " " +
                    std::to_string(X) + "," + std::to_string(Y));
    };
    for (TPanel* t : {upper, lower}) {
      t->OnDragOver = [this, t](TObject*, TObject* Src, int, int, TDragState S, bool& Accept) {
        // Only moves that change something are logged: one move line per target visit.
        if (S != dsDragMove || log.back().find(t->Name() + " enter") != std::string::npos)
          log.push_back(t->Name() + " " + StateName(S) + (Src == source ? "" : " other"));
        Accept = accept;
      };
      t->OnDragDrop = [this, t](TObject*, TObject* Src, int X, int Y) {
        log.push_back(t->Name() + " drop " + std::to_string(X) + "," + std::to_string(Y) +
                      (Src == source ? "" : " other"));
      };
    }
  }
  ~DragFixture() override {
    CancelDrag();
    form->Free();
  }
  TPanel* Add(const char* Name, int L, int T) {
    auto* p = new TPanel(form);
    p->SetName(Name);
    p->SetParent(form);
    p->SetBounds(L, T, 100, 100);
    return p;
  }
  std::vector<std::string> Log() { return std::exchange(log, {}); }
};

using Lines = std::vector<std::string>;

TEST_F(DragFixture, DropOnAnAcceptingTargetReachesItAndTellsTheSource) {
  user::DragTo(*source, {50, 50}, *upper, {30, 40});
  EXPECT_EQ(Log(), (Lines{"source down", "source start", "upper enter", "upper move", "upper leave",
                          "upper drop 30,40", "source end upper 30,40"}));
  EXPECT_EQ(DragControl(), nullptr);
  // The next plain press and release are the source's again.
  user::Click(*source, 5, 5);
  EXPECT_EQ(Log(), (Lines{"source down", "source up"}));
}

TEST_F(DragFixture, TheDragStartsOnlyOnceThePointerLeavesTheThreshold) {
  // Moves below the threshold belong to the pending drag, not to the control; the release then
  // reaches the control as a plain one.
  const struct {
    int Dx, Dy;
    Lines Expected;
  } cases[] = {
      {4, 0, {"source down", "source up"}},
      {0, -4, {"source down", "source up"}},
      {5, 0, {"source down", "source start", "source end - 0,0"}},
      {-3, 5, {"source down", "source start", "source end - 0,0"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.Dx) + "," + std::to_string(c.Dy));
    user::Drag(*source, {50, 50}, {50 + c.Dx, 50 + c.Dy});
    EXPECT_EQ(Log(), c.Expected);
    EXPECT_EQ(DragControl(), nullptr);
  }
  // Without a drag the control hears its moves.
  source->OnMouseDown = nullptr;
  user::Drag(*source, {50, 50}, {52, 50});
  EXPECT_EQ(Log(), (Lines{"source move", "source up"}));
}

TEST_F(DragFixture, ARefusingOrDeafTargetTakesNoDrop) {
  accept = false;
  user::DragTo(*source, {50, 50}, *upper, {30, 40});
  EXPECT_EQ(Log(), (Lines{"source down", "source start", "upper enter", "upper move", "upper leave",
                          "source end - 0,0"}));
  // The form under the pointer has no OnDragOver: it refuses.
  user::DragTo(*source, {50, 50}, *form, {150, 250});
  EXPECT_EQ(Log(), (Lines{"source down", "source start", "source end - 0,0"}));
}

TEST_F(DragFixture, PassingOverATargetEntersAndLeavesIt) {
  // Down the right column: over the upper panel, across the gap, onto the lower one.
  source->SetBounds(0, 0, 400, 20);  // the drag begins at the top and runs down x = 250
  user::Drag(*source, {250, 10}, {250, 220});
  EXPECT_EQ(Log(), (Lines{"source down", "source start", "upper enter", "upper move", "upper leave",
                          "lower enter", "lower move", "lower leave", "lower drop 50,70",
                          "source end lower 50,70"}));
}

TEST_F(DragFixture, ADisabledControlPassesTheDragToItsParent) {
  auto* inner = new TPanel(upper);
  inner->SetParent(upper);
  inner->SetBounds(10, 10, 50, 50);
  inner->OnDragOver = [this](TObject*, TObject*, int, int, TDragState, bool&) {
    log.push_back("inner over");
  };
  inner->SetEnabled(false);
  EXPECT_EQ(FindDragTarget(upper->ClientToScreen({20, 20}), false), upper);
  EXPECT_EQ(FindDragTarget(upper->ClientToScreen({20, 20}), true), inner);
  EXPECT_EQ(FindDragTarget({-5, -5}, false), nullptr);
  user::DragTo(*source, {50, 50}, *upper, {20, 20});
  EXPECT_EQ(Log().at(5), "upper drop 20,20");
}

TEST_F(DragFixture, TheStartHandlerMayOfferAnotherObject) {
  TObject payload;
  source->OnStartDrag = [&](TObject*, TObject*& Obj) { Obj = &payload; };
  user::DragTo(*source, {50, 50}, *lower, {1, 2});
  EXPECT_EQ(Log(), (Lines{"source down", "lower enter other", "lower move other",
                          "lower leave other", "lower drop 1,2 other", "source end lower 1,2"}));
}

TEST_F(DragFixture, CancellingOrFreeingEndsTheDragCleanly) {
  // A cancelled drag drops nothing; the target hears it leave.
  user::DragTo(*source, {50, 50}, *upper, {30, 40});
  Log();
  source->OnMouseUp = nullptr;
  DeliverMouseDown(*source, mbLeft, {ssLeft}, 50, 50);
  DeliverMouseMove(*source, {ssLeft}, 230, 40);
  EXPECT_TRUE(source->Dragging());
  CancelDrag();
  EXPECT_FALSE(source->Dragging());
  DeliverMouseUp(*source, mbLeft, {}, 230, 40);
  EXPECT_EQ(Log(), (Lines{"source down", "source start", "upper enter", "upper leave",
                          "source end - 0,0"}));
  // A drop handler that frees the source: the source is told nothing more.
  upper->OnDragDrop = [this](TObject*, TObject*, int, int) {
    log.push_back("upper frees source");
    delete source;
  };
  user::DragTo(*source, {50, 50}, *upper, {30, 40});
  EXPECT_EQ(Log().back(), "upper frees source");
  EXPECT_EQ(DragControl(), nullptr);
  // A target freed while the pointer is over it is not offered the drop.
  auto* other = Add("other", 0, 150);
  other->OnMouseDown = [&](TObject*, TMouseButton, TShiftState, int, int) {
    other->BeginDrag(true);
  };
  DeliverMouseDown(*other, mbLeft, {ssLeft}, 50, 50);
  DeliverMouseMove(*other, {ssLeft}, 250, 60);
  delete lower;
  DeliverMouseUp(*other, mbLeft, {}, 250, 60);
  EXPECT_EQ(DragControl(), nullptr);
}

}  // namespace
