// GPS routes of recordings as a KML document: one coloured line per recording tab, start and
// end markers, and a marker per logged event with a position. Texts go in as UTF-8 with the
// XML special characters escaped and the control characters dropped.
#include <charconv>
#include <cmath>

#include "vcl/Dialogs.h"
#include "vcl/SysUtils.h"
#include "viewer/export/ExportFile.h"
#include "viewer/export/RecordingConverter.h"
#include "viewer/recording/CUnitDVUtils.h"

namespace {

// Six digits per entry, because ExportKmlRecordings puts the two-digit opacity in front: "7f" for
// the line style, "ff" for the polygon style. The modulus 18 used there has to match the length of
// this table.
constexpr const char* kTrackColours[18] = {
    "000080", "800000", "008000", "006080", "800070", "806000", "0000C0", "C00000", "009900",
    "0073C0", "C000A8", "C07300", "0000C8", "C80000", "00B700", "008AC8", "C800C8", "C88A00"};

// std::to_chars gives the shortest text that reads back as the same double and ignores the locale,
// so the decimal sign is a point: 12.5 becomes "12.5". A comma here would split a coordinate,
// since commas separate longitude, latitude and altitude. The shortest form of a double fits
// easily in 64 characters.
std::string KmlNumber(double V) {
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, V);
  return std::string(buf, r.ptr);
}

// The document as text, built line by line with two spaces per level.
class TKmlText {
 public:
  // Attributes are written as given, so the caller supplies the quotes and any escaping. The tag
  // goes on the stack after its own line is indented, which puts its children one level deeper.
  void Open(const std::string& Tag, const std::string& Attributes = "") {
    Indent();
    Text += "<" + Tag + (Attributes.empty() ? "" : " " + Attributes) + ">\r\n";
    Stack.push_back(Tag);
  }
  // Needs an open element, as Stack.back() has no meaning on an empty stack. The tag is popped
  // before indenting, so the end tag lines up with its start tag.
  void Close() {
    const std::string tag = Stack.back();
    Stack.pop_back();
    Indent();
    Text += "</" + tag + ">\r\n";
  }
  // For an element that holds text and no children: it opens and closes on one line and leaves the
  // stack alone. The value is escaped here, so callers pass plain cp1252 text; escaping it
  // beforehand would turn "&" into "&amp;amp;".
  void Value(const std::string& Tag, const std::string& V) {
    Indent();
    Text += "<" + Tag + ">" + Escape(V) + "</" + Tag + ">\r\n";
  }
  // Neither indents nor escapes: meant for the XML declaration and the coordinate lines, which
  // hold nothing that needs escaping.
  void Raw(const std::string& Line) { Text += Line + "\r\n"; }
  // The conversion to UTF-8 comes first and the loop then works on bytes. Bytes of multi-byte
  // characters are 0x80 or above and pass through unchanged; the cast to unsigned char keeps them
  // from counting as negative and being dropped as control characters.
  static std::string Escape(const std::string& Cp1252) {
    std::string out;
    for (char c : Cp1252ToUtf8(Cp1252)) {
      // XML 1.0 has no control characters but tab and the line ends, and a line end would
      // break the one-line value: all of them below 0x20 but tab are dropped.
      if (static_cast<unsigned char>(c) < 0x20 && c != '\t')
        continue;
      else if (c == '&')
        out += "&amp;";
      else if (c == '<')
        out += "&lt;";
      else if (c == '>')
        out += "&gt;";
      else
        out += c;
    }
    return out;
  }
  std::string Text;

 private:
  void Indent() { Text.append(Stack.size() * 2, ' '); }
  std::vector<std::string> Stack;
};

// Href is the address of the marker picture. Id is what a placemark names with a leading "#", so
// "StartIcon" here is reached by "#StartIcon" in PointMark.
void IconStyle(TKmlText& K, const char* Id, const char* Href) {
  K.Open("Style", std::string("id=\"") + Id + "\"");
  K.Open("IconStyle");
  K.Open("Icon");
  K.Value("href", Href);
  K.Value("scale", "1.0");
  K.Close();
  K.Value("color", "ff0000ff");
  K.Close();
  K.Open("LineStyle");
  K.Value("width", "2");
  K.Close();
  K.Close();
}

// Coordinates must already be "longitude,latitude,altitude", the order KML requires. Style is a
// reference with its "#".
void PointMark(TKmlText& K, const std::string& Name, const std::string& Description,
               const char* Style, const std::string& Coordinates) {
  K.Open("Placemark");
  K.Value("name", Name);
  K.Value("visibility", "1");
  K.Value("description", Description);
  K.Value("styleUrl", Style);
  K.Open("Point");
  K.Value("extrude", "1");
  K.Value("altitudeMode", "relativeToGround");
  K.Value("coordinates", Coordinates);
  K.Close();
  K.Close();
}

std::string DateTimeText(vcl::TDateTime T) {
  return vcl::FormatDateTime(DateTimeFormat, T, GetDvUtils()->FormatSettings);
}

}  // namespace

// FileName is both input and result: trimmed first, then replaced by the user's choice. With Fixed
// no dialog appears and an empty name counts as failure. Without it, a missing dialog or a cancel
// returns false, and the callers then stop without a message.
bool TRecordingConverter::AskOutputFileName(std::string& FileName, const std::string& Filter,
                                            bool Fixed) {
  FileName = vcl::Trim(FileName);
  if (Fixed) return !FileName.empty();
  vcl::TSaveDialog* d = Hub().SaveRecording;
  if (d == nullptr) return false;
  d->Filter = Filter;
  d->FilterIndex = 1;
  d->FileName = FileName;
  if (!d->Execute()) return false;
  FileName = d->FileName;
  return true;
}

bool TRecordingConverter::ExportKml(std::string FileName, const std::vector<std::string>& Files,
                                    bool Fixed) {
  // Sized once and never grown, because recordings keeps pointers into it. A file that fails to
  // load, or an unset loader, leaves a null entry rather than a gap, so the positions still match
  // Files.
  std::vector<TKmlRecording> loaded(Files.size());
  std::vector<const TKmlRecording*> recordings;
  for (size_t i = 0; i < Files.size(); ++i)
    recordings.push_back(OnLoadKmlRecording && OnLoadKmlRecording(Files[i], loaded[i]) ? &loaded[i]
                                                                                       : nullptr);
  return ExportKmlRecordings(std::move(FileName), recordings, Fixed);
}

bool TRecordingConverter::ExportKmlRecordings(std::string FileName,
                                              const std::vector<const TKmlRecording*>& Recordings,
                                              bool Fixed) {
  if (!AskOutputFileName(FileName, "Google Earth (*.kml)|*.kml", Fixed)) return false;
  TExportFile out;
  // The file is created before the text is built, so a name that cannot be used is reported before
  // the longer work starts.
  if (!out.Create(FileName)) {
    GetDvUtils()->Error("File \"" + FileName + "\" cannot be created.");
    return false;
  }
  const TConverterHubSettings hub = Hub();
  TKmlText k;
  k.Raw("<?xml version=\"1.0\" encoding=\"UTF-8\"?>");
  k.Open("kml", "xmlns=\"http://www.opengis.net/kml/2.2\"");
  k.Open("Document");
  k.Value("name", "Lunvar Device GPS log");
  k.Value("description",
          "Lunvar GPS track log container exported by " + hub.EditionName + " " + hub.FileVersion);
  IconStyle(k, "StartIcon", "http://maps.google.com/mapfiles/kml/paddle/grn-square.png");
  IconStyle(k, "EndIcon", "http://maps.google.com/mapfiles/kml/paddle/red-circle.png");
  IconStyle(k, "EventIcon", "http://maps.google.com/mapfiles/kml/paddle/red-circle-lv.png");
  // Runs on over all recordings rather than restarting, so tabs of different files get different
  // colours until the table wraps after 18.
  size_t style = 0;
  for (size_t f = 0; f < Recordings.size(); ++f) {
    const TKmlRecording* r = Recordings[f];
    if (r == nullptr) continue;
    // Built from the position in the list, null entries included, which keeps the style ids
    // unique: the second tab of the first file is "File0Recording2". The placemarks further down
    // must build the same id.
    const std::string fileId = "File" + std::to_string(f) + "Recording";
    for (size_t t = 1; t <= r->Tabs.size(); ++t) {
      const std::string colour = kTrackColours[style++ % 18];
      k.Open("Style", "id=\"" + fileId + std::to_string(t) + "\"");
      k.Open("LineStyle");
      k.Value("color", "7f" + colour);
      k.Value("width", "4");
      k.Close();
      k.Open("PolyStyle");
      k.Value("color", "ff" + colour);
      k.Close();
      k.Close();
    }
    // Checked after the styles are written, so a recording without positions still uses up its
    // colours and the colours of later ones do not depend on it.
    if (!r->HasGpsPosition) continue;
    for (size_t t = 1; t <= r->Tabs.size(); ++t) {
      const TKmlTab& tab = r->Tabs[t - 1];
      if (tab.EventTableVersion > 1)
        for (const TKmlEvent& e : tab.Events) {
          if (std::isnan(e.Latitude) || std::isnan(e.Longitude)) continue;
          std::string d = "Trigger name: " + e.Name;
          if (!e.Action.empty()) d += "\r\nAction: " + e.Action;
          if (!e.SampleMethod.empty()) d += "\r\nSample method: " + e.SampleMethod;
          if (!e.Options.empty()) d += "\r\nOptions: " + e.Options;
          if (e.PostLogTime >= 0) d += "\r\nPost log time: " + KmlNumber(e.PostLogTime);
          PointMark(k, e.Name, d, "#EventIcon",
                    KmlNumber(e.Longitude) + "," + KmlNumber(e.Latitude) + ",0");
        }
      char num[16];
      std::snprintf(num, sizeof num, "%03zu", t);
      k.Open("Placemark");
      k.Value("name", r->Name + " [recording " + num + "]");
      k.Value("description", "Lunvar GPS track logged on " + DateTimeText(tab.Start));
      k.Value("styleUrl", "#" + fileId + std::to_string(t));
      k.Open("LineString");
      k.Value("tessellate", "1");
      k.Open("coordinates");
      // The first and last usable positions, kept as finished text for the two markers. Both stay
      // empty when the tab has no finite position, and then no markers are written; a single
      // position serves for both.
      std::string first, last;
      for (const auto& [lat, lon] : tab.Positions) {
        if (!std::isfinite(lat) || !std::isfinite(lon)) continue;
        last = KmlNumber(lon) + "," + KmlNumber(lat) + ",0";
        if (first.empty()) first = last;
        k.Raw(last);
      }
      k.Close();
      k.Close();
      k.Close();
      if (!first.empty()) {
        PointMark(k, "Beginning of log", "Datalog started at " + DateTimeText(tab.Start),
                  "#StartIcon", first);
        // A date-time counts days, so the seconds are divided by 86400: a log of 43200 s ends 0.5
        // after its start.
        PointMark(k, "Ending of log",
                  "Datalog ended at " + DateTimeText(tab.Start + tab.DurationSeconds / 86400.0),
                  "#EndIcon", last);
      }
    }
  }
  k.Close();
  k.Close();
  // The whole document is held in memory and written in one go. Finish runs only after a
  // successful write; if either fails, the output is discarded before the message appears.
  if (!out.Write(k.Text) || !out.Finish()) {
    out.Discard();
    GetDvUtils()->Error("File \"" + FileName + "\" cannot be written.");
    return false;
  }
  return true;
}
