// The firmware's top level: start-up, one pass per host write, run mode and the host window with
// the measurement deadline, the 500 ms link housekeeping with its idle check, the indicator
// lights, the page-4 routines and the firmware update from page 6.
#pragma once

#include <cstdint>

namespace yarrin {

inline constexpr uint32_t kStartupDeadline = 30000;
inline constexpr uint32_t kOpenWindowDeadline = 15000;
inline constexpr uint32_t kClosedWindowDeadline = 9000000;
inline constexpr uint32_t kActivityLifetime = 30000;
inline constexpr uint8_t kLightLatchHigh = 4;
inline constexpr uint8_t kLightLatchLow = 2;

void ColdStart();
void FirmwarePass();
void OpenHostWindow();
void CloseHostWindow();
void StartMeasurement();
void RestartMeasurement();
void IdleCheck();
void PauseBus();
void ResumeBus();

// Lights.
void ResetIndicators();
void UpdateIndicators();
void OutputLights(uint8_t lights);
// A light word: bit 0 output, bit 1 blink, bits 2..8 period (50 ms steps), bits 9..15 phase.
inline constexpr uint16_t kLightOutput = 0x0001;
inline constexpr uint16_t kLightBlink = 0x0002;
inline uint16_t LightPeriod(uint16_t w) { return (w >> 2) & 0x7F; }
inline uint16_t LightPhase(uint16_t w) { return (w >> 9) & 0x7F; }
inline uint16_t MakeLight(uint16_t period, bool blink) {
  return static_cast<uint16_t>(((period & 0x7F) << 2) | (blink ? kLightBlink : 0));
}

// Page 4 (CCP calibration data).
void Page4WriteByte(uint8_t b);
void Page4WriteFromStart(uint16_t n, const uint8_t* bytes);
void Page4Read(uint16_t n, uint8_t* bytes);
void Page4Erase();
void Page4Select(uint16_t address);

// Copies the image on page 6 to page 0 and programs the code flash from it, then starts again.
void ProgramFirmwareFromPage6();

}  // namespace yarrin
