// The libusb backend: real devices.
//
// Interface GUIDs map to USB ids and an interface number by this table:
//   {240A3AE0-096F-4075-9C34-ADE66710C4E9}  0x16D0 / 0x0D97  interface 0  (thermocouple module)
//   {E655E440-919D-4456-97BC-F7CC9DB1884C}  0x16D0 / 0x0D7C  interface 0  (thermocouple module)
//   {6D8F0864-5440-4B58-B9B4-5F7FE434DEF3}  logger (WinUSB firmware)      interface 0
//   {AE18AA60-7F6A-11D4-97DD-00010229B959}  logger front end (Cypress)    interface 0
//   {A5DCBF10-6530-11D2-901F-00C04FB951ED}  every device of vendor 0x16D0 interface 0
// The logger's ids are a setting: ORV_USB_LOGGER_IDS="VVVV:PPPP" (hex) for the WinUSB logger and
// ORV_USB_FRONTEND_IDS for the Cypress front end; unset, no device matches them.
//
// Instance ids read "USB\VID_VVVV&PID_PPPP\<bus>-<address>", paths
// "\\?\usb#vid_vvvv&pid_pppp#<bus>-<address>#{guid}". Devices come in libusb's listing order.
//
// Access rights: the user needs read and write access to /dev/bus/usb/BBB/DDD of the device
// (a udev rule such as SUBSYSTEM=="usb", ATTR{idVendor}=="16d0", MODE="0660", GROUP="plugdev").
// Without access the device is listed but does not open (kErrorFileNotFound); when libusb cannot
// start at all nothing is listed.
//
// Errors: a device gone answers kErrorBadCommand for transfers and kErrorFileNotFound for
// queries; a refused write (stall, access) kErrorNoAccess. The Cypress driver's control codes
// (cypress.h) are served with libusb calls: endpoint count and speed from the descriptors,
// transfer sizes only remembered, bulk transfers and aborts on the header's endpoint, control
// transfers from the header's setup fields; other codes answer 1 (invalid function).
#include <libusb-1.0/libusb.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

#include "pending.h"
#include "usb/cypress.h"
#include "usb/usb.h"
#include "win/clock.h"

namespace usb {

namespace {

// Pair of USB numbers that a device descriptor must match. The zero defaults stand until a lookup
// such as GuidIds fills them in.
struct Ids {
  uint16_t vid = 0, pid = 0;
};

// The maker's vendor id: the devices listed behind the USB device class.
constexpr uint16_t kMakerVendor = 0x16D0;

// Parses two hexadecimal numbers separated by a colon: "16D0:0D97" gives vid 0x16D0 and pid
// 0x0D97. Both must convert, so an unset variable or a lone "16D0" returns false and leaves ids
// untouched. Values wider than 16 bits are cut to their low 16 bits.
bool IdsFromSetting(const char* name, Ids* ids) {
  const char* v = std::getenv(name);
  unsigned a = 0, b = 0;
  if (!v || std::sscanf(v, "%x:%x", &a, &b) != 2) return false;
  ids->vid = static_cast<uint16_t>(a);
  ids->pid = static_cast<uint16_t>(b);
  return true;
}

// The comparison is exact, so the GUID must already be in the upper-case, braced form; OpenDevice
// passes its GUID through NormalizeGuid first. For the two logger GUIDs the environment is read
// again at each call, so a changed setting takes effect at the next listing or open.
bool GuidIds(const std::string& guid, Ids* ids) {
  if (guid == "{240A3AE0-096F-4075-9C34-ADE66710C4E9}") {
    *ids = {0x16D0, 0x0D97};
    return true;
  }
  if (guid == "{E655E440-919D-4456-97BC-F7CC9DB1884C}") {
    *ids = {0x16D0, 0x0D7C};
    return true;
  }
  if (guid == "{6D8F0864-5440-4B58-B9B4-5F7FE434DEF3}")
    return IdsFromSetting("ORV_USB_LOGGER_IDS", ids);
  if (guid == "{AE18AA60-7F6A-11D4-97DD-00010229B959}")
    return IdsFromSetting("ORV_USB_FRONTEND_IDS", ids);
  return false;
}

// Bus number and device address, such as "1-5". Instance ids and interface paths both use it,
// which tells two devices with equal vendor and product ids apart.
std::string Tag(libusb_device* d) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%u-%u", libusb_get_bus_number(d), libusb_get_device_address(d));
  return buf;
}

// Record of one open handle, guarded by the backend's lock_. inFlight holds the transfers
// submitted to libusb whose callback has not yet run; the shared pointer keeps each
// PendingTransfer alive until Done takes it out. gone is set when a transfer ends with "no device"
// and is not reset, so later calls on the handle fail at once in Dev.
struct Open {
  libusb_device_handle* dev = nullptr;
  std::map<libusb_transfer*, std::shared_ptr<PendingTransfer>> inFlight;
  bool gone = false;
};

class LibusbBackend;
// Done is a plain C callback without an object pointer, and its user_data carries the handle
// number, so it reaches the backend through this pointer. One LibusbBackend at a time is therefore
// assumed.
LibusbBackend* g_self = nullptr;

// Callers know a device by a number; open_ maps it to the libusb handle and its running transfers.
// StartTransfer submits and returns at once, the event thread drives libusb, and Done turns the
// outcome into an error code and completes the PendingTransfer. Listing and opening both walk
// libusb's device list afresh, so nothing about unopened devices is cached. lock_ guards open_ and
// transferSize_.
class LibusbBackend : public Backend {
 public:
  LibusbBackend() {
    g_self = this;
    // A null ctx_ marks a failed start. EachDevice then visits nothing, so the lists are empty, no
    // open succeeds and the event thread is never started.
    if (libusb_init(&ctx_) != 0) ctx_ = nullptr;
  }
  ~LibusbBackend() override {
    // The event thread has to end before the handles are closed and the context is freed, because
    // it works on ctx_ and may be inside Done. The join takes at most about one round of
    // EventLoop's 50 ms wait, plus any callback then running.
    running_ = false;
    if (events_.joinable()) events_.join();
    for (auto& [h, o] : open_)
      if (o.dev) libusb_close(o.dev);
    if (ctx_) libusb_exit(ctx_);
    g_self = nullptr;
  }

  // Calls f for each device whose descriptor can be read; the others are skipped silently. The
  // device pointer is good only during the call, because the list is freed with its references
  // dropped afterwards. Code that needs the device longer must open it, as OpenDevice does, since
  // an open handle holds its own reference.
  template <class F>
  void EachDevice(F f) {
    if (!ctx_) return;
    libusb_device** list = nullptr;
    const ssize_t n = libusb_get_device_list(ctx_, &list);
    for (ssize_t i = 0; i < n; ++i) {
      libusb_device_descriptor desc{};
      if (libusb_get_device_descriptor(list[i], &desc) == 0) f(list[i], desc);
    }
    // A negative count means libusb failed and made no list, so there is nothing to free.
    if (n >= 0) libusb_free_device_list(list, 1);
  }

  std::vector<std::string> ListDeviceInstanceIds() override {
    std::vector<std::string> ids;
    EachDevice([&](libusb_device* d, const libusb_device_descriptor& desc) {
      char buf[64];
      std::snprintf(buf, sizeof buf, "USB\\VID_%04X&PID_%04X\\", desc.idVendor, desc.idProduct);
      ids.push_back(buf + Tag(d));
    });
    return ids;
  }

  static std::string Path(const Ids& ids, libusb_device* d, const std::string& guid) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "\\\\?\\usb#vid_%04x&pid_%04x#", ids.vid, ids.pid);
    std::string g = guid;
    for (char& c : g) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return buf + Tag(d) + "#" + g;
  }

  std::vector<std::string> ListInterfacePaths(const std::string& guid) override {
    std::vector<std::string> paths;
    // The device class GUID has no single id pair; each of the maker's devices contributes a path
    // with its own product id.
    if (guid == kUsbDeviceClassGuid) {
      EachDevice([&](libusb_device* d, const libusb_device_descriptor& desc) {
        if (desc.idVendor == kMakerVendor)
          paths.push_back(Path({desc.idVendor, desc.idProduct}, d, guid));
      });
      return paths;
    }
    Ids ids;
    if (!GuidIds(guid, &ids)) return paths;
    EachDevice([&](libusb_device* d, const libusb_device_descriptor& desc) {
      if (desc.idVendor == ids.vid && desc.idProduct == ids.pid)
        paths.push_back(Path(ids, d, guid));
    });
    return paths;
  }

  // The GUID after the last '#' selects the ids, then the present devices are searched for one
  // whose rebuilt path equals the argument exactly, letter case included. The error starts as
  // kErrorFileNotFound and becomes kOk only after interface 0 is claimed, so each early return
  // reports "not found".
  UsbHandle OpenDevice(const std::string& path, DWORD* error) override {
    *error = kErrorFileNotFound;
    const auto cut = path.rfind('#');
    if (cut == std::string::npos) return kNoHandle;
    const std::string guid = NormalizeGuid(path.substr(cut + 1));
    Ids ids;
    const bool anyDevice = guid == kUsbDeviceClassGuid;
    if (!anyDevice && !GuidIds(guid, &ids)) return kNoHandle;
    libusb_device_handle* found = nullptr;
    EachDevice([&](libusb_device* d, const libusb_device_descriptor& desc) {
      // With the device class GUID the expected ids follow the device being visited, so the id
      // test below passes for any of the maker's devices and the path comparison alone decides.
      if (anyDevice && desc.idVendor == kMakerVendor) ids = {desc.idVendor, desc.idProduct};
      if (found || desc.idVendor != ids.vid || desc.idProduct != ids.pid) return;
      if (Path(ids, d, guid) != path) return;
      libusb_device_handle* h = nullptr;
      if (libusb_open(d, &h) != 0) return;
      // Has to come before the claim: it lets libusb detach a kernel driver that is bound to the
      // interface, which would otherwise make the claim fail.
      libusb_set_auto_detach_kernel_driver(h, 1);
      if (libusb_claim_interface(h, 0) != 0) {
        libusb_close(h);
        return;
      }
      found = h;
    });
    if (!found) return kNoHandle;
    std::lock_guard<std::mutex> g(lock_);
    // Handle numbers count upwards and are not handed out again after a close, so a stale number
    // is not found in open_ instead of reaching another device.
    const UsbHandle h = next_++;
    open_[h].dev = found;
    *error = kOk;
    // The event thread starts with the first successful open and then serves all handles until the
    // destructor. Without it no submitted transfer would ever reach Done.
    if (!events_.joinable()) {
      running_ = true;
      events_ = std::thread([this] { EventLoop(); });
    }
    return h;
  }

  bool CloseDevice(UsbHandle h) override {
    libusb_device_handle* dev = nullptr;
    {
      std::lock_guard<std::mutex> g(lock_);
      auto it = open_.find(h);
      if (it == open_.end()) return false;
      for (auto& [t, p] : it->second.inFlight) libusb_cancel_transfer(t);
      dev = it->second.dev;
    }
    // Cancelled transfers finish in the event thread before the handle goes.
    for (int i = 0; i < 100; ++i) {
      {
        std::lock_guard<std::mutex> g(lock_);
        if (open_[h].inFlight.empty()) break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::lock_guard<std::mutex> g(lock_);
    libusb_release_interface(dev, 0);
    libusb_close(dev);
    open_.erase(h);
    return true;
  }

  // Turns a handle number into the libusb handle. An unknown number gives kErrorInvalidHandle; for
  // a device known to be gone the caller chooses the code, since transfers and queries report that
  // case differently.
  libusb_device_handle* Dev(UsbHandle h, DWORD* error, DWORD goneError) {
    std::lock_guard<std::mutex> g(lock_);
    auto it = open_.find(h);
    if (it == open_.end()) {
      *error = kErrorInvalidHandle;
      return nullptr;
    }
    if (it->second.gone) {
      *error = goneError;
      return nullptr;
    }
    return it->second.dev;
  }

  bool QueryDeviceSpeed(UsbHandle h, uint8_t* speed, DWORD* error) override {
    auto* dev = Dev(h, error, kErrorFileNotFound);
    if (!dev) return false;
    const int s = libusb_get_device_speed(libusb_get_device(dev));
    *speed = s >= LIBUSB_SPEED_HIGH ? kHighSpeed : kFullSpeed;
    return true;
  }

  // On true the caller owns *cfg and must free it, and *alt points into it, so alt must not be
  // used after the free. On false nothing is left to free. An alternate past the last setting
  // gives kErrorNoMoreItems, which lets a caller count upwards until the end.
  bool Descriptor(UsbHandle h, uint8_t alternate, DWORD* error,
                  const libusb_interface_descriptor** alt, libusb_config_descriptor** cfg) {
    auto* dev = Dev(h, error, kErrorFileNotFound);
    if (!dev) return false;
    if (libusb_get_active_config_descriptor(libusb_get_device(dev), cfg) != 0) {
      *error = kErrorFileNotFound;
      return false;
    }
    if ((*cfg)->bNumInterfaces < 1 || alternate >= (*cfg)->interface[0].num_altsetting) {
      libusb_free_config_descriptor(*cfg);
      *error = kErrorNoMoreItems;
      return false;
    }
    *alt = &(*cfg)->interface[0].altsetting[alternate];
    return true;
  }

  bool QueryInterfaceSettings(UsbHandle h, uint8_t alternate, InterfaceInfo* info,
                              DWORD* error) override {
    const libusb_interface_descriptor* alt = nullptr;
    libusb_config_descriptor* cfg = nullptr;
    if (!Descriptor(h, alternate, error, &alt, &cfg)) return false;
    info->number = alt->bInterfaceNumber;
    info->alternateSetting = alt->bAlternateSetting;
    info->endpointCount = alt->bNumEndpoints;
    libusb_free_config_descriptor(cfg);
    return true;
  }

  bool QueryPipe(UsbHandle h, uint8_t alternate, uint8_t index, PipeInfo* info,
                 DWORD* error) override {
    const libusb_interface_descriptor* alt = nullptr;
    libusb_config_descriptor* cfg = nullptr;
    if (!Descriptor(h, alternate, error, &alt, &cfg)) return false;
    const bool ok = index < alt->bNumEndpoints;
    if (ok) {
      const auto& ep = alt->endpoint[index];
      info->id = ep.bEndpointAddress;
      // The low two bits of bmAttributes hold the transfer type: 0 control, 1 isochronous, 2 bulk,
      // 3 interrupt. For 0x03 the result is 3; the higher bits describe isochronous details and
      // are masked off.
      info->type = static_cast<PipeType>(ep.bmAttributes & 3);
      info->maximumPacketSize = ep.wMaxPacketSize;
    } else {
      *error = kErrorNoMoreItems;
    }
    libusb_free_config_descriptor(cfg);
    return ok;
  }

  // Runs on whichever thread is handling libusb events and ends one transfer. Under the lock it
  // takes the PendingTransfer out of inFlight, then completes it with the lock released. The
  // buffer and the libusb_transfer made by StartTransfer are freed here even when no record is
  // found.
  static void LIBUSB_CALL Done(libusb_transfer* t) {
    std::shared_ptr<PendingTransfer> p;
    UsbHandle h = static_cast<UsbHandle>(reinterpret_cast<uintptr_t>(t->user_data));
    {
      std::lock_guard<std::mutex> g(g_self->lock_);
      auto it = g_self->open_.find(h);
      if (it != g_self->open_.end()) {
        auto f = it->second.inFlight.find(t);
        if (f != it->second.inFlight.end()) {
          p = f->second;
          it->second.inFlight.erase(f);
        }
        if (t->status == LIBUSB_TRANSFER_NO_DEVICE) it->second.gone = true;
      }
    }
    if (p) {
      DWORD e = kOk;
      switch (t->status) {
        case LIBUSB_TRANSFER_COMPLETED:
          break;
        case LIBUSB_TRANSFER_CANCELLED:
          e = kErrorOperationAborted;
          break;
        case LIBUSB_TRANSFER_NO_DEVICE:
          e = kErrorBadCommand;
          break;
        case LIBUSB_TRANSFER_STALL:
          // A stalled write means that the device refused it, hence "no access"; a stalled read is
          // a general failure. StartTransfer makes the same distinction when a submit fails.
          e = p->in ? kErrorGenFailure : kErrorNoAccess;
          break;
        default:
          e = kErrorGenFailure;
          break;
      }
      // The count is passed on with every status, so bytes that moved before a cancel or an error
      // are still reported.
      const uint32_t n = static_cast<uint32_t>(t->actual_length);
      CompleteTransfer(*p, e, p->in ? t->buffer : nullptr, n);
    }
    delete[] t->buffer;
    libusb_free_transfer(t);
  }

  // Returns kErrorIoPending once libusb has the transfer; p is then completed later by Done. Any
  // other result means that nothing was started and p stays untouched. The data is copied, so the
  // caller's write buffer is free again on return.
  DWORD StartTransfer(UsbHandle h, uint8_t pipe, bool in, const void* data, uint32_t length,
                      const std::shared_ptr<PendingTransfer>& p) override {
    DWORD error = kOk;
    auto* dev = Dev(h, &error, kErrorBadCommand);
    if (!dev) return error;
    libusb_transfer* t = libusb_alloc_transfer(0);
    auto* buf = new unsigned char[length ? length : 1];
    if (!in && length) std::memcpy(buf, data, length);
    // The final 0 means no timeout: the transfer runs until it completes, fails or is cancelled by
    // AbortPipe or CloseDevice.
    libusb_fill_bulk_transfer(t, dev, pipe, buf, static_cast<int>(length), Done,
                              reinterpret_cast<void*>(static_cast<uintptr_t>(h)), 0);
    // Held across both the submit and the entry in inFlight. A fast transfer could otherwise reach
    // Done first, which would find no record and leave p uncompleted.
    std::lock_guard<std::mutex> g(lock_);
    const int r = libusb_submit_transfer(t);
    if (r != 0) {
      delete[] buf;
      libusb_free_transfer(t);
      return r == LIBUSB_ERROR_NO_DEVICE ? kErrorBadCommand
                                         : (in ? kErrorGenFailure : kErrorNoAccess);
    }
    open_[h].inFlight[t] = p;
    return kErrorIoPending;
  }

  // Cancelling is only a request: each transfer stays in inFlight until Done reports it, normally
  // with kErrorOperationAborted. Pipe 0xFF stands for every pipe. True means that the handle
  // exists, even when nothing was running.
  bool AbortPipe(UsbHandle h, uint8_t pipe) override {
    std::lock_guard<std::mutex> g(lock_);
    auto it = open_.find(h);
    if (it == open_.end()) return false;
    for (auto& [t, p] : it->second.inFlight)
      if (pipe == 0xFF || t->endpoint == pipe) libusb_cancel_transfer(t);
    return true;
  }

  DWORD ControlTransfer(UsbHandle h, const ControlSetup& s, void* data, uint16_t length,
                        uint32_t* transferred, DWORD timeoutMs) override {
    DWORD error = kOk;
    auto* dev = Dev(h, &error, kErrorBadCommand);
    if (!dev) return error;
    win::OutsideClockScope outside;
    const int r = libusb_control_transfer(dev, s.requestType, s.request, s.value, s.index,
                                          static_cast<unsigned char*>(data), length, timeoutMs);
    if (r < 0) return r == LIBUSB_ERROR_NO_DEVICE ? kErrorBadCommand : kErrorGenFailure;
    *transferred = static_cast<uint32_t>(r);
    return kOk;
  }

  // The Cypress driver's codes, served with libusb calls on interface 0.
  DWORD IoControl(UsbHandle h, DWORD code, const std::vector<uint8_t>& in, const void* outData,
                  uint32_t outLength, const std::shared_ptr<PendingTransfer>& p) override {
    namespace cy = usb::cypress;
    // Completes p at once with the given bytes, cut to the caller's output length: a 4-byte answer
    // for a 1-byte buffer delivers the first byte.
    const auto answer = [&](const std::vector<uint8_t>& bytes) {
      const uint32_t n = std::min<uint32_t>(static_cast<uint32_t>(bytes.size()), outLength);
      CompleteTransfer(*p, kOk, bytes.data(), n);
      return kOk;
    };
    DWORD error = kOk;
    switch (code) {
      case cy::kCyBulkTransfer:
        if (in.size() < cy::kHeaderBytes) return kErrorInvalidParameter;
        // The direction comes from the endpoint address in the header, not from the caller. Done
        // uses p->in to pick the error code and to decide whether bytes are kept, so it must be
        // right before the submit.
        if (!IsInPipe(in[cy::kEndpointOffset])) p->in = false;
        return StartTransfer(h, in[cy::kEndpointOffset], IsInPipe(in[cy::kEndpointOffset]), outData,
                             outLength, p);
      case cy::kCyAbortPipe:
        if (in.empty()) return kErrorInvalidParameter;
        return AbortPipe(h, in[0]) ? kOk : kErrorInvalidHandle;
      case cy::kCyEndpointCount: {
        InterfaceInfo info;
        if (!QueryInterfaceSettings(h, 0, &info, &error)) return error;
        return answer({info.endpointCount});
      }
      case cy::kCySpeed: {
        uint8_t speed = 0;
        if (!QueryDeviceSpeed(h, &speed, &error)) return error;
        return answer({speed == kHighSpeed ? cy::kCySpeedHigh : cy::kCySpeedFull, 0, 0, 0});
      }
      case cy::kCySetTransferSize:
        // libusb splits transfers itself: the size is only remembered for the read-back.
        if (in.size() < 5) return kErrorInvalidParameter;
        {
          std::lock_guard<std::mutex> g(lock_);
          transferSize_[in[0]] = in;
        }
        return answer({});
      case cy::kCyGetTransferSize: {
        if (in.empty()) return kErrorInvalidParameter;
        std::lock_guard<std::mutex> g(lock_);
        auto it = transferSize_.find(in[0]);
        // An endpoint whose size was never set answers its own number and four zero bytes. Stored
        // entries have at least five bytes, since shorter input is refused when setting, so
        // reading five below stays in bounds.
        std::vector<uint8_t> b =
            it == transferSize_.end() ? std::vector<uint8_t>{in[0], 0, 0, 0, 0} : it->second;
        CompleteTransfer(*p, kOk, b.data(), std::min<uint32_t>(5, outLength));
        return kOk;
      }
      case cy::kCyControlTransfer: {
        if (in.size() < cy::kHeaderBytes) return kErrorInvalidParameter;
        // Low byte first: in[6] = 0x40 and in[7] = 0x01 give 320 data bytes, which must follow the
        // header in the input or the request is refused.
        const uint16_t n = static_cast<uint16_t>(in[6] | in[7] << 8);
        if (in.size() < cy::kHeaderBytes + n) return kErrorInvalidParameter;
        ControlSetup s{in[0], in[1], static_cast<uint16_t>(in[2] | in[3] << 8),
                       static_cast<uint16_t>(in[4] | in[5] << 8)};
        // A writable copy of header and data. The transfer reads or fills the part behind the
        // header in place, so the answer carries both, in the layout of the request.
        std::vector<uint8_t> buf(in.begin(), in.end());
        uint32_t moved = 0;
        const DWORD r =
            ControlTransfer(h, s, buf.data() + cy::kHeaderBytes, n, &moved, in[8] | in[9] << 8);
        if (r != kOk) return r;
        return answer(buf);
      }
      default:
        return 1;  // invalid function
    }
  }

 private:
  // The wait ends after at most 50 ms (50000 microseconds) even without events, so that a cleared
  // running_ is noticed soon.
  void EventLoop() {
    win::OutsideClockScope outside;
    while (running_) {
      timeval tv{0, 50000};
      libusb_handle_events_timeout_completed(ctx_, &tv, nullptr);
    }
  }

  libusb_context* ctx_ = nullptr;
  std::mutex lock_;
  std::map<UsbHandle, Open> open_;
  std::map<uint8_t, std::vector<uint8_t>> transferSize_;
  UsbHandle next_ = 0x1000;
  std::atomic<bool> running_{false};
  std::thread events_;
};

}  // namespace

std::unique_ptr<Backend> MakeLibusbBackend() { return std::make_unique<LibusbBackend>(); }

}  // namespace usb
