// The scripting-host channel's queue (shared by the families that serve it) and the seed-and-key
// service's state.
#pragma once

#include <cstdint>

#include "BusRecords.h"

namespace sevrik {

// Records a fill took and has not handed out yet. A fill never stores more than kRecords: later
// frames of the same fill are dropped and counted.
struct ScriptQueue {
  static constexpr int kRecords = 1024;
  int32_t count = 0;  // records waiting
  int32_t next = 0;   // index of the next one to hand out
  uint32_t dropped = 0;
  uint32_t id = 0;  // the scripting identifier (set by the Softing channel's open)
  TraceFrameRecord records[kRecords];

  void Clear() { count = next = 0; }
  bool Push(const TraceFrameRecord& r);
  // Copies the next waiting record into out (21 bytes); false when none waits.
  bool Pop(TraceFrameRecord& out);
};

ScriptQueue& Script();

// The ISO 15765-2 count of a scripting fill: a first frame (0x10) announces a length and counts 6
// bytes, every later frame 7. Done when the announced bytes are in, or after a frame with no
// first frame before it.
struct ScriptReassembly {
  int32_t announced = -1;  // -1: no first frame yet
  int32_t counted = 0;
  // Feeds one frame's first two bytes; true when it was a first frame (flow control is due).
  bool Feed(const uint8_t* data);
  bool Done() const { return announced < 0 || counted >= announced; }
};

void ResetScriptingAtLoad();
void FreeScriptingAtDetach();

}  // namespace sevrik
