// The seed-and-key exports (a security library from the Security\ folder) and the scripting-host
// channel exports, which hand the families' scripting reads out one record at a time.
#define SEVRIK_DECLARE_EXPORTS
#include "ScriptChannel.h"

#include <cstring>
#include <string>

#include "CANdo.h"
#include "DriverState.h"
#include "Exports.h"
#include "Komodo.h"
#include "KvaserCan.h"
#include "Sevrik.h"
#include "Softing.h"
#include "VectorXL.h"
#include "win/hooks.h"
#include "win/library.h"

namespace sevrik {

namespace {

// The name buffer in Security is one byte longer than this, so the longest accepted name still
// ends in a zero.
constexpr size_t kSecurityNameMax = 90;
constexpr uint16_t kMaxKeyLength = 3;
constexpr char kSecurityCaption[] = "Security info";

using ComputeKey_t = uint32_t (*)(const uint8_t* seed, uint16_t seedLength, uint8_t* key,
                                  uint16_t maxKeyLength, uint16_t* keyLength);

// State of the one selected library. The computed key lives here because CalculateSecurityKey
// hands out a pointer to it instead of a copy.
struct Security {
  char name[kSecurityNameMax + 1] = {};
  win::HMODULE module = nullptr;
  uint8_t ready = 0;
  ComputeKey_t computeKey = nullptr;
  win::FARPROC level = nullptr;  // looked up and kept; never called
  uint8_t key[256] = {};
  uint16_t keyLength = 0;
};

Security g_security;
ScriptQueue g_script;

// Clears the entry points together with the module, so nothing can call into an unloaded library,
// and ready going to 0 makes CalculateSecurityKey refuse. A second call finds a null module and
// frees nothing.
void FreeSecurity() {
  if (g_security.module) win::FreeLibrary(g_security.module);
  g_security.module = nullptr;
  g_security.computeKey = nullptr;
  g_security.level = nullptr;
  g_security.ready = 0;
}

// A name that stays a plain file name inside Security\: no separators, no drive, no "..", at most
// 90 characters.
bool SafeSecurityName(const char* name, size_t n) {
  if (n > kSecurityNameMax) return false;
  const std::string s(name, n);
  return s.find_first_of("\\/:") == std::string::npos && s.find("..") == std::string::npos;
}

uint8_t SelectSecurityLibrary(const char* name) {
  // The old library goes first, so a refusal below leaves no library selected rather than the
  // previous one.
  FreeSecurity();
  std::memset(g_security.name, 0, sizeof g_security.name);
  // The limit passed is 92, above the 90 allowed, so an over-long name can measure as too long and
  // be refused instead of being cut to fit.
  const size_t n = name ? orv::BoundedLength(name, kSecurityNameMax + 2) : 0;
  if (n == 0) {
    win::MessageBox(nullptr, "Security dll not selected !", kSecurityCaption, win::MB_OK);
    return 0;
  }
  if (!SafeSecurityName(name, n)) {
    win::MessageBox(nullptr, "Currently selected security dll not found !", kSecurityCaption,
                    win::MB_OK);
    return 0;
  }
  std::memcpy(g_security.name, name, n);
  const std::string path = std::string("Security\\") + g_security.name;
  g_security.module = win::LoadLibrary(path.c_str());
  if (!g_security.module) {
    win::MessageBox(nullptr, "Currently selected security dll not found !", kSecurityCaption,
                    win::MB_OK);
    return 0;
  }
  g_security.computeKey =
      win::GetProcAddressAs<ComputeKey_t>(g_security.module, "_ASAP1A_CCP_ComputeKeyFromSeed@20");
  g_security.level = win::GetProcAddress(g_security.module, "_GetSecurityLevel@0");
  // A library without the compute function stays loaded but not ready; the next selection or
  // FreeSecurityDll unloads it.
  g_security.ready = g_security.computeKey ? 1 : 0;
  return g_security.ready;
}

}  // namespace

// Writes at index count, which is the end of the queue only while next is 0, so a fill must start
// on an empty queue. With three records stored and one popped, count is 2 and a push would
// overwrite the third.
bool ScriptQueue::Push(const TraceFrameRecord& r) {
  if (count >= kRecords) {
    ++dropped;
    return false;
  }
  records[count++] = r;
  return true;
}

// Taking the last record moves next back to 0, which readies the queue for another fill: after
// three records the third Pop turns count 1 into 0 and next 3 into 0.
bool ScriptQueue::Pop(TraceFrameRecord& out) {
  if (count <= 0 || next >= kRecords) return false;
  out = records[next++];
  if (--count == 0) next = 0;
  return true;
}

// The length comes from the second byte alone. For 10 14 the announced length is 20 and 6 bytes
// count at once; two later frames bring the count to 13 and then 20, and Done turns true. Another
// first frame starts the count again.
bool ScriptReassembly::Feed(const uint8_t* data) {
  if (data[0] == 0x10) {
    announced = data[1];
    counted = 6;
    return true;
  }
  if (announced >= 0) counted += 7;
  return false;
}

ScriptQueue& Script() { return g_script; }

// Assigns fresh state without unloading a module, so it must run before a library is selected.
// Clear leaves dropped and id alone, hence the separate resets.
void ResetScriptingAtLoad() {
  g_security = Security();
  g_script.Clear();
  g_script.dropped = 0;
  g_script.id = 0;
}

void FreeScriptingAtDetach() { FreeSecurity(); }

}  // namespace sevrik

using namespace sevrik;

SEVRIK_API uint8_t SetSecurityDll(const char* name) {
  return win::Shielded<uint8_t>(0, [&] { return SelectSecurityLibrary(name); });
}

SEVRIK_API void FreeSecurityDll() { FreeSecurity(); }

// With no library ready it returns before touching the outputs; later failures leave *keyLength at
// 0 and *key as it was. The returned pointer refers to the shared buffer, so the caller must not
// free it and must copy the key before the next call overwrites it.
SEVRIK_API int32_t CalculateSecurityKey(uint8_t seedLength, uint8_t* keyLength, uint8_t** key,
                                        const uint8_t* seed) {
  if (!g_security.ready || !g_security.computeKey) return 0;
  if (keyLength) *keyLength = 0;
  g_security.keyLength = 0;
  // A null seed is accepted only with length 0.
  if (!seed && seedLength) return 0;
  const uint32_t ok =
      g_security.computeKey(seed, seedLength, g_security.key, kMaxKeyLength, &g_security.keyLength);
  // The library reports success with a non-zero result; a key longer than allowed is a fault.
  if (ok == 0 || g_security.keyLength > kMaxKeyLength) {
    g_security.keyLength = 0;
    return 0;
  }
  if (key) *key = g_security.key;
  if (keyLength) *keyLength = static_cast<uint8_t>(g_security.keyLength);
  return 1;
}

SEVRIK_API int32_t CreatePythonChannel(uint32_t id) {
  return win::Shielded<int32_t>(0, [&]() -> int32_t {
    const int type = State().currentType;
    // Only the Kvaser and Softing types do work here; the other listed types just answer 1, and 10
    // or an unknown type gets 0.
    switch (type) {
      case 1:
      case 2:
        return Kvaser().OpenScriptChannel(id);
      case 8:
      case 9:
        return Softing().OpenScriptChannel(id);
      case 0:
      case 3:
      case 4:
      case 5:
      case 6:
      case 7:
      case 11:
        return 1;
      default:
        return 0;
    }
  });
}

SEVRIK_API int32_t PythonReceiveMessage(TraceFrameRecord* record) {
  if (!record) return 0;
  return win::Shielded<int32_t>(0, [&]() -> int32_t {
    // Types 4 and 11 answer 1 and leave the record as it was.
    switch (State().currentType) {
      case 0:
        return CANdo().ReceiveScriptMessage(*record);
      case 1:
      case 2:
        return Kvaser().ReceiveScriptMessage(*record);
      case 8:
      case 9:
        return Softing().ReceiveScriptMessage(*record);
      case 6:
        return Vector().ReceiveScriptMessage(*record);
      case 3:
        return Komodo().ReceiveScriptMessage(*record);
      case 4:
      case 11:
        return 1;
      default:
        return 0;  // types whose families are not served by this build, 5, 7, 10, 12 up
    }
  });
}

SEVRIK_API int32_t PythonSendMessage(int32_t, const uint8_t*, int32_t, int32_t) { return 0; }

SEVRIK_API void PythonClose() {
  const int type = State().currentType;
  if (type == 1 || type == 2) Kvaser().CloseScriptChannel();
}
