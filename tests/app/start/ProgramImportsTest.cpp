// Binding the four libraries: each missing library or entry point stops the start with a text
// that names it; a complete set binds every import from its own library.
#include "module/ProgramImports.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "process.h"
#include "win/library.h"

namespace {

// A program folder made of links to the real Sevrik and Halcomb and to fixture libraries.
std::string MakeFolder(bool sevrik, bool halcomb, const char* ambrett, const char* lintorn) {
  const std::string dir = orvtest::MakeTempDir("imports");
  const std::string out = win::GetProgramFolder() + "/..";
  auto link = [&](const std::string& from, const char* name) {
    EXPECT_EQ(::symlink(from.c_str(), (dir + "/" + name).c_str()), 0) << from;
  };
  if (sevrik) link(out + "/Sevrik.so", kSevrikFile);
  if (halcomb) link(out + "/Halcomb.so", kHalcombFile);
  if (ambrett) link(std::string(START_FIXTURES) + "/" + ambrett, kAmbrettFile);
  if (lintorn) link(std::string(START_FIXTURES) + "/" + lintorn, kLintornFile);
  return dir;
}

TEST(ProgramImports, EachMissingPieceIsNamed) {
  const struct {
    bool sevrik, halcomb;
    const char* ambrett;
    const char* lintorn;
    const char* named;
  } cases[] = {
      {false, true, "complete/Ambrett.so", "complete/Lintorn.so", "Sevrik.so: library not loaded"},
      {true, false, "complete/Ambrett.so", "complete/Lintorn.so", "Halcomb.so: library not loaded"},
      {true, true, nullptr, "complete/Lintorn.so", "Ambrett.so: library not loaded"},
      {true, true, "complete/Ambrett.so", nullptr, "Lintorn.so: library not loaded"},
      {true, true, "complete/Ambrett.so", "short/Lintorn.so", "CloseOstrel16Driver"},
      // A library in the wrong place lacks the names of the one it stands for.
      {true, true, "short/Lintorn.so", "complete/Lintorn.so", "DeviceIsReady"},
  };
  for (const auto& c : cases) {
    ProgramImports imports;
    std::string error;
    EXPECT_FALSE(
        BindProgramImports(MakeFolder(c.sevrik, c.halcomb, c.ambrett, c.lintorn), imports, error));
    EXPECT_NE(error.find(c.named), std::string::npos) << error;
  }
}

TEST(ProgramImports, CompleteSetBindsEveryImport) {
  ProgramImports imports;
  std::string error;
  ASSERT_TRUE(BindProgramImports(
      MakeFolder(true, true, "complete/Ambrett.so", "complete/Lintorn.so"), imports, error))
      << error;
  EXPECT_TRUE(error.empty());
  const void* const all[] = {
      reinterpret_cast<void*>(imports.Sevrik.DR_Init_Device),
      reinterpret_cast<void*>(imports.Sevrik.CloseDevice),
      reinterpret_cast<void*>(imports.Sevrik.ReadSimpleMessageFromCANChannel),
      reinterpret_cast<void*>(imports.Halcomb.SendCallBackToQuenby),
      reinterpret_cast<void*>(imports.Halcomb.StopCanTraceLog),
      reinterpret_cast<void*>(imports.Ambrett.CloseDevice),
      reinterpret_cast<void*>(imports.Ambrett.ReflashStatusCallBack),
      reinterpret_cast<void*>(imports.Lintorn.Ostrel16_CMMD),
      reinterpret_cast<void*>(imports.Lintorn.CloseOstrel16Driver),
  };
  for (const void* p : all) EXPECT_NE(p, nullptr);
  // Sevrik and Ambrett both export CloseDevice: each import comes from its own library.
  EXPECT_NE(reinterpret_cast<void*>(imports.Sevrik.CloseDevice),
            reinterpret_cast<void*>(imports.Ambrett.CloseDevice));
  uint8_t status = 0xAA;
  imports.Lintorn.GetUSBStatus(&status);
  EXPECT_EQ(status, 0) << "no module attached";
  uint8_t connected[16] = {};
  EXPECT_EQ(imports.Ambrett.GetConnected(connected), 7) << "no logger attached";
}

}  // namespace
