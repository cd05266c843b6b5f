// TTrackOverlay: the GPS track of one recording drawn as a map of the course, coloured by speed or
// direction change, fitted into its panel with a scale bar, with racing-track markers (start,
// end and measure lines across the track), the laps they cut, per-lap sector figures and a tool
// tip of the distance and time from every lap start at the hovered point.
//
// The unit is split by concern: CUnitDVTrackOverlay.cpp (creation, loading, projection, scale,
// colouring, drawing, menus), CUnitDVTrackOverlayLaps.cpp (crossings, laps, lap distances),
// CUnitDVTrackOverlayMarkers.cpp (markers, their form and file), CUnitDVTrackOverlaySectors.cpp
// (sector table and reports).
#pragma once

#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "chart/Chart.h"
#include "chart/ColorLineSeries.h"
#include "packs/AdvColorSelector.h"
#include "packs/AdvControls.h"
#include "vcl/ActnList.h"
#include "vcl/ExtCtrls.h"
#include "vcl/Forms.h"
#include "vcl/IniFiles.h"
#include "vcl/Menus.h"
#include "vcl/StdCtrls.h"
#include "viewer/scope/ScopeLaps.h"

class TyvdRoot;
class TmdfRoot;
class TTrackOverlay;

enum TTrackColorMode : uint8_t { tcmNormal = 0, tcmSpeed = 1, tcmAngle = 2 };
enum TTrackUnits : uint8_t { tuMetric = 0, tuImperial = 1, tuUS = 2 };

inline constexpr double kTrackPi = 3.14159265358979323846;

// One accepted GPS position. Time is in recording units (ms for MDF, ticks for YVD).
struct TTrackGPSPoint {
  uint32_t Time = 0;
  double Latitude = 0;  // radians while loading, then the Mercator ordinate
  double Longitude = 0;
  double Heading = 0;
  double Speed = 0;
  double SegmentAngle = 0;
  double Distance = 0;  // metres from the previous point
  std::vector<uint32_t> Crossings;
};
using TTrackGPSData = std::vector<TTrackGPSPoint>;

// A racing-track marker: a bar across the track at one GPS point with an arrow in the direction
// of travel, labelled with its name.
class TTrackMarker : public chart::TFastLineSeries {
 public:
  explicit TTrackMarker(TTrackOverlay* Owner);
  ~TTrackMarker() override;

  TTrackOverlay* Overlay() const { return FOverlay; }
  vcl::TColor MarkerColor() const { return FColor; }
  const std::string& MarkerName() const { return FName; }
  int32_t PointIndex() const { return FPointIndex; }
  uint8_t Style() const { return FStyle; }
  uint8_t MarkerType() const { return FType; }
  bool Hovered() const { return FHovered; }

  void SetMarkerName(const std::string& Name);
  void SetColor(vcl::TColor Color);
  void SetPointIndex(int32_t Index);
  void SetStyle(uint8_t Style);
  void SetMarkerType(uint8_t Type);
  void SetHover(bool Hovered);
  void Rebuild();

  // Crossing times of the marker line (computed on first use) and the first in-lap crossing.
  std::vector<uint32_t> Crossings;
  bool CrossingsKnown = false;
  int32_t FirstCrossing = -1, FirstLap = -1;

 private:
  TTrackOverlay* FOverlay;
  vcl::TColor FColor = 128;
  std::string FName;
  int32_t FPointIndex = -1;
  uint8_t FStyle = 0, FType = 2;
  bool FHovered = false;
};

// The strip above the overlay (sector and mode boxes, export buttons); paints the colour legend.
class TCanvasPanel : public vcl::TPanel {
 public:
  TCanvasPanel(vcl::TComponent* Owner, TTrackOverlay* Overlay);
  void Paint(vcl::TCanvas& Canvas) override;
  TTrackOverlay* Overlay;
};

// The marker form: name, type, pen style and colour.
class TfrmTrackMarkerProperties : public vcl::TForm {
 public:
  explicit TfrmTrackMarkerProperties(vcl::TComponent* Owner);
  vcl::TPanel* pnlMain = nullptr;
  vcl::TEdit* edtName = nullptr;
  vcl::TGroupBox* grpType = nullptr;
  vcl::TRadioButton *rbStart = nullptr, *rbEnd = nullptr, *rbMeasure = nullptr;
  vcl::TComboBox* cbMarkerStyle = nullptr;
  packs::TAdvColorSelector* edtMarkerColor = nullptr;
  vcl::TActionList* ActionList = nullptr;
  vcl::TAction *actOK = nullptr, *actCancel = nullptr;
  vcl::TButton *btnOK = nullptr, *btnCancel = nullptr;

  // The form's choices mapped to marker values.
  uint8_t ChosenType() const;
  uint8_t ChosenStyle() const;
  void ShowMarker(uint8_t Type, uint8_t Style);
  void DrawStyleItem(vcl::TWinControl* Control, int Index, vcl::TRect Rect,
                     vcl::TOwnerDrawState State);

 protected:
  void Resize() override;
};

// Opens the scope settings form on its "Track overlay" page (the program's form; tests answer).
class ITrackOverlaySettings {
 public:
  virtual ~ITrackOverlaySettings() = default;
  virtual void ShowTrackOverlaySettings() = 0;
};

// Marks the point nearest the mouse on the track.
class TNearestPointTool : public chart::TChartTool {
 public:
  using chart::TChartTool::TChartTool;
  chart::TChartSeries* Series = nullptr;
  int Point = -1;
  int Size = 7;
  vcl::TPen Pen;
  void Draw(vcl::TCanvas& Canvas, const vcl::TRect& Plot) override;
};

class TTrackOverlay : public chart::TChart, public IScopeLaps {
 public:
  // Owner is the scope's track-overlay panel, which becomes the parent; Settings the viewer
  // settings file (none: the defaults).
  TTrackOverlay(vcl::TWinControl* Owner, vcl::TCustomIniFile* Settings = nullptr);
  ~TTrackOverlay() override;

  // ---- published properties ----
  TTrackColorMode TrackColorMode() const { return FTrackColorMode; }
  void SetTrackColorMode(TTrackColorMode Mode);
  TTrackUnits TrackUnits() const { return FTrackUnits; }
  void SetTrackUnits(TTrackUnits Units);
  double TrackMarkerSize = 20;
  double TrackScale() const { return FTrackScale; }
  void SetTrackScale(double Percent);
  vcl::TNotifyEvent OnTrackMarkerChange;
  ITrackOverlaySettings* SettingsForm = nullptr;
  // The settings form every new overlay gets (the program's scope settings), owned by it.
  using TSettingsFactory = std::function<std::unique_ptr<ITrackOverlaySettings>(TTrackOverlay&)>;
  static void RegisterSettingsForm(TSettingsFactory Factory);

  // ---- loading ----
  bool LoadFromYvdTab(TyvdRoot* Root, int Tab);
  bool LoadFromMdfRoot(TmdfRoot* Root);
  void Clear();
  // Accepts or drops one 8-byte GPS position at Time (recording units).
  void AddGpsPoint(const uint8_t* Item, uint32_t Time);

  // ---- state read by the frame and the tests ----
  int PointCount() const { return FCount; }
  const TTrackGPSPoint& Point(int Index) const { return FPoints[static_cast<size_t>(Index)]; }
  const TTrackLaps& Laps() const override { return FLaps; }
  int FirstPointCrossings() const { return FFirstPointCrossings; }
  double TotalLength() const { return FTotalLength; }
  double ZoomFactor() const { return FZoom; }
  double CrossingHalfLength() const { return FCrossingHalf; }
  const std::string& LegendLow() const { return FLegendLow; }
  const std::string& LegendHigh() const { return FLegendHigh; }
  const std::string& ScaleTextMetric() const { return FScaleMetric; }
  const std::string& ScaleTextImperial() const { return FScaleImperial; }
  double MetricBarPixels() const { return FMetricBar; }
  double ImperialBarPixels() const { return FImperialBar; }
  TyvdRoot* YvdRoot() const { return FYvdRoot; }
  TmdfRoot* MdfRoot() const { return FMdfRoot; }
  int Tab() const { return FTab; }
  chart::TColorLineSeries* TrackSeries() const { return FTrack; }
  TNearestPointTool* NearestTool() const { return FTool; }
  std::string AvgLapText() const;
  std::string TotalRunText() const;

  // ---- colouring and scale ----
  static vcl::TColor ColorFromRatio(double Ratio);
  // The scale-bar step (km, -1 when none fits) and its text for a bar of 100 pixels spanning
  // KmPer100Pixels; Imperial picks miles and feet.
  static double ScaleStep(double KmPer100Pixels, bool Imperial, std::string& Text);
  void UpdateScale();

  // ---- crossings and laps ----
  // Times at which the track passes the line through point K at Angle.
  void ComputeCrossings(int K, double Angle, std::vector<uint32_t>& Crossings) const;
  // The same by visiting every segment (the reference of the segment index).
  void ComputeCrossingsPlain(int K, double Angle, std::vector<uint32_t>& Crossings) const;
  void ComputePointCrossings();
  void UpdateLaps();
  double LapDistanceAt(int Lap, uint32_t Time) const override;
  uint32_t LapTimeAtDistance(int Lap, double Metres) const override;
  void DistanceToTimeRange(double& TimeFrom, double& TimeTo, double DistanceFrom,
                           double DistanceTo) const override;
  void TimeToDistanceRange(double& DistanceFrom, double& DistanceTo, double TimeFrom,
                           double TimeTo) const override;
  double MaxLapLength() const override;
  double MaxLapDuration() const override;
  // Recording units to milliseconds (the YVD root's time hook; identity for MDF).
  double ToMs(double Units) const override;
  // The laps change with the markers: the handler runs on OnTrackMarkerChange.
  void SetOnLapsChanged(std::function<void()> Handler) override {
    OnTrackMarkerChange = [Handler = std::move(Handler)](vcl::TObject*) {
      if (Handler) Handler();
    };
  }

  // ---- markers ----
  TTrackMarker* AddMarker(const std::string& Name, vcl::TColor Colour, uint8_t Type,
                          int32_t PointIndex, uint8_t Style);
  void LoadMarkers();
  void SaveMarkers();
  std::string MarkersFileName() const;
  int MarkerCount() const { return static_cast<int>(FMarkers.size()); }
  TTrackMarker* Marker(int Index) const { return FMarkers[static_cast<size_t>(Index)]; }
  TTrackMarker* FindMarker(const std::string& Name) const;
  TTrackMarker* HoveredMarker() const;
  bool MarkerHovered() const { return FMarkerHovered; }
  const std::vector<TTrackMarker*>& MeasureMarkers() const { return FMeasure; }
  double MarkerHalfSize() const { return FMarkerHalf; }
  void RecomputeMarkerHover();

  // ---- sectors ----
  void RebuildSectorList();
  void ComputeSectorTable(int SectorIndex, int Mode);
  std::vector<uint32_t> AlignCrossingsToLaps(std::vector<uint32_t> Crossings) const;
  const std::vector<std::string>& LapTexts() const { return FLapTexts; }
  int BestLap() const { return FBestLap; }
  // Rows of the lap list that fit the overlay's height.
  int LapListRows();
  void ExportSectorsCsv();
  void ExportSectorsHtml();
  // The export's rows and header cells (Separator between cells).
  struct TSectorRows {
    std::vector<std::string> Items;
    std::vector<std::string> Rows;  // timings of lap j at 2j, lengths at 2j + 1
  };
  TSectorRows CollectSectorRows(const std::string& Separator,
                                const std::function<std::string(const std::string&)>& Cell);

  // ---- controls ----
  TCanvasPanel* Strip = nullptr;
  vcl::TComboBox *cbSectors = nullptr, *cbMode = nullptr;
  packs::TAdvGlowButton *btnCsv = nullptr, *btnHtml = nullptr;
  vcl::TPopupMenu *popupOverlay = nullptr, *popupMarker = nullptr;
  vcl::TMenuItem* MenuItem(const std::string& Name) const;
  void PaintLegend(vcl::TCanvas& Canvas);
  // Text of the hovered point's tool tip (empty when the tool is off or nothing is crossed).
  std::string HoverText();

  void Click() override;
  void MouseMove(vcl::TShiftState Shift, int X, int Y) override;
  void MouseDown(vcl::TMouseButton Button, vcl::TShiftState Shift, int X, int Y) override;
  void MouseLeave() override;

 protected:
  void Resize() override;
  void Notification(vcl::TComponent* AComponent, vcl::TOperation Operation) override;

 private:
  friend class TTrackMarker;
  std::unique_ptr<ITrackOverlaySettings> FOwnedSettings;
  void ReadSettings(vcl::TCustomIniFile* Settings);
  void BuildStrip();
  void BuildMenus();
  void BeginLoad();
  bool FinishLoad();
  // Clears a track of fewer than 20 positions with the message that says so; false.
  bool RejectTrack();
  void ProjectPoints();
  void ComputeHeadings();
  void ApplyColors();
  void AfterDraw();
  void BeforeDrawSeries();
  void DrawLapList(vcl::TCanvas& Canvas);
  void DrawTotals(vcl::TCanvas& Canvas);
  void DrawMarkerLabels(vcl::TCanvas& Canvas);
  void SetZoomFromPercent(double Percent);
  void CheckOnly(const std::string& Prefix, vcl::TMenuItem* Item);
  void ColorMapClick(vcl::TObject* Sender);
  void ScaleRatioClick(vcl::TObject* Sender);
  void MeasureSystemClick(vcl::TObject* Sender);
  void DeleteAllMarkersClick(vcl::TObject* Sender);
  void SetStartClick(vcl::TObject* Sender);
  void SetEndClick(vcl::TObject* Sender);
  void DeleteMarkerClick(vcl::TObject* Sender);
  void PropertiesClick(vcl::TObject* Sender);
  void SetHoveredType(uint8_t Type);
  void FreeMarker(TTrackMarker* Marker);
  void FreeAllMarkers();
  void FireMarkerChange();
  void EnsureCrossings(TTrackMarker& Marker) const;
  void CollectMeasureMarkers();
  uint32_t MarkerCrossingInLap(const TTrackMarker& M, int Lap) const;
  // The value of a sector for a lap (kNotCrossed: none) in recording units or metres.
  bool SectorValue(int From, int To, int Lap, int Mode, double& Value);
  std::string ValueText(double Value, int Mode) const;
  bool WriteReport(const std::string& FileName, const std::string& Text);
  std::string RunSaveDialog(const std::string& Filter, const std::string& Ext);
  std::string RecordingName() const;
  void BuildSegmentIndex();
  void CrossSegment(int I, int K, double X1, double Y1, double X2, double Y2,
                    std::vector<uint32_t>& Out) const;
  double MapX(int I) const { return FPoints[static_cast<size_t>(I)].Longitude; }
  double MapY(int I) const { return FPoints[static_cast<size_t>(I)].Latitude; }

  TTrackColorMode FTrackColorMode = tcmNormal;
  TTrackUnits FTrackUnits = tuMetric;
  double FTrackScale = 100;
  TyvdRoot* FYvdRoot = nullptr;
  TmdfRoot* FMdfRoot = nullptr;
  int FTab = -1;
  chart::TColorLineSeries* FTrack = nullptr;
  TNearestPointTool* FTool = nullptr;
  chart::TFastLineSeries* FScaleBar = nullptr;
  bool FMarkerHovered = false;
  TTrackGPSData FPoints;
  int FCount = 0;
  double FMinLat = NAN, FMaxLat = NAN, FMinLon = NAN, FMaxLon = NAN;
  double FLastLat = NAN, FLastLon = NAN;
  uint32_t FLastTime = 0;
  double FZoom = 0.9, FScale = 0, FKmPerPixel = 0, FHoverThreshold = 0, FLeftBand = 0;
  double FCrossingHalf = 0, FMarkerHalf = 0;
  double FMetricBar = 0, FImperialBar = 0;
  std::string FLegendLow, FLegendHigh, FScaleMetric, FScaleImperial;
  bool FReplaceLabels = true, FReadingMarkers = false;
  TTrackLaps FLaps;
  std::vector<std::string> FLapTexts;
  std::vector<double> FLapValues;
  int FBestLap = -1;
  std::vector<TTrackMarker*> FMeasure;
  std::vector<TTrackMarker*> FMarkers;  // in creation order (the component order)
  int FFirstPointCrossings = 0;
  double FTotalLength = 0;
  int FMouseX = 0, FMouseY = 0;
  // Segment boxes in a uniform grid over the track: the segments whose box meets each cell.
  double FGridX0 = 0, FGridY0 = 0, FGridCell = 0;
  int FGridW = 0, FGridH = 0;
  std::vector<uint32_t> FGridStart, FGridSegments;
  // Work of one indexed query: the segments taken so far (stamped with the query's number).
  mutable std::vector<uint32_t> FCandidates, FStamp;
  mutable uint32_t FQuery = 0;
};

// The frame's "Track overlay" panel content: binds the frame's action to the overlay of its
// track-overlay panel (see dvFrameScopeTrack.cpp).
