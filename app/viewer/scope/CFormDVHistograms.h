// TfrmHistograms: the distribution of one scope item, of its values or (bus timing) of the time
// steps between its samples. The item's samples are copied once into a temporary point-cache
// file of (time, value) records; every rebinning reads that file again. The window lists the
// samples of a clicked bin, draws the mean and the standard deviations, prints, and exports a
// JPEG picture or a CSV report.
//
// Values that are not finite stay out of the value statistics and the value bins (their times
// still count as steps), and fewer than two samples give no steps.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "chart/BarSeries.h"
#include "chart/Chart.h"
#include "vcl/ActnList.h"
#include "vcl/Dialogs.h"
#include "vcl/ExtCtrls.h"
#include "vcl/Forms.h"
#include "vcl/StdCtrls.h"

class TmdfCN;
class TPinChannel;
class TyvdSignal;

class TfrmHistograms : public vcl::TForm {
 public:
  explicit TfrmHistograms(vcl::TComponent* Owner);
  ~TfrmHistograms() override;

  // The item to show: nothing when it is shown already (same tab; for PIN the same record
  // count); while a computation runs the request waits (the latest wins) for the timer.
  void ShowYvdItem(TyvdSignal* Signal, int Tab);
  void ShowMdfItem(TmdfCN* Signal);
  void ShowPinItem(TPinChannel* Channel);
  // The items of a file or recording root that goes: neither shown nor waiting any longer.
  void ForgetRoot(const void* Root);

  // ---- controls ----
  chart::TChart* chartHistogram = nullptr;
  chart::TBarSeries *Series1 = nullptr, *Series2 = nullptr;
  chart::TColorLineTool* Lines[7]{};  // mean, +1, +2, +3, -1, -2, -3 deviations
  chart::TAnnotationTool* Captions[7]{};
  vcl::TMemo* memoSamples = nullptr;
  vcl::TSplitter* splitSamples = nullptr;
  vcl::TPanel* tbHistogram = nullptr;
  vcl::TSaveDialog *SaveDialog = nullptr, *SaveImageDialog = nullptr;
  vcl::TTimer* timerRequest = nullptr;
  vcl::TActionList* ActionList = nullptr;
  vcl::TAction* Action(const std::string& Name) const;
  // The chart's title (two parts: item, bin size) and its bottom axis title.
  const std::string& ChartTitle() const { return FTitle; }

  // ---- state ----
  int BinCount() const { return FBinCount; }
  double BinWidth() const { return FBinWidth; }
  const std::vector<double>& Edges() const { return FEdges; }
  const std::vector<uint32_t>& Counts() const { return FCounts; }
  // Samples in the temporary file, and the statistics in use (values or steps).
  int64_t SampleCount() const { return FCount; }
  double Mean() const { return FWork.Mean; }
  double Deviation() const { return FWork.Deviation; }
  double Minimum() const { return FWork.Min; }
  double Maximum() const { return FWork.Max; }
  bool Busy() const { return FBusy; }
  const std::string& TempFileName() const { return FTempFile; }
  // The proposed names of the two exports.
  std::string CsvFileName() const;
  std::string ImageFileName() const;
  // The CSV report to FileName; false when n is 0 or the file cannot be written.
  bool WriteCsvReport(const std::string& FileName);

  // ---- handlers ----
  void actIntervalIncrementExecute();
  void actIntervalDecrementExecute();
  void actBusTimingExecute();
  void actExportCSVExecute();
  void actExportImageExecute();
  void actPrintExecute();
  void timerRequestTimer();
  void chartMouseDown(int X, int Y);

 private:
  struct TStats {
    double Min = 0, Max = 0, Mean = 0, Deviation = 0;
  };
  enum TKind : uint8_t { ikNone, ikYvd, ikMdf, ikPin };
  struct TRequest {
    TKind Kind = ikNone;
    void* Item = nullptr;
    const void* Root = nullptr;
    int Tab = 0;
    uint32_t RecordCount = 0;
  };
  void BuildControls();
  void BuildActions();
  // Runs a request now, or keeps it for the timer while a computation runs.
  void Request(const TRequest& R);
  void Take(const TRequest& R);
  bool TakeYvd(TyvdSignal* Signal, int Tab);
  // MDF and PIN: the samples through a point reader into the temporary file.
  bool TakeByPointReader(void* Signal, bool NonNumeric);
  void ResetItem();
  void Recompute();
  void AddSample(double X);
  void DrawLines();
  void DrawBars();
  void PlaceCaptions();
  std::string BarLabel(int Index) const;
  std::string RangeText(int Index) const;
  double PercentBase() const;
  bool BusTiming() const;
  void HideMemo();
  void ShowBinSamples(int Bin);

  TRequest FShown, FPending;
  bool FBusy = false;
  std::string FItemName, FItemUnits, FSourceName, FTempFile, FTitle;
  int64_t FCount = 0;       // records in the temporary file
  int64_t FValueCount = 0;  // of them with finite values
  int FBinCount = 50;
  TStats FValue, FStep, FWork;
  double FBinWidth = 0;
  std::vector<double> FEdges;
  std::vector<uint32_t> FCounts;
  bool FTwoState = false, FNonNumeric = false;
};
