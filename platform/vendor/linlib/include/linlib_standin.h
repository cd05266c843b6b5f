/* The LIN adapter library stand-in ("dlls\linlib.dll" -> dlls/linlib.so): entry points the Kvaser
 * LIN family binds, their types and constants. Shared by the stand-in and the family. Written for
 * this system: LIN_MASTER is 2 as the family passes it; every other value is our own choice.
 * A LIN channel is a CANlib channel whose transceiver type is 19; linOpenChannel takes its CANlib
 * channel number. Widths: unsigned long is uint32_t. */
#ifndef ORV_LINLIB_STANDIN_H
#define ORV_LINLIB_STANDIN_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef int32_t LinHandle;
typedef int32_t LinStatus;

/* Every failing linOpenChannel returns this handle (so its low byte reads 255). */
#define linINVALID_HANDLE (-1)

#define linOK 0
#define linERR_NOMSG (-1)
#define linERR_NOMEM (-4) /* chosen: the library ran out of memory */
#define linERR_NOTRUNNING (-3)
#define linERR_MASTERONLY (-5)
#define linERR_SLAVEONLY (-6)
#define linERR_PARAM (-7)
#define linERR_NOTFOUND (-8)
#define linERR_NOHANDLES (-13)
#define linERR_INVHANDLE (-14)
#define linERR_NOTINITIALIZED (-12)

/* linOpenChannel flags. */
#define LIN_SLAVE 1
#define LIN_MASTER 2

/* Bit rates linSetBitrate accepts; other rates are refused and the handle keeps its rate. */
#define LIN_MIN_BITRATE 1000
#define LIN_MAX_BITRATE 20000

/* Message flags of linReadMessageWait. */
#define LIN_TX 0x01           /* a frame this handle sent */
#define LIN_RX 0x02           /* a frame received */
#define LIN_WAKEUP_FRAME 0x04 /* a wake-up signal */
#define LIN_NODATA 0x08       /* a header that no slave answered */
#define LIN_OVERRUN 0x10      /* frames were lost before this one */

/* Details of a received frame (our own layout). timestamp is in ms on the linReadTimer clock. */
#pragma pack(push, 1)
typedef struct LinMessageInfo {
  uint32_t timestamp;
  uint32_t bitrate;
  uint32_t frameLength; /* bits on the wire */
  uint8_t checkSum;     /* enhanced checksum */
  uint8_t idPar;        /* protected identifier */
  uint8_t reserved[2];
} LinMessageInfo;
#pragma pack(pop)

typedef void (*linInitializeLibrary_t)(void);
typedef LinHandle (*linOpenChannel_t)(int32_t channel, int32_t flags);
typedef LinStatus (*linClose_t)(LinHandle h);
typedef LinStatus (*linSetBitrate_t)(LinHandle h, uint32_t bps);
typedef LinStatus (*linBusOn_t)(LinHandle h);
typedef LinStatus (*linBusOff_t)(LinHandle h);
typedef LinStatus (*linReadMessageWait_t)(LinHandle h, uint32_t* id, void* msg, uint32_t* dlc,
                                          uint32_t* flags, LinMessageInfo* info, uint32_t timeout);
typedef LinStatus (*linWriteMessage_t)(LinHandle h, uint32_t id, const void* msg, uint32_t dlc);
typedef LinStatus (*linWriteWakeup_t)(LinHandle h, uint32_t count, uint32_t interval);
/* ms on the library's timer; 0 for a handle that is not open. */
typedef uint32_t (*linReadTimer_t)(LinHandle h);
typedef LinStatus (*linSetupLIN_t)(LinHandle h, uint32_t flags, uint32_t bps);
typedef LinStatus (*linWriteSync_t)(LinHandle h, uint32_t timeout);
typedef LinStatus (*linUpdateMessage_t)(LinHandle h, uint32_t id, const void* msg, uint32_t dlc);

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
#include <string>
#include <vector>

/* Test side of the stand-in (entry points no real library has): the log of calls with their
 * arguments, and scripted hostile results. A test reads and changes it while no other thread is
 * inside the library. */
namespace linstandin {
struct Control {
  std::vector<std::string> calls; /* "linOpenChannel(1, 2)", ...; reads and timer reads left out */
  unsigned reads = 0;             /* linReadMessageWait calls */
  bool refuseOpen = false;        /* linOpenChannel fails (linINVALID_HANDLE) */
  bool timerStopped = false;      /* linReadTimer reports 0 */
  uint32_t reportedDlc = 0; /* when not 0, reads report this length (at most 8 bytes written) */
};
using LinStandinControl_t = Control* (*)();
/* Closes every handle and clears the control. */
using LinStandinReset_t = void (*)();
}  // namespace linstandin
#endif

#endif /* ORV_LINLIB_STANDIN_H */
