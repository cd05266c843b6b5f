/* The CAN adapter library stand-in ("dlls\canlib32.dll" -> dlls/canlib32.so): the entry points the
 * Kvaser CAN family binds, their argument types, and the constants passed to and returned by them.
 * Shared by the stand-in and by the family that binds it; written for this system, the values
 * are those the calls pass (predefined rates -1 .. -9, "no message" -2, item codes 4, 17, 24, 26,
 * open flags 0x80 and 0x100, filter kinds 3 to 6, status bits as 17, 32, 40, 49 and 257 combine
 * them), and our own choice where no caller fixes one (marked "chosen").
 *
 * Widths: the library's long and unsigned long are 32 bits (int32_t, uint32_t), as on the
 * platform the system was designed for. */
#ifndef ORV_CANLIB_STANDIN_H
#define ORV_CANLIB_STANDIN_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef int32_t canHandle;
typedef int32_t canStatus;

/* Results. canOK and canERR_NOMSG are what callers test; the others are chosen. */
#define canOK 0
#define canERR_PARAM (-1)
#define canERR_NOMSG (-2)
#define canERR_NOTFOUND (-3)
#define canERR_NOMEM (-4)
#define canERR_NOCHANNELS (-5)
#define canERR_TIMEOUT (-7)
#define canERR_NOTINITIALIZED (-8)
#define canERR_NOHANDLES (-9)
#define canERR_INVHANDLE (-10)
#define canERR_TXBUFOFL (-13)
#define canERR_HARDWARE (-15)
#define canERR_NOACCESS (-16) /* chosen: bus parameters on a handle without init access */
#define canERR_NOTONBUS (-17) /* chosen: write on a handle that is off the bus or bus-off */
#define canERR_NOT_IMPLEMENTED (-32)

/* Predefined bit rates for canSetBusParams (freq argument; the timing arguments are ignored). */
#define canBITRATE_1M (-1)
#define canBITRATE_500K (-2)
#define canBITRATE_250K (-3)
#define canBITRATE_125K (-4)
#define canBITRATE_100K (-5)
#define canBITRATE_62K (-6)
#define canBITRATE_50K (-7)
#define canBITRATE_83K (-8)
#define canBITRATE_10K (-9)

/* canOpenChannel flags. A channel has at most one handle with init access (the one that sets bus
 * parameters); a handle opened with canOPEN_NO_INIT_ACCESS runs at the channel's rate. */
#define canOPEN_EXCLUSIVE 0x0008
#define canOPEN_REQUIRE_EXTENDED 0x0010
#define canOPEN_ACCEPT_VIRTUAL 0x0020
#define canOPEN_OVERRIDE_EXCLUSIVE 0x0040 /* opens even a channel held exclusively */
#define canOPEN_REQUIRE_INIT_ACCESS 0x0080
#define canOPEN_NO_INIT_ACCESS 0x0100

/* Message flags of canWrite and canRead. */
#define canMSG_RTR 0x0001
#define canMSG_STD 0x0002
#define canMSG_EXT 0x0004
#define canMSG_ERROR_FRAME 0x0020
#define canMSGERR_HW_OVERRUN 0x0200
#define canMSGERR_SW_OVERRUN 0x0400
#define canMSGERR_OVERRUN (canMSGERR_HW_OVERRUN | canMSGERR_SW_OVERRUN)

/* canAccept kinds. */
#define canFILTER_SET_CODE_STD 3
#define canFILTER_SET_MASK_STD 4
#define canFILTER_SET_CODE_EXT 5
#define canFILTER_SET_MASK_EXT 6

/* canReadStatus bits. */
#define canSTAT_ERROR_PASSIVE 0x0001
#define canSTAT_BUS_OFF 0x0002
#define canSTAT_ERROR_WARNING 0x0004
#define canSTAT_ERROR_ACTIVE 0x0008
#define canSTAT_TX_PENDING 0x0010
#define canSTAT_RX_PENDING 0x0020
#define canSTAT_TXERR 0x0080
#define canSTAT_RXERR 0x0100
#define canSTAT_HW_OVERRUN 0x0200
#define canSTAT_SW_OVERRUN 0x0400

/* canIoCtl codes (6 is what callers pass; the others are chosen). */
#define canIOCTL_FLUSH_RX_BUFFER 10
#define canIOCTL_FLUSH_TX_BUFFER 11
#define canIOCTL_SET_TIMER_SCALE 6 /* buffer: uint32_t microseconds per timer tick */
#define canIOCTL_GET_TIMER_SCALE 12
#define canIOCTL_GET_RX_BUFFER_LEVEL 8

/* canGetChannelData items. */
#define canCHANNELDATA_CARD_TYPE 4       /* int32_t */
#define canCHANNELDATA_CARD_SERIAL_NO 7  /* uint32_t (chosen) */
#define canCHANNELDATA_CHAN_NO_ON_CARD 9 /* uint32_t (chosen) */
#define canCHANNELDATA_TRANS_TYPE 17     /* int32_t */
#define canCHANNELDATA_MFGNAME_ASCII 24  /* zero-terminated text */
#define canCHANNELDATA_DEVDESCR_ASCII 26 /* zero-terminated text */

/* Card types the CAN family accepts, and transceiver types. */
#define canHWTYPE_USBCAN_II 42
#define canHWTYPE_LEAF 48
#define canHWTYPE_MEMORATOR_PRO 54
#define canHWTYPE_USBCAN_LIGHT 56
#define canHWTYPE_MEMORATOR_LIGHT 80
#define canTRANSCEIVER_TYPE_HS 1      /* high-speed CAN */
#define canTRANSCEIVER_TYPE_HS_ISO 14 /* high-speed CAN, another make (chosen name) */
#define canTRANSCEIVER_TYPE_LIN 19    /* a LIN channel */

/* canGetVersionEx items: 0 the driver, 1 the library. A version is (major << 8) | minor. */
#define canVERSION_DRIVER 0
#define canVERSION_CANLIB 1
#define CANLIB_STANDIN_DRIVER_VERSION 0x0512  /* 5.2 */
#define CANLIB_STANDIN_LIBRARY_VERSION 0x0509 /* 5.9 */

/* canGetBusStatistics record (28 bytes). busLoad in hundredths of a percent (0..10000) over the
 * time since the previous canRequestBusStatistics (or the last second when none came before). */
#pragma pack(push, 1)
typedef struct canBusStatistics {
  uint32_t stdData;
  uint32_t stdRemote;
  uint32_t extData;
  uint32_t extRemote;
  uint32_t errFrame;
  uint32_t busLoad;
  uint32_t overruns;
} canBusStatistics;
#pragma pack(pop)

/* Entry points, as function types for binding by name. */
typedef void (*canInitializeLibrary_t)(void);
typedef canStatus (*canUnloadLibrary_t)(void);
typedef canHandle (*canOpenChannel_t)(int32_t channel, int32_t flags);
typedef canStatus (*canClose_t)(canHandle h);
typedef canStatus (*canIoCtl_t)(canHandle h, uint32_t func, void* buf, uint32_t buflen);
typedef canStatus (*canFlushTransmitQueue_t)(canHandle h);
typedef canStatus (*canFlushReceiveQueue_t)(canHandle h);
typedef canStatus (*canGetErrorText_t)(canStatus err, char* buf, uint32_t bufsiz);
typedef canStatus (*canAccept_t)(canHandle h, int32_t envelope, uint32_t flag);
/* Code and mask of the standard (isExtended 0) or extended filter in one call. */
typedef canStatus (*canSetAcceptanceFilter_t)(canHandle h, uint32_t code, uint32_t mask,
                                              int32_t isExtended);
typedef canStatus (*canSetBusParams_t)(canHandle h, int32_t freq, uint32_t tseg1, uint32_t tseg2,
                                       uint32_t sjw, uint32_t noSamp, uint32_t syncmode);
typedef canStatus (*canBusOn_t)(canHandle h);
typedef canStatus (*canBusOff_t)(canHandle h);
typedef canStatus (*canWrite_t)(canHandle h, int32_t id, void* msg, uint32_t dlc, uint32_t flag);
typedef canStatus (*canWriteWait_t)(canHandle h, int32_t id, void* msg, uint32_t dlc, uint32_t flag,
                                    uint32_t timeout);
typedef canStatus (*canRead_t)(canHandle h, int32_t* id, void* msg, uint32_t* dlc, uint32_t* flag,
                               uint32_t* time);
typedef canStatus (*canReadStatus_t)(canHandle h, uint32_t* flags);
typedef canStatus (*canReadTimer_t)(canHandle h, uint32_t* time);
typedef canStatus (*canGetChannelData_t)(int32_t channel, int32_t item, void* buffer,
                                         size_t bufsize);
typedef canStatus (*canGetNumberOfChannels_t)(int32_t* channelCount);
typedef canStatus (*canGetBusStatistics_t)(canHandle h, canBusStatistics* stat, size_t bufsiz);
typedef canStatus (*canRequestBusStatistics_t)(canHandle h);
typedef uint32_t (*canGetVersionEx_t)(uint32_t itemCode);
typedef canStatus (*canRequestChipStatus_t)(canHandle h);

#ifdef __cplusplus
}
#endif

#endif /* ORV_CANLIB_STANDIN_H */
