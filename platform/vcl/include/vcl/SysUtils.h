// SysUtils: exceptions, format settings, number and date conversions with the platform's exact
// texts (never the C locale), text helpers, file-name helpers and file-system functions.
#pragma once

#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "vcl/System.h"

namespace vcl {

// ============================================================ exceptions

// Base of every exception the run-time raises.
class Exception : public std::exception {
 public:
  explicit Exception(String Msg) : Message(std::move(Msg)) {}
  ~Exception() override;
  const char* what() const noexcept override { return Message.c_str(); }
  String Message;
};

#define VCL_EXCEPTION(Name, Base) \
  class Name : public Base {      \
   public:                        \
    using Base::Base;             \
    ~Name() override;             \
  };

VCL_EXCEPTION(EAbort, Exception)         // silent: the top level shows nothing for it
VCL_EXCEPTION(EConvertError, Exception)  // text that is not a number / date, bad Format
VCL_EXCEPTION(EExternal, Exception)
VCL_EXCEPTION(EMathError, EExternal)
VCL_EXCEPTION(EInvalidOp, EMathError)
VCL_EXCEPTION(EZeroDivide, EMathError)
VCL_EXCEPTION(EOverflow, EMathError)
VCL_EXCEPTION(EIntError, EExternal)
VCL_EXCEPTION(EDivByZero, EIntError)
VCL_EXCEPTION(ERangeError, EIntError)
VCL_EXCEPTION(EAccessViolation, EExternal)
VCL_EXCEPTION(EInOutError, Exception)
VCL_EXCEPTION(EOutOfMemory, Exception)
VCL_EXCEPTION(EInvalidPointer, Exception)
VCL_EXCEPTION(EInvalidCast, Exception)
VCL_EXCEPTION(EInvalidOperation, Exception)
VCL_EXCEPTION(EArgumentException, Exception)
VCL_EXCEPTION(EArgumentOutOfRangeException, EArgumentException)
VCL_EXCEPTION(ENotSupportedException, Exception)
VCL_EXCEPTION(EStreamError, Exception)
VCL_EXCEPTION(EFileStreamError, EStreamError)
VCL_EXCEPTION(EFCreateError, EFileStreamError)  // a file could not be created
VCL_EXCEPTION(EFOpenError, EFileStreamError)    // a file could not be opened
VCL_EXCEPTION(EFilerError, EStreamError)
VCL_EXCEPTION(EReadError, EFilerError)   // a stream gave fewer bytes than asked
VCL_EXCEPTION(EWriteError, EFilerError)  // a stream took fewer bytes than given
VCL_EXCEPTION(EListError, Exception)     // list index out of bounds, duplicates
VCL_EXCEPTION(EStringListError, EListError)

// A failed system call with its error code (the platform's error codes, as GetLastError gives
// them).
class EOSError : public Exception {
 public:
  EOSError(String Msg, uint32_t Code) : Exception(std::move(Msg)), ErrorCode(Code) {}
  explicit EOSError(String Msg) : Exception(std::move(Msg)) {}
  ~EOSError() override;
  uint32_t ErrorCode = 0;
};

// Raises the silent EAbort.
[[noreturn]] void Abort();
// Text of a platform error code ("The system cannot find the file specified"); "" when unknown.
String SysErrorMessage(uint32_t ErrorCode);
// Raises EOSError for win::GetLastError() (or the given code), "System Error.  Code: n.\n<text>".
[[noreturn]] void RaiseLastOSError();
[[noreturn]] void RaiseLastOSError(uint32_t ErrorCode);

// ============================================================ format settings

// Number and date formats; conversions take one, or use the process-wide FormatSettings.
struct TFormatSettings {
  char DecimalSeparator = '.';
  char ThousandSeparator = 0;  // 0: no separator is written (and never a NUL byte)
  char DateSeparator = '/';
  char TimeSeparator = ':';
  char ListSeparator = ',';
  String ShortDateFormat = "dd/mm/yy";
  String LongDateFormat = "dd/mm/yy";
  String ShortTimeFormat = "hh:mm";
  String LongTimeFormat = "hh:mm";
  String TimeAMString = "AM";
  String TimePMString = "PM";
  String CurrencyString;
  uint8_t CurrencyFormat = 0;
  uint8_t NegCurrFormat = 0;
  uint8_t CurrencyDecimals = 2;
  String ShortMonthNames[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  String LongMonthNames[12] = {"January",   "February", "March",    "April",
                               "May",       "June",     "July",     "August",
                               "September", "October",  "November", "December"};
  String ShortDayNames[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  String LongDayNames[7] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                            "Thursday", "Friday", "Saturday"};
  // A two-digit year is put into the century that keeps it within this many years before now
  // (0: always the current century).
  int TwoDigitYearCenturyWindow = 50;
};

// The process-wide settings every conversion without a record uses. They start with the fixed
// formats of the program ('.' decimals, no thousand separator, "dd/mm/yy", "hh:mm").
TFormatSettings& FormatSettings();
// A record with '.' as decimal separator and no thousand separator, for file formats.
const TFormatSettings& InvariantFormatSettings();

// ============================================================ integers

String IntToStr64(int64_t Value);
String UIntToStr64(uint64_t Value);
// Upper-case hex of the two's-complement bits of Value in Bits bits, at least Digits digits.
String IntToHexBits(uint64_t Value, int Digits, int Bits);

// Decimal text of any integer type.
template <std::integral T>
String IntToStr(T Value) {
  if constexpr (std::is_signed_v<T>)
    return IntToStr64(static_cast<int64_t>(Value));
  else
    return UIntToStr64(static_cast<uint64_t>(Value));
}
template <std::integral T>
String UIntToStr(T Value) {
  return UIntToStr64(static_cast<uint64_t>(Value));
}
// Upper-case hex, at least Digits digits; negative 32-bit values give 8 digits, 64-bit 16.
template <std::integral T>
String IntToHex(T Value, int Digits) {
  constexpr int bits = sizeof(T) <= 4 ? 32 : 64;
  return IntToHexBits(static_cast<uint64_t>(static_cast<std::make_unsigned_t<T>>(Value)), Digits,
                      bits);
}

// Leading blanks skipped, optional sign, decimal or hex ("$1F", "0x1F", "x1F"); hex covers the
// unsigned range ("$FFFFFFFF" reads -1). Anything else, or decimal overflow: EConvertError
// "'<text>' is not a valid integer value".
int32_t StrToInt(std::string_view S);
int64_t StrToInt64(std::string_view S);
int32_t StrToIntDef(std::string_view S, int32_t Default);
int64_t StrToInt64Def(std::string_view S, int64_t Default);
bool TryStrToInt(std::string_view S, int32_t& Value);
bool TryStrToInt64(std::string_view S, int64_t& Value);
// 32-bit unsigned (hex or decimal up to 4294967295).
uint32_t StrToUInt(std::string_view S);
bool TryStrToUInt(std::string_view S, uint32_t& Value);

// "True"/"False" when UseBoolStrs, else "-1"/"0".
String BoolToStr(bool B, bool UseBoolStrs = false);
// "0" false, any other integer true, "True"/"False" without regard to case; else EConvertError.
bool StrToBool(std::string_view S);
bool StrToBoolDef(std::string_view S, bool Default);
bool TryStrToBool(std::string_view S, bool& Value);

// ============================================================ floating point

enum TFloatFormat { ffGeneral, ffExponent, ffFixed, ffNumber, ffCurrency };

// ffGeneral with 15 significant digits: fixed notation for up to 15 integer digits and values
// from 1E-5, else "1E20" / "1E-7"; "NAN", "INF", "-INF".
String FloatToStr(double Value);
String FloatToStr(double Value, const TFormatSettings& FS);
// The platform's FloatToStrF; halves of the last digit go away from zero.
String FloatToStrF(double Value, TFloatFormat Format, int Precision, int Digits);
String FloatToStrF(double Value, TFloatFormat Format, int Precision, int Digits,
                   const TFormatSettings& FS);
// Format patterns: '0' digit, '#' optional digit, '.' decimal point, ',' grouping,
// "E+"/"E-"/"e+"/"e-" exponent, quoted text literal, ';' sections (positive;negative;zero).
String FormatFloat(std::string_view Format, double Value);
String FormatFloat(std::string_view Format, double Value, const TFormatSettings& FS);
// Leading and trailing blanks allowed, the settings' decimal separator, optional exponent;
// "NAN"/"INF"/"-INF" as FloatToStr writes them. Else EConvertError "'<text>' is not a valid
// floating point value".
double StrToFloat(std::string_view S);
double StrToFloat(std::string_view S, const TFormatSettings& FS);
double StrToFloatDef(std::string_view S, double Default);
double StrToFloatDef(std::string_view S, double Default, const TFormatSettings& FS);
bool TryStrToFloat(std::string_view S, double& Value);
bool TryStrToFloat(std::string_view S, double& Value, const TFormatSettings& FS);

// ============================================================ Format

// One argument of Format: an integer (remembering whether it was 64-bit), a floating-point
// value, text or a pointer. Text arguments are views: pass values that outlive the call.
class TVarRec {
 public:
  enum class Kind { Int, UInt, Float, Str, Ptr };
  template <std::integral T>
  requires(!std::same_as<T, char> && !std::same_as<T, bool>) TVarRec(T v)
      : kind_(std::is_signed_v<T> ? Kind::Int : Kind::UInt), is64_(sizeof(T) > 4) {
    if constexpr (std::is_signed_v<T>)
      i_ = static_cast<int64_t>(v);
    else
      u_ = static_cast<uint64_t>(v);
  }
  TVarRec(bool v) : kind_(Kind::Int), i_(v ? 1 : 0) {}
  TVarRec(char c) : kind_(Kind::Str), ch_(c) { s_ = std::string_view(&ch_, 1); }
  TVarRec(double v) : kind_(Kind::Float), f_(v) {}
  TVarRec(float v) : kind_(Kind::Float), f_(v) {}
  TVarRec(long double v) : kind_(Kind::Float), f_(static_cast<double>(v)) {}
  TVarRec(const char* s) : kind_(Kind::Str), s_(s ? std::string_view(s) : std::string_view()) {}
  TVarRec(const String& s) : kind_(Kind::Str), s_(s) {}
  TVarRec(std::string_view s) : kind_(Kind::Str), s_(s) {}
  TVarRec(const void* p) : kind_(Kind::Ptr), u_(reinterpret_cast<uintptr_t>(p)) {}
  TVarRec(const TVarRec& o)
      : kind_(o.kind_), is64_(o.is64_), i_(o.i_), u_(o.u_), f_(o.f_), s_(o.s_), ch_(o.ch_) {
    if (kind_ == Kind::Str && o.s_.data() == &o.ch_) s_ = std::string_view(&ch_, 1);
  }
  TVarRec& operator=(const TVarRec&) = delete;

  Kind kind() const { return kind_; }
  bool is64() const { return is64_; }
  int64_t asInt() const { return kind_ == Kind::UInt ? static_cast<int64_t>(u_) : i_; }
  uint64_t asUInt() const { return kind_ == Kind::Int ? static_cast<uint64_t>(i_) : u_; }
  double asFloat() const { return f_; }
  std::string_view asStr() const { return s_; }

 private:
  Kind kind_;
  bool is64_ = false;
  int64_t i_ = 0;
  uint64_t u_ = 0;
  double f_ = 0;
  std::string_view s_;
  char ch_ = 0;
};

// The platform's Format: "%" [index ":"] ["-"] [width] ["." precision] type, with width and
// precision also "*"; types d u x (upper case) e f g n m p s and "%%". %f %n %m default to
// 2 decimals, %e and %g to 15 digits ("1.23450000000000E+003"). A bad specifier or an argument
// of the wrong kind raises EConvertError.
String Format(std::string_view Fmt, std::initializer_list<TVarRec> Args);
String Format(std::string_view Fmt, std::initializer_list<TVarRec> Args, const TFormatSettings& FS);
String Format(std::string_view Fmt, const std::vector<TVarRec>& Args, const TFormatSettings& FS);

// ============================================================ text

// Trim: strips every character up to ' ' (control characters too) from both ends.
String Trim(std::string_view S);
String TrimLeft(std::string_view S);
String TrimRight(std::string_view S);
// ASCII case mapping.
String UpperCase(std::string_view S);
String LowerCase(std::string_view S);
// cp1252 case mapping (letters with accents too).
String AnsiUpperCase(std::string_view S);
String AnsiLowerCase(std::string_view S);
// Ordinal comparison of ASCII upper-cased bytes (so '_' sorts after letters): <0, 0, >0.
int CompareText(std::string_view S1, std::string_view S2);
bool SameText(std::string_view S1, std::string_view S2);
// Byte-wise comparison.
int CompareStr(std::string_view S1, std::string_view S2);
bool SameStr(std::string_view S1, std::string_view S2);
// cp1252 comparisons without regard to case (letters with accents too).
int AnsiCompareText(std::string_view S1, std::string_view S2);
bool AnsiSameText(std::string_view S1, std::string_view S2);
int AnsiCompareStr(std::string_view S1, std::string_view S2);
bool AnsiSameStr(std::string_view S1, std::string_view S2);
// Pos for code that calls it by this name.
inline int AnsiPos(std::string_view Sub, std::string_view S) { return Pos(Sub, S); }

enum TReplaceFlag { rfReplaceAll = 1, rfIgnoreCase = 2 };
using TReplaceFlags = int;  // or-ed TReplaceFlag values
String StringReplace(std::string_view S, std::string_view OldPattern, std::string_view NewPattern,
                     TReplaceFlags Flags);
// 'text' with inner quotes doubled.
String QuotedStr(std::string_view S);
String AnsiQuotedStr(std::string_view S, char Quote);
// Removes the enclosing Quote and undoubles inner ones; text not starting with Quote is returned
// as it is.
String AnsiDequotedStr(std::string_view S, char Quote);
// 1-based index of the last byte of S that is one of Delimiters, 0 when none.
int LastDelimiter(std::string_view Delimiters, std::string_view S);
// True when S[Index] (1-based) is one of Delimiters.
bool IsDelimiter(std::string_view Delimiters, std::string_view S, int Index);
// Letters, digits and '_', not starting with a digit.
bool IsValidIdent(std::string_view Ident);
// Line breaks as CR LF.
String AdjustLineBreaks(std::string_view S);

// cp1252 <-> UTF-8, where text meets the screen or XML. Bytes that cp1252 leaves undefined map
// to the same code point; characters cp1252 lacks become '?'. Invalid UTF-8 bytes are taken as
// cp1252 bytes.
String AnsiToUtf8(std::string_view S);
String Utf8ToAnsi(std::string_view S);

inline constexpr const char* sLineBreak = "\r\n";

// ============================================================ dates and times

inline constexpr double HoursPerDay = 24;
inline constexpr double MinsPerDay = 24 * 60;
inline constexpr double SecsPerDay = 24 * 60 * 60;
inline constexpr double MSecsPerDay = 24.0 * 60 * 60 * 1000;
inline constexpr int64_t MSecsPerSec = 1000;
// Days between 0001-01-01 and 1899-12-30.
inline constexpr int DateDelta = 693594;
// Days between 1899-12-30 and 1970-01-01.
inline constexpr int UnixDateDelta = 25569;

// Current local date and time from the platform wall clock.
TDateTime Now();
TDateTime Date();
TDateTime Time();

bool IsLeapYear(int Year);
int DaysInAMonth(int Year, int Month);
// Date from year 1..9999, month 1..12, day; EConvertError "Invalid argument to date encode".
TDateTime EncodeDate(int Year, int Month, int Day);
bool TryEncodeDate(int Year, int Month, int Day, TDateTime& Date);
// Time from hour 0..23, minute, second 0..59, ms 0..999; EConvertError "Invalid argument to time
// encode".
TDateTime EncodeTime(int Hour, int Min, int Sec, int MSec);
bool TryEncodeTime(int Hour, int Min, int Sec, int MSec, TDateTime& Time);
void DecodeDate(TDateTime Date, uint16_t& Year, uint16_t& Month, uint16_t& Day);
void DecodeTime(TDateTime Time, uint16_t& Hour, uint16_t& Min, uint16_t& Sec, uint16_t& MSec);
// 1 Sunday .. 7 Saturday.
int DayOfWeek(TDateTime Date);
// Adds months, keeping the day within the target month.
TDateTime IncMonth(TDateTime Date, int NumberOfMonths = 1);

// Tokens (without regard to case): c d dd ddd dddd ddddd dddddd m mm mmm mmmm (minutes right
// after h/hh) yy yyyy h hh n nn s ss z zzz t tt am/pm a/p ampm, '/' and ':' as the settings'
// separators, "..." and '...' literal text.
String FormatDateTime(std::string_view Format, TDateTime DateTime);
String FormatDateTime(std::string_view Format, TDateTime DateTime, const TFormatSettings& FS);
String DateToStr(TDateTime Date);
String DateToStr(TDateTime Date, const TFormatSettings& FS);
String TimeToStr(TDateTime Time);
String TimeToStr(TDateTime Time, const TFormatSettings& FS);
String DateTimeToStr(TDateTime DateTime);
String DateTimeToStr(TDateTime DateTime, const TFormatSettings& FS);
// Parse by the order of d, m and y in ShortDateFormat with the DateSeparator; a missing year is
// the current one, a two-digit year goes through the century window. Times h[:n[:s[.z]]] with
// optional AM/PM. Bad text: EConvertError "'<text>' is not a valid date" (time, date and time).
TDateTime StrToDate(std::string_view S);
TDateTime StrToDate(std::string_view S, const TFormatSettings& FS);
TDateTime StrToTime(std::string_view S);
TDateTime StrToTime(std::string_view S, const TFormatSettings& FS);
TDateTime StrToDateTime(std::string_view S);
TDateTime StrToDateTime(std::string_view S, const TFormatSettings& FS);
bool TryStrToDate(std::string_view S, TDateTime& Value);
bool TryStrToDate(std::string_view S, TDateTime& Value, const TFormatSettings& FS);
bool TryStrToTime(std::string_view S, TDateTime& Value);
bool TryStrToTime(std::string_view S, TDateTime& Value, const TFormatSettings& FS);
bool TryStrToDateTime(std::string_view S, TDateTime& Value);
bool TryStrToDateTime(std::string_view S, TDateTime& Value, const TFormatSettings& FS);
TDateTime StrToDateTimeDef(std::string_view S, TDateTime Default);
TDateTime StrToDateTimeDef(std::string_view S, TDateTime Default, const TFormatSettings& FS);

// DOS packed date and time (as file ages are given) to and from TDateTime.
TDateTime FileDateToDateTime(int32_t FileDate);
int32_t DateTimeToFileDate(TDateTime DateTime);

// ============================================================ file names

// The path delimiter this build writes; '\' and '/' are both taken as delimiters when reading.
inline constexpr char PathDelim = '/';
inline constexpr char DriveDelim = ':';
inline constexpr char PathSep = ':';

// Up to and including the last delimiter.
String ExtractFilePath(std::string_view FileName);
// Up to the last delimiter, without it (a root keeps its delimiter).
String ExtractFileDir(std::string_view FileName);
// After the last delimiter.
String ExtractFileName(std::string_view FileName);
// From the last '.' of the name part, with the dot; "" when none.
String ExtractFileExt(std::string_view FileName);
// "C:" for a drive-letter name, "" otherwise.
String ExtractFileDrive(std::string_view FileName);
// Replaces (or adds) the extension; Extension includes the dot (or is empty to remove it).
String ChangeFileExt(std::string_view FileName, std::string_view Extension);
String IncludeTrailingPathDelimiter(std::string_view S);
String ExcludeTrailingPathDelimiter(std::string_view S);
inline String IncludeTrailingBackslash(std::string_view S) {
  return IncludeTrailingPathDelimiter(S);
}
inline String ExcludeTrailingBackslash(std::string_view S) {
  return ExcludeTrailingPathDelimiter(S);
}
// Absolute path against the current folder, "." and ".." resolved, '\' read as '/'.
String ExpandFileName(std::string_view FileName);
// True when the last character is a path delimiter.
bool IsPathDelimiter(std::string_view S, int Index);

// ============================================================ file system

bool FileExists(std::string_view FileName);
bool DirectoryExists(std::string_view Directory);
bool CreateDir(std::string_view Dir);
bool RemoveDir(std::string_view Dir);
// Creates every missing folder of Dir; false when one cannot be made.
bool ForceDirectories(std::string_view Dir);
bool DeleteFile(std::string_view FileName);
// Fails (false) when NewName exists, as the platform does.
bool RenameFile(std::string_view OldName, std::string_view NewName);
// Copies a file; with FailIfExists an existing target is left alone and false returned.
bool CopyFile(std::string_view ExistingFileName, std::string_view NewFileName, bool FailIfExists);
// Last write time as DOS packed date and time, -1 when the file does not exist.
int32_t FileAge(std::string_view FileName);
bool FileAge(std::string_view FileName, TDateTime& FileDateTime);
// Size in bytes, -1 when the file does not exist.
int64_t FileSizeByName(std::string_view FileName);
String GetCurrentDir();
bool SetCurrentDir(std::string_view Dir);

// File attributes of FindFirst and FileGetAttr.
inline constexpr int faReadOnly = 0x01;
inline constexpr int faHidden = 0x02;  // names starting with '.'
inline constexpr int faSysFile = 0x04;
inline constexpr int faVolumeID = 0x08;
inline constexpr int faDirectory = 0x10;
inline constexpr int faArchive = 0x20;
inline constexpr int faNormal = 0x80;
inline constexpr int faAnyFile = 0x3F;

// -1 when the file does not exist.
int FileGetAttr(std::string_view FileName);

struct TSearchRec {
  int32_t Time = 0;  // DOS packed last write time
  int64_t Size = 0;
  int Attr = 0;
  String Name;
  int ExcludeAttr = 0;
  TDateTime TimeStamp = 0;
  // Listing state.
  std::vector<String> Pending;
  String Folder;
  int Wanted = 0;
};
// Lists the folder of Path whose names match its mask ('*' and '?', without regard to case;
// "*.*" matches every name), sorted by name without regard to case. Files are listed always
// (hidden ones with faHidden), folders with faDirectory; "." and ".." are not listed.
// 0 on success, an error number when nothing matches.
int FindFirst(std::string_view Path, int Attr, TSearchRec& F);
int FindNext(TSearchRec& F);
void FindClose(TSearchRec& F);
// Mask match as FindFirst does it.
bool MatchesMask(std::string_view FileName, std::string_view Mask);

// ============================================================ low-level file handles

// Open modes: one access mode or-ed with one share mode; fmCreate makes or empties the file.
inline constexpr uint32_t fmOpenRead = 0x0000;
inline constexpr uint32_t fmOpenWrite = 0x0001;
inline constexpr uint32_t fmOpenReadWrite = 0x0002;
inline constexpr uint32_t fmShareCompat = 0x0000;
inline constexpr uint32_t fmShareExclusive = 0x0010;
inline constexpr uint32_t fmShareDenyWrite = 0x0020;
inline constexpr uint32_t fmShareDenyRead = 0x0030;
inline constexpr uint32_t fmShareDenyNone = 0x0040;
inline constexpr uint32_t fmCreate = 0xFF00;

// Handles of FileOpen/FileCreate (descriptors); -1 (INVALID_HANDLE_VALUE) on failure with
// win::GetLastError() set.
using THandle = intptr_t;
inline constexpr THandle INVALID_HANDLE_VALUE = -1;
THandle FileOpen(std::string_view FileName, uint32_t Mode);
THandle FileCreate(std::string_view FileName);
// FileCreate that leaves others the share mode in Mode (fmShare*).
THandle FileCreateShared(std::string_view FileName, uint32_t Mode);
int64_t FileRead(THandle Handle, void* Buffer, int64_t Count);
// Up to Count bytes at Offset, leaving the handle's position as it is (bytes read, 0 at the end,
// -1 on failure).
int64_t FileReadAt(THandle Handle, int64_t Offset, void* Buffer, int64_t Count);
int64_t FileWrite(THandle Handle, const void* Buffer, int64_t Count);
// Up to Count bytes from In's position to Out's position, both moved past them: copied by the
// system where it can (no pass through a buffer of ours; shared blocks where the file system
// offers them), read and written otherwise. The bytes copied (fewer at In's end), -1 on failure.
int64_t FileCopyData(THandle In, THandle Out, int64_t Count);
// Allocates disk space for the first Size bytes of the file without changing its size, so that
// writing them later goes faster; false where the file system does not offer it or the space is
// not there (some of it may then be allocated: delete the file to give it back).
bool FileReserve(THandle Handle, int64_t Size);
// Origin 0 beginning, 1 current, 2 end; the new position or -1.
int64_t FileSeek(THandle Handle, int64_t Offset, int Origin);
void FileClose(THandle Handle);

}  // namespace vcl
