/*
 * Runs a simulated module for the demo and dumps a window's control tree as text. StartDemoModule
 * makes the folder and devices.ini first and the module last, so a folder failure leaves no new
 * module and ProgramFolder unchanged. The module then lives in gDemoModule until StopDemoModule.
 * The dump works independently of it: WriteControlTree lets WriteControl walk the tree into a
 * temporary file, which is then renamed to the target.
 */
#include "start/DemoBus.h"

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <typeinfo>

#include "chart/Chart.h"
#include "sim/SimModule.h"
#include "vcl/ComCtrls.h"
#include "vcl/Grids.h"
#include "vcl/StdCtrls.h"

namespace {

std::unique_ptr<sim::SimModule> gDemoModule;

// Property lines carry depth + 1, the same depth as child controls; the third column ("bounds",
// "panel", "state", "cell", "chart") tells them apart.
void WriteControl(std::ostream& out, vcl::TControl* c, int depth) {
  const char* cls = typeid(*c).name();
  out << depth << '|' << c->Name() << '|' << cls << '|' << (c->Visible() ? 'V' : 'H') << '|'
      << c->Caption() << '\n';
  out << depth + 1 << '|' << c->Name() << ".Bounds|bounds|" << (c->Visible() ? 'V' : 'H') << '|'
      << c->Left() << ' ' << c->Top() << ' ' << c->Width() << ' ' << c->Height() << '\n';
  if (auto* bar = dynamic_cast<vcl::TStatusBar*>(c))
    for (int i = 0; i < bar->Panels().Count(); ++i)
      out << depth + 1 << '|' << c->Name() << ".Panels[" << i << "]|panel|V|"
          << bar->Panels()[i].Text << '\n';
  if (auto* box = dynamic_cast<vcl::TCustomCheckBox*>(c))
    out << depth + 1 << '|' << c->Name() << ".Checked|state|" << (c->Visible() ? 'V' : 'H') << '|'
        << (box->Checked() ? 1 : 0) << '\n';
  // Empty cells are left out, so a missing line means an empty cell.
  if (auto* grid = dynamic_cast<vcl::TStringGrid*>(c))
    for (int r = 0; r < grid->RowCount(); ++r)
      for (int col = 0; col < grid->ColCount(); ++col)
        if (!grid->Cells(col, r).empty())
          out << depth + 1 << '|' << c->Name() << '[' << col << ',' << r << "]|cell|V|"
              << grid->Cells(col, r) << '\n';
  if (auto* chart = dynamic_cast<chart::TCustomChart*>(c)) {
    int lines = 0;  // the curves (point series beside them mark samples)
    for (int i = 0; i < chart->SeriesCount(); ++i)
      lines += dynamic_cast<chart::TFastLineSeries*>(chart->Series(i)) != nullptr;
    out << depth + 1 << '|' << c->Name() << ".Chart|chart|" << (c->Visible() ? 'V' : 'H') << '|'
        << lines << ' ' << chart->BottomAxis().Minimum() << ' ' << chart->BottomAxis().Maximum()
        << '\n';
  }
  // A control that is not a TWinControl has no children and ends the recursion.
  if (auto* w = dynamic_cast<vcl::TWinControl*>(c))
    for (int i = 0; i < w->ControlCount(); ++i) WriteControl(out, w->Controls(i), depth + 1);
}

}  // namespace

bool StartDemoModule(std::string& ProgramFolder, std::string& Error, bool BaseModule) {
  namespace fs = std::filesystem;
  std::error_code ec;
  // The user id keeps the demo folders of several users apart in a shared temporary directory.
  const fs::path root = fs::temp_directory_path(ec) / ("orvath-demo-" + std::to_string(::getuid()));
  const fs::path prog = root / "prog";
  fs::create_directories(prog / "ini", ec);
  if (ec) {
    Error = "cannot make the demo folder " + prog.string() + ": " + ec.message();
    return false;
  }
  // The unnamed stream closes at the end of the statement, so the settings are written out before
  // the module is created.
  std::ofstream(prog / "ini" / "devices.ini")
      << "[Kvaser Leaf Light HS]\nACTIVE=ON\nACTIVE_1=1\nRATE_1=500\n";
  sim::SimModuleConfig config;
  config.channel = "can0";  // the stand-in Leaf's default channel
  config.bitRate = 500000;
  config.serial = BaseModule ? 0x00012345 : 0x12345678;
  config.productCode = BaseModule ? productcodes::kBaseCode : productcodes::kTestCode;
  if (BaseModule) config.revision = {3, 3, 0, 0};
  // Frames every 20 ms, so the adapter's short listen for bus activity always hears one.
  for (sim::GroupSetting& g : config.groups)
    if (g.frame[5] == 0x13) g.frame[5] = 0x22;
  // The config has to be complete here. By the rate code rule 0x22 is 2 x 10^(2 - 1) = 20 ms,
  // where 0x13 meant 1 x 10^(3 - 1) = 100 ms.
  gDemoModule = std::make_unique<sim::SimModule>(config);
  ProgramFolder = prog.string() + "/";
  return true;
}

// Does nothing when no demo was started, so main can call it on each normal exit.
void StopDemoModule() { gDemoModule.reset(); }

void WriteControlTree(vcl::TWinControl* Root, const std::string& FileName) {
  if (!Root) return;
  const std::string temp = FileName + ".part";
  {
    // The inner block closes the stream before the rename, so a reader of FileName does not meet a
    // half-written tree.
    std::ofstream out(temp);
    if (!out) return;
    WriteControl(out, Root, 0);
  }
  std::rename(temp.c_str(), FileName.c_str());
}
