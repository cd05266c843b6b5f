// Exports of the older pass-through library: one CAN channel tunnelled through one of three
// transport libraries chosen at every connect, a periodic-message thread and the start sequence
// of the interface firmware transport.
#define PIMBREL_DECLARE_EXPORTS
#include "Pimbrel.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

#include "ErrorTexts.h"
#include "Registry.h"
#include "TransportSelection.h"
#include "win/clock.h"
#include "win/hooks.h"
#include "win/library.h"
#include "win/sync.h"
#include "win/threads.h"

#define PIMBREL_EXPORT(result, name, args) extern "C" WIN_DLL_EXPORT result name args
#define PIMBREL_MARK(result, name, args) PIMBREL_EXPORT(result, name, args);
PIMBREL_EXPORTS(PIMBREL_MARK)
#undef PIMBREL_MARK

namespace pimbrel {
namespace {

// Returned to the caller and also kept in lastError, from which ErrorSlotOf finds the text; 29 has
// no slot of its own and gets the unknown-code text.
enum Status : int32_t {
  kNoError = 0,
  kInvalidChannelId = 2,
  kInvalidProtocolId = 3,
  kNullParameter = 4,
  kNotOpened = 6,
  kFailed = 7,
  kNotConnected = 8,
  kInvalidMsg = 10,
  kInvalidTimeInterval = 11,
  kExceededLimit = 12,
  kPinInvalid = 19,
  kChannelInUse = 20,
  kLibraryNotLoaded = 22,
  kStartFailed = 23,
  kVoltageIncorrect = 26,
  kErrorFileUnread = 27,
  kMessageExists = 29,
};

constexpr uint32_t kCan = 5;
constexpr size_t kReplyRoom = 1024;
constexpr size_t kMaxPeriodic = 10;
// Counts masks and patterns separately: each filter adds two entries, so the size stays even and
// 20 means ten filters.
constexpr size_t kMaxFilterEntries = 20;
constexpr uint32_t kPeriodicSendTimeout = 2000;
constexpr uint32_t kEndlessPollBound = 5000;  // polls end by then even while "more data" stays set
constexpr uint32_t kTextMost = 79;
constexpr const char* kBoxCaption = "Pimbrel";

// The last answer of the transport, kept until the next one replaces it.
struct TransportLink {
  uint8_t reply[kReplyRoom] = {};
  uint16_t length = 0;
};

struct PeriodicEntry {
  // The first 24 bytes of the PASSTHRU_MSG, DataSize among them; the thread copies them back in
  // front of the data to rebuild the message.
  uint32_t header[6];
  std::vector<uint8_t> data;  // DataSize bytes
  uint32_t interval;
  // Tick count of the last send; the 0 of a new entry makes it due at the thread's next look, once
  // the tick count has reached the interval.
  uint32_t lastSent;
  uint32_t id;
};

// The transport library's entry points, looked up once it is loaded.
struct TransportNames {
  // A name the loaded library does not export stays null, so each pointer is tested before its
  // first use.
  PimbrelUsb_SetInterface SetInterface = nullptr;
  PimbrelUsb_USBWrite USBWrite = nullptr;
  PimbrelUsb_USBRead USBRead = nullptr;
  PimbrelCard_Init Init = nullptr;
  PimbrelCard_WriteData WriteData = nullptr;
  PimbrelCard_ReadData ReadData = nullptr;
  PimbrelSerial_InitConnection InitConnection = nullptr;
  PimbrelSerial_WriteMsg WriteMsg = nullptr;
  PimbrelSerial_ReadMsg ReadMsg = nullptr;
};

class PassThruApp;

// One periodic-message thread: its own stop event, and the generation of the list it serves.
struct PeriodicWorker {
  PassThruApp* app = nullptr;
  win::HANDLE thread = nullptr;
  win::HANDLE stop = nullptr;
  uint64_t generation = 0;
};

// Holds a critical section for the enclosing scope, so early returns and exceptions release it
// too. Where both locks are held, the list lock is taken before the send lock; the reverse order
// elsewhere could deadlock.
class Lock {
 public:
  explicit Lock(win::CRITICAL_SECTION& cs) : cs_(cs) { win::EnterCriticalSection(&cs_); }
  ~Lock() { win::LeaveCriticalSection(&cs_); }
  Lock(const Lock&) = delete;
  Lock& operator=(const Lock&) = delete;

 private:
  win::CRITICAL_SECTION& cs_;
};

// Blocks the calling thread until the box is closed. It returns nothing and so stands left of a
// comma in return statements, where the status on the right becomes the result.
void Box(const char* text) { win::MessageBox(nullptr, text, kBoxCaption, win::MB_OK); }

// The library's one application object.
class PassThruApp {
 public:
  PassThruApp();
  ~PassThruApp();

  // Keeps the low byte as the last error and hands the status back, so an export can record and
  // return it in one expression; Done clears the last error the same way.
  int32_t Fail(int32_t status) {
    lastError = static_cast<uint8_t>(status);
    return status;
  }
  int32_t Done() { return Fail(kNoError); }

  bool LoadTransportLibrary();
  void ReleaseTransportLibrary();
  int32_t OpenTransport(bool* open);
  // The message's data less the dropped leading bytes, through the open transport.
  int32_t SendMessage(const uint8_t* data, uint32_t dataSize, uint32_t timeout);
  // One frame through the transport, and its answer into the link.
  int32_t Transfer(const uint8_t* frame, uint16_t length, uint32_t timeout);
  // For channel 1, with the send lock held: Transfer has already checked the link and both USB
  // entry points, which are used here without a test.
  void PollDevice(bool flag, uint32_t timeout);

  // Under the list lock: starts the thread unless one runs; hands the running one over to be
  // ended (null when none).
  void StartPeriodicThread();
  PeriodicWorker* TakePeriodicThread();
  // Outside the list lock: ends a thread handed over.
  static void EndPeriodicThread(PeriodicWorker* worker);
  void StopPeriodicThread();
  void StartInitSequence();
  void StopInitSequence();
  void Shutdown(bool unloadTransport);

  static win::DWORD PeriodicThread(void* self);
  static win::DWORD InitSequenceThread(void* self);

  // -1 while closed, otherwise the number of the transport in use, which is also the ChannelID the
  // caller receives.
  int channel = -1;
  uint8_t lastError = 0;
  uint16_t transport = 2;
  std::vector<PASSTHRU_MSG> filters;
  std::vector<PeriodicEntry> periodic;
  win::HMODULE library = nullptr;
  TransportNames names;
  std::unique_ptr<TransportLink> link;
  win::HANDLE periodicStart, sequenceStart, sequenceStop;
  PeriodicWorker* periodicWorker = nullptr;
  // Raised whenever a worker is handed over to be ended. A thread whose own copy no longer matches
  // stops serving the list, even before its stop event is set.
  uint64_t periodicGeneration = 0;
  win::HANDLE sequenceThread = nullptr;
  win::CRITICAL_SECTION listLock;  // the periodic list and its thread
  win::CRITICAL_SECTION sendLock;  // sends through the transport and the reply buffer
};

PassThruApp* g_app = nullptr;

PassThruApp::PassThruApp() : link(std::make_unique<TransportLink>()) {
  // Auto-reset events: a successful wait uses up the signal, so a thread that sees a stop has to
  // act on it at once.
  periodicStart = win::CreateEvent(nullptr, 0, 0, nullptr);
  sequenceStart = win::CreateEvent(nullptr, 0, 0, nullptr);
  sequenceStop = win::CreateEvent(nullptr, 0, 0, nullptr);
  win::InitializeCriticalSection(&listLock);
  win::InitializeCriticalSection(&sendLock);
}

PassThruApp::~PassThruApp() {
  for (auto h : {periodicStart, sequenceStart, sequenceStop}) win::CloseHandle(h);
  win::DeleteCriticalSection(&listLock);
  win::DeleteCriticalSection(&sendLock);
}

// Ends the worker threads before the link, the lists and the transport go; a send in flight
// finishes first (the send lock).
void PassThruApp::Shutdown(bool unloadTransport) {
  // Both threads take the send lock in Transfer, so waiting for them while holding it could last
  // forever.
  StopPeriodicThread();
  StopInitSequence();
  Lock send(sendLock);
  periodic.clear();
  filters.clear();
  if (unloadTransport) ReleaseTransportLibrary();
  link.reset();
}

bool PassThruApp::LoadTransportLibrary() {
  // A library already loaded is kept whatever transport is now set; ReleaseTransportLibrary has to
  // run before another can be loaded.
  if (!library) {
    static const char* const kValues[] = {"Quenby2TLibrary", "VectorCardLibrary", "RS232Library"};
    // Transport 1 reads the first name, 2 the second and 3 the third; the clamp keeps other
    // numbers inside the table, so 7 would read the third.
    const std::string path = ReadEntryValue(kValues[std::clamp<int>(transport, 1, 3) - 1]);
    if (!path.empty()) library = win::LoadLibrary(path.c_str());
    if (library) {
      names = TransportNames();
      auto find = [this](auto& slot, const char* name) {
        slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(
            win::GetProcAddress(library, name));
      };
      find(names.SetInterface, "SetInterface");
      find(names.USBWrite, "USBWrite");
      find(names.USBRead, "USBRead");
      find(names.Init, "Init_Vector_Card_Diagnostic_Session");
      find(names.WriteData, "WriteData");
      find(names.ReadData, "ReadData");
      find(names.InitConnection, "InitConnection");
      find(names.WriteMsg, "WriteMsg");
      find(names.ReadMsg, "ReadMsg");
    }
  }
  if (!library) {
    Box("Hardware DLL was not found! - from Pimbrel.dll");
    lastError = kLibraryNotLoaded;
    return false;
  }
  return true;
}

void PassThruApp::ReleaseTransportLibrary() {
  if (library) win::FreeLibrary(library);
  library = nullptr;
  // The pointers go with the library, since they would otherwise lead into unloaded code.
  names = TransportNames();
}

int32_t PassThruApp::OpenTransport(bool* open) {
  *open = false;
  switch (transport) {
    case 1: {
      LoadTransportLibrary();
      if (!library || !names.SetInterface) {
        Box("Initializing hardware Quenby fault!");
        ReleaseTransportLibrary();
        return kStartFailed;
      }
      if (names.SetInterface() == -1) {
        Box("SetInterface fault!");
        ReleaseTransportLibrary();
        return kStartFailed;
      }
      *open = true;
      return kNoError;
    }
    case 2: {
      LoadTransportLibrary();
      if (!library || !names.Init) {
        Box("Init_Vector_Card_Diagnostic_Session fault!");
        ReleaseTransportLibrary();
        return kStartFailed;
      }
      VectorCardSessionRecord record{};
      record.adapterType = 0;
      record.bitRate = 500000;
      record.vectorHardwareType = 2;
      record.flag = 1;
      record.responseId = 0x7E8;
      record.responseMask = 0x7FF;
      record.active = 1;
      names.Init(record);
      // The thread is started while the channel is still -1, which Transfer refuses; its 1500 ms
      // pause before sending gives PassThruConnect time to set the channel.
      StartInitSequence();
      *open = true;
      return kNoError;
    }
    default: {
      if (!LoadTransportLibrary()) return kLibraryNotLoaded;
      if (!names.InitConnection) return kStartFailed;
      *open = true;
      return names.InitConnection(0x7E0, 0x7E8);
    }
  }
}

int32_t PassThruApp::SendMessage(const uint8_t* data, uint32_t dataSize, uint32_t timeout) {
  // Channel 2 drops one byte more: with DataSize 6 it sends 1 byte where the others send 2.
  // Accepted sizes are thus 6 to 260 there and 5 to 259 elsewhere.
  const uint32_t drop = channel == 2 ? 5 : 4;
  // A frame carries 1 to 255 bytes after the dropped ones.
  if (dataSize <= drop || dataSize > drop + 255) return kInvalidMsg;
  return Transfer(data + drop, static_cast<uint16_t>(dataSize - drop), timeout);
}

// Writes one frame and stores its answer as a single step under the send lock, so the exports, the
// periodic thread and the start sequence cannot mix their frames or answers. The time-out has an
// effect on channel 1 alone, where it governs the polling.
int32_t PassThruApp::Transfer(const uint8_t* frame, uint16_t length, uint32_t timeout) {
  Lock send(sendLock);
  if (!link) return kFailed;
  TransportLink& l = *link;
  switch (channel) {
    case 1: {
      if (!names.USBWrite) return Box("Unable to call USBWrite function from usb dll!"), kFailed;
      if (!names.USBRead) return Box("Unable to call USBRead function from usb dll!"), kFailed;
      if (names.USBWrite(0, length, frame) == -1) return kFailed;
      if (names.USBRead(0, 64, l.reply) == -1) return kFailed;
      // The low seven bits are the length and the top bit says that more data follows: 0x85 means
      // 5 bytes and more to come. Polled answers carry the same in byte 0 instead of byte 1.
      l.length = l.reply[1] & 0x7F;
      const bool flag = (l.reply[1] & 0x80) != 0;
      const uint8_t kind = l.reply[2] & 0xFC;
      // With the flag clear, kinds 0xC0 and 0x28 each lead to one run of polls and other kinds to
      // two. With it set there is one run, or none for 0x28.
      if (!flag && kind != 0xC0) PollDevice(false, timeout);
      if (kind != 0x28) PollDevice(flag, timeout);
      return kNoError;
    }
    case 2: {
      if (!names.WriteData) return Box("Unable to call WriteData function from Yarrin"), kFailed;
      if (!names.ReadData) return Box("Unable to call ReadData function from Yarrin!"), kFailed;
      std::vector<uint8_t> bytes(frame, frame + length);
      names.WriteData(length, bytes.data());
      uint8_t count = 0;
      uint8_t* answer = nullptr;
      names.ReadData(64, &count, &answer);
      // Without a buffer there is nothing to copy. The count is a single byte, at most 255, and so
      // fits the 1024-byte reply.
      if (!answer) count = 0;
      l.length = count;
      if (count) std::memcpy(l.reply, answer, count);
      return kNoError;
    }
    case 3: {
      if (!names.WriteMsg)
        return Box("Unable to call WriteMsg function from Plessor.dll!"), kFailed;
      if (!names.ReadMsg) return Box("Unable to call ReadMsg function from Plessor.dll!"), kFailed;
      names.WriteMsg(length, frame);
      uint16_t count = 0;
      names.ReadMsg(&count, l.reply);
      l.length = std::min<uint16_t>(count, kReplyRoom);
      return kNoError;
    }
    default:
      return kFailed;
  }
}

// Polls the logger for the rest of an answer: on while it reports more data, then until the
// time-out has passed since the first poll; never past the later of the time-out and 5000 ms.
void PassThruApp::PollDevice(bool flag, uint32_t timeout) {
  static const uint8_t kPoll[3] = {0x03, 0x40, 0x40};
  TransportLink& l = *link;
  const uint32_t start = win::GetTickCount();
  const uint32_t bound = std::max(timeout, kEndlessPollBound);
  for (;;) {
    names.USBWrite(0, 3, kPoll);
    // A read that brings nothing leaves length and flag as they were. Each answer overwrites the
    // one before, so the last one stays for PassThruReadMsgs.
    if (names.USBRead(0, 64, l.reply) > 0) {
      l.length = l.reply[0] & 0x7F;
      flag = (l.reply[0] & 0x80) != 0;
    }
    // Unsigned subtraction stays right when the tick count wraps to 0 after about 49.7 days.
    const uint32_t elapsed = win::GetTickCount() - start;
    // With a time-out of 100 ms, polling ends after 100 ms if the flag is clear and after 5000 ms
    // if it stays set; even a time-out of 0 gives one poll.
    if (!flag && elapsed >= timeout) break;
    if (elapsed >= bound) break;
  }
}

// One thread while periodic entries exist; between sends it waits on the stop event until the
// next entry is due.
win::DWORD PassThruApp::PeriodicThread(void* self) {
  auto& worker = *static_cast<PeriodicWorker*>(self);
  auto& app = *worker.app;
  // Holds the thread back until StartPeriodicThread has registered its worker.
  win::WaitForSingleObject(app.periodicStart, win::INFINITE);
  for (;;) {
    win::DWORD wait = win::INFINITE;
    bool due = false;
    PASSTHRU_MSG* message = nullptr;
    std::unique_ptr<PASSTHRU_MSG> copy;
    {
      Lock list(app.listLock);
      // This test ends the loop, not the event: the wait at the bottom ignores its result and
      // merely brings the thread back here.
      if (app.periodicGeneration != worker.generation) break;
      const uint32_t now = win::GetTickCount();
      // At most one entry is sent per pass, the first one due. The loop still runs on to find the
      // shortest remaining time: an interval of 100 ms last served 30 ms ago leaves 70. After a
      // send the wait is 0, so other due entries follow without delay.
      for (auto& e : app.periodic) {
        if (!due && now - e.lastSent >= e.interval) {
          e.lastSent = now;
          // A copy, because the entry may be erased once the lock is released; the send can then
          // run without the list lock and does not hold up callers who change the list.
          copy = std::make_unique<PASSTHRU_MSG>();
          std::memcpy(copy.get(), e.header, sizeof e.header);
          std::memcpy(copy->Data, e.data.data(), e.data.size());
          message = copy.get();
          due = true;
        }
        const uint32_t since = now - e.lastSent;
        const uint32_t left = since >= e.interval ? 0 : e.interval - since;
        wait = std::min<win::DWORD>(wait, left);
      }
    }
    if (due) app.SendMessage(message->Data, message->DataSize, kPeriodicSendTimeout);
    if (due) wait = 0;
    win::WaitForSingleObject(worker.stop, wait);
  }
  return 0;
}

void PassThruApp::StartPeriodicThread() {
  if (periodicWorker) return;
  auto* w = new PeriodicWorker();
  w->app = this;
  w->generation = periodicGeneration;
  // A stop of its own: a stop signalled for an earlier thread never ends this one.
  w->stop = win::CreateEvent(nullptr, 1, 0, nullptr);
  w->thread = win::CreateThread(nullptr, 0, &PassThruApp::PeriodicThread, w, 0, nullptr);
  periodicWorker = w;
  win::SetEvent(periodicStart);
}

PeriodicWorker* PassThruApp::TakePeriodicThread() {
  PeriodicWorker* w = periodicWorker;
  periodicWorker = nullptr;
  if (w) ++periodicGeneration;
  return w;
}

void PassThruApp::EndPeriodicThread(PeriodicWorker* w) {
  if (!w) return;
  win::SetEvent(w->stop);
  // The thread reads the worker until it returns, so the handles and the object go only after this
  // wait. It also enters the list lock on each pass, and a caller holding that lock here would
  // wait forever.
  win::WaitForSingleObject(w->thread, win::INFINITE);
  win::CloseHandle(w->thread);
  win::CloseHandle(w->stop);
  delete w;
}

void PassThruApp::StopPeriodicThread() {
  PeriodicWorker* w;
  {
    Lock list(listLock);
    w = TakePeriodicThread();
  }
  EndPeriodicThread(w);
}

win::DWORD PassThruApp::InitSequenceThread(void* self) {
  auto& app = *static_cast<PassThruApp*>(self);
  win::WaitForSingleObject(app.sequenceStart, win::INFINITE);
  auto withSum = [](std::vector<uint8_t> f) {
    uint8_t sum = 0;
    // Sums modulo 256 from index 1, leaving the first byte out: the first frame gets 0x74 + 0x01 +
    // 0x02 + 0x03 = 0x7A as its last byte.
    for (size_t i = 1; i < f.size(); ++i) sum = static_cast<uint8_t>(sum + f[i]);
    f.push_back(sum);
    return f;
  };
  const auto first = withSum({0x89, 0x74, 0x00, 0x00, 0x00, 0x01, 0x02, 0x03});
  const auto second = withSum({0x9F, 0x74, 0x01, 0xE0, 0x07, 0x00, 0x00, 0xE8, 0x07, 0x00,
                               0x00, 0x00, 0x92, 0x50, 0x00, 0x00, 0x00, 0x05, 0x00, 0x00,
                               0x00, 0x00, 0x00, 0x00, 0x29, 0xFF, 0x00, 0x00, 0x04, 0x00});
  const auto third = withSum({0x87, 0x00, 0x81, 0x00, 0x00, 0x00});
  for (int round = 0; round < 3; ++round) {
    if (win::WaitForSingleObject(app.sequenceStop, 0) == win::WAIT_OBJECT_0) break;
    const bool card = app.transport == 2;
    // Pause and stop test in one. A stop that arrives during the transfers is noticed only at the
    // start of the next round, so StopInitSequence may have to wait for them.
    if (card && win::WaitForSingleObject(app.sequenceStop, 1500) == win::WAIT_OBJECT_0) break;
    // These frames go out whole, past SendMessage and its dropping of leading bytes.
    app.Transfer(first.data(), static_cast<uint16_t>(first.size()), kPeriodicSendTimeout);
    app.Transfer(second.data(), static_cast<uint16_t>(second.size()), kPeriodicSendTimeout);
    if (card) app.Transfer(third.data(), static_cast<uint16_t>(third.size()), kPeriodicSendTimeout);
  }
  return 0;
}

void PassThruApp::StartInitSequence() {
  StopInitSequence();
  // A failed connect, or a stop signalled after the last thread's final test, can leave the event
  // set; the new thread would take that for its own stop.
  win::ResetEvent(sequenceStop);
  sequenceThread =
      win::CreateThread(nullptr, 0, &PassThruApp::InitSequenceThread, this, 0, nullptr);
  win::SetEvent(sequenceStart);
}

void PassThruApp::StopInitSequence() {
  if (!sequenceThread) return;
  win::SetEvent(sequenceStop);
  win::WaitForSingleObject(sequenceThread, win::INFINITE);
  win::CloseHandle(sequenceThread);
  sequenceThread = nullptr;
}

bool WrongChannel(uint32_t channelId) {
  // The sign is tested first because -1 converts to 0xFFFFFFFF, which a caller could pass as its
  // ID.
  return g_app->channel < 0 || channelId != static_cast<uint32_t>(g_app->channel);
}

bool ValidVoltagePin(uint32_t pin) {
  return pin == 0 || pin == 6 || pin == 9 || (pin >= 11 && pin <= 15);
}

}  // namespace
}  // namespace pimbrel

using namespace pimbrel;

extern "C" WIN_DLL_EXPORT win::BOOL DllMain(win::HMODULE, win::DWORD reason, void* reserved) {
  try {
    if (reason == win::DLL_PROCESS_ATTACH) {
      g_app = new PassThruApp();
    } else if (reason == win::DLL_PROCESS_DETACH && g_app) {
      // At process exit the transport library is left to the loader.
      g_app->Shutdown(reserved == nullptr);
      delete g_app;
      g_app = nullptr;
    }
  } catch (...) {
    return reason == win::DLL_PROCESS_ATTACH ? 0 : 1;
  }
  return 1;
}

PIMBREL_EXPORT(int32_t, PassThruConnect, (uint32_t ProtocolID, uint32_t, uint32_t* pChannelID)) {
  return win::Shielded<int32_t>(kFailed, [&]() -> int32_t {
    auto& app = *g_app;
    int choice = app.transport;
    // Without a choice the call returns 8 and leaves lastError as it was. The choice stays in a
    // local until the channel test, since the start sequence of an open channel may still be
    // reading app.transport.
    if (!ChooseTransport(&choice)) return kNotConnected;
    if (app.channel != -1) return app.Fail(kChannelInUse);
    // The choice applies only while no channel is open.
    app.transport = static_cast<uint16_t>(choice);
    if (ProtocolID != kCan) return app.Fail(kInvalidProtocolId);
    if (!pChannelID) return app.Fail(kNullParameter);
    bool open = false;
    const int32_t status = app.OpenTransport(&open);
    app.lastError = static_cast<uint8_t>(status);
    if ((app.transport == 1 || app.transport == 2) && status != kNoError) {
      win::SetEvent(app.sequenceStop);
      app.ReleaseTransportLibrary();
      return status;
    }
    // Reached by a failed open of a transport other than 1 and 2: the caller gets 6, while
    // lastError keeps the closer cause, 22 or 23.
    if (!open) {
      win::SetEvent(app.sequenceStop);
      app.ReleaseTransportLibrary();
      return kNotOpened;
    }
    app.channel = app.transport;
    *pChannelID = static_cast<uint32_t>(app.channel);
    // Keeps the caller back while the start sequence runs: its rounds begin at least 1500 ms
    // apart, so at most two of the three begin within these 4000 ms.
    if (app.transport == 2) win::Sleep(4000);
    return status;
  });
}

PIMBREL_EXPORT(int32_t, PassThruDisconnect, (uint32_t ChannelID)) {
  return win::Shielded<int32_t>(kFailed, [&]() -> int32_t {
    auto& app = *g_app;
    win::Sleep(500);
    if (app.channel == -1 || !app.library) return app.Fail(kNotConnected);
    if (WrongChannel(ChannelID)) return app.Fail(kInvalidChannelId);
    // Both threads are ended before the locks are taken, as each of them needs a lock to reach its
    // end.
    app.StopPeriodicThread();
    app.StopInitSequence();
    Lock list(app.listLock);
    Lock send(app.sendLock);
    app.periodic.clear();
    app.filters.clear();
    // The send lock is held, so no call made through Transfer is still running when the library is
    // unloaded.
    app.ReleaseTransportLibrary();
    app.channel = -1;
    return kNoError;
  });
}

PIMBREL_EXPORT(int32_t, PassThruWriteMsgs,
               (uint32_t ChannelID, PASSTHRU_MSG* pMsg, uint32_t* pNumMsgs, uint32_t Timeout)) {
  return win::Shielded<int32_t>(kFailed, [&]() -> int32_t {
    auto& app = *g_app;
    if (WrongChannel(ChannelID)) return Box("Invalid channel ID!"), app.Fail(kInvalidChannelId);
    if (!pMsg || !pNumMsgs) return Box("Null parameter!"), app.Fail(kNullParameter);
    if (pMsg->ProtocolID != kCan) return Box("Invalid Protocol ID!"), app.Fail(kInvalidProtocolId);
    // One message goes out per call: the count passed in is not read, only replaced by 1 or 0.
    const int32_t status = app.SendMessage(pMsg->Data, pMsg->DataSize, Timeout);
    *pNumMsgs = status == kNoError ? 1 : 0;
    return app.Fail(status);
  });
}

PIMBREL_EXPORT(int32_t, PassThruReadMsgs,
               (uint32_t ChannelID, PASSTHRU_MSG* pMsg, uint32_t* pNumMsgs, uint32_t)) {
  return win::Shielded<int32_t>(kFailed, [&]() -> int32_t {
    auto& app = *g_app;
    if (WrongChannel(ChannelID)) return Box("Invalid channel ID!"), app.Fail(kInvalidChannelId);
    if (!pMsg || !pNumMsgs) return Box("NULL parameter!"), app.Fail(kNullParameter);
    Lock send(app.sendLock);
    // Hands back the answer stored by the last transfer without asking the transport, so a second
    // call returns the same one until another transfer is made. Only DataSize and Data of the
    // message are written.
    const uint16_t length = std::min<uint16_t>(app.link->length, kReplyRoom);
    pMsg->DataSize = length;
    std::memcpy(pMsg->Data, app.link->reply, length);
    *pNumMsgs = length ? 1 : 0;
    return app.Done();
  });
}

PIMBREL_EXPORT(int32_t, PassThruStartPeriodicMsg,
               (uint32_t ChannelID, const PASSTHRU_MSG* pMsg, uint32_t* pMsgID,
                uint32_t TimeInterval)) {
  return win::Shielded<int32_t>(kFailed, [&]() -> int32_t {
    auto& app = *g_app;
    if (WrongChannel(ChannelID)) return Box("Invalid channel ID!"), app.Fail(kInvalidChannelId);
    if (!pMsg || !pMsgID) return Box("Null parameter!"), app.Fail(kNullParameter);
    if (TimeInterval < 5 || TimeInterval > 65535)
      return Box("Invalid time interval!"), app.Fail(kInvalidTimeInterval);
    if (pMsg->ProtocolID != kCan) return Box("Invalid Protocol ID!"), app.Fail(kInvalidProtocolId);
    Lock list(app.listLock);
    if (app.periodic.size() >= kMaxPeriodic)
      return Box("Exceeded limit of periodic messages!"), app.Fail(kExceededLimit);
    const uint32_t dataSize = pMsg->DataSize;
    const uint32_t drop = app.channel == 2 ? 5 : 4;
    // The same limits as in SendMessage, applied here because the thread discards the result of
    // its sends.
    if (dataSize <= drop || dataSize > drop + 255) return app.Fail(kInvalidMsg);
    for (const auto& e : app.periodic) {
      // The interval and the first four bytes do not count: a message that differs only there is
      // refused with 29. Sizes are above 4 by now, so begin() + 4 stays inside the data.
      if (e.data.size() == dataSize && std::equal(e.data.begin() + 4, e.data.end(), pMsg->Data + 4))
        return Box("Message exist!"), app.Fail(kMessageExists);
    }
    PeriodicEntry entry;
    std::memcpy(entry.header, pMsg, sizeof entry.header);
    entry.data.assign(pMsg->Data, pMsg->Data + dataSize);
    entry.interval = TimeInterval;
    entry.lastSent = 0;
    // Ids ascend through the list, so the last is the highest: with 1, 2 and 3 present, stopping 1
    // makes the next id 4, while stopping 3 makes it 3 again.
    entry.id = app.periodic.empty() ? 1 : app.periodic.back().id + 1;
    app.periodic.push_back(std::move(entry));
    *pMsgID = app.periodic.back().id;
    app.StartPeriodicThread();
    return app.Done();
  });
}

PIMBREL_EXPORT(int32_t, PassThruStopPeriodicMsg, (uint32_t ChannelID, uint32_t MsgID)) {
  return win::Shielded<int32_t>(kFailed, [&]() -> int32_t {
    auto& app = *g_app;
    if (WrongChannel(ChannelID)) return Box("Invalid channel ID!"), app.Fail(kInvalidChannelId);
    PeriodicWorker* ended = nullptr;
    {
      Lock list(app.listLock);
      const auto it = std::find_if(app.periodic.begin(), app.periodic.end(),
                                   [&](const PeriodicEntry& e) { return e.id == MsgID; });
      if (it != app.periodic.end()) {
        app.periodic.erase(it);
        // Taken under the same lock as the erase, so a concurrent start never counts on a worker
        // that is about to end. An unknown MsgID changes nothing and still succeeds.
        if (app.periodic.empty()) ended = app.TakePeriodicThread();
      }
    }
    PassThruApp::EndPeriodicThread(ended);
    return app.Done();
  });
}

PIMBREL_EXPORT(int32_t, PassThruStartMsgFilter,
               (uint32_t ChannelID, uint32_t, const PASSTHRU_MSG* pMaskMsg,
                const PASSTHRU_MSG* pPatternMsg, const PASSTHRU_MSG*, uint32_t* pMsgID)) {
  return win::Shielded<int32_t>(kFailed, [&]() -> int32_t {
    auto& app = *g_app;
    if (WrongChannel(ChannelID)) return app.Fail(kInvalidChannelId);
    if (!pMaskMsg || !pPatternMsg || !pMsgID) return app.Fail(kNullParameter);
    Lock list(app.listLock);
    if (app.filters.size() >= kMaxFilterEntries) return app.Fail(kExceededLimit);
    app.filters.push_back(*pMaskMsg);
    app.filters.push_back(*pPatternMsg);
    return app.Done();
  });
}

PIMBREL_EXPORT(int32_t, PassThruStopMsgFilter, (uint32_t ChannelID, uint32_t)) {
  return win::Shielded<int32_t>(kFailed, [&]() -> int32_t {
    auto& app = *g_app;
    if (WrongChannel(ChannelID)) return app.Fail(kInvalidChannelId);
    return app.Done();
  });
}

PIMBREL_EXPORT(int32_t, PassThruIoctl, (uint32_t ChannelID, uint32_t IoctlID, void*, void*)) {
  return win::Shielded<int32_t>(kFailed, [&]() -> int32_t {
    auto& app = *g_app;
    if (WrongChannel(ChannelID)) return app.Fail(kInvalidChannelId);
    if (IoctlID == 9) {
      PeriodicWorker* ended;
      {
        Lock list(app.listLock);
        app.periodic.clear();
        // Handed over in the same locked step that empties the list, then ended below without the
        // lock the thread needs.
        ended = app.TakePeriodicThread();
      }
      PassThruApp::EndPeriodicThread(ended);
    } else if (IoctlID == 10) {
      Lock list(app.listLock);
      app.filters.clear();
    }
    return kNoError;
  });
}

PIMBREL_EXPORT(int32_t, PassThruSetProgrammingVoltage, (uint32_t PinNumber, uint32_t Voltage)) {
  return win::Shielded<int32_t>(kFailed, [&]() -> int32_t {
    auto& app = *g_app;
    if (PinNumber == 0xFFFFFFFFu) return Box("Please select pin number!"), app.Done();
    if (!ValidVoltagePin(PinNumber)) return app.Fail(kPinInvalid);
    if (Voltage == 0xFFFFFFFFu || Voltage == 0xFFFFFFFEu || (Voltage >= 5000 && Voltage <= 20000))
      return app.Done();
    Box("Programming voltage incorect!");
    // The caller gets 7; the closer code 26 is found through PassThruGetLastError.
    app.lastError = kVoltageIncorrect;
    return kFailed;
  });
}

PIMBREL_EXPORT(int32_t, PassThruReadVersion,
               (char* pFirmwareVersion, char* pDllVersion, char* pApiVersion)) {
  return win::Shielded<int32_t>(kFailed, [&]() -> int32_t {
    if (!pFirmwareVersion || !pDllVersion || !pApiVersion) return g_app->Fail(kNullParameter);
    std::strcpy(pFirmwareVersion, "1.0.0.1");
    std::strcpy(pDllVersion, "1.0.0.0");
    std::strcpy(pApiVersion, "1.0.0.0");
    return kNoError;
  });
}

PIMBREL_EXPORT(int32_t, PassThruGetLastError, (char* pErrorDescription)) {
  return win::Shielded<int32_t>(kFailed, [&]() -> int32_t {
    auto& app = *g_app;
    if (!pErrorDescription) return app.Fail(kNullParameter);
    const std::string path = ReadEntryValue("ErrorDescFile");
    std::string file = path;
    std::replace(file.begin(), file.end(), '\\', '/');
    // Binary mode, so that the slot offsets count the CR LF bytes of the file as they are.
    FILE* f = file.empty() ? nullptr : std::fopen(file.c_str(), "rb");
    if (!f) {
      // Replaces the error that was being asked about, so a later call with a readable file
      // describes code 27.
      app.lastError = kErrorFileUnread;
      return kFailed;
    }
    // The table supplies only place and length, the words come from the file: code 9 is read at
    // 254 and cut from 150 to 79 bytes, so the caller's buffer needs up to 80 with the terminator.
    // Shorter texts keep their padding, and a failed seek gives an empty string.
    const ErrorTextSlot& slot = ErrorSlotOf(app.lastError);
    size_t n = 0;
    if (std::fseek(f, static_cast<long>(slot.offset), SEEK_SET) == 0)
      n = std::fread(pErrorDescription, 1, std::min(slot.length, kTextMost), f);
    pErrorDescription[n] = '\0';
    std::fclose(f);
    return kNoError;
  });
}

PIMBREL_EXPORT(void, RegisterVectorDll, ()) {
  // Passes on the current directory of the process, so the folder the call is made from counts,
  // not the one the library lies in.
  win::Shielded([&] { RegisterEntry(std::filesystem::current_path().string()); });
}

PIMBREL_EXPORT(void, RequestSerialPortSettings, ()) {
  win::Shielded([&] {
    // Looked up at each call in the library already loaded and never loading one, so before a
    // connect the box appears instead.
    auto call = g_app->library ? reinterpret_cast<PimbrelSerial_SetCommPortParams>(
                                     win::GetProcAddress(g_app->library, "SetCommPortParams"))
                               : nullptr;
    if (call)
      call();
    else
      Box("Unable to call SetCommPortParams function from Plessor.dll!");
  });
}
