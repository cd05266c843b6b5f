// The Level 5 MAT writers of the converter: matrices (format 4), the channel structure
// (format 6) and the extended structure (format 7). Sizes are computed from the cache files
// before anything is written, and the caches are streamed into the file block by block.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

#include "vcl/Dialogs.h"
#include "vcl/SysUtils.h"
#include "viewer/export/ExportFile.h"
#include "viewer/export/MatCodes.h"
#include "viewer/export/Progress.h"
#include "viewer/export/RecordingConverter.h"
#include "viewer/recording/CUnitDVUtils.h"

namespace {

using namespace matcodes;
constexpr uint64_t kMax32 = 0xFFFFFFFFull;

uint64_t Pad8(uint64_t N) { return (N + 7) & ~uint64_t{7}; }

// Bytes of a name element.
uint64_t NameBytes(const std::string& Name) { return 8 + Pad8(Name.size()); }

bool MatTag(TExportFile& F, uint32_t Type, uint64_t Bytes) {
  return F.WriteU32(Type) && F.WriteU32(static_cast<uint32_t>(Bytes));
}
bool SmallU32(TExportFile& F, uint32_t Type, uint32_t Value) {
  return F.WriteU32((4u << 16) | Type) && F.WriteU32(Value);
}
bool Flags(TExportFile& F, uint8_t Class) {
  const uint8_t b[8] = {Class, 0, 0, 0, 0, 0, 0, 0};
  return MatTag(F, miUINT32, 8) && F.Write(b, 8);
}
bool Dims(TExportFile& F, uint64_t Rows, uint64_t Cols) {
  return MatTag(F, miINT32, 8) && F.WriteU32(static_cast<uint32_t>(Rows)) &&
         F.WriteU32(static_cast<uint32_t>(Cols));
}
bool MatName(TExportFile& F, const std::string& N) {
  return MatTag(F, miINT8, N.size()) && F.Write(N) && F.PadTo8();
}
// Matrix header: tag, flags, dimensions, name.
bool MatrixHead(TExportFile& F, uint64_t Size, uint8_t Class, uint64_t Rows, uint64_t Cols,
                const std::string& N = "") {
  return MatTag(F, miMATRIX, Size) && Flags(F, Class) && Dims(F, Rows, Cols) && MatName(F, N);
}

uint64_t CharBytes(const std::string& Utf16) { return 48 + Pad8(Utf16.size()); }
bool CharMatrix(TExportFile& F, const std::string& Utf16) {
  return MatrixHead(F, CharBytes(Utf16), mxCHAR, 1, Utf16.size() / 2) &&
         MatTag(F, miUINT16, Utf16.size()) && F.Write(Utf16) && F.PadTo8();
}
constexpr uint64_t kScalarBytes = 56;
bool DoubleScalar(TExportFile& F, double V, int64_t* ValueAt = nullptr) {
  if (!MatrixHead(F, kScalarBytes, mxDOUBLE, 1, 1) || !MatTag(F, miDOUBLE, 8)) return false;
  if (ValueAt) *ValueAt = F.Position();
  return F.WriteDouble(V);
}

bool Header(TExportFile& F, const TConverterHubSettings& Hub) {
  std::string text = "MATLAB 5.0 MAT-file, Platform: PCWIN, Created on: " +
                     vcl::FormatDateTime("ddd mmm dd hh:nn:ss yyyy", vcl::Now()) +
                     ", Application: " + Hub.EditionName + " " + Hub.FileVersion;
  text.resize(116, ' ');
  return F.Write(text) && F.WriteZeros(8) && F.WriteU16(0x0100) && F.Write("IM", 2);
}

struct TSourceBlocks;

// Points of a root in the current volume, in its temporary files or, when Source is set, the
// first N records of that point-cache file.
struct TRootData {
  TyddRoot* Root;
  int Components;
  uint64_t N;
  const std::string* Source = nullptr;
  TSourceBlocks* Blocks = nullptr;
  // From a source: where the times go (their place is passed over until the values' place is
  // known, then both are written in one pass over the source).
  mutable int64_t TimesAt = -1;
};

// Blocks of the passes over the sources, kept for the whole file (fresh ones for each item
// would cost their page faults each time).
struct TSourceBlocks {
  static constexpr size_t Records = TExportFile::BlockSize / 8;  // one output block per column
  std::unique_ptr<double[]> Read{new double[2 * Records]}, Times{new double[Records]},
      Values{new double[Records]};
};

// SourcePoints: per root, the points written straight from its source (empty: none are).
// Blocks: made for the passes over the sources when there are any.
std::vector<TRootData> Points(TyddSignalSet& Set, int Width,
                              const std::vector<uint64_t>& SourcePoints,
                              std::unique_ptr<TSourceBlocks>& Blocks) {
  std::vector<TRootData> r;
  if (!SourcePoints.empty() && !Blocks) Blocks = std::make_unique<TSourceBlocks>();
  for (size_t i = 0; i < Set.Roots.size(); ++i) {
    TyddRoot* root = Set.Roots[i].get();
    if (i < SourcePoints.size()) {
      r.push_back({root, 1, SourcePoints[i], &root->SourceFile->GetFileName(), Blocks.get()});
      continue;
    }
    const int comps = root->IsGps ? 2 : 1;
    const auto bytes = static_cast<uint64_t>(YddBytesHeld(root->TempFile2));
    r.push_back({root, comps, bytes / static_cast<uint64_t>(comps * Width)});
  }
  return r;
}

// A point-cache file of 16-byte records (time, double value) read in blocks with its own
// descriptor; Each hands each block to Visit (records, count) until Visit or the file ends.
template <typename F>
bool ForEachRecordBlock(const std::string& FileName, uint64_t Records, double* Block, F&& Visit) {
  const int fd = ::open(FileName.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  constexpr size_t kRecords = TSourceBlocks::Records;
  double* const block = Block;
  bool ok = true;
  off_t at = 0;
  while (ok && Records > 0) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(Records, kRecords)) * 16;
    size_t got = 0;
    while (got < want) {
      const ssize_t n = ::pread(fd, reinterpret_cast<char*>(block) + got, want - got, at);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<size_t>(n);
      at += n;
    }
    const size_t k = got / 16;
    if (k == 0) break;
    ok = Visit(block, k);
    Records -= k;
    if (got < want) break;
  }
  ::close(fd);
  return ok && Records == 0;
}

// Writes times and values of the first N records of a point-cache file at TimesAt and ValuesAt
// (places passed over in F), in one pass over the file, and takes the values' extremes into Min
// and Max as the rows would. Untimed is set (and false returned) at a record without a time.
bool CopyRecordColumns(TExportFile& F, TSourceBlocks& Blocks, const std::string& FileName,
                       uint64_t N, int64_t TimesAt, int64_t ValuesAt, bool& Untimed, double& Min,
                       double& Max) {
  double* const times = Blocks.Times.get();
  double* const values = Blocks.Values.get();
  double lo = Min, hi = Max;
  int64_t at = 0;
  const bool ok = ForEachRecordBlock(FileName, N, Blocks.Read.get(), [&](const double* R, size_t Count) {
    // Four running extremes at once where no NaN or zero is in the block (there the order of
    // equal or unordered values decides, so those blocks go value by value).
    double l[4] = {lo, lo, lo, lo}, h[4] = {hi, hi, hi, hi};
    bool plain = !std::isnan(lo) && !std::isnan(hi), untimed = false;
    size_t i = 0;
    const auto take = [&](size_t I, int Lane) {
      const double t = R[2 * I], v = R[2 * I + 1];
      times[I] = t;
      values[I] = v;
      untimed |= t != t;
      plain &= v == v && v != 0;
      l[Lane] = v < l[Lane] ? v : l[Lane];
      h[Lane] = v > h[Lane] ? v : h[Lane];
    };
    for (; i + 4 <= Count; i += 4) {
      take(i, 0);
      take(i + 1, 1);
      take(i + 2, 2);
      take(i + 3, 3);
    }
    for (; i < Count; ++i) take(i, 0);
    if (untimed) {
      Untimed = true;
      return false;
    }
    if (plain) {
      lo = std::min(std::min(l[0], l[1]), std::min(l[2], l[3]));
      hi = std::max(std::max(h[0], h[1]), std::max(h[2], h[3]));
    } else {
      for (size_t i = 0; i < Count; ++i) {
        const double v = values[i];
        lo = std::isnan(lo) || v < lo ? v : lo;
        hi = std::isnan(hi) || v > hi ? v : hi;
      }
    }
    const bool written = F.WriteAt(TimesAt + at, times, Count * 8) &&
                         F.WriteAt(ValuesAt + at, values, Count * 8);
    at += static_cast<int64_t>(Count * 8);
    return written;
  });
  Min = lo;
  Max = hi;
  return ok;
}

// Streams the first N values of component K (of Comps interleaved ones) of the value cache.
bool CopyComponent(TExportFile& F, TdvCacheFileProcessor& Values, uint64_t N, int Comps, int K,
                   int Width) {
  if (Comps == 1 && !Values.GetFileName().empty())
    return F.CopyFromFile(Values.GetFileName(), 0, static_cast<int64_t>(N) * Width);
  if (!Values.Rewind()) return false;
  if (Comps == 1) return F.CopyFrom(Values, static_cast<int64_t>(N) * Width);
  std::vector<uint8_t> block(TExportFile::BlockSize);
  std::vector<uint8_t> picked;
  const size_t point = static_cast<size_t>(Comps * Width);
  const size_t perBlock = block.size() / point;
  while (N > 0) {
    const size_t k = static_cast<size_t>(std::min<uint64_t>(N, perBlock));
    const auto bytes = static_cast<int32_t>(k * point);
    if (Values.Read(block.data(), bytes) != bytes) return false;
    picked.resize(k * static_cast<size_t>(Width));
    for (size_t i = 0; i < k; ++i)
      std::memcpy(picked.data() + i * Width, block.data() + i * point + K * Width,
                  static_cast<size_t>(Width));
    if (!F.Write(picked.data(), picked.size())) return false;
    N -= k;
  }
  return true;
}

// Component K of a root's values.
bool CopyValues(TExportFile& F, const TRootData& D, int K, int Width, bool& Untimed) {
  if (D.Source != nullptr) {
    const int64_t at = F.Position();
    const auto bytes = static_cast<int64_t>(D.N * 8);
    return D.TimesAt >= 0 &&
           CopyRecordColumns(F, *D.Blocks, *D.Source, D.N, D.TimesAt, at, Untimed, D.Root->Min,
                             D.Root->Max) &&
           F.SkipTo(at + bytes);
  }
  return CopyComponent(F, *D.Root->TempFile2, D.N, D.Components, K, Width);
}

bool CopyTimes(TExportFile& F, const TRootData& D) {
  if (D.Source != nullptr) {
    D.TimesAt = F.Position();
    return F.SkipTo(D.TimesAt + static_cast<int64_t>(D.N * 8));
  }
  TdvCacheFileProcessor& Times = *D.Root->TempFile1;
  const uint64_t N = D.N;
  if (!Times.GetFileName().empty())
    return F.CopyFromFile(Times.GetFileName(), 0, static_cast<int64_t>(N) * 8);
  return Times.Rewind() && F.CopyFrom(Times, static_cast<int64_t>(N) * 8);
}

void TooLarge(const std::string& FileName) {
  vcl::MessageDlg("File \"" + FileName +
                      "\" cannot be written: its data pass the 4 GB limit of a MAT file. "
                      "Please split Matlab files into volumes of fewer points.",
                  vcl::mtError, vcl::TMsgDlgButtons{vcl::mbOK}, 0);
}

void CannotCreate(const std::string& FileName) {
  vcl::MessageDlg("File \"" + FileName + "\" cannot be created.", vcl::mtError,
                  vcl::TMsgDlgButtons{vcl::mbOK}, 0);
}

// Creates the file and writes the header; a file that cannot be created is named.
bool Start(TExportFile& F, const std::string& FileName, const TConverterHubSettings& Hub) {
  if (!F.Create(FileName)) {
    CannotCreate(FileName);
    return false;
  }
  return Header(F, Hub);
}

// Ends a writer: closes the file, and on any failure removes it and names it.
bool Close(TExportFile& F, bool Ok, bool Quiet = false) {
  if (!F.IsOpen()) return false;  // not created: named already
  if (!Ok && Quiet) {
    F.Discard();
    return false;
  }
  if (!Ok) {
    F.Discard();
  } else if (F.Finish()) {
    return true;
  }
  vcl::MessageDlg("File \"" + F.FileName() + "\" cannot be written.", vcl::mtError,
                  vcl::TMsgDlgButtons{vcl::mbOK}, 0);
  return false;
}

// Written straight from the sources, the file is the whole export: its progress is the share
// of the items done.
void ShowSourceProgress(const std::vector<TRootData>& D, size_t Done) {
  if (CurrentProgressWindow != nullptr && !D.empty() && D[0].Source != nullptr)
    CurrentProgressWindow->SetPosition(static_cast<int64_t>(100 * Done / D.size()));
}

bool AnyData(const std::vector<TRootData>& D) {
  for (auto& d : D)
    if (d.N > 0) return true;
  return false;
}

std::string Utf16Fixed(const std::string& Text, size_t Chars) {
  std::string u = Cp1252ToUtf16(Text.substr(0, Chars));
  u.resize(Chars * 2, '\0');
  return u;
}

}  // namespace

// ---------------------------------------------------------------- straight from the sources

bool TRecordingConverter::WriteVolumeFromSources(TyddSignalSet& Set, bool& Ok) {
  if (OutputFormat != 4 && OutputFormat != 7) return false;
  // Resampling (hold) repeats an ended item's last value on later rows: not its records.
  if (Settings.ChangeSamplingRate || Settings.ConversionMethod == 1 ||
      !std::isnan(Settings.EndTime) || ValueWidth() != 8 ||
      !ReaderChannels(Set).empty() || Set.Roots.empty())
    return false;
  for (auto& r : Set.Roots) {
    const TdvCacheFileProcessor* f = r->SourceFile;
    if (f == nullptr || r->IsGps || r->NonNumeric || r->Hold || f->IsGpsPosition ||
        f->IsRawBytes || (f->ValueSize != 0 && f->ValueSize != 8) || f->GetMode() != cfpReading ||
        f->GetFileName().empty())
      return false;
  }
  // Without volumes: no item may reach the split.
  const TConverterHubSettings& h = FHub;
  const bool splits = h.UseMatlabSplit && h.MatlabMaxPoints > 0;
  for (auto& r : Set.Roots)
    if (splits && static_cast<uint64_t>(r->SourceFile->GetFileSize() / 16) >=
                      static_cast<uint64_t>(h.MatlabMaxPoints))
      return false;
  // Each item's rows are its records; a record without a time would end them early, which the
  // copy of the times finds (the export then goes the general way).
  std::vector<uint64_t> points;
  for (auto& r : Set.Roots) points.push_back(static_cast<uint64_t>(r->SourceFile->GetFileSize() / 16));
  FSourcePoints = points;
  FSourceUntimed = false;
  const TdvrcFileName savedName = OutputName;
  const std::string name = BuildOutputName();
  ++OutputName.Volume;
  Ok = OutputFormat == 4 ? WriteMatMatrices(name, Set) : WriteMatExtended(name, Set);
  FSourcePoints.clear();
  for (auto& r : Set.Roots) r->Min = r->Max = std::numeric_limits<double>::quiet_NaN();
  // The writer opened the (empty) temporary files for reading.
  Set.RecreateTempFiles();
  if (FSourceUntimed) {
    // Nothing of it is kept: the general way writes the file anew.
    FSourceUntimed = false;
    OutputName = savedName;
    return false;
  }
  if (Ok) WrittenFiles.push_back(name);
  return true;
}

// ---------------------------------------------------------------- format 4

bool TRecordingConverter::WriteMatMatrices(const std::string& FileName, TyddSignalSet& Set) {
  if (!Set.ReopenTempFiles() && FSourcePoints.empty()) return false;
  const int w = ValueWidth();
  std::unique_ptr<TSourceBlocks> blocks;
  const auto data = Points(Set, w, FSourcePoints, blocks);
  if (!AnyData(data)) return false;
  UsedNames.clear();
  std::vector<std::string> names;
  for (auto& d : data) {
    names.push_back(MakeMatVariableName(d.Root->Name));
    const uint64_t cols = d.Root->IsGps ? 3 : 2;
    if (48 + Pad8(names.back().size()) + Pad8(d.N * cols * w) > kMax32) {
      TooLarge(FileName);
      return false;
    }
  }
  TExportFile f;
  bool ok = Start(f, FileName, FHub);
  for (size_t i = 0; ok && i < data.size(); ShowSourceProgress(data, ++i)) {
    const TRootData& d = data[i];
    const uint64_t cols = d.Root->IsGps ? 3 : 2;
    const uint64_t bytes = d.N * cols * w;
    ok = MatTag(f, miMATRIX, 40 + NameBytes(names[i]) + Pad8(bytes)) &&
         Flags(f, w == 4 ? mxSINGLE : mxDOUBLE) && Dims(f, d.N, cols) && MatName(f, names[i]) &&
         MatTag(f, w == 4 ? miSINGLE : miDOUBLE, bytes) && CopyTimes(f, d);
    for (int k = 0; ok && k < d.Components; ++k)
      ok = CopyValues(f, d, k, w, FSourceUntimed);
    ok = ok && f.PadTo8();
  }
  return Close(f, ok, FSourceUntimed);
}

// ---------------------------------------------------------------- format 6

bool TRecordingConverter::WriteMatStructure(const std::string& FileName, TyddSignalSet& Set) {
  if (ValueType == 0) ValueType = 7;
  if (!Set.ReopenTempFiles()) return false;
  const int w = ValueWidth();
  std::unique_ptr<TSourceBlocks> blocks;
  const auto data = Points(Set, w, FSourcePoints, blocks);
  if (!AnyData(data)) return false;
  UsedNames.clear();
  const int64_t ticks = TicksPerSecond[TimeResolution < 3 ? TimeResolution : 0];
  struct TChannel {
    const TRootData* D;
    int Component;
    std::string Name, Unit;
    int64_t Period;
    double Base;
  };
  std::vector<TChannel> channels;
  for (size_t i = 0; i < data.size(); ++i) {
    const TRootData& d = data[i];
    if (d.N == 0) continue;
    double base = 0;
    d.Root->TempFile1->Rewind();
    d.Root->TempFile1->Read(&base, 8);
    // A root past the end of the channel settings keeps the export's own period.
    const int64_t period =
        i < ChannelSettings.size() ? ChannelSettings[i].PeriodCount : Settings.RatePeriodCount;
    if (d.Root->IsGps) {
      channels.push_back({&d, 0, "GPS Latitude", "Degrees", period, base});
      channels.push_back({&d, 1, "GPS Longitude", "Degrees", period, base});
    } else {
      channels.push_back({&d, 0, d.Root->Name, d.Root->Unit, period, base});
    }
  }
  const auto rateIsWord = [&](int64_t P) { return P > 0 && ticks % P == 0 && ticks / P <= 65535; };
  std::string structName = MakeMatVariableName(vcl::ChangeFileExt(vcl::ExtractFileName(FileName), ""));
  if (structName.size() > 16) structName.resize(16);
  uint64_t content = 16 + 16 + NameBytes(structName) + 8 + 8 + 320;
  for (auto& c : channels) {
    content += 56 + 8 + CharBytes(Cp1252ToUtf16(c.Name)) + 56 + (rateIsWord(c.Period) ? 56 : 64) +
               64 + 4 * 64 + 8 + 48 + Pad8(c.D->N * w);
  }
  if (content > kMax32) {
    TooLarge(FileName);
    return false;
  }
  TExportFile f;
  bool ok = Start(f, FileName, FHub) && MatTag(f, miMATRIX, 0) && Flags(f, mxSTRUCT) &&
            Dims(f, 1, channels.size()) && MatName(f, structName) && SmallU32(f, miINT32, 32) &&
            MatTag(f, miINT8, 320);
  for (const char* field : {"chnum", "chname", "samples", "samplerate", "basetime", "xtitle",
                            "xunits", "ytitle", "yunits", "data"}) {
    char b[32] = {};
    std::strncpy(b, field, sizeof b - 1);
    ok = ok && f.Write(b, 32);
  }
  uint32_t number = 0;
  for (auto& c : channels) {
    if (!ok) break;
    ++number;
    const std::string name = Cp1252ToUtf16(c.Name);
    ok = MatrixHead(f, 48, mxUINT32, 1, 1) && SmallU32(f, miUINT32, number) &&
         CharMatrix(f, name) && MatrixHead(f, 48, mxUINT32, 1, 1) &&
         SmallU32(f, miUINT32, static_cast<uint32_t>(c.D->N));
    if (rateIsWord(c.Period)) {
      ok = ok && MatrixHead(f, 48, mxDOUBLE, 1, 1) && f.WriteU32((2u << 16) | miUINT16) &&
           f.WriteU32(static_cast<uint32_t>(ticks / c.Period));
    } else {
      ok = ok && DoubleScalar(f, c.Period > 0 ? static_cast<double>(ticks) / c.Period : 0.0);
    }
    ok = ok && DoubleScalar(f, c.Base) && CharMatrix(f, Utf16Fixed("Time", 4)) &&
         CharMatrix(f, Utf16Fixed("secs", 4)) && CharMatrix(f, Utf16Fixed("Data", 4)) &&
         CharMatrix(f, Utf16Fixed(c.Unit, 4));
    const uint64_t bytes = c.D->N * w;
    ok = ok && MatrixHead(f, 48 + Pad8(bytes), w == 4 ? mxSINGLE : mxDOUBLE, 1, c.D->N) &&
         MatTag(f, w == 4 ? miSINGLE : miDOUBLE, bytes) &&
         CopyValues(f, *c.D, c.Component, w, FSourceUntimed) &&
         f.PadTo8();
  }
  ok = ok && f.PatchU32(132, static_cast<uint32_t>(f.Position() - 136));
  return Close(f, ok);
}

// ---------------------------------------------------------------- format 7

bool TRecordingConverter::WriteMatExtended(const std::string& FileName, TyddSignalSet& Set) {
  if (!Set.ReopenTempFiles() && FSourcePoints.empty()) return false;
  const int w = ValueWidth();
  std::unique_ptr<TSourceBlocks> blocks;
  const auto data = Points(Set, w, FSourcePoints, blocks);
  if (!AnyData(data)) return false;
  UsedNames.clear();
  const int64_t ticks = TicksPerSecond[TimeResolution < 3 ? TimeResolution : 0];
  const std::string type = Cp1252ToUtf16(ValueType == 7 ? "SINGLE" : ValueType == 9 ? "DOUBLE" : "");
  const std::string seconds = Cp1252ToUtf16("Seconds"), device = Cp1252ToUtf16("Lunvar"),
                    inconstant = Cp1252ToUtf16("inconstant");
  const char* const fields[] = {"Channelname", "Channeltype", "unit",    "timeunit", "period",
                                "device",      "time",        "signals", "min",      "max"};
  std::vector<std::string> names;
  std::vector<uint64_t> sizes;
  for (auto& d : data) {
    names.push_back(MakeMatVariableName(d.Root->Name));
    const uint64_t signals = 16 + 16 + 8 + 16 + 32 + (8 + 48 + Pad8(d.N * d.Components * 8)) +
                             (8 + kScalarBytes);
    const uint64_t size = 16 + 16 + NameBytes(names.back()) + 16 + 8 + 120 +
                          8 + CharBytes(Cp1252ToUtf16(d.Root->Name)) + 8 + CharBytes(type) +
                          8 + CharBytes(Cp1252ToUtf16(d.Root->Unit)) + 8 + CharBytes(seconds) +
                          8 + (Settings.FixedRate ? kScalarBytes : CharBytes(inconstant)) + 8 +
                          CharBytes(device) + 8 + 48 + Pad8(d.N * 8) + 8 + signals +
                          2 * (8 + kScalarBytes);
    if (size > kMax32 || signals > kMax32) {
      TooLarge(FileName);
      return false;
    }
    sizes.push_back(size);
  }
  TExportFile f;
  bool ok = Start(f, FileName, FHub);
  for (size_t i = 0; ok && i < data.size(); ShowSourceProgress(data, ++i)) {
    const TRootData& d = data[i];
    ok = MatrixHead(f, sizes[i], mxSTRUCT, 1, 1, names[i]) && MatTag(f, miINT32, 4) &&
         f.WriteU32(12) && f.WriteZeros(4) && MatTag(f, miINT8, 120);
    for (const char* field : fields) {
      char b[12] = {};
      std::strncpy(b, field, sizeof b - 1);
      ok = ok && f.Write(b, 12);
    }
    ok = ok && CharMatrix(f, Cp1252ToUtf16(d.Root->Name)) && CharMatrix(f, type) &&
         CharMatrix(f, Cp1252ToUtf16(d.Root->Unit)) && CharMatrix(f, seconds);
    if (Settings.FixedRate)
      ok = ok && DoubleScalar(f, static_cast<double>(Settings.RatePeriodCount) / ticks);
    else
      ok = ok && CharMatrix(f, inconstant);
    ok = ok && CharMatrix(f, device) && MatrixHead(f, 48 + Pad8(d.N * 8), mxDOUBLE, d.N, 1) &&
         MatTag(f, miDOUBLE, d.N * 8) && CopyTimes(f, d) && f.PadTo8();
    const uint64_t values = d.N * d.Components * 8;
    ok = ok &&
         MatrixHead(f, 16 + 16 + 8 + 16 + 32 + (8 + 48 + Pad8(values)) + (8 + kScalarBytes),
                    mxSTRUCT, 1, 1) &&
         MatTag(f, miINT32, 4) && f.WriteU32(11) && f.WriteZeros(4) && MatTag(f, miINT8, 22) &&
         f.Write("values\0\0\0\0\0dimensions\0", 22) && f.PadTo8() &&
         MatrixHead(f, 48 + Pad8(values), mxDOUBLE, d.N, d.Components) &&
         MatTag(f, miDOUBLE, values);
    for (int k = 0; ok && k < d.Components; ++k)
      ok = CopyValues(f, d, k, w, FSourceUntimed);
    int64_t minAt = 0, maxAt = 0;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    ok = ok && f.PadTo8() && DoubleScalar(f, d.Components) && DoubleScalar(f, nan, &minAt) &&
         DoubleScalar(f, nan, &maxAt);
    // The extremes are known once the root's data are written.
    ok = ok && f.PatchDouble(minAt, d.Root->Min) && f.PatchDouble(maxAt, d.Root->Max);
  }
  return Close(f, ok, FSourceUntimed);
}
