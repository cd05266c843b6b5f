// The byte codes that the channel reads and writes share, and the rate limit of the bus.
#include <gtest/gtest.h>

#include "module/ChannelCodes.h"
#include "mainwindow/MainForm.h"

namespace {

TEST(ChannelCodes, InputFunctionFromFlagsAndBack) {
  struct Case {
    uint8_t flags;
    uint8_t function;
  };
  // Bit 7 transmits, bit 6 marks an output, bits 3 to 5 the input function.
  const Case cases[] = {
      {0x98, 10}, {0x30, 1},  {0x40, 2}, {0x80, 4}, {0x88, 5}, {0x90, 9},
      {0xA0, 11}, {0xA8, 12}, {0xB0, 6}, {0xB8, 6}, {0xC0, 2},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PinFunctionFromFlags(c.flags), c.function) << std::hex << int{c.flags};
    if (c.flags & 0x40 || !(c.flags & 0x80) || c.flags == 0xB8) continue;
    // Writing the decoded function gives the same function bits back.
    EXPECT_EQ(PinFlagsForFunction(0x80, c.function), c.flags) << int{c.function};
  }
  // "Event counter", "Rising", Intel.
  EXPECT_EQ(PinFlagsForFunction(0x80 | 0x04 | 0x02, 10), 0x9E);
  EXPECT_EQ(PinFlagsForFunction(0xB8, 1), 0x00) << "Not Use clears transmit and function bits";
}

TEST(ChannelCodes, DigitalOutputCodesMirror) {
  for (uint8_t code = 2; code <= 7; ++code) {
    const uint8_t fn = OutputCodeFunction(code);
    EXPECT_EQ(OutputFunctionCode(fn, code == 3 ? 1 : 0), code) << int{code};
  }
  EXPECT_EQ(OutputFunctionCode(5, 0), 1) << "an input function marks the pin an input";
  EXPECT_EQ(OutputFunctionCode(10, 0), 0);
  EXPECT_EQ(OutputCodeFunction(9), 0);
}

TEST(ChannelCodes, CanIdTextHasAtLeastTwoDigits) {
  EXPECT_EQ(CanIdText(0x181), "0x181");
  EXPECT_EQ(CanIdText(7), "0x07");
  EXPECT_EQ(CanIdText(0x1FFFFFFF), "0x1FFFFFFF");
}

TEST(ChannelCodes, RateTooFastForTheBitRate) {
  struct Case {
    int kbit, us;
    bool tooFast;
  };
  const Case cases[] = {{250, 200, true},   {1000, 100, false}, {125, 500, true},
                        {125, 1000, false}, {250, 500, false},  {500, 200, false},
                        {500, 100, true},   {1000, 50, true},   {50, 999, true}};
  for (const Case& c : cases)
    EXPECT_EQ(TfrmMain::IsRateTooFast(c.kbit, c.us), c.tooFast) << c.kbit << " " << c.us;
}

}  // namespace
