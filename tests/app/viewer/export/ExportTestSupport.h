// Shared fixture of the export tests: a temporary folder, point-cache files written from
// tables, the messages the converter shows, and a YVD source that hands out point-cache files
// per tab as an extraction would.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "process.h"
#include "vcl/Dialogs.h"
#include "vcl/Forms.h"
#include "viewer/export/Progress.h"
#include "viewer/export/RecordingConverter.h"
#include "viewer/recording/CUnitDVUtils.h"

namespace exporttest {

struct Series {
  std::vector<double> T, V;
};

// A point-cache file of (time, value) records.
inline std::string WriteYdd(const std::string& Path, const Series& S) {
  std::ofstream f(Path, std::ios::binary);
  for (size_t i = 0; i < S.T.size(); ++i) {
    f.write(reinterpret_cast<const char*>(&S.T[i]), 8);
    f.write(reinterpret_cast<const char*>(&S.V[i]), 8);
  }
  return Path;
}

// Packed GPS position bytes: degrees, minutes (bit 7 negative), hundredths and ten-thousandths
// of minutes, latitude then longitude.
inline double GpsBits(double Lat, double Lon) {
  uint8_t b[8];
  const auto put = [](uint8_t* d, double Deg) {
    const bool neg = Deg < 0;
    Deg = std::fabs(Deg);
    const int deg = static_cast<int>(Deg);
    const double minutes = (Deg - deg) * 60;
    const int m = static_cast<int>(minutes);
    const int frac = static_cast<int>(std::lround((minutes - m) * 10000));
    d[0] = static_cast<uint8_t>(deg);
    d[1] = static_cast<uint8_t>(m | (neg ? 0x80 : 0));
    d[2] = static_cast<uint8_t>(frac / 100);
    d[3] = static_cast<uint8_t>(frac % 100);
  };
  put(b, Lat);
  put(b + 4, Lon);
  double v;
  std::memcpy(&v, b, 8);
  return v;
}

struct Channel {
  std::string Name, Unit;
  Series S;
  bool Gps = false;
  uint32_t MessageKey = 0;
};

// Tabs of channels; every extraction writes fresh copies, as the real one does.
class FakeYvd : public TYvdExportSource {
 public:
  explicit FakeYvd(std::string Dir) : FDir(std::move(Dir)) {}
  std::vector<std::vector<Channel>> Tabs;
  bool Gps = false;
  int Extractions = 0;

  std::vector<uint16_t> GetItemHandles() const override {
    std::vector<uint16_t> h;
    if (!Tabs.empty())
      for (size_t i = 0; i < Tabs[0].size(); ++i) h.push_back(static_cast<uint16_t>(i + 1));
    return h;
  }
  bool HasGpsPosition() const override { return Gps; }
  int32_t GetTabCount() const override { return static_cast<int32_t>(Tabs.size()); }
  bool HasDataForHandles(int32_t Tab, int32_t MinCount,
                         const std::vector<uint16_t>&) const override {
    for (auto& c : Tabs[static_cast<size_t>(Tab)])
      if (static_cast<int32_t>(c.S.T.size()) >= std::max(MinCount, 1)) return true;
    return false;
  }
  double GetTabStartDateTime(int32_t) const override { return 43831.0; }  // 2020-01-01
  bool UsesTickScaling() const override { return false; }
  bool ExtractToCacheFiles(const TdvExportExtractSettings& S,
                           std::vector<TyddExtractedFile>& Files) override {
    ++Extractions;
    for (auto& c : Tabs[static_cast<size_t>(S.Tab)]) {
      TyddExtractedFile f;
      f.FileName = WriteYdd(FDir + "/x" + std::to_string(FCount++) + ".ydd", c.S);
      f.Name = c.Name;
      f.Unit = c.Unit;
      f.IsGps = c.Gps;
      f.MessageKey = c.MessageKey;
      Files.push_back(f);
    }
    return true;
  }

 private:
  std::string FDir;
  int FCount = 0;
};

// The progress windows of the screen's forms, as the widgetset finds them.
inline std::vector<vcl::TCustomForm*> ProgressForms() {
  std::vector<vcl::TCustomForm*> found;
  for (int i = 0; i < vcl::Screen->FormCount(); ++i)
    if (vcl::Screen->Forms(i)->Name() == "frmProgress") found.push_back(vcl::Screen->Forms(i));
  return found;
}

// A main form for an export's progress window to disable, put back at the end.
class MainFormScope {
 public:
  MainFormScope() : FPrevious(vcl::Application->MainForm()) {
    vcl::Application->SetMainForm(&Form);
  }
  ~MainFormScope() { vcl::Application->SetMainForm(FPrevious); }
  vcl::TForm Form{nullptr};

 private:
  vcl::TCustomForm* FPrevious;
};

// What the widgetset's process hook finds of the screen's progress window each time an export
// services the message queue: its captions in turn, whether it showed (the main form disabled
// meanwhile), and whether it was the current progress window, owned by the main form.
class ProgressWatch {
 public:
  explicit ProgressWatch(MainFormScope& Main) {
    FPrevious = vcl::SetProcessEventsHook([this, &Main] {
      const auto forms = ProgressForms();
      if (forms.size() != 1) return;
      vcl::TCustomForm* f = forms.front();
      if (Captions.empty() || Captions.back() != f->Caption()) Captions.push_back(f->Caption());
      Current = Current && CurrentProgressWindow == f && f->Owner() == &Main.Form;
      if (f->Visible()) {
        Shown = true;
        OwnerDisabled = OwnerDisabled && !Main.Form.Enabled();
      }
    });
  }
  ~ProgressWatch() { vcl::SetProcessEventsHook(FPrevious); }
  ProgressWatch(const ProgressWatch&) = delete;
  ProgressWatch& operator=(const ProgressWatch&) = delete;
  void Clear() {
    Captions.clear();
    Shown = false;
    Current = OwnerDisabled = true;
  }
  std::vector<std::string> Captions;
  bool Shown = false, Current = true, OwnerDisabled = true;

 private:
  vcl::TMessageLoopHook FPrevious;
};

// The export's progress window showed as the current one with the main form disabled, and is
// gone at the end with the main form enabled again.
inline void ExpectShownAndClosed(const ProgressWatch& Seen, const MainFormScope& Main) {
  EXPECT_TRUE(Seen.Shown);
  EXPECT_TRUE(Seen.Current);
  EXPECT_TRUE(Seen.OwnerDisabled);
  EXPECT_TRUE(ProgressForms().empty());
  EXPECT_EQ(CurrentProgressWindow, nullptr);
  EXPECT_TRUE(Main.Form.Enabled());
}

class ExportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Dir = orvtest::MakeTempDir("export");
    GetDvUtils()->SetTempFolder(Dir + "/tmp");
    FPrevious =
        vcl::SetMessageDlgRoutine([this](const vcl::String& Msg, vcl::TMsgDlgType,
                                         vcl::TMsgDlgButtons, int, int, int, const vcl::String&) {
          Messages.push_back(Msg);
          return static_cast<int>(vcl::mrOk);
        });
    Conv.OnReadHubSettings = [this](TConverterHubSettings& S) { S = Hub; };
  }
  void TearDown() override { vcl::SetMessageDlgRoutine(FPrevious); }

  static std::string Read(const std::string& Path) {
    std::ifstream f(Path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
  }
  uint8_t Export(FakeYvd& Y, const std::string& Name, uint8_t Format, int32_t Tab = -1) {
    return Conv.ExportToFile(Dir + "/" + Name, Format, nullptr, &Y, nullptr, nullptr, Tab, false,
                             true);
  }
  static bool Exists(const std::string& Path) { return std::ifstream(Path).good(); }
  bool HasMessage(const std::string& Part) const {
    for (auto& m : Messages)
      if (m.find(Part) != std::string::npos) return true;
    return false;
  }
  // Runs a Python check (Debian's interpreter) on File; its stdout is returned, "" on failure.
  std::string Python(const std::string& Script, const std::string& Arg) {
    const std::string py = Dir + "/check.py";
    std::ofstream(py) << Script;
    return Run("/usr/bin/python3 " + py + " '" + Arg + "'");
  }
  // Runs a shell command; its output (stdout and stderr), prefixed "FAILED: " when it failed.
  static std::string Run(const std::string& Cmd) {
    std::string out;
    if (FILE* p = popen((Cmd + " 2>&1").c_str(), "r")) {
      char buf[4096];
      size_t n;
      while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
      if (pclose(p) != 0) out = "FAILED: " + out;
    }
    return out;
  }

  std::string Dir;
  std::vector<std::string> Messages;
  TConverterHubSettings Hub;
  TRecordingConverter Conv{nullptr};

 private:
  vcl::TMessageDlgRoutine FPrevious;
};

}  // namespace exporttest
