/*
 * Exports the loaded signals to a file of another format. ExportToFile notes which sources hold
 * signals and sends the MDF formats to routines of their own; the other formats go through
 * IntermediateRoute, which builds a signal set per recording tab, and PrepareAndWrite, which adds
 * the MDF and PIN channels. From there WriteCsv streams lines straight to the output, while
 * ExtractAndWrite collects points in each root's temp files and WriteVolume turns those into an
 * output file, once per volume. Settings, ChannelSettings, OutputFormat, ValueType, OutputName and
 * FHub are shared state that must be set before extraction starts. In the export routes a uint8_t
 * result means 0 for failed or cancelled, 1 for written and 2 for nothing to write.
 */
#include "viewer/export/RecordingConverter.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "vcl/Dialogs.h"
#include "vcl/Forms.h"
#include "vcl/IniFiles.h"
#include "viewer/export/ExportFile.h"
#include "viewer/export/Progress.h"
#include "viewer/formats/MDFBlocks.h"
#include "viewer/formats/MDFSignalSet.h"
#include "viewer/formats/OrvathPIN.h"
#include "viewer/recording/CUnitDVUtils.h"
#include "viewer/recording/CUnitYVDReader.h"

namespace {

// Stands for a date, limit or extreme that is not known. NaN compares unequal even to itself, so
// test for it with std::isnan and not with ==.
constexpr double kConvNaN = std::numeric_limits<double>::quiet_NaN();

struct TFormatRow {
  uint8_t Code;
  const char* Name;
  const char* Ext;
  const char* Filter;
};
// Codes 4, 6 and 7 share the extension .mat, so an extension alone does not identify a row. Code 2
// has no row, and a lookup of it gives null.
constexpr TFormatRow kFormats[] = {
    {1, "YVD", ".yvd", "Orvath recording files (*.yvd)|*.yvd"},
    {3, "MDF", ".dat", "Vector MDF 3.2 files (*.dat)|*.dat"},
    {4, "Matlab", ".mat", "Matlab 5.0 files (*.mat)|*.mat"},
    {5, "", ".mf4", "ASAM MF4 files (*.mf4)|*.mf4"},
    {6, "Matlab Structure", ".mat",
     "Matlab 5.0 Strucure files Single precision (*.mat)|*.mat|Matlab 5.0 Strucure files Double "
     "precision (*.mat)|*.mat"},
    {7, "Matlab Strucure Extended", ".mat", "Matlab 5.0 Structure Extended files (*.mat)|*.mat"},
    {8, "CSV", ".csv", "Comma delimited (*.csv)|*.csv"},
    {9, "nCode Stream", ".s3t", "nCode S3 time series files (*.s3t)|*.s3t"},
    {10, "National Instruments", ".tdm", "National Instruments TDM files (*.tdm)|*.tdm"},
    {11, "National Instruments Stream", ".tdms",
     "National Instruments TDM Streaming files (*.tdms)|*.tdms"},
};

// Returns a pointer into the static table, or null for a code without a row; the callers turn null
// into an empty string or the general filter.
const TFormatRow* FindFormat(uint8_t Code) {
  for (const auto& f : kFormats)
    if (f.Code == Code) return &f;
  return nullptr;
}

const char* const kEmptyAnalysis =
    "Export of empty analysis is not possible! Please load datalog file(s) and then choose "
    "item(s) to export.";

void ShowError(const std::string& Text) {
  vcl::MessageDlg(Text, vcl::mtError, vcl::TMsgDlgButtons{vcl::mbOK}, 0);
}
void ShowInfo(const std::string& Text) {
  vcl::MessageDlg(Text, vcl::mtInformation, vcl::TMsgDlgButtons{vcl::mbOK}, 0);
}

// cp1252's characters 0x80..0x9F; the rest map to the code point of the same number.
constexpr uint16_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// Only 0x80 to 0x9F need the table: 0x80 gives 0x20AC, while 0xE9 stays 0xE9. The unassigned
// bytes, such as 0x81, map to themselves, so each byte has a code point.
uint16_t Cp1252CodePoint(unsigned char C) {
  return C >= 0x80 && C < 0xA0 ? kCp1252High[C - 0x80] : C;
}

// Kinds is a bit mask, so only a set with a single kind of source gets its own caption. A mix such
// as 3 (MDF and YVD) falls to the general text.
std::string ProgressCaption(int32_t Kinds) {
  switch (Kinds) {
    case 2:
      return "Extracting YVD data...";
    case 1:
      return "Extracting MDF data...";
    case 8:
      return "Extracting chart data...";
    default:
      return "Extracting data...";
  }
}

// NaN when there is no root or no header block; later steps then put the current time in its
// place.
double RecordingDate(const TmdfRoot* Root) {
  return Root != nullptr && Root->HD ? static_cast<double>(Root->HD->RecordingTime) : kConvNaN;
}

// A name or unit in the header: a separator, a quote or a line end would move the columns or
// the lines that a CSV reader sees.
std::string CsvField(const std::string& Text) {
  std::string s = Text;
  for (char& c : s)
    if (c == ',' || c == '"' || c == '\r' || c == '\n') c = '_';
  return s;
}

}  // namespace

// Writes two bytes per character, low byte first, without a byte order mark or terminator. Byte
// 0x80 becomes AC 20.
std::string Cp1252ToUtf16(const std::string& Text) {
  std::string out;
  out.reserve(Text.size() * 2);
  for (unsigned char c : Text) {
    const uint16_t u = Cp1252CodePoint(c);
    out += static_cast<char>(u & 0xFF);
    out += static_cast<char>(u >> 8);
  }
  return out;
}

// Three bytes are enough here, since no cp1252 character lies above 0xFFFF. Byte 0xE9 becomes C3
// A9, and 0x80 (code point 0x20AC) becomes E2 82 AC.
std::string Cp1252ToUtf8(const std::string& Text) {
  std::string out;
  for (unsigned char c : Text) {
    const uint16_t u = Cp1252CodePoint(c);
    if (u < 0x80) {
      out += static_cast<char>(u);
    } else if (u < 0x800) {
      out += static_cast<char>(0xC0 | (u >> 6));
      out += static_cast<char>(0x80 | (u & 0x3F));
    } else {
      out += static_cast<char>(0xE0 | (u >> 12));
      out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (u & 0x3F));
    }
  }
  return out;
}

TdvExportExtractSettings::TdvExportExtractSettings() : StartTime(kConvNaN), EndTime(kConvNaN) {}

// ================================================================ TRecordingConverter

TRecordingConverter::TRecordingConverter(vcl::TComponent* AOwner)
    : vcl::TComponent(AOwner), MinValue(kConvNaN), MaxValue(kConvNaN) {
  Settings.ChangeSamplingRate = false;
  Settings.FixedRate = false;
  Settings.RatePeriodCount = 100;
  Settings.TimeResolution = TimeResolution;
}

TRecordingConverter::~TRecordingConverter() = default;

// Builds the settings anew at each call: defaults first, then whatever the hook overwrites.
// ExportToFile keeps one copy in FHub, so that the tests made for each point do not call the hook.
TConverterHubSettings TRecordingConverter::Hub() const {
  TConverterHubSettings s;
  s.TimePrecision = TimeResolution;
  if (OnReadHubSettings) OnReadHubSettings(s);
  return s;
}

std::string TRecordingConverter::GetFormatExtension(uint8_t Format) {
  const TFormatRow* f = FindFormat(Format);
  return f ? f->Ext : "";
}

std::string TRecordingConverter::GetFormatName(uint8_t Format) {
  const TFormatRow* f = FindFormat(Format);
  return f ? f->Name : "";
}

std::string TRecordingConverter::GetFormatFilter(uint8_t Format) {
  const TFormatRow* f = FindFormat(Format);
  return f ? f->Filter : "";
}

// The first match in this order wins and case is ignored, so .mat and .MAT both give 4. Formats 6
// and 7 are left out because they have the same extension; they have to be asked for by code. An
// unknown extension gives 0.
uint8_t TRecordingConverter::FormatFromExtension(const std::string& FileName) {
  const std::string ext = vcl::ExtractFileExt(FileName);
  for (uint8_t code : {1, 3, 5, 4, 8, 9, 10, 11})
    if (vcl::SameText(ext, GetFormatExtension(code))) return code;
  return 0;
}

void TRecordingConverter::PrepareSaveFilter(const std::string& FileName, uint8_t Format,
                                            bool OfferMdf) {
  vcl::TSaveDialog* d = Hub().SaveRecording;
  if (d == nullptr) return;
  // A caller that does not offer MDF gets the general filter instead, as if no format had been
  // chosen.
  if (!OfferMdf && (Format == 3 || Format == 5)) Format = 0;
  // Format 1 is never offered as a target; like an unknown code it leads to the general filter
  // below.
  const TFormatRow* f = Format == 1 ? nullptr : FindFormat(Format);
  if (f != nullptr) {
    d->Filter = f->Filter;
    d->FilterIndex = 1;
    // The table's extension starts with a dot and the dialog's default extension is given without
    // it: ".mat" becomes "mat".
    d->DefaultExt = std::string(f->Ext).substr(1);
    d->FileName = FileName.empty() ? "New " + vcl::UpperCase(f->Name) + " file" : FileName;
  } else {
    std::string filter = std::string(GetFormatFilter(4)) + "|" + GetFormatFilter(8);
    if (OfferMdf) filter += "|" + GetFormatFilter(3) + "|" + GetFormatFilter(5);
    d->Filter = filter;
    d->FilterIndex = 1;
    d->DefaultExt = "mat";
    d->FileName = FileName.empty() ? "New datalog file" : FileName;
  }
}

// Without a scope no export sets are asked for, so the local sets stay empty and are dropped.
bool TRecordingConverter::ExecuteExportOptions(uint8_t Format, uint8_t Mode, int64_t Period,
                                               uint8_t Method, bool& SetsAreNew) {
  TExportSets sets;
  return ExecuteExportOptions(Format, Mode, Period, Method, nullptr, SetsAreNew, sets);
}

// Fills Settings, and for the form also ChannelSettings, before ExportToFile reads them. Formats 3
// and 5 take only a time range, a Mode of 240 or more sets the sampling without a form, and the
// rest ask the form. Returns false only when the form's ShowModal did; with no form to show, the
// export goes on with the settings as they are.
bool TRecordingConverter::ExecuteExportOptions(uint8_t Format, uint8_t Mode, int64_t Period,
                                               uint8_t Method, TExportScope* Scope,
                                               bool& SetsAreNew, TExportSets& Sets) {
  SetsAreNew = false;
  Settings.ChangeSamplingRate = false;
  // Formats outside 3 to 11 have no sampling options, so there is nothing to ask.
  if (Format < 3 || Format > 11) return true;
  std::unique_ptr<TExportOptionsForm> form;
  if (Format == 3 || Format == 5) {
    // MDF keeps the items' own samples; only the time range comes from the form.
    if (Scope && OnCreateOptionsForm) form = OnCreateOptionsForm();
    bool ok = true;
    if (form) {
      form->SetScope(Scope);
      ok = form->ShowModal();
      Settings.StartTime = form->GetStartTime();
      Settings.EndTime = form->GetEndTime();
      SetsAreNew = form->GetExportSets(Sets);
    }
    return ok;
  }
  if (Mode >= 240) {
    // The low four bits choose the alignment: 1 aligns the start, 2 the end, 3 both. Mode 243 is
    // 0xF3, which gives 3 and so both ends.
    const uint8_t f = Mode & 0x0F;
    const bool first = f == 1 || f == 3, last = f == 2 || f == 3;
    if (Format == 4 || Format == 7) {
      // Only a positive period resamples here; zero or less keeps the items' own samples, and the
      // alignment is then off too.
      Settings.ChangeSamplingRate = Settings.FixedRate = Period > 0;
      Settings.RatePeriodCount = std::max<int64_t>(Period, 0);
      Settings.ConversionMethod = Method;
      Settings.AlignStart = Settings.FixedRate && first;
      Settings.AlignEnd = Settings.FixedRate && last;
    } else if (Format == 6 || Format == 9) {
      // One rate per channel.
      Settings.ChangeSamplingRate = Settings.FixedRate = true;
      // These formats need a fixed rate, so a missing or small period is raised to 10: a Period of
      // 0 or 5 both give 10.
      Settings.RatePeriodCount = std::max<int64_t>(Period, 10);
      // Method 2 leaves values unresampled, which these formats cannot hold, so it is replaced by
      // method 0.
      Settings.ConversionMethod = Method == 2 ? 0 : Method;
      Settings.AlignStart = first;
      Settings.AlignEnd = last;
    } else {
      // Here the sign of the period matters: a positive one gives a fixed rate, zero leaves the
      // sampling alone, and a negative one changes the sampling without a fixed rate, with a
      // period count of 0.
      Settings.ChangeSamplingRate = Period != 0;
      Settings.FixedRate = Period > 0;
      Settings.RatePeriodCount = std::max<int64_t>(Period, 0);
      Settings.ConversionMethod = Method;
      Settings.AlignStart = Settings.FixedRate && first;
      Settings.AlignEnd = Settings.FixedRate && last;
    }
    return true;
  }
  if (OnCreateOptionsForm) form = OnCreateOptionsForm();
  if (!form) return true;
  const bool ownRate = Format == 4 || Format == 7;
  // The form offers the caller's rate.
  const int32_t rate = static_cast<int32_t>(std::clamp<int64_t>(Period, INT32_MIN, INT32_MAX));
  form->SetSampleProcessing(!ownRate, !ownRate, rate, Settings.AlignStart, Settings.AlignEnd);
  // For these formats the form may not offer a mixed rate. Formats 6 and 9 also lose the choice of
  // the items' own sampling just below, as they store one rate per channel.
  if (Format == 4 || Format == 6 || Format == 7 || Format == 9) form->SetAllowMixedRate(false);
  if (Format == 6 || Format == 9) form->DisableOwnSampling();
  if (Scope) form->SetScope(Scope);
  const bool ok = form->ShowModal();
  int32_t chosen = 0;
  // The form returns the period as a 32-bit value, hence the separate variable before it goes into
  // the wider RatePeriodCount.
  form->GetSampleProcessing(Settings.ChangeSamplingRate, Settings.FixedRate, chosen,
                            Settings.ConversionMethod, Settings.AlignStart, Settings.AlignEnd);
  Settings.RatePeriodCount = chosen;
  if (Format == 6 || Format == 9) {
    vcl::MessageDlg(
        "Selected output format does not support non-interpolated or non-resampled data!\r\n"
        "Items which are not set to these conversion methods will not be extracted!",
        vcl::mtWarning, vcl::TMsgDlgButtons{vcl::mbOK}, 0);
    // The list is rebuilt without the channels left on method 2, which is what the warning has
    // just announced.
    ChannelSettings.clear();
    for (const auto& c : form->GetChannelSettings())
      if (c.ConversionMethod != 2) ChannelSettings.push_back(c);
  } else {
    ChannelSettings = form->GetChannelSettings();
  }
  Settings.StartTime = form->GetStartTime();
  Settings.EndTime = form->GetEndTime();
  if (Scope) SetsAreNew = form->GetExportSets(Sets);
  return ok;
}

// Splits the target into the parts that BuildOutputName joins again, and restarts the volume
// count. Ext keeps its dot. An Index and Count of -1 mean a single recording, whose name gets no
// number.
void TRecordingConverter::SetOutputName(const std::string& FileName, int32_t Index, int32_t Count) {
  OutputName.Path = vcl::ExtractFilePath(FileName);
  if (!OutputName.Path.empty())
    OutputName.Path = vcl::IncludeTrailingPathDelimiter(OutputName.Path);
  OutputName.FileName = vcl::ChangeFileExt(vcl::ExtractFileName(FileName), "");
  OutputName.Ext = vcl::ExtractFileExt(FileName);
  OutputName.RecordingIndex = Index;
  OutputName.RecordingCount = Count;
  OutputName.Volume = 0;
}

// Puts the recording and volume numbers before the extension. For run.mat with RecordingCount 12,
// RecordingIndex 2 and Volume 0, with MATLAB splitting on, the name is "run [03] (Vol 001).mat".
// It depends on the current Volume, so WriteVolume must call it before counting up.
std::string TRecordingConverter::BuildOutputName() {
  TdvrcFileName& o = OutputName;
  o.VolumeText.clear();
  if (Hub().UseMatlabSplit && IsMatFormat(OutputFormat)) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%03d", o.Volume + 1);
    o.VolumeText = std::string(" (Vol ") + buf + ")";
  }
  o.RecordingText.clear();
  if (o.RecordingCount >= 2) {
    // Numbers are padded to the width of the count, so that files sort in recording order: 12
    // recordings give two digits. The width is a minimum, and a longer number is not cut.
    const int digits = static_cast<int>(std::to_string(o.RecordingCount).size());
    char buf[32];
    std::snprintf(buf, sizeof buf, "%0*d", digits, o.RecordingIndex + 1);
    o.RecordingText = std::string(" [") + buf + "]";
  }
  return o.Path + o.FileName + o.RecordingText + o.VolumeText + o.Ext;
}

// Changes Value in place, and only when Time lies within the rule's range, both ends included.
// Kind 1 sets a constant, kind 2 applies a fraction of two linear terms, and kind 3 interpolates
// in a table; any other kind leaves Value alone.
void TRecordingConverter::ApplyConversionRule(double& Value, const TConversionRule& Rule,
                                              double Time) {
  if (!(Rule.FromTime <= Time && Time <= Rule.ToTime)) return;
  switch (Rule.Kind) {
    case 1:
      Value = Rule.Constant;
      return;
    case 2:
      Value = (Rule.A * Value + Rule.B) / (Rule.C * Value + Rule.D);
      return;
    case 3: {
      // The table has as many points as its shorter side.
      const size_t n = std::min(Rule.Inputs.size(), Rule.Outputs.size());
      if (n == 0) return;
      const auto& x = Rule.Inputs;
      const auto& y = Rule.Outputs;
      // A single point has no slope, so it acts as a constant.
      if (n == 1) {
        Value = y[0];
        return;
      }
      size_t i;
      // Values beyond either end use the first or last segment and so are extrapolated, not
      // clamped. With inputs 0, 10, 20 and outputs 0, 100, 300, a value of 15 gives 100 + 200 * 5
      // / 10 = 200, and 25 gives 100 + 200 * 15 / 10 = 400.
      if (Value <= x[0]) {
        i = 1;
      } else if (Value >= x[n - 1]) {
        i = n - 1;
      } else {
        i = 1;
        while (i < n && !(x[i] > Value)) ++i;
      }
      const double dx = x[i] - x[i - 1];
      // Two equal inputs would divide by zero; the value then stays unconverted.
      if (dx == 0 || !std::isfinite(dx)) return;
      const double r = y[i - 1] + (y[i] - y[i - 1]) * (Value - x[i - 1]) / dx;
      if (std::isfinite(r)) Value = r;
      return;
    }
    default:
      return;
  }
}

// Turns a signal name into a variable name that is unique among UsedNames. "Speed (km/h)" becomes
// "Speed__km_h_", then "Speed_km_h_", then "Speed_km_h"; "2nd Gear" becomes "_2nd_Gear" and then
// "A_2nd_Gear". Each call records its result, so asking twice for "RPM" gives "RPM" and then
// "RPM_2". Call it once per variable and keep the result.
std::string TRecordingConverter::MakeMatVariableName(const std::string& Text) {
  std::string s;
  for (unsigned char c : Text) s += std::isalnum(c) && c < 0x80 ? static_cast<char>(c) : '_';
  for (size_t p; (p = s.find("__")) != std::string::npos;) s.erase(p, 1);
  if (!s.empty() && std::isdigit(static_cast<unsigned char>(s[0]))) s = "_" + s;
  // The trailing underscore goes before the leading one is handled, so a text of symbols only,
  // reduced to "_", ends up empty and gets a counted name instead of one starting with "A".
  if (!s.empty() && s.back() == '_') s.pop_back();
  if (!s.empty() && s[0] == '_') s = "A" + s;
  // MATLAB names are case-sensitive, so only an exact repeat clashes; the counter of unnamed
  // items skips names of any case.
  const auto used = [&](const std::string& Name, bool AnyCase) {
    for (const auto& u : UsedNames)
      if (AnyCase ? vcl::SameText(u, Name) : u == Name) return true;
    return false;
  };
  if (s.empty()) {
    for (int k = 1;; ++k) {
      char buf[16];
      std::snprintf(buf, sizeof buf, "%04d", k);
      s = std::string("Unknown ") + buf;
      if (!used(s, true)) break;
    }
  } else if (used(s, false)) {
    // Two variables of one name would leave only the last one in the file.
    const std::string base = s;
    for (int k = 2;; ++k) {
      s = base + "_" + std::to_string(k);
      if (!used(s, false)) break;
    }
  }
  UsedNames.push_back(s);
  return s;
}

void TRecordingConverter::ReportWriteFailure(const std::string& FileName, const std::string& Why) {
  ShowError("File \"" + FileName + "\" cannot be written" + (Why.empty() ? "." : ": " + Why));
}

// ---------------------------------------------------------------- dispatch

uint8_t TRecordingConverter::ExportToFile(std::string FileName, uint8_t Format,
                                          TmdfSignalSet* MdfSet, TYvdExportSource* YvdSet,
                                          TcsSignalSet* CsSet, TPinSignalSet* PinSet, int32_t Tab,
                                          bool IncludeGps, bool FileNameFixed) {
  WrittenFiles.clear();
  // Taken once per export: the extraction and every point written then see the same settings, even
  // if the hook's answer changes meanwhile.
  FHub = Hub();
  // One bit per kind of source that holds signals: 1 for MDF, 2 for YVD, 8 for PIN. Calculated
  // signals set no bit, so an export of nothing else counts as empty. Comparing the mask with a
  // single value below also proves that the matching pointer is not null.
  int32_t mask = 0;
  if (MdfSet != nullptr && MdfSet->GetCount() > 0) mask |= 1;
  if (YvdSet != nullptr && !YvdSet->GetItemHandles().empty()) mask |= 2;
  if (PinSet != nullptr && PinSet->GetCount() > 0) mask |= 8;
  if (mask == 0 && Format != 2) {
    ShowError(kEmptyAnalysis);
    return 0;
  }
  if (!FileNameFixed) {
    vcl::TSaveDialog* d = FHub.SaveRecording;
    if (d == nullptr) return 0;
    PrepareSaveFilter(FileName, Format, true);
    if (!d->Execute()) return 0;
    FileName = d->FileName;
    // The extension decides only when the caller left the format open. An extension that is not
    // known leaves 0, which ends in the wrong format message below.
    if (Format == 0) Format = FormatFromExtension(FileName);
  }
  OutputFormat = Format;
  // A recording exported alone brings its own time resolution, depending on its tick scaling; a
  // mix, or any other source, uses the precision from the hub.
  Settings.TimeResolution = mask == 2 ? (YvdSet->UsesTickScaling() ? 1 : 0) : FHub.TimePrecision;
  switch (Format) {
    case 3:
      // The MDF writers take one kind of source each, so any combination, such as 3 for MDF with
      // YVD, is refused.
      if (mask != 1 && mask != 2 && mask != 8) {
        ShowInfo("Export of items with different format is not allowed!");
        return 0;
      }
      if (mask == 1) return ExportMergedMdf(FileName, MdfSet);
      if (mask == 8) return ExportPinToMdf(FileName, PinSet);
      return YvdMdfRoute(FileName, *YvdSet, Tab, false);
    case 5:
      return mask == 2 ? YvdMdfRoute(FileName, *YvdSet, Tab, true) : 0;
    case 2:
      // No logger-simulation writer in this system.
      return 0;
    case 4:
    case 6:
    case 7:
    case 8:
    case 9:
    case 10:
    case 11:
      break;
    default:
      ShowError("Wrong output format!");
      return 0;
  }
  // The value width is fixed before extraction: the caches are filled at that width.
  if (Format == 4 || Format == 7 || Format == 10 || Format == 11)
    ValueType = 9;
  else if (Format == 9)
    ValueType = 7;
  else if (Format == 6 && ValueType != 9)
    ValueType = 7;
  return IntermediateRoute(FileName, MdfSet, YvdSet, CsSet, PinSet, Tab, IncludeGps);
}

uint8_t TRecordingConverter::IntermediateRoute(const std::string& FileName, TmdfSignalSet* MdfSet,
                                               TYvdExportSource* YvdSet, TcsSignalSet* CsSet,
                                               TPinSignalSet* PinSet, int32_t Tab,
                                               bool IncludeGps) {
  // The minimum sample count applies only when hiding of sparse items is on; otherwise it is 0.
  const int32_t minCount = (FHub.UseHidingChart ? 1 : 0) * FHub.ChartMinimumItemSamples;
  FExtract = TdvExportExtractSettings();
  FExtract.StartTime = Settings.StartTime;
  FExtract.EndTime = Settings.EndTime;
  FExtract.IncludeVirtualTriggers = FHub.UseVirtualTriggers && IsMatFormat(OutputFormat);
  FExtract.MinCount = minCount;
  // -1 tells the extraction that there is no fixed period.
  FExtract.ResamplingPeriod = Settings.FixedRate ? Settings.RatePeriodCount : -1;
  // Only a single MDF file gives an unambiguous recording date, so with several files the date
  // stays NaN.
  const bool mdfOneFile = MdfSet != nullptr && MdfSet->GetDataSignalCount() > 0 &&
                          MdfSet->Reader != nullptr && MdfSet->Reader->GetFileCount() == 1;
  const double mdfDate = mdfOneFile ? RecordingDate(MdfSet->Reader->GetFile(0)) : kConvNaN;
  const bool yvdEmpty = YvdSet == nullptr || YvdSet->GetItemHandles().empty();
  // Without YVD items there are no tabs to go through: one set takes the MDF and PIN channels and
  // yields one unnumbered output.
  if (yvdEmpty) {
    TyddSignalSet set;
    set.MinCount = minCount;
    SetOutputName(FileName, -1, -1);
    return PrepareAndWrite(set, MdfSet, PinSet, mdfOneFile ? mdfDate : kConvNaN, PinSet != nullptr);
  }
  std::vector<uint16_t> handles = YvdSet->GetItemHandles();
  bool hasGps = false;
  // Handle 0 stands for the GPS position. It is added only when it was not picked already, or the
  // track would be exported twice, and only when there are no settings per channel.
  for (uint16_t h : handles) hasGps |= h == 0;
  if (IncludeGps && ChannelSettings.empty() && !hasGps && YvdSet->HasGpsPosition())
    handles.push_back(0);
  if (handles.empty()) return 0;
  FExtract.Handles = handles;
  // Exports one tab with a set of its own. The MDF and PIN channels are passed along each time, so
  // every tab's file contains them too.
  const auto oneTab = [&](int32_t T, int32_t Index, int32_t Count) -> uint8_t {
    TyddSignalSet set;
    set.MinCount = minCount;
    FExtract.Tab = T;
    std::vector<TyddExtractedFile> files;
    // A tab whose items could not be extracted would be written short: the export fails.
    if (!YvdSet->ExtractToCacheFiles(FExtract, files)) {
      // These files have not been handed to the set yet, so they are deleted here by name.
      for (const TyddExtractedFile& f : files) std::remove(f.FileName.c_str());
      ReportWriteFailure(FileName, "the recording's items cannot be extracted");
      return 0;
    }
    set.AddExtractedFiles(files);
    // Calculated signals are computed over the tab's items; one that cannot be written would
    // be missing from the file.
    if (!set.AddCalculatedSignals(CsSet, T)) {
      ReportWriteFailure(FileName, "the calculated signals cannot be computed");
      return 0;
    }
    SetOutputName(FileName, Index, Count);
    // The start date comes from the single MDF file if there is one, otherwise from the tab when
    // no MDF data takes part. With data from several MDF files it is NaN, and the writers that
    // need a date use the current time.
    const double start = mdfOneFile ? mdfDate
                         : (MdfSet == nullptr || MdfSet->GetDataSignalCount() == 0)
                             ? YvdSet->GetTabStartDateTime(T)
                             : kConvNaN;
    return PrepareAndWrite(set, MdfSet, PinSet, start, PinSet != nullptr);
  };
  // A tab asked for by number is a single output, so its name gets no recording number.
  if (Tab >= 0) return oneTab(Tab, -1, -1);
  std::vector<int32_t> tabs;
  for (int32_t t = 0; t < YvdSet->GetTabCount(); ++t)
    if (YvdSet->HasDataForHandles(t, minCount, handles)) tabs.push_back(t);
  if (tabs.empty()) return 2;
  // Any failed tab fails the export; a tab with nothing to write does not.
  uint8_t result = 2;
  // The loop goes on after a failure so that the other tabs are still written. Results of 1, 0, 2
  // give 0; 2, 1, 2 give 1. The file number comes from the tab's own index, so tabs left out leave
  // gaps in the numbering.
  for (size_t i = 0; i < tabs.size(); ++i) {
    const uint8_t r = oneTab(tabs[i], tabs[i], static_cast<int32_t>(tabs.size()));
    if (r == 0)
      result = 0;
    else if (r == 1 && result != 0)
      result = 1;
  }
  return result;
}

// Completes the set with the MDF and PIN channels and hands it to the writer of the output format.
// The order in which roots are added is the order in which the reader delivers their values, and
// so the column order of a CSV file.
uint8_t TRecordingConverter::PrepareAndWrite(TyddSignalSet& Set, TmdfSignalSet* MdfSet,
                                             TPinSignalSet* PinSet, double StartDateTime,
                                             bool PinSetGiven) {
  const bool mdfData = MdfSet != nullptr && MdfSet->GetDataSignalCount() > 0;
  if (Set.IsEndOfData() && !mdfData && PinSetGiven &&
      (PinSet == nullptr || PinSet->GetCount() == 0))
    return 2;
  if (Set.IsEndOfData() && MdfSet != nullptr && MdfSet->Reader != nullptr &&
      MdfSet->Reader->GetFileCount() == 1) {
    // The recording's GPS track comes first.
    TmdfCN* gps = MdfSet->Reader->GetFile(0)->FindSignalByName("Lunvar GPS");
    // A track that the user picked is added by the loop below; adding it here as well would give
    // it twice.
    if (gps != nullptr && !MdfSet->Contains(gps)) Set.AddRoot(gps, nullptr);
  }
  if (MdfSet != nullptr)
    for (int i = 0; i < MdfSet->GetCount(); ++i) {
      TmdfCN* c = MdfSet->GetSignal(i);
      // MDF marks a group's time channel with type 1; the time is written with the values anyway,
      // so it is not exported as a signal.
      if (c != nullptr && c->ChannelType != 1) Set.AddRoot(c, nullptr);
    }
  if (PinSet != nullptr)
    for (int i = 0; i < PinSet->GetCount(); ++i) {
      TPinChannel* c = PinSet->GetSignal(i);
      if (c == nullptr || c->RecordCount == 0) continue;
      TyddRoot* r = Set.AddRoot(c, nullptr);
      if (OnRootAdded) OnRootAdded(r);
    }
  Set.CreateTempFiles();
  // Only CSV can hold text values; the other writers take numbers.
  if (OutputFormat != 8) Set.RemoveNonNumeric();
  switch (OutputFormat) {
    case 4:
    case 6:
    case 7:
    case 9:
    case 10:
    case 11:
      return ExtractAndWrite(Set, StartDateTime) ? 1 : 0;
    case 8:
      return WriteCsv(Set, false, true, StartDateTime) ? 1 : 0;
    default:
      return 0;
  }
}

// First lets WriteVolumeFromSources write the output directly; if it declines, reads the set row
// by row into the temp files and writes a volume whenever a channel is full. A failed volume does
// not stop the reading, but makes the result false.
bool TRecordingConverter::ExtractAndWrite(TyddSignalSet& Set, double StartDateTime) {
  auto progress = std::make_unique<TfrmProgress>(nullptr);
  CurrentProgressWindow = progress.get();
  progress->SetTaskBarMode(true);
  progress->Start(ProgressCaption(Set.GetSourceKinds()), 100);
  if (vcl::Application != nullptr) vcl::Application->ProcessMessages();
  // These two formats store absolute times, and adding to a NaN start would make every time NaN.
  if ((OutputFormat == 10 || OutputFormat == 11) && std::isnan(StartDateTime))
    StartDateTime = vcl::Now();
  bool ok = true, wroteAny = false, failed = false;
  // Must run on every way out, exceptions included: CurrentProgressWindow is a plain pointer to
  // the window that is destroyed when this method returns.
  const auto finish = [&]() {
    progress->Finish();
    if (CurrentProgressWindow == progress.get()) CurrentProgressWindow = nullptr;
  };
  try {
    // True means the output was dealt with here and ok tells whether it succeeded; false means
    // that the rows must be read below.
    if (WriteVolumeFromSources(Set, ok)) {
      progress->SetPosition(100);
      finish();
      return ok;
    }
  } catch (...) {
    finish();
    throw;
  }
  TdvPointReader reader;
  reader.Options = Settings;
  reader.ChannelSettings = ReaderChannels(Set);
  reader.SetTimeCompare(0);
  // Items are added in the order of the roots, which is why values[j] belongs to Set.Roots[j]
  // below.
  for (auto& r : Set.Roots) reader.AddItem(r.get(), 0);
  reader.PrepareRows();
  TValueList values;
  try {
    // ReadNextRow announces the end together with the last row, so end is tested only after that
    // row has been stored.
    for (bool end = false; !end;) {
      double p = 0;
      end = reader.ReadNextRow(values, p);
      const double row = reader.Options.RowTime;
      if (std::isnan(row)) continue;
      bool split = false;
      for (size_t j = 0; j < values.size(); ++j) {
        // A null entry means that this item has no value in the row.
        if (values[j] == nullptr) continue;
        // Row times are seconds and dates count days: a row at 43200 s adds 0.5 to the start date.
        const double t =
            OutputFormat == 10 || OutputFormat == 11 ? StartDateTime + row / 86400.0 : row;
        // WritePoint must run for each value of the row; a short-circuiting || would drop the
        // points after the first full channel.
        split |= WritePoint(*Set.Roots[j], values[j], t);
      }
      // The split waits for the end of the row, so points of the same row never end up in
      // different volumes.
      if (split) {
        if (!WriteVolume(Set)) failed = true;
        wroteAny = true;
      }
      if (!values.empty()) {
        // p adds up the progress of the items, each up to 1: with three items and p at 1.5 this
        // gives 50.
        const auto percent = static_cast<int64_t>(100 * p / values.size());
        if (percent != progress->Position) progress->SetPosition(percent);
      }
    }
    // The points after the last split; a volume that would be empty is no file.
    bool pending = false;
    for (auto& r : Set.Roots) pending |= YddBytesHeld(r->TempFile2) > 0;
    // An export without a single point still writes one file, because wroteAny is then false.
    if (pending || !wroteAny) {
      if (!WriteVolume(Set)) failed = true;
    }
  } catch (...) {
    finish();
    throw;
  }
  finish();
  ok = !failed;
  return ok;
}

// Returns a copy with at least one setting per root, or an empty list if no channel settings were
// made. With two settings and three roots, the third root gets the method and period of the
// export.
TdvChannelsSettings TRecordingConverter::ReaderChannels(const TyddSignalSet& Set) const {
  TdvChannelsSettings c = ChannelSettings;
  // Roots past the end of the settings (GPS, triggers the converter added) take the export's
  // own method and period.
  if (!c.empty())
    while (c.size() < Set.Roots.size()) {
      TdvChannelSetting s;
      s.ConversionMethod = Settings.ConversionMethod;
      s.PeriodCount = Settings.RatePeriodCount;
      c.push_back(s);
    }
  return c;
}

// Appends a time to TempFile1 and the value to TempFile2, as a single for ValueType 7 and as a
// double otherwise. Returns true when the root has reached the point limit of a MATLAB volume; the
// caller then writes the volume after finishing the row.
bool TRecordingConverter::WritePoint(TyddRoot& Root, const void* Value, double Time) {
  // Format 6 keeps one time per channel and volume, its base: the first.
  if (OutputFormat != 6 || Root.TempFile1->GetPosition() == 0) Root.TempFile1->WriteDouble(Time);
  const auto put = [&](double V) {
    if (ValueType == 7)
      Root.TempFile2->WriteSingle(static_cast<float>(V));
    else
      Root.TempFile2->WriteDouble(V);
    if (!std::isnan(Time)) {
      // The first value replaces the NaN that means "none yet". A NaN value fails both
      // comparisons, so it never displaces a number already held.
      if (std::isnan(Root.Min) || V < Root.Min) Root.Min = V;
      if (std::isnan(Root.Max) || V > Root.Max) Root.Max = V;
    }
  };
  // A GPS root stores two numbers per time, latitude and then longitude, decoded from the raw
  // bytes.
  if (Root.IsGps) {
    const auto* b = static_cast<const uint8_t*>(Value);
    double lat = 0, lon = 0;
    TYVDReader::DecodeLatitude(b, lat);
    TYVDReader::DecodeLongitude(b, lon);
    put(lat);
    put(lon);
  } else {
    put(*static_cast<const double*>(Value));
  }
  const TConverterHubSettings& h = FHub;
  // The count comes from the bytes written: with a limit of 1000 and singles of 4 bytes, the
  // volume is full at position 4000. GPS roots are left out because they write two values per
  // point. A limit of 0 or less means no split.
  if (h.UseMatlabSplit && !Root.IsGps && IsMatFormat(OutputFormat) && h.MatlabMaxPoints > 0)
    return h.MatlabMaxPoints <= Root.TempFile2->GetPosition() / ValueWidth();
  return false;
}

// Writes the points collected so far to one output file and leaves the roots ready for the next.
// The number is used up even when writing fails, and only a file that was written goes into
// WrittenFiles.
bool TRecordingConverter::WriteVolume(TyddSignalSet& Set) {
  const std::string name = BuildOutputName();
  ++OutputName.Volume;
  // Buffered points must be in the temp files before the writers work from them.
  for (auto& r : Set.Roots) {
    if (r->TempFile1) r->TempFile1->Flush();
    if (r->TempFile2) r->TempFile2->Flush();
  }
  bool ok = false;
  switch (OutputFormat) {
    case 4:
      ok = WriteMatMatrices(name, Set);
      break;
    case 6:
      ok = WriteMatStructure(name, Set);
      break;
    case 7:
      ok = WriteMatExtended(name, Set);
      break;
    case 9:
      ok = WriteNCode(name, Set);
      break;
    case 10:
    case 11:
      ok = WriteDIAdem(name, Set);
      break;
    default:
      ok = false;
      break;
  }
  if (ok) WrittenFiles.push_back(name);
  // The reset comes after the writer, which may still need the extremes and the points, and
  // happens after a failure too, so that the next volume does not repeat old points.
  for (auto& r : Set.Roots) r->Min = r->Max = kConvNaN;
  Set.RecreateTempFiles();
  return ok;
}

// ---------------------------------------------------------------- CSV

bool TRecordingConverter::WriteCsv(TyddSignalSet& Set, bool AbsoluteTimes, bool WithProgress,
                                   double StartDateTime) {
  const std::string name = BuildOutputName();
  TExportFile out;
  if (!out.Create(name)) return false;
  // 0 makes the reader use a start date for the time column; otherwise the viewer's own setting
  // decides, with 1 as the default when there is no ini file or entry.
  int32_t axis = 0;
  if (!AbsoluteTimes) {
    axis = 1;
    const std::string ini = Hub().ViewerIniFile;
    if (!ini.empty() && vcl::FileExists(ini)) {
      vcl::TIniFile f(ini);
      axis = f.ReadInteger("dvOscilloscope", "TimeAxisFormat", 1);
    }
  }
  std::unique_ptr<TfrmProgress> progress;
  if (WithProgress) {
    progress =
        std::make_unique<TfrmProgress>(vcl::Application ? vcl::Application->MainForm() : nullptr);
    CurrentProgressWindow = progress.get();
    progress->SetTaskBarMode(true);
    // A host that supplies the hooks shows the progress itself, and the window made here is then
    // not started.
    if (OnLoadRange)
      OnLoadRange(100);
    else
      progress->Start(ProgressCaption(Set.GetSourceKinds()), 100);
  }
  const auto finish = [&]() {
    if (!progress) return;
    if (OnLoadRange) OnLoadRange(0);
    progress->Finish();
    if (CurrentProgressWindow == progress.get()) CurrentProgressWindow = nullptr;
  };
  bool ok = true;
  try {
    TdvPointReader reader;
    reader.Options = Settings;
    reader.ChannelSettings = ReaderChannels(Set);
    reader.SetTimeCompare(0);
    // Also the creation time in the header, so it is needed even when the time column is relative.
    const double start = std::isnan(StartDateTime) ? vcl::Now() : StartDateTime;
    if (axis == 0) reader.StartDate = start;
    for (auto& r : Set.Roots) reader.AddItem(r.get(), 0);
    std::string l2 = "Time", l3, l5 = "sec";
    for (auto& r : Set.Roots) {
      // A GPS root takes two columns in every header line, to match the two values in each data
      // line. For one signal Speed in km/h the lines are "Time,Speed", twice ",", and "sec,km/h".
      if (r->IsGps) {
        l2 += ",GPS Latitude,GPS Longitude";
        l3 += ",,";
        l5 += ",Degrees,Degrees";
      } else {
        l2 += "," + CsvField(r->Name);
        l3 += ",";
        l5 += "," + CsvField(r->Unit);
      }
    }
    const std::string header =
        "Creation Time : " +
        vcl::FormatDateTime(DateTimeFormat, start, GetDvUtils()->FormatSettings) + "\r\n" + l2 +
        "\r\n" + l3 + "\r\n" + l3 + "\r\n" + l5 + "\r\n";
    ok = out.Write(header);
    reader.PrepareRows();
    int lastPercent = -1;
    // Nothing is read when the header could not be written. The second callback passes on only
    // changes of the whole percentage, and returns early without roots, which also avoids dividing
    // by zero.
    ok = ok && reader.WriteCsvLines(
                   [&](const char* Text, size_t Count) { return out.Write(Text, Count); },
                   [&](double P) {
                     if (!WithProgress || Set.Roots.empty()) return;
                     const int v =
                         static_cast<int>(100 * P / static_cast<double>(Set.Roots.size()));
                     if (v == lastPercent) return;
                     lastPercent = v;
                     if (OnLoadPosition)
                       OnLoadPosition(v);
                     else
                       progress->SetPosition(v);
                   });
  } catch (...) {
    out.Discard();
    finish();
    throw;
  }
  // Finish comes first in the condition so that it runs even after a failed write.
  ok = out.Finish() && ok;
  finish();
  if (!ok) {
    // Removes the incomplete output, so that a failed export leaves no short file that looks
    // finished.
    out.Discard();
    ReportWriteFailure(name, "");
    return false;
  }
  WrittenFiles.push_back(name);
  return true;
}
