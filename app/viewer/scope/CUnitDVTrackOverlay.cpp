/*
 * Shows a GPS recording as a track on a chart stripped of its axes, with a scale bar, markers, lap
 * texts and a colour legend painted on a strip above it. Loading runs BeginLoad, AddGpsPoint for
 * each position and FinishLoad, which projects the points and derives headings, scale, crossings,
 * markers and colours in that order. FPoints is a reused buffer of which only the first FCount
 * entries count. UpdateScale turns the panel's size into axis limits and into the chart-unit sizes
 * that drawing and mouse handling rely on, so it must run again after every change of size or
 * zoom.
 */
#include "viewer/scope/CUnitDVTrackOverlay.h"

#include <algorithm>
#include <cmath>

#include "vcl/Dialogs.h"
#include "vcl/SysUtils.h"
#include "viewer/export/PointReader.h"
#include "viewer/formats/MDFReader.h"
#include "viewer/recording/CUnitDVUtils.h"
#include "viewer/recording/CUnitYVDReader.h"
#include "viewer/recording/CUnitYVDRoot.h"
#include "viewer/workspace/Global.h"

using namespace vcl;

namespace {

constexpr double kMilesPerKm = 0.621371192237334;
const TColor kTrackColor = RGB(0, 92, 185);
const TColor kTextColor = RGB(0, 56, 113);

// Metres between two positions in radians.
double GpsDistance(double Lat1, double Lon1, double Lat2, double Lon2) {
  // The longitude difference shrinks with the cosine of the mean latitude: at 60 degrees it counts
  // half. Multiplying by the Earth's radius of 6371 km and by 1000 gives metres, close enough for
  // neighbouring track points.
  const double x = (Lon2 - Lon1) * std::cos((Lat2 + Lat1) / 2), y = Lat2 - Lat1;
  return std::sqrt(x * x + y * y) * 6371 * 1000;
}

// The hourglass while a track loads, restored on every exit.
class THourGlass {
 public:
  THourGlass() : saved_(Screen ? Screen->Cursor : crDefault) {
    if (Screen) Screen->Cursor = crHourGlass;
  }
  ~THourGlass() {
    if (Screen) Screen->Cursor = saved_;
  }

 private:
  TCursor saved_;
};

// The clear brush lets the track show through behind the text. Callers that fill shapes switch the
// brush to solid and call this again before their next text.
void SetTextFont(TCanvas& C, bool Bold = false) {
  C.Font().SetName("Tahoma");
  C.Font().SetSize(8);
  C.Font().SetColor(kTextColor);
  C.Font().SetStyle(Bold ? TFontStyles{fsBold} : TFontStyles{});
  C.Brush().Style = bsClear;
}

}  // namespace

// ---------------------------------------------------------------- strip and tool

TCanvasPanel::TCanvasPanel(TComponent* Owner, TTrackOverlay* O) : TPanel(Owner), Overlay(O) {}

void TCanvasPanel::Paint(TCanvas& Canvas) {
  TPanel::Paint(Canvas);
  // The overlay clears this pointer when it is destroyed, since the strip may still be there at
  // that moment.
  if (Overlay) Overlay->PaintLegend(Canvas);
}

void TNearestPointTool::Draw(TCanvas& C, const TRect&) {
  if (!Active || !Series || Point < 0 || Point >= Series->Count() || !Series->HorizAxis()) return;
  const int x = Series->HorizAxis()->CalcPosValue(Series->XValues()[static_cast<size_t>(Point)]);
  const int y = Series->VertAxis()->CalcPosValue(Series->YValues()[static_cast<size_t>(Point)]);
  C.Pen().Assign(&Pen);
  C.Brush().Style = bsClear;
  // An ellipse excludes its right and bottom edge, hence the + 1: with Size 5 around x = 100 it
  // covers 95 to 105.
  C.Ellipse(x - Size, y - Size, x + Size + 1, y + Size + 1);
}

// ---------------------------------------------------------------- creation

namespace {
TTrackOverlay::TSettingsFactory& SettingsFactory() {
  // A static inside a function is created at its first use, so a form may register itself while
  // other static objects are still being set up.
  static TTrackOverlay::TSettingsFactory f;
  return f;
}
}  // namespace

// Must run before an overlay is created: the constructor asks for the factory once and otherwise
// goes without a settings form.
void TTrackOverlay::RegisterSettingsForm(TSettingsFactory Factory) {
  SettingsFactory() = std::move(Factory);
}

TTrackOverlay::TTrackOverlay(TWinControl* Owner, TCustomIniFile* Settings) : TChart(Owner) {
  SetParent(Owner);
  if (SettingsFactory()) {
    FOwnedSettings = SettingsFactory()(*this);
    SettingsForm = FOwnedSettings.get();
  }
  // Nothing of the chart's own: no axes, walls, titles, legend or margins; no zoom.
  for (chart::TChartAxis* a : {&LeftAxis(), &RightAxis(), &TopAxis(), &BottomAxis()}) {
    a->Visible = false;
    a->Automatic = false;
    a->GridVisible = false;
  }
  MarginLeft = MarginTop = MarginRight = MarginBottom = 0;
  ZoomAllowed = false;
  FTrack = new chart::TColorLineSeries(this);
  FTrack->SeriesColor = kTrackColor;
  FTrack->ShowInLegend = false;
  FTrack->LinePen.Width = 2;
  FTrack->SetParentChart(this);
  FTool = new TNearestPointTool(this);
  FTool->Series = FTrack;
  FTool->Pen.Color = RGB(224, 127, 0);
  FTool->Pen.Width = 4;
  FTool->Active = false;
  FTool->SetParentChart(this);
  FScaleBar = new chart::TFastLineSeries(this);
  FScaleBar->SeriesColor = kTextColor;
  FScaleBar->LinePen.Color = kTextColor;
  FScaleBar->LinePen.Width = 2;
  FScaleBar->ShowInLegend = false;
  FScaleBar->SetParentChart(this);
  OnAfterDraw = [this](chart::TCustomChart*) { AfterDraw(); };
  OnBeforeDrawSeries = [this](chart::TCustomChart*) { BeforeDrawSeries(); };
  BuildStrip();
  // The settings come before the menus because BuildMenus ticks the entries that match the current
  // colour mode, scale and units.
  ReadSettings(Settings);
  BuildMenus();
  if (frmGlobal) {
    frmGlobal->ApplyColorSchema(this);
    frmGlobal->ApplyColorSchema(Strip);
  }
}

// The markers go first, while the lists they remove themselves from still exist. The base
// destructor runs after this class's members are gone, so the draw handlers and the strip's
// pointer are cleared to keep a late paint from calling back into them.
TTrackOverlay::~TTrackOverlay() {
  FreeAllMarkers();
  OnAfterDraw = nullptr;
  OnBeforeDrawSeries = nullptr;
  if (Strip) Strip->Overlay = nullptr;
}

void TTrackOverlay::Notification(TComponent* AComponent, TOperation Operation) {
  TChart::Notification(AComponent, Operation);
  // The strip goes with the overlay's parent when that is freed first.
  if (Operation == opRemove && AComponent == Strip) {
    // The combo boxes and buttons belong to the strip and go with it. PaintLegend and
    // MeasureSystemClick test these pointers before they use them.
    Strip = nullptr;
    cbSectors = cbMode = nullptr;
    btnCsv = btnHtml = nullptr;
  }
}

void TTrackOverlay::BuildStrip() {
  // The strip sits on the overlay's parent, above it.
  Strip = new TCanvasPanel(this, this);
  Strip->SetParent(Parent());
  Strip->SetAlign(alTop);
  Strip->SetHeight(30);
  Strip->BevelOuter = bvNone;
  Strip->ShowCaption = false;
  cbSectors = new TComboBox(Strip);
  cbSectors->SetName("cbSectors");
  cbSectors->SetParent(Strip);
  cbSectors->Style = csDropDownList;
  cbSectors->SetBounds(4, 2, 100, 21);
  cbMode = new TComboBox(Strip);
  cbMode->SetName("cbMode");
  cbMode->SetParent(Strip);
  cbMode->Style = csDropDownList;
  // Each control starts where the previous one ends plus a gap: the boxes at 4 and 4 + 100 + 7 =
  // 111, the buttons at 111 + 80 + 7 = 198 and 198 + 24 + 2 = 224.
  cbMode->SetBounds(cbSectors->Left() + cbSectors->Width() + 7, 2, 80, 21);
  btnCsv = new packs::TAdvGlowButton(Strip);
  btnCsv->SetName("btnCsv");
  btnCsv->SetParent(Strip);
  btnCsv->SetBounds(cbMode->Left() + cbMode->Width() + 7, 1, 24, 24);
  btnCsv->ImageIndex = 98;
  btnCsv->Transparent = true;
  btnHtml = new packs::TAdvGlowButton(Strip);
  btnHtml->SetName("btnHtml");
  btnHtml->SetParent(Strip);
  btnHtml->SetBounds(btnCsv->Left() + 24 + 2, 1, 24, 24);
  btnHtml->ImageIndex = 102;
  btnHtml->Transparent = true;
  // The list is filled before the change handlers are attached, so filling it does not compute a
  // sector table.
  RebuildSectorList();
  const auto refresh = [this](TObject*) {
    ComputeSectorTable(cbSectors->ItemIndex(), cbMode->ItemIndex());
    Invalidate();
  };
  cbSectors->OnChange = refresh;
  cbMode->OnChange = refresh;
  btnCsv->OnClick = [this](TObject*) { ExportSectorsCsv(); };
  btnHtml->OnClick = [this](TObject*) { ExportSectorsHtml(); };
}

void TTrackOverlay::ReadSettings(TCustomIniFile* Ini) {
  if (!Ini) {
    // Needed even without a settings file, because FZoom is derived from the scale here.
    SetTrackScale(FTrackScale);
    return;
  }
  const std::string s = "dvTrackOverlay";
  // Mode and units are stored without their setters: there are no points to colour yet, and
  // FinishLoad applies the mode later.
  FTrackColorMode = static_cast<TTrackColorMode>(Ini->ReadInteger(s, "ColorMap", 0));
  FTrackUnits = static_cast<TTrackUnits>(Ini->ReadInteger(s, "MeasureUnits", 0));
  TrackMarkerSize = Ini->ReadFloat(s, "TrackMarkerSize", 20);
  SetTrackScale(Ini->ReadFloat(s, "TrackScale", 100));
}

TMenuItem* TTrackOverlay::MenuItem(const std::string& Name) const {
  return dynamic_cast<TMenuItem*>(FindComponent(Name));
}

void TTrackOverlay::BuildMenus() {
  const auto item = [this](TMenu* Menu, TMenuItem* Parent, const std::string& Name,
                           const std::string& Caption, const std::string& Hint, int Image,
                           TNotifyEvent Click) {
    // The overlay owns every item, whatever menu it sits in, so MenuItem can find it by name.
    auto* m = new TMenuItem(this);
    m->SetName(Name);
    m->SetCaption(Caption);
    m->Hint = Hint;
    m->ImageIndex = Image;
    m->OnClick = std::move(Click);
    (Parent ? Parent : Menu->Items())->Add(m);
    return m;
  };
  popupOverlay = new TPopupMenu(this);
  popupOverlay->SetName("popupOverlay");
  item(popupOverlay, nullptr, "popupItemM1", "Delete all markers",
       "Remove all markers from track overlay", -1,
       [this](TObject* S) { DeleteAllMarkersClick(S); });
  item(popupOverlay, nullptr, "popupItemMD1", "-", "", -1, nullptr);
  const auto group = [&](const std::string& Name, const std::string& Caption,
                         const std::string& Hint, const std::string& SubHint,
                         const std::vector<std::pair<int, std::string>>& Subs, TNotifyEvent Click,
                         double Current) {
    TMenuItem* parent = item(popupOverlay, nullptr, Name, Caption, Hint, -1, nullptr);
    for (size_t i = 0; i < Subs.size(); ++i) {
      // The name ends in "Sub" and the entry's index, which CheckOnly counts through; the tag
      // carries the value that the click handler reads.
      TMenuItem* s = item(popupOverlay, parent, Name + "Sub" + std::to_string(i), Subs[i].second,
                          SubHint + Subs[i].second, -1, Click);
      s->SetTag(Subs[i].first);
      // A scale from the settings that is not in the menu, such as 50, leaves all entries of its
      // group unticked.
      s->SetChecked(Subs[i].first == Current);
    }
  };
  group(
      "popupItemM2", "Color map", "Change track coloring", "Change track coloring to ",
      {{0, "Normal"}, {1, "Speed by GPS"}, {2, "Direction change"}},
      [this](TObject* S) { ColorMapClick(S); }, FTrackColorMode);
  std::vector<std::pair<int, std::string>> ratios;
  for (int t = 20; t <= 100; t += 20) ratios.emplace_back(t, std::to_string(t) + " %");
  group(
      "popupItemM3", "Scale ratio", "Change track scaling", "Change track scaling to ", ratios,
      [this](TObject* S) { ScaleRatioClick(S); }, FTrackScale);
  group(
      "popupItemM4", "Measure system", "Change measure system", "Change measure system to ",
      {{0, "Metric (SI)"}, {1, "Imperial"}, {2, "US"}},
      [this](TObject* S) { MeasureSystemClick(S); }, FTrackUnits);
  item(popupOverlay, nullptr, "popupItemMD2", "-", "", -1, nullptr);
  item(popupOverlay, nullptr, "popupItemM5", "Settings", "Display track overlay settings", -1,
       [this](TObject*) {
         if (SettingsForm) SettingsForm->ShowTrackOverlaySettings();
       });
  SetPopupMenu(popupOverlay);

  popupMarker = new TPopupMenu(this);
  popupMarker->SetName("popupMarker");
  item(popupMarker, nullptr, "popupItem1", "Set start marker", "Set current marker as start marker",
       126, [this](TObject* S) { SetStartClick(S); });
  item(popupMarker, nullptr, "popupItem2", "Set end marker", "Set current marker as end marker",
       127, [this](TObject* S) { SetEndClick(S); });
  item(popupMarker, nullptr, "popupItemD1", "-", "", -1, nullptr);
  item(popupMarker, nullptr, "popupItem3", "Delete marker",
       "Remove selected marker from track overlay", 128,
       [this](TObject* S) { DeleteMarkerClick(S); });
  item(popupMarker, nullptr, "popupItemD2", "-", "", -1, nullptr);
  item(popupMarker, nullptr, "popupItem4", "Properties", "Display marker properties", -1,
       [this](TObject* S) { PropertiesClick(S); });
}

// Stops at the first name that is not found, so the entries of a group must be numbered from 0
// without a gap.
void TTrackOverlay::CheckOnly(const std::string& Prefix, TMenuItem* Item) {
  for (int i = 0;; ++i) {
    TMenuItem* m = MenuItem(Prefix + std::to_string(i));
    if (!m) break;
    m->SetChecked(m == Item);
  }
}

void TTrackOverlay::ColorMapClick(TObject* Sender) {
  auto* m = dynamic_cast<TMenuItem*>(Sender);
  if (!m || m->Tag() == FTrackColorMode) return;
  SetTrackColorMode(static_cast<TTrackColorMode>(m->Tag()));
  CheckOnly("popupItemM2Sub", m);
  Invalidate();  // the strip paints the legend with the overlay
}

void TTrackOverlay::ScaleRatioClick(TObject* Sender) {
  auto* m = dynamic_cast<TMenuItem*>(Sender);
  if (!m || m->Tag() <= 0) return;
  // Only the zoom changes; FTrackScale keeps the value that was set through SetTrackScale.
  SetZoomFromPercent(m->Tag());
  UpdateScale();
  FReplaceLabels = true;
  CheckOnly("popupItemM3Sub", m);
}

void TTrackOverlay::MeasureSystemClick(TObject* Sender) {
  auto* m = dynamic_cast<TMenuItem*>(Sender);
  if (!m || m->Tag() == FTrackUnits) return;
  SetTrackUnits(static_cast<TTrackUnits>(m->Tag()));
  CheckOnly("popupItemM4Sub", m);
  // The combo box is null once the strip has been freed ahead of the overlay.
  if (cbMode && cbMode->ItemIndex() == 1) {
    ComputeSectorTable(cbSectors->ItemIndex(), cbMode->ItemIndex());
    Invalidate();
  }
}

// ---------------------------------------------------------------- properties

void TTrackOverlay::SetZoomFromPercent(double Percent) {
  // At or below 10 % the formula gives no positive zoom: the smallest one of the menu instead.
  FZoom = Percent <= 10 ? 0.1 : (Percent - 20) * 0.8 / 80 + 0.1;
}

void TTrackOverlay::SetTrackScale(double Percent) {
  FTrackScale = Percent;
  SetZoomFromPercent(Percent);
}

void TTrackOverlay::SetTrackUnits(TTrackUnits Units) {
  FTrackUnits = Units;
  // Among the colour modes only the speed legend contains units, so the others need no new
  // colours. Distances are formatted when they are drawn and follow by themselves.
  if (FTrackColorMode == tcmSpeed) ApplyColors();
  Invalidate();
}

void TTrackOverlay::SetTrackColorMode(TTrackColorMode Mode) {
  FTrackColorMode = Mode;
  ApplyColors();
  Invalidate();
}

double TTrackOverlay::ToMs(double Units) const {
  return FYvdRoot ? FYvdRoot->TicksToMs(Units) : Units;
}

TColor TTrackOverlay::ColorFromRatio(double Ratio) {
  // Runs from blue through cyan, green and yellow to red. Ratio 0 gives (0, 0, 255), 0.5 gives v =
  // 384 and (128, 255, 127), and 1 gives v = 768 and (255, 0, 0), where the clamp lifts a green of
  // -1 to 0. Ratios outside 0 to 1 end in plain blue or red, which ApplyColors relies on for
  // speeds outside its band.
  const double v = 768 * Ratio;
  const auto channel = [](double c) {
    return static_cast<int>(std::clamp(std::floor(c), 0.0, 255.0));
  };
  const int r = channel(std::min(std::max(v - 256, 0.0), 255.0));
  const int g = channel(std::min(v, 255.0) - std::max(v - 512, 0.0));
  const int b = channel(255 - std::max(std::min(v - 256, 255.0), 0.0));
  return RGB(r, g, b);
}

// Colours belong to the segment that ends at their point, so the list must have FCount entries.
// Normal mode and tracks of fewer than two points return with clNone throughout and empty legend
// texts.
void TTrackOverlay::ApplyColors() {
  FTrack->Colors.assign(static_cast<size_t>(FCount), clNone);
  FLegendLow.clear();
  FLegendHigh.clear();
  if (FCount < 2 || FTrackColorMode == tcmNormal) return;
  std::vector<double> c(static_cast<size_t>(FCount), 0);
  double lo = 0, hi = 0;
  int first = 1;
  if (FTrackColorMode == tcmSpeed) {
    double sum = 0, mn = 0, mx = 0;
    for (int i = 1; i < FCount; ++i) {
      const double dt = ToMs(static_cast<double>(FPoints[i].Time - FPoints[i - 1].Time));
      // Metres per millisecond over the segment from i - 1 to i; point 0 has none. A time step of
      // zero counts as standing still.
      c[i] = dt > 0 ? FPoints[i].Distance / dt : 0;
      sum += c[i];
      mn = i == 1 ? c[i] : std::min(mn, c[i]);
      mx = i == 1 ? c[i] : std::max(mx, c[i]);
    }
    // The band lies evenly around the mean and reaches only to the nearer extreme, so one outlier
    // does not flatten the colours. Speeds with minimum 10, mean 20 and maximum 80 give a band of
    // 10 to 30, and 80 is drawn in the top colour.
    const double mean = sum / (FCount - 1), e = std::min(mx - mean, mean - mn);
    lo = mean - e;
    hi = mean + e;
    const bool metric = FTrackUnits == tuMetric;
    // Metres per millisecond times 3600 is km/h: 0.01 becomes 36 km/h, or about 22.37 mph.
    const double f = metric ? 3600 : 3600 * kMilesPerKm;
    const char* unit = metric ? " km/h" : " mph";
    FLegendLow = FormatFloat("0.00", lo * f) + unit;
    FLegendHigh = FormatFloat("0.00", hi * f) + unit;
  } else {
    // The first segment angle is that of point 1. A change needs two angles and the mean below
    // needs two changes, so point 3 is the first with a value.
    first = 3;
    if (FCount <= 3) return;
    const auto change = [this](int j) {
      // Comparing magnitudes keeps the jump of the angle from +3.1 to -3.1 from counting as a turn
      // of 6.2.
      return std::fabs(std::fabs(FPoints[j].SegmentAngle) - std::fabs(FPoints[j - 1].SegmentAngle));
    };
    for (int i = 3; i < FCount; ++i) {
      c[i] = (change(i) + change(i - 1)) / 2;
      lo = i == 3 ? c[i] : std::min(lo, c[i]);
      hi = i == 3 ? c[i] : std::max(hi, c[i]);
    }
    FLegendLow = FormatFloat("0.00", lo) + " rad";
    FLegendHigh = FormatFloat("0.00", hi) + " rad";
  }
  // Equal values leave no band: every segment takes the middle colour.
  const bool band = hi > lo;
  for (int i = first; i < FCount; ++i)
    FTrack->Colors[i] = ColorFromRatio(band ? (c[i] - lo) / (hi - lo) : 0.5);
  // Points before the first computed one take its colour, copied backwards one by one.
  for (int i = first - 1; i >= 0; --i) FTrack->Colors[i] = FTrack->Colors[i + 1];
}

// ---------------------------------------------------------------- loading

void TTrackOverlay::Clear() {
  FreeAllMarkers();
  FMeasure.clear();
  FMarkerHovered = false;
  FTrack->Clear();
  FScaleBar->Clear();
  FTool->Active = false;
  // The points themselves stay in the buffer; a count of 0 is what makes them invalid.
  FCount = 0;
  FFirstPointCrossings = 0;
  FLaps.clear();
  FLapTexts.clear();
  FLapValues.clear();
  FBestLap = -1;
  FGridSegments.clear();
  FGridStart.clear();
}

void TTrackOverlay::FreeAllMarkers() {
  // Each marker takes itself off the lists as it goes.
  const std::vector<TTrackMarker*> markers = FMarkers;
  // The loop runs over a copy, since deleting a marker changes FMarkers and would break an
  // iteration over it.
  for (TTrackMarker* m : markers) delete m;
  FMarkers.clear();
  FMeasure.clear();
}

void TTrackOverlay::BeginLoad() {
  // NaN stands for no previous position, so the first one skips the time and repeat filters in
  // AddGpsPoint.
  FMinLat = FMaxLat = FMinLon = FMaxLon = NAN;
  FLastLat = FLastLon = NAN;
  Clear();
  if (FPoints.size() < 5000) FPoints.resize(5000);
}

// Filters, converts and appends one position. Coordinates are compared in degrees and stored in
// radians; Time stays in the source's own unit, which ToMs converts later. A refused position
// leaves the track as it was.
void TTrackOverlay::AddGpsPoint(const uint8_t* Item, uint32_t Time) {
  double lat = 0, lon = 0;
  const bool decoded = TYVDReader::DecodeLatitude(Item, lat);
  const bool decodedLon = TYVDReader::DecodeLongitude(Item, lon);
  // A coordinate that cannot be one (beyond 90 or 180 degrees) is a position without a fix.
  if (!decoded || !decodedLon || !(std::fabs(lat) <= 90) || !(std::fabs(lon) <= 180)) return;
  if (!std::isnan(FLastLat) && !std::isnan(FLastLon)) {
    // The unsigned difference survives a wrap of the counter: 100 after 4294967200 is 196 and is
    // dropped as too early.
    if (static_cast<uint32_t>(Time - FLastTime) < 300) return;
    // Six decimals of a degree are about 0.1 m of latitude, so a receiver standing still adds no
    // points.
    if (FormatFloat("0.000000", lat) == FormatFloat("0.000000", FLastLat) &&
        FormatFloat("0.000000", lon) == FormatFloat("0.000000", FLastLon))
      return;
  }
  if (lat == 0 || lon == 0) return;
  // These are updated before the distance test below, so the next position is compared with the
  // last one that passed the filters, in degrees and not yet in radians.
  FLastLat = lat;
  FLastLon = lon;
  FLastTime = Time;
  lat *= kTrackPi / 180;
  lon *= kTrackPi / 180;
  double d = 0;
  if (FCount > 0) {
    const TTrackGPSPoint& last = FPoints[FCount - 1];
    if (last.Latitude == lat && last.Longitude == lon) return;
    d = GpsDistance(last.Latitude, last.Longitude, lat, lon);
    if (d < 1) {
      // A point less than 1 m away replaces the last one instead of following it. Its distance is
      // then measured from the point before that, or is 0 when the replaced point was the first.
      --FCount;
      d = FCount > 0
              ? GpsDistance(FPoints[FCount - 1].Latitude, FPoints[FCount - 1].Longitude, lat, lon)
              : 0;
    }
    FMinLat = std::min(FMinLat, lat);
    FMaxLat = std::max(FMaxLat, lat);
    FMinLon = std::min(FMinLon, lon);
    FMaxLon = std::max(FMaxLon, lon);
  } else {
    FMinLat = FMaxLat = lat;
    FMinLon = FMaxLon = lon;
  }
  // The buffer grows before p is taken, because a resize would invalidate a reference into it.
  if (FCount >= static_cast<int>(FPoints.size())) FPoints.resize(FPoints.size() + 5000);
  TTrackGPSPoint& p = FPoints[FCount];
  p.Time = Time;
  p.Latitude = lat;
  p.Longitude = lon;
  p.Distance = d;
  p.Heading = p.SegmentAngle = p.Speed = 0;
  if (FCount > 0) {
    const uint32_t dt = Time - FPoints[FCount - 1].Time;
    p.Speed = dt > 0 ? d / dt : 0;
  }
  // The entry may still hold the crossings of an earlier track.
  p.Crossings.clear();
  ++FCount;
}

// The order matters: headings are taken from the projected points, UpdateScale reads the extent of
// the series that ProjectPoints fills, and the colours use the segment angles. False means that
// nothing is left to show.
bool TTrackOverlay::FinishLoad() {
  FReplaceLabels = true;
  ProjectPoints();
  ComputeHeadings();
  UpdateScale();
  if (FCount == 0) return false;  // a track without extent was cleared
  ComputePointCrossings();
  LoadMarkers();
  // Setting the mode to its own value computes colours and legend for the new points.
  SetTrackColorMode(FTrackColorMode);
  Invalidate();  // the strip paints the legend with the overlay
  return true;
}

bool TTrackOverlay::LoadFromYvdTab(TyvdRoot* Root, int Tab) {
  if (!Root || Tab < 0) return false;
  THourGlass hourGlass;
  BeginLoad();
  FYvdRoot = Root;
  FMdfRoot = nullptr;
  FTab = Tab;
  TYVDReader* reader = Root->Reader;
  if (reader) {
    // The reader's handler is borrowed for this one read and put back afterwards, so whoever had
    // set it keeps receiving items.
    const auto saved = reader->OnYvdReadSpecificItem;
    reader->OnYvdReadSpecificItem = [this](uint16_t, const TyvdSlot* Item, uint32_t Time) {
      if (Item) AddGpsPoint(Item->Data(), Time);
    };
    Root->ReadSpecificItems(Tab, 2, 0, {});
    reader->OnYvdReadSpecificItem = saved;
  }
  // With fewer than 20 points FinishLoad is not run at all. If it fails for lack of extent the
  // count is already 0, and RejectTrack reports that there is no GPS data.
  if (FCount >= 20 && FinishLoad()) return true;
  return RejectTrack();
}

bool TTrackOverlay::RejectTrack() {
  // Read before Clear, which sets the count to 0 and would make both texts the same.
  const bool none = FCount == 0;
  Clear();
  // Texts kept as the system has them.
  MessageDlg(none ? "Track analyzer can not display GPS data on a track. (No GPS data)"
                  : "Track analyzer can not display GPS data on a track. (No enough GPS data)",
             mtInformation, {mbOK}, 0);
  return false;
}

bool TTrackOverlay::LoadFromMdfRoot(TmdfRoot* Root) {
  TmdfCN* gps = Root ? Root->FindSignalByName("Lunvar GPS") : nullptr;
  if (!gps) return false;
  THourGlass hourGlass;
  BeginLoad();
  FYvdRoot = nullptr;
  FMdfRoot = Root;
  FTab = -1;
  const auto tooFew = [this]() {
    Clear();
    MessageDlg("No GPS data found!", mtInformation, {mbOK}, 0);
    return false;
  };
  // Spares setting up a reader when even one position per record could not reach 20.
  if (!gps->Group || gps->Group->RecordCount < 20) return tooFew();
  {
    TdvPointReader reader;
    reader.SkipGpsForRowTime = false;
    reader.SetTimeCompare(0);
    reader.AddItem(gps, 0);
    reader.PrepareRows();
    TValueList values;
    for (bool end = false; !end;) {
      double progress = 0;
      end = reader.ReadNextRow(values, progress);
      const double t = reader.Options.RowTime;
      // A row without a time or value is skipped. The flag for the end was stored before, so a
      // skipped last row still ends the loop, and a valid last row is still added.
      if (std::isnan(t) || values.empty() || !values[0]) continue;
      // Row times are in seconds and are stored as whole milliseconds, 12.345 s as 12345. FYvdRoot
      // is null here, so ToMs passes them through unchanged.
      AddGpsPoint(static_cast<const uint8_t*>(values[0]),
                  static_cast<uint32_t>(TfrmGlobal::RoundToInteger(t * 1000.0L)));
    }
  }
  // The YVD path's check: records that gave fewer than 20 positions draw no track.
  if (FCount >= 20 && FinishLoad()) return true;
  return RejectTrack();
}

// Replaces each latitude by its Mercator ordinate in place: 0 stays 0 and 60 degrees becomes about
// 1.317. It may therefore run only once per load, and GpsDistance no longer applies to the points
// afterwards. The bounds FMinLat and FMaxLat stay in radians for UpdateScale.
void TTrackOverlay::ProjectPoints() {
  FTotalLength = 0;
  FTrack->BeginUpdate();
  for (int i = 0; i < FCount; ++i) {
    TTrackGPSPoint& p = FPoints[i];
    p.Latitude = std::log(std::tan(p.Latitude / 2 + kTrackPi / 4));
    FTrack->AddXY(p.Longitude, p.Latitude);
    FTotalLength += p.Distance;
  }
  FTrack->EndUpdate();
}

void TTrackOverlay::ComputeHeadings() {
  for (int i = 1; i < FCount; ++i)
    FPoints[i].SegmentAngle = std::atan2(MapY(i) - MapY(i - 1), MapX(i) - MapX(i - 1));
  // An inner point's heading is the mean of the segments before and after it. The two end points
  // have only one segment and copy their neighbour, which is why they come after this loop.
  for (int i = 1; i + 1 < FCount; ++i)
    FPoints[i].Heading = (FPoints[i].SegmentAngle + FPoints[i + 1].SegmentAngle) / 2;
  if (FCount >= 2) {
    FPoints[0].Heading = FPoints[1].Heading;
    FPoints[FCount - 1].Heading = FPoints[FCount - 2].Heading;
  }
}

// ---------------------------------------------------------------- scale

double TTrackOverlay::ScaleStep(double KmPer100Pixels, bool Imperial, std::string& Text) {
  // Steps run from large to small, and the first one below the given length wins, so the bar stays
  // shorter than 100 pixels. 3.2 km gives "2 km"; 0.35 km fits no whole kilometre and gives "200
  // m" with the result 0.2. A length that even the smallest step does not undercut gives an empty
  // text and -1.
  static const double kSteps[] = {5000, 2000, 1000, 500, 200, 100, 50, 20, 10, 5, 2, 1};
  const double small = Imperial ? 5280 : 1000;  // feet or metres in the large unit
  const char* big = Imperial ? " mi" : " km";
  const char* little = Imperial ? " ft" : " m";
  for (double s : kSteps)
    if (s < KmPer100Pixels) {
      Text = FormatFloat("0", s) + big;
      return s;
    }
  for (double s : kSteps)
    if (s / small < KmPer100Pixels) {
      Text = FormatFloat("0", s) + little;
      return s / small;
    }
  Text.clear();
  return -1;
}

// Fits the track into the panel with one scale, in pixels per chart unit, for both directions, so
// shapes are not distorted. Everything with a fixed size in pixels is then divided by that scale
// to get chart units.
void TTrackOverlay::UpdateScale() {
  if (FCount == 0) return;
  double x0 = 0, x1 = 0, y0 = 0, y1 = 0;
  FTrack->MinMaxX(x0, x1);
  FTrack->MinMaxY(y0, y1);
  const double dx = x1 - x0, dy = y1 - y0;
  // A track without width or without height would give a division by zero below, so it is cleared;
  // FinishLoad sees this by the count.
  if (dx * dy == 0) {
    Clear();
    return;
  }
  // Track width in km from the loading bounds.
  const double W = 12742 * std::asin(std::sin(std::fabs(FMaxLon - FMinLon) / 2) *
                                     std::cos(std::fabs(FMaxLat + FMinLat) / 2));
  // The crossing line's half-length is the marker size in metres whatever the panel's size.
  FCrossingHalf = W > 0 ? TrackMarkerSize * dx / (W * 1000) : 0;
  // The 140 pixels are the left band of 120 plus a margin of 10 on either side; the height has the
  // two margins only. The axis limits below add the same amounts back, which makes them span the
  // whole panel.
  const double w = Width() - 140, h = Height() - 20;
  const double s = std::min(h / dy, w / dx) * FZoom;
  // A panel smaller than its margins gives no positive scale. FScale = 0 tells MouseMove that the
  // axes cannot be used.
  if (!(s > 0) || !std::isfinite(s)) {
    FScale = 0;
    return;
  }
  FScale = s;
  const double g = w / s, gh = h / s;
  // The free area is laid around the middle of the track, so the space left over by the zoom is
  // split evenly.
  double ax0 = (x0 + x1 - g) / 2, ax1 = ax0 + g;
  double ay0 = (y0 + y1 - gh) / 2, ay1 = ay0 + gh;
  const double o = 20 / (2 * s);
  FLeftBand = 120 / s;
  ax0 -= o + FLeftBand;
  ax1 += o;
  ay0 -= o;
  ay1 += o;
  BottomAxis().SetMinMax(ax0, ax1);
  LeftAxis().SetMinMax(ay0, ay1);
  // 50 pixels, squared because MouseMove compares squared distances and takes no roots.
  FHoverThreshold = (50 / s) * (50 / s);
  FKmPerPixel = W / (dx * s);
  const double metric = ScaleStep(100 * FKmPerPixel, false, FScaleMetric);
  const double imperial = ScaleStep(100 * FKmPerPixel * kMilesPerKm, true, FScaleImperial);
  // The bar's length in pixels: at 0.032 km per pixel the step is 2 km and the bar 62.5 pixels
  // long.
  FMetricBar = metric > 0 ? metric / FKmPerPixel : 0;
  FImperialBar = imperial > 0 ? imperial / (FKmPerPixel * kMilesPerKm) : 0;
  FScaleBar->Clear();
  const double M = FMetricBar, I = FImperialBar;
  // One line draws both scales by going back over itself: the metric end has its tick upwards from
  // 16 to 21, the imperial end downwards from 16 to 11. Offsets are pixels from the lower left
  // corner.
  for (auto [px, py] : std::initializer_list<std::pair<double, double>>{{5, 11},
                                                                        {5, 21},
                                                                        {5, 16},
                                                                        {5 + M, 16},
                                                                        {5 + M, 21},
                                                                        {5 + M, 16},
                                                                        {5 + I, 16},
                                                                        {5 + I, 11}})
    FScaleBar->AddXY(ax0 + px / s, ay0 + py / s);
  // The size in metres becomes pixels but never fewer than 20, so markers stay visible on a long
  // track: 20 m at 32 m per pixel would be less than one pixel.
  FMarkerHalf = std::max(TrackMarkerSize / (FKmPerPixel * 1000), 20.0) / s;
  // Markers take their geometry from the values computed above and have to be rebuilt after them.
  for (TTrackMarker* m : FMarkers) m->Rebuild();
}

void TTrackOverlay::Resize() {
  TChart::Resize();
  UpdateScale();
  FReplaceLabels = true;
}

// ---------------------------------------------------------------- drawing

void TTrackOverlay::PaintLegend(TCanvas& C) {
  if (FTrackColorMode == tcmNormal || FCount == 0 || !Strip) return;
  if (!cbSectors) return;
  // The legend is 150 pixels wide and ends 11 pixels from the strip's right edge.
  const int left = Strip->Width() - 161, top = cbSectors->Top();
  for (int i = 0; i < 150; ++i) {
    C.Brush().Style = bsSolid;
    C.Brush().Color = ColorFromRatio(i / 150.0);
    C.FillRect(Rect(left + i, top, left + i + 1, top + 7));
  }
  SetTextFont(C);
  C.TextOut(left, top + 8, FLegendLow);
  C.TextOut(Width() - 11 - C.TextWidth(FLegendHigh), top + 8, FLegendHigh);
}

void TTrackOverlay::BeforeDrawSeries() {
  // Marker labels are placed when drawn (DrawMarkerLabels); the flag only records the need.
  FReplaceLabels = false;
}

std::string TTrackOverlay::AvgLapText() const {
  // Without laps the mean below would divide by zero.
  if (FLaps.empty()) return "";
  double sum = 0;
  for (const TTrackLap& l : FLaps) sum += l.LapLength;
  const double mean = sum / static_cast<double>(FLaps.size());
  return "Avg lap run: " + (FTrackUnits == tuMetric ? TfrmGlobal::FormatMetricDistance(mean)
                                                    : TfrmGlobal::FormatImperialDistance(mean));
}

std::string TTrackOverlay::TotalRunText() const {
  return "Total run: " + (FTrackUnits == tuMetric
                              ? TfrmGlobal::FormatMetricDistance(FTotalLength)
                              : TfrmGlobal::FormatImperialDistance(FTotalLength));
}

void TTrackOverlay::DrawTotals(TCanvas& C) {
  if (FLaps.empty()) return;
  SetTextFont(C);
  const std::string a = AvgLapText(), b = TotalRunText();
  const int t = C.TextHeight(a + b);
  // Both lines start at the same x, chosen so that the wider one ends 8 pixels from the right
  // edge.
  const int x = Width() - std::max(C.TextWidth(a), C.TextWidth(b)) - 8;
  C.TextOut(x, Height() - 2 * t - 8, a);
  C.TextOut(x, Height() - t - 8, b);
}

void TTrackOverlay::DrawMarkerLabels(TCanvas& C) {
  for (TTrackMarker* m : FMarkers) {
    if (m->Count() == 0) continue;
    const int x = BottomAxis().CalcPosValue(m->XValues()[0]);
    const int y = LeftAxis().CalcPosValue(m->YValues()[0]);
    // Called for each marker because the flag drawn for the previous one leaves a solid brush,
    // which would put a box behind this label. Types other than 2 are written in bold.
    SetTextFont(C, m->MarkerType() != 2);
    C.Font().SetColor(m->MarkerColor());
    C.TextOut(x + 2, y - C.TextHeight(m->MarkerName()) - 2, m->MarkerName());
    if (m->MarkerType() != 2) {
      // The start and end icons: a flag left of the label.
      C.Pen().Color = m->MarkerColor();
      C.Pen().Width = 2;
      C.Pen().Style = psSolid;
      C.MoveTo(x - 16, y);
      C.LineTo(x - 16, y - 14);
      C.Brush().Style = bsSolid;
      C.Brush().Color = m->MarkerType() == 0 ? RGB(0, 160, 0) : RGB(200, 0, 0);
      C.FillRect(Rect(x - 15, y - 14, x - 5, y - 8));
    }
  }
}

// Gives one line for each lap, with distance and time at the point under the mouse. Laps that did
// not cross there keep a line with "--", so the line number is always the lap number. When no lap
// crossed, the result is empty and no box appears.
std::string TTrackOverlay::HoverText() {
  if (!FTool->Active || FTool->Point < 0 || FLaps.empty()) return "";
  const TTrackGPSPoint& p = FPoints[FTool->Point];
  const std::vector<uint32_t> aligned = AlignCrossingsToLaps(p.Crossings);
  std::string text;
  bool any = false;
  for (size_t i = 0; i < FLaps.size(); ++i) {
    const std::string n = std::to_string(i + 1) + ": ";
    if (i >= aligned.size() || aligned[i] == kNotCrossed) {
      text += n + "--\r\n";
      continue;
    }
    any = true;
    const double d = LapDistanceAt(static_cast<int>(i), aligned[i]);
    text += n +
            (FTrackUnits == tuMetric ? TfrmGlobal::FormatMetricDistance(d)
                                     : TfrmGlobal::FormatImperialDistance(d)) +
            " / " + FormatFloat(CurrentSecondsFormat, ToMs(aligned[i]) / 1000) + " sec\r\n";
  }
  // Trimming removes the last line break, which leaves as many lines as laps; AfterDraw sizes its
  // box by the number of laps.
  return any ? Trim(text) : "";
}

void TTrackOverlay::AfterDraw() {
  if (FCount == 0) return;
  TCanvas& C = Canvas();
  try {
    SetTextFont(C);
    const int t = C.TextHeight(FScaleMetric + FScaleImperial);
    C.TextOut(8, Height() - t - 18, FScaleMetric);
    C.TextOut(8, Height() - 15, FScaleImperial);
    DrawMarkerLabels(C);
    DrawLapList(C);
    const std::string tip = HoverText();
    if (!tip.empty()) {
      // The labels and the lap list drawn before may have left another font, and the widths below
      // must be measured with the one used for the text.
      SetTextFont(C);
      C.Font().SetColor(RGB(147, 56, 85));
      std::vector<std::string> lines;
      size_t from = 0;
      for (size_t at; (at = tip.find("\r\n", from)) != std::string::npos; from = at + 2)
        lines.push_back(tip.substr(from, at - from));
      // The text has no line break at its end, so the last line is added after the loop.
      lines.push_back(tip.substr(from));
      int w = 0;
      for (const auto& l : lines) w = std::max(w, C.TextWidth(l));
      const int th = C.TextHeight(tip);
      const TColor back = Color();
      C.Brush().Style = bsSolid;
      C.Brush().Color = TfrmColors::ShiftColor(back, 10);
      C.Pen().Color = TfrmColors::ShiftColor(back, -30);
      C.Pen().Width = 1;
      const int x = FMouseX + 15, y = FMouseY;
      C.RoundRect(x, y, x + w + 10, y + th * static_cast<int>(FLaps.size()) + 10, 10, 10);
      // The box needed a solid brush; the text on it goes back to a clear one.
      C.Brush().Style = bsClear;
      for (size_t i = 0; i < lines.size(); ++i)
        C.TextOut(x + 5, y + 5 + th * static_cast<int>(i), lines[i]);
    }
    DrawTotals(C);
  } catch (...) {
    // A failure while drawing the overlays ends them silently.
  }
}

// ---------------------------------------------------------------- mouse

void TTrackOverlay::MouseMove(TShiftState Shift, int X, int Y) {
  TChart::MouseMove(Shift, X, Y);
  FMouseX = X;
  FMouseY = Y;
  // Markers under the mouse are hovered (their line within 3 pixels).
  for (TTrackMarker* m : FMarkers) {
    const bool over = m->Count() > 0 && m->Clicked(X, Y) >= 0;
    // Called only when the state changes, not on every move of the mouse.
    if (over != m->Hovered()) m->SetHover(over);
  }
  // The point circle gives way to a hovered marker, and without a valid scale the pixel position
  // cannot be converted to chart units.
  if (FMarkerHovered || FCount == 0 || FScale <= 0) {
    FTool->Active = false;
    Invalidate();
    return;
  }
  // The mouse position is converted once and every point is then compared in chart units, which is
  // sound because both axes share one scale.
  const double mx = BottomAxis().CalcPosPoint(X), my = LeftAxis().CalcPosPoint(Y);
  int best = -1;
  double bestD = 0;
  for (int i = 0; i < FCount; ++i) {
    const double dx = MapX(i) - mx, dy = MapY(i) - my, d = dx * dx + dy * dy;
    if (best < 0 || d < bestD) {
      best = i;
      bestD = d;
    }
  }
  FTool->Active = best >= 0 && bestD < FHoverThreshold;
  // -1 goes with the inactive state; Draw and HoverText refuse both, so no stale index reaches
  // FPoints.
  FTool->Point = FTool->Active ? best : -1;
  Invalidate();
}

void TTrackOverlay::MouseLeave() {
  // Switching the tool off is enough to remove both the circle and the hover text, since each
  // tests Active first.
  FTool->Active = false;
  Invalidate();
  TChart::MouseLeave();
}

void TTrackOverlay::MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y) {
  if (Button == mbRight && FMarkerHovered) {
    popupMarker->Popup(X, Y);
    // Returning here keeps the click from the chart, so it is handled for the marker alone.
    return;
  }
  TChart::MouseDown(Button, Shift, X, Y);
}
