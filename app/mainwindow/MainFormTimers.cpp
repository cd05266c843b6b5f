// The main window's three timers: the deferred-action timer (one step per 100 ms tick), the
// device check (once a second) and the thermocouple module's USB poll (every 20 ms).
#include <cstring>

#include "mainwindow/MainForm.h"
#include "packs/AdvEdit.h"
#include "sim/ProductCodes.h"

// Handlers leave requests as flags in the shared window state, and the deferred timer carries them
// out. That timer stops itself on entry, and a step that needs another tick turns it on again. The
// device check holds back while flags show that a connection, download, calibration or similar job
// is under way; otherwise it inquires the module, refreshes the online state and may start a new
// countdown. The USB poll turns module records into trace frames and passes them to
// FeedTraceFrame, the same path the CAN trace takes.
void TfrmMain::StartCanTrace(bool Start) {
  // The request is recorded even if there is no interface or selected device to pass it to.
  TraceRequests.push_back(Start);
  const TDeviceRec* d = GetDeviceRec();
  if (InterfaceManager && d) InterfaceManager->StartCanTrace(Start, *d, false);
}

// Channels and device states are refreshed before the record is read, so the result reflects the
// current state. With WantInUse the state must be exactly 2; otherwise any nonzero state will do.
// Without a valid device the two adapter flags keep their former values.
bool TfrmMain::RefreshInterfaceState(bool WantInUse) {
  if (InterfaceManager) {
    InterfaceManager->QueryAdapterChannels(AdapterSettings, Devices);
    InterfaceManager->UpdateDeviceStates(AdapterSettings, Devices);
  }
  UpdateOnlineState(!CalibrationMode || InterfaceActionRunning, 3);
  const TDeviceRec* d = GetDeviceRec();
  if (!d || d->DeviceIndex < 0) return false;
  LoggerPassThru = d->AdapterType == orv::kAdapterLoggerPassThru;
  J2534Interface = d->AdapterType == orv::kAdapterJ2534;
  SetStatusLogEnabled(true);
  return WantInUse ? d->State == 2 : d->State != 0;
}

// Rebuilds the tabs from the scope list and puts "+" behind them. With three logs they sit at 0 to
// 2 and "+" at 3, which is why atsScopeChange recognises it by an index equal to the count.
void TfrmMain::UpdateScopeTabs() {
  if (!FrameScopeList || FrameScopeList->ShowTabs() || !atsScope) return;
  const int count = FrameScopeList->GetCount();
  vcl::TStringList& tabs = atsScope->Tabs();
  tabs.Clear();
  for (int i = 0; i < count; ++i) {
    const std::string caption = FrameScopeList->Caption(i);
    tabs.Add(caption.empty() ? "Start New Log" : caption);
  }
  tabs.Add("+");  // the "add" tab
  if (CurrentScopeTab >= count) CurrentScopeTab = count - 1;
  atsScope->SetTabIndex(CurrentScopeTab);
  // The same limit of ten as in actTabAddExecute; change both together.
  const bool canAdd = count < 10;
  if (actTabAdd) actTabAdd->SetEnabled(canAdd);
  if (actSCNewLog) actSCNewLog->SetEnabled(canAdd);
  AddTabImageIndex = canAdd ? 17 : 18;
}

void TfrmMain::actTabAddExecute(vcl::TObject*) {
  // An Add while one is under way only keeps the deferred timer going: two clicks, one tab.
  if (TabAdding) {
    tmrSafetyDelay->SetInterval(100);
    tmrSafetyDelay->SetEnabled(true);
    return;
  }
  if (!FrameScopeList || FrameScopeList->GetCount() >= 10) return;
  // While this is set, further add requests from here or atsScopeChange start no second tab; the
  // deferred timer clears it once a tick gets past the tab steps.
  TabAdding = true;
  // The new log starts with the channels of the tab that takes the live signals.
  const bool keepsSignals = !FrameScopeList->ActiveSlots().empty();
  FrameScopeList->AddTab();
  CurrentScopeTab = PreviousScopeTab = FrameScopeList->GetCount() - 1;
  UpdateScopeTabs();
  if (keepsSignals) RemoveHiddenChannelSignals(true);
  // Makes the next tick do nothing but clear this flag and re-arm, so TabAdding lasts until the
  // tick after that.
  ScopeBusy = true;
  tmrSafetyDelay->SetInterval(100);
  tmrSafetyDelay->SetEnabled(true);
}

bool TfrmMain::ScopeTabCanClose() const { return !CloseTabRequested; }

void TfrmMain::atsScopeChange(vcl::TObject*) {
  if (!atsScope || !FrameScopeList) return;
  const int index = atsScope->TabIndex();
  if (index == FrameScopeList->GetCount()) {
    // The "add" tab: a new tab on the next tick, unless one is being added.
    if (!TabAdding && !AddTabRequested) {
      AddTabRequested = true;
      tmrSafetyDelay->SetEnabled(true);
    }
    // CurrentScopeTab and PreviousScopeTab stay on the last real tab, so the timer knows where to
    // return.
    return;
  }
  if (index >= 0) CurrentScopeTab = PreviousScopeTab = index;
}

// Just records the request; the tab is removed on the next tick, and ScopeTabCanClose refuses
// further closes until then.
void TfrmMain::ScopeTabClose(int32_t Index) {
  if (!FrameScopeList || Index < 0 || Index >= FrameScopeList->GetCount()) return;
  CloseTabRequested = true;
  CloseTabIndex = Index;
  tmrSafetyDelay->SetEnabled(true);
}

// The order of the steps matters: an add, a busy scope or a close uses up the whole tick and
// returns, so the connection, baud rate, download, calibration and measurement steps run on ticks
// without tab work.
void TfrmMain::tmrSafetyDelayTimer(vcl::TObject*) {
  // Stopped first so that no further tick comes in while a long step is working.
  tmrSafetyDelay->SetEnabled(false);
  tmrSafetyDelay->SetInterval(100);
  // 1: the "add" tab is no place to stay
  if (!AddTabRequested && !TabAdding && atsScope && FrameScopeList &&
      atsScope->TabIndex() == FrameScopeList->GetCount()) {
    CurrentScopeTab = PreviousScopeTab;
    atsScope->SetTabIndex(PreviousScopeTab);
  }
  if (AddTabRequested) {
    AddTabRequested = false;
    actTabAddExecute(this);
    return;
  }
  if (ScopeBusy) {
    ScopeBusy = false;
    tmrSafetyDelay->SetEnabled(true);
    return;
  }
  if (CloseTabRequested) {
    // The index is checked again because the list may have changed since the request, and the last
    // remaining log is not closed.
    if (FrameScopeList && CloseTabIndex >= 0 && CloseTabIndex < FrameScopeList->GetCount() &&
        FrameScopeList->GetCount() > 1) {
      FrameScopeList->CloseTab(CloseTabIndex);
      // Keeps the same log selected when an earlier one goes: with tab 2 current, closing tab 1
      // makes it tab 1, while closing tab 3 changes nothing.
      if (CurrentScopeTab >= CloseTabIndex && CurrentScopeTab > 0) --CurrentScopeTab;
      PreviousScopeTab = CurrentScopeTab;
    }
    UpdateScopeTabs();
    // Cleared after the rebuild, so no other close is accepted while the tabs are being refilled.
    CloseTabRequested = false;
    return;
  }
  ManualScanRunning = false;
  InterfaceActionRunning = false;
  if (ReloadAfterReconnect) {
    if (PageCode != kPageReprogramming) Ops().ReadAllParameters(true);
    // Cleared after the read, because the device check stays back as long as it is set.
    ReloadAfterReconnect = false;
  }
  LoadedFilePending = false;
  // A scan waits for a running countdown, whose end makes its own scan decision and drops this
  // request.
  if (BaudScanPending && !ConnectPending) {
    BaudScanPending = false;
    if (ScanBaudRateOption) Ops().ScanBaudRate();
  }
  if (ClearCalPending) ClearCalPending = false;
  if (ConnectPending) {
    if (!IsUSBDriverMode() && ConnectCountdown == 10) StartCanTrace(true);
    // Started at 10, the countdown ends on the tenth tick, about one second later; the trace
    // switched on at 10 is switched off at the end unless calibration is on.
    --ConnectCountdown;
    if (ConnectCountdown > 0) {
      tmrSafetyDelay->SetEnabled(true);
    } else {
      ConnectPending = false;
      if (ScanBaudRateOption && InquireFirmwareVersion(true, true) == -1) Ops().ScanBaudRate();
      if (!IsUSBDriverMode() && !CalibrationMode) StartCanTrace(false);
      // A countdown started by the device check sets PeriodicCheck, so it tests the connection
      // without reading all parameters again.
      if (echbLoadData->Checked() && AllNodeIDsValid() && !PeriodicCheck)
        Ops().ReadAllParameters(false);
      BaudScanPending = false;
    }
  }
  if (BaudChangeWait) {
    --BaudChangeTicks;
    // Repeated on each waiting tick, so Commit stays disabled even if other code enabled it
    // meanwhile.
    actCommit->SetEnabled(false);
    if (BaudChangeTicks > 0) {
      tmrSafetyDelay->SetEnabled(true);
    } else {
      BaudChangeWait = false;
      etsDevice->SetEnabled(true);
      actCommit->SetEnabled(FactoryMode());
      if (BaudChanged) {
        AddStatusText("Changing the baud rate is done.", kStatusDone);
        // On USB the flag stays set, and the device check clears it when its inquiry returns 2.
        if (!IsUSBDriverMode()) BaudChanged = false;
        // Switched off after the "done" line, since AddStatusMessage drops everything while the
        // log is off; this keeps the messages of the interface restart out of the grid.
        SetStatusLogEnabled(false);
      }
      InitSelectedInterface();
      SetStatusLogEnabled(true);
      if (ReturnPage) apcMain->SetActivePage(ReturnPage);
      RateCheckPending = false;
    }
  }
  if (ReprogrammingRunning) Ops().SendNextPackage();
  TabAdding = false;
  if (CalibrationRunning || CalibrationMode) {
    if (!CalibrationRunning && ++CalibrationTicks > 200) CalibrationTicks = 0;
    // At 100 ms per tick the module is asked about once a second; the measurement step uses the
    // same counter.
    if (++TenthTick >= 10) {
      TenthTick = 0;
      const int32_t r = InquireFirmwareVersion(false, true);
      if (r == -1)
        UpdateOnlineState(false, 3);
      else if (r == 0)
        CalibrationStateZero = true;
    }
    tmrSafetyDelay->SetEnabled(true);
  }
  if (MeasurementRunning) {
    if (!AllNodeIDsValid()) return;
    ShowMeasurementValues();
    if (++TenthTick >= 10) {
      TenthTick = 0;
      uint8_t code = 1;
      const int32_t r = InquireFirmwareVersion(false, true);
      if (r == -1) {
        // With this adapter, one or two missed answers are tolerated: the first two give code 2
        // and the third gives 1, unless the device already counts as lost. An inquiry result of 0
        // starts the count again.
        if (LoggerPassThru) {
          ++LossCount;
          code = LossCount >= 3 ? 1 : (DeviceLost ? 1 : 2);
        }
      } else if (r == 0) {
        LossCount = 0;
        code = 2;
      }
      OfferUnderWay = true;
      UpdateOnlineState(false, code);
    }
    tmrSafetyDelay->SetEnabled(true);
  }
  if (MeasurementRestartPending) {
    // Measurement on again without reading the module's channel settings anew.
    if (MeasurementModeHook)
      MeasurementModeHook(true);
    else
      MeasurementRunning = true;
    MeasurementRestartPending = false;
  }
}

// Copies the conversion manager's latest values into the measurement page; nothing is computed
// here.
void TfrmMain::ShowMeasurementValues() {
  if (!ConvTableManager) return;
  const mainmgr::TConvTableManager& m = *ConvTableManager;
  Find<vcl::TLabel>("lUniitsConversion")->SetCaption(m.ConvertedUnits);
  Find<vcl::TLabel>("lUnitsMeasure")->SetCaption(m.MeasuredUnits);
  Find<packs::TAdvEdit>("aeValMeasure")->SetFloatValue(m.Measured);
  auto* converted = Find<packs::TAdvEdit>("aeValConversion");
  converted->SetFloatValue(m.Converted);
  for (int i = 0; i < 3; ++i)
    Find<packs::TAdvEdit>("aeValMeasure" + std::to_string(i + 1))->SetFloatValue(m.Values[i]);
  auto* ranged = Find<vcl::TLabel>("lRanged");
  ranged->SetVisible(m.HasRange);
  // Without a range the colour shows whether a conversion applies: black for kind 0, green
  // otherwise. A range overrides that with green or red for both the value and its label.
  vcl::TColor colour = m.ConversionKind == 0 ? vcl::clBlack : vcl::clGreen;
  if (m.HasRange) {
    colour = m.InRange ? vcl::clGreen : vcl::clRed;
    ranged->SetCaption(m.InRange ? "in range" : "out of range");
    ranged->Font().SetColor(colour);
  }
  converted->Font().SetColor(colour);
}

void TfrmMain::tmrCheckDevicesTimer(vcl::TObject*) {
  // The reload is done by the deferred timer, so that timer is started again if it has stopped.
  if (ReloadAfterReconnect && !tmrSafetyDelay->Enabled()) tmrSafetyDelay->SetEnabled(true);
  if (CheckSkip >= 1) {
    --CheckSkip;
    return;
  }
  if (InitialisingCountdown > 0) SetDeviceInitializing(--InitialisingCountdown);
  if (CalibrationMode) {
    Ops().UpdateBusStatistics();
    UpdateOnlineState(false, 3);
  }
  // In calibration mode a set CalibrationStateZero bypasses this block, so the pass can reach the
  // refresh near the end that clears it.
  if (!(CalibrationMode && CalibrationStateZero)) {
    if (CommitCursor && --CommitCursorTicks <= 0) CommitCursor = false;
    // OnCanTrace sets TraceSeen on its first accepted frames; until then the trace is requested
    // again on each pass that gets here.
    if (MeasurementRunning && !IsUSBDriverMode() && !TraceSeen) StartCanTrace(true);
    // These states use the bus or the module themselves, or wait for the user, and an inquiry in
    // between would disturb them. A new long-running mode needs its flag here too. Measurement
    // lets the check continue just on its own page.
    if (ConnectPending || ExportRunning || ReprogrammingSession || ReprogrammingRunning ||
        FirmwareImageLoaded || Creating || ReadingAll || CalibrationRunning || CalibrationMode ||
        (MeasurementRunning && PageCode != kPageMeasurement) || BaudChangeWait ||
        BaudWarningShown || ReloadAfterReconnect || ImportRunning || FirmwareQueryRunning ||
        ProductCodeEditing || InitialisingCountdown > 0)
      return;
  }
  // The bus statistics read the adapter channels' presence and whether the bus is active.
  if (InterfaceManager) InterfaceManager->QueryAdapterChannels(AdapterSettings, Devices);
  Ops().UpdateBusStatistics();
  // A thermocouple module on USB takes over from the CAN interface (and gives it back when it
  // goes); the General page shows which of the two is in use.
  CheckUsbInterface();
  ShowInterfacePicture();
  const int32_t r = InquireFirmwareVersion(true, false);
  if (r == 2) {
    // After a baud rate change this result uses up that flag and leaves the reprogramming flags
    // alone.
    if (BaudChanged)
      BaudChanged = false;
    else
      ReprogrammingSession = ReprogrammingRunning = false;
  }
  if (ReprogrammingFinished) {
    InitSelectedInterface();
    ReprogrammingSession = ReprogrammingRunning = false;
    ReprogrammingFinished = false;
  }
  if (AfterReprogramWait) {
    // A value of 3 makes two passes return here and the third go on; 0 goes on at once.
    if (AfterReprogramTicks > 0 && --AfterReprogramTicks > 0) return;
    AfterReprogramWait = false;
    Ops().RefreshFunctionLists();
    return;
  }
  if (InterfaceManager) InterfaceManager->UpdateDeviceStates(AdapterSettings, Devices);
  if (CommitPending) {
    Ops().CommitClick();
    actCommit->SetEnabled(true);
    CommitPending = false;
  }
  if (r == -1) {
    FirmwareCheckDue = false;
  } else {
    if (FirmwareCheckDue) {
      FirmwareCheckDue = false;
      Ops().OfferFirmwareUpdate();
      // The offer may have started a download session, and the remaining steps must not use the
      // bus then.
      if (ReprogrammingSession) return;
    }
    RefreshNodeProductTypes(true);
  }
  // Outside a countdown the counter runs upwards: from 0, the tenth pass to get here starts a
  // periodic countdown.
  if (++ConnectCountdown >= 10) {
    PeriodicCheck = true;
    StartConnectCountdown();
  }
  if (NodeChangePending) {
    if (NodeChangeQuiet) SetStatusLogEnabled(false);
    Ops().RefreshFunctionLists();
    Ops().ReadAllParameters(true);
    // Cleared after the reads, since OnCanTrace discards frames while it is set and so keeps the
    // former node's traffic out.
    NodeChangePending = false;
    if (!DeviceLost) {
      OfferUnderWay = true;
      UpdateOnlineState(true, 3);
    }
    OfferUnderWay = false;
    // The next four ticks of this timer return at the top, which gives the new node time to
    // settle.
    CheckSkip = 4;
    SetStatusLogEnabled(true);
    NodeChangeQuiet = false;
    return;
  }
  if (ReadHold > 0) {
    --ReadHold;
    OfferUnderWay = false;
    return;
  }
  if (CalibrationStateZero) {
    RefreshNodeProductTypes(false);
    InquireFirmwareVersion(true, false);
    CalibrationStateZero = false;
  }
  // A pending reload goes first; the online state is updated on a later pass.
  if (ReloadAfterReconnect)
    tmrSafetyDelay->SetEnabled(true);
  else
    UpdateOnlineState(true, 3);
  if (auto* b = Find<vcl::TControl>("agbSVShowSignals"))
    b->SetVisible(WindowState == vcl::wsNormal);
  OfferUnderWay = false;
}

void TfrmMain::tmrUSBDriverTimer(vcl::TObject*) {
  tmrUSBDriver->SetEnabled(false);
  if (Libraries && Libraries->Lintorn.GetLintornMessages) {
    uint16_t count = 0;
    std::vector<ModuleMessageRecord> records(256);
    Libraries->Lintorn.GetLintornMessages(&count, records.data());
    // The reported count is also limited by the buffer, so no more than 256 records are read from
    // it.
    for (uint16_t i = 0; i < count && i < records.size(); ++i) {
      TraceFrameRecord f{};
      f.Id = records[i].canId;
      f.TimeMs = records[i].timeStamp;
      std::memcpy(f.Data, records[i].data, 8);
      f.Length = 8;
      f.StandardId = 1;
      FeedTraceFrame(f);
    }
  }
  // Polling resumes after the whole batch is handled, so batches do not overlap.
  tmrUSBDriver->SetEnabled(true);
}
