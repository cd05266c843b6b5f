// Programming pacing: the busy-loop calibration on the process clock and the frame pacing by bit
// rate and interface.
#include <gtest/gtest.h>

#include "mainwindow/MainForm.h"

namespace {

// Checks that calibration finds a countdown long enough for the process clock to measure, and that
// frame pacing is then scaled from that count by the bit rate text and the adapter type.
TEST(Pacing, CalibrationEndsWithACountThatTakesAtLeastOneMillisecond) {
  TfrmMain form(nullptr);
  form.CalibratePacing();
  ASSERT_GT(form.PacingCount, 0);
  // The stored count is a quarter of the timed one, so a stored 100000 stands for a countdown of
  // 400000.
  const int32_t count = form.PacingCount * 4;
  EXPECT_GE(count, 400000);
  EXPECT_EQ((count - 400000) % 200000, 0);
  EXPECT_GE(form.TimeCountdown(count), 1);
  if (count > 400000) EXPECT_EQ(form.TimeCountdown(count - 200000), 0) << "the first such count";
}

TEST(Pacing, FramePacingByBitRateAndInterface) {
  const struct {
    const char* rate;
    int32_t adapter, pacing;
  } cases[] = {
      {"1000 kbit/s", 4, 3 * (1001 / 2)},
      {"250 kbit/s", 1, 2 * 1001},
      {"125 kbit/s", 11, 16 * 1001},
      {"500 kbit/s", 1, 1001},
      {"125 kbit/s", 13, 4 * 1001},
      {"1000 kbit/s", 11, 4 * 500},
      {"", 1, 1001},
      {"kbit/s", 2, 1001},
      {"0 kbit/s", 1, 1001},
      {"800 kbit/s", 1, 0},
  };
  TfrmMain form(nullptr);
  // An odd count shows that halving comes before multiplying: 3 * (1001 / 2) is 1500, while 3 *
  // 1001 / 2 would be 1501.
  form.PacingCount = 1001;
  for (const auto& c : cases) {
    form.ecbBitRate->SetText(c.rate);
    form.CurrentAdapterType = c.adapter;
    form.ComputeFramePacing();
    EXPECT_EQ(form.FramePacing, c.pacing) << c.rate << " type " << c.adapter;
  }
}

}  // namespace
