// Calibration state of every measurement channel of the connected module: the 90 channel slots
// with their calibration sample identifiers, the nominal values, the 20-sample windows and up to
// nine calibration points per channel with the codes written to and read from the module.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "calibration/CustomManager.h"

// The first three values double as indices into the nominal lists and the report's section tables,
// so their order must not change.
enum TSensorKind : uint8_t { skADC = 0, skTC = 1, skRTD = 2, skIEPE = 3, skNone = 4 };

// One calibration point. Its place in the channel's Points is the index of its nominal value,
// which is looked up through that index.
struct TOneCalPoint {
  // In millivolts for voltage channels, in degrees for temperature channels.
  double Value = 0;
  // Spread of the measured extremes when the point was stored, in the unit of Value.
  double Noise = 0;
  // 1 low, 2 medium, 3 high noise, as GetNoiseGrade returns it; 0 until graded.
  uint8_t Grade = 0;
  bool StoredInModule = false;
  std::vector<int32_t> ColumnHistory;
  int32_t Column = 0;  // 1-4; 0 = point not set
  int32_t ReportOrder = 0;
  std::array<uint8_t, 3> MeasuredCode{};
  std::array<uint8_t, 3> NominalCode{};
};

inline constexpr int kCalSamplesPerWindow = 20;
// Equals the number of nominal values per kind, as nominal indices address the points directly.
inline constexpr int kCalPointsPerChannel = 9;
inline constexpr int kCalChannelSlots = 90;

// Record of one channel slot: its identity, set up by the manager's constructor, the running
// sample window and the points. A default-built record stands for an invalid slot, with Kind
// skNone and SlotIndex -1.
struct TOneCalibartionData {
  uint8_t Kind = skNone;
  int32_t SlotIndex = -1;
  int32_t ChannelNumber = 2147483647;
  uint16_t CANID = 0;
  std::string IDText;
  std::string Name;
  int32_t ModuleChannel = 0;
  // Bytes D1-D3 of the last sample. RawMin, RawMax and RawSpread come from the same reading,
  // whereas CodeWindow, CodeSum and AverageCode use D4-D6.
  uint32_t LastRawSample = 0;
  std::array<int32_t, kCalSamplesPerWindow> CodeWindow{};
  int32_t AverageCode = 0;
  int32_t RawSpread = 0;
  uint32_t RawMin = 0, RawMax = 0;
  // Twenty 24-bit codes sum to at most 335544300, which fits int32_t.
  int32_t CodeSum = 0;
  double MeasuredValue = 0;
  // Running extremes of MeasuredValue; ResetData starts them at minus and plus infinity, so their
  // difference means something after the first window.
  double MeasuredMax = 0, MeasuredMin = 0;
  uint8_t State = 0;  // 0 none, 1 calibrating, 2 out of tolerance, 3 loaded, 4 incomplete
  std::array<TOneCalPoint, kCalPointsPerChannel> Points;
  // While true, AddSample drops samples for this channel; ClearSampleReady lets the next window
  // start.
  bool SampleReady = false;
  int32_t SampleCount = 0;
  // Index into the nominal list of the kind; with -1 SetCalibrationPoint stores nothing.
  int32_t ChosenNominal = -1;
};

using TCalibrationDataArr = std::vector<TOneCalibartionData>;
// Slot, table position and nominal value of a point read back that matches no nominal.
using TUnknownPointEvent = std::function<void(int32_t Slot, int32_t Position, double Nominal)>;

// Owns the slot table. Methods that read or change a channel's record check the slot number and
// answer an invalid one with a neutral result such as 0, -1 or an empty text. GetChannelData hands
// out copies, so changes have to go through the methods.
class TCalibrationManager : public TCustomManager {
 public:
  TCalibrationManager();
  ~TCalibrationManager() override;

  int32_t GetChannelCount() const { return kCalChannelSlots; }
  void GetChannelData(int32_t Slot, TOneCalibartionData& Data) const;
  void FindChannelByCANID(uint16_t Id, TOneCalibartionData& Data) const;
  // Slot of a calibration sample identifier; -1 when none.
  int32_t FindSlotByCANID(uint16_t Id) const;
  std::string GetUnitsText(int32_t Slot, bool Millivolts) const;
  std::string GetRawCaption(int32_t Slot) const;

  int32_t GetNominalValueCount(uint8_t Kind) const;
  int32_t GetNominalCount(int32_t Slot) const;
  int32_t GetNominalValue(uint8_t Kind, int32_t Index, bool Original) const;
  int32_t GetNominal(int32_t Slot, int32_t Index) const;
  int32_t FindNominalIndex(int32_t Slot, double Value) const;
  void SetNominalIndex(int32_t Slot, int32_t Index);
  void SetNominalByText(int32_t Slot, const std::string& Text);
  int32_t GetColumnNominal(int32_t Slot, int32_t Column) const;
  std::string GetNominalText(int32_t Slot, int32_t Index, bool UseColumn) const;
  void ApplyNominalSettings(const std::vector<int32_t>& List, int32_t Which);
  void ResetSelectedNominals(uint8_t Kind);

  void AddSample(int32_t Slot, uint8_t D1, uint8_t D2, uint8_t D3, uint8_t D4, uint8_t D5,
                 uint8_t D6);
  void ClearSampleReady(int32_t Slot);
  void ResetData(bool ClearPoints, int32_t Slot, bool ClearChoices);
  void SetCalibrationPoint(int32_t Slot, uint8_t B0, uint8_t B1, uint8_t B2, uint8_t& N0,
                           uint8_t& N1, uint8_t& N2);
  void StoreDevicePoint(int32_t Slot, int32_t Position, uint8_t M0, uint8_t M1, uint8_t M2,
                        uint8_t N0, uint8_t N1, uint8_t N2);
  // Places a point as given (list index 0-8): points restored from elsewhere than the module.
  void SetPoint(int32_t Slot, int32_t Index, const TOneCalPoint& Point);
  void BeginPointCalibration(int32_t Slot, int32_t Column);
  void SetChannelState(int32_t Slot, uint8_t State);
  void ClearChannelStates();
  void SetSelectedColumn(int32_t Column) { selectedColumn_ = Column; }
  int32_t SelectedColumn() const { return selectedColumn_; }
  bool IsPointInDevice(int32_t Slot, int32_t Column) const;
  uint8_t GetColumnGrade(int32_t Slot, int32_t Column) const;
  // Points shown in a table column (the column marks a set point).
  int32_t GetValidPointCount(int32_t Slot) const;
  bool IsMeasuredNearNominal(int32_t Slot, int32_t Index) const;
  uint8_t GetNoiseGrade(int32_t Slot) const;
  void RegradePoints(uint8_t Kind);
  void SetToleranceADCMed(double MilliVolts);
  void SetToleranceADCLow(double MilliVolts);
  void SetToleranceTCMed(double Degrees);
  void SetToleranceTCLow(double Degrees);
  double ToleranceADCMed() const { return tolADCMed_; }
  double ToleranceADCLow() const { return tolADCLow_; }
  double ToleranceTCMed() const { return tolTCMed_; }
  double ToleranceTCLow() const { return tolTCLow_; }
  void SortPointsForReport();
  void GetDBCScaling(int32_t Channel, uint8_t Kind, double& Offset, double& Factor) const;
  double RawToValue(int32_t Slot, uint8_t B0, uint8_t B1, uint8_t B2, bool SignExtend, bool Round);

  // Table column (1-4) under which the next point is stored, and the watched slot whose
  // quietest window is kept.
  void SetPointColumn(int32_t Column) { pointColumn_ = Column; }
  int32_t PointColumn() const { return pointColumn_; }
  // The initial -1 matches no slot. Changing the slot keeps the best figures; ResetData clears
  // them.
  void SetWatchedSlot(int32_t Slot) { watchedSlot_ = Slot; }
  int32_t WatchedSlot() const { return watchedSlot_; }
  int32_t BestSpread() const { return bestSpread_; }
  int32_t BestAverage() const { return bestAverage_; }
  double LastStoredValue() const { return lastStoredValue_; }
  bool NegativeAverage() const { return negativeAverage_; }
  uint8_t MaxTempPoints() const { return maxTempPoints_; }
  uint8_t MaxVoltagePoints() const { return maxVoltagePoints_; }

  // Widens the base allowance of IsMeasuredNearNominal for temperatures from 2.5 to 4 degrees.
  bool ThermocoupleModel = false;
  TUnknownPointEvent OnUnknownPoint;

 private:
  const std::vector<int32_t>* ListOfKind(uint8_t Kind, bool Original) const;
  int KindIndex(uint8_t Kind) const;
  bool ValidSlot(int32_t Slot) const { return Slot >= 0 && Slot < kCalChannelSlots; }
  int32_t WindowAverage(const TOneCalibartionData& D);
  const TOneCalPoint* PointInColumn(int32_t Slot, int32_t Column) const;

  TCalibrationDataArr data_;
  std::array<std::vector<int32_t>, 3> nominals_, originals_;
  // Positions of the value 0 in the built-in lists, used for an index outside the list.
  std::array<int32_t, 3> defaultIndex_{4, 2, 3};
  // Four table columns for each kind, at row * 4 + column: thermocouple column 2 is element 6.
  std::array<int32_t, 12> columnNominals_{};
  // Indices into the nominal lists, laid out like columnNominals_. TNominalSettings::DefaultUses
  // flags the same positions.
  std::array<int32_t, 12> defaultColumns_{2, 3, 5, 6, 1, 2, 4, 5, 2, 3, 5, 6};
  int32_t selectedColumn_ = -1;
  double tolTCMed_ = 2.5, tolTCLow_ = 0.5, tolADCLow_ = 10, tolADCMed_ = 20;
  int16_t tolADCMedRaw_ = 0, tolADCLowRaw_ = 0;
  uint8_t maxTempPoints_ = 0, maxVoltagePoints_ = 0;
  int32_t pointColumn_ = 1;
  int32_t watchedSlot_ = -1;
  int32_t bestSpread_ = 2147483647;
  int32_t bestAverage_ = 0;
  double lastStoredValue_ = 0;
  bool negativeAverage_ = false;
};
