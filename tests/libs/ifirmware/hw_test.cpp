// Register model, timed access, arithmetic unit and the contentless paged memory.
#include <gtest/gtest.h>

#include <climits>
#include <vector>

#include "hw/PagedMemory.h"
#include "hw/Registers.h"

namespace yarrin {
namespace {

// Checks the hardware model through two kinds of evidence: the values that registers and cursors
// hold afterwards, and the ordered log of register and flash writes. Each fixture test starts from
// reset registers and a fresh paged memory with logging on. Paged memory keeps no content in this
// build, so the tests follow the cursor, the bank selection and the bus switching rather than
// stored data. SelectPage and SetPageAddress place the read and write cursors before an access,
// and RestorePage gives the previous bank back. The arithmetic tests use no fixture.
class YarrinHw : public testing::Test {
 protected:
  void SetUp() override {
    ResetRegisters();
    InitPagedMemory();
    // The latch test compares the complete log with four writes, so the log must still be empty
    // when a test body starts.
    SetRegisterLog(true);
  }
  void TearDown() override { ResetRegisters(); }
  const std::vector<RegisterWrite>& Log() { return Regs().log; }
};

// Shifting a 32-bit value by 32 or more is undefined in C++, so the routine has to give 0 for
// those counts itself.
TEST(YarrinArithmeticUnit, ShiftRight) {
  struct Case {
    uint32_t value;
    uint8_t count;
    uint32_t expected;
  };
  const Case cases[] = {
      {0xFFFFFFFFu, 20, 0x00000FFFu}, {0x12345678u, 0, 0x12345678u}, {0x80000000u, 31, 1u},
      {0xFFFFFFFFu, 32, 0u},          {0xFFFFFFFFu, 200, 0u},        {0x00ABCDEFu, 8, 0x0000ABCDu},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ArithShiftRight(c.value, c.count), c.expected) << c.value << " >> " << int(c.count);
}

// The quotient is cut toward zero and the remainder is a magnitude without sign: -17 / 8 gives -2
// and 1, where the C++ % operator would give -1. INT32_MIN / -1 needs its own handling, as the
// plain C++ division overflows.
TEST(YarrinArithmeticUnit, DivideSignedQuotientAndRemainderMagnitude) {
  struct Case {
    int32_t dividend;
    int16_t divisor;
    int32_t quotient;
    uint16_t remainder;
  };
  const Case cases[] = {
      {-17, 8, -2, 1},
      {17, -8, -2, 1},
      {17, 8, 2, 1},
      {-17, -8, 2, 1},
      {13, 0, 0, 0},  // divisor 0: quotient and remainder 0
      {INT32_MIN, 1, INT32_MIN, 0},
      {INT32_MIN, -1, INT32_MIN, 0},  // 2^31 does not fit: wraps, quietly
      {INT32_MIN, INT16_MIN, 65536, 0},
      {1000, 7, 142, 6},
  };
  for (const Case& c : cases) {
    // A value no row expects, so a remainder of 0 must really have been written and can't be left
    // from an earlier division.
    Regs().ArithRemainder = 0xEEEE;
    EXPECT_EQ(ArithDivideSigned(c.dividend, c.divisor), c.quotient)
        << c.dividend << " / " << c.divisor;
    EXPECT_EQ(Regs().ArithRemainder, c.remainder) << c.dividend << " / " << c.divisor;
  }
}

TEST(YarrinArithmeticUnit, MultiplyAndUnsignedDivide) {
  // The product needs all 32 bits unsigned; 16-bit operands promoted to int would overflow here.
  EXPECT_EQ(ArithMultiply(0xFFFF, 0xFFFF), 0xFFFE0001u);
  EXPECT_EQ(ArithMultiplySigned(-300, 200), -60000);
  EXPECT_EQ(ArithMultiplySigned(INT16_MIN, INT16_MIN), 1073741824);
  EXPECT_EQ(ArithDivide16(1000, 0), 0);
  EXPECT_EQ(ArithDivide16(1000, 33), 30);
  // The register holds the remainder of the latest division: 1000 = 33 * 30 + 10.
  EXPECT_EQ(Regs().ArithRemainder, 10);
}

// Every write to a protected register follows exactly 0xAA, 0x55 to the timed-access register.
TEST_F(YarrinHw, ProtectedWritesFollowTimedAccessSequence) {
  // These calls only fill the log; the loop below then looks at the two entries before each
  // protected write. A register that becomes protected has to be added to protectedRegs, or its
  // writes go unchecked.
  StartupRegisterSetup();
  EnterIdleRegisters();
  LeaveIdleRegisters();
  SlowBusMode();
  ProtectedSetBits(Reg::MemoryControlRegister, kSlowBusBit5);
  ProtectedWrite(Reg::CanControlRegister0, 0x41);
  ProtectedWrite(Reg::CanControlRegister1, 0x41);
  ProtectedWrite(Reg::ClockControl, 1);
  ProtectedWrite(Reg::ClockMultiplier, 2);
  const Reg protectedRegs[] = {Reg::CanControlRegister0,
                               Reg::CanControlRegister1,
                               Reg::MemoryControlRegister,
                               Reg::ClockControl,
                               Reg::ClockMultiplier,
                               Reg::SetupP1,
                               Reg::SetupP2,
                               Reg::WatchdogEnable};
  const auto& log = Log();
  int protectedSeen = 0;
  for (size_t i = 0; i < log.size(); ++i) {
    bool isProtected = false;
    for (Reg r : protectedRegs) isProtected |= log[i].reg == r;
    if (!isProtected) continue;
    ++protectedSeen;
    // The index is unsigned, so i - 2 would wrap round for a protected write among the first two
    // entries.
    ASSERT_GE(i, 2u);
    EXPECT_EQ(log[i - 2], (RegisterWrite{Reg::TimedAccessRegister, 0xAA})) << "write " << i;
    EXPECT_EQ(log[i - 1], (RegisterWrite{Reg::TimedAccessRegister, 0x55})) << "write " << i;
  }
  // Keeps the test from passing on a log in which hardly any protected write was found.
  EXPECT_GE(protectedSeen, 9);
  // The start-up's protected steps: P1 bits 3 and 4, P2 = 0.
  EXPECT_EQ(ReadReg(Reg::SetupP1) & 0x18, 0x18);
}

TEST_F(YarrinHw, StartupIdleAndWakeRegisterValues) {
  StartupRegisterSetup();
  struct Expect {
    Reg reg;
    uint8_t value;
  };
  for (const Expect& e : {Expect{Reg::SerialControl0, 0x50}, Expect{Reg::SerialControl1, 0x50},
                          Expect{Reg::Serial0TransmitReady, 1},
                          Expect{Reg::Serial1TransmitReady, 1}, Expect{Reg::Port1BitA, 0},
                          Expect{Reg::Timer0ReloadHigh, 0xFF}, Expect{Reg::Timer0ReloadLow, 0x9B},
                          Expect{Reg::Timer1Reload, 0xF7}, Expect{Reg::Timer2Control, 0x34},
                          Expect{Reg::ControlRegisterQ, 0x60}, Expect{Reg::InterruptBitE, 1}})
    EXPECT_EQ(ReadReg(e.reg), e.value) << int(e.reg);
  // The three stages build on each other. Idle turns the watchdog off and waking turns it on
  // again, so the order of the calls is part of what is tested.
  EnterIdleRegisters();
  EXPECT_EQ(ReadReg(Reg::PowerControl), 1);
  EXPECT_EQ(ReadReg(Reg::IdleRegisterA), 0x7C);
  EXPECT_EQ(ReadReg(Reg::OutputPort2), 0xFF);
  EXPECT_EQ(ReadReg(Reg::WatchdogEnable), 0);
  LeaveIdleRegisters();
  EXPECT_EQ(ReadReg(Reg::ControlRegisterQ), 0);
  EXPECT_EQ(ReadReg(Reg::WatchdogEnable), 1);
  EXPECT_EQ(ReadReg(Reg::Timer0BitB), 1);
}

TEST_F(YarrinHw, OutputLatchStrobesSecondThenFirst) {
  // The second argument goes out first, strobed with 0x10, and the first follows with 0x00.
  // Comparing the whole log also rules out extra writes.
  WriteOutputLatch(0x12, 0x34);
  const std::vector<RegisterWrite> expected = {{Reg::LatchDataPort, 0x34},
                                               {Reg::LatchControlPort, 0x10},
                                               {Reg::LatchDataPort, 0x12},
                                               {Reg::LatchControlPort, 0x00}};
  EXPECT_EQ(Log(), expected);
}

// --- paged memory
// ---------------------------------------------------------------------------------

TEST_F(YarrinHw, StoredBlockReadsBackAsAbsent) {
  SelectPage(3);
  SetPageAddress(0x100);
  WriteLeadMarker();
  WritePageWord(0x1234);
  WriteTrailMarker();
  RestorePage();
  SelectPage(3);
  SetPageAddress(0x100);
  ReadLeadMarker();
  // A word reads as 1 and a byte as 0 whatever was written, so the stored markers are not found
  // again.
  EXPECT_EQ(ReadPageWord(), 1);
  ReadTrailMarker();
  EXPECT_EQ(Pages().leadByte, 0);
  EXPECT_FALSE(LeadMarkerValid());
  EXPECT_FALSE(BlockMarkersValid());
  // A kept lead and trail byte would make the block valid: the tests read what is kept.
  Pages().leadByte = kLeadMarker;
  Pages().trailByte = kTrailMarker;
  EXPECT_TRUE(BlockMarkersValid());
}

// Bytes and longs step the cursor by their size, 1 + 4 = 5 in all, while a word read leaves it
// where it was.
TEST_F(YarrinHw, WordReadsOneWithoutMovingTheCursor) {
  SelectPage(2);
  SetPageAddress(0x10);
  const uint16_t before = Pages().read.address;
  EXPECT_EQ(ReadPageWord(), 1);
  EXPECT_EQ(ReadPageWord(), 1);
  EXPECT_EQ(Pages().read.address, before);
  EXPECT_EQ(ReadPageByte(), 0);
  EXPECT_EQ(Pages().read.address, before + 1);
  EXPECT_EQ(ReadPageLong(), 0u);
  EXPECT_EQ(Pages().read.address, before + 5);
}

TEST_F(YarrinHw, CheckedBlockReadIsOneForAnyLength) {
  SelectPage(0);
  SetPageAddress(0);
  uint8_t buffer[300];
  for (uint16_t n : {0, 1, 17, 300}) {
    // Filled with 0xFF so that the zeros found afterwards must come from the read. Length 0 also
    // returns 1.
    std::fill(std::begin(buffer), std::end(buffer), 0xFF);
    EXPECT_EQ(ReadPageBlockChecked(n, buffer), 1) << n;
    for (uint16_t i = 0; i < n; ++i) ASSERT_EQ(buffer[i], 0) << n;
  }
}

// Slow bus state seen at every byte of a limited block read.
std::vector<bool> SlowAtEachByte(uint16_t offset, uint16_t n) {
  SelectPage(1);
  SetPageAddress(static_cast<uint16_t>(offset - kPageBase));
  // Observe the memory control register at the point each byte read selects its bank.
  Regs().log.clear();
  std::vector<uint8_t> buffer(n);
  ReadPageBlockLimited(n, buffer.data());
  std::vector<bool> states;
  bool slow = false;
  for (const RegisterWrite& w : Regs().log) {
    // The bus counts as slow while any of the top three bits of the control register is set.
    if (w.reg == Reg::MemoryControlRegister) slow = (w.value & 0xE0) != 0;
    if (w.reg == Reg::BankPort) states.push_back(slow);
  }
  states.push_back(SlowBusMode());
  return states;
}

TEST_F(YarrinHw, LimitedBlockSwitchesSlowBusAroundItWhenItPassesTheFastBus) {
  // 0xEDF8 + 10 = 0xEE02 passes 0xEDFF, so the slow bus is on from the first byte, although that
  // byte lies below the limit. The block from 0xEDF5 leaves the cursor at exactly 0xEDFF and stays
  // fast.
  const std::vector<bool> across = SlowAtEachByte(0xEDF8, 10);
  ASSERT_EQ(across.size(), 11u);
  EXPECT_TRUE(across.front()) << "on before the first byte";
  EXPECT_FALSE(across.back()) << "off after the last";
  EXPECT_EQ(Pages().blockFlag, 1);

  const std::vector<bool> inside = SlowAtEachByte(0xEDF5, 10);
  ASSERT_EQ(inside.size(), 11u);
  for (bool s : inside) EXPECT_FALSE(s);
  EXPECT_EQ(Pages().read.address, 0xEDFF);
}

TEST_F(YarrinHw, SlowBusBytesRunTheirSequence) {
  SelectPage(0);
  SetPageAddress(0xEE00 - kPageBase);
  Regs().log.clear();
  WritePageByte(0x42);
  std::vector<uint8_t> mcr;
  for (const RegisterWrite& w : Regs().log)
    if (w.reg == Reg::MemoryControlRegister) mcr.push_back(w.value);
  // One byte at 0xEE00 raises the control bits in two steps and takes them back in two, ending on
  // the fast bus.
  EXPECT_EQ(mcr, (std::vector<uint8_t>{0x20, 0xE0, 0x20, 0x00}));
  // 0xFF only steps the cursor.
  Regs().log.clear();
  const uint16_t before = Pages().write.address;
  WritePageByte(0xFF);
  EXPECT_TRUE(Regs().log.empty());
  EXPECT_EQ(Pages().write.address, before + 1);
}

// Stepping past the end of page 7 wraps to the start of page 0, for reads and writes alike. Even a
// written 0xFF, which touches no register, moves the cursor across.
TEST_F(YarrinHw, CursorStepsFromPageSevenEndToPageZero) {
  SelectPage(7);
  SetPageAddress(kPageEnd - kPageBase);
  EXPECT_EQ(Pages().read.address, kPageEnd);
  ReadPageByte();
  EXPECT_EQ(Pages().read.page, 0);
  EXPECT_EQ(Pages().read.address, kPageBase);
  SelectPage(7);
  SetPageAddress(kPageEnd - kPageBase);
  WritePageByte(0xFF);
  EXPECT_EQ(Pages().write.page, 0);
  // Inside a page the cursor only moves on.
  SelectPage(4);
  SetPageAddress(kPageEnd - kPageBase - 1);
  ReadPageByte();
  EXPECT_EQ(Pages().read.page, 4);
  EXPECT_EQ(Pages().read.address, kPageEnd);
}

TEST_F(YarrinHw, SelectAndRestorePageBankBits) {
  // Sets a bank other than the selected page, so that RestorePage must return to 5 and not merely
  // to 0.
  SetBankBits(5);
  SelectPage(2);
  EXPECT_EQ(BankBits(), 2);
  RestorePage();
  EXPECT_EQ(BankBits(), 5);
  SelectPage(9);  // page & 7
  EXPECT_EQ(Pages().read.page, 1);
}

TEST_F(YarrinHw, ErasePageIssuesSectorEraseAtPageStart) {
  SelectPage(5);
  // An address inside the page, to show that the erase goes to the page start and takes both
  // cursors back there.
  SetPageAddress(0x222);
  EXPECT_EQ(ErasePage(), 1);
  // The usual flash command order: unlock pair, 0x80, unlock pair again, then 0x30 at the sector's
  // address. The closing 0xF0 returns the chip to reading.
  const std::vector<FlashWrite> expected = {{0x8555, 0xAA}, {0x8AAA, 0x55}, {0x8555, 0x80},
                                            {0x8555, 0xAA}, {0x8AAA, 0x55}, {0x8000, 0x30},
                                            {0x8555, 0xF0}};
  EXPECT_EQ(FlashLog(), expected);
  EXPECT_EQ(Pages().write.address, kPageBase);
  EXPECT_EQ(Pages().read.address, kPageBase);
}

}  // namespace
}  // namespace yarrin
