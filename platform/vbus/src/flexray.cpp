// FlexRay clusters: slots and cycles advanced from the clock.
#include "vbus/flexray.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <map>
#include <vector>

#include "vbus/bus.h"
#include "win/sync.h"

namespace vbus {

// Simulates FlexRay clusters without a thread of its own: cycles advance only when a call comes
// in. Node methods take one process-wide lock through Guard, whose Use first runs Advance to
// replay the cycles that have ended, moving slot payloads into the queues of other nodes. Only
// then does the method touch its slots or queue, so a change affects cycles still open, not those
// already over.
struct FlexRayNode::Impl {
  std::string cluster;
  uint8_t channels = 0;
  size_t queueLimit = 1024;
  bool attached = true;
  struct Slot {
    uint8_t length = 0;
    uint8_t payload[kFlexRayMaxPayload] = {};
    bool repeat = false;
  };
  std::map<uint16_t, Slot> slots;
  std::deque<FlexRayFrame> queue;
  uint64_t overruns = 0;
  win::HANDLE event = nullptr;
};

namespace {

struct Cluster {
  FlexRayTiming timing;
  int64_t startUs = 0;
  int64_t nextCycle = 0;  // number of the first cycle not delivered yet
  std::vector<std::shared_ptr<FlexRayNode::Impl>> nodes;
};

struct Clusters {
  Clusters() { win::InitializeCriticalSection(&lock); }
  win::CRITICAL_SECTION lock;
  std::map<std::string, Cluster> byName;
};

Clusters& TheClusters() {
  static Clusters* c = new Clusters();  // shared by the whole process, never freed
  return *c;
}

int64_t CycleEnd(const Cluster& c, int64_t n) { return c.startUs + (n + 1) * c.timing.cycleUs; }

// Delivers every cycle that has ended by now.
void Advance(Cluster& c, int64_t now) {
  // Slot numbers start at 1, so the extra share keeps the last slot's start inside the cycle: 5000
  // us with 4 slots gives 1000 us each, and slot 4 is stamped at +4000.
  const int64_t slotUs = c.timing.cycleUs / (c.timing.staticSlots + 1);
  bool anySlot = false;
  for (auto& n : c.nodes) anySlot = anySlot || !n->slots.empty();
  // The division lands on the cycle in progress: with cycles of 5000 us, 12000 us elapsed give 2,
  // which ends at 15000. Otherwise the first call after a long idle time would loop over each
  // missed cycle.
  if (!anySlot) {
    // Nothing to send: skip the idle cycles at once.
    if (CycleEnd(c, c.nextCycle) <= now) c.nextCycle = (now - c.startUs) / c.timing.cycleUs;
    return;
  }
  while (CycleEnd(c, c.nextCycle) <= now) {
    const int64_t n = c.nextCycle++;
    const int64_t cycleStart = c.startUs + n * c.timing.cycleUs;
    struct Out {
      FlexRayFrame frame;
      FlexRayNode::Impl* from;
    };
    std::vector<Out> out;
    for (auto& node : c.nodes) {
      for (auto it = node->slots.begin(); it != node->slots.end();) {
        Out o;
        o.from = node.get();
        o.frame.slot = it->first;
        o.frame.cycle = static_cast<uint8_t>(n % kFlexRayCycles);
        o.frame.channels = node->channels;
        o.frame.length = it->second.length;
        std::memcpy(o.frame.payload, it->second.payload, it->second.length);
        o.frame.timeUs = cycleStart + it->first * slotUs;
        out.push_back(o);
        // A one-shot slot goes out in a single cycle and then frees its number; a repeating one
        // stays for the next cycle.
        it = it->second.repeat ? std::next(it) : node->slots.erase(it);
      }
    }
    // Slots were gathered node by node, so sorting restores bus order. Ties can't occur, since
    // SetSlot refuses a number another node holds.
    std::sort(out.begin(), out.end(),
              [](const Out& a, const Out& b) { return a.frame.slot < b.frame.slot; });
    for (const Out& o : out) {
      for (auto& node : c.nodes) {
        if (node.get() == o.from || !(node->channels & o.frame.channels)) continue;
        // A full queue keeps its older frames and drops the new one, which only the counter
        // records.
        if (node->queue.size() >= node->queueLimit) {
          ++node->overruns;
          continue;
        }
        node->queue.push_back(o.frame);
        win::SetEvent(node->event);
      }
    }
  }
}

struct Guard {
  Guard() : c(TheClusters()) { win::EnterCriticalSection(&c.lock); }
  ~Guard() { win::LeaveCriticalSection(&c.lock); }
  Clusters& c;
  Cluster* Use(const std::string& name) {
    auto it = c.byName.find(name);
    if (it == c.byName.end()) return nullptr;
    Advance(it->second, NowUs());
    return &it->second;
  }
};

}  // namespace

FlexRayNode::FlexRayNode(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

// Use runs first so that cycles already over still deliver this node's frames. The node leaves the
// cluster before its event is closed, all under the lock, so Advance never signals a closed
// handle.
FlexRayNode::~FlexRayNode() {
  Guard g;
  if (Cluster* c = g.Use(impl_->cluster)) {
    auto& v = c->nodes;
    v.erase(std::remove(v.begin(), v.end(), impl_), v.end());
  }
  impl_->attached = false;
  win::CloseHandle(impl_->event);
}

bool FlexRayNode::SetSlot(uint16_t slot, const uint8_t* payload, size_t length, bool repeat) {
  Guard g;
  Cluster* c = g.Use(impl_->cluster);
  if (!c || slot < 1 || slot > c->timing.staticSlots || length > kFlexRayMaxPayload) return false;
  if (length && !payload) return false;
  for (auto& n : c->nodes)
    if (n != impl_ && n->slots.count(slot)) return false;
  Impl::Slot s;
  s.length = static_cast<uint8_t>(length);
  if (length) std::memcpy(s.payload, payload, length);
  s.repeat = repeat;
  impl_->slots[slot] = s;
  return true;
}

void FlexRayNode::ClearSlot(uint16_t slot) {
  Guard g;
  g.Use(impl_->cluster);
  impl_->slots.erase(slot);
}

bool FlexRayNode::Receive(FlexRayFrame& out) {
  Guard g;
  g.Use(impl_->cluster);
  if (impl_->queue.empty()) return false;
  out = impl_->queue.front();
  impl_->queue.pop_front();
  return true;
}

bool FlexRayNode::ReceiveWait(FlexRayFrame& out, uint32_t ms) {
  const int64_t deadline = NowUs() + int64_t{ms} * 1000;
  for (;;) {
    int64_t waitUs;
    {
      Guard g;
      Cluster* c = g.Use(impl_->cluster);
      if (!impl_->queue.empty()) {
        out = impl_->queue.front();
        impl_->queue.pop_front();
        return true;
      }
      const int64_t now = NowUs();
      if (!c || now >= deadline) return false;
      // No thread delivers frames, so the wait must end when the open cycle does; the next pass
      // then lets Use deliver it.
      waitUs = std::min(deadline, CycleEnd(*c, c->nextCycle)) - now;
    }
    // Rounds up to whole milliseconds: 1200 us waits 2 ms, while rounding down would turn the last
    // fraction into zero waits and a busy loop.
    win::WaitForSingleObject(impl_->event,
                             static_cast<win::DWORD>((std::max<int64_t>(waitUs, 0) + 999) / 1000));
  }
}

size_t FlexRayNode::Pending() const {
  Guard g;
  g.Use(impl_->cluster);
  return impl_->queue.size();
}

void FlexRayNode::Flush() {
  Guard g;
  g.Use(impl_->cluster);
  impl_->queue.clear();
}

uint64_t FlexRayNode::Overruns() const {
  Guard g;
  g.Use(impl_->cluster);
  return impl_->overruns;
}

std::unique_ptr<FlexRayNode> AttachFlexRay(const std::string& cluster, uint8_t channels,
                                           const FlexRayTiming& timing, size_t queueLimit) {
  if (!(channels & (kFlexRayChannelA | kFlexRayChannelB)) || timing.cycleUs <= 0 ||
      timing.staticSlots == 0)
    return nullptr;
  Guard g;
  Cluster* c = g.Use(cluster);
  if (!c) {
    // The first node fixes timing and start for the cluster; timing passed by later ones is not
    // applied.
    c = &g.c.byName[cluster];
    c->timing = timing;
    c->startUs = NowUs();
  }
  auto impl = std::make_shared<FlexRayNode::Impl>();
  impl->cluster = cluster;
  impl->channels = channels & (kFlexRayChannelA | kFlexRayChannelB);
  impl->queueLimit = queueLimit;
  impl->event = win::CreateEvent(nullptr, 0, 0, nullptr);
  c->nodes.push_back(impl);
  return std::make_unique<FlexRayNode>(impl);
}

}  // namespace vbus
