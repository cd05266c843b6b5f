// The device query exports: serial number, hardware code, calibration command and version, and
// the version text of a logger firmware file.
#include <cstdio>
#include <cstring>

#include "ExportDefs.h"
#include "Exchanges.h"
#include "LoggerFrames.h"

using namespace gorvale;
namespace lf = orv::logger;

namespace {

constexpr size_t kVersionChars = 20;
char g_versionText[kVersionChars + 1];

}  // namespace

GORVALE_EXPORT(int32_t, GetLunvarSerialNumber, (uint8_t * buffer)) {
  uint8_t reply[lf::kReplyAreaBytes];
  const uint32_t n = QueryOnce(lf::kSerialQuery.data(), 4, 1000, true, reply);
  if (n == 0) return 0;
  if (buffer) std::memcpy(buffer, reply, n);
  return 1;
}

GORVALE_EXPORT(uint8_t, GetLunvarHW, ()) { return QueryHardware(); }

GORVALE_EXPORT(int32_t, SendCalibrationCmmd, (uint8_t a, uint8_t b, uint8_t n, uint8_t* buffer)) {
  // A data count whose length byte n + 4 does not fit a byte cannot be framed.
  if (!buffer || n > lf::kMaxCalibrationData) {
    g_query.calibrationVersion = 0xFF;
    return 0;
  }
  const auto frame = lf::CalibrationCommand(a, b, buffer, n);
  uint8_t reply[lf::kReplyAreaBytes];
  const uint32_t got =
      QueryOnce(frame.data(), static_cast<uint16_t>(frame.size()), 2000, true, reply);
  if (got == 0) {
    g_query.calibrationVersion = 0xFF;
    return 0;
  }
  if (got == 5) g_query.calibrationVersion = reply[4];
  std::memcpy(buffer, reply, got);
  return 1;
}

GORVALE_EXPORT(uint8_t*, GetCalibrationVersion, (uint8_t * version)) {
  if (version) *version = g_query.calibrationVersion;
  return version;
}

GORVALE_EXPORT(const char*, GetLunvarFirmwareVersion, (const char* path)) {
  // Cleared first: a short read must not show the last file's text.
  std::memset(g_versionText, 0, sizeof g_versionText);
  if (!path || !*path) return g_versionText;
  std::FILE* f = std::fopen(path, "rb");
  if (!f) return g_versionText;
  uint8_t head[8] = {};
  if (std::fread(head, 1, 8, f) == 8) {
    const uint64_t l1 = uint64_t{head[0]} | uint64_t{head[1]} << 8 | uint64_t{head[2]} << 16 |
                        uint64_t{head[3]} << 24;
    const uint64_t l2 = uint64_t{head[4]} | uint64_t{head[5]} << 8 | uint64_t{head[6]} << 16 |
                        uint64_t{head[7]} << 24;
    const uint64_t at = l1 + l2 + 8;
    if (at <= 0x7FFFFFFF && std::fseek(f, static_cast<long>(at), SEEK_SET) == 0)
      (void)std::fread(g_versionText, 1, kVersionChars, f);
  }
  g_versionText[kVersionChars] = 0;
  std::fclose(f);
  return g_versionText;
}
