// The scope frame as the target of loading CSV and MAT files: the recording converter's loaders
// create output pins of the frame (owned by the frame or its chart), fill them and connect them
// to the chart. Each loader pin stands for one output pin of the frame.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "vcl/Controls.h"
#include "viewer/export/RecordingConverter.h"
#include "viewer/export/ScopeDataLoad.h"
#include "viewer/scope/VarlowBasePin.h"

class TdvFrameScope;

class TScopeFrameDataTarget : public IScopeDataTarget {
 public:
  explicit TScopeFrameDataTarget(TdvFrameScope& Frame);
  ~TScopeFrameDataTarget() override;

  std::vector<std::string> DataFiles() const override;
  bool ShowPoints() const override;
  void SetShowPoints(bool Value) override;
  void UncheckShowPoints() override;
  void BeginLoad() override;
  void EndLoad() override;
  int32_t PinCount() const override;
  TScopeDataPin* PinAt(int32_t Index) override;
  TScopeDataPin* NewPin(bool OwnedByChart) override;
  void AppendPin(TScopeDataPin* Pin) override;
  void AppendChannelSample(int32_t Channel, double Time, double Value) override;
  void SetChartVisible(bool Visible) override;
  int32_t ConnectPins() override;
  bool ProgressBarVisible() const override;
  int32_t ProgressBarPosition() const override;
  void SetProgressBarPosition(int32_t Position) override;
  void ShowProgressBar(int32_t Position) override;
  void HideProgressBar() override;
  bool AllowsLoadProgress() const override;

  // The frame's output pin a loader pin stands for (null for a pin of another target).
  static TVarlowBaseOutputPin* OutputPinOf(TScopeDataPin* Pin);

 private:
  class TWrappedFramePin;
  TWrappedFramePin* Wrap(TVarlowBaseOutputPin* Pin);
  // Carries the loader pins' labels, units, ranges and handles into their output pins.
  void SyncPins();
  TdvFrameScope& FFrame;
  std::vector<std::unique_ptr<TWrappedFramePin>> FWrapped;
  vcl::TNotifyEvent FSavedUndoZoom;
  vcl::TCursor FSavedCursor = vcl::crDefault;
};

// Loads every CSV and MAT file of the frame's data-file list into new output pins of the frame
// (no pin list: every CSV column becomes a new pin); true when every file loaded.
bool LoadScopeDataFiles(TdvFrameScope& Frame, TRecordingConverter& Converter);

// Opens one CSV or MAT file into a frame in pin mode: the frame is cleared, switched to its pin
// layout, the file becomes its only data file and is loaded. False when the file did not load.
bool OpenScopeDataFile(TdvFrameScope& Frame, TRecordingConverter& Converter,
                       const std::string& FileName);
