// The simulated backend: devices plugged by tests, transfers queued per pipe.
#include "usb/sim.h"

#include <algorithm>
#include <cctype>
#include <deque>
#include <map>

#include "pending.h"
#include "usb/cypress.h"
#include "win/clock.h"
#include "win/sync.h"
#include "win/threads.h"

namespace usb::sim {

// State behind a Device, guarded by its own lock. queued holds chunks that were sent while no read
// was waiting, and reads holds the reads waiting on each pipe, oldest first. The shared pointer to
// it in each OpenRecord lets a handle be checked and closed even after the Device object is gone.
struct Device::Impl {
  mutable std::mutex lock;
  uint8_t speed = kHighSpeed;
  std::vector<PipeInfo> endpoints;
  bool plugged = false;
  uint32_t plugCount = 0;  // handles opened under an earlier plug are dead
  std::map<uint8_t, std::deque<std::vector<uint8_t>>> queued;
  std::map<uint8_t, std::deque<std::shared_ptr<PendingTransfer>>> reads;
  std::vector<std::shared_ptr<PendingTransfer>> others;  // pending writes
};

namespace {

// What a handle remembers. The weak pointer keeps an open handle from prolonging the device's
// life, and plugCount is the device's count at the time of opening, which Live compares with the
// present one.
struct OpenRecord {
  std::weak_ptr<Device> device;
  std::shared_ptr<Device::Impl> impl;
  uint32_t plugCount = 0;
};

// A dead handle gives a null device; the entry is still made, with an empty instance id, so the
// log also shows calls that failed.
LogEntry Entry(LogEntry::Kind kind, const std::shared_ptr<Device>& d, uint8_t pipe) {
  LogEntry e{};
  e.kind = kind;
  if (d) e.instanceId = d->InstanceId();
  e.pipe = pipe;
  return e;
}

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Device path in the form Windows gives interface paths: "\\?\usb#vid_16d0&pid_0d97#serial#{guid}".
std::string PathOf(const Device& d, const std::string& guid) {
  std::string id = Lower(d.InstanceId());
  std::replace(id.begin(), id.end(), '\\', '#');
  return "\\\\?\\" + id + "#" + Lower(guid);
}

// The interfaces a device offers: its own and the USB device class.
std::vector<std::string> GuidsOf(const Device& d) {
  std::vector<std::string> g = d.InterfaceGuids();
  g.push_back(kUsbDeviceClassGuid);
  return g;
}

}  // namespace

class SimBackend;

namespace {
SimBackend* g_sim = nullptr;
}

// Handles map to devices through OpenRecord, and each call first asks Live whether the handle
// still belongs to the current plug. Transfers then meet the device's state: a read takes queued
// bytes or waits for Device::Send, a write goes to OnWrite. The backend's lock guards its own
// lists and is taken before a device's lock when both are needed; the device's virtual handlers
// and CompleteTransfer are called with neither held.
class SimBackend : public Backend {
 public:
  SimBackend() { g_sim = this; }
  ~SimBackend() override {
    // The check keeps an older backend, destroyed after a newer one was made, from clearing the
    // newer one's pointer.
    if (g_sim == this) g_sim = nullptr;
  }

  std::mutex lock;
  std::vector<std::shared_ptr<Device>> devices;  // in plug order
  std::map<UsbHandle, OpenRecord> handles;
  UsbHandle nextHandle = 0x1000;
  std::vector<LogEntry> log;
  std::vector<win::HANDLE> deliveries;

  void AddLog(LogEntry e) {
    std::lock_guard<std::mutex> g(lock);
    log.push_back(std::move(e));
  }

  // The device behind a live handle, null when the handle is unknown or its plug ended.
  std::shared_ptr<Device> Live(UsbHandle h, DWORD* error) {
    std::lock_guard<std::mutex> g(lock);
    auto it = handles.find(h);
    if (it == handles.end()) {
      if (error) *error = kErrorInvalidHandle;
      return nullptr;
    }
    // The Device may have been destroyed while the handle stayed open; d is then null and the
    // handle counts as unplugged. The record's own impl pointer keeps the lock taken next valid.
    auto d = it->second.device.lock();
    std::lock_guard<std::mutex> dg(it->second.impl->lock);
    if (!d || !it->second.impl->plugged || it->second.impl->plugCount != it->second.plugCount) {
      // Back under a new plug: the old handle names a device file that no longer exists.
      const bool back = d && it->second.impl->plugged;
      if (error) *error = back ? kErrorFileNotFound : kErrorBadCommand;
      return nullptr;
    }
    return d;
  }

  std::vector<std::string> ListDeviceInstanceIds() override {
    std::lock_guard<std::mutex> g(lock);
    std::vector<std::string> ids;
    for (auto& d : devices) ids.push_back(d->InstanceId());
    return ids;
  }

  std::vector<std::string> ListInterfacePaths(const std::string& guidUpper) override {
    std::lock_guard<std::mutex> g(lock);
    std::vector<std::string> paths;
    // Both the stored GUID and the requested one are compared in normalized form, so a device may
    // declare its GUIDs in any form that NormalizeGuid accepts. Paths follow plug order.
    for (auto& d : devices)
      for (auto& guid : GuidsOf(*d))
        if (NormalizeGuid(guid) == guidUpper) paths.push_back(PathOf(*d, guidUpper));
    return paths;
  }

  // Both sides are lower-cased, so the path matches in any letter case. The same device can be
  // opened several times; each open gets its own number and record.
  UsbHandle OpenDevice(const std::string& path, DWORD* error) override {
    std::lock_guard<std::mutex> g(lock);
    for (auto& d : devices)
      for (auto& guid : GuidsOf(*d))
        if (Lower(path) == PathOf(*d, NormalizeGuid(guid))) {
          const UsbHandle h = nextHandle++;
          std::lock_guard<std::mutex> dg(d->impl_->lock);
          // The present plugCount is stored under the device's lock; it ties the handle to this
          // plug only.
          handles[h] = OpenRecord{d, d->impl_, d->impl_->plugCount};
          *error = kOk;
          return h;
        }
    *error = kErrorFileNotFound;
    return kNoHandle;
  }

  // Works for dead handles too, since it needs only the record's impl. The record goes first and
  // the waiting transfers end afterwards without the backend's lock; transfers of other handles on
  // the same device go on.
  bool CloseDevice(UsbHandle h) override {
    std::shared_ptr<Device::Impl> impl;
    {
      std::lock_guard<std::mutex> g(lock);
      auto it = handles.find(h);
      if (it == handles.end()) return false;
      impl = it->second.impl;
      handles.erase(it);
    }
    EndPending(*impl, h, 0xFF, kErrorOperationAborted);
    return true;
  }

  bool QueryDeviceSpeed(UsbHandle h, uint8_t* speed, DWORD* error) override {
    auto d = Live(h, error);
    if (!d) {
      // Live reports an unplugged device with the transfer code. Queries answer "file not found"
      // for it, as the libusb backend does, so the code is exchanged here and in the two queries
      // below.
      if (*error == kErrorBadCommand) *error = kErrorFileNotFound;
      return false;
    }
    *speed = d->Speed();
    return true;
  }

  bool QueryInterfaceSettings(UsbHandle h, uint8_t alternate, InterfaceInfo* info,
                              DWORD* error) override {
    auto d = Live(h, error);
    if (!d) {
      if (*error == kErrorBadCommand) *error = kErrorFileNotFound;
      return false;
    }
    // A simulated device has a single interface with only alternate setting 0; a higher number
    // ends the enumeration with kErrorNoMoreItems.
    if (alternate != 0) {
      *error = kErrorNoMoreItems;
      return false;
    }
    info->number = 0;
    info->alternateSetting = 0;
    info->endpointCount = static_cast<uint8_t>(d->Endpoints().size());
    return true;
  }

  bool QueryPipe(UsbHandle h, uint8_t alternate, uint8_t index, PipeInfo* info,
                 DWORD* error) override {
    auto d = Live(h, error);
    if (!d) {
      if (*error == kErrorBadCommand) *error = kErrorFileNotFound;
      return false;
    }
    const auto eps = d->Endpoints();
    if (alternate != 0 || index >= eps.size()) {
      *error = kErrorNoMoreItems;
      return false;
    }
    *info = eps[index];
    return true;
  }

  // The call is logged before the handle check can end it, so refused calls appear in the log as
  // well. A result of kOk means that the transfer is already completed, kErrorIoPending that it
  // waits in reads or others, and anything else that it was not started.
  DWORD StartTransfer(UsbHandle h, uint8_t pipe, bool in, const void* data, uint32_t length,
                      const std::shared_ptr<PendingTransfer>& t) override {
    DWORD error = kOk;
    auto d = Live(h, &error);
    LogEntry e = Entry(in ? LogEntry::Read : LogEntry::Write, d, pipe);
    e.length = length;
    if (!in && data) {
      const auto* p = static_cast<const uint8_t*>(data);
      e.bytes.assign(p, p + length);
    }
    AddLog(e);
    if (!d) return error;
    auto& impl = *d->impl_;
    if (in) {
      std::unique_lock<std::mutex> g(impl.lock);
      auto& q = impl.queued[pipe];
      if (!q.empty()) {
        auto& front = q.front();
        // A read takes bytes from one chunk only. With a chunk of 10 bytes, a read of 4 gets 4 and
        // leaves 6 at the front for the next read; a read of 64 gets just the 10. An empty chunk
        // completes a read with zero bytes.
        const uint32_t n = std::min<uint32_t>(length, static_cast<uint32_t>(front.size()));
        std::vector<uint8_t> taken(front.begin(), front.begin() + n);
        if (n < front.size())
          front.erase(front.begin(), front.begin() + n);
        else
          q.pop_front();
        g.unlock();
        CompleteTransfer(*t, kOk, taken.data(), n);
        return kOk;
      }
      // Nothing is queued, so the read waits here until Send fills it or EndPending ends it. The
      // device's lock is held from the look at the queue to this point, so a Send in between
      // cannot be missed.
      impl.reads[pipe].push_back(t);
      return kErrorIoPending;
    }
    // OnWrite runs with no lock held, so an override may call Send or other Device methods, for
    // example to queue the reply to a command.
    switch (d->OnWrite(pipe, e.bytes)) {
      case WriteOutcome::Complete:
        CompleteTransfer(*t, kOk, nullptr, length);
        return kOk;
      case WriteOutcome::Refuse:
        return kErrorNoAccess;
      case WriteOutcome::Pending: {
        std::lock_guard<std::mutex> g(impl.lock);
        // Nothing completes such a write successfully: it stays until an abort, a close or an
        // unplug ends it through EndPending.
        impl.others.push_back(t);
        return kErrorIoPending;
      }
    }
    return kErrorGenFailure;
  }

  // Completes the pending transfers of a handle (kNoHandle: of every handle) on a pipe
  // (0xFF: every pipe) with the error.
  static void EndPending(Device::Impl& impl, UsbHandle h, uint8_t pipe, DWORD error) {
    std::vector<std::shared_ptr<PendingTransfer>> ended;
    {
      std::lock_guard<std::mutex> g(impl.lock);
      auto match = [&](const std::shared_ptr<PendingTransfer>& t) {
        return (h == kNoHandle || t->handle == h) && (pipe == 0xFF || t->pipe == pipe);
      };
      for (auto& [p, q] : impl.reads)
        for (auto it = q.begin(); it != q.end();)
          if (match(*it)) {
            ended.push_back(*it);
            it = q.erase(it);
          } else {
            ++it;
          }
      for (auto it = impl.others.begin(); it != impl.others.end();)
        if (match(*it)) {
          ended.push_back(*it);
          it = impl.others.erase(it);
        } else {
          ++it;
        }
    }
    for (auto& t : ended) CompleteTransfer(*t, error, nullptr, 0);
  }

  // Pipe 0xFF ends the transfers of every pipe and is logged as Cancel, any other value as Abort.
  // Only this handle's transfers end, and the bytes queued on the pipe stay for later reads.
  bool AbortPipe(UsbHandle h, uint8_t pipe) override {
    DWORD error = kOk;
    auto d = Live(h, &error);
    AddLog(Entry(pipe == 0xFF ? LogEntry::Cancel : LogEntry::Abort, d, pipe));
    if (!d) return false;
    EndPending(*d->impl_, h, pipe, kErrorOperationAborted);
    return true;
  }

  DWORD ControlTransfer(UsbHandle h, const ControlSetup& setup, void* data, uint16_t length,
                        uint32_t* transferred, DWORD) override {
    DWORD error = kOk;
    auto d = Live(h, &error);
    LogEntry e = Entry(LogEntry::Control, d, 0);
    e.setup = setup;
    e.length = length;
    // Bit 0x80 of the request type gives the direction: 0x40 is a request to the device, whose
    // data is logged, and 0xC0 one from the device, whose data is not.
    const bool toDevice = (setup.requestType & 0x80) == 0;
    std::vector<uint8_t> bytes;
    if (toDevice && data)
      bytes.assign(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + length);
    if (toDevice) e.bytes = bytes;
    AddLog(e);
    if (!d) return error;
    // OnControl gets a buffer of the requested length filled with zeros, so a handler that writes
    // only some bytes leaves the others at zero. The count it reports is cut to the requested
    // length before the copy.
    if (!toDevice) bytes.assign(length, 0);
    const DWORD r = d->OnControl(setup, bytes, transferred);
    if (!toDevice && r == kOk && data) {
      *transferred = std::min<uint32_t>(*transferred, length);
      std::copy(bytes.begin(), bytes.begin() + *transferred, static_cast<uint8_t*>(data));
    }
    return r;
  }

  // A bulk transfer through a control code makes two log entries: this one with the code and the
  // raw header, then the Read or Write from StartTransfer. An abort goes to AbortPipe and is
  // logged there. Everything else, including a bulk request shorter than the header, is passed to
  // the device's OnIoControl.
  DWORD IoControl(UsbHandle h, DWORD code, const std::vector<uint8_t>& in, const void* outData,
                  uint32_t outLength, const std::shared_ptr<PendingTransfer>& t) override {
    namespace cy = usb::cypress;
    if (code == cy::kCyBulkTransfer && in.size() >= cy::kHeaderBytes) {
      const uint8_t ep = in[cy::kEndpointOffset];
      {
        DWORD unused = kOk;
        LogEntry e = Entry(LogEntry::IoControl, Live(h, &unused), ep);
        e.code = code;
        e.bytes = in;
        e.length = outLength;
        AddLog(e);
      }
      // The transfer belongs to the endpoint, so that an abort of that pipe ends it.
      t->pipe = ep;
      if (IsInPipe(ep)) return StartTransfer(h, ep, true, nullptr, outLength, t);
      // Changed only for writes, because a PendingTransfer starts out as a read.
      t->in = false;
      return StartTransfer(h, ep, false, outData, outLength, t);
    }
    if (code == cy::kCyAbortPipe && !in.empty())
      return AbortPipe(h, in[0]) ? kOk : kErrorBadCommand;
    DWORD error = kOk;
    auto d = Live(h, &error);
    LogEntry e = Entry(LogEntry::IoControl, d, 0);
    e.code = code;
    e.bytes = in;
    e.length = outLength;
    AddLog(e);
    if (!d) return error;
    // The handler gets a zeroed buffer of the caller's output size, and the count it returns is
    // capped to that size. On an error the code is returned and the transfer is left uncompleted.
    std::vector<uint8_t> out(outLength, 0);
    uint32_t returned = 0;
    const DWORD r = d->OnIoControl(code, in, out, &returned);
    if (r != kOk) return r;
    returned = std::min<uint32_t>(returned, outLength);
    CompleteTransfer(*t, kOk, out.data(), returned);
    return kOk;
  }

  void Plug(const std::shared_ptr<Device>& d) {
    {
      std::lock_guard<std::mutex> dg(d->impl_->lock);
      // Plugging twice does nothing, so a device is listed once and its open handles stay alive.
      // Each real plug raises plugCount, which makes the handles of earlier plugs invalid.
      if (d->impl_->plugged) return;
      d->impl_->plugged = true;
      ++d->impl_->plugCount;
    }
    std::lock_guard<std::mutex> g(lock);
    devices.push_back(d);
  }

  // Leaves the list first, so no new open can find the device, then is marked unplugged and loses
  // its queued bytes, and last all waiting transfers of all handles end with kErrorBadCommand.
  // Handles stay registered until they are closed. Speed and endpoints survive for the next plug.
  void Unplug(const std::shared_ptr<Device>& d) {
    {
      std::lock_guard<std::mutex> g(lock);
      devices.erase(std::remove(devices.begin(), devices.end(), d), devices.end());
    }
    {
      std::lock_guard<std::mutex> dg(d->impl_->lock);
      d->impl_->plugged = false;
      d->impl_->queued.clear();
    }
    EndPending(*d->impl_, kNoHandle, 0xFF, kErrorBadCommand);
  }
};

std::unique_ptr<Backend> MakeSimulatedBackendImpl() { return std::make_unique<SimBackend>(); }

namespace {
// Using anything on the simulated bus switches the program to the simulated backend. g_sim is set
// only by the SimBackend constructor, so one must exist once these two calls have returned; the
// result of CurrentBackend itself is not needed.
SimBackend& Sim() {
  SelectBackend(BackendKind::Simulated);
  CurrentBackend();
  return *g_sim;
}
}  // namespace

// --- Device ----------------------------------------------------------------------------------

Device::Device(std::string instanceId, std::vector<std::string> interfaceGuids, uint8_t speed,
               std::vector<PipeInfo> endpoints)
    : instanceId_(std::move(instanceId)),
      guids_(std::move(interfaceGuids)),
      impl_(std::make_shared<Impl>()) {
  impl_->speed = speed;
  impl_->endpoints = std::move(endpoints);
}

Device::~Device() = default;

uint8_t Device::Speed() const {
  std::lock_guard<std::mutex> g(impl_->lock);
  return impl_->speed;
}

// Returns a copy, so callers can go through it without the lock while SetEndpoints replaces the
// original.
std::vector<PipeInfo> Device::Endpoints() const {
  std::lock_guard<std::mutex> g(impl_->lock);
  return impl_->endpoints;
}

void Device::SetEndpoints(std::vector<PipeInfo> endpoints) {
  std::lock_guard<std::mutex> g(impl_->lock);
  impl_->endpoints = std::move(endpoints);
}

void Device::SetSpeed(uint8_t speed) {
  std::lock_guard<std::mutex> g(impl_->lock);
  impl_->speed = speed;
}

bool Device::Plugged() const {
  std::lock_guard<std::mutex> g(impl_->lock);
  return impl_->plugged;
}

// Delivers one chunk: to the oldest read still waiting on the pipe, or else to the queue. Bytes
// for an unplugged device are dropped.
void Device::Send(uint8_t pipe, std::vector<uint8_t> bytes) {
  std::unique_lock<std::mutex> g(impl_->lock);
  if (!impl_->plugged) return;
  auto& reads = impl_->reads[pipe];
  while (!reads.empty()) {
    auto t = reads.front();
    reads.pop_front();
    // A read that is already done is discarded, because completing it again has no effect and the
    // bytes would be lost with it.
    if (IsDone(*t)) continue;
    // With 100 bytes for a read of 64, the read completes with 64 and the other 36 go to the front
    // of the queue, where the next read on this pipe finds them.
    const uint32_t n = std::min<uint32_t>(t->requested, static_cast<uint32_t>(bytes.size()));
    std::vector<uint8_t> rest(bytes.begin() + n, bytes.end());
    if (!rest.empty()) impl_->queued[pipe].push_front(std::move(rest));
    g.unlock();
    CompleteTransfer(*t, kOk, bytes.data(), n);
    return;
  }
  impl_->queued[pipe].push_back(std::move(bytes));
}

// Sends from a separate thread after the delay and returns at once. The bytes are copied into the
// thread, so the caller's data need not last. If the device is unplugged by then, Send drops them.
void Device::SendAfter(uint8_t pipe, std::vector<uint8_t> bytes, win::DWORD delayMs) {
  Device* self = this;
  // The device object must outlive its deliveries: Bus::Reset and JoinDeliveries wait for them.
  win::HANDLE th = win::CreateThread([self, pipe, bytes, delayMs]() -> win::DWORD {
    win::Sleep(delayMs);
    self->Send(pipe, bytes);
    return 0;
  });
  auto& sim = Sim();
  std::lock_guard<std::mutex> g(sim.lock);
  // The handle is kept so that JoinDeliveries can wait for the thread and close it.
  sim.deliveries.push_back(th);
}

// Counts chunks, not bytes: one 10-byte chunk counts as 1, also after a read has taken 4 of its
// bytes.
size_t Device::Queued(uint8_t pipe) const {
  std::lock_guard<std::mutex> g(impl_->lock);
  auto it = impl_->queued.find(pipe);
  return it == impl_->queued.end() ? 0 : it->second.size();
}

void Device::ClearQueued() {
  std::lock_guard<std::mutex> g(impl_->lock);
  impl_->queued.clear();
}

WriteOutcome Device::OnWrite(uint8_t, const std::vector<uint8_t>&) {
  return WriteOutcome::Complete;
}

// By default each control request succeeds in full: data sent to the device is accepted, and a
// request for 18 bytes gets the 18 zeros that ControlTransfer prepared.
DWORD Device::OnControl(const ControlSetup&, std::vector<uint8_t>& data, uint32_t* transferred) {
  *transferred = static_cast<uint32_t>(data.size());
  return kOk;
}

DWORD Device::OnIoControl(DWORD, const std::vector<uint8_t>&, std::vector<uint8_t>&,
                          uint32_t* returned) {
  *returned = 0;
  return 1;  // invalid function: the device file knows no control codes
}

// --- Bus -------------------------------------------------------------------------------------

Bus& Bus::Instance() {
  static Bus bus;
  Sim();
  return bus;
}

void Bus::Plug(const std::shared_ptr<Device>& device) { Sim().Plug(device); }

void Bus::Unplug(const std::shared_ptr<Device>& device) { Sim().Unplug(device); }

// The endpoints change while the device is unplugged, so no live handle sees them switch. An empty
// list keeps the current ones. Handles from before answer kErrorFileNotFound afterwards and must
// be opened anew.
void Bus::Reenumerate(const std::shared_ptr<Device>& device, std::vector<PipeInfo> endpoints) {
  Sim().Unplug(device);
  if (!endpoints.empty()) device->SetEndpoints(std::move(endpoints));
  Sim().Plug(device);
}

// Waits for all deliveries scheduled so far. The list is swapped out under the lock and the
// waiting is done without it, since other backend calls need that lock in the meantime. Each
// thread handle leaves the shared list before it is closed, so it is closed only once.
void Bus::JoinDeliveries() {
  auto& sim = Sim();
  std::vector<win::HANDLE> threads;
  {
    std::lock_guard<std::mutex> g(sim.lock);
    threads.swap(sim.deliveries);
  }
  for (auto th : threads) {
    win::WaitForSingleObject(th, win::INFINITE);
    win::CloseHandle(th);
  }
}

void Bus::Reset() {
  // Comes first so that delayed sends finish while their devices are still plugged, and none
  // arrives in the middle of the clean-up.
  JoinDeliveries();
  auto& sim = Sim();
  std::vector<std::shared_ptr<Device>> devices;
  {
    std::lock_guard<std::mutex> g(sim.lock);
    // A copy is needed: Unplug takes the same lock, which is not recursive, and erases from the
    // list that would otherwise be iterated.
    devices = sim.devices;
  }
  for (auto& d : devices) sim.Unplug(d);
  ClearLog();
}

// Returns a snapshot; later calls add to the backend's log but not to the returned copy.
std::vector<LogEntry> Bus::Log() const {
  auto& sim = Sim();
  std::lock_guard<std::mutex> g(sim.lock);
  return sim.log;
}

void Bus::ClearLog() {
  auto& sim = Sim();
  std::lock_guard<std::mutex> g(sim.lock);
  sim.log.clear();
}

}  // namespace usb::sim

namespace usb {
std::unique_ptr<Backend> MakeSimulatedBackend() { return sim::MakeSimulatedBackendImpl(); }
}  // namespace usb
