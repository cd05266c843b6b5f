// A sample security library with the seed-and-key entry points of the ASAP1A CCP interface and a
// key rule of our own (SampleSeedKey.h), as many bytes as the caller allows, at most 3. The result
// is 1 on success and 0 on failure: an empty seed or a null pointer fails; a seed starting 0xEE
// reports a key length of 200 (a faulty library), a seed starting 0xFF fails.
#include <cstdint>

#include "SampleSeedKey.h"
#include "win/library.h"

#define SECURITY_API extern "C" WIN_DLL_EXPORT

extern "C" WIN_DLL_EXPORT win::BOOL DllMain(win::HMODULE, win::DWORD, void*) { return 1; }

SECURITY_API uint32_t ASAP1A_CCP_ComputeKeyFromSeed(const uint8_t* seed, uint16_t seedLength,
                                                    uint8_t* key, uint16_t maxKeyLength,
                                                    uint16_t* keyLength) {
  if (!seed || !key || !keyLength || seedLength == 0) return 0;
  if (seed[0] == 0xFF) return 0;
  if (seed[0] == 0xEE) {
    *keyLength = 200;
    return 1;
  }
  *keyLength = static_cast<uint16_t>(SampleKeyFromSeed(seed, seedLength, key, maxKeyLength));
  return 1;
}

SECURITY_API uint32_t GetSecurityLevel() { return 1; }
