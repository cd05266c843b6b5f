// The configuration import on arbitrary database text: the text is loaded as a database and
// imported into a tables folder and a set of controls; afterwards the tables are saved. Nothing
// may crash, and no file may appear anywhere but in the tables folder.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "mainwindow/ConfigDbcImport.h"
#include "vcl/ComCtrls.h"
#include "vcl/StdCtrls.h"

namespace fs = std::filesystem;

namespace {

// <tmp>/fuzz_cfgimp_<pid>/a/b/tables/: names climbing out of the tables folder would land in b,
// a or the root, which are watched.
const std::string& Root() {
  static const std::string dir = [] {
    std::string d =
        fs::temp_directory_path().string() + "/fuzz_cfgimp_" + std::to_string(getpid()) + "/";
    fs::create_directories(d + "a/b/tables");
    return d;
  }();
  return dir;
}

// Every write goes into real controls, as the main window's writer does.
struct TControlsTarget : IConfigImportTarget {
  vcl::TTabSheet* Page = new vcl::TTabSheet(nullptr);
  TControlsTarget() {
    for (const char* n :
         {"ecbADC_ID03", "ecbADC_Rate03", "ecbSR_ADC_0", "ecbHwRange", "ecbEndian", "ecbTCType"}) {
      auto* c = new vcl::TComboBox(Page);
      c->SetName(n);
      c->SetParent(Page);
      c->Items().Add("Range 1");
      c->Items().Add("Intel");
    }
    auto* e = new vcl::TEdit(Page);
    e->SetName("aeIEPE_Sens0");
    e->SetParent(Page);
    auto* b = new vcl::TCheckBox(Page);
    b->SetName("echbADC_Use03");
    b->SetParent(Page);
  }
  ~TControlsTarget() override { Page->Free(); }
  void WriteControl(const std::string&, const std::string& Part,
                    const std::string& Value) override {
    WriteImportedValue(FindControlByNamePart(Page, Part), Part, Value);
  }
  void SetUserName(int32_t, const std::string&) override {}
  void Report(uint8_t, const std::vector<std::string>&) override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string tables = Root() + "a/b/tables/";
  std::error_code ec;
  for (auto& e : fs::directory_iterator(tables, ec)) fs::remove_all(e.path(), ec);

  TConvTableManager m;
  m.Folders.ConvTablesFolder = tables;
  m.SetNodeCount(1);
  TControlsTarget target;
  TConfigImportContext c;
  c.DeviceName = "Pentrel";
  c.FileName = "fuzz.dbc";
  c.Tables = &m;
  c.Target = &target;
  for (uint8_t type : {uint8_t(3), uint8_t(4), uint8_t(5), uint8_t(7), uint8_t(8), uint8_t(10)}) {
    c.ProductType = type;
    TDBCProcess p;
    if (!p.LoadText(std::string(reinterpret_cast<const char*>(data), size), "fuzz.dbc")) continue;
    ImportConfigurationProject(*p.GetProject(0), c);
  }
  m.SaveToFiles(true);

  // Only the folders of the layout may exist outside the tables folder.
  for (auto it = fs::recursive_directory_iterator(Root(), ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    const std::string path = it->path().string();
    if (path.rfind(tables, 0) == 0) {
      if (it->path().parent_path().string() + "/" != tables) std::abort();
      continue;
    }
    if (path + "/" != Root() + "a/" && path + "/" != Root() + "a/b/" && path + "/" != tables)
      std::abort();
  }
  return 0;
}
