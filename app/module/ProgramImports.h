// The program's import tables: the functions it binds from Sevrik (7), Halcomb (7), Ambrett (7)
// and Lintorn (5) before its own start-up runs, each from its own library handle.
#pragma once

#include <cstdint>
#include <string>

#include "BusRecords.h"
#include "Halcomb.h"
#include "ModuleRecords.h"
#include "Sevrik.h"
#include "win/types.h"

// Progress of a logger or gateway firmware update, in percent (called on Ambrett's worker thread).
typedef void (*ReflashStatusCallback)(uint8_t percent);

struct SevrikImports {
  Sevrik_DR_Init_Device DR_Init_Device;
  Sevrik_ReceivePassThruDriverName ReceivePassThruDriverName;
  Sevrik_SetFlexrayActiveBus SetFlexrayActiveBus;
  Sevrik_GetDeviceInfo GetDeviceInfo;
  Sevrik_SendSimpleMessageToCANChannel SendSimpleMessageToCANChannel;
  Sevrik_ReadSimpleMessageFromCANChannel ReadSimpleMessageFromCANChannel;
  Sevrik_CloseDevice CloseDevice;
};

struct HalcombImports {
  Halcomb_FreeCanTrace FreeCanTrace;
  Halcomb_GetBusStatistics GetBusStatistics;
  Halcomb_QuenbyTraceViewerStartLogging QuenbyTraceViewerStartLogging;
  Halcomb_SendCallBackToQuenby SendCallBackToQuenby;
  Halcomb_SendCanTraceCallBack SendCanTraceCallBack;
  Halcomb_SendNewInterfaceMessage SendNewInterfaceMessage;
  Halcomb_StopCanTraceLog StopCanTraceLog;
};

// Ambrett's results are single bytes.
struct AmbrettImports {
  uint8_t (*DeviceIsReady)();
  uint8_t (*GetConnected)(uint8_t* record15);
  uint8_t (*GetFileNameFirmwareVersion)(const char* imagePath, uint8_t* buffer14);
  void (*CloseDevice)(int32_t slot);
  uint8_t (*UpdateLoggerFirmware)(const char* imagePath, const char* logName);
  uint8_t (*UpdateFirmware)(const char* imagePath, const char* logName);
  void (*ReflashStatusCallBack)(ReflashStatusCallback callback);
};

struct LintornImports {
  uint8_t (*Ostrel16_CMMD)(ModuleCommandRecord* command);
  int32_t (*GetUSBStatus)(uint8_t* status);
  void (*GetLintornMessages)(uint16_t* count, ModuleMessageRecord* records);
  void (*DllRcvCallBack)(ModuleRecordsCallback callback);
  void (*CloseOstrel16Driver)();
};

struct ProgramImports {
  SevrikImports Sevrik{};
  HalcombImports Halcomb{};
  AmbrettImports Ambrett{};
  LintornImports Lintorn{};
};

// The library file names the program loads from its own folder.
inline constexpr const char* kSevrikFile = "Sevrik.so";
inline constexpr const char* kHalcombFile = "Halcomb.so";
inline constexpr const char* kAmbrettFile = "Ambrett.so";
inline constexpr const char* kLintornFile = "Lintorn.so";

// Loads the four libraries from Folder (the program's folder) and binds every import. On failure
// returns false with Error naming the library and, for a missing name, the entry point; the
// libraries loaded so far stay loaded (the process ends anyway).
bool BindProgramImports(const std::string& Folder, ProgramImports& Imports, std::string& Error);

// The process's bound imports (filled once by the program body; tests fill their own).
ProgramImports& Imports();
