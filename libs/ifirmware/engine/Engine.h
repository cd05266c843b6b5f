// The secondary request engine's host commands (codes 32 to 46: configuration load, ECU
// download through the download ring, firmware image, page read-back, paged-memory access, CRCs,
// host window and companion control) and its continuation handler for frames that arrive while
// a download block is being sent or that were left over.
#pragma once

#include <cstdint>

#include "hostlink/LinkContext.h"

namespace yarrin {

// Engine states (Dev().engineState).
inline constexpr uint8_t kEngineIdle = 0;
inline constexpr uint8_t kEngineConfigurationLoad = 1;
inline constexpr uint8_t kEngineDownload = 2;
inline constexpr uint8_t kEngineFirmwareImage = 6;
inline constexpr uint8_t kEnginePageReadBack = 16;

inline constexpr uint8_t kMaxPageRead = 124;  // what one data reply holds

// Pages the uploads of the two load states go to, from address 0.
inline constexpr uint8_t kFirmwareImagePage = 6;
// Ring bytes moved into the page at a time.
inline constexpr uint16_t kPageMoveChunk = 50;

struct EngineState {
  uint8_t active = 0;
  uint8_t endFlag = 0;
  // The engine's own place in the paged memory: every page command and every upload reads or
  // writes here and moves it on, whatever other parts selected in between.
  uint8_t pageNumber = 0;
  uint16_t pageAddress = 0;
  uint16_t byteTotal = 0;
  uint8_t companionReply[256] = {};  // length byte, then the companion's data
};

EngineState& Engine();
void ResetEngine();

uint8_t EngineCommand(LinkContext& c);
// In the configuration load and the firmware image states: moves every byte the download ring
// holds into the engine's page, from its address on.
void MoveRingToPage();
uint8_t EngineContinuation(LinkContext& c);
// The companion's own frames (direction flag clear); 0 when the code is not handled.
uint8_t CompanionFrame(LinkContext& c);

// The companion start-up handshake.
void CompanionStep();
void RequestCompanionStart();
void ResetCompanion();
// Companion states: 0 not started, 2 announced, 1 enabled (the second link counts as enabled).
inline constexpr uint8_t kCompanionEnabled = 1;
inline constexpr uint8_t kCompanionAnnounced = 2;
void SetCompanionState(uint8_t state);

}  // namespace yarrin
