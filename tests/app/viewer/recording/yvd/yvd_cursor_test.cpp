// The value of a signal at the cursor: the sample there, the line between the samples around it,
// the last sample before it at the end of the tab, and none before the first sample.
#include <cmath>

#include "YvdTestSupport.h"
#include "viewer/recording/CUnitYVDRoot.h"
#include "viewer/recording/CUnitYVDSignal.h"

using namespace yvdtest;

TEST_F(RecordingTest, ValueAtTheCursorFromTheSamplesAroundIt) {
  Recording r;
  Tab t;
  t.blocks = {{Slot{0x0101, 1000, {10}}, Slot{0x0202, 1500, {99}}, Slot{0x0101, 2000, {20}},
               Slot{0x0101, 3000, {40}}}};
  r.tabs = {t};
  ASSERT_TRUE(Load(r)) << (errors.empty() ? "" : errors.front());
  TyvdSignal* s = Root()->Signals[0].get();
  struct Case {
    double cursor, offset, raw;
  };
  const double nan = NAN;
  const Case cases[] = {
      {0, 0, 10},     {0.5, 0, 15},    {1.5, 0, 30},
      {2.0, 0, 40},   {9.0, 0, 40},     // after the last: the last
      {-0.5, 0, nan},                   // none before
      {1.0, 1.0, 10}, {0.5, 1.0, nan},  // shifted by the time offset
  };
  for (const Case& c : cases) {
    s->TimeOffset = c.offset;
    s->CursorTime = c.cursor;
    s->ReadValueAtCursor(0, false);
    if (std::isnan(c.raw))
      EXPECT_TRUE(std::isnan(s->ValueAtCursor)) << c.cursor;
    else
      EXPECT_DOUBLE_EQ(s->ValueAtCursor, c.raw) << c.cursor << " offset " << c.offset;
    s->ReadValueAtCursor(0, true);
    if (std::isnan(c.raw))
      EXPECT_TRUE(std::isnan(s->ValueAtCursor)) << c.cursor;
    else
      EXPECT_NEAR(s->ValueAtCursor, s->Convert(c.raw), 1e-9) << c.cursor;  // an affine conversion
  }
  // Outside the tabs: no value.
  s->TimeOffset = 0;
  s->CursorTime = 0;
  s->ReadValueAtCursor(3, false);
  EXPECT_TRUE(std::isnan(s->ValueAtCursor));
}
