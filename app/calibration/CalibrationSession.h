// The Calibration page's run: calibration mode on and off, the sample display every 100 ms with
// the near-nominal check, the point run of ten windows (repeated after a noisy one), storing the
// point, moving on to the next channel, and the calibration table grid. The main window binds its
// controls to it; the module exchanges go through the run (TCalibrationRun) and its link.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "calibration/CalibrationRun.h"
#include "vcl/Graphics.h"
#include "vcl/Grids.h"

// What one sample display shows for the selected slot.
struct TCalSampleDisplay {
  int32_t Slot = -1;
  bool Ready = false;    // a window was ready (the fields below are set)
  uint32_t Sample = 0;   // last raw sample
  int32_t Average = 0;   // average code
  int32_t Noise = 0;     // raw spread
  uint8_t Grade = 0;     // noise bar: 1 green, 2 orange, 3 red
  std::string Measured;  // 1 decimal (2 for temperatures)
  bool Near = false;
  bool StartRed = false;  // Start button red with white text
};

// How asgCalTable draws one cell.
struct TCalCellLook {
  std::string Text;
  vcl::TColor Font = vcl::clSilver;
  bool Bold = true;
  // The selected cell: filled with the styler's border colour, text inset by 2 pixels.
  bool Framed = false;
};

class TCalibrationSession {
 public:
  static constexpr int32_t kPointWindows = 10;
  static constexpr int32_t kNearWindows = 3;
  static constexpr int32_t kResetTicks = 200;

  TCalibrationSession(TCalibrationManager& Manager, TCalRunLink& Link, uint8_t Node);

  TCalibrationRun& Run() { return run_; }
  void SetNode(uint8_t Node) {
    node_ = Node;
    run_.SetNode(Node);
  }

  // The grid asgCalTable: column 0 " Channel", 1-4 " Nominal 1" .. " Nominal 4", a row per slot
  // (row = slot + 1), the rows of slots 16-39 and 64-85 at height 0.
  void InitCalibrationTable(vcl::TStringGrid* Grid);
  void FillCalibrationGrid();

  // rbChannelClick: selects the slot for display and sample tracking.
  void SelectChannel(int32_t Slot);
  // A table column 1-4 for the selected slot: its nominal becomes the choice.
  void SelectColumn(int32_t Column);
  int32_t Slot() const { return slot_; }
  int32_t Column() const { return column_; }

  // The nominal captions of the selected slot's kind (the list of acbCalPoint).
  std::vector<std::string> NominalCaptions() const;
  // asgCalTableClickCell: selects the row's slot and the cell; the cell's nominal (for an empty
  // cell the column's choice) becomes the slot's choice. Returns the index of Items (the
  // nominal combo) to select, -1 when none matches or for the header row.
  int32_t ClickCell(int ARow, int ACol, const std::vector<std::string>& Items);
  // acbCalPointChange: the nominal of Index becomes the choice and is shown in the selected cell.
  void ChooseNominal(int32_t Index);
  // asgCalTableDrawCell: colours by grade (stored points green), the selected cell framed
  // unless an exchange with the module runs.
  TCalCellLook CellLook(int ACol, int ARow, bool Exchanging) const;
  int SelectedRow = -1, SelectedCol = -1;
  // "Clear channel " is offered when the selected slot holds a point.
  bool ClearSourceEnabled = false;

  void SetCalPointState(bool Near);
  // actStartStopCalExecute. Asks when starting away from the nominal (not for automatic
  // starts); false when the user declined.
  bool StartStop();
  void StoreCalibrationPoint();
  void GoToNextChannel();
  // Called every 100 ms by the deferred-action timer in calibration mode.
  void ShowCalibrationSample();
  // A frame of the CAN trace: calibration samples go to the manager while the mode is on.
  void TakeFrame(uint32_t Id, const uint8_t Data[8]);

  // Switching to the Calibration page: the module is asked for what the calibration needs, goes
  // to configuration mode and starts sending calibration samples. False when it did not start.
  bool EnterCalibrationPage();
  // False when the module did not start (the mode stays off).
  bool SetCalibrationMode(bool On);
  bool WriteCalibrationTable(bool Closing);
  void ReadCalibrationTable();
  // Deletes the module's points of one channel, or of all (-1); gives the quoted names of the
  // channels that did not answer the count or the delete, " 'ADC2', 'TC1'", empty when none.
  std::string ClearCalibrationPoints(int32_t Channel);
  // " Clear calibration": asks, clears every point of the manager and the module, flashes.
  // Channels that did not answer and a failed flash write are reported as errors, and then
  // the table is not reported as cleared. False when the user declined.
  bool ClearCalibration();
  bool TableCleared = false;
  // A table write, read or clear exchanges with the module.
  bool Exchanging = false;

  bool GoToNextChannelChecked = false;
  bool CalibrationMode = false;
  bool TableChanged = false;
  bool CalibrationRunning = false;
  bool AutoStartStop = false;
  bool NearNominal = false;
  bool NextChannelRequest = false;
  bool RepeatPoint = false;
  bool StartStopEnabled = true;
  int32_t SampleWindowCount = 0;
  int32_t NearCountdown = kNearWindows;
  std::string DebugInfo;
  TCalSampleDisplay Display;
  // Called after every start or stop of a point run, the user's or the automatic one (the form
  // enables its page controls by CalibrationRunning).
  std::function<void()> OnRunChanged;
  // Called when "Go to next channel" moved to another slot (the form checks its radio button).
  std::function<void(int32_t Slot)> OnChannelMoved;
  // Called when the display changed (the form copies it into its controls).
  std::function<void(const TCalSampleDisplay&)> OnDisplay;
  // Whether the product has the slot (rows and channel moves follow it).
  std::function<bool(int32_t Slot)> SlotExists;

 private:
  bool Exists(int32_t Slot) const;
  void BeginRun(bool Forced);
  int32_t NominalIndexOfColumn(int32_t Slot, int32_t Column) const;

  TCalibrationManager& manager_;
  TCalRunLink& link_;
  uint8_t node_;
  TCalibrationRun run_;
  vcl::TStringGrid* grid_ = nullptr;
  int32_t slot_ = 0;
  int32_t column_ = 1;
  int32_t ticks_ = 0;
};
