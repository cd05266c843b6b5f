/*
 * Appends text to a file and flushes after each write, so a report is handed to the system line by
 * line, and separately formats the local time as text.
 */
#include "TextLog.h"

#include <cstdio>

#include "win/clock.h"

namespace orv::devicelog {

bool TextLog::Open(const std::string& path) {
  // Closing first means that an empty path or a failed open leaves no file behind, and Write then
  // does nothing.
  Close();
  if (path.empty()) return false;
  file_ = std::fopen(path.c_str(), "ab");
  return file_ != nullptr;
}

void TextLog::Write(const std::string& text) {
  if (!file_) return;
  std::string out;
  out.reserve(text.size() + 8);
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  std::fwrite(out.data(), 1, out.size(), file_);
  std::fflush(file_);
}

void TextLog::Close() {
  if (file_) std::fclose(file_);
  file_ = nullptr;
}

std::string CalendarTime() {
  static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  win::SYSTEMTIME st{};
  win::GetLocalTime(&st);
  char buf[32];
  // Month 1 gives (1 + 11) % 12 = 0, "Jan"; the remainders keep the indexes inside their tables
  // and the year within four digits.
  std::snprintf(buf, sizeof buf, "%s %s %2u %02u:%02u:%02u %04u", kDays[st.wDayOfWeek % 7],
                kMonths[(st.wMonth + 11) % 12], static_cast<unsigned>(st.wDay),
                static_cast<unsigned>(st.wHour), static_cast<unsigned>(st.wMinute),
                static_cast<unsigned>(st.wSecond), static_cast<unsigned>(st.wYear % 10000));
  return buf;
}

}  // namespace orv::devicelog
