/*
 * Loads four libraries in a fixed order and fills one table of function pointers from each. Every
 * library goes through the same steps: LoadFrom gets the handle, a local ImportTable binds the
 * names, and Finish turns its state into a result. The first failure ends the sequence, so later
 * tables keep the contents they had. Callers need a true result before relying on the whole set.
 */
#include "module/ProgramImports.h"

#include "win/imports.h"
#include "win/library.h"
#include "win/sync.h"

namespace {

win::HMODULE LoadFrom(const std::string& folder, const char* file, std::string& error) {
  std::string path = folder;
  // "/opt/app" and "/opt/app/" give the same path; an empty folder adds no slash and leaves the
  // bare file name.
  if (!path.empty() && path.back() != '/') path += '/';
  path += file;
  win::HMODULE module = win::LoadLibrary(path.c_str());
  if (!module)
    error = std::string(file) + ": library not loaded (error " +
            std::to_string(win::GetLastError()) + ")";
  return module;
}

// Checked once after a whole chain of Bind calls; Error is written only on failure.
bool Finish(const win::ImportTable& table, std::string& error) {
  if (table.Ok()) return true;
  error = table.Error();
  return false;
}

}  // namespace

// The parameter Imports hides the function of that name here, so the caller's table is filled, not
// necessarily the process-wide one.
bool BindProgramImports(const std::string& Folder, ProgramImports& Imports, std::string& Error) {
  Error.clear();
  win::HMODULE sevrik = LoadFrom(Folder, kSevrikFile, Error);
  if (!sevrik) return false;
  SevrikImports& s = Imports.Sevrik;
  win::ImportTable st(sevrik);
  st.Bind(s.DR_Init_Device, "DR_Init_Device")
      .Bind(s.ReceivePassThruDriverName, "ReceivePassThruDriverName")
      .Bind(s.SetFlexrayActiveBus, "SetFlexrayActiveBus")
      .Bind(s.GetDeviceInfo, "GetDeviceInfo")
      .Bind(s.SendSimpleMessageToCANChannel, "SendSimpleMessageToCANChannel")
      .Bind(s.ReadSimpleMessageFromCANChannel, "ReadSimpleMessageFromCANChannel")
      .Bind(s.CloseDevice, "CloseDevice");
  if (!Finish(st, Error)) return false;

  win::HMODULE halcomb = LoadFrom(Folder, kHalcombFile, Error);
  if (!halcomb) return false;
  HalcombImports& h = Imports.Halcomb;
  win::ImportTable ht(halcomb);
  ht.Bind(h.FreeCanTrace, "FreeCanTrace")
      .Bind(h.GetBusStatistics, "GetBusStatistics")
      .Bind(h.QuenbyTraceViewerStartLogging, "QuenbyTraceViewerStartLogging")
      .Bind(h.SendCallBackToQuenby, "SendCallBackToQuenby")
      .Bind(h.SendCanTraceCallBack, "SendCanTraceCallBack")
      .Bind(h.SendNewInterfaceMessage, "SendNewInterfaceMessage")
      .Bind(h.StopCanTraceLog, "StopCanTraceLog");
  if (!Finish(ht, Error)) return false;

  win::HMODULE ambrett = LoadFrom(Folder, kAmbrettFile, Error);
  if (!ambrett) return false;
  AmbrettImports& a = Imports.Ambrett;
  // CloseDevice is also a Sevrik entry point with its own field; a separate table per handle keeps
  // the two apart.
  win::ImportTable at(ambrett);
  at.Bind(a.DeviceIsReady, "DeviceIsReady")
      .Bind(a.GetConnected, "GetConnected")
      .Bind(a.GetFileNameFirmwareVersion, "GetFileNameFirmwareVersion")
      .Bind(a.CloseDevice, "CloseDevice")
      .Bind(a.UpdateLoggerFirmware, "UpdateLoggerFirmware")
      .Bind(a.UpdateFirmware, "UpdateFirmware")
      .Bind(a.ReflashStatusCallBack, "ReflashStatusCallBack");
  if (!Finish(at, Error)) return false;

  win::HMODULE lintorn = LoadFrom(Folder, kLintornFile, Error);
  if (!lintorn) return false;
  LintornImports& l = Imports.Lintorn;
  win::ImportTable lt(lintorn);
  lt.Bind(l.Ostrel16_CMMD, "Ostrel16_CMMD")
      .Bind(l.GetUSBStatus, "GetUSBStatus")
      .Bind(l.GetLintornMessages, "GetLintornMessages")
      .Bind(l.DllRcvCallBack, "DllRcvCallBack")
      .Bind(l.CloseOstrel16Driver, "CloseOstrel16Driver");
  // Reached only when the three earlier libraries are bound, so this result stands for all four.
  return Finish(lt, Error);
}

ProgramImports& Imports() {
  // Created on the first call, with every pointer null until a bind fills it.
  static ProgramImports imports;
  return imports;
}
