// Host link and second serial link: assembly and check of received frames, routing, the reply
// builder every handler uses, link supervision, the line-driver latches, the firmware's own
// requests on the second link and the marked raw frames.
#pragma once

#include <cstdint>

#include "frame/Device.h"

namespace yarrin {

uint8_t ServiceLink(LinkContext& c);
uint8_t RouteFrame(LinkContext& c);

// Reply codes to the host: done (the acknowledgement, data replies), refused, failed.
inline constexpr uint8_t kReplyDone = 10;
inline constexpr uint8_t kReplyRefused = 11;
inline constexpr uint8_t kReplyFailed = 12;
inline constexpr uint8_t kRefusedUnknown = 4;  // status of a refused command the engine lacks
inline constexpr uint8_t kToHost = 1;

// Reply builder, on the current reply context (Dev().replyContext).
void BeginReply(uint8_t code, uint8_t direction);
void PutReplyByte(uint8_t b);
void EndReply();
uint8_t EndReplyAndService();
void SendShortReply(uint8_t code, uint8_t byte1, uint8_t byte2, uint8_t direction);
void SendDataReply(uint8_t count, const uint8_t* bytes);
inline void SendAck() { SendShortReply(kReplyDone, 0, 0, kToHost); }
struct FrameStoreEntry;
// Code 10 when ok, else 12: the status, then the frames waiting in the entry.
void SendStatusReply(uint8_t ok, uint8_t status, const FrameStoreEntry& entry);
// Count stored frames of the entry (12 bytes each); more than are waiting, or more than a reply
// holds (10), sends nothing and consumes nothing.
void SendFramesReply(uint8_t count, FrameStoreEntry& entry);
inline constexpr uint8_t kMaxFramesPerReply = 10;
void StartTransmit(LinkContext& c);

void ResetLink(LinkContext& c);
void ResyncLink(LinkContext& c);
void SuperviseLink(LinkContext& c);
void HousekeepLink(LinkContext& c);

// Latches 10 and 12 carry four active-low line selects in their upper nibble.
inline constexpr uint8_t kLineLatchA = 10;
inline constexpr uint8_t kLineLatchB = 12;
void SelectLineDriver(uint8_t setting);
// Setting 4 whatever the remembered state (reset and housekeeping).
void ForceLineDriversOff();

// Requests on the second serial link (context 1, direction 0). Each returns whether the
// companion answered; in the library nobody does, so the waits run to their limits.
uint8_t CompanionRequest49(uint8_t b);
uint8_t CompanionRequest50(uint8_t count, const uint8_t* bytes);
void CompanionRequest51();
uint8_t CompanionRequest52(uint8_t b);
uint8_t CompanionRequest53();
uint8_t CompanionRequest54(bool wait);
void CompanionRequest55();
uint8_t CompanionRequest56();
uint8_t CompanionRequest57(uint8_t b);
uint8_t WaitCompanionReply(uint16_t limit);

// Raw frames on the port named by Dev().rawPortSelector (0 or 1; 255 none).
void AppendRawByte(uint8_t b);
void SendMarkedFrame(uint8_t marker, uint8_t count, const uint8_t* bytes);

}  // namespace yarrin
