// The 36 functions of the bus adapter driver that this library uses, bound by handle from the
// driver file the host loaded (one instance per process, so the host and this library share the
// driver's callbacks, trace slots and open adapters).
#pragma once

#include <string>

#include "Sevrik.h"
#include "win/library.h"

namespace halcomb {

// clang-format off
#define HALCOMB_SEVRIK_IMPORTS(X) \
  X(DR_Init_Device) \
  X(ReceivePassThruDriverName) \
  X(CloseDevice) \
  X(GetDeviceInfo) \
  X(GetConnectedChannels) \
  X(GetCANChannel) \
  X(KvaseLINChannel) \
  X(GetCANdoReadError) \
  X(GetCANdoWriteError) \
  X(SendSimpleMessageToCANChannel) \
  X(SendComplexMessageToCANChannel) \
  X(ReadSimpleMessageFromCANChannel) \
  X(ReadData) \
  X(J1939SendSimpleMessage) \
  X(J1939ReadMessage) \
  X(J1939ReadSpecific) \
  X(YarrinRcvCallBack) \
  X(CDLLRcvCallBackWaitBeforeRead) \
  X(CDLLRcvCallBackBusStatistics) \
  X(CreateNewTraceViewer) \
  X(CreateNewLINSignalThread) \
  X(CreateNewFlexrayTraceViewer) \
  X(GetCanBusOffCallBack) \
  X(SetCanTraceInterval) \
  X(TraceViewerStartLoggingEx) \
  X(StopCanTraceLogThreadEx) \
  X(YarrinCanTraceSetNewFilter) \
  X(YarrinLinTraceSetNewFilter) \
  X(RequestBusStatustics) \
  X(CreatePythonChannel) \
  X(PythonReceiveMessage) \
  X(PythonClose) \
  X(PythonSendMessage) \
  X(SetSecurityDll) \
  X(FreeSecurityDll) \
  X(CalculateSecurityKey)
// clang-format on

struct SevrikImports {
#define HALCOMB_IMPORT_FIELD(name) Sevrik_##name name = nullptr;
  HALCOMB_SEVRIK_IMPORTS(HALCOMB_IMPORT_FIELD)
#undef HALCOMB_IMPORT_FIELD
};

// The bound functions; all null until BindSevrik succeeded.
const SevrikImports& Sevrik();

// Binds every import from the library; on a missing name the table stays empty and the result
// is the loader's text naming it ("<file>: missing entry point X"). Empty on success.
std::string BindSevrik(win::HMODULE library);
void UnbindSevrik();

}  // namespace halcomb
