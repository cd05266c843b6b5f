// Formats 9 (nCode S3 time series) and 10, 11 (TDM, TDM Streaming), written by two outside
// libraries loaded at run time from folders beside the program: the manipulators load them,
// bind their entries and report their errors; the writers hand over the intermediate set's
// channels and blocks of values.
#include <climits>
#include <cmath>
#include <cstring>

#include "ExportLibRecords.h"
#include "vcl/DateUtils.h"
#include "vcl/Dialogs.h"
#include "vcl/SysUtils.h"
#include "viewer/export/ExportFile.h"
#include "viewer/export/RecordingConverter.h"
#include "viewer/recording/CUnitDVUtils.h"
#include "win/library.h"

namespace {

// The result ends in a path delimiter in both cases, since ExtractFilePath keeps the last one. The
// manipulators rely on this when they append their folder names directly.
std::string ProgramFolderOf(const TConverterHubSettings& Hub) {
  if (!Hub.ProgramFolder.empty()) return vcl::IncludeTrailingPathDelimiter(Hub.ProgramFolder);
  char buf[PATH_MAX];
  const win::DWORD n = win::GetModuleFileName(nullptr, buf, sizeof buf);
  return vcl::ExtractFilePath(std::string(buf, n));
}

// Fills a fixed-width field of a library record. The rest is zeroed, so no old bytes reach the
// library; longer text is cut at Size bytes, and text of Size bytes or more leaves no terminating
// zero.
void Fixed(char* Buffer, size_t Size, const std::string& Text) {
  std::memset(Buffer, 0, Size);
  std::memcpy(Buffer, Text.data(), std::min(Size, Text.size()));
}

// Loads Library from Folder (made current) and binds Names; the messages name LibraryDll.
template <size_t N>
win::HMODULE LoadBound(const std::string& Folder, const char* LibraryDll,
                       const char* const (&Names)[N], win::FARPROC (&Entries)[N]) {
  // Making the folder current lets the bare library name, and libraries it depends on, be found
  // there. It is not changed back here: each manipulator saves the old folder before the call and
  // restores it itself.
  vcl::SetCurrentDir(Folder);
  win::HMODULE h = win::LoadLibrary(LibraryDll);
  // Values below 32 are the old error codes of LoadLibrary; the test covers null as well.
  if (reinterpret_cast<uintptr_t>(h) < 32) {
    GetDvUtils()->Error(std::string("Library ") + LibraryDll + " initialization failed!");
    return nullptr;
  }
  // All or nothing: the first missing entry frees the library and gives null. Entries found before
  // it then point into an unloaded library, so callers look at Entries only when the handle is not
  // null.
  for (size_t i = 0; i < N; ++i) {
    Entries[i] = win::GetProcAddress(h, Names[i]);
    if (Entries[i] == nullptr) {
      GetDvUtils()->Error(std::string("Library ") + LibraryDll + " communication failed!");
      win::FreeLibrary(h);
      return nullptr;
    }
  }
  return h;
}

}  // namespace

// ---------------------------------------------------------------- nCode

class TnCodeManipulator {
 public:
  // The current folder is put back as soon as loading is over, whether or not it worked. The order
  // of the names must match the order in which e[] is assigned to the typed pointers below.
  explicit TnCodeManipulator(const std::string& ProgramFolder) {
    const std::string saved = vcl::GetCurrentDir();
    static const char* const names[] = {"nCodeCreate", "nCodeClose", "nCodeWrite", "nCodeWriteMeta",
                                        "nCodeError"};
    win::FARPROC e[5] = {};
    Handle = LoadBound(ProgramFolder + "nCode/bin", "nCodeFileLib.dll", names, e);
    if (Handle != nullptr) {
      nCodeCreate = reinterpret_cast<TnCodeCreate>(e[0]);
      nCodeClose = reinterpret_cast<TnCodeClose>(e[1]);
      nCodeWrite = reinterpret_cast<TnCodeWrite>(e[2]);
      nCodeWriteMeta = reinterpret_cast<TnCodeWriteMeta>(e[3]);
      nCodeError = reinterpret_cast<TnCodeError>(e[4]);
    }
    vcl::SetCurrentDir(saved);
  }
  // Frees the library only; it does not close an output. A writer has to call nCodeClose itself
  // before the object goes out of scope.
  ~TnCodeManipulator() {
    if (Handle != nullptr) win::FreeLibrary(Handle);
  }
  bool IsLoaded() const { return Handle != nullptr; }
  // Needs a loaded library. The buffer holds two texts at fixed places: up to 256 bytes of
  // message, then up to 1024 bytes of detail. strnlen bounds each one, so a text that fills its
  // part does not run into what follows. Blank texts are not shown.
  void ReportError() {
    char buf[kNCodeErrorSize] = {};
    nCodeError(buf);
    const std::string first = vcl::Trim(std::string(buf, strnlen(buf, 256)));
    if (!first.empty()) GetDvUtils()->Error(first);
    const std::string detail = vcl::Trim(std::string(buf + 256, strnlen(buf + 256, 1024)));
    if (!detail.empty()) vcl::MessageDlg(detail, vcl::mtError, vcl::TMsgDlgButtons{vcl::mbOK}, 0);
  }

  win::HMODULE Handle = nullptr;
  TnCodeCreate nCodeCreate = nullptr;
  TnCodeClose nCodeClose = nullptr;
  TnCodeWrite nCodeWrite = nullptr;
  TnCodeWriteMeta nCodeWriteMeta = nullptr;
  TnCodeError nCodeError = nullptr;
};

// ---------------------------------------------------------------- DIAdem

class TDIAdemManipulator {
 public:
  // Unlike the nCode manipulator, this one leaves the library's folder current for its whole life;
  // the destructor restores the saved one. SavedFolder is read in the initializer list, before
  // LoadBound changes the folder.
  explicit TDIAdemManipulator(const std::string& ProgramFolder)
      : SavedFolder(vcl::GetCurrentDir()) {
    static const char* const names[] = {"DIAdemCreate", "DIAdemClose", "DIAdemWrite",
                                        "DIAdemWriteTime", "DIAdemError"};
    win::FARPROC e[5] = {};
    Handle = LoadBound(ProgramFolder + "DIAdem", "DIAdemFileLib.dll", names, e);
    if (Handle != nullptr) {
      DIAdemCreate = reinterpret_cast<TDIAdemCreate>(e[0]);
      DIAdemClose = reinterpret_cast<TDIAdemClose>(e[1]);
      DIAdemWrite = reinterpret_cast<TDIAdemWrite>(e[2]);
      DIAdemWriteTime = reinterpret_cast<TDIAdemWriteTime>(e[3]);
      DIAdemError = reinterpret_cast<TDIAdemError>(e[4]);
    }
  }
  // The library is freed and the current folder restored.
  ~TDIAdemManipulator() {
    if (Handle != nullptr) win::FreeLibrary(Handle);
    vcl::SetCurrentDir(SavedFolder);
  }
  bool IsLoaded() const { return Handle != nullptr; }
  // Turns a negative result code into the library's own text. A code without text shows nothing,
  // so callers still have to return their own failure.
  void ReportError(int32_t Code) {
    const char* t = DIAdemError(Code);
    const std::string text = t != nullptr ? vcl::Trim(t) : std::string();
    if (!text.empty()) GetDvUtils()->Error(text);
  }

  win::HMODULE Handle = nullptr;
  std::string SavedFolder;
  TDIAdemCreate DIAdemCreate = nullptr;
  TDIAdemClose DIAdemClose = nullptr;
  TDIAdemWrite DIAdemWrite = nullptr;
  TDIAdemWriteTime DIAdemWriteTime = nullptr;
  TDIAdemError DIAdemError = nullptr;
};

namespace {

// Values of one root in blocks: all of them, or one component of interleaved pairs.
template <class T, class Send>
bool SendValues(TdvCacheFileProcessor& File, int64_t N, int Comps, int Component, Send&& Fn) {
  // Each call reads the file from the start, so the two components of a GPS root take two full
  // passes. N counts samples, not single values: a pair is one. With N = 0 the result is true and
  // Fn is not called.
  if (!File.Rewind()) return false;
  std::vector<T> block(TExportFile::BlockSize / sizeof(T));
  // Whole samples per block, so a pair is never split between two reads.
  const size_t perBlock = block.size() / static_cast<size_t>(Comps);
  std::vector<T> picked(perBlock);
  while (N > 0) {
    const auto k = static_cast<size_t>(std::min<int64_t>(N, static_cast<int64_t>(perBlock)));
    const auto bytes = static_cast<int32_t>(k * Comps * sizeof(T));
    // A short read means the file holds less than N promised, and the transfer stops there rather
    // than sending stale values from the block.
    if (File.Read(block.data(), bytes) != bytes) return false;
    // Picks every Comps-th value: with Comps 2 and Component 1, picked[0] is block[1] and
    // picked[1] is block[3]. With Comps 1 it is a plain copy.
    for (size_t i = 0; i < k; ++i) picked[i] = block[i * Comps + Component];
    if (!Fn(picked.data(), static_cast<int32_t>(k))) return false;
    N -= static_cast<int64_t>(k);
  }
  return true;
}

}  // namespace

// Works in two passes: the first describes the channels, because nCodeCreate wants all records at
// once, and the second sends the values. Returns false when the library does not load, the
// temporary files cannot be reopened or no root holds data.
bool TRecordingConverter::WriteNCode(const std::string& FileName, TyddSignalSet& Set) {
  TnCodeManipulator lib(ProgramFolderOf(FHub));
  if (!lib.IsLoaded()) return false;
  if (!Set.ReopenTempFiles()) return false;
  ValueType = 7;
  // A resolution outside the table uses its first entry.
  const int64_t ticks = TicksPerSecond[TimeResolution < 3 ? TimeResolution : 0];
  struct TRootChannels {
    TyddRoot* Root;
    int64_t N;
    size_t First;  // index of its first record
  };
  std::vector<nCodeChannels> records;
  std::vector<TRootChannels> roots;
  for (size_t i = 0; i < Set.Roots.size(); ++i) {
    TyddRoot* r = Set.Roots[i].get();
    const int comps = r->IsGps ? 2 : 1;
    // Values are 4-byte floats, and a GPS sample is a pair of them: 800 bytes are 200 samples of a
    // plain root but 100 of a GPS root. An incomplete last sample is rounded away.
    const int64_t n = YddBytesHeld(r->TempFile2) / (comps * 4);
    if (n == 0) continue;
    double base = 0;
    // The first time stamp, an 8-byte double at the start of TempFile1, becomes the base time of
    // all channels of this root.
    r->TempFile1->Rewind();
    r->TempFile1->Read(&base, 8);
    // Per root; a root past the end of the settings keeps the export's own period.
    const int64_t period =
        i < ChannelSettings.size() ? ChannelSettings[i].PeriodCount : Settings.RatePeriodCount;
    // records.size() is taken before this root's records are added, so it is the index of the
    // first of them. A GPS root at the front gets 0 and adds two records, and the next root gets
    // 2.
    roots.push_back({r, n, records.size()});
    for (int c = 0; c < comps; ++c) {
      nCodeChannels rec{};
      Fixed(rec.Name, 50, r->IsGps ? (c == 0 ? "GPS Latitude" : "GPS Longitude") : r->Name);
      Fixed(rec.Title, 50, "Data");
      Fixed(rec.Unit, 50, r->IsGps ? "Degrees" : r->Unit);
      rec.Number = static_cast<int32_t>(records.size());
      rec.Samples = static_cast<int32_t>(std::min<int64_t>(n, INT32_MAX));
      // Ticks per second over ticks per sample: 1000 ticks and a period of 10 would give 100
      // samples a second. A period of zero or less gives rate 0 instead of a division by zero.
      rec.SampleRate = period > 0 ? static_cast<double>(ticks) / static_cast<double>(period) : 0;
      rec.BaseTime = base;
      records.push_back(rec);
    }
  }
  if (records.empty()) return false;
  // From here on records must not grow or move, since the write calls below identify a channel by
  // the address of its record.
  if (!lib.nCodeCreate(FileName.c_str(), records.data(), static_cast<int32_t>(records.size())))
    return false;
  for (const auto& r : roots) {
    const int comps = r.Root->IsGps ? 2 : 1;
    for (int c = 0; c < comps; ++c) {
      const nCodeChannels* rec = &records[r.First + c];
      bool ok;
      if (comps == 2) {
        // GPS pairs go one value at a time.
        ok = SendValues<float>(*r.Root->TempFile2, r.N, 2, c, [&](const float* V, int32_t K) {
          for (int32_t i = 0; i < K; ++i)
            if (!lib.nCodeWrite(rec, V + i, 1)) return false;
          return true;
        });
      } else {
        ok = SendValues<float>(*r.Root->TempFile2, r.N, 1, 0, [&](const float* V, int32_t K) {
          return lib.nCodeWrite(rec, V, K) != 0;
        });
      }
      // Reached when the library refuses a block and also when a temporary file cannot be read.
      // The error text is fetched before nCodeClose, while the library is still in the failed
      // state.
      if (!ok) {
        lib.ReportError();
        lib.nCodeClose();
        return false;
      }
    }
  }
  lib.nCodeClose();
  return true;
}

// Groups the roots into channel groups, creates the file from their description, then writes for
// each group the time channel followed by the values. Every failure after DIAdemCreate has
// succeeded goes through fail, so the library's file is closed.
bool TRecordingConverter::WriteDIAdem(const std::string& FileName, TyddSignalSet& Set) {
  TDIAdemManipulator lib(ProgramFolderOf(FHub));
  if (!lib.IsLoaded()) return false;
  if (!Set.ReopenTempFiles()) return false;
  if (vcl::FileExists(FileName)) vcl::DeleteFile(FileName);
  // A block of text fields at fixed offsets: full name at 0, extension without its dot at 256,
  // title at 261, program and version at 461. For "Run.tdm" the extension is "TDM" and the title
  // "Run". Bytes between the fields stay zero. The name must have an extension, as substr(1) needs
  // at least the dot.
  char description[kDIAdemDescriptionSize] = {};
  Fixed(description, 256, FileName);
  Fixed(description + 256, 5, vcl::UpperCase(vcl::ExtractFileExt(FileName).substr(1)));
  Fixed(description + 261, 50, vcl::ChangeFileExt(vcl::ExtractFileName(FileName), ""));
  Fixed(description + 461, 50, FHub.EditionName + " v" + FHub.FileVersion);
  ValueType = 9;
  // Channels, Roots and FirstChannel grow together while the roots are sorted in. Channel 0 is the
  // time channel, so the channels of the first root start at 1.
  struct TGroup {
    uint32_t Key = 0;
    std::vector<DIAdemChannelStructArray> Channels;
    std::vector<TyddRoot*> Roots;
    std::vector<int> FirstChannel;  // per root: its channel index in the group
    std::string Description;
  };
  std::vector<TGroup> groups;
  const auto channel = [](const std::string& Name, const std::string& Unit) {
    DIAdemChannelStructArray c{};
    Fixed(c.Name, 50, Name);
    Fixed(c.Unit, 50, Unit);
    return c;
  };
  for (auto& rp : Set.Roots) {
    TyddRoot* r = rp.get();
    TGroup* g = nullptr;
    // Roots with the same non-zero MessageKey share a group and so a time channel. A GPS root or a
    // key of 0 always starts its own group: keys 5, 7, 5, 0, 0 give four groups, the first with
    // two roots.
    if (!r->IsGps && r->MessageKey != 0)
      for (auto& x : groups)
        if (x.Key == r->MessageKey) g = &x;
    if (g == nullptr) {
      groups.emplace_back();
      // Valid for this pass of the loop only, since adding another group may move them all.
      g = &groups.back();
      g->Key = r->IsGps ? 0 : r->MessageKey;
      g->Channels.push_back(channel("Time Channel", ""));
      if (r->IsGps) g->Description = "GPS data";
    }
    // Taken before the channels are added, so it is the index of the root's first one. For a GPS
    // root that is the latitude, and the longitude follows at +1.
    g->FirstChannel.push_back(static_cast<int>(g->Channels.size()));
    g->Roots.push_back(r);
    if (r->IsGps) {
      g->Channels.push_back(channel("GPS Latitude", "Degrees"));
      g->Channels.push_back(channel("GPS Longitude", "Degrees"));
    } else {
      g->Channels.push_back(channel(r->Name, r->Unit));
    }
  }
  // Filled after the grouping is complete, because each record points at its group's channel array
  // and a later push_back could move that array. The channel ids used below are read from these
  // same arrays after DIAdemCreate.
  std::vector<DIAdemChannelGroupStruct> records(groups.size());
  for (size_t i = 0; i < groups.size(); ++i) {
    DIAdemChannelGroupStruct& s = records[i];
    std::memset(&s, 0, sizeof s);
    s.Key = static_cast<int32_t>(groups[i].Key);
    Fixed(s.Name, 50, "Item group " + std::to_string(i + 1));
    Fixed(s.Description, 100, groups[i].Description);
    s.ChannelCount = static_cast<int32_t>(groups[i].Channels.size());
    s.Channels = groups[i].Channels.data();
  }
  int32_t rc = lib.DIAdemCreate(description, records.data(), static_cast<int32_t>(records.size()));
  if (rc < 0) {
    lib.ReportError(rc);
    return false;
  }
  // Reports the cause first, then closes, and reports a failed close as well. Always returns
  // false, so callers can return its result directly.
  const auto fail = [&](int32_t Code) {
    lib.ReportError(Code);
    const int32_t c = lib.DIAdemClose();
    if (c < 0) lib.ReportError(c);
    return false;
  };
  for (auto& g : groups) {
    const auto samples = [&](TyddRoot* R) {
      // Here values are 8-byte doubles, so a GPS pair takes 16 bytes. The count comes from the
      // value file and is used for the time file too, which holds one time per sample.
      return YddBytesHeld(R->TempFile2) / ((R->IsGps ? 2 : 1) * 8);
    };
    // The time channel from the first root, or the next one when the first has no samples.
    TyddRoot* timed = g.Roots[0];
    if (samples(timed) == 0 && g.Roots.size() > 1) timed = g.Roots[1];
    std::vector<uint32_t> y, mo, d, h, mi, s;
    std::vector<double> ms;
    const int32_t timeId = g.Channels[0].Id;
    const bool timesOk = SendValues<double>(
        *timed->TempFile1, samples(timed), 1, 0, [&](const double* T, int32_t K) {
          // Sized by the first block and reused; later blocks are never larger.
          if (y.size() < static_cast<size_t>(K)) {
            for (auto* v : {&y, &mo, &d, &h, &mi, &s}) v->resize(static_cast<size_t>(K));
            ms.resize(static_cast<size_t>(K));
          }
          for (int32_t i = 0; i < K; ++i) {
            // The time of day in whole microseconds (a date-time holds no finer steps).
            double day = std::floor(T[i]);
            // The fraction of the day in microseconds: 0.5 gives 43,200,000,000, which is
            // 12:00:00. Rounding can reach a full day just before midnight; the carry below then
            // moves to 00:00:00 of the next date, where the hour would otherwise be 24.
            auto us = static_cast<int64_t>(std::llround((T[i] - day) * 86400e6));
            if (us >= int64_t{86400'000'000}) {
              us -= int64_t{86400'000'000};
              day += 1;
            }
            uint16_t yy, mm, dd;
            vcl::DecodeDate(day, yy, mm, dd);
            y[i] = yy, mo[i] = mm, d[i] = dd;
            h[i] = static_cast<uint32_t>(us / 3600'000'000);
            mi[i] = static_cast<uint32_t>(us / 60'000'000 % 60);
            s[i] = static_cast<uint32_t>(us / 1'000'000 % 60);
            // What is left of the second, in milliseconds with their fraction: 1,234,567
            // microseconds give second 1 and 234.567 ms.
            ms[i] = static_cast<double>(us % 1'000'000) / 1000.0;
          }
          DIAdemTimeData td{y.data(),  mo.data(), d.data(), h.data(),
                            mi.data(), s.data(),  ms.data()};
          rc = lib.DIAdemWriteTime(timeId, &td, K);
          return rc >= 0;
        });
    // rc is negative if the library failed. If the temporary file fell short, rc still holds an
    // earlier good result, and -1 stands in for it.
    if (!timesOk) return fail(rc < 0 ? rc : -1);
    for (size_t k = 0; k < g.Roots.size(); ++k) {
      TyddRoot* r = g.Roots[k];
      const int comps = r->IsGps ? 2 : 1;
      for (int c = 0; c < comps; ++c) {
        const int32_t id = g.Channels[static_cast<size_t>(g.FirstChannel[k] + c)].Id;
        const bool ok = SendValues<double>(*r->TempFile2, samples(r), comps, c,
                                           [&](const double* V, int32_t K) {
                                             if (comps == 2) {
                                               for (int32_t i = 0; i < K; ++i)
                                                 if ((rc = lib.DIAdemWrite(id, V + i, 1)) < 0)
                                                   return false;
                                               return true;
                                             }
                                             rc = lib.DIAdemWrite(id, V, K);
                                             return rc >= 0;
                                           });
        if (!ok) return fail(rc < 0 ? rc : -1);
      }
    }
  }
  // Closing can fail too, and the export counts as successful only when it does not.
  rc = lib.DIAdemClose();
  if (rc < 0) {
    lib.ReportError(rc);
    return false;
  }
  return true;
}
