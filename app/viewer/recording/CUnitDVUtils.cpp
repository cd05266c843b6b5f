/*
 * Holds the process-wide helper object of the viewer and the services its readers call: fixed
 * formats, message channels, temp names, byte dumps and the Alt-key filter. GetDvUtils builds the
 * object on first use, and the initialiser of dvUtils forces that use during static
 * initialisation. The constructor picks the temp folder and copies its formats into the global VCL
 * settings; GetDvUtils then hooks the message filter into the application object. The filter is a
 * link in a chain: it remembers the handler it replaced, passes on what it does not swallow, and
 * restores that handler on removal.
 */
#include "viewer/recording/CUnitDVUtils.h"

#include <sched.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <thread>

#include "viewer/recording/CUnitDVAppMessages.h"
#include "vcl/Forms.h"
#include "win/library.h"

namespace {

constexpr win::UINT kKeyDown = 256, kKeyUp = 257, kSysKeyDown = 260, kSysKeyUp = 261;
constexpr win::WPARAM kAltKey = 18;

// A leading slash of either kind is enough, so "\Temp" counts as absolute without a drive; a path
// with a drive part counts as well.
bool IsAbsolute(const std::string& path) {
  return (!path.empty() && (path[0] == '/' || path[0] == '\\')) ||
         !vcl::ExtractFileDrive(path).empty();
}

std::string ProgramFolder() { return vcl::IncludeTrailingPathDelimiter(win::GetProgramFolder()); }

// The filter installed on the application: forwards to the viewer core that installed it, and
// tells by its type and object whether it is still in place.
struct TdvFilterForwarder {
  TdvUtils* Owner;
  void operator()(win::MSG& Msg, bool& Handled) const { Owner->ApplicationMessage(Msg, Handled); }
};

// A disabled channel or an empty handler drops the text silently, so callers can report without
// testing either one first.
void Send(const TdvUtils::TdvMessageEvent& handler, bool enabled, const std::string& text) {
  if (enabled && handler) handler(text);
}

}  // namespace

TdvUtils::TdvUtils() {
  // The empty name selects "Temp" under the program folder and creates that folder when it is
  // missing.
  SetTempFolder("");
  FormatSettings.DecimalSeparator = '.';
  FormatSettings.ThousandSeparator = 0;
  FormatSettings.DateSeparator = '/';
  FormatSettings.TimeSeparator = ':';
  FormatSettings.ShortDateFormat = FormatSettings.LongDateFormat = "dd/mm/yy";
  FormatSettings.ShortTimeFormat = FormatSettings.LongTimeFormat = "hh:mm";
  // Only the separators and formats are set; names, currency and list separator stay empty.
  FormatSettings.ListSeparator = 0;
  FormatSettings.TimeAMString.clear();
  FormatSettings.TimePMString.clear();
  FormatSettings.CurrencyString.clear();
  for (auto& s : FormatSettings.ShortMonthNames) s.clear();
  for (auto& s : FormatSettings.LongMonthNames) s.clear();
  for (auto& s : FormatSettings.ShortDayNames) s.clear();
  for (auto& s : FormatSettings.LongDayNames) s.clear();

  // Routines that take no explicit settings use the global ones, so they must agree with
  // FormatSettings. The blanked names, currency and list separator are not copied; the global
  // record keeps its own.
  vcl::TFormatSettings& global = vcl::FormatSettings();
  global.DateSeparator = FormatSettings.DateSeparator;
  global.TimeSeparator = FormatSettings.TimeSeparator;
  global.ShortDateFormat = FormatSettings.ShortDateFormat;
  global.LongDateFormat = FormatSettings.LongDateFormat;
  global.ShortTimeFormat = FormatSettings.ShortTimeFormat;
  global.LongTimeFormat = FormatSettings.LongTimeFormat;
  global.DecimalSeparator = FormatSettings.DecimalSeparator;
  global.ThousandSeparator = FormatSettings.ThousandSeparator;
}

// The installed forwarder holds a plain pointer to this object, so it has to leave the application
// before the object is gone.
TdvUtils::~TdvUtils() { RemoveMessageFilter(); }

void TdvUtils::Error(const std::string& Text) const { Send(OnError, ErrorsEnabled, Text); }
void TdvUtils::Warning(const std::string& Text) const { Send(OnWarning, WarningsEnabled, Text); }
void TdvUtils::Info(const std::string& Text) const { Send(OnInfo, InfosEnabled, Text); }

void TdvUtils::SetMessagesEnabled(bool Value) {
  InfosEnabled = ErrorsEnabled = WarningsEnabled = Value;
}

void TdvUtils::SetTempFolder(const std::string& Folder) {
  // The first trim brings a trailing delimiter to the very end so that it can be cut; the second
  // removes blanks the cut uncovers. " Logs / " becomes "Logs /", then "Logs ", then "Logs".
  std::string f = vcl::Trim(vcl::ExcludeTrailingPathDelimiter(vcl::Trim(Folder)));
  if (f.empty()) f = "Temp";
  if (IsAbsolute(f)) {
    if (vcl::DirectoryExists(f) || vcl::CreateDir(f)) FTempFolder = f + vcl::PathDelim;
    return;
  }
  // Only the existence test uses the full path. The setting itself stays relative and is joined to
  // the program folder on each GetTempFolder call.
  const std::string full = ProgramFolder() + f;
  if (vcl::DirectoryExists(full) || vcl::CreateDir(full)) FTempFolder = f;
}

std::string TdvUtils::GetTempFolder() const {
  if (IsAbsolute(FTempFolder)) return FTempFolder;
  return ProgramFolder() + FTempFolder + vcl::PathDelim;
}

// The name is tested against existing files and folders but not reserved; it stays free only until
// someone creates it, so the caller should create the file promptly.
std::string TdvUtils::MakeUniqueFileName(const std::string& Prefix, const std::string& Suffix,
                                         int Length) const {
  static std::mt19937 random{std::random_device{}()};
  std::uniform_int_distribution<int> letter('a', 'z');
  const int n = Length > 0 ? Length : 20;
  for (;;) {
    std::string name = Prefix;
    for (int i = 0; i < n; ++i) name += static_cast<char>(letter(random));
    name += Suffix;
    if (!vcl::FileExists(name) && !vcl::DirectoryExists(name)) return name;
  }
}

std::string TdvUtils::NewTempFileName(const std::string& Extension) const {
  return MakeUniqueFileName(GetTempFolder(), Extension, 20);
}

bool TdvUtils::IsNotFiniteSingle(float Value) {
  uint32_t bits;
  std::memcpy(&bits, &Value, sizeof bits);
  return (static_cast<uint16_t>(bits >> 16) & 0x7F80u) == 0x7F80u;
}

// The bytes 41 0A give "410A" as hex and "A " as text. The text form keeps one character per byte,
// so columns stay aligned with the data.
std::string TdvUtils::FormatBytes(const void* Data, size_t Count, bool AsText) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  const auto* p = static_cast<const uint8_t*>(Data);
  std::string s;
  if (AsText) {
    s.resize(Count);
    for (size_t i = 0; i < Count; ++i)
      s[i] = p[i] < 33 || p[i] > 126 ? ' ' : static_cast<char>(p[i]);
  } else {
    s.resize(Count * 2);
    for (size_t i = 0; i < Count; ++i) {
      s[2 * i] = kHex[p[i] >> 4];
      s[2 * i + 1] = kHex[p[i] & 0xF];
    }
  }
  return s;
}

std::string TdvUtils::FormatByteArray(const std::vector<uint8_t>& Bytes, bool AsText) {
  return FormatBytes(Bytes.data(), Bytes.size(), AsText);
}

std::string TdvUtils::FormatByteString(const std::string& S, bool AsText) {
  return FormatBytes(S.data(), S.size(), AsText);
}

void TdvUtils::IsAltKeyMessage(const win::MSG& Msg, bool& Handled) {
  const bool key = Msg.message == kKeyDown || Msg.message == kKeyUp || Msg.message == kSysKeyDown ||
                   Msg.message == kSysKeyUp;
  if (key && Msg.wParam == kAltKey) Handled = true;
}

void TdvUtils::ApplicationMessage(win::MSG& Msg, bool& Handled) {
  IsAltKeyMessage(Msg, Handled);
  if (!Handled && PreviousMessageFilter) PreviousMessageFilter(Msg, Handled);
}

void TdvUtils::InstallMessageFilter(vcl::TApplication* App) {
  if (!App || FFilteredApplication == App) return;
  // Unhooking first hands the former application its old handler back, so this object sits in one
  // application at a time and PreviousMessageFilter belongs to the current one.
  RemoveMessageFilter();
  TdvAppMessageEvent& slot = ApplicationOnMessage(App);
  PreviousMessageFilter = slot;
  slot = TdvFilterForwarder{this};
  FFilteredApplication = App;
}

void TdvUtils::RemoveMessageFilter() {
  if (!FFilteredApplication) return;
  TdvAppMessageEvent& slot = ApplicationOnMessage(FFilteredApplication);
  // The target is null when some other handler was installed on top later. The slot is then left
  // alone, because restoring the older filter would throw that handler away.
  const auto* ours = slot.target<TdvFilterForwarder>();
  if (ours && ours->Owner == this) slot = PreviousMessageFilter;
  PreviousMessageFilter = nullptr;
  FFilteredApplication = nullptr;
}

// ---------------------------------------------------------------- globals

namespace {
// A function-local static is built on first call, so GetDvUtils works from the initialiser of any
// other unit, whatever order the units start in.
std::unique_ptr<TdvUtils>& Holder() {
  static std::unique_ptr<TdvUtils> holder;
  return holder;
}
}  // namespace

TdvUtils* GetDvUtils() {
  auto& holder = Holder();
  if (!holder) {
    holder = std::make_unique<TdvUtils>();
    // The application object of the component model is made before the program's own units.
    holder->InstallMessageFilter(vcl::Application);
  }
  return holder.get();
}

TdvUtils* dvUtils = GetDvUtils();

uint8_t TimeResolution = 0;
std::string CurrentSecondsFormat = "0.000";

// Built once, on the first call. Entry 45 is 1, entry 48 is 1000 and entry 42 is 0.001.
const std::array<long double, PowersOfTenCount>& PowersOfTen() {
  static const auto table = [] {
    std::array<long double, PowersOfTenCount> t{};
    for (int i = 0; i < PowersOfTenCount; ++i)
      t[static_cast<size_t>(i)] = std::pow(10.0L, static_cast<long double>(i - PowersOfTenBias));
    return t;
  }();
  return table;
}

// The affinity call fails when the kernel's mask is larger than cpu_set_t. The fallback may report
// 0 for an unknown count, hence the floor of 1.
unsigned TdvUtils::UsableCores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
    return static_cast<unsigned>(CPU_COUNT(&set));
  return std::max(1u, std::thread::hardware_concurrency());
}
