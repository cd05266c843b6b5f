// The viewer core: one process-wide TdvUtils with the fixed number and date formats, the three
// message channels through which every viewer reader reports, the temp folder and temporary file
// names, byte formatting and not-finite tests; plus the time-resolution tables.
#pragma once

#include <cstring>

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "vcl/SysUtils.h"
#include "vcl/System.h"
#include "win/messages.h"

namespace vcl {
class TApplication;
}

class TdvUtils : public vcl::TObject {
 public:
  using TdvMessageEvent = std::function<void(const std::string& Text)>;
  using TdvMessageFilter = std::function<void(win::MSG& Msg, bool& Handled)>;

  TdvUtils();
  ~TdvUtils() override;

  // Handlers of the message channels; nothing in the program installs one, tests do.
  TdvMessageEvent OnError;
  TdvMessageEvent OnWarning;
  TdvMessageEvent OnInfo;
  bool InfosEnabled = true;
  bool ErrorsEnabled = true;
  bool WarningsEnabled = true;

  void Error(const std::string& Text) const;
  void Warning(const std::string& Text) const;
  void Info(const std::string& Text) const;
  void SetMessagesEnabled(bool Value);

  // Absolute folders are kept with a trailing delimiter, relative ones (taken against the
  // program folder) as given; a folder that cannot be made leaves the setting unchanged.
  void SetTempFolder(const std::string& Folder);
  std::string GetTempFolder() const;
  const std::string& GetTempFolderSetting() const { return FTempFolder; }

  // Prefix + Length random letters 'a'..'z' (20 when Length <= 0) + Suffix, naming no file yet.
  std::string MakeUniqueFileName(const std::string& Prefix, const std::string& Suffix,
                                 int Length) const;
  // A new name in the temp folder; Extension includes its dot.
  std::string NewTempFileName(const std::string& Extension) const;

  static bool IsNotFiniteDouble(double Value) {
    uint64_t bits;
    std::memcpy(&bits, &Value, sizeof bits);
    return (static_cast<uint16_t>(bits >> 48) & 0x7FF0u) == 0x7FF0u;
  }
  static bool IsNotFiniteSingle(float Value);
  // The cores this process may run on (its affinity mask, which a container or taskset narrows),
  // else the machine's; at least 1.
  static unsigned UsableCores();

  // Two upper-case hex digits per byte, or (AsText) the bytes with those below 33 or above 126
  // replaced by blanks.
  static std::string FormatBytes(const void* Data, size_t Count, bool AsText);
  static std::string FormatByteArray(const std::vector<uint8_t>& Bytes, bool AsText);
  static std::string FormatByteString(const std::string& S, bool AsText);

  // Message filter that keeps the Alt key away from forms, menus and controls.
  static void IsAltKeyMessage(const win::MSG& Msg, bool& Handled);
  void ApplicationMessage(win::MSG& Msg, bool& Handled);
  // The filter that was installed before, called for every message this one does not swallow.
  TdvMessageFilter PreviousMessageFilter;
  // Installs ApplicationMessage as App's message filter and keeps the one it replaces as
  // PreviousMessageFilter (null App: nothing). Done for the viewer core once the application
  // object exists.
  void InstallMessageFilter(vcl::TApplication* App);
  // Puts the previous filter back when this object's filter is still the installed one.
  void RemoveMessageFilter();

  vcl::TFormatSettings FormatSettings;

 private:
  std::string FTempFolder;
  vcl::TApplication* FFilteredApplication = nullptr;
};

// The one viewer core object, made when the program's units initialise and freed at its end.
TdvUtils* GetDvUtils();
extern TdvUtils* dvUtils;

// Time resolution: 0 milliseconds, 1 microseconds, 2 nanoseconds.
extern uint8_t TimeResolution;
extern std::string CurrentSecondsFormat;

inline constexpr std::array<const char*, 3> SecondsFormats = {"0.000", "0.000000", "0.000000000"};
inline constexpr std::array<const char*, 3> GroupedSecondsFormats = {"#,##0.###", "#,##0.######",
                                                                     "#,##0.#########"};
inline constexpr std::array<const char*, 3> MillisecondFormats = {"0", "0.000", "0.000000"};
inline constexpr std::array<int, 3> ResolutionDigits = {3, 6, 9};
inline constexpr std::array<double, 3> ResolutionSeconds = {0.001, 0.000001, 0.000000001};
inline constexpr std::array<double, 3> ResolutionTolerances = {0.0009, 0.0000009, 0.0000000009};
inline constexpr std::array<int64_t, 3> TicksPerSecond = {1000, 1000000, 1000000000};

inline constexpr const char* DateFormat = "dd/mm/yyyy";
inline constexpr const char* TimeFormat = "hh:mm:ss.zzz";
inline constexpr const char* DateTimeFormat = "dd/mm/yyyy hh:mm:ss.zzz";
inline constexpr std::array<const char*, 3> DateTimeFormats = {DateFormat, TimeFormat,
                                                               DateTimeFormat};

// Entry i holds 10 to the power (i - 45), exponents -45 .. 38.
inline constexpr int PowersOfTenCount = 84;
inline constexpr int PowersOfTenBias = 45;
const std::array<long double, PowersOfTenCount>& PowersOfTen();

// The note-read message record (sent with WM_APP+2).
struct TdvmsgNoteRead {
  vcl::TObject* Signal = nullptr;
  int16_t TabIndex = 0;
  double Time = 0;  // seconds
  std::string Note;
};

// One lap of a recording tab, filled by the track overlay.
struct TdvLapInfo {
  int32_t LapNumber = 0;
  uint32_t StartTime = 0;   // ms
  uint32_t EndTime = 0;     // ms
  int64_t FirstIndex = -1;  // index entries; -1 until the signal set computes them
  int64_t LastIndex = -1;
  std::vector<int32_t> Values;
  uint8_t Flag = 0;
};
using TdvLaps = std::vector<TdvLapInfo>;
