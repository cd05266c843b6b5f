// The main window's library callbacks on arbitrary frame records, and the adapter start-up on
// arbitrary devices.ini text. The first byte picks the road; the driver stand-ins check that
// nothing the driver cannot take is handed to it.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <unistd.h>

#include "mainwindow/MainForm.h"

namespace {

// Takes the place of DR_Init_Device. It aborts on an adapter type above the maximum or a Channel1
// other than -1 and 0, so a bad settings value that gets through shows up as a crash.
uint32_t CheckInit(AdapterInitRecord* r) {
  const AdapterInitRecord copy = *r;
  if (copy.AdapterType > orv::kAdapterTypeMax) std::abort();
  if (copy.Channel1 != -1 && copy.Channel1 != 0) std::abort();
  return copy.AdapterType % 2;  // some adapters open, some fail
}
// 255 characters and the closing zero fill 256 bytes; a longer path aborts.
void CheckPath(const char* path) {
  if (std::strlen(path) > 255) std::abort();
}
// The limit is tighter than in CheckPath: 239 characters and the closing zero make 240 bytes.
void CheckFlexRay(const char* path) {
  if (std::strlen(path) > 239) std::abort();
}
uint8_t Sent(BusMessageRecord) { return 1; }
// Leaves the record untouched and returns 0, so a caller that waits for an answer finds none.
uint8_t NoReply(BusMessageRecord*, int32_t) { return 0; }
void Status(StatusTextCallback) {}
uint8_t Receive(ReceiveCallback) { return 1; }
void Records(ModuleRecordsCallback) {}
void Reflash(ReflashStatusCallback) {}

// Builds the imports and the form on the first call and keeps both until the process ends.
// OnModuleReply and OnCanTrace take no form, so this must run before either is called.
TfrmMain& Main() {
  static ProgramImports imports = [] {
    ProgramImports p;
    p.Sevrik.DR_Init_Device = CheckInit;
    p.Sevrik.ReceivePassThruDriverName = CheckPath;
    p.Sevrik.SetFlexrayActiveBus = CheckFlexRay;
    p.Sevrik.SendSimpleMessageToCANChannel = Sent;
    p.Sevrik.ReadSimpleMessageFromCANChannel = NoReply;
    p.Halcomb.SendNewInterfaceMessage = Status;
    p.Halcomb.SendCallBackToQuenby = Receive;
    p.Lintorn.DllRcvCallBack = Records;
    p.Ambrett.ReflashStatusCallBack = Reflash;
    return p;
  }();
  static TfrmMain* form = [] {
    auto* f = new TfrmMain(nullptr);
    // No folder of that name is expected to exist. The third road names its own settings file
    // later.
    f->CreateInterfaceManager(imports, "/nonexistent");
    f->StatusLogEnabled = true;
    return f;
  }();
  return *form;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  TfrmMain& m = Main();
  const uint8_t road = data[0] % 3, flags = data[1];
  data += 2;
  size -= 2;
  // The form is shared by all inputs, so every mode is set again from the flag byte; a mode left
  // from the last input would make a crash hard to repeat.
  m.MultiNode = flags & 1;
  m.Broadcasting = flags & 2;
  m.ReprogrammingSession = flags & 4;
  m.ReprogrammingDataTransfer = flags & 8;
  m.CalibrationMode = flags & 16;
  m.CurrentAdapterType = (flags & 32) ? orv::kAdapterLoggerPassThru : orv::kAdapterKvaserLeafLight;
  if (road == 0) {
    for (size_t at = 0; at + sizeof(TraceFrameRecord) <= size; at += sizeof(TraceFrameRecord)) {
      TraceFrameRecord f;
      // Copied into a local record because the input bytes need not be aligned for it.
      std::memcpy(&f, data + at, sizeof f);
      OnModuleReply(&f);
    }
  } else if (road == 1) {
    const uint16_t count = static_cast<uint16_t>(size / sizeof(TraceFrameRecord));
    // The vector is sized from the same 16-bit count that OnCanTrace receives, so the callback is
    // never told of more records than there are. With count 0 the copy is skipped.
    std::vector<TraceFrameRecord> frames(count);
    if (count) std::memcpy(frames.data(), data, count * sizeof(TraceFrameRecord));
    OnCanTrace(count, frames.data());
  } else {
    static const std::string file = "/tmp/fuzz_module_start_" + std::to_string(::getpid()) + ".ini";
    if (FILE* out = std::fopen(file.c_str(), "wb")) {
      std::fwrite(data, 1, size, out);
      std::fclose(out);
    }
    // The order matters: the file name is set, the settings are loaded from it, and the adapters
    // are opened with those settings.
    m.InterfaceManager->SetSettingsFileName(file);
    m.InterfaceManager->LoadAdapterSettings(m.AdapterSettings);
    m.InterfaceManager->InitAdapters(m.AdapterSettings, -1);
  }
  // The grid and the trace list stay bounded between runs.
  if (m.StatusLineCount() > 1000) m.ClearStatusGrid();
  if (m.lbDummy->Items().Count() > 1000) m.lbDummy->Items().Clear();
  return 0;
}
