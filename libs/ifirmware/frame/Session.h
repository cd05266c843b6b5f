// The library shell behind the five exports: the session with its adapter, the host byte stream
// into serial port 0, and the wait for a reply frame in the host reply buffer.
#pragma once

#include <cstdint>

#include "Yarrin.h"
#include "adapters/Adapters.h"

namespace yarrin {

inline constexpr char kVersionText[] = "Orvath Tech. ver 2.01";  // kept verbatim

struct LibraryState {
  int32_t sessionResult = 0;
  uint8_t adapterInUse = 0;
  AdapterConfig configured;
  char versionText[50] = {};
  uint8_t identifierByteOrder = 0;
  int32_t vectorPortHandle = 0;
};

LibraryState& Library();

// The library's load: state as after load (version text, flags), no session.
void AttachLibrary();

// Defaults of the session record: type 0 -> 2, channel above 2 -> 0, bit rate 0 -> 500000,
// Vector hardware type 0 -> 2.
AdapterConfig ApplySessionDefaults(const FirmwareSessionRecord& record);

int32_t InitDeviceDll(const FirmwareSessionRecord* record);
// The session start of the older pass-through library's interface card transport: the record's
// leading session fields open the session as InitDeviceDll does.
int32_t InitDiagnosticSession(const VectorCardSessionRecord& record);
void WriteHostBytes(int32_t count, uint8_t* bytes);
int32_t ReadHostReply(uint16_t timeoutTicks, uint8_t* length, uint8_t** reply);
void EndDeviceSession();
char* CopyVersion(char* buffer);

}  // namespace yarrin
