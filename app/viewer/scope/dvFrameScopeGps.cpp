// The scope frame's GPS map panel: the browser on the hub's map page, the points files of the
// routes, the script calls that draw route and cursors, the route menu and its KML export.
#include <algorithm>
#include <cmath>
#include <fstream>
#include <utility>

#include "browser/WebBrowser.h"
#include "vcl/Dialogs.h"
#include "vcl/Forms.h"
#include "vcl/StrUtils.h"
#include "viewer/formats/MDFBlocks.h"
#include "viewer/recording/CUnitYVDReader.h"
#include "viewer/recording/CUnitYVDRoot.h"
#include "viewer/scope/dvFrameScope.h"
#include "viewer/workspace/Colors.h"
#include "viewer/workspace/Global.h"
#include "win/clock.h"
#include "win/hooks.h"

using namespace vcl;

namespace {

// A page that is not ready after this long on the process clock counts as failed to load.
constexpr win::DWORD kMapReadyLimitMs = 15000;
// The right click looks this long for the browser's inner window.
constexpr win::DWORD kInnerWindowLimitMs = 1000;
constexpr const char* kInnerWindowClass = "Internet Explorer_Server";
// Kept as the program words them.
constexpr const char* kMapInitError =
    "An error occured while trying to initialize map! Check your internet connection and try "
    "again!";
constexpr const char* kNoGpsData = "This recording does not contain GPS data.";
constexpr const char* kNoDataCaption = "GPS Map [no data]";
// Closes nothing itself: it opens a push call whose argument list the points writer ends later
// with "]);". Arrays longer than 100 points are built from such pieces.
constexpr const char* kChunkText = "\r\nArray.prototype.push.apply(PointsArray, [";

// Invariant settings give a decimal point whatever the user's locale; a decimal comma would split
// one coordinate into two script arguments. WriteYvdPointsFile also compares these texts, so two
// positions equal to six decimals count as the same place.
std::string Coordinate(double Degrees) {
  return FormatFloat("0.000000", Degrees, InvariantFormatSettings());
}

// Text for a double-quoted script string: backslash and quote escaped, so a file name cannot end
// the string or run its tail as script.
std::string ScriptString(const std::string& Text) {
  std::string out = "\"";
  for (char c : Text) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out + "\"";
}

// The points-file name of a recording: Templates\_<name in lower case><Suffix>, with ".js"
// made "_.js" while a file of that name exists.
std::string ChoosePointsFileName(const std::string& RecordingFile, const std::string& Suffix) {
  const std::string folder =
      (frmGlobal ? frmGlobal->ProgramFolder() : std::string()) + "Templates" + PathDelim;
  // Suffix has to end in ".js", because the loop cuts three characters before it adds "_.js". With
  // the suffix "[2].js" a recording named Trip gives "_trip[2].js", then "_trip[2]_.js", then
  // "_trip[2]__.js", until a free name is found.
  std::string name = "_" + LowerCase(ChangeFileExt(ExtractFileName(RecordingFile), Suffix));
  while (FileExists(folder + name)) name = name.substr(0, name.size() - 3) + "_.js";
  return folder + name;
}

// An 8-byte GPS position; false when a coordinate does not decode.
bool DecodePosition(const uint8_t* Data, double& Latitude, double& Longitude) {
  // When the latitude fails, the longitude is not decoded at all, so neither output may be used
  // after a false result.
  return TYVDReader::DecodeLatitude(Data, Latitude) && TYVDReader::DecodeLongitude(Data, Longitude);
}

// The GPS positions of a recording tab in time order: time in ms from the tab start, latitude,
// longitude. Each returns false to end the pass.
template <class F>
void ReadYvdPositions(TyvdRoot& Root, int Tab, F&& Each) {
  TYVDReader* reader = Root.Reader;
  if (!reader) return;
  // The reader has a single handler for these items. The one in place is taken out for the pass
  // and put back after it, so Each gets the items of this pass and the former owner gets none of
  // them.
  auto saved = std::exchange(reader->OnYvdReadSpecificItem, nullptr);
  reader->OnYvdReadSpecificItem = [&](uint16_t, const TyvdSlot* Slot, uint32_t Ticks) {
    double lat, lon;
    if (!DecodePosition(Slot->Data(), lat, lon)) return;
    if (!Each(Root.TicksToMs(Ticks), lat, lon)) reader->OnYvdReadSpecificItem = nullptr;
  };
  Root.ReadSpecificItems(Tab, 2, 0, {});
  reader->OnYvdReadSpecificItem = std::move(saved);
}

// The "Lunvar GPS" channel of the frame's one MDF file; null when there is none.
TmdfCN* MdfGpsChannel(const IScopeMdfSet* Set) {
  // Looks at the first file alone. A channel without a group is reported as missing, which lets
  // the callers read Group->RecordCount without a check of their own.
  if (!Set || Set->Count() == 0) return nullptr;
  TmdfRoot* root = Set->File(0);
  TmdfCN* c = root ? root->FindSignalByName("Lunvar GPS") : nullptr;
  return c && c->Group ? c : nullptr;
}

// The position of record R of the GPS channel; false when it cannot be read.
bool MdfPosition(TmdfCN& Gps, uint32_t R, double& Latitude, double& Longitude) {
  std::string bytes;
  // The order matters: the record must be sought before its bytes are read, and the length is
  // checked before decoding because a position takes 8 bytes.
  return Gps.SeekRecord(R) && Gps.ReadRawBytes(bytes) && bytes.size() >= 8 &&
         DecodePosition(reinterpret_cast<const uint8_t*>(bytes.data()), Latitude, Longitude);
}

// The record of the GPS channel's group that holds the value at Time: the last one at or before
// it (the first when Time comes before every record).
uint32_t MdfRecordAt(TmdfCN& Gps, double Time) {
  // The time channel is the one with ChannelType 1 in the same group, so its record numbers match
  // those of the GPS channel. Without it, or with an empty group, the answer is record 0.
  TmdfCN* time = nullptr;
  for (const auto& c : Gps.Group->Channels)
    if (c->ChannelType == 1) time = c.get();
  const uint32_t n = Gps.Group->RecordCount;
  if (!time || n == 0) return 0;
  // A record that cannot be read yields NAN. Comparing NAN with Time is false, so the search
  // treats such a record as later than Time and goes on in the lower half.
  const auto at = [time](uint32_t R) {
    return time->SeekRecord(R) && time->ReadValue(false) ? static_cast<double>(time->CurrentValue)
                                                         : NAN;
  };
  // Needs times in ascending order. With times 0, 10, 20, 30 and Time 25 the range goes from [0,
  // 4) to [2, 4) to [2, 3), giving record 2. With Time -5 it shrinks to [0, 1), giving record 0.
  uint32_t lo = 0, hi = n;  // the answer lies in [lo, hi)
  while (hi - lo > 1) {
    const uint32_t mid = lo + (hi - lo) / 2;
    if (at(mid) <= Time)
      lo = mid;
    else
      hi = mid;
  }
  return lo;
}

// Keeps no state besides the frame reference; whether the map is shown is read from the action's
// check mark. The frame owns this object through FGpsMap, so the reference stays valid.
class TScopeGpsMap : public IScopeGpsMap {
 public:
  explicit TScopeGpsMap(TdvFrameScope& Frame) : FFrame(Frame) {}
  bool Shown() const override { return FFrame.Action("actRouteNavigator")->Checked(); }
  void Show(bool Value) override { FFrame.ShowGpsMap(Value); }
  void Refresh() override {
    // Set even while the map is hidden: the flag then waits until the next successful draw, which
    // passes it to the page as DrawRoad(1) and clears it.
    FFrame.RestoreView = true;
    if (Shown()) FFrame.actControlGPSExecute();
  }
  void TabChanged() override {
    FFrame.RestoreView = true;
    if (Shown()) FFrame.actControlGPSExecute();
  }
  void SyncCursors() override { FFrame.SyncMapCursors(); }
  void RemoveCursors() override {
    if (Shown() && FFrame.GPSBrowser->Document())
      FFrame.GPSBrowser->Document()->parentWindow()->execScript("RemoveCursors()", "JavaScript");
  }

 private:
  TdvFrameScope& FFrame;
};

// Runs Restore when it goes out of scope.
template <class F>
struct TOnExit {
  // Runs on early returns too. Whatever Restore captures by reference must be declared before this
  // object, since locals are destroyed in reverse order.
  F Restore;
  ~TOnExit() { Restore(); }
};
template <class F>
TOnExit(F) -> TOnExit<F>;

}  // namespace

void TdvFrameScope::BuildGpsControls() {
  GPSBrowser = new browser::TWebBrowser(this);
  GPSBrowser->SetName("GPSBrowser");
  GPSBrowser->SetParent(pnlGPS);
  GPSBrowser->SetAlign(alClient);
  popupRoute = new TPopupMenu(this);
  popupRoute->SetName("popupRoute");
  auto* exportRoute = new TAction(this);
  exportRoute->SetName("actExportRoute");
  exportRoute->SetCaption("Export GPS Route data");
  exportRoute->SetActionList(ActionList);
  exportRoute->OnExecute = [this](TObject*) { actExportRouteExecute(); };
  auto* item = new TMenuItem(this);
  item->SetName("mnuExportRoute");
  item->SetAction(exportRoute);
  popupRoute->Items()->Add(item);
  TAction* gps = Action("actRouteNavigator");
  gps->SetHint("Show recorded route on Map");
  FGpsMap = std::make_unique<TScopeGpsMap>(*this);
  // The map's cursors follow the chart's when a cursor is released.
  auto released = scope->OnCursorChanged;
  // The earlier handler is copied into the new one and called first, so its work is kept. FGpsMap
  // is created above, before this handler that uses it can run.
  scope->OnCursorChanged = [this, released](TObject* Sender) {
    if (released) released(Sender);
    FGpsMap->SyncCursors();
  };
}

bool TdvFrameScope::GpsRouteAvailable() const {
  // A recording tab counts as available without a look at its contents; DrawYvdRoute finds out
  // whether it has positions. For MDF files the GPS channel itself must exist.
  return FTabRoot != nullptr || MdfGpsChannel(FMdf.get()) != nullptr;
}

void TdvFrameScope::ShowGpsMap(bool Show) {
  // The check mark comes first because the drawing code reads it: SwitchTrackOverlayOff and
  // SyncMapCursors do nothing while it is off.
  Action("actRouteNavigator")->SetChecked(Show);
  actControlGPSExecute();
}

// The route navigator is one of the frame's panel switches.
void TdvFrameScope::actControlGPSExecute() { PanelSwitched(pkGPS); }

// Returns false when no route could be drawn, and then leaves the tab's GPSVisible as it was.
// Hiding draws nothing and just records the new state.
bool TdvFrameScope::GpsPanelContent(bool Show) {
  TAction* gps = Action("actRouteNavigator");
  if (Show) {
    // Waiting for the page processes messages, so user input could reach the frame in the middle
    // of drawing. It stays disabled until the restore object below enables it again and brings the
    // old mouse cursor back.
    SetEnabled(false);
    const TCursor cursor = Screen ? Screen->Cursor : crDefault;
    if (Screen) Screen->Cursor = crHourGlass;
    TOnExit restore{[this, cursor] {
      SetEnabled(true);
      if (Screen) Screen->Cursor = cursor;
    }};
    // Removes the previous route first, so that it does not stay on the map if the drawing below
    // ends early. On first use there is no window yet and nothing to clear.
    if (FMapWindow) RunMapScript("ClearMap()");
    if (!(FTabRoot ? DrawYvdRoute() : DrawMdfRoute())) return false;
  }
  if (FCurrentTab >= 0 && FCurrentTab < static_cast<int>(FTabWindows.size()))
    FTabWindows[FCurrentTab].GPSVisible = Show && gps->Checked() ? 1 : 0;
  return true;
}

void TdvFrameScope::pnlGPSClose() {
  if (Action("actRouteNavigator")->Checked()) Action("actRouteNavigator")->Execute();
}

bool TdvFrameScope::controlGPSMouseDown() {
  // The result is false in one case: the map is on and none of the five other panels listed below
  // is.
  if (!Action("actRouteNavigator")->Checked()) return true;
  for (const char* other :
       {"actScopePanel", "actItemDataPanel", "actStatistic", "actHistogram", "actTrackOverlay"})
    if (Action(other)->Checked()) return true;
  return false;
}

// The track overlay and the GPS map are never shown together.
void TdvFrameScope::SwitchTrackOverlayOff() {
  TAction* track = Action("actTrackOverlay");
  if (!Action("actRouteNavigator")->Checked() || !track->Checked()) return;
  // With a handler, executing the action leaves the switching to it. Without one, the check mark
  // and the panel have to be reset here by hand.
  if (track->OnExecute) {
    track->Execute();
  } else {
    track->SetChecked(false);
    pnlTrackOverlay->SetVisible(false);
  }
}

bool TdvFrameScope::RunMapScript(const std::string& Code) {
  // Before the page is loaded, or after MapFailed, there is no window and the call just returns
  // false.
  return FMapWindow && FMapWindow->execScript(Code, "JavaScript");
}

// Processes messages until the page's ready state reaches State; false when it has not after
// the limit.
bool TdvFrameScope::WaitForMap(int State) {
  const win::DWORD start = win::GetTickCount();
  while (GPSBrowser->ReadyState() < State) {
    // The unsigned difference stays right when the tick counter wraps: from 0xFFFFFFF0 to 0x10 it
    // gives 32 ms.
    if (win::GetTickCount() - start >= kMapReadyLimitMs) return false;
    if (Application) Application->ProcessMessages();
    // The messages just processed may have completed the page, so the state is tested again before
    // sleeping. The wait below lasts at most 10 ms and ends sooner when input arrives.
    if (GPSBrowser->ReadyState() >= State) break;
    win::MsgWaitForMultipleObjects(0, nullptr, 0, 10, win::QS_ALLINPUT);
  }
  return true;
}

bool TdvFrameScope::MapFailed() {
  // Forgetting the window makes the next InitGpsMap navigate again. Keeping it would leave later
  // scripts running against a page that did not load.
  FMapWindow = nullptr;
  ProgramMessageDlg(kMapInitError, mtWarning, {mbOK}, 0, -1, -1, "");
  return false;
}

bool TdvFrameScope::InitGpsMap() {
  // The page is loaded once and then reused for each route.
  if (FMapWindow) return true;
  GPSBrowser->Navigate(frmGlobal ? frmGlobal->GetGPSMapTemplateFile(0) : std::string());
  browser::THTMLDocument* doc = GPSBrowser->Document();
  browser::THTMLWindow* window = doc ? doc->parentWindow() : nullptr;
  // The title is read after the wait, when the page has been parsed far enough to have one.
  // Interactive is enough here; the draw methods wait for the complete state before they run their
  // scripts. FMapWindow is set last, so a window stored there belongs to a page that passed these
  // tests.
  if (!window || !WaitForMap(browser::READYSTATE_INTERACTIVE) || doc->Title() == "error")
    return MapFailed();
  FMapWindow = window;
  return true;
}

bool TdvFrameScope::GpsNoData() {
  // The caption doubles as a memory: the message appears once and is not repeated on further tries
  // until ShowRouteOnMap has put a point count in the caption.
  if (pnlGPS->Caption() != kNoDataCaption) {
    pnlGPS->SetCaption(kNoDataCaption);
    ProgramMessageDlg(kNoGpsData, mtInformation, {mbOK}, 0, -1, -1, "");
  }
  return false;
}

void TdvFrameScope::ShowRouteOnMap(int64_t Count) {
  pnlGPS->SetCaption("GPS Map [" + std::to_string(Count) + " recorded points]");
  SwitchTrackOverlayOff();
  // The page fits the route to the map's size when it draws: the panel takes its place first.
  LayoutPanels();
}

void TdvFrameScope::WriteYvdPointsFile(TyvdRoot& Root, int Tab) {
  TyvdTab& rec = Root.Tabs[static_cast<size_t>(Tab)];
  if (Tab < static_cast<int>(FTabWindows.size())) FTabWindows[Tab].GPSPointCounter = 0;
  rec.GpsPointCount = 0;
  // The name is chosen once per tab. Choosing again on a rewrite would find the tab's own file in
  // the way and start another one with an extra underscore.
  if (rec.GpsPointsFileName.empty())
    rec.GpsPointsFileName =
        ChoosePointsFileName(Root.SourceFileName, "[" + std::to_string(Tab) + "].js");
  const std::string ctor = frmGlobal ? frmGlobal->MapCoordinateConstructor : "new L.LatLng";
  std::string text = "var PointsArray = [";
  int64_t count = 0;
  double lastTime = 0;
  std::string lastLat, lastLon;
  ReadYvdPositions(Root, Tab, [&](double TimeMs, double Lat, double Lon) {
    const std::string lat = Coordinate(Lat), lon = Coordinate(Lon);
    // The first position is kept. Later ones are dropped when less than 100 ms after the last kept
    // one or at the same place. At times 0, 60 and 120 the second goes and the third stays, as it
    // is measured from 0.
    if (count > 0 && (TimeMs - lastTime < 100 || (lat == lastLat && lon == lastLon))) return true;
    // A new piece starts when point 101, 201 and so on arrives. The first piece is the array
    // literal and ends with "];", later ones are push calls and end with "]);". So 250 points give
    // a literal of 100 and pushes of 100 and 50.
    if (count > 0 && count % 100 == 0)
      text += std::string(count == 100 ? "];" : "]);") + kChunkText;
    else if (count > 0)
      text += ",";
    text += ctor + "(" + lat + "," + lon + ")";
    ++count;
    lastTime = TimeMs, lastLat = lat, lastLon = lon;
    return true;
  });
  // Up to 100 points no push call was opened, not even at exactly 100, so the literal still has to
  // be closed; above that it is a push call.
  text += count <= 100 ? "];\r\n" : "]);\r\n";
  text += "var EventPointsArray = [";
  bool first = true;
  if (const TyvdEventTable* events =
          Root.FEvents ? Root.FEvents->FindTableOfTab(static_cast<uint16_t>(Tab)) : nullptr)
    for (const TyvdEventEntry& e : events->Events) {
      // Events without a position are left out, so the separator depends on whether one was
      // written before, not on the event's index.
      if (std::isnan(e.Latitude) || std::isnan(e.Longitude)) continue;
      if (!first) text += ",";
      first = false;
      text += ctor + "(" + Coordinate(e.Latitude) + "," + Coordinate(e.Longitude) + ")";
    }
  text += "];";
  // The unnamed stream is closed at the end of this statement, so the file is complete on disk
  // before the page is told to load it.
  std::ofstream(rec.GpsPointsFileName, std::ios::binary | std::ios::trunc) << text;
  rec.GpsPointCount = count;
  if (Tab < static_cast<int>(FTabWindows.size()))
    FTabWindows[Tab].GPSPointCounter = static_cast<int32_t>(count);
}

bool TdvFrameScope::DrawYvdRoute() {
  if (!FYvd || FYvd->Count() == 0 || !FTabRoot) return false;
  TyvdRoot* root = FYvd->Recording(FTabRoot);
  const int tab = FCurrentTab;
  if (!root || tab < 0 || tab >= static_cast<int>(root->Tabs.size())) return false;
  TYVDReader* reader = root->Reader;
  // Reading positions and waiting for the page both happen below. The live update handler is set
  // aside meanwhile and comes back on each way out.
  auto live = reader ? std::exchange(reader->OnLiveDataUpdate, nullptr) : nullptr;
  TOnExit restore{[&] {
    if (reader) reader->OnLiveDataUpdate = std::move(live);
  }};
  TyvdTab& rec = root->Tabs[static_cast<size_t>(tab)];
  const bool online = FYvd->IsLive(FTabRoot);
  // A live recording may have no positions yet, so it gets the page anyway. A finished one without
  // GPS data gets a count of 0 and ends in GpsNoData below without loading the page.
  if (root->HasGpsData(tab) || online) {
    if (!InitGpsMap()) return false;
  } else {
    rec.GpsPointCount = 0;
  }
  // A count of -1 means that the points file has not been written. A live recording grows, so its
  // file is written anew on each draw.
  if (rec.GpsPointCount == -1 || online) WriteYvdPointsFile(*root, tab);
  if (rec.GpsPointCount == 0) return GpsNoData();
  ShowRouteOnMap(rec.GpsPointCount);
  if (!WaitForMap(browser::READYSTATE_COMPLETE)) return MapFailed();
  // The bare file name is resolved by the page against its own folder. ScriptString is needed
  // because the name comes from the recording and may hold quotes.
  RunMapScript("document.getElementById(\"points\").src = " +
               ScriptString(ExtractFileName(rec.GpsPointsFileName)) + ";");
  RunMapScript(RestoreView ? "DrawRoad(1)" : "DrawRoad(0)");
  // Cleared after the draw call, so a return further up leaves the request pending for the next
  // try.
  RestoreView = false;
  SyncMapCursors();
  return true;
}

// Unlike the recording's writer, this one keeps each readable position with a fix, without
// thinning by time or place, and puts all of them into one array literal.
void TdvFrameScope::WriteMdfPointsFile(TmdfRoot& Root, TmdfCN& Gps) {
  Root.GpsPointsFileName = ChoosePointsFileName(Root.FileName, ".js");
  const std::string ctor = frmGlobal ? frmGlobal->MapCoordinateConstructor : "new L.LatLng";
  std::string text = "var PointsArray = [";
  int32_t count = 0;
  for (uint32_t r = 0; r < Gps.Group->RecordCount; ++r) {
    double lat, lon;
    // A coordinate of 0 is a receiver without a fix.
    if (!MdfPosition(Gps, r, lat, lon) || lat == 0 || lon == 0) continue;
    text += (count++ ? "," : "") + ctor + "(" + Coordinate(lat) + "," + Coordinate(lon) + ")";
  }
  text += "];\r\n";
  const std::vector<TmdfPREvent>* events =
      Root.HD && Root.HD->Program ? &Root.HD->Program->Events : nullptr;
  // The events array is declared just when the file has events; otherwise the script holds the
  // points alone.
  if (events && !events->empty()) {
    text += "var EventPointsArray = [";
    bool first = true;
    for (const TmdfPREvent& e : *events) {
      double lat, lon;
      // The position starts 4 bytes into the event's data.
      if (!DecodePosition(e.data() + 4, lat, lon)) continue;
      text += (first ? "" : ",") + ctor + "(" + Coordinate(lat) + "," + Coordinate(lon) + ")";
      first = false;
    }
    text += "];";
  }
  std::ofstream(Root.GpsPointsFileName, std::ios::binary | std::ios::trunc) << text;
  if (FCurrentTab >= 0 && FCurrentTab < static_cast<int>(FTabWindows.size()))
    FTabWindows[FCurrentTab].GPSPointCounter = count;
}

bool TdvFrameScope::DrawMdfRoute() {
  TmdfCN* gps = MdfGpsChannel(FMdf.get());
  if (!gps) return false;
  // An empty channel is reported before the page is loaded, so no connection is needed to learn
  // that there is nothing to draw.
  if (gps->Group->RecordCount == 0) return GpsNoData();
  if (!InitGpsMap()) return false;
  if (FCurrentTab >= 0 && FCurrentTab < static_cast<int>(FTabWindows.size()))
    FTabWindows[FCurrentTab].GPSPointCounter = 0;
  TmdfRoot& root = *FMdf->File(0);
  // The file is written once per MDF file; a name already set means that it can be used again.
  if (root.GpsPointsFileName.empty()) WriteMdfPointsFile(root, *gps);
  ShowRouteOnMap(gps->Group->RecordCount);
  if (!WaitForMap(browser::READYSTATE_COMPLETE)) return MapFailed();
  RunMapScript("ClearMap()");
  RunMapScript("document.getElementById(\"points\").src = " +
               ScriptString(ExtractFileName(root.GpsPointsFileName)) + ";");
  RunMapScript(RestoreView ? "DrawRoad(1)" : "DrawRoad(0)");
  RestoreView = false;
  SyncMapCursors();
  return true;
}

void TdvFrameScope::SyncMapCursors() {
  if (!Action("actRouteNavigator")->Checked() || !Cursors() || !FMapWindow) return;
  // MDF routes are addressed by record number, recording tabs further down by coordinates.
  if (!FTabRoot) {
    if (TmdfCN* gps = MdfGpsChannel(FMdf.get())) {
      const double c1 = scope->Cursor1(), c2 = scope->Cursor2();
      const uint32_t first = MdfRecordAt(*gps, std::min(c1, c2));
      const uint32_t second = MdfRecordAt(*gps, std::max(c1, c2));
      // The records were looked up for the earlier and the later time and are now handed back to
      // the cursors they belong to. With cursor 1 at 8 and cursor 2 at 3, cursor 1 gets the second
      // record and cursor 2 the first.
      RunMapScript("SetCursor1(" + std::to_string(c1 <= c2 ? first : second) + ")");
      RunMapScript("SetCursor2(" + std::to_string(c1 <= c2 ? second : first) + ")");
    }
    return;
  }
  if (!FYvd) return;
  TyvdRoot* root = FYvd->Recording(FTabRoot);
  const int tab = FCurrentTab;
  if (!root || tab < 0 || tab >= static_cast<int>(root->Tabs.size())) return;
  if (tab < static_cast<int>(FTabWindows.size())) FTabWindows[tab].GPSPointCounter = 0;
  const double c1 = scope->Cursor1(), c2 = scope->Cursor2();
  bool placed[2] = {false, false};
  int32_t counted = 0;
  ReadYvdPositions(*root, tab, [&](double TimeMs, double Lat, double Lon) {
    ++counted;
    const double t = TimeMs / 1000;
    // Appended to the function's name below, giving a call such as
    // SetCursor1gps(48.100000,11.500000), which is a different script function from SetCursor1
    // with a number.
    const std::string at = "gps(" + Coordinate(Lat) + "," + Coordinate(Lon) + ")";
    // Each cursor takes the first position strictly later than its time. With positions at 1, 2
    // and 3 s, a cursor at 2 s lands on the one at 3 s.
    for (int k = 0; k < 2; ++k)
      if (!placed[k] && t > (k == 0 ? c1 : c2)) {
        RunMapScript(std::string(k == 0 ? "SetCursor1" : "SetCursor2") + at);
        placed[k] = true;
      }
    // Ends the pass once both cursors are placed, so the counter stored below covers the positions
    // read up to then.
    return !(placed[0] && placed[1]);
  });
  if (tab < static_cast<int>(FTabWindows.size())) FTabWindows[tab].GPSPointCounter = counted;
  // A cursor at or beyond the last position found no later one; it is given the route's point
  // count instead of coordinates.
  const std::string n = std::to_string(root->Tabs[static_cast<size_t>(tab)].GpsPointCount);
  if (!placed[0]) RunMapScript("SetCursor1(" + n + ")");
  if (!placed[1]) RunMapScript("SetCursor2(" + n + ")");
}

void TdvFrameScope::actExportRouteExecute() {
  if (!frmGlobal || !frmGlobal->RecordingConverter || !FYvd || FYvd->Count() == 0) return;
  // The export takes the first recording of the set, whichever tab is shown.
  TyvdRoot* root = FYvd->Recording(FYvd->Source(0));
  if (root) frmGlobal->RecordingConverter->ExportGpsRoute(ScopeName(), root, false);
}

void TdvFrameScope::BrowserRightClick(win::HWND Window) {
  // The inner window: the first child, and its first child, until one has the browser's class.
  win::HWND inner = nullptr;
  const win::DWORD start = win::GetTickCount();
  // Ends when a window has no child window, or at the time limit. Children that are not windows
  // are passed over, because they have no handle to compare.
  for (TWinControl* c = GPSBrowser; c && win::GetTickCount() - start < kInnerWindowLimitMs;) {
    char name[256];
    if (win::GetClassName(c->Handle(), name, sizeof name) > 0 &&
        std::string(name) == kInnerWindowClass) {
      inner = c->Handle();
      break;
    }
    TWinControl* child = nullptr;
    for (int i = 0; i < c->ControlCount() && !child; ++i)
      child = dynamic_cast<TWinControl*>(c->Controls(i));
    c = child;
  }
  if (!inner || Window != inner || !FTabRoot) return;
  win::POINT p{};
  win::GetCursorPos(&p);
  // The mouse position is in screen coordinates, so the browser's corner is converted to the same
  // system. The right and bottom edges count as outside.
  const TPoint origin = GPSBrowser->ClientToScreen({0, 0});
  if (p.x < origin.X || p.y < origin.Y || p.x >= origin.X + GPSBrowser->Width() ||
      p.y >= origin.Y + GPSBrowser->Height())
    return;
  popupRoute->Popup(p.x, p.y);
}
