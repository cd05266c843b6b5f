// The main window's mode flags and counters: handlers set them, the timers act on them and clear
// them. One record that every unit of the main window shares (the window derives from it), so a
// unit that adds a flag adds it here.
#pragma once

#include <cstdint>

namespace vcl {
class TTabSheet;
}

// Page codes of the main window (set on every page change).
enum TPageCode : uint8_t {
  kPageGeneral = 1,
  kPageAnalog = 2,
  kPageDigital = 3,
  kPageReprogramming = 4,
  kPageCalibration = 5,
  kPageMeasurement = 6,
  kPageManufacturer = 7,
  kPageDAC = 8,
  kPagePulse = 9,
  kPageColwen48Analog = 10,
  kPageAccelerometer = 11,
  kPageSarvik = 12,
  kPageThermoCouples = 13,
};

struct TMainWindowState {
  // connection countdown; after it ended the same counter counts the periodic refreshes
  bool ConnectPending = false;
  int32_t ConnectCountdown = 0;
  bool PeriodicCheck = false;
  bool ReloadAfterReconnect = false;
  bool DeviceLost = false;
  bool BaudScanPending = false;
  bool ScanBaudRateOption = true;
  bool ManualScanRunning = false;
  bool InterfaceActionRunning = false;
  bool BaudChangeWait = false;
  int32_t BaudChangeTicks = 0;
  bool BaudChanged = false;
  vcl::TTabSheet* ReturnPage = nullptr;
  bool RateCheckPending = false;
  bool ClearCalPending = false;
  bool LoadedFilePending = false;
  bool MeasurementRestartPending = false;
  bool ScopeBusy = false;
  bool AddTabRequested = false;
  bool TabAdding = false;
  bool CloseTabRequested = false;
  int32_t CloseTabIndex = -1;
  bool CalibrationRunning = false;
  bool CalibrationMode = false;
  bool CalibrationStateZero = false;
  bool MeasurementRunning = false;
  bool MeasurementStartedOnce = false;
  bool TraceSeen = false;
  uint8_t LossCount = 0;
  bool ReprogrammingRunning = false;
  bool ReprogrammingSession = false;
  bool ReprogrammingStarting = false;
  bool ReprogrammingFinished = false;
  bool AfterReprogramWait = false;
  uint8_t AfterReprogramTicks = 0;
  bool FirmwareImageLoaded = false;
  uint8_t InitialisingCountdown = 0;
  bool CommitCursor = false;
  int32_t CommitCursorTicks = 0;
  bool FirmwareCheckDue = true;
  bool CommitPending = false;
  uint8_t ReadHold = 0;
  bool NodeChangePending = false;
  bool NodeChangeQuiet = false;
  int32_t CheckSkip = 0;
  bool ExportRunning = false;
  bool ImportRunning = false;
  bool FirmwareQueryRunning = false;
  bool ProductCodeEditing = false;
  bool ReadingAll = false;
  bool LoggerPassThru = false;
  bool J2534Interface = false;
  bool UsbBusy = false;
  bool OfferUnderWay = false;
  bool MultiNode = false;
  bool BaudWarningShown = false;
  // tmrSafetyDelay's two counters: calibration ticks (0 to 200) and the tenth-tick counter
  int32_t CalibrationTicks = 0;
  int32_t TenthTick = 0;

  // window life
  bool Creating = true;
  bool Closing = false;
  bool ChannelsModified = false;  // unsaved channel changes
  bool LoadingDefaults = false;
  bool FillingControls = false;
  bool BaudScanRan = false;
  uint8_t PageCode = kPageGeneral;

  // identity and product
  uint8_t ProductType = 0;
  uint8_t LaidOutProductType = 0;
  bool HiddenSignalsPending = false;
  bool LayoutChanging = false;
  bool SkipNextDetection = false;
  uint8_t AdditionalBoard = 0;  // additional sensor board code of the base module
  uint16_t FlashFirmwareNumber = 0;
  bool RangeListsStale = true;
  bool ProductCodeStale = true;
  bool OnlineEvaluationPending = false;
  bool InterfaceWasPresent = false;  // the previous online update found the interface
  bool BitRateReapplied = false;
  bool OnlineMessages = true;

  // factory mode: the MANUFACTURER value of config.ini
  int32_t FactoryLevel = 0;
  bool FactoryMode() const { return FactoryLevel != 0; }
};
