// Attach and detach, and the form's lifetime.
#include "LibraryFrame.h"

#include <memory>
#include <string>

#include "SevrikLink.h"
#include "win/hooks.h"
#include "win/library.h"

namespace halcomb {
namespace {

TFormSerialCommunication* g_form = nullptr;
std::vector<TStartTVRec> g_traceStart;
win::HMODULE g_sevrik = nullptr;

// The driver file beside this library; the host's loaded instance when it has one.
bool AttachSevrik() {
  static const char kMarker = 0;
  g_sevrik = win::LoadLibraryFrom("Sevrik", &kMarker);
  std::string error;
  if (!g_sevrik) {
    error = "Sevrik.so: library not found";
  } else {
    error = BindSevrik(g_sevrik);
  }
  if (error.empty()) return true;
  // As the system loader reports a missing import: the load fails with a box naming it.
  win::MessageBox(nullptr, error.c_str(), "Halcomb.so - Entry Point Not Found",
                  win::MB_OK | win::MB_ICONERROR);
  if (g_sevrik) win::FreeLibrary(g_sevrik);
  g_sevrik = nullptr;
  return false;
}

void DetachSevrik() {
  UnbindSevrik();
  if (g_sevrik) win::FreeLibrary(g_sevrik);
  g_sevrik = nullptr;
}

}  // namespace

TFormSerialCommunication& Form() {
  if (!g_form) g_form = vcl::TCustomForm::Create<TFormSerialCommunication>(nullptr);
  return *g_form;
}

TFormSerialCommunication* ExistingForm() { return g_form; }

void DestroyForm() {
  TFormSerialCommunication* f = g_form;
  g_form = nullptr;
  delete f;
}

std::vector<TStartTVRec>& TraceStartRecords() { return g_traceStart; }

}  // namespace halcomb

extern "C" WIN_DLL_EXPORT win::BOOL DllMain(win::HMODULE, win::DWORD reason, void* reserved) {
  using namespace halcomb;
  try {
    if (reason == win::DLL_PROCESS_ATTACH) {
      SetAfterCreateHook({});
      g_traceStart.clear();
      return AttachSevrik() ? 1 : 0;
    }
    if (reason == win::DLL_PROCESS_DETACH && !reserved) {
      DestroyForm();
      g_traceStart.clear();
      g_traceStart.shrink_to_fit();
      DetachSevrik();
    }
  } catch (...) {
    return 0;
  }
  return 1;
}
