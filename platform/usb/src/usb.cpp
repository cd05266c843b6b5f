// Front end of the USB layer: backend choice, overlapped bookkeeping and the blocking forms.
#include "usb/usb.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "pending.h"
#include "usb/cypress.h"
#include "win/clock.h"
#include "win/sync.h"

namespace usb {

// Forwards the USB calls to one process-wide backend and turns its asynchronous transfers into
// blocking or overlapped results. ReadPipe, WritePipe and DeviceIoControl make a PendingTransfer,
// hand it to the backend and pass the start code to Finish, which waits for the end or parks the
// transfer in the caller's Overlapped for GetOverlappedResult. CompleteTransfer stores bytes and
// error in the transfer under its lock; Collect copies them to the caller's buffer later, in the
// thread that asks for the result.
std::unique_ptr<Backend> MakeSimulatedBackend();
std::unique_ptr<Backend> MakeLibusbBackend();

Backend::~Backend() = default;

namespace {

// Held while the backend is chosen or replaced, not during calls on it, so a long transfer in one
// thread does not hold up the others.
std::mutex g_backendLock;
std::unique_ptr<Backend> g_backend;
BackendKind g_kind = BackendKind::Libusb;

// Waits for a transfer that has its own event (or none) up to ms; true when it is done.
bool WaitDone(PendingTransfer& t, DWORD ms) {
  if (IsDone(t)) return true;
  if (ms == 0) return false;
  if (t.event) {
    // The done flag decides, not the wait result: a caller's event may also be signalled by
    // something other than this transfer.
    win::WaitForSingleObject(t.event, ms);
    return IsDone(t);
  }
  const uint64_t start = win::GetTickCount64();
  // An Overlapped may come without an event, so the flag is polled with a sleep of 1 ms between
  // looks.
  while (!IsDone(t)) {
    if (ms != win::INFINITE && win::GetTickCount64() - start >= ms) return false;
    win::Sleep(1);
  }
  return true;
}

// Needs a finished transfer to give a final result. It changes nothing in the transfer, and bytes
// that arrived before an error are still copied and counted.
DWORD Collect(PendingTransfer& t, uint32_t* transferred) {
  std::lock_guard<std::mutex> lock(t.lock);
  uint32_t n = t.count;
  if (t.in && t.userBuffer) {
    // For input the stored bytes count, not t.count, and never more than the caller's buffer
    // holds: 100 bytes stored for a request of 64 give 64.
    n = std::min<uint32_t>(static_cast<uint32_t>(t.data.size()), t.requested);
    if (n) std::memcpy(t.userBuffer, t.data.data(), n);
  }
  if (transferred) *transferred = n;
  return t.error;
}

// Runs a started transfer to its end for the blocking forms: waits up to ms, else ends it as
// timed out (the backend skips transfers that are already done).
DWORD Finish(const std::shared_ptr<PendingTransfer>& t, DWORD started, Overlapped* ov,
             uint32_t* transferred, DWORD ms) {
  if (transferred) *transferred = 0;
  // The overlapped form returns at once and ignores ms; the reference in ov keeps the transfer
  // alive until its result is fetched.
  if (ov && started == kErrorIoPending) {
    ov->pending = t;
    return kErrorIoPending;
  }
  DWORD r = started;
  // A start that succeeded at once is collected directly, also with an Overlapped, whose pending
  // member is then left as it was.
  if (started == kOk) {
    r = Collect(*t, transferred);
  } else if (started == kErrorIoPending) {
    // If the backend finishes between the failed wait and this call, its result stands, because
    // CompleteTransfer ignores a second completion.
    if (!WaitDone(*t, ms)) CompleteTransfer(*t, kErrorSemTimeout, nullptr, 0);
    r = Collect(*t, transferred);
  }
  // Without an Overlapped the event was made by NewTransfer and is closed here; with one it
  // belongs to the caller and stays open.
  if (!ov) {
    win::HANDLE ev = nullptr;
    {
      std::lock_guard<std::mutex> lock(t->lock);
      std::swap(ev, t->event);
    }
    if (ev) win::CloseHandle(ev);
  }
  return r;
}

std::shared_ptr<PendingTransfer> NewTransfer(UsbHandle h, uint8_t pipe, bool in, uint32_t length,
                                             void* buffer, Overlapped* ov) {
  auto t = std::make_shared<PendingTransfer>();
  t->handle = h;
  t->pipe = pipe;
  t->in = in;
  t->requested = length;
  t->userBuffer = buffer;
  // The blocking forms get a manual-reset event, so a completion that comes before the wait starts
  // still ends that wait. A caller's event is taken as it is and may be null.
  t->event = ov ? ov->event : win::CreateEvent(nullptr, 1, 0, nullptr);
  return t;
}

}  // namespace

TransferEvent::TransferEvent(bool manualReset)
    : handle(win::CreateEvent(nullptr, manualReset ? 1 : 0, 0, nullptr)) {}

TransferEvent::~TransferEvent() { win::CloseHandle(handle); }

// Ends a transfer exactly once; whoever comes first, backend or timeout, sets the result. Input
// bytes must be passed here, since Collect counts the stored data when there is a user buffer.
void CompleteTransfer(PendingTransfer& t, DWORD error, const uint8_t* bytes, uint32_t count) {
  win::HANDLE ev = nullptr;
  {
    std::lock_guard<std::mutex> lock(t.lock);
    // A completion arriving after a timeout stops here, so it alters neither the error nor the
    // data already reported.
    if (t.done) return;
    t.done = true;
    t.error = error;
    if (bytes && count) t.data.assign(bytes, bytes + count);
    t.count = count;
    ev = t.event;
  }
  // Signalled after the lock is released, so that a woken waiter does not run straight into it in
  // IsDone.
  if (ev) win::SetEvent(ev);
}

bool IsDone(PendingTransfer& t) {
  std::lock_guard<std::mutex> lock(t.lock);
  return t.done;
}

void SelectBackend(BackendKind kind) {
  std::lock_guard<std::mutex> lock(g_backendLock);
  // Choosing the current kind again keeps the backend and its state. A real switch destroys the
  // old one, so references from CurrentBackend() and calls still running on it must have ended
  // before.
  if (g_backend && g_kind == kind) return;
  g_kind = kind;
  g_backend = kind == BackendKind::Simulated ? MakeSimulatedBackend() : MakeLibusbBackend();
}

BackendKind CurrentBackendKind() {
  // Called for its side effect: it makes the first choice if there was none, so that g_kind names
  // a backend that exists.
  CurrentBackend();
  return g_kind;
}

Backend& CurrentBackend() {
  std::lock_guard<std::mutex> lock(g_backendLock);
  if (!g_backend) {
    // The environment is read only while no backend exists, so an earlier SelectBackend takes
    // precedence. Only the exact value "sim" selects the simulation.
    const char* env = std::getenv("ORV_USB");
    g_kind = env && std::strcmp(env, "sim") == 0 ? BackendKind::Simulated : BackendKind::Libusb;
    g_backend = g_kind == BackendKind::Simulated ? MakeSimulatedBackend() : MakeLibusbBackend();
  }
  return *g_backend;
}

// Gives one spelling for braced, unbraced and lower-case input: both "ab-12" and "{AB-12}" become
// "{AB-12}".
std::string NormalizeGuid(const std::string& guid) {
  std::string s;
  for (char c : guid)
    if (c != '{' && c != '}') s += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return "{" + s + "}";
}

std::vector<std::string> ListDeviceInstanceIds() {
  return CurrentBackend().ListDeviceInstanceIds();
}

std::vector<std::string> ListInterfacePaths(const std::string& interfaceGuid) {
  return CurrentBackend().ListInterfacePaths(NormalizeGuid(interfaceGuid));
}

UsbHandle OpenDevice(const std::string& path, DWORD* error) {
  // The backend gets a local to write to, so callers may pass a null error pointer; the query
  // functions below do the same.
  DWORD e = kOk;
  const UsbHandle h = CurrentBackend().OpenDevice(path, &e);
  if (error) *error = e;
  return h;
}

bool CloseDevice(UsbHandle handle) { return CurrentBackend().CloseDevice(handle); }

bool QueryDeviceSpeed(UsbHandle handle, uint8_t* speed, DWORD* error) {
  DWORD e = kOk;
  const bool ok = CurrentBackend().QueryDeviceSpeed(handle, speed, &e);
  if (error) *error = e;
  return ok;
}

bool QueryInterfaceSettings(UsbHandle handle, uint8_t alternate, InterfaceInfo* info,
                            DWORD* error) {
  DWORD e = kOk;
  const bool ok = CurrentBackend().QueryInterfaceSettings(handle, alternate, info, &e);
  if (error) *error = e;
  return ok;
}

bool QueryPipe(UsbHandle handle, uint8_t alternate, uint8_t index, PipeInfo* info, DWORD* error) {
  DWORD e = kOk;
  const bool ok = CurrentBackend().QueryPipe(handle, alternate, index, info, &e);
  if (error) *error = e;
  return ok;
}

DWORD ReadPipe(UsbHandle handle, uint8_t pipe, void* buffer, uint32_t length, uint32_t* transferred,
               Overlapped* overlapped, DWORD timeoutMs) {
  // The buffer is filled by Collect, so in the overlapped form it must stay valid until
  // GetOverlappedResult has returned the result.
  auto t = NewTransfer(handle, pipe, true, length, buffer, overlapped);
  const DWORD r = CurrentBackend().StartTransfer(handle, pipe, true, nullptr, length, t);
  return Finish(t, r, overlapped, transferred, timeoutMs);
}

DWORD WritePipe(UsbHandle handle, uint8_t pipe, const void* data, uint32_t length,
                uint32_t* transferred, Overlapped* overlapped, DWORD timeoutMs) {
  // No user buffer is recorded for output, which makes Collect report the count given by the
  // backend.
  auto t = NewTransfer(handle, pipe, false, length, nullptr, overlapped);
  const DWORD r = CurrentBackend().StartTransfer(handle, pipe, false, data, length, t);
  return Finish(t, r, overlapped, transferred, timeoutMs);
}

DWORD GetOverlappedResult(Overlapped* overlapped, uint32_t* transferred, DWORD waitMs) {
  if (transferred) *transferred = 0;
  if (!overlapped || !overlapped->pending) return kErrorInvalidParameter;
  std::shared_ptr<PendingTransfer> t = overlapped->pending;
  // The transfer stays parked when it is not done yet, so the caller can ask again.
  if (!WaitDone(*t, waitMs)) return kErrorIoIncomplete;
  // A result can be fetched once; a second call finds nothing pending and gets
  // kErrorInvalidParameter. The local reference keeps the transfer alive for Collect.
  overlapped->pending.reset();
  return Collect(*t, transferred);
}

bool AbortPipe(UsbHandle handle, uint8_t pipe) { return CurrentBackend().AbortPipe(handle, pipe); }

std::string InstanceIdOfPath(const std::string& path) {
  std::string lower = path;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const std::string& id : ListDeviceInstanceIds()) {
    std::string form = "\\\\?\\";
    for (char c : id)
      form += c == '\\' ? '#' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // The closing separator keeps serial 5 from matching a path with serial 51.
    form += '#';
    if (lower.compare(0, form.size(), form) == 0) return id;
  }
  return {};
}

bool CancelIo(UsbHandle handle) { return CurrentBackend().AbortPipe(handle, 0xFF); }

DWORD ControlTransfer(UsbHandle handle, const ControlSetup& setup, void* data, uint16_t length,
                      uint32_t* transferred, DWORD timeoutMs) {
  uint32_t n = 0;
  const DWORD r = CurrentBackend().ControlTransfer(handle, setup, data, length, &n, timeoutMs);
  if (transferred) *transferred = n;
  return r;
}

namespace {

// The Cypress single transfer: one blocking IN transfer on the header's endpoint into the output
// buffer at the header's buffer offset, at most the header's buffer length; the output gets the
// header in front and *returned counts header and data.
DWORD SingleTransfer(UsbHandle handle, const uint8_t* header, uint32_t inLength, void* out,
                     uint32_t outLength, uint32_t* returned, DWORD timeoutMs) {
  namespace cy = usb::cypress;
  if (returned) *returned = 0;
  if (!header || inLength < cy::kHeaderBytes || !out) return kErrorInvalidParameter;
  uint32_t offset = 0, length = 0;
  std::memcpy(&offset, header + cy::kSingleBufferOffsetAt, 4);
  std::memcpy(&length, header + cy::kSingleBufferLengthAt, 4);
  const uint8_t endpoint = header[cy::kEndpointOffset];
  // The offset must lie behind the header, so that data cannot overwrite it, and within the
  // output. Together these also prove that the header fits and that the subtraction below does not
  // wrap.
  if (!IsInPipe(endpoint) || offset < cy::kHeaderBytes || offset > outLength)
    return kErrorInvalidParameter;
  // Cut to the room left: outLength 100, offset 40 and a requested length of 512 give 60.
  length = std::min(length, outLength - offset);
  auto* bytes = static_cast<uint8_t*>(out);
  // memmove because the caller may pass the same buffer as input and output.
  std::memmove(bytes, header, cy::kHeaderBytes);
  auto t = NewTransfer(handle, endpoint, true, length, bytes + offset, nullptr);
  const DWORD r = CurrentBackend().StartTransfer(handle, endpoint, true, nullptr, length, t);
  uint32_t n = 0;
  const DWORD done = Finish(t, r, nullptr, &n, timeoutMs);
  // Counts from the start of the output, so any gap between header and data is included, and a
  // failed transfer still reports the offset.
  if (returned) *returned = offset + n;
  return done;
}

}  // namespace

DWORD DeviceIoControl(UsbHandle handle, DWORD code, const void* in, uint32_t inLength, void* out,
                      uint32_t outLength, uint32_t* returned, Overlapped* overlapped,
                      DWORD timeoutMs) {
  if (code == cypress::kCySingleTransfer) {
    // The single transfer exists only in the blocking form.
    if (overlapped) return kErrorInvalidParameter;
    return SingleTransfer(handle, static_cast<const uint8_t*>(in), inLength, out, outLength,
                          returned, timeoutMs);
  }
  auto t = NewTransfer(handle, 0, true, outLength, out, overlapped);
  std::vector<uint8_t> input;
  // A null or empty input reaches the backend as an empty vector.
  if (in && inLength) {
    const auto* p = static_cast<const uint8_t*>(in);
    input.assign(p, p + inLength);
  }
  const DWORD r = CurrentBackend().IoControl(handle, code, input, out, outLength, t);
  return Finish(t, r, overlapped, returned, timeoutMs);
}

}  // namespace usb
