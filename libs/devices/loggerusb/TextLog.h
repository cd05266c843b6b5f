// The run reports of the logger and gateway libraries: a file appended to in text mode as the
// Windows runtime does it, so that every line feed written reaches the file as CR LF (a "\r\n"
// written therefore arrives as CR CR LF, which the reports keep for their readers).
#pragma once

#include <cstdio>
#include <string>

namespace orv::devicelog {

class TextLog {
 public:
  TextLog() = default;
  ~TextLog() { Close(); }
  TextLog(const TextLog&) = delete;
  TextLog& operator=(const TextLog&) = delete;

  // Opens for appending (created when missing); false when it cannot be opened.
  bool Open(const std::string& path);
  bool IsOpen() const { return file_ != nullptr; }
  void Write(const std::string& text);
  void Close();

 private:
  std::FILE* file_ = nullptr;
};

// The local time in the 24-character calendar form "Www Mmm dd hh:mm:ss yyyy".
std::string CalendarTime();

}  // namespace orv::devicelog
