// Scope templates on arbitrary file bytes: each input is read as a .yst file by the note codec
// and applied to a scope frame (settings, tab windows, panels, notes).
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "FuzzSeeds.h"
#include "viewer/recording/CUnitDVUtils.h"
#include "viewer/scope/ScopeMdfSet.h"
#include "viewer/scope/ScopeTemplate.h"
#include "viewer/scope/dvFrameScope.h"

namespace {

// Puts the process number before the extension, so parallel fuzzers each work on their own file.
std::string InputPath(const char* Ext) {
  const char* tmp = std::getenv("TMPDIR");
  return std::string(tmp != nullptr ? tmp : "/tmp") + "/fuzz_scope_template_" +
         std::to_string(getpid()) + Ext;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  GetDvUtils()->ErrorsEnabled = false;
  GetDvUtils()->WarningsEnabled = false;
  // The notes section has two entries at the same position, the second marked #1, and a third
  // whose key breaks off before its closing bracket.
  AddSeedCorpus(
      argc, argv, "fuzz_scope_template.corpus",
      {"[ScopeSettings]\r\nFileFormat=OrvathScopeTemplate\r\nSeparateMode=1\r\nShowCursors=1\r\n"
       "Cursor1=1.5\r\nCursor2=2\r\nScopeTab0Time0=0\r\nScopeTab0Time1=5\r\n"
       "ItemListActiveAxisGroup=7\r\nFileListVisible=1\r\nItemListVisible=0\r\n"
       "[Item0]\r\nName=Speed\r\nLineStyle=9\r\nLineWidth=0\r\n"
       "[Notes]\r\nHexX(000000000000F83F) HexY(00000000000000C0)=a\\eqb\\nc\r\n"
       "HexX(000000000000F83F) HexY(00000000000000C0)#1=two\r\nHexX(0000) HexY(00=short\r\n"});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  static const std::string path = InputPath(".yst");
  // The stream is a temporary and closes at the end of this statement, so the file is complete
  // before it is read below.
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(Data), static_cast<std::streamsize>(Size));
  {
    // The notes are read on their own first, so the codec runs on every input whatever
    // LoadTemplate makes of the file. The block ends the ini object before the frame opens the
    // same path.
    vcl::TMemIniFile ini(path);
    for (const TTemplateNote& n : ReadTemplateNotes(ini)) (void)n.Text.size();
  }
  // The frame is built once and never deleted. Each template is therefore applied on top of what
  // earlier inputs left in it. All four signal sets are handed over before the first LoadTemplate,
  // and none of them is given a file.
  static TdvFrameScope* frame = [] {
    auto* f = new TdvFrameScope(nullptr);
    f->SetMdfSignalSet(std::make_unique<TScopeMdfSet>(nullptr));
    f->SetYvdSignalSet(std::make_unique<TScopeEmptyYvdSet>());
    f->SetCsSignalSet(std::make_unique<TScopeEmptyCsSet>());
    f->SetPinSignalSet(std::make_unique<TScopeEmptyPinSet>());
    return f;
  }();
  frame->LoadTemplate(path);
  return 0;
}
