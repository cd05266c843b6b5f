// A viewer hub for a test: its program folder holds the INI file that points the hub's
// temporary folder into a folder of the test's own.
#pragma once

#include <fstream>
#include <memory>
#include <string>

#include "process.h"
#include "viewer/workspace/Global.h"

inline std::unique_ptr<TfrmGlobal> MakeTestHub(std::string& ProgramDir, std::string& Temp) {
  ProgramDir = orvtest::MakeTempDir("program");
  Temp = orvtest::MakeTempDir("temp") + "/";
  std::ofstream(ProgramDir + "/OrvathTolvane.ini")
      << "[dvCommonSettings]\nTempFolder=" << Temp << "viewer\n";
  return std::unique_ptr<TfrmGlobal>(
      new TfrmGlobal(nullptr, {"", "1.2.3.4", ProgramDir + "/OrvathTolvane"}));
}
