// The sector table of the laps (strip boxes, lap list) and its CSV and HTML reports.
#include <algorithm>
#include <cstdio>
#include <fstream>

#include "vcl/Dialogs.h"
#include "vcl/SysUtils.h"
#include "viewer/recording/CUnitDVCommonDialog.h"
#include "viewer/recording/CUnitDVUtils.h"
#include "viewer/scope/CUnitDVTrackOverlay.h"
#include "viewer/scope/dvFrameScope.h"
#include "viewer/workspace/Global.h"

using namespace vcl;

namespace {

// Sector item I as (from, to) measure-marker indices; -1 for the start or the end, (-2, -2)
// for the entire lap.
std::pair<int, int> SectorPair(int Item, int Markers) {
  if (Item <= 0) return {-2, -2};
  // With two markers, items 1 to 5 give (-1,0), (0,1), (0,-1), (-1,1) and (1,-1); item 6 runs past
  // the loops and gives (-2,-2). The order must stay the one in which RebuildSectorList adds its
  // texts.
  int k = 1;
  for (int i = 0; i < Markers; ++i) {
    if (k++ == Item) return {-1, i};
    for (int j = i + 1; j < Markers; ++j)
      if (k++ == Item) return {i, j};
    if (k++ == Item) return {i, -1};
  }
  return {-2, -2};
}

// A field holding a comma, quote or line break quoted, inner quotes doubled.
std::string CsvQuote(const std::string& Text) {
  if (Text.find_first_of(",\"\r\n") == std::string::npos) return Text;
  std::string out = "\"";
  for (char c : Text) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

}  // namespace

// Refills the sector box from FMeasure and keeps the user's choice by its text, since an item's
// index shifts when markers are added: the sector from marker 0 to the end is item 3 with two
// markers and item 4 with three. A text no longer in the list falls back to the entire lap.
void TTrackOverlay::RebuildSectorList() {
  if (!cbSectors || !cbMode) return;
  const int old = cbSectors->ItemIndex();
  const std::string remembered = old >= 0 ? cbSectors->Items()[old] : std::string();
  cbSectors->Items().Clear();
  cbSectors->Items().Add("Entire lap");
  // Skipped once both entries exist, so later rebuilds keep the chosen mode.
  if (cbMode->Items().Count() != 2) {
    cbMode->Items().Clear();
    cbMode->Items().Add("Timings");
    cbMode->Items().Add("Length");
    cbMode->SetItemIndex(0);
  }
  const int n = static_cast<int>(FMeasure.size());
  const auto name = [this](int i) { return FMeasure[static_cast<size_t>(i)]->MarkerName(); };
  int width = 100;
  const auto add = [&](const std::string& s) {
    cbSectors->Items().Add(s);
    width = std::max(width, cbSectors->Canvas().TextWidth(s) + 30);
  };
  for (int i = 0; i < n; ++i) {
    add("Start -> " + name(i));
    for (int j = i + 1; j < n; ++j) add(name(i) + " -> " + name(j));
    add(name(i) + " -> End");
  }
  cbSectors->SetWidth(width);
  cbMode->SetLeft(cbSectors->Left() + width + 7);
  btnCsv->SetLeft(cbMode->Left() + cbMode->Width() + 7);
  btnHtml->SetLeft(btnCsv->Left() + btnCsv->Width() + 2);
  const int again = cbSectors->Items().IndexOf(remembered);
  cbSectors->SetItemIndex(again >= 0 ? again : 0);
  ComputeSectorTable(cbSectors->ItemIndex(), cbMode->ItemIndex());
}

// Gives one entry per lap: the crossing time counted from that lap's start, or kNotCrossed. With
// laps 1000-5000 and 5000-9000, the times 500, 3000, 7000 lose the 500 and become 2000, 2000; a
// lone 7000 gets kNotCrossed put before it and becomes kNotCrossed, 2000. P is a copy, so the
// marker's own list is untouched.
std::vector<uint32_t> TTrackOverlay::AlignCrossingsToLaps(std::vector<uint32_t> P) const {
  if (FLaps.empty() || FCount == 0) return {};
  if (!P.empty()) {
    if (P[0] < FLaps[0].StartTime)
      P.erase(P.begin());
    else if (P[0] > FLaps[0].EndTime)
      P.insert(P.begin(), kNotCrossed);
  }
  // A surplus is cut, so the loop below can index FLaps by the position in P. A shorter list gets
  // the recording's last time as one more entry, which survives only if it lies within the lap at
  // that position.
  if (P.size() > FLaps.size())
    P.resize(FLaps.size());
  else if (P.size() < FLaps.size())
    P.push_back(FPoints[FCount - 1].Time);
  for (size_t i = 0; i < P.size(); ++i) {
    const TTrackLap& l = FLaps[i];
    // The range test comes before the subtraction because the times are unsigned and an earlier
    // one would wrap to a huge value.
    P[i] = P[i] != kNotCrossed && l.StartTime <= P[i] && P[i] <= l.EndTime ? P[i] - l.StartTime
                                                                           : kNotCrossed;
  }
  P.resize(FLaps.size(), kNotCrossed);
  return P;
}

// Computes one lap's sector as a raw time (Mode 0) or a distance, from a pair made by SectorPair.
// False means the lap has no value, and Value is then left alone. FPoints and FLaps must not be
// empty, which ComputeSectorTable checks first.
bool TTrackOverlay::SectorValue(int From, int To, int Lap, int Mode, double& Value) {
  const TTrackLap& l = FLaps[static_cast<size_t>(Lap)];
  const auto cross = [&](int M) {
    return l.SectorCrossings.size() > static_cast<size_t>(M)
               ? l.SectorCrossings[static_cast<size_t>(M)]
               : kNotCrossed;
  };
  const uint32_t first = FPoints[0].Time, last = FPoints[FCount - 1].Time;
  // A distance from the lap start to an absolute time; false before the lap's start.
  const auto distance = [&](uint32_t T, double& D) {
    if (T < l.StartTime) return false;
    D = LapDistanceAt(Lap, T - l.StartTime);
    return true;
  };
  if (From == -2) {
    Value = Mode == 0 ? static_cast<double>(l.EndTime - l.StartTime) : l.LapLength;
    return true;
  }
  if (From == -1) {
    // These times already count from the lap's start, unlike those from cross(), which are
    // absolute. The list has one entry per lap, so Lap is a valid index.
    const std::vector<uint32_t> aligned =
        AlignCrossingsToLaps(FMeasure[static_cast<size_t>(To)]->Crossings);
    const uint32_t a = aligned[static_cast<size_t>(Lap)];
    if (a == kNotCrossed) return false;
    Value = Mode == 0 ? static_cast<double>(a) : LapDistanceAt(Lap, a);
    return true;
  }
  uint32_t b = cross(From);
  if (To >= 0) {
    uint32_t e = cross(To);
    if (b == kNotCrossed && e == kNotCrossed) return false;
    if (b == kNotCrossed)
      b = first;
    else if (e == kNotCrossed)
      e = last;
    // An end crossed before its start is no sector.
    if (e < b) return false;
    if (Mode == 0) {
      Value = static_cast<double>(e - b);
      return true;
    }
    double db = 0, de = 0;
    if (!distance(b, db) || !distance(e, de)) return false;
    Value = de - db;
    return true;
  }
  if (b == kNotCrossed) {
    // Where the start marker was not crossed, only the first lap gets a value: its time counts
    // from the recording's first point, and its length is that of the whole lap.
    if (Lap != 0) return false;
    if (Mode == 0) {
      if (l.EndTime < first) return false;
      Value = static_cast<double>(l.EndTime - first);
    } else {
      Value = l.LapLength;
    }
    return true;
  }
  if (Mode == 0) {
    if (l.EndTime < b) return false;
    Value = static_cast<double>(l.EndTime - b);
    return true;
  }
  double db = 0;
  if (!distance(b, db)) return false;
  // What remains up to the lap's end: a lap of 1000 with the marker at 300 gives 700.
  Value = l.LapLength - db;
  return true;
}

std::string TTrackOverlay::ValueText(double Value, int Mode) const {
  if (Mode == 0) return FormatFloat(CurrentSecondsFormat, ToMs(Value) / 1000) + " sec";
  return FTrackUnits == tuMetric ? TfrmGlobal::FormatMetricDistance(Value)
                                 : TfrmGlobal::FormatImperialDistance(Value);
}

// Fills FLapTexts and FLapValues side by side, one entry per lap, and sets FBestLap. The members
// hold one sector at a time, so each call replaces the table that DrawLapList shows. Without
// points or laps both lists stay empty and FBestLap is -1.
void TTrackOverlay::ComputeSectorTable(int SectorIndex, int Mode) {
  FLapTexts.clear();
  FLapValues.clear();
  FBestLap = -1;
  if (FCount == 0 || FLaps.empty()) return;
  const auto [from, to] = SectorPair(SectorIndex, static_cast<int>(FMeasure.size()));
  // A start item of a marker without crossings leaves the table empty.
  if (from == -1 && FMeasure[static_cast<size_t>(to)]->Crossings.empty()) return;
  for (size_t i = 0; i < FLaps.size(); ++i) {
    double v = 0;
    if (SectorValue(from, to, static_cast<int>(i), Mode < 0 ? 0 : Mode, v)) {
      FLapTexts.push_back(ValueText(v, Mode < 0 ? 0 : Mode));
      FLapValues.push_back(v);
    } else {
      FLapTexts.push_back("--");
      FLapValues.push_back(4294967295.0);
    }
  }
  FBestLap = 0;
  // The smallest value wins in both modes, and an equal one does not replace it: 62, 58, 58 gives
  // index 1.
  for (size_t i = 1; i < FLapValues.size(); ++i)
    if (FLapValues[i] < FLapValues[static_cast<size_t>(FBestLap)]) FBestLap = static_cast<int>(i);
}

int TTrackOverlay::LapListRows() {
  TCanvas& c = Canvas();
  c.Font().SetName("Tahoma");
  c.Font().SetSize(8);
  const int a = c.TextHeight("0123456789"), b = c.TextHeight("Lap:1234567890,.");
  // A height of 200 with text heights of 13 gives 161 / 15, so 10 rows; in a very low control the
  // result is negative and the next line raises it to 0.
  const int fit = (Height() - a - 26) / (b + 2);
  return std::max(0, std::min(static_cast<int>(FLaps.size()), fit));
}

void TTrackOverlay::DrawLapList(TCanvas& C) {
  if (FCount == 0 || FLaps.empty() || !cbSectors) return;
  if (FLapTexts.empty()) ComputeSectorTable(cbSectors->ItemIndex(), cbMode->ItemIndex());
  const int rows = std::min(LapListRows(), static_cast<int>(FLapTexts.size()));
  C.Font().SetName("Tahoma");
  C.Font().SetSize(8);
  C.Font().SetColor(RGB(0, 56, 113));
  C.Brush().Style = bsClear;
  const int b = C.TextHeight("Lap:1234567890,.");
  for (int i = 0; i < rows; ++i) {
    const std::string head = "Lap " + std::to_string(i + 1) + ": ";
    C.Font().SetStyle({});
    C.TextOut(8, (b + 2) * i, head);
    if (i == FBestLap) C.Font().SetStyle({fsBold});
    C.TextOut(8 + C.TextWidth(head), (b + 2) * i, FLapTexts[static_cast<size_t>(i)]);
  }
  C.Font().SetStyle({});
}

// Builds the report body: lap index j owns Rows[2 * j] for timings and Rows[2 * j + 1] for
// lengths, so lap index 3 has rows 6 and 7. Separator precedes each cell, so a row starts with one
// and the caller has to write what goes before it.
TTrackOverlay::TSectorRows TTrackOverlay::CollectSectorRows(
    const std::string& Separator, const std::function<std::string(const std::string&)>& Cell) {
  TSectorRows r;
  if (!cbSectors) return r;
  for (int i = 0; i < cbSectors->Items().Count(); ++i) r.Items.push_back(cbSectors->Items()[i]);
  r.Rows.assign(2 * FLaps.size(), "");
  for (int mode = 0; mode < 2; ++mode)
    for (int s = 0; s < static_cast<int>(r.Items.size()); ++s) {
      ComputeSectorTable(s, mode);
      for (size_t j = 0; j < FLaps.size(); ++j)
        r.Rows[2 * j + static_cast<size_t>(mode)] +=
            Separator + Cell(j < FLapTexts.size() ? FLapTexts[j] : std::string());
    }
  // Puts the selected sector back into the shared table, which the loop above has overwritten.
  ComputeSectorTable(cbSectors->ItemIndex(), cbMode->ItemIndex());
  return r;
}

std::string TTrackOverlay::RunSaveDialog(const std::string& Filter, const std::string& Ext) {
  TSaveDialog dialog(nullptr);
  dialog.Filter = Filter;
  dialog.FileName = TfrmGlobal::ExtractFileNameWithoutExt(RecordingName()) + "_TrackSectors" + Ext;
  TdvCommonDialog runner(GetParentForm(), dialog);
  if (!runner.Execute()) return "";
  // The extension is forced: in the CSV export a chosen laps.txt comes back as laps.csv.
  return ChangeFileExt(dialog.FileName, Ext);
}

bool TTrackOverlay::WriteReport(const std::string& FileName, const std::string& Text) {
  const std::string shown = "File \"" + ExtractFileName(FileName) + "\"";
  bool ok = false;
  {
    std::ofstream out(FileName, std::ios::binary | std::ios::trunc);
    if (out) {
      out.write(Text.data(), static_cast<std::streamsize>(Text.size()));
      // Closed before the test, because buffered data may fail to reach the disk only when it is
      // flushed here.
      out.close();
      ok = !out.fail();
    }
  }
  if (!ok) {
    // Nothing half-written stays behind.
    std::remove(FileName.c_str());
    MessageDlg(shown + " cannot be created.", mtError, {mbOK}, 0);
    return false;
  }
  MessageDlg(shown + " created successfully!", mtInformation, {mbOK}, 0);
  return true;
}

void TTrackOverlay::ExportSectorsCsv() {
  const std::string file = RunSaveDialog("Comma delimited (*.csv)|*.csv", ".csv");
  if (file.empty()) return;
  // Fields are quoted, so a comma or quote in a marker name keeps the columns in place.
  TSectorRows r = CollectSectorRows(",", CsvQuote);
  std::string text;
  for (const std::string& item : r.Items) text += "," + CsvQuote(item);
  text += "\r\n";
  // Only the even row of a pair carries the lap's name: row 4 starts with "Lap 3", row 5 with an
  // empty field. The separator at the start of each row ends that first field.
  for (size_t i = 0; i < r.Rows.size(); ++i)
    text += (i % 2 == 0 ? CsvQuote("Lap " + std::to_string(i / 2 + 1)) : std::string()) +
            r.Rows[i] + "\r\n";
  WriteReport(file, text);
}

void TTrackOverlay::ExportSectorsHtml() {
  const std::string file = RunSaveDialog("HTML Files (*.html)|*.html", ".html");
  if (file.empty()) return;
  TSectorRows r = CollectSectorRows("</td><td>", EscapeCellText);
  std::string avg = "--";
  if (!FLaps.empty()) {
    double sum = 0;
    for (const TTrackLap& l : FLaps) sum += l.LapLength;
    const double mean = sum / static_cast<double>(FLaps.size());
    avg = FTrackUnits == tuMetric ? TfrmGlobal::FormatMetricDistance(mean)
                                  : TfrmGlobal::FormatImperialDistance(mean);
  }
  const std::string total = FTrackUnits == tuMetric
                                ? TfrmGlobal::FormatMetricDistance(FTotalLength)
                                : TfrmGlobal::FormatImperialDistance(FTotalLength);
  std::string t =
      "<style>table {border-collapse:collapse; margin: 0 auto 0 auto;}td {font: 12px Verdana; "
      "color: #003871; white-space: nowrap; border: 1px solid #005CB9; padding: 1 5px 1 5px;}"
      "div#caption {font: 20px Verdana; color: #003871; text-align: center; padding-bottom: "
      "5px;}div#info {font: 12px Verdana; color: #003871; text-align: center; padding-bottom: "
      "10px;}</style><div id=\"caption\">" +
      EscapeCellText(TfrmGlobal::ExtractFileNameWithoutExt(RecordingName())) + "</div>" +
      "<div id=\"info\">" + "Average lap length: " + avg + "<br>" + "Total length: " + total +
      "</div>" + "<table><tr><td>";
  for (const std::string& item : r.Items) t += "</td><td>" + EscapeCellText(item);
  t += "</td></tr>";
  const std::string lead = "</td>";
  for (size_t j = 0; j < FLaps.size(); ++j) {
    t += "<tr><td rowspan=2>Lap " + std::to_string(j + 1) + r.Rows[2 * j] + "</td></tr>";
    const std::string& len = r.Rows[2 * j + 1];
    // The lap cell above spans both rows, so no cell is open here. The closing tag at the start of
    // the row's first separator is therefore cut off, and the row begins with its own opening tag.
    t += "<tr>" + (len.compare(0, lead.size(), lead) == 0 ? len.substr(lead.size()) : len) +
         "</td></tr>";
  }
  t += "</table>";
  WriteReport(file, t);
}
