// Loading CSV and MAT files of the converter's own layouts back into a scope as output pins.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "viewer/export/MatCodes.h"
#include "viewer/export/MatReader.h"
#include "viewer/export/RecordingConverter.h"
#include "viewer/export/ScopeDataLoad.h"
#include "viewer/recording/CUnitDVFileManipulator.h"
#include "viewer/recording/CUnitDVUtils.h"
#include "vcl/StrUtils.h"
#include "win/clock.h"

namespace {

// An upper limit, which also keeps the clamped file size within int32_t.
constexpr int32_t kLoadBufferSize = 5242880;

// The read buffer of a data file: 5 MiB, or the file's size when it is smaller.
int32_t LoadBufferSize(const std::string& FileName) {
  // The error_code form does not throw; a size that cannot be read falls back to the full buffer.
  // The lower bound is 4096: a file of 1000 bytes gets 4096, one of 1,000,000 bytes its own size,
  // and one of 20,000,000 bytes 5,242,880.
  std::error_code e;
  const auto size = std::filesystem::file_size(FileName, e);
  if (e) return kLoadBufferSize;
  return static_cast<int32_t>(std::clamp<uintmax_t>(size, 4096, kLoadBufferSize));
}

// Lines of a file read through a processor; a line ends at LF (a CR before it is dropped).
class TLineSource {
 public:
  explicit TLineSource(TdvCacheFileProcessor& P) : FP(P) {}
  // Appends pieces until it meets LF, so a line may span chunks, even with its CR at the end of
  // one and the LF at the start of the next. A last line without LF is still delivered, and the
  // call after it returns false: "A\r\nB" gives "A", "B", then false.
  bool Next(std::string& Line) {
    Line.clear();
    for (;;) {
      if (FAt == FFill) {
        FFill = FP.Read(FChunk, sizeof FChunk);
        FAt = 0;
        if (FFill <= 0) {
          // A failed read may give a negative count. Resetting it keeps FAt equal to FFill, so a
          // further call reads again instead of scanning the chunk.
          FFill = 0;
          if (Line.empty() && !FPartial) return false;
          FPartial = false;
          return true;
        }
      }
      const char* start = FChunk + FAt;
      const void* nl = std::memchr(start, '\n', static_cast<size_t>(FFill - FAt));
      const int32_t n =
          nl ? static_cast<int32_t>(static_cast<const char*>(nl) - start) : FFill - FAt;
      Line.append(start, static_cast<size_t>(n));
      FAt += n;
      FPos += n;
      FPartial = true;
      if (nl) {
        ++FAt;
        ++FPos;
        FPartial = false;
        if (!Line.empty() && Line.back() == '\r') Line.pop_back();
        return true;
      }
    }
  }
  // Bytes used up so far, line ends included: 3 after "A\r\n". It counts delivered lines, not what
  // the chunk has read ahead, which suits the progress display.
  int64_t Position() const { return FPos; }

 private:
  TdvCacheFileProcessor& FP;
  char FChunk[65536];
  int32_t FAt = 0, FFill = 0;
  int64_t FPos = 0;
  bool FPartial = false;
};

// Fields at ','; an empty text has no field.
std::vector<std::string> SplitFields(const std::string& Text) {
  // There is no quoting, so a comma always separates. Empty fields are kept: "a,,b" gives three
  // and "a," gives two, the last one empty. Column positions depend on that.
  std::vector<std::string> f;
  if (Text.empty()) return f;
  size_t from = 0;
  for (;;) {
    const size_t c = Text.find(',', from);
    f.push_back(Text.substr(from, c == std::string::npos ? std::string::npos : c - from));
    if (c == std::string::npos) return f;
    from = c + 1;
  }
}

// Invariant settings, so the decimal sign is a point whatever the user's locale. Text that is not
// a number counts as 0.
double NumberOrZero(const std::string& Text) {
  double v;
  return vcl::TryStrToFloat(vcl::Trim(Text), v, vcl::InvariantFormatSettings()) ? v : 0.0;
}

// A CSV name field: the name, or name;handle;tag (the tag may be missing) when every part after
// the name is an integer. Names may hold ";" themselves ("Speed;front" stays whole).
void SplitNameField(const std::string& Field, std::string& Name, int32_t& Handle, int32_t& Tag) {
  // The whole field is the default result, and the early returns below leave it in place. The
  // numbers are collected in n first, so a bad second one does not leave a handle behind.
  // "Speed;12;3" gives Speed, 12, 3; "Speed;12" gives tag 0.
  Name = Field;
  Handle = Tag = 0;
  const std::vector<std::string> parts = vcl::SplitString(Field, ";");
  if (parts.size() < 2 || parts.size() > 3) return;
  int32_t n[2] = {0, 0};
  for (size_t i = 1; i < parts.size(); ++i)
    if (!vcl::TryStrToInt(vcl::Trim(parts[i]), n[i - 1])) return;
  Name = parts[0];
  Handle = n[0];
  Tag = n[1];
}

// "dd/mm/yyyy hh:mm:ss.zzz" (the milliseconds may be missing).
bool ParseRowDateTime(const std::string& Text, vcl::TDateTime& Value) {
  int d, mo, y, h, mi, s, ms = 0, used = 0;
  const std::string t = vcl::Trim(Text);
  // %n stores how many characters were used, which shows whether anything follows the seconds.
  // With two-digit parts and a four-digit year that is 19; ".250" then adds 4, and the sum must
  // equal the full length, so trailing text is refused.
  if (std::sscanf(t.c_str(), "%d/%d/%d %d:%d:%d%n", &d, &mo, &y, &h, &mi, &s, &used) != 6)
    return false;
  if (static_cast<size_t>(used) < t.size()) {
    int more = 0;
    if (t[static_cast<size_t>(used)] != '.' ||
        std::sscanf(t.c_str() + used, ".%d%n", &ms, &more) != 1 ||
        static_cast<size_t>(used + more) != t.size())
      return false;
  }
  vcl::TDateTime date, time;
  // sscanf accepts any integers, so the ranges are checked here: month 13 or hour 25 fails. Value
  // is set only on success.
  if (!vcl::TryEncodeDate(y, mo, d, date) || !vcl::TryEncodeTime(h, mi, s, ms, time)) return false;
  Value = date + time;
  return true;
}

using namespace matcodes;

}  // namespace

// Takes little-endian byte pairs, stops at the first zero unit and ignores an odd last byte. ASCII
// and 0xA0 to 0xFF have the same number in both sets and are copied.
std::string Utf16ToCp1252(const std::string& Bytes) {
  std::string out;
  for (size_t i = 0; i + 1 < Bytes.size(); i += 2) {
    const uint16_t u = static_cast<uint8_t>(Bytes[i]) |
                       static_cast<uint16_t>(static_cast<uint8_t>(Bytes[i + 1]) << 8);
    if (u == 0) break;
    char c = '?';
    if (u < 0x80 || (u >= 0xA0 && u <= 0xFF)) {
      c = static_cast<char>(u);
    } else {
      // The code points of cp1252's 0x80..0x9F.
      for (int k = 0x80; k < 0xA0; ++k) {
        // Searches backwards through the other conversion, so both directions follow one table:
        // 0x20AC, the euro sign, is found at 0x80. A unit that matches nothing stays "?".
        const std::string w = Cp1252ToUtf16(std::string(1, static_cast<char>(k)));
        if ((static_cast<uint8_t>(w[0]) | static_cast<uint16_t>(static_cast<uint8_t>(w[1]) << 8)) ==
            u) {
          c = static_cast<char>(k);
          break;
        }
      }
    }
    out += c;
  }
  return out;
}

// ================================================================ loading

void TRecordingConverter::ShowLoadProgress(int32_t Percent, IScopeDataTarget& Scope) {
  // The bar appears only once a file has been loading for more than two seconds, so short loads do
  // not flash it. After that it is touched only when the percentage changes, as this runs for
  // every row or value.
  if (!Scope.ProgressBarVisible()) {
    if (win::GetTickCount() - Scope.LoadStartTime > 2000 && Scope.AllowsLoadProgress())
      Scope.ShowProgressBar(std::min(Percent, 100));
  } else if (Percent != Scope.ProgressBarPosition()) {
    Scope.SetProgressBarPosition(std::min(Percent, 100));
  }
}

bool TRecordingConverter::LoadScopeDataFiles(IScopeDataTarget& Scope,
                                             std::vector<TScopeDataPin*>* PinList,
                                             TPinLoadedEvent OnPinLoaded, void* Owner) {
  // Points are off while samples stream in. Afterwards the old setting returns if the whole load
  // took under two seconds; after a longer one points stay off and the option is unchecked.
  const bool showPoints = Scope.ShowPoints();
  Scope.SetShowPoints(false);
  Scope.BeginLoad();
  const uint32_t start = win::GetTickCount();
  bool ok = true;
  try {
    // The load call stands before "&& ok", so a failed file does not keep the later ones from
    // loading, yet the total result stays false. Files with other extensions are passed over.
    // Without a PinList, OnPinLoaded and Owner are not used either.
    for (const std::string& file : Scope.DataFiles()) {
      const std::string ext = vcl::LowerCase(vcl::ExtractFileExt(file));
      if (ext == ".mat")
        ok = LoadMatIntoScope(file, Scope) && ok;
      else if (ext == ".csv")
        ok = (PinList ? LoadCsvIntoScope(file, Scope, OnPinLoaded, Owner, PinList)
                      : LoadCsvIntoScope(file, Scope, nullptr, nullptr, nullptr)) &&
             ok;
    }
  } catch (const std::exception& e) {
    // A date-time that cannot be read ends the whole load.
    GetDvUtils()->Error(e.what());
    ok = false;
  }
  Scope.EndLoad();
  if (win::GetTickCount() - start < 2000)
    Scope.SetShowPoints(showPoints);
  else
    Scope.UncheckShowPoints();
  return ok;
}

// The common end of both loaders, reached after failures too: it ends the progress display, closes
// the file, connects the pins loaded so far and shows the chart, which the loaders hide while they
// read.
void TRecordingConverter::EndFileLoad(TdvCacheFileProcessor& File, IScopeDataTarget& Scope,
                                      const char* Kind) {
  if (OnLoadRange)
    OnLoadRange(0);
  else
    Scope.HideProgressBar();
  File.Close();
  // -1 means all pins were connected; another value is the number of channels that are shown.
  const int32_t limit = Scope.ConnectPins();
  if (limit != -1)
    GetDvUtils()->Warning(std::string(Kind) + " file is too big! First " + std::to_string(limit) +
                          " channels are shown.");
  Scope.SetChartVisible(true);
}

// With a PinList, columns fill pins that are already in the list; without one, each column gets a
// new pin. Returns true only when the rows were read to their end.
bool TRecordingConverter::LoadCsvIntoScope(const std::string& FileName, IScopeDataTarget& Scope,
                                           TPinLoadedEvent OnPinLoaded, void* Owner,
                                           std::vector<TScopeDataPin*>* PinList) {
  if (!vcl::FileExists(FileName)) return false;
  Scope.LoadStartTime = win::GetTickCount();
  TdvCacheFileProcessor file;
  file.SetBufferSize(LoadBufferSize(FileName));
  bool read = false;
  // read is captured by reference, so the early exits return false and the last one true. Apart
  // from the missing-file check, every exit has to go through here.
  const auto finish = [&] {
    EndFileLoad(file, Scope, "CSV");
    return read;
  };
  if (!file.OpenRead(FileName)) return finish();
  const int64_t size = file.GetFileSize();
  // Taken before any pin is added. When OnPinLoaded is set, samples go to the scope by index,
  // counted from here: with 4 pins before, column 1 goes to index 4.
  const int32_t firstPin = Scope.PinCount();
  TLineSource lines(file);
  std::string line;
  std::vector<std::string> header[5];
  // Five header lines are expected. A missing one leaves its entry empty, which brings the number
  // of columns to 0.
  for (auto& h : header) {
    if (!lines.Next(line)) break;
    h = SplitFields(line);
  }
  // The first field of each line belongs to the time column, hence the -1, and the shortest line
  // decides: 4, 4, 4 and 3 fields give 2 columns. The signed type keeps 0 - 1 from wrapping round
  // to a huge number.
  const size_t columns = static_cast<size_t>(std::max<int64_t>(
      0, static_cast<int64_t>(
             std::min({header[1].size(), header[2].size(), header[3].size(), header[4].size()})) -
             1));
  // The pin of each column (null: skipped).
  std::vector<TScopeDataPin*> pins(columns, nullptr);
  for (size_t i = 1; i <= columns; ++i) {
    std::string name;
    int32_t handle, tag;
    SplitNameField(header[1][i], name, handle, tag);
    if (OnMapHandle) OnMapHandle(handle, tag);
    TScopeDataPin* pin = nullptr;
    if (PinList != nullptr) {
      // Handle and type tag must both match, and the first match wins. A column without one is
      // skipped and its entry in pins stays null.
      for (TScopeDataPin* p : *PinList)
        if (p != nullptr && p->Handle == handle && p->TypeTag == tag) {
          pin = p;
          ++pin->UseCount;
          break;
        }
      if (pin == nullptr) continue;
    } else {
      pin = Scope.NewPin(false);
      if (pin == nullptr) continue;
    }
    pin->ItemLabel = name;
    pin->Handle = handle;
    pin->TypeTag = tag;
    pin->ItemUnits = header[4][i];
    pin->Minimum = NumberOrZero(header[2][i]);
    pin->Maximum = NumberOrZero(header[3][i]);
    pin->FromFile = FileName;
    // The callback replaces AppendPin: whoever sets it receives the finished pin and decides where
    // it goes.
    if (OnPinLoaded)
      OnPinLoaded(Owner, pin);
    else
      Scope.AppendPin(pin);
    pins[i - 1] = pin;
  }
  if (OnLoadRange) OnLoadRange(size);
  Scope.SetChartVisible(false);
  int absolute = -1;  // decided by the first row
  vcl::TDateTime first = 0;
  // A blank line ends the data, since it splits into no fields.
  while (lines.Next(line)) {
    const std::vector<std::string> f = SplitFields(line);
    if (f.empty()) break;
    double time;
    vcl::TDateTime at;
    // The first row decides for the whole file between date-times and plain numbers, and its
    // date-time becomes time 0.
    if (absolute < 0) {
      absolute = ParseRowDateTime(f[0], at) ? 1 : 0;
      if (absolute) first = at;
    }
    if (absolute) {
      // finish() runs before the throw so that the file is closed and the chart visible again.
      // LoadScopeDataFiles catches the exception and shows its text.
      if (!ParseRowDateTime(f[0], at)) {
        finish();
        throw std::runtime_error("'" + f[0] + "' is not a valid date and time");
      }
      // Days to seconds since the first row: a difference of 0.5 is 43200 s.
      time = (at - first) * 86400.0;
    } else {
      time = NumberOrZero(f[0]);
    }
    // Short rows are allowed. An empty field means no sample at this time, which is not the same
    // as a value of 0.
    for (size_t j = 1; j <= columns && j < f.size(); ++j) {
      if (f[j].empty() || pins[j - 1] == nullptr) continue;
      const double v = NumberOrZero(f[j]);
      if (OnPinLoaded)
        Scope.AppendChannelSample(firstPin + static_cast<int32_t>(j) - 1, time, v);
      else
        pins[j - 1]->AddSample(time, v);
    }
    if (OnLoadPosition)
      OnLoadPosition(lines.Position());
    else if (size > 0)
      ShowLoadProgress(static_cast<int32_t>((lines.Position() * 100 + size - 1) / size), Scope);
  }
  read = true;
  return finish();
}

// Walks the variables of the file and makes pins from two shapes: structure arrays with a "data"
// field and numeric matrices of two columns. Pins made before an error stay in the scope, although
// the result is then false.
bool TRecordingConverter::LoadMatIntoScope(const std::string& FileName, IScopeDataTarget& Scope) {
  if (!vcl::FileExists(FileName)) return false;
  Scope.LoadStartTime = win::GetTickCount();
  TdvCacheFileProcessor file;
  file.SetBufferSize(LoadBufferSize(FileName));
  bool read = false;
  const auto finish = [&] {
    EndFileLoad(file, Scope, "MAT");
    return read;
  };
  if (!file.OpenRead(FileName)) return finish();
  Scope.SetChartVisible(false);
  const int64_t size = file.GetFileSize();
  // The 128-byte header: text, then the version and the byte-order indicator.
  uint8_t header[128];
  if (file.Read(header, 128) != 128) return finish();
  uint16_t version = 0;
  std::memcpy(&version, header + 124, 2);
  const char endian[2] = {static_cast<char>(header[126]), static_cast<char>(header[127])};
  // Level 5 MAT files carry 0x0100 here; others are refused before anything is parsed.
  if (version != 0x0100) {
    GetDvUtils()->Error("Invalid or not supported Matlab version!");
    return finish();
  }
  // The indicator is written as the number "MI", so a little-endian file shows the bytes as "IM".
  if (endian[0] != 'I' || endian[1] != 'M') {
    GetDvUtils()->Error("Motorola byte order is not supported!");
    return finish();
  }
  if (OnLoadRange) OnLoadRange(size);
  matfile::TMatWalker walker(file);
  // Progress per value: the value's share of the variable's place in the file.
  const auto progress = [&](uint64_t K, uint64_t N) {
    // K counts from 0, so the last value reaches the end of the element. With start 1000, size
    // 400, K = 49 and N = 200 the position is 1100. The product is formed as a double, so large
    // files do not overflow it.
    const int64_t at =
        walker.ElementStart() +
        (N == 0 ? walker.ElementSize()
                : static_cast<int64_t>(static_cast<double>(walker.ElementSize()) * (K + 1) / N));
    if (OnLoadPosition)
      OnLoadPosition(at);
    else if (size > 0)
      ShowLoadProgress(static_cast<int32_t>((at * 100 + size - 1) / size), Scope);
  };
  // The pin joins the scope before it has samples. Null means that the scope gives no more pins,
  // and the callers then end the load.
  const auto newPin = [&](const std::string& Label, const std::string& Units) {
    TScopeDataPin* pin = Scope.NewPin(true);
    if (pin == nullptr) return pin;
    Scope.AppendPin(pin);
    pin->FromFile = FileName;
    pin->ItemLabel = vcl::Trim(Label);
    pin->ItemUnits = vcl::Trim(Units);
    return pin;
  };
  // Looks at the first N values, so N must not exceed the size of V. With N = 0 the iterators are
  // not read and the range is 0 to 0.
  const auto range = [](TScopeDataPin* Pin, const std::vector<double>& V, size_t N) {
    const auto [lo, hi] = std::minmax_element(V.begin(), V.begin() + static_cast<ptrdiff_t>(N));
    Pin->Minimum = N == 0 ? 0 : *lo;
    Pin->Maximum = N == 0 ? 0 : *hi;
  };
  // Tells a file with at least one structure or numeric variable from one with nothing to load.
  // The latter returns false even if it could be read without error.
  bool loadable = false;
  matfile::TMatArray var;
  while (walker.Next(var)) {
    if (var.Class == mxSTRUCT) {
      // A structure array of channels (format 6): its fields found by name.
      loadable = true;
      // Fields holds the fields of all elements in one list: 12 fields under 6 names are 2
      // elements. The check for no names avoids a division by zero.
      const size_t elements =
          var.FieldNames.empty() ? 0 : var.Fields.size() / var.FieldNames.size();
      for (size_t e = 0; e < elements; ++e) {
        // An element without data is passed over, but data that is not numeric ends the load of
        // this file.
        const matfile::TMatArray* data = var.Field(e, "data");
        if (data == nullptr) continue;
        if (!data->IsNumeric()) return finish();
        const matfile::TMatArray* name = var.Field(e, "chname");
        const matfile::TMatArray* units = var.Field(e, "yunits");
        const matfile::TMatArray* samples = var.Field(e, "samples");
        const matfile::TMatArray* rateField = var.Field(e, "samplerate");
        const double rate =
            rateField != nullptr && rateField->IsNumeric() ? rateField->Scalar(0) : 0;
        // The sample times come from the rate: without a usable one the channel has none.
        if (!std::isfinite(rate) || rate <= 0) {
          GetDvUtils()->Error("Invalid sample rate in file '" + FileName + "'!");
          return finish();
        }
        TScopeDataPin* pin = newPin(name ? name->Text : "", units ? units->Text : "");
        if (pin == nullptr) return finish();
        const double period = 1000.0 / rate;  // ms
        // The count as the file states it, within the data (NaN or negative: none).
        const double stated =
            samples != nullptr ? samples->Scalar(0) : static_cast<double>(data->Real.size());
        // Both comparisons are false for NaN, so it ends at 0. With 1000 values in the data, a
        // stated 800 gives 800 and a stated 1200 gives 1000. Comparing before the cast keeps the
        // conversion to size_t within range.
        const size_t n = stated >= static_cast<double>(data->Real.size()) ? data->Real.size()
                         : stated > 0 ? static_cast<size_t>(stated)
                                      : 0;
        for (size_t k = 0; k < n; ++k) {
          // Seconds from the start of the channel: at a rate of 200 the period is 5 ms, so the
          // sample with k = 3 lies at 0.015.
          pin->AddSample(static_cast<double>(k) * period / 1000.0, data->Real[k]);
          progress(k, n);
        }
        range(pin, data->Real, n);
      }
      continue;
    }
    if (!var.IsNumeric()) continue;
    loadable = true;
    // (time, value) matrices of two columns (format 4); GPS tracks (three columns) and vectors
    // are no channels.
    if (var.Dims.size() != 2 || var.Columns() != 2) continue;
    TScopeDataPin* pin = newPin(var.Name, "");
    if (pin == nullptr) return finish();
    // Column-major: the times, then the values (a matrix cut short has none).
    const size_t r = var.Real.size() >= 2 * size_t{var.Rows()} ? var.Rows() : 0;
    // A copy of the second column, because range reads from the start of the vector it is given.
    std::vector<double> values;
    if (r > 0)
      values.assign(var.Real.begin() + static_cast<ptrdiff_t>(r),
                    var.Real.begin() + static_cast<ptrdiff_t>(2 * r));
    for (size_t k = 0; k < r; ++k) {
      pin->AddSample(var.Real[k], values[k]);
      progress(k, r);
    }
    range(pin, values, r);
  }
  // Next also ends the loop when the walker fails, so a damaged file has to be told apart from the
  // normal end here.
  if (walker.Failed() || !loadable) return finish();
  read = true;
  return finish();
}
