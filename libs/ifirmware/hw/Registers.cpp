/*
 * Models the controller's special registers as bytes in one static RegisterFile, gRegs, which the
 * functions here share. Ordinary writes go through WriteReg, which stores the byte and, with
 * logging on, appends it to the log; bit changes and protected writes are built on it, so the log
 * shows their steps in order. The set-up, idle and wake-up sequences are fixed lists of such
 * writes. The bank and output latch functions change a shadow byte first and then copy it to the
 * port. The arithmetic functions compute in C++ and leave their result in the unit's operand
 * bytes.
 */
#include "Registers.h"

#include <atomic>
#include <new>

namespace yarrin {

namespace {
RegisterFile gRegs;
uint64_t gDelayUnits = 0;
std::vector<FlashWrite> gFlashLog;

constexpr uint8_t kStrobe = 0x10;
}  // namespace

RegisterFile& Regs() { return gRegs; }

// Rebuilds the object in place, so references handed out by Regs() stay valid and every member
// returns to its initial value, logOn included. The flash log and the delay count live outside it
// and are cleared separately.
void ResetRegisters() {
  gRegs.~RegisterFile();
  new (&gRegs) RegisterFile();
  gFlashLog.clear();
  gDelayUnits = 0;
}

void SetRegisterLog(bool on) {
  gRegs.logOn = on;
  gRegs.log.clear();
  gRegs.latchLog.clear();
  gFlashLog.clear();
}

namespace {
// The timer reload bytes are written by the tick thread as well as by the firmware's thread:
// every access to them is one atomic byte access, so neither thread sees a torn or racing store.
bool TickWritten(Reg r) { return r == Reg::Timer0ReloadHigh || r == Reg::Timer0ReloadLow; }
// Relaxed accesses through this keep one byte whole but order nothing around it: the high and low
// reload bytes are two separate accesses, not one of 16 bits.
std::atomic_ref<uint8_t> TickRegister(Reg r) {
  return std::atomic_ref<uint8_t>(gRegs.value[static_cast<int>(r)]);
}
}  // namespace

uint8_t ReadReg(Reg r) {
  if (TickWritten(r)) return TickRegister(r).load(std::memory_order_relaxed);
  return gRegs.value[static_cast<int>(r)];
}

void WriteReg(Reg r, uint8_t v) {
  if (TickWritten(r))
    TickRegister(r).store(v, std::memory_order_relaxed);
  else
    gRegs.value[static_cast<int>(r)] = v;
  if (gRegs.logOn) gRegs.log.push_back({r, v});
}

void WriteTickRegister(Reg r, uint8_t v) {
  if (TickWritten(r)) TickRegister(r).store(v, std::memory_order_relaxed);
}

void SetRegBits(Reg r, uint8_t mask) { WriteReg(r, ReadReg(r) | mask); }
void ClearRegBits(Reg r, uint8_t mask) { WriteReg(r, ReadReg(r) & ~mask); }

void ProtectedWrite(Reg r, uint8_t v) {
  WriteReg(Reg::TimedAccessRegister, 0xAA);
  WriteReg(Reg::TimedAccessRegister, 0x55);
  WriteReg(r, v);
}
// The old value is read before ProtectedWrite starts, so nothing comes between the 0xAA, 0x55 pair
// and the write.
void ProtectedSetBits(Reg r, uint8_t mask) { ProtectedWrite(r, ReadReg(r) | mask); }
void ProtectedClearBits(Reg r, uint8_t mask) { ProtectedWrite(r, ReadReg(r) & ~mask); }

bool SlowBusMode() {
  return (ReadReg(Reg::MemoryControlRegister) & (kSlowBusBit5 | kSlowBusBits67)) != 0;
}

void ProtectedControlSetup() {
  ProtectedSetBits(Reg::SetupP1, 0x18);
  ProtectedWrite(Reg::SetupP2, 0);
}

void SerialPortSetup() {
  WriteReg(Reg::SerialControl0, 0x50);
  SetRegBits(Reg::PowerControl, 0x80);
  WriteReg(Reg::Port0BitA, 1);
  WriteReg(Reg::Port0BitB, 1);
  WriteReg(Reg::Serial0TransmitReady, 1);
  WriteReg(Reg::SerialControl1, 0x50);
  SetRegBits(Reg::Serial1Option, 0x80);
  WriteReg(Reg::Port1BitA, 0);
  WriteReg(Reg::Port1BitB, 1);
  WriteReg(Reg::Serial1TransmitReady, 1);
}

void TimerSetup() {
  SetRegBits(Reg::TimerMode, 0x01);
  WriteReg(Reg::Timer0ReloadHigh, 0xFF);
  WriteReg(Reg::Timer0ReloadLow, 0x9B);
  WriteReg(Reg::Timer0BitA, 1);
  WriteReg(Reg::Timer0BitB, 1);
  ProtectedSetBits(Reg::ClockControl, 0x10);
  SetRegBits(Reg::TimerMode, 0x20);
  WriteReg(Reg::Timer1Reload, 0xF7);
  WriteReg(Reg::Timer1Bit, 1);
  WriteReg(Reg::Timer2Control, 0x30);
  WriteReg(Reg::Timer2ReloadHigh, 0xFF);
  WriteReg(Reg::Timer2ReloadLow, 0xFF);
  WriteReg(Reg::Timer2CountHigh, 0xFF);
  WriteReg(Reg::Timer2CountLow, 0xFF);
  // Added last, after the reload and count bytes are in place: the 0x30 written above becomes
  // 0x34.
  SetRegBits(Reg::Timer2Control, 0x04);
}

void StartupRegisterSetup() {
  ProtectedControlSetup();
  SerialPortSetup();
  TimerSetup();
  WriteReg(Reg::InterruptBitC, 1);
  WriteReg(Reg::InterruptBitD, 0);
  WriteReg(Reg::InterruptBitE, 1);
  SetRegBits(Reg::ControlRegisterQ, 0x60);
}

void EnterIdleRegisters() {
  WriteReg(Reg::InterruptBitE, 0);
  WriteReg(Reg::Timer0BitB, 0);
  ProtectedWrite(Reg::WatchdogEnable, 0);
  WriteReg(Reg::OutputPort0, 0xFF);
  WriteReg(Reg::OutputPort1, 0xFF);
  WriteReg(Reg::OutputPort2, 0xFF);
  WriteReg(Reg::IdleRegisterA, 0x7C);
  WriteReg(Reg::IdleRegisterB, 0x3A);
  WriteReg(Reg::ControlRegisterQ, 0x60);
  WriteReg(Reg::PowerControl, 1);
}

void LeaveIdleRegisters() {
  WriteReg(Reg::ControlRegisterQ, 0);
  ProtectedControlSetup();
  WriteReg(Reg::InterruptBitE, 1);
  WriteReg(Reg::Port0BitB, 1);
  WriteReg(Reg::Port1BitB, 1);
  WriteReg(Reg::Timer0BitB, 1);
  ProtectedWrite(Reg::WatchdogEnable, 1);
}

// Only the copies in memory change. The ports keep their bytes, and bankShadow and
// deviceControlShadow are not touched.
void ClearPortShadows() {
  for (uint8_t& s : gRegs.portShadows) s = 0;
  gRegs.latchControlShadow = 0;
}

// Replaces the low three bits and keeps the rest: with 0x1D in the shadow and bank 2, 0x18 | 0x02
// gives 0x1A.
void SetBankBits(uint8_t bank) {
  gRegs.bankShadow = static_cast<uint8_t>((gRegs.bankShadow & ~0x07) | (bank & 0x07));
  WriteReg(Reg::BankPort, gRegs.bankShadow);
}

uint8_t BankBits() { return ReadReg(Reg::BankPort) & 0x07; }

void SetDeviceControlBit5() {
  gRegs.deviceControlShadow |= 0x20;
  WriteReg(Reg::DeviceControlPort, gRegs.deviceControlShadow);
}

// Both bytes share one data port, so the order is fixed: a byte has to be on the port before the
// strobe change that follows it. Working on the shadow keeps the other bits of the control port as
// they were.
void WriteOutputLatch(uint8_t first, uint8_t second) {
  WriteReg(Reg::LatchDataPort, second);
  gRegs.latchControlShadow |= kStrobe;
  WriteReg(Reg::LatchControlPort, gRegs.latchControlShadow);
  WriteReg(Reg::LatchDataPort, first);
  gRegs.latchControlShadow &= ~kStrobe;
  WriteReg(Reg::LatchControlPort, gRegs.latchControlShadow);
}

void WriteExternalLatch(uint8_t port, uint8_t value) {
  WriteOutputLatch(port, value);
  // The mask keeps the index inside the 16 entries, while the log holds the full address: port
  // 0x1A is stored in latch[10] but logged as 0x1A.
  gRegs.latch[port & 0x0F] = value;
  if (gRegs.logOn) gRegs.latchLog.push_back({port, value});
}

// --- arithmetic unit ----------------------------------------------------------------------------
// Operands go in most significant byte first; results come back lowest byte first. The unit
// completes at once, so the busy bit is never seen set.

namespace {

void LoadOperandA(uint32_t v) {
  for (int i = 0; i < 4; ++i) gRegs.operandA[i] = static_cast<uint8_t>(v >> (8 * (3 - i)));
}
void LoadOperandB(uint16_t v) {
  gRegs.operandB[0] = static_cast<uint8_t>(v >> 8);
  gRegs.operandB[1] = static_cast<uint8_t>(v);
}
uint32_t OperandAValue() {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v = (v << 8) | gRegs.operandA[i];
  return v;
}
void StoreResultA(uint32_t v) { LoadOperandA(v); }
void WaitUnit() {
  while (gRegs.arithStatus & 0x80) {
  }
}

// Quotient and remainder of magnitudes; a zero divisor gives 0 and 0.
void DivideMagnitudes(uint64_t a, uint64_t b, uint64_t* q, uint64_t* r) {
  if (b == 0) {
    *q = 0;
    *r = 0;
    return;
  }
  *q = a / b;
  *r = a % b;
}

// Callers' 32-bit and 16-bit values are widened first, so negating the smallest one cannot
// overflow: -2147483648 gives 2147483648.
uint64_t Magnitude(int64_t v) { return v < 0 ? uint64_t(-v) : uint64_t(v); }

}  // namespace

uint32_t ArithShiftRight(uint32_t value, uint8_t count) {
  LoadOperandA(value);
  gRegs.arithControl = static_cast<uint8_t>(count + 0x80);
  // C++ leaves a 32-bit shift by 32 or more undefined, hence the separate case. Zeros come in from
  // the top: 0x80000000 by 4 gives 0x08000000.
  StoreResultA(count >= 32 ? 0 : OperandAValue() >> count);
  WaitUnit();
  return OperandAValue();
}

// Divides the magnitudes and puts the sign back at the end, so the quotient is cut towards zero.
// For -7 / 2 the unit holds 3, ArithRemainder gets 1 without a sign, and -3 is returned. A zero
// divisor gives 0.
int32_t ArithDivideSigned(int32_t dividend, int16_t divisor) {
  const uint64_t a = Magnitude(dividend), b = Magnitude(divisor);
  LoadOperandA(static_cast<uint32_t>(a));
  LoadOperandB(static_cast<uint16_t>(b));
  uint64_t q, r;
  DivideMagnitudes(a, b, &q, &r);
  StoreResultA(static_cast<uint32_t>(q));
  LoadOperandB(static_cast<uint16_t>(r));
  WaitUnit();
  gRegs.ArithRemainder = static_cast<uint16_t>(r);
  const bool negate = (dividend < 0) != (divisor < 0);
  const int64_t signedQ = negate ? -int64_t(q) : int64_t(q);
  // Going through uint32_t wraps the one quotient that does not fit: -2147483648 / -1 comes back
  // as -2147483648.
  return static_cast<int32_t>(static_cast<uint32_t>(signedQ));
}

uint16_t ArithDivide16(uint16_t dividend, uint16_t divisor) {
  uint64_t q, r;
  DivideMagnitudes(dividend, divisor, &q, &r);
  StoreResultA(static_cast<uint32_t>(q));
  gRegs.ArithRemainder = static_cast<uint16_t>(r);
  return static_cast<uint16_t>(q);
}

uint32_t ArithMultiply(uint16_t a, uint16_t b) {
  StoreResultA(uint32_t(a) * b);
  return OperandAValue();
}

// The unit keeps the magnitude and only the return value has the sign: -3 * 4 leaves 12 in operand
// A and returns -12.
int32_t ArithMultiplySigned(int16_t a, int16_t b) {
  const uint64_t p = Magnitude(a) * Magnitude(b);
  StoreResultA(static_cast<uint32_t>(p));
  const bool negate = (a < 0) != (b < 0);
  return static_cast<int32_t>(static_cast<uint32_t>(negate ? -int64_t(p) : int64_t(p)));
}

void DelayUnits(uint32_t n) { gDelayUnits += n; }
uint64_t DelayUnitsCounted() { return gDelayUnits; }

std::vector<FlashWrite>& FlashLog() { return gFlashLog; }
void LogFlashWrite(uint16_t address, uint8_t value) {
  if (gRegs.logOn) gFlashLog.push_back({address, value});
}

}  // namespace yarrin
