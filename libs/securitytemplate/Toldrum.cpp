// Exports of the security library template tool: copying the template, and reading and
// rewriting the information record in a security library's ".secsgm" section.
#define TOLDRUM_DECLARE_EXPORTS
#include "Toldrum.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "SectionLookup.h"
#include "win/files.h"
#include "win/library.h"

#define TOLDRUM_EXPORT(result, name, args) extern "C" WIN_DLL_EXPORT result name args
#define TOLDRUM_MARK(result, name, args) TOLDRUM_EXPORT(result, name, args);
TOLDRUM_EXPORTS(TOLDRUM_MARK)
#undef TOLDRUM_MARK

using namespace toldrum;

namespace {

// The number alone does not tell the cause: 4 is a missing template in one export and an
// unreadable record in another. 0 and 7 must equal what FindInfoSection returns, because
// LookupSection passes its result on unchanged.
enum Result : uint8_t {
  kDone = 0,
  kNotOpened = 1,
  kNotMapped = 2,
  kNotOpenedForUpdate = 3,
  kNoTemplateOrRecord = 4,
  kSectionNotFound = 5,
  kNotAnImage = 7,
  kNotCreated = 8,
  kNoRecordBuffer = 9,
};

constexpr size_t kRecord = sizeof(SecurityInfoRecord);
constexpr size_t kScrambled = 220;
constexpr size_t kUpdateBytes = kRecord + 1;  // the record and a copy of byte 220

// The current directory when the library was loaded: the template's folder.
std::string g_loadFolder;

// Owns one file descriptor and closes it on every return path. A negative value is allowed and
// means nothing is open, which lets callers express a null path as -1. Copying is deleted because
// two owners would close the same descriptor twice.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }
  bool ok() const { return fd_ >= 0; }

 private:
  int fd_;
};

// Loops because pread may deliver less than asked. The end of the file is not a failure: with 100
// bytes left and 222 wanted the result is true and *got is 100, so callers must check *got
// themselves.
bool ReadAll(int fd, uint8_t* data, size_t size, off_t offset, size_t* got) {
  *got = 0;
  while (*got < size) {
    const ssize_t n = ::pread(fd, data + *got, size - *got, offset + static_cast<off_t>(*got));
    if (n < 0) return false;
    if (n == 0) break;
    *got += static_cast<size_t>(n);
  }
  return true;
}

// A result of 0 counts as failure, as the loop would otherwise never end. Bytes written before a
// failure stay in the file.
bool WriteAll(int fd, const uint8_t* data, size_t size, off_t offset) {
  size_t done = 0;
  while (done < size) {
    const ssize_t n = ::pwrite(fd, data + done, size - done, offset + static_cast<off_t>(done));
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Maps the library read-only and finds its ".secsgm" section: 0, 1, 2 or 7. *fileSize gets
// the file's size.
uint8_t LookupSection(const char* path, SectionPlace* place, uint64_t* fileSize) {
  Descriptor fd(
      path ? win::OpenFileShared(path, win::GENERIC_READ, win::FILE_SHARE_READ, win::OPEN_EXISTING)
           : -1);
  if (!fd.ok()) return kNotOpened;
  struct stat st {};
  // An empty file stops here, since mmap refuses a length of zero.
  if (::fstat(fd.get(), &st) != 0 || st.st_size <= 0) return kNotMapped;
  const size_t size = static_cast<size_t>(st.st_size);
  void* view = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd.get(), 0);
  if (view == MAP_FAILED) return kNotMapped;
  // The section's place is copied out as plain numbers, so nothing points into the view once it is
  // unmapped.
  const uint8_t result = FindInfoSection(static_cast<const uint8_t*>(view), size, place);
  ::munmap(view, size);
  *fileSize = size;
  return result;
}

}  // namespace

// Takes the folder once, at attach, so that a later change of the current directory does not move
// the place where the template is looked for.
extern "C" WIN_DLL_EXPORT win::BOOL DllMain(win::HMODULE, win::DWORD reason, void*) {
  if (reason == win::DLL_PROCESS_ATTACH) {
    try {
      std::error_code ec;
      g_loadFolder = std::filesystem::current_path(ec).string();
    } catch (...) {
      // Refuses the load. current_path reports file system errors through ec, so only an exception
      // such as a failed allocation gets here.
      return 0;
    }
  }
  return 1;
}

TOLDRUM_EXPORT(uint8_t, CreateSecurityDllFromTemplate, (const char* pNewLibrary)) {
  return win::Shielded<uint8_t>(kNotCreated, [&]() -> uint8_t {
    const std::string templatePath = g_loadFolder + "/sectempl.ashcombe";
    Descriptor source(win::OpenFileShared(templatePath.c_str(), win::GENERIC_READ,
                                          win::FILE_SHARE_READ, win::OPEN_EXISTING));
    // The template is opened before the target is created, so a missing template leaves no new
    // file behind.
    if (!source.ok()) return kNoTemplateOrRecord;
    Descriptor target(pNewLibrary ? win::OpenFileShared(pNewLibrary, win::GENERIC_WRITE,
                                                        win::FILE_SHARE_WRITE, win::CREATE_NEW)
                                  : -1);
    if (!target.ok()) return kNotCreated;
    struct stat st {};
    if (::fstat(source.get(), &st) != 0 || st.st_size <= 0) return kNotCreated;
    std::vector<uint8_t> bytes(static_cast<size_t>(st.st_size));
    size_t got = 0;
    if (!ReadAll(source.get(), bytes.data(), bytes.size(), 0, &got) || got == 0) return kNotCreated;
    // Writes the count actually read, which is smaller than the buffer if the file shrank after
    // fstat.
    return WriteAll(target.get(), bytes.data(), got, 0) ? kDone : kNotCreated;
  });
}

TOLDRUM_EXPORT(uint8_t, ReadSecurityInfoStructure,
               (const char* pLibrary, SecurityInfoRecord* pInfo)) {
  return win::Shielded<uint8_t>(kNoTemplateOrRecord, [&]() -> uint8_t {
    SectionPlace place;
    uint64_t fileSize = 0;
    const uint8_t found = LookupSection(pLibrary, &place, &fileSize);
    if (found != kDone) return found;
    // A raw pointer of zero means the section has no data in the file. This counts as success with
    // pInfo untouched, and as it is tested first, a null pInfo gives 0 here and not 9.
    if (place.rawPointer == 0) return kDone;
    if (!pInfo) return kNoRecordBuffer;
    Descriptor fd(
        win::OpenFileShared(pLibrary, win::GENERIC_READ, win::kShareDenyNone, win::OPEN_EXISTING));
    if (!fd.ok()) return kNoTemplateOrRecord;
    uint8_t stored[kRecord];
    size_t got = 0;
    // The record goes to a local buffer first and a short read is refused, so pInfo is either
    // filled completely or left as it was.
    if (!ReadAll(fd.get(), stored, kRecord, static_cast<off_t>(place.rawPointer), &got) ||
        got < kRecord)
      return kNoTemplateOrRecord;
    // Only bytes 0 to 219 go through the substitution; 220 and 221 are stored plain.
    // UpdateSecurityInfoStructure must keep the same split.
    for (size_t i = 0; i < kScrambled; ++i) pInfo->bytes[i] = Unscramble(stored[i]);
    pInfo->bytes[220] = stored[220];
    pInfo->bytes[221] = stored[221];
    return kDone;
  });
}

TOLDRUM_EXPORT(uint8_t, UpdateSecurityInfoStructure,
               (const char* pLibrary, SecurityInfoRecord* pInfo)) {
  return win::Shielded<uint8_t>(kNotOpenedForUpdate, [&]() -> uint8_t {
    SectionPlace place;
    uint64_t fileSize = 0;
    // Unlike reading, the update folds each lookup failure, and a section without raw data, into
    // the single code 5.
    if (LookupSection(pLibrary, &place, &fileSize) != kDone || place.rawPointer == 0)
      return kSectionNotFound;
    // The record and its extra byte must stay inside the section and the file.
    if (place.rawSize < kUpdateBytes || uint64_t{place.rawPointer} + kUpdateBytes > fileSize)
      return kSectionNotFound;
    if (!pInfo) return kSectionNotFound;
    // Converts in the caller's buffer, so from here on pInfo holds the stored form, whatever the
    // open and the write give.
    for (size_t i = 0; i < kScrambled; ++i) pInfo->bytes[i] = Scramble(pInfo->bytes[i]);
    Descriptor fd(win::OpenFileShared(pLibrary, win::GENERIC_READ | win::GENERIC_WRITE,
                                      win::kShareDenyNone, win::OPEN_EXISTING));
    if (!fd.ok()) return kNotOpenedForUpdate;
    uint8_t out[kUpdateBytes];
    std::copy(pInfo->bytes, pInfo->bytes + kRecord, out);
    // The repeated byte lies just past the record, where ReadSecurityInfoStructure does not read.
    out[kRecord] = pInfo->bytes[220];
    if (!WriteAll(fd.get(), out, kUpdateBytes, static_cast<off_t>(place.rawPointer)))
      return kNotOpenedForUpdate;
    return kDone;
  });
}
