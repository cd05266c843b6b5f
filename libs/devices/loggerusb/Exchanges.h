// The three exchange patterns of the logger's command frames (a query with one reply, a frame
// that waits for an acknowledgement, the sector query) and the module-wide values they write.
#pragma once

#include <cstdint>

namespace gorvale {

struct QueryState {
  uint8_t hardwareVariant = 0xFF;
  uint8_t hardwarePending = 0;
  uint8_t calibrationVersion = 0;
  uint32_t sectorOffset = 0;
  uint8_t sectorBlocks = 0;
};

extern QueryState g_query;

// The module's own handle, opened on demand.
uint32_t OwnHandle();

// Writes a frame and reads one reply of at most 512 bytes into reply: its length (0 for none).
// writeMust: stop without reading when the write failed.
uint32_t QueryOnce(const uint8_t* frame, uint16_t length, uint32_t timeoutMs, bool writeMust,
                   uint8_t* reply);

uint8_t QueryHardware();            // the hardware code, or 0xFF
uint8_t QueryCapability();          // 0, 1 or 0xFF
uint32_t QuerySecondaryChecksum();  // or 0
uint32_t QueryMainChecksum();       // or 0
void SendAbort();
bool EnterSecondaryProgramming();
void FinishMainProgramming();
uint8_t SendAndAwaitAck(const uint8_t* frame, uint16_t length);
bool QuerySector(uint8_t sector);
uint8_t SendSecondaryBlock(uint16_t address, uint8_t n, const uint8_t* data);
uint8_t SendRawBlock(const uint8_t* data, uint16_t length);

}  // namespace gorvale
