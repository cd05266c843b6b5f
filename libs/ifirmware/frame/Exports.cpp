// Yarrin's exports and its library entry: the tick thread that plays the device's 1 ms
// timer interrupt runs from attach to detach.
#define YARRIN_DECLARE_EXPORTS
#include "Yarrin.h"

#include <atomic>
#include <cstdio>
#include <string>

#include "adapters/Adapters.h"
#include "frame/Device.h"
#include "frame/Session.h"
#include "hw/PagedMemory.h"
#include "hw/Registers.h"
#include "win/clock.h"
#include "win/library.h"
#include "win/sync.h"
#include "win/threads.h"

#define YARRIN_API extern "C" WIN_DLL_EXPORT

namespace {

std::atomic<bool> gStopTicks{false};
win::HANDLE gTickThread = nullptr;

win::DWORD TickThread(void*) {
  while (!gStopTicks.load()) {
    yarrin::TimerTick();
    win::Sleep(1);
  }
  return 0;
}

// Yarrin's folder, from the file the loader mapped.
std::string OwnFolder(win::HMODULE module) {
  char path[4096] = {};
  const win::DWORD n = win::GetModuleFileName(module, path, sizeof path);
  std::string p(path, n < sizeof path ? n : 0);
  const size_t slash = p.find_last_of('/');
  return slash == std::string::npos ? std::string(".") : p.substr(0, slash);
}

// Kvaser's library is linked at build time: without it (or one of its names) the load fails.
bool Attach(win::HMODULE module) {
  const std::string folder = OwnFolder(module);
  yarrin::SetAdapterLibraryFolder(folder);
  const std::string missing = yarrin::BindKvaserLibrary(folder);
  if (!missing.empty()) {
    std::fprintf(stderr, "Yarrin.so: %s\n", missing.c_str());
    return false;
  }
  yarrin::ResetRegisters();
  yarrin::ResetDevice();
  yarrin::AttachLibrary();
  static yarrin::PageStore pages;
  yarrin::EraseStore(pages);
  yarrin::SetPageStore(&pages);
  gStopTicks.store(false);
  gTickThread = win::CreateThread(nullptr, 0, TickThread, nullptr, 0, nullptr);
  yarrin::Dev().tickThread.store(gTickThread != nullptr);
  return true;
}

// A session still open gives its adapter back (the channel would stay held for the rest of the
// process); the tick thread must end before the library's code is unmapped.
void Detach() {
  yarrin::EndDeviceSession();
  yarrin::UnbindKvaserLibrary();
  if (!gTickThread) return;
  gStopTicks.store(true);
  win::WaitForSingleObject(gTickThread, win::INFINITE);
  win::CloseHandle(gTickThread);
  gTickThread = nullptr;
  yarrin::Dev().tickThread.store(false);
}

}  // namespace

extern "C" WIN_DLL_EXPORT win::BOOL DllMain(win::HMODULE module, win::DWORD reason,
                                            void* reserved) {
  if (reason == win::DLL_PROCESS_ATTACH) {
    if (!Attach(module)) return 0;
  } else if (reason == win::DLL_PROCESS_DETACH && !reserved) {
    Detach();
  }
  return 1;
}

YARRIN_API int32_t Init_Device_Dll(const FirmwareSessionRecord* session) {
  return yarrin::InitDeviceDll(session);
}

YARRIN_API void WriteData(int32_t count, uint8_t* bytes) { yarrin::WriteHostBytes(count, bytes); }

YARRIN_API int32_t ReadData(uint16_t timeoutTicks, uint8_t* length, uint8_t** reply) {
  return yarrin::ReadHostReply(timeoutTicks, length, reply);
}

YARRIN_API void EndSession() { yarrin::EndDeviceSession(); }

YARRIN_API char* GetDllVersion(char* buffer) { return yarrin::CopyVersion(buffer); }

YARRIN_API int32_t Init_Vector_Card_Diagnostic_Session(VectorCardSessionRecord record) {
  return yarrin::InitDiagnosticSession(record);
}
