// The virtual bus: channels, ports, delivery, schedules and figures.
#include "vbus/bus.h"

#include <algorithm>
#include <atomic>
#include <deque>
#include <map>

#include "win/clock.h"
#include "win/sync.h"

namespace vbus {

// Carries frames between the ports of named channels inside one process, with a single lock over
// all channels, queues and counters. Public calls take that lock through Locked, and those that
// depend on bus time first call Advance, which asks the due tickers for frames and sends them
// through Deliver. Deliver queues a frame at the matching ports and collects listener calls, which
// Locked runs once the lock is free. The shared Impl lets such a call outlive its Port, whose
// destructor waits for a running listener.
struct Port::Impl {
  Impl() { win::InitializeCriticalSection(&listenerLock); }
  ~Impl() { win::DeleteCriticalSection(&listenerLock); }
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;

  std::string channelName;
  ChannelKind kind = ChannelKind::Can;
  PortOptions options;
  bool onBus = true;
  bool forcedBusOff = false;
  bool txPending = false;
  // Atomic because it is cleared under the bus lock but read by PendingCall::Run under the
  // listener lock.
  std::atomic<bool> attached{true};
  // Held while this port's listener runs, so that detaching waits for a call in flight.
  win::CRITICAL_SECTION listenerLock;
  // Set by a drop in Enqueue and cleared by the next frame that is queued, which then carries
  // kOverrun.
  bool lostSinceQueued = false;
  std::deque<Frame> queue;
  PortCounters counters;
  uint32_t stdCode = 0, stdMask = 0, extCode = 0, extMask = 0;
  win::HANDLE event = nullptr;
  Listener listener;
  Ticker ticker;
  // When the ticker is next asked: negative means not at all, 0 means at the next Advance.
  int64_t nextDueUs = -1;
  struct LinResponse {
    uint8_t dlc = 0;
    uint8_t data[8] = {};
  };
  std::map<uint8_t, LinResponse> linResponses;
};

namespace {

struct HistoryEntry {
  int64_t timeUs;
  uint32_t bits;
  uint32_t bitRate;
};

// History kept for the bus-load figures.
constexpr int64_t kHistoryUs = 60'000'000;

struct Channel {
  std::string name;
  ChannelKind kind = ChannelKind::Can;
  std::vector<std::shared_ptr<Port::Impl>> ports;
  std::deque<HistoryEntry> history;
  bool busOff = false;
};

// A listener call noted under the bus lock and run after it. It holds its own copy of the listener
// and a reference to the port, so both outlast a detach in between.
struct PendingCall {
  std::shared_ptr<Port::Impl> port;
  Listener listener;
  Frame frame;

  void Run() const {
    win::CriticalSectionLock l(port->listenerLock);
    // Checked under the listener lock: once the destructor has marked the port and obtained this
    // lock, no later call reaches the owner.
    if (port->attached) listener(frame);
  }
};

class Bus {
 public:
  Bus() { win::InitializeCriticalSection(&lock_); }

  win::CRITICAL_SECTION lock_;
  std::map<std::string, Channel> channels_;
  // True while Advance runs; a ticker that uses the bus itself would otherwise start the schedules
  // again from inside.
  bool advancing_ = false;

  Channel* Find(const std::string& name) {
    auto it = channels_.find(name);
    return it == channels_.end() ? nullptr : &it->second;
  }

  // The channel of that name, made with this kind on first use.
  Channel& Get(const std::string& name, ChannelKind kind) {
    // An existing channel keeps its kind whatever is asked for, so Attach has to compare. Map
    // entries are not moved by later insertions and none is erased, so channel pointers stay
    // valid.
    auto [it, made] = channels_.try_emplace(name);
    if (made) {
      it->second.name = name;
      it->second.kind = kind;
    }
    return it->second;
  }

  // The condition for sending as well as hearing: attached, switched on, and neither the port nor
  // its channel in bus-off.
  static bool Hears(const Port::Impl& p, const Channel& ch) {
    return p.attached && p.onBus && !p.forcedBusOff && !ch.busOff;
  }

  static bool Accepts(const Port::Impl& p, const Frame& f) {
    if (f.flags & kErrorFrame) return true;
    const bool ext = (f.flags & kExtended) != 0;
    if (p.options.idMode == IdMode::Standard && ext) return false;
    if (p.options.idMode == IdMode::Extended && !ext) return false;
    // Only bits set in the mask are compared: code 0x120 with mask 0x7F0 accepts 0x120 to 0x12F,
    // and mask 0 accepts everything.
    if (ext) return (f.id & p.extMask) == (p.extCode & p.extMask);
    return (f.id & p.stdMask) == (p.stdCode & p.stdMask);
  }

  static void Enqueue(Port::Impl& p, Frame f) {
    // With a limit of 2 and frames A, B, C, D, C is dropped and counted; if one frame is read
    // before D arrives, D is queued with kOverrun. Several drops in a row give one mark but are
    // counted singly.
    if (p.queue.size() >= p.options.queueLimit) {
      ++p.counters.overruns;
      p.lostSinceQueued = true;
      return;
    }
    if (p.lostSinceQueued) {
      f.flags |= kOverrun;
      p.lostSinceQueued = false;
    }
    p.queue.push_back(f);
    ++p.counters.received;
    if (f.flags & kErrorFrame)
      ++p.counters.errorFrames;
    else if (f.flags & kExtended)
      ++p.counters.extendedFrames;
    else
      ++p.counters.standardFrames;
    win::SetEvent(p.event);
  }

  static void Record(Channel& ch, int64_t timeUs, uint32_t bits, uint32_t bitRate) {
    ch.history.push_back({timeUs, bits, bitRate});
    // Only a new entry trims the history, to the 60 s before its own time, so load windows longer
    // than that see no more than what is kept.
    while (!ch.history.empty() && ch.history.front().timeUs < timeUs - kHistoryUs)
      ch.history.pop_front();
  }

  // Completes a LIN header from the slave that holds a response for it.
  static void ResolveLinHeader(Channel& ch, const Port::Impl& sender, Frame& f) {
    const uint8_t id = static_cast<uint8_t>(f.id & 0x3F);
    // The first matching port in attach order answers. The sender is not skipped, so a master can
    // hold the response to its own header.
    for (auto& p : ch.ports) {
      if (!Hears(*p, ch) || p->options.bitRate != sender.options.bitRate) continue;
      auto it = p->linResponses.find(id);
      if (it == p->linResponses.end()) continue;
      f.dlc = it->second.dlc;
      std::copy(std::begin(it->second.data), std::end(it->second.data), std::begin(f.data));
      f.flags &= ~kLinHeader;
      return;
    }
    // kLinHeader stays set beside this flag, and LinFrameBits counts the frame as a bare header.
    f.flags |= kLinNoResponse;
  }

  // Puts a time-stamped frame from sender on its channel.
  void Deliver(Channel& ch, Port::Impl& sender, Frame f, std::vector<PendingCall>& calls) {
    bool includeSender = false;
    if (ch.kind == ChannelKind::Lin && (f.flags & kLinHeader)) {
      ResolveLinHeader(ch, sender, f);
      includeSender = true;  // the master hears the response to its own header
    }
    bool acked = false;
    for (auto& p : ch.ports) {
      if (p.get() == &sender && !includeSender) continue;
      if (!Hears(*p, ch) || p->options.bitRate != sender.options.bitRate) continue;
      // Counted before the acceptance test: a port at the right rate acknowledges even a frame
      // that its filter then rejects.
      if (p.get() != &sender) acked = true;
      if (!Accepts(*p, f)) continue;
      Enqueue(*p, f);
      // The listener gets the frame even when the queue was full, and without the kOverrun mark,
      // which is set on the queued copy only.
      if (p->listener) calls.push_back({p, p->listener, f});
    }
    ++sender.counters.sent;
    // Overwritten by each transmission, so one acknowledged frame makes the sender error-active
    // again.
    sender.txPending = !acked && ch.kind == ChannelKind::Can;
    const uint32_t bits = ch.kind == ChannelKind::Can ? CanFrameBits(f) : LinFrameBits(f);
    Record(ch, f.timeUs, bits, sender.options.bitRate);
  }

  // Runs the due schedules of every port up to now; their frames go out in time order.
  void Advance(int64_t now, std::vector<PendingCall>& calls) {
    if (advancing_) return;
    advancing_ = true;
    for (auto& [name, ch] : channels_) {
      struct Due {
        Frame frame;
        std::shared_ptr<Port::Impl> from;
      };
      std::vector<Due> due;
      std::vector<std::pair<std::shared_ptr<Port::Impl>, uint32_t>> rateChanges;
      for (auto& p : ch.ports) {
        if (!p->ticker || p->nextDueUs < 0 || p->nextDueUs > now) continue;
        TickResult r;
        p->ticker(now, r);
        // A ticker that leaves the default of -1 is not asked again until SetTicker or Reschedule.
        p->nextDueUs = r.nextDueUs;
        for (auto& f : r.frames) due.push_back({f, p});
        if (r.newBitRate) rateChanges.emplace_back(p, r.newBitRate);
      }
      // The frames of all tickers on this channel are merged before any is sent; equal times keep
      // port order. Across channels there is no common order, as they are handled one after
      // another.
      std::stable_sort(due.begin(), due.end(),
                       [](const Due& a, const Due& b) { return a.frame.timeUs < b.frame.timeUs; });
      for (auto& d : due) {
        // Frames of a port that is off the bus are dropped, while its schedule has already moved
        // on.
        if (!Hears(*d.from, ch)) continue;
        Deliver(ch, *d.from, d.frame, calls);
      }
      // Applied last, so that the frames just delivered still went out at the old rate.
      for (auto& [p, rate] : rateChanges) p->options.bitRate = rate;
    }
    advancing_ = false;
  }

  // The earliest due time over all channels, not just the caller's, or -1; ReceiveWait uses it to
  // wake in time to advance the schedules.
  int64_t NextDue() const {
    int64_t next = -1;
    for (auto& [name, ch] : channels_)
      for (auto& p : ch.ports)
        if (p->ticker && p->nextDueUs >= 0 && (next < 0 || p->nextDueUs < next))
          next = p->nextDueUs;
    return next;
  }
};

Bus& TheBus() {
  static Bus* bus = new Bus();  // never destroyed: ports may outlive static destruction order
  return *bus;
}

// Holds the bus lock for a scope and collects the listener calls made in it. They run after the
// release, so a listener may use the bus itself.
class Locked {
 public:
  Locked() : bus_(TheBus()) { win::EnterCriticalSection(&bus_.lock_); }
  ~Locked() {
    win::LeaveCriticalSection(&bus_.lock_);
    for (auto& c : calls_) c.Run();
  }
  Bus* operator->() { return &bus_; }
  std::vector<PendingCall>& calls() { return calls_; }
  // Advances the schedules to now and returns now.
  int64_t Advance() {
    const int64_t now = NowUs();
    bus_.Advance(now, calls_);
    return now;
  }
  // Runs the listener calls collected so far, outside the lock; the lock is taken again after.
  void Flush() {
    if (calls_.empty()) return;
    // Swapped into a local first, because other code can run while the lock is free and the
    // destructor must not run these calls again.
    std::vector<PendingCall> calls;
    calls.swap(calls_);
    win::LeaveCriticalSection(&bus_.lock_);
    for (auto& c : calls) c.Run();
    win::EnterCriticalSection(&bus_.lock_);
  }

 private:
  Bus& bus_;
  std::vector<PendingCall> calls_;
};

}  // namespace

Frame MakeFrame(uint32_t id, std::initializer_list<uint8_t> bytes, uint32_t flags) {
  Frame f;
  f.id = id;
  f.flags = flags;
  for (uint8_t b : bytes) {
    if (f.dlc == 8) break;
    f.data[f.dlc++] = b;
  }
  return f;
}

// A standard frame with 8 bytes gives 47 + 64 = 111 bits, an extended one 131. A dlc above 8
// counts as 8.
uint32_t CanFrameBits(const Frame& f) {
  if (f.flags & kErrorFrame) return 20;
  const uint32_t data = (f.flags & kRemote) ? 0 : 8u * std::min<uint32_t>(f.dlc, 8);
  return ((f.flags & kExtended) ? 67u : 47u) + data;
}

// The checksum counts as one more byte: 2 data bytes give 34 + 10 * 3 = 64 bits.
uint32_t LinFrameBits(const Frame& f) {
  if (f.flags & (kLinHeader | kLinNoResponse)) return 34;
  return 34 + 10u * (std::min<uint32_t>(f.dlc, 8) + 1);
}

int64_t NowUs() { return win::GetClockMicroseconds(); }

Ticker LinSchedule(std::vector<LinSlot> table, int64_t startUs) {
  struct State {
    std::vector<LinSlot> table;
    size_t next = 0;
    int64_t dueUs = 0;
  };
  // Shared, so that copies of the returned function continue one schedule instead of each starting
  // over.
  auto st = std::make_shared<State>();
  st->table = std::move(table);
  st->dueUs = startUs;
  return [st](int64_t now, TickResult& out) {
    // Leaves nextDueUs at -1, so an empty table ends the schedule.
    if (st->table.empty()) return;
    // Catches up on all missed slots, stamped at their own start. With slots of 10 and 20 ms from
    // 0 and now at 30000, headers come out at 0, 10000 and 30000, and the next is due at 40000.
    while (st->dueUs <= now) {
      const LinSlot& slot = st->table[st->next];
      Frame f;
      f.id = slot.id & 0x3F;
      f.flags = kLinHeader;
      f.timeUs = st->dueUs;
      out.frames.push_back(f);
      // A slot of 0 ms counts as 1 ms; without that the loop would never pass now.
      st->dueUs += int64_t{std::max<uint32_t>(slot.slotMs, 1)} * 1000;
      st->next = (st->next + 1) % st->table.size();
    }
    out.nextDueUs = st->dueUs;
  };
}

Port::Port(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

Port::~Port() {
  {
    Locked l;
    // Set before the wait below, so that calls collected but not yet started are skipped. That
    // wait comes after the bus lock is released, because a running listener may need the bus to
    // finish.
    impl_->attached = false;
    if (Channel* ch = l->Find(impl_->channelName)) {
      auto& v = ch->ports;
      v.erase(std::remove(v.begin(), v.end(), impl_), v.end());
    }
    impl_->listener = nullptr;
    impl_->ticker = nullptr;
    win::CloseHandle(impl_->event);
    impl_->event = nullptr;
  }
  // A listener call that another thread started before the detach ends before the owner goes.
  win::CriticalSectionLock wait(impl_->listenerLock);
}

const std::string& Port::ChannelName() const { return impl_->channelName; }
ChannelKind Port::Kind() const { return impl_->kind; }

void Port::SetBitRate(uint32_t bitRate) {
  Locked l;
  // Sends what is due at the old rate before the change; SetOnBus and ForceBusOff advance first
  // for the same reason.
  l.Advance();
  impl_->options.bitRate = bitRate;
}

uint32_t Port::BitRate() const {
  Locked l;
  l.Advance();  // a schedule may switch the rate (a module's bit-rate change)
  return impl_->options.bitRate;
}

void Port::SetIdMode(IdMode mode) {
  Locked l;
  impl_->options.idMode = mode;
}

void Port::SetOnBus(bool on) {
  Locked l;
  l.Advance();
  impl_->onBus = on;
  if (on) {
    impl_->forcedBusOff = false;
    impl_->txPending = false;
  }
}

bool Port::OnBus() const {
  Locked l;
  return impl_->onBus;
}

void Port::ForceBusOff(bool busOff) {
  Locked l;
  l.Advance();
  impl_->forcedBusOff = busOff;
}

// Bus-off of the port or of its whole channel wins over an unacknowledged transmission.
ErrorState Port::State() const {
  Locked l;
  Channel* ch = l->Find(impl_->channelName);
  if (impl_->forcedBusOff || (ch && ch->busOff)) return ErrorState::BusOff;
  return impl_->txPending ? ErrorState::Passive : ErrorState::Active;
}

bool Port::TxPending() const {
  Locked l;
  return impl_->txPending;
}

// Affects frames delivered from now on; those already queued stay.
void Port::SetAcceptance(bool extended, uint32_t code, uint32_t mask) {
  Locked l;
  if (extended) {
    impl_->extCode = code;
    impl_->extMask = mask;
  } else {
    impl_->stdCode = code;
    impl_->stdMask = mask;
  }
}

void Port::SetQueueLimit(size_t limit) {
  Locked l;
  impl_->options.queueLimit = limit;
}

bool Port::Send(const Frame& f, Frame* sent) {
  Locked l;
  // Scheduled frames due by now go out first, which keeps the bus in time order.
  const int64_t now = l.Advance();
  Channel* ch = l->Find(impl_->channelName);
  if (!ch || !Bus::Hears(*impl_, *ch)) return false;
  Frame out = f;
  out.dlc = std::min<uint8_t>(out.dlc, 8);
  // A received frame that is sent on must not report its old loss to the new receivers.
  out.flags &= ~kOverrun;
  out.timeUs = now;
  l->Deliver(*ch, *impl_, out, l.calls());
  // Deliver works on its own copy, so for a LIN header this is the header as sent, without the
  // slave's response.
  if (sent) *sent = out;
  return true;
}

bool Port::Receive(Frame& out) {
  Locked l;
  l.Advance();
  if (impl_->queue.empty()) return false;
  out = impl_->queue.front();
  impl_->queue.pop_front();
  return true;
}

bool Port::ReceiveWait(Frame& out, uint32_t ms) {
  const int64_t deadline = NowUs() + int64_t{ms} * 1000;
  for (;;) {
    int64_t waitUs;
    win::HANDLE event;
    {
      Locked l;
      const int64_t now = l.Advance();
      // Lets go of the lock for a moment, so the queue is looked at only afterwards; a listener or
      // another thread may have changed it.
      l.Flush();
      if (!impl_->queue.empty()) {
        out = impl_->queue.front();
        impl_->queue.pop_front();
        return true;
      }
      // Comes after the queue check, so a wait of 0 ms still returns a frame that is there.
      if (now >= deadline || !impl_->attached) return false;
      int64_t until = deadline;
      const int64_t due = l->NextDue();
      // Wakes early for a schedule, since its frames appear only when someone advances the bus. A
      // time already past, such as the 0 set by Reschedule, becomes a wait of zero.
      if (due >= 0 && due < until) until = std::max(due, now);
      waitUs = until - now;
      event = impl_->event;
    }
    // Round up so that the wait reaches the due time rather than spinning just short of it.
    win::WaitForSingleObject(event, static_cast<win::DWORD>((waitUs + 999) / 1000));
  }
}

size_t Port::Pending() const {
  Locked l;
  l.Advance();
  return impl_->queue.size();
}

void Port::Flush() {
  Locked l;
  l.Advance();
  impl_->queue.clear();
}

PortCounters Port::Counters() const {
  Locked l;
  l.Advance();
  return impl_->counters;
}

// Calls collected before the change still run with the old listener.
void Port::SetListener(Listener listener) {
  Locked l;
  impl_->listener = std::move(listener);
}

void Port::SetTicker(Ticker ticker) {
  Locked l;
  impl_->ticker = std::move(ticker);
  // 0 lies before any current time, so the next Advance asks the ticker; an empty ticker switches
  // the schedule off.
  impl_->nextDueUs = impl_->ticker ? 0 : -1;
}

void Port::Reschedule() {
  Locked l;
  if (impl_->ticker) impl_->nextDueUs = 0;
}

void Port::SetLinResponse(uint8_t id, const uint8_t* data, uint8_t dlc) {
  Locked l;
  Impl::LinResponse r;
  r.dlc = std::min<uint8_t>(dlc, 8);
  std::copy(data, data + r.dlc, r.data);
  // Only the low 6 bits form the identifier, as in ResolveLinHeader, so 0x41 and 0x01 share one
  // entry and a later call replaces it.
  impl_->linResponses[id & 0x3F] = r;
}

void Port::ClearLinResponse(uint8_t id) {
  Locked l;
  impl_->linResponses.erase(id & 0x3F);
}

uint32_t Port::BusLoad(uint32_t windowMs) const {
  // BitRate() takes and releases the lock itself and applies a due rate change, so the load is
  // computed at the current rate.
  return vbus::BusLoad(impl_->channelName, BitRate(), windowMs);
}

std::unique_ptr<Port> Attach(const std::string& channel, const PortOptions& options) {
  Locked l;
  // Done before the port is added, so that it does not receive scheduled frames from before it was
  // attached.
  l.Advance();
  Channel* ch = &l->Get(channel, options.kind);
  if (ch->kind != options.kind) return nullptr;
  auto impl = std::make_shared<Port::Impl>();
  impl->channelName = channel;
  impl->kind = options.kind;
  impl->options = options;
  impl->onBus = options.onBus;
  // Auto-reset: a frame queued between releasing the lock and waiting leaves the event set, so
  // ReceiveWait returns at once. A leftover signal costs only one extra round of its loop.
  impl->event = win::CreateEvent(nullptr, 0, 0, nullptr);
  ch->ports.push_back(impl);
  return std::make_unique<Port>(impl);
}

void InjectErrorFrame(const std::string& channel) {
  Locked l;
  const int64_t now = l.Advance();
  Channel* ch = l->Find(channel);
  if (!ch) return;
  Frame f;
  f.flags = kErrorFrame;
  f.timeUs = now;
  for (auto& p : ch->ports) {
    if (!Bus::Hears(*p, *ch)) continue;
    // Bypasses Deliver, as there is no sender and the bit rate plays no part; filters would let an
    // error frame through anyway.
    Bus::Enqueue(*p, f);
    if (p->listener) l.calls().push_back({p, p->listener, f});
  }
  Bus::Record(*ch, now, CanFrameBits(f), 0);
}

void SetChannelBusOff(const std::string& channel, bool busOff) {
  Locked l;
  l.Advance();
  // Makes the channel if needed, so it can be shorted before a port attaches. A new one is of kind
  // CAN, and Attach then refuses LIN ports on it.
  l->Get(channel, ChannelKind::Can).busOff = busOff;
}

uint32_t BusLoad(const std::string& channel, uint32_t bitRate, uint32_t windowMs) {
  Locked l;
  const int64_t now = l.Advance();
  Channel* ch = l->Find(channel);
  if (!ch || bitRate == 0 || windowMs == 0) return 0;
  const int64_t from = now - int64_t{windowMs} * 1000;
  uint64_t bits = 0;
  // An entry exactly at the start of the window is left out, and only traffic at the given rate
  // counts. 100 frames of 111 bits within 1000 ms at 500000 bit/s give 222, that is 2.22 percent.
  for (auto& e : ch->history)
    if (e.timeUs > from && e.bitRate == bitRate) bits += e.bits;
  // bits / (bitRate * windowMs / 1000) as hundredths of a percent
  const uint64_t load = bits * 10000ull * 1000ull / (uint64_t{bitRate} * windowMs);
  return static_cast<uint32_t>(std::min<uint64_t>(load, 10000));
}

size_t PortCount(const std::string& channel) {
  Locked l;
  Channel* ch = l->Find(channel);
  return ch ? ch->ports.size() : 0;
}

}  // namespace vbus
