// The logger reprogramming run: unlock the front end, check the hardware, write the secondary
// processor's image and the main processor's BOOT and FLASH sectors, verify them by checksum and
// restart the front end, with progress and one end status through the host's callbacks.
#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>

#include "ExportDefs.h"
#include "Exchanges.h"
#include "Firmware.h"
#include "Link.h"
#include "LoggerFrames.h"
#include "Reprogram.h"
#include "TextLog.h"
#include "win/clock.h"
#include "win/hooks.h"
#include "win/sync.h"
#include "win/threads.h"

namespace gorvale {

namespace lf = orv::logger;

namespace {

constexpr size_t kMaxPathChars = 255;
constexpr const char* kLineEnd = "\r\n";
const std::string kStars(49, '*');

// Each value ends the run and reaches the host as the one argument of the status callback. The
// steps of Run return 0 for "go on", so no status here may be 0.
enum RunStatus : int32_t {
  kFinished = 1,
  kFileFault = 2,
  kRefused = 5,
  kNoVariant = 7,
  kStopped = 10,
  kChecksumMismatch = 11,
  kHardwarePending = 12,
};

// The run's thread reads the paths and the generation without a lock. That holds because
// LoadEEPROM writes them only while running is false and after it has dealt with the last thread.
// The callbacks are atomic because the host may exchange them during a run.
struct RunState {
  std::string firmwarePath, logPath;
  uint8_t generation = 0;
  std::atomic<EEPROMStatusCallback> status{nullptr};
  std::atomic<ReprogrammingProgressCallback> progress{nullptr};
  // Stays set after the run has ended, until LoadEEPROM or WaitForReprogramming closes it; only
  // the running flag tells whether a run is going.
  win::HANDLE thread = nullptr;
  std::atomic<bool> running{false};
};

RunState g_run;

void Progress(int32_t value, int32_t kind) {
  // The pointer is loaded once, so a callback cleared between the test and the call cannot lead to
  // a call through null.
  if (auto f = g_run.progress.load()) f(value, kind);
}

// Whole seconds, cut off: 2999 ms gives "2". The unsigned difference stays right when the tick
// counter wraps once.
std::string Elapsed(win::DWORD start) {
  return std::to_string((win::GetTickCount() - start) / 1000);
}

uint32_t LE32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

// One object serves one run, so sums and progress start from zero. The destructor closes the
// firmware file on the early returns of Execute.
class Run {
 public:
  ~Run() {
    if (fw_) std::fclose(fw_);
  }
  int32_t Execute();

 private:
  // Each step returns 0 to go on or a RunStatus that Execute passes up unchanged.
  int32_t Unlock();
  int32_t CheckHardware(uint8_t* code);
  int32_t Secondary(long at, uint32_t length, uint8_t type);
  int32_t Main(long headerEnd);
  int32_t Sector(uint8_t sector, long headerEnd);
  void Line(const std::string& text) { log_.Write(text + kLineEnd); }
  std::string SectorName(uint8_t s) const {
    return (s < lf::kFirstFlashSector ? "Writing BOOT sector  " : "Writing FLASH sector ") +
           std::to_string(s);
  }
  void SectorFailed(uint8_t s) {
    Line(s < lf::kFirstFlashSector ? "Reprogramming Main processor BOOT sector failed.  "
                                   : "Reprogramming Main processor FLASH sector failed.  ");
  }

  std::FILE* fw_ = nullptr;
  orv::devicelog::TextLog log_;
  long fileBytes_ = 0;
  // Byte sums of what was sent, not of what the file holds: patched bytes and padding count too.
  // Both wrap at 32 bits.
  uint32_t secondarySum_ = 0, mainSum_ = 0;
  int32_t mainProgress_ = 0;
  bool written_ = false;
};

int32_t Run::Unlock() {
  LoadUnlockFirmware(g_run.generation);
  win::Sleep(3000);
  // A result other than 2 brings a second load with a longer wait, and 2 more seconds if the
  // device is still not ready and not on WinUSB. The last query is more lenient: a result of 3
  // causes the second load but does not refuse the run.
  if (QueryPipes() != 2) {
    LoadUnlockFirmware(g_run.generation);
    win::Sleep(5000);
    if (QueryPipes() != 2 && !g_link.winUsb) win::Sleep(2000);
  }
  return QueryPipes() < 2 ? kRefused : 0;
}

int32_t Run::CheckHardware(uint8_t* code) {
  // Set ahead of the query, so that a flag still set afterwards ends the run with
  // kHardwarePending.
  g_query.hardwarePending = 1;
  *code = QueryHardware();
  // Code 0x82 passes whatever code is expected. For another mismatch the user decides, and the
  // run's thread stands still until the box is answered.
  if (*code != g_expectedHardwareCode && *code != 0x82) {
    const int answer =
        win::MessageBox(nullptr,
                        "Selected firmware file is NOT compatible with the connected device.\r\n"
                        "Reprogramming could DAMAGE your module!",
                        "Hardware control", win::MB_OKCANCEL);
    if (answer == win::IDCANCEL) return kRefused;
  }
  // Tested even after the user accepted a mismatch, because Secondary derives its block size and
  // start address from the variant.
  if (g_query.hardwareVariant == 0xFF) return kNoVariant;
  if (g_query.hardwarePending) return kHardwarePending;
  return 0;
}

// Sends the file from offset at up to its end. The length only sets the progress step, so the
// secondary image must be the last part of the file.
int32_t Run::Secondary(long at, uint32_t length, uint8_t type) {
  const win::DWORD start = win::GetTickCount();
  // The size is compared first because fseek accepts an offset past the end of a file.
  if (at > fileBytes_ || std::fseek(fw_, at, SEEK_SET) != 0) return kFileFault;
  if (!EnterSecondaryProgramming()) return kRefused;
  const uint8_t variant = g_query.hardwareVariant;
  // With a variant other than 0 the first block is 31 bytes at address 33. It ends at 33 + 31 =
  // 64, so the 64-byte blocks after it start at 64, 128 and so on. Variant 0 starts at 0 with full
  // blocks.
  const uint32_t blockSize = variant ? 31 : 64;
  // Fewer than 100 blocks would give a step of 0: report every block then.
  uint32_t step = static_cast<uint16_t>(length / blockSize) / 100u;
  if (step == 0) step = 1;
  const uint16_t firstAddress = variant ? 33 : 0;
  uint8_t block[64];
  uint16_t address = firstAddress;
  uint32_t count = 0;
  int32_t reported = 0;
  for (;;) {
    const size_t n = std::fread(block, 1, count == 0 ? blockSize : 64, fw_);
    if (n == 0) break;
    if (g_transferStop) return kStopped;
    ++count;
    // The value is a count of steps, not an exact percentage: 32768 bytes in 64-byte blocks are
    // 512 blocks, the step is 5 and the last report is 102.
    if (count % step == 0) Progress(++reported, 2);
    // The first block is patched before it is summed, so that the sum matches the bytes the device
    // receives.
    if (count == 1) {
      secondarySum_ = 0;
      block[0] = 0x33;
      block[7] = 0x05;
    }
    for (size_t i = 0; i < n; ++i) secondarySum_ += block[i];
    if (SendSecondaryBlock(address, static_cast<uint8_t>(n), block) != 0) {
      Line("Secondary processor reprogramming failed.  ");
      return kRefused;
    }
    address = static_cast<uint16_t>(address + n);
  }
  if (QuerySecondaryChecksum() != secondarySum_) return kChecksumMismatch;
  // The first byte went out as 0x33 and is replaced only now, after the checksum matched. An image
  // that was cut short or failed the comparison never gets this byte. Keep this write behind the
  // comparison, which does not count it.
  const uint8_t done = 0xC2;
  SendSecondaryBlock(firstAddress, 1, &done);
  Progress(0, 6);
  // Execute may have cleared bit 0, so a type 3 file whose main part is skipped arrives here as
  // type 2. When the main part does follow, the restart is left to Execute.
  if (variant == 0 && type == 2) {
    if (g_link.winUsb) {
      RestartFrontEnd();
      win::Sleep(3000);
    } else {
      LoadCommunicationFirmware();
    }
  }
  if (type == 6) {
    RestartFrontEnd();
    win::Sleep(3000);
  }
  Line("EEPROM reprogrammed successfully.  - Elapsed Time: " + Elapsed(start) + " sec.");
  mainProgress_ = 0;
  return 0;
}

// Asks the device about the sector, then works from the answers in g_query: where its data lies
// behind the header and whether it needs blocks at all.
int32_t Run::Sector(uint8_t s, long headerEnd) {
  const win::DWORD start = win::GetTickCount();
  const bool boot = s < lf::kFirstFlashSector;
  if (!QuerySector(s)) {
    SendAbort();
    return kStopped;
  }
  const long at = headerEnd + static_cast<long>(g_query.sectorOffset);
  if (g_query.sectorOffset > 0x7FFFFFF0u - static_cast<uint32_t>(headerEnd) || at > fileBytes_ ||
      std::fseek(fw_, at, SEEK_SET) != 0) {
    Line("Target firmware file is locked  ");
    return kFileFault;
  }
  written_ = true;
  // Zero means nothing is sent for this sector and the sum stays as it is. Other values are not
  // used as a count; the number of blocks follows from the kind of sector.
  if (g_query.sectorBlocks != 0) {
    const int blocks = boot ? lf::kBootSectorBlocks : lf::kFlashSectorBlocks;
    // Kept for a resend, which must count the sector's bytes and progress once only.
    const uint32_t sumAtStart = mainSum_;
    const int32_t progressAtStart = mainProgress_;
    bool resent = false;
    uint8_t buf[lf::kMainBlockBytes];
    for (int b = 0; b < blocks; ++b) {
      if (g_transferStop) {
        SendAbort();
        return kStopped;
      }
      size_t n = lf::kMainBlockBytes;
      if (boot) {
        n = std::fread(buf, 1, sizeof buf, fw_);
        // The file ends inside the sector: the sector cannot be completed.
        if (n == 0) {
          SendAbort();
          SectorFailed(s);
          return kFileFault;
        }
      } else {
        // A FLASH block is always sent at full size, filled up with 0xFF where the file ends. The
        // filling enters the sum as well. A BOOT block is sent as short as it was read.
        std::memset(buf, 0xFF, sizeof buf);
        (void)std::fread(buf, 1, sizeof buf, fw_);
      }
      for (size_t i = 0; i < n; ++i) mainSum_ += buf[i];
      // Status 1 fails the sector and 0xE0 asks for it again; other values count as accepted.
      const uint8_t status = SendRawBlock(buf, static_cast<uint16_t>(n));
      if (status == 1) {
        SectorFailed(s);
        SendAbort();
        return kStopped;
      }
      if (status == 0xE0) {
        Line(SectorName(s) +
             (boot ? "... Failed ! Retransmitting . . .  " : "... Failed ! Retransmitting . . . "));
        // One resend of the whole sector; a second refusal fails it.
        if (resent || std::fseek(fw_, at, SEEK_SET) != 0) {
          SectorFailed(s);
          SendAbort();
          return kStopped;
        }
        resent = true;
        mainSum_ = sumAtStart;
        mainProgress_ = progressAtStart;
        // The loop's increment turns this into 0, so the resend starts with the first block, to
        // which the file was just moved back.
        b = -1;
        continue;
      }
      if (g_transferStop) {
        written_ = false;
        break;
      }
      mainProgress_ += 2;
      Progress(mainProgress_, 1);
    }
  }
  Line(SectorName(s) + "... OK   - Elapsed Time: " + Elapsed(start) + " sec.");
  return 0;
}

int32_t Run::Main(long headerEnd) {
  // Ascending order writes the BOOT sectors before the FLASH sectors. The counter is a byte, so
  // kLastSector must stay below 255 for the loop to end.
  for (uint8_t s = lf::kFirstBootSector; s <= lf::kLastSector; ++s)
    if (const int32_t r = Sector(s, headerEnd)) return r;
  // False here when a stop request cut the last sector short after a block had gone out; the
  // checksum is then not asked for.
  if (!written_) {
    SendAbort();
    return kStopped;
  }
  if (QueryMainChecksum() != mainSum_) {
    SendAbort();
    return kChecksumMismatch;
  }
  FinishMainProgramming();
  Progress(0, 6);
  return 0;
}

int32_t Run::Execute() {
  // A path of 255 characters passes, one of 256 does not.
  if (g_run.firmwarePath.empty() || g_run.firmwarePath.size() > kMaxPathChars ||
      g_run.logPath.size() > kMaxPathChars)
    return kFileFault;
  fw_ = std::fopen(g_run.firmwarePath.c_str(), "rb");
  if (!fw_ || !log_.Open(g_run.logPath)) return kFileFault;
  if (std::fseek(fw_, 0, SEEK_END) == 0) fileBytes_ = std::ftell(fw_);
  std::fseek(fw_, 0, SEEK_SET);
  log_.Write(std::string(kLineEnd) + kStars + kLineEnd + kLineEnd + kLineEnd +
             "Lunvar reprogramming started at: " + orv::devicelog::CalendarTime() + "\n" +
             kLineEnd);

  if (const int32_t r = Unlock()) return r;
  uint8_t code = 0;
  if (const int32_t r = CheckHardware(&code)) return r;
  Progress(0, 0);

  // Byte 4 is the type, bytes 5 to 8 the first length and, in files with both parts, bytes 9 to 12
  // the second. The data starts at 9 or 13 accordingly.
  uint8_t header[13] = {};
  const size_t got = std::fread(header, 1, sizeof header, fw_);
  uint8_t type = header[4];
  if (got < 9 || !(type == 1 || type == 2 || type == 3 || type == 6 || type == 7))
    return kFileFault;
  const bool both = type == 3 || type == 7;
  if (both && got < 13) return kFileFault;
  const long headerEnd = both ? 13 : 9;
  // Bit 0 of the type stands for the main part, bit 1 for the secondary part. The lengths are
  // taken before bit 0 may be cleared below, because the main image must still be skipped: with
  // type 3 and a main length of 4096 the secondary image starts at 13 + 4096 = 4109.
  const uint32_t mainLength = (type & 1) ? LE32(header + 5) : 0;
  const uint32_t secondaryLength = both ? LE32(header + 9) : LE32(header + 5);
  // Without the capability these two hardware codes lose the main part: type 3 becomes 2 and type
  // 7 becomes 6.
  if ((code == 0x82 || code == 0x83) && QueryCapability() != 1) type &= 0xFE;

  if (type & 2) {
    // Leaves room for adding the header's 13 bytes within a 32-bit long.
    if (mainLength > 0x7FFFFFF0u) return kFileFault;
    if (const int32_t r =
            Secondary(headerEnd + static_cast<long>(mainLength), secondaryLength, type))
      return r;
  }
  if (type & 1) {
    if (const int32_t r = Main(headerEnd)) return r;
    if (type == 1 || type == 3) {
      if (g_run.generation == 1) {
        LoadCommunicationFirmware();
        win::Sleep(1000);
      } else if (g_run.generation < 0x80) {
        RestartFrontEnd();
        win::Sleep(5000);
      }
    } else if (type == 7) {
      RestartFrontEnd();
      win::Sleep(5000);
    }
  }
  std::fclose(fw_);
  // Keeps the destructor from closing the file a second time.
  fw_ = nullptr;
  log_.Write(std::string(kLineEnd) + "Lunvar reprogramming finished SUCCESSFULLY. " + kLineEnd +
             kLineEnd + kStars + kLineEnd);
  return kFinished;
}

// The thread's entry. Threads start through the plain-function form of CreateThread, so that
// nothing of this library runs on the thread once its handle is signalled (the library may be
// unloaded then).
win::DWORD ReprogramLoggerThread(void*) {
  int32_t status = kFileFault;
  {
    // The inner scope destroys the run before running is cleared, so the firmware file is closed
    // by the time a new run may open it.
    Run run;
    status = run.Execute();
  }
  // Idle before the host hears the end, so that it may start the next run at once.
  g_run.running = false;
  if (auto f = g_run.status.load()) f(status);
  return 0;
}

}  // namespace

// Must not be called from the status callback: that runs on the thread waited for, which cannot
// end meanwhile. After a time-out the handle is kept, so the call can be repeated.
bool WaitForReprogramming(win::DWORD waitMs) {
  if (!g_run.thread) return true;
  if (g_run.running) g_transferStop = true;
  if (win::WaitForSingleObject(g_run.thread, waitMs) != win::WAIT_OBJECT_0) return false;
  win::CloseHandle(g_run.thread);
  g_run.thread = nullptr;
  return true;
}

// Forgets the thread handle without closing it, so it may be called only while no run exists.
void ResetReprogramming() {
  g_run.status = nullptr;
  g_run.progress = nullptr;
  g_run.running = false;
  g_run.thread = nullptr;
}

}  // namespace gorvale

using namespace gorvale;

// Returns 1 once the thread has started. Faults in the paths or the file come later, through the
// status callback.
GORVALE_EXPORT(int32_t, LoadEEPROM,
               (const char* firmwarePath, const char* logPath, uint8_t, uint8_t generation)) {
  // One run at a time: a run still going keeps the device.
  if (g_run.running) return 0;
  if (g_run.thread) {
    // The last run's thread ends after its status call (which may be the caller).
    if (win::GetThreadId(g_run.thread) != win::GetCurrentThreadId())
      win::WaitForSingleObject(g_run.thread, win::INFINITE);
    // Closing the handle does not end the thread: one that is still inside its status call runs on
    // to its end.
    win::CloseHandle(g_run.thread);
    g_run.thread = nullptr;
  }
  // The texts are copied, so the host may release its own after the call. A null path becomes an
  // empty one, which Execute answers with kFileFault.
  g_run.firmwarePath = firmwarePath ? firmwarePath : "";
  g_run.logPath = logPath ? logPath : "";
  g_run.generation = generation;
  // Set before the thread starts; set afterwards, it could overwrite the false of a run that ended
  // at once.
  g_run.running = true;
  g_run.thread = win::CreateThread(nullptr, 0, ReprogramLoggerThread, nullptr, 0, nullptr);
  if (!g_run.thread) {
    g_run.running = false;
    return 0;
  }
  return 1;
}

GORVALE_EXPORT(EEPROMStatusCallback, SendEEPROMStatusCallBack, (EEPROMStatusCallback callback)) {
  g_run.status = callback;
  return callback;
}

GORVALE_EXPORT(ReprogrammingProgressCallback, SendReprogrammingProgress,
               (ReprogrammingProgressCallback callback)) {
  g_run.progress = callback;
  return callback;
}

// Only raises the flag, which the run tests between blocks. Live data and block reads look at the
// same flag.
GORVALE_EXPORT(void, StopReprogramming, ()) { g_transferStop = true; }
