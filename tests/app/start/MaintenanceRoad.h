// A main window on the real driver and diagnostic library, the stand-in CAN library and
// simulated modules on the virtual bus, with the window's maintenance operations installed.
// The tests tick the two timers themselves; every wait runs on the virtual clock.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "DriverFixture.h"
#include "mainwindow/MainForm.h"
#include "mainwindow/MainFormMaintenance.h"
#include "mainwindow/ProgramWindows.h"
#include "PumpFor.h"
#include "process.h"
#include "sim/ProductCodes.h"
#include "sim/SimModule.h"
#include "module/ProgramImports.h"
#include "win/clock.h"
#include "win/hooks.h"
#include "win/shell.h"
#include "vcl/UserInput.h"

class MaintenanceRoad : public ::testing::Test {
 protected:
  // One simulated module per configuration (channel and bit rate set here unless given), then
  // the window created with the Leaf ACTIVE at ProgramRate kbit/s.
  void Start(std::vector<sim::SimModuleConfig> configs, int ProgramRate = 500,
             bool loadAtStart = false) {
    bus = sevriktest::TestChannel();
    vbus::SetHardware("canlib", {sevriktest::Leaf(bus)});
    for (sim::SimModuleConfig& c : configs) {
      c.channel = bus;
      modules.push_back(std::make_unique<sim::SimModule>(c));
    }
    // The spies keep a whole programming run (128 packages of 173 frames).
    auto spyAt = [](uint32_t rate) {
      vbus::PortOptions o;
      o.bitRate = rate;
      o.queueLimit = 1 << 16;
      return o;
    };
    spy = vbus::Attach(bus, spyAt(500000));
    spy250 = vbus::Attach(bus, spyAt(250000));
    spy1000 = vbus::Attach(bus, spyAt(1000000));
    const std::string root = orvtest::MakeTempDir("maintroad") + "/";
    folder = root + "prog/";
    ::mkdir(folder.c_str(), 0755);
    ::mkdir((folder + "ini").c_str(), 0755);
    const std::string out = win::GetProgramFolder() + "/..";
    for (const char* lib : {"Sevrik.so", "Halcomb.so"})
      ASSERT_EQ(::symlink((out + "/" + lib).c_str(), (folder + lib).c_str()), 0);
    ASSERT_EQ(::symlink((std::string(START_FIXTURES) + "/complete/Ambrett.so").c_str(),
                        (folder + "Ambrett.so").c_str()),
              0);
    ASSERT_EQ(
        ::symlink((std::string(START_FIXTURES) + "/" + LintornFixture + "/Lintorn.so").c_str(),
                  (folder + "Lintorn.so").c_str()),
        0);
    std::string error;
    ASSERT_TRUE(BindProgramImports(folder, imports, error)) << error;
    std::ofstream(folder + "ini/devices.ini")
        << "[Kvaser Leaf Light HS]\nACTIVE=ON\nACTIVE_1=1\nRATE_1=" << ProgramRate << "\n";
    win::SetShellExecuteHook([this](const win::ShellExecuteRequest& r) -> intptr_t {
      Opened.push_back(r);
      return 42;
    });
    // Made and started as the program makes its window: construction finished, so a control
    // changed the way a user changes it runs its handler.
    form.reset(vcl::TCustomForm::Create<TfrmMain>(nullptr));
    StartMainWindow(*form, &imports, folder);
    form->tmrSafetyDelay->SetOnTimer(nullptr);
    form->tmrCheckDevices->SetOnTimer(nullptr);
    form->echbLoadData->SetChecked(loadAtStart);
  }
  void TearDown() override {
    form.reset();
    if (imports.Sevrik.CloseDevice) imports.Sevrik.CloseDevice(1);
    spy.reset();
    spy250.reset();
    spy1000.reset();
    modules.clear();
    vbus::ClearHardware("canlib");
    win::SetShellExecuteHook(nullptr);
    EXPECT_EQ(win::PendingMessageBoxAnswers(), 0u) << "a scripted answer was not used";
    win::ClearMessageBoxScript();
  }
  sim::SimModule& module(size_t i = 0) { return *modules.at(i); }
  // The user's click on the toolbar's Load or Commit button of the shown window.
  void ClickLoad() { ClickButton("atbbLoad"); }
  void ClickCommit() { ClickButton("epbCommit"); }
  void ClickButton(const char* name) {
    if (!form->Visible()) form->Show();
    vcl::user::Click(*form->Find<vcl::TControl>(name));
  }
  TMaintenanceOperations& Ops() { return static_cast<TMaintenanceOperations&>(*form->Operations); }
  // The requests the program sent (at any spied rate, in time order) since the last call;
  // RequestRates holds the bit rate of each.
  std::vector<sim::ModuleFrame> Requests() {
    struct Sent {
      int64_t time;
      uint32_t rate;
      sim::ModuleFrame frame;
    };
    std::vector<Sent> all;
    vbus::Frame f;
    const std::pair<vbus::Port*, uint32_t> spies[] = {
        {spy.get(), 500000}, {spy250.get(), 250000}, {spy1000.get(), 1000000}};
    for (auto [p, rate] : spies)
      while (p && p->Receive(f))
        if (f.id == 0x7E5) {
          Sent s{f.timeUs, rate, {}};
          std::copy(f.data, f.data + 8, s.frame.begin());
          all.push_back(s);
        }
    std::stable_sort(all.begin(), all.end(), [](auto& a, auto& b) { return a.time < b.time; });
    std::vector<sim::ModuleFrame> list;
    RequestRates.clear();
    for (const Sent& s : all) {
      list.push_back(s.frame);
      RequestRates.push_back(s.rate);
    }
    return list;
  }
  std::vector<uint32_t> RequestRates;
  std::vector<win::ShellExecuteRequest> Opened;  // documents the program opened
  static std::vector<uint8_t> Codes(const std::vector<sim::ModuleFrame>& frames) {
    std::vector<uint8_t> list;
    for (const sim::ModuleFrame& f : frames) list.push_back(f[0]);
    return list;
  }
  void RunCountdown() {
    for (int tick = 0; tick < 10 && form->ConnectPending; ++tick) {
      form->tmrSafetyDelayTimer(nullptr);
      PumpFor(100);
    }
  }
  // Row of the last status line with that text and kind; 0 when none.
  int FindLine(const std::string& text, uint8_t kind) {
    packs::TAdvStringGrid& g = *form->asgStatusMessages;
    for (int row = form->StatusLineCount(); row >= 1; --row)
      if (g.Cells(3, row) == text && g.GetImageIdx(0, row) == StatusKindIcon(kind)) return row;
    return 0;
  }
  std::string Panel(int i) { return form->StatusBar->Panels()[i].Text; }
  std::vector<std::string> Items(vcl::TStrings& s) {
    std::vector<std::string> v;
    for (int i = 0; i < s.Count(); ++i) v.push_back(s[i]);
    return v;
  }

  std::string LintornFixture = "complete";  // the folder of the Lintorn the window binds
  std::string bus, folder;
  ProgramImports imports;
  std::vector<std::unique_ptr<sim::SimModule>> modules;
  std::unique_ptr<vbus::Port> spy, spy250, spy1000;
  std::unique_ptr<TfrmMain> form;
};

inline sim::SimModuleConfig BaseModule(uint32_t serial, uint8_t node = 1) {
  sim::SimModuleConfig c;
  c.serial = serial;
  c.nodeId = node;
  c.productCode = productcodes::kBaseCode;
  c.revision = {4, 3, 0, 0};
  c.bootBlock = {'B', 0, 5};
  c.flashBlock = {'F', 0, 32};  // the registered firmware file's version: no offer
  return c;
}
