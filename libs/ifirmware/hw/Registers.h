// The special registers of the device's controller as plain bytes, the timed-access rule for the
// protected ones, the start-up, idle and wake-up register values, the external output latch and
// the multiply/divide/shift unit. Writing a register changes nothing outside; a write log (off
// until switched on) lets tests see every write in order.
#pragma once

#include <cstdint>
#include <vector>

namespace yarrin {

enum class Reg : uint8_t {
  TimedAccessRegister,
  MemoryControlRegister,
  ClockControl,
  ClockMultiplier,
  SetupP1,
  SetupP2,
  WatchdogEnable,
  CanControlRegister0,
  CanControlRegister1,
  SerialControl0,
  SerialControl1,
  Serial1Option,
  PowerControl,
  Port0BitA,
  Port0BitB,
  Port1BitA,
  Port1BitB,
  Serial0TransmitReady,
  Serial1TransmitReady,
  TimerMode,
  Timer0ReloadHigh,
  Timer0ReloadLow,
  Timer0BitA,
  Timer0BitB,
  Timer1Reload,
  Timer1Bit,
  Timer2Control,
  Timer2ReloadHigh,
  Timer2ReloadLow,
  Timer2CountHigh,
  Timer2CountLow,
  InterruptBitC,
  InterruptBitD,
  InterruptBitE,
  ControlRegisterQ,
  OutputPort0,
  OutputPort1,
  OutputPort2,
  IdleRegisterA,
  IdleRegisterB,
  BankPort,
  LatchDataPort,
  LatchControlPort,
  DeviceControlPort,
  Serial1InterruptEnable,
  ProgrammingTimer,
  LevelDirection,  // direction line of the output-level driver
  Count
};

struct RegisterWrite {
  Reg reg;
  uint8_t value;
  bool operator==(const RegisterWrite&) const = default;
};

// An external latch write (port address, value) through the output latch.
struct LatchWrite {
  uint8_t port;
  uint8_t value;
  bool operator==(const LatchWrite&) const = default;
};

struct RegisterFile {
  uint8_t value[static_cast<int>(Reg::Count)] = {};
  // Shadow copies kept in memory: changed first, then copied to the port.
  uint8_t bankShadow = 0;
  uint8_t latchControlShadow = 0;
  uint8_t deviceControlShadow = 0;
  uint8_t portShadows[5] = {};  // the other shadows cleared with ClearPortShadows
  // Arithmetic unit.
  uint8_t operandA[4] = {};
  uint8_t operandB[2] = {};
  uint8_t arithControl = 0;
  uint8_t arithStatus = 0;  // bit 7 busy; never set here
  uint16_t ArithRemainder = 0;
  // Latches 2, 4 (lights), 10 and 12 (line drivers): last value written to each port address.
  uint8_t latch[16] = {};

  bool logOn = false;
  std::vector<RegisterWrite> log;
  std::vector<LatchWrite> latchLog;
};

RegisterFile& Regs();
// Back to power-on: every register 0, logs cleared and off.
void ResetRegisters();
// Logging of register and latch writes (tests).
void SetRegisterLog(bool on);

uint8_t ReadReg(Reg r);
void WriteReg(Reg r, uint8_t v);
// The tick thread's store of a register it writes (Timer0Reload): atomic, as every access of the
// firmware's thread to it, and past the register log, which only the firmware's thread keeps.
// Any other register is left alone.
void WriteTickRegister(Reg r, uint8_t v);
void SetRegBits(Reg r, uint8_t mask);
void ClearRegBits(Reg r, uint8_t mask);
// A write to a protected register: 0xAA, 0x55 to the timed-access register, then the write.
void ProtectedWrite(Reg r, uint8_t v);
void ProtectedSetBits(Reg r, uint8_t mask);
void ProtectedClearBits(Reg r, uint8_t mask);

// SlowBusMode: bits 5 to 7 of the memory control register.
inline constexpr uint8_t kSlowBusBit5 = 0x20;
inline constexpr uint8_t kSlowBusBits67 = 0xC0;
bool SlowBusMode();

void ProtectedControlSetup();
void SerialPortSetup();
void TimerSetup();
void StartupRegisterSetup();
void EnterIdleRegisters();
void LeaveIdleRegisters();
void ClearPortShadows();

// Bank bits (low three of BankPort) and bit 3, through the shadow.
void SetBankBits(uint8_t bank);
uint8_t BankBits();
// Device control port bit 5 (set after start-up and while the host window is open).
void SetDeviceControlBit5();

// Output latch: data = second, strobe high, data = first, strobe low.
void WriteOutputLatch(uint8_t first, uint8_t second);
// External latch write at a port address (2, 4, 10, 12).
void WriteExternalLatch(uint8_t port, uint8_t value);

uint32_t ArithShiftRight(uint32_t value, uint8_t count);
int32_t ArithDivideSigned(int32_t dividend, int16_t divisor);
uint16_t ArithDivide16(uint16_t dividend, uint16_t divisor);
uint32_t ArithMultiply(uint16_t a, uint16_t b);
int32_t ArithMultiplySigned(int16_t a, int16_t b);

// Delay units of the firmware's short busy wait (255 steps each). Nothing in the library depends
// on real time, so the units are counted, not spun.
void DelayUnits(uint32_t n);
uint64_t DelayUnitsCounted();

// Flash writes (address in the 16-bit window, value), in order, while the register log is on.
struct FlashWrite {
  uint16_t address;
  uint8_t value;
  bool operator==(const FlashWrite&) const = default;
};
std::vector<FlashWrite>& FlashLog();
void LogFlashWrite(uint16_t address, uint8_t value);

}  // namespace yarrin
