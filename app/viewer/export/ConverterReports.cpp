// Item text reports (an MDF item, a YVD item's messages, a PIN channel) and label filter files of
// the converter.
#include <charconv>
#include <fstream>

#include "vcl/Dialogs.h"
#include "vcl/Forms.h"
#include "vcl/SysUtils.h"
#include "viewer/export/ExportFile.h"
#include "viewer/export/Progress.h"
#include "viewer/export/RecordingConverter.h"
#include "viewer/formats/MDFBlocks.h"
#include "viewer/formats/MDFSignalSet.h"
#include "viewer/formats/OrvathPIN.h"
#include "viewer/recording/CUnitDVUtils.h"
#include "viewer/recording/CUnitFastFunctions.h"
#include "viewer/recording/CUnitYVDBlocks.h"
#include "viewer/recording/CUnitYVDRoot.h"
#include "viewer/recording/CUnitYVDSignal.h"

namespace {

// Carries its own line end because it goes out through File.Write rather than Line, and so takes
// no progress step.
const char* const kItemHeader =
    " Record    | Time           | Raw                 | Physical            | Notes\r\n";

// std::to_chars picks the fewest digits that read back as the same double, whatever the locale:
// 0.1 gives "0.1". The longest such text is far shorter than 64 characters, so the error code is
// not looked at.
std::string ShortestDecimal(double Value) {
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, Value);
  return std::string(buf, r.ptr);
}

// A report in the making: its file, its progress window and the line buffer.
class TReport {
 public:
  // Progress is created after the file has opened, so its presence doubles as the success flag
  // that Open reads. Line uses Progress unchecked: test Open first.
  TReport(const std::string& FileName, int64_t Records) {
    if (!File.Create(FileName)) return;
    Progress = std::make_unique<TOperationProgress>();
    Progress->Window()->SetTaskBarMode(true);
    Progress->Window()->Start("Exporting to TEXT file...", Records);
  }
  bool Open() const { return static_cast<bool>(Progress); }
  bool Line(const std::string& Text) {
    Progress->Window()->Step();
    return File.Write(Text) && File.Write("\r\n", 2);
  }
  TExportFile File;
  std::unique_ptr<TOperationProgress> Progress;
};

// The handler takes a fraction of a day, so 43200 is passed on as 0.5. Without a handler the
// number is formatted as it comes, and a TimeResolution of 3 or more falls back to format 0.
std::string ReportTime(const TRecordingConverter& C, double Seconds) {
  if (C.OnFormatTimeOfDay) return C.OnFormatTimeOfDay(Seconds / 86400.0);
  return vcl::FormatFloat(SecondsFormats[TimeResolution < 3 ? TimeResolution : 0], Seconds,
                          GetDvUtils()->FormatSettings);
}

}  // namespace

// Cut keeps the leading characters: 123456 in a Width of 4 becomes "1234". Without it a longer
// number stays whole and pushes the later columns right.
std::string TRecordingConverter::FormatIntColumn(int64_t Value, int Width, bool Cut,
                                                 bool LeftAlign) {
  return PadTextColumn(
      Cut ? std::to_string(Value).substr(0, static_cast<size_t>(Width)) : std::to_string(Value),
      Width, LeftAlign);
}

// IntDigits lines up the decimal points: 12.25 with IntDigits 10 has 2 characters before the
// point, so it gets 8 spaces in front and, for a Width of 20, 7 behind. A minus sign counts as one
// of those characters, and a negative IntDigits turns the alignment off.
std::string TRecordingConverter::FormatFloatColumn(int Width, int IntDigits, bool Cut,
                                                   double Value) {
  std::string s = ShortestDecimal(Value);
  if (IntDigits >= 0) {
    const size_t dot = s.find('.');
    const size_t whole = dot == std::string::npos ? s.size() : dot;
    if (whole < static_cast<size_t>(IntDigits))
      s.insert(0, static_cast<size_t>(IntDigits) - whole, ' ');
  }
  if (s.size() < static_cast<size_t>(Width)) s.append(static_cast<size_t>(Width) - s.size(), ' ');
  if (Cut && s.size() > static_cast<size_t>(Width)) s.resize(static_cast<size_t>(Width));
  return s;
}

// Text that already fills the column is returned whole, not cut. Width counts bytes and must not
// be negative, as it is compared as a size_t.
std::string TRecordingConverter::PadTextColumn(const std::string& Text, int Width, bool LeftAlign) {
  if (Text.size() >= static_cast<size_t>(Width)) return Text;
  const std::string pad(static_cast<size_t>(Width) - Text.size(), ' ');
  return LeftAlign ? Text + pad : pad + Text;
}

bool TRecordingConverter::ExportMdfItemToText(const std::string& FileName, TmdfSignalSet* MdfSet) {
  // Checked before the report is made, because creating it empties a file that already has this
  // name.
  if (MdfSet == nullptr || MdfSet->GetCount() < 1) return false;
  // The item is the set's second signal (after its time channel), or its only one.
  TmdfCN* item = MdfSet->GetSignal(MdfSet->GetCount() > 1 ? 1 : 0);
  if (item == nullptr || item->Group == nullptr) return false;
  const uint32_t count = item->Group->RecordCount;
  TReport report(FileName, count);
  if (!report.Open()) return false;
  bool ok = report.File.Write(kItemHeader) && report.Line(std::string(103, '-'));
  // These two types show their raw column as formatted bytes; the others show it as a number.
  const bool rawText = item->DataType == 8 || item->DataType == 9;
  for (uint32_t r = 0; ok && r < count; ++r) {
    double t = 0;
    std::string line = FormatIntColumn(r + 1, 10, false, false) + "  ";
    // A record whose time cannot be read still gets its line, with time 0, which is then also the
    // time its note is looked up by.
    if (!item->Group->ReadTimeOfRecord(r, t)) t = 0;
    line += ReportTime(*this, t) + "  ";
    std::string raw, phys;
    // The try sits inside the loop, so an exception costs one record its columns and not the whole
    // report. When the raw read throws, the physical read is skipped as well.
    try {
      if (rawText) {
        std::string bytes;
        if (item->SeekRecord(r) && item->ReadRawBytes(bytes))
          raw = PadTextColumn(TdvUtils::FormatByteString(bytes, true), 20, true);
      } else if (item->SeekRecord(r) && item->ReadValue(true)) {
        // Both ReadValue calls leave their result in CurrentValue, so the raw one has to be turned
        // into text before the physical one is read.
        raw = FormatFloatColumn(20, 10, false, static_cast<double>(item->CurrentValue));
      }
      // Seeks again, so that the physical read does not depend on where the raw read left the
      // position.
      if (item->SeekRecord(r) && item->ReadValue(false)) {
        if (item->StorageKind == 2)
          phys = PadTextColumn(item->PhysText, 20, true);
        else
          phys = FormatFloatColumn(20, 10, false, static_cast<double>(item->CurrentValue));
      }
    } catch (...) {
      // A value that cannot be converted leaves its column empty.
    }
    // Padding again leaves filled columns as they are and gives an empty one its 20 spaces, so the
    // note stays in its place.
    line += PadTextColumn(raw, 20, true) + "  " + PadTextColumn(phys, 20, true) + "  " +
            item->ReadNote(t);
    ok = report.Line(line);
  }
  // Finish stands before ok so that the file is flushed and closed even after a failed line.
  ok = report.File.Finish() && ok;
  if (!ok) report.File.Discard();
  return ok;
}

bool TRecordingConverter::ExportPinItemToText(const std::string& FileName, TPinChannel* Channel) {
  if (Channel == nullptr) return false;
  TReport report(FileName, Channel->RecordCount);
  if (!report.Open()) return false;
  bool ok = report.File.Write(kItemHeader) && report.Line(std::string(103, '-'));
  Channel->BeginRead();
  double t = 0, v = 0;
  const uint8_t* raw = nullptr;
  // The channel decides where the report ends; RecordCount serves the progress window alone.
  // Testing ok first stops the reading once a line could not be written.
  for (int64_t n = 1; ok && Channel->ReadNextValueAndRaw(t, v, raw); ++n) {
    std::string hex = "0x";
    // Bytes are shown in the order they are stored: 0x12, 0x34 gives "0x1234". Nine bytes just
    // fill the 20 characters, and a null pointer leaves a bare "0x".
    for (int i = 0; raw != nullptr && i < Channel->RawSize; ++i) hex += FastIntToHex(raw[i], 2);
    ok = report.Line(FormatIntColumn(n, 10, false, false) + "  " + ReportTime(*this, t) + "  " +
                     PadTextColumn(hex, 20, true) + "  " + FormatFloatColumn(20, 10, false, v) +
                     "  " + Channel->ReadNote(t));
  }
  ok = report.File.Finish() && ok;
  if (!ok) report.File.Discard();
  return ok;
}

// Count is both the progress total and the upper limit of lines. Tab must be a valid index into
// the root's Tabs; this is checked before the file is created.
bool TRecordingConverter::ExportYvdMessagesToText(const std::string& FileName, TyvdSignal* Signal,
                                                  int32_t Tab, int64_t Count) {
  if (Signal == nullptr || Signal->Root == nullptr || Tab < 0 ||
      static_cast<size_t>(Tab) >= Signal->Root->Tabs.size())
    return false;
  TReport report(FileName, Count);
  if (!report.Open()) return false;
  bool ok = report.File.Write(
                " Record    | Time           | Raw                 | Physical            | "
                "Message                 | Notes\r\n") &&
            report.Line(std::string(129, '-'));
  const std::string unreadable = "   Data cannot be read";
  TyvdMessagesReader* m = Signal->NewMessagesReader(Tab);
  TyvdSlot slot;
  double ticks;
  // With no reader or no first message the report keeps just its header and still counts as a
  // success.
  if (m != nullptr && m->First())
    for (int64_t n = 0; ok && n < Count && m->Next(slot, ticks);) {
      // The reader hands out every slot of a block: only the item's own messages count.
      TyvdChannel::Bytes raw;
      // GetRawBytes is not given the slot, so AcceptMessage has to come first. Skipped slots do
      // not raise n, which keeps the record numbers free of gaps.
      if (!Signal->AcceptMessage(slot) || !Signal->GetRawBytes(raw)) continue;
      const double t = Signal->Root->TicksToMs(ticks);
      std::string line =
          FormatIntColumn(++n, 10, false, false) + "  " + ReportTime(*this, t) + "  ";
      double value;
      std::string text;
      // An item with a value fills the raw and physical columns separately, while one without puts
      // a single text in place of both.
      if (Signal->HasValue()) {
        line += (Signal->GetRawValue(raw, value) ? FormatFloatColumn(20, 10, false, value)
                                                 : unreadable) +
                "  ";
        if (Signal->IsNumeric())
          line +=
              Signal->GetValue(raw, value) ? FormatFloatColumn(20, 10, false, value) : unreadable;
        else
          line += Signal->GetRawValueText(raw, text) ? text : unreadable;
        line += "  ";
      } else {
        line += (Signal->GetTextValue(raw, text) ? text : unreadable) + "  ";
      }
      std::string message, note;
      // Neither result is checked: message and note start out empty for each line.
      Signal->GetRawText(1, message);
      Signal->ReadNote(Tab, t, note);
      ok = report.Line(line + "   " + message + "   " + note);
    }
  // The signal made the reader and takes it back, whether or not the loop ran.
  if (m != nullptr) Signal->FreeMessagesReader(m);
  ok = report.File.Finish() && ok;
  if (!ok) report.File.Discard();
  return ok;
}

bool TRecordingConverter::ReadFilterFile(const std::string& FileName,
                                         std::vector<std::string>& Names) {
  const std::string ext = vcl::ExtractFileExt(FileName);
  if (!vcl::SameText(ext, ".lab") && !vcl::SameText(ext, ".cff")) return false;
  std::ifstream in(FileName, std::ios::binary);
  if (!in) return false;
  // Cleared after the file has opened, so a refused or unreadable file leaves the caller's list as
  // it was.
  Names.clear();
  std::string line;
  while (std::getline(in, line)) {
    line = vcl::Trim(line);
    if (line.empty() || line[0] == '[') continue;
    // Keeps what stands before the first ';' and then after the last '.':
    // "Characteristics.Curves.Speed;1" gives "Speed". Order and duplicates are kept.
    std::string part = line.substr(0, line.find(';'));
    if (part.empty()) continue;
    const size_t dot = part.rfind('.');
    if (dot != std::string::npos) part = part.substr(dot + 1);
    if (!part.empty()) Names.push_back(part);
  }
  return true;
}

// Both layouts can be read back by ReadFilterFile, which skips the "[Label]" line and drops the
// dotted prefix. An extension other than .lab gets the prefixed layout.
bool TRecordingConverter::WriteFilterFileTo(const std::string& FileName,
                                            const std::vector<std::string>& Names) {
  const bool lab = vcl::SameText(vcl::ExtractFileExt(FileName), ".lab");
  TExportFile f;
  if (!f.Create(FileName)) return false;
  bool ok = !lab || f.Write("[Label]\r\n");
  for (const auto& n : Names)
    ok = ok && f.Write(lab ? n + "\r\n" : "Characteristics.Curves." + n + "\r\n");
  return f.Finish() && ok;
}

bool TRecordingConverter::WriteFilterFile(const std::string& FileName,
                                          const std::vector<std::string>& Names) {
  vcl::TSaveDialog d(nullptr);
  d.Title = "Save filter file";
  d.Filter = "LAB filter files (*.lab)|*.lab|CFF filter files (*.cff)|*.cff";
  d.FilterIndex = 1;
  // The overwrite prompt matters because the file is emptied as soon as it is created.
  d.Options = {vcl::ofOverwritePrompt, vcl::ofNoChangeDir, vcl::ofHideReadOnly,
               vcl::ofEnableSizing};
  d.FileName = FileName;
  if (!d.Execute()) return false;
  // The layout follows the extension of the name the dialog returns, not the filter picked there.
  // A cancelled dialog and a failed write both give false.
  return WriteFilterFileTo(d.FileName, Names);
}
