// The conversion-table loaders on arbitrary text: the input is a table file and a per-device
// file; loading must not crash or allocate without bound, and what is loaded is saved and read
// back to the same tables.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "calibration/ConvTableManager.h"

namespace {

const std::string& Folder() {
  static const std::string dir = [] {
    std::string d = std::filesystem::temp_directory_path().string() + "/fuzz_conv_" +
                    std::to_string(getpid()) + "/";
    std::filesystem::create_directories(d + "t");
    return d;
  }();
  return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::string tables = Folder() + "t/";
  std::error_code ec;
  for (auto& e : std::filesystem::directory_iterator(tables, ec))
    std::filesystem::remove_all(e.path(), ec);
  std::ofstream(tables + "T.yct", std::ios::binary) << text;
  std::ofstream(Folder() + "dev.ini", std::ios::binary) << text;

  TConvTableManager m;
  m.Folders.ConvTablesFolder = tables;
  m.LoadFromFiles(false);
  std::vector<std::string> names;
  m.LoadDeviceFile(0, Folder() + "dev.ini", &names);
  for (int s = 0; s < TConvTableManager::kSlots; ++s) m.ConvertValue(s, 1.5);

  m.SaveToFiles(true);
  TConvTableManager back;
  back.Folders = m.Folders;
  back.LoadFromFiles(false);
  if (back.GetTableCount() != m.GetTableCount()) std::abort();
  for (int i = 0; i < m.GetTableCount(); ++i) {
    TConvTableData a, b;
    m.GetTable(i, a);
    back.GetTable(i, b);
    if (a.Name != b.Name || a.Points.size() != b.Points.size()) std::abort();
  }
  return 0;
}
