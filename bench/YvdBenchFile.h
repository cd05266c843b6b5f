// A large synthetic logger recording of the YVD benchmarks (one tab, the items' messages taking
// turns), made once in its own temporary folder and opened by a recording reader whose indexes
// and temporary files stay in that folder.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "YvdFixtureWriter.h"
#include "viewer/recording/CUnitDVUtils.h"
#include "viewer/recording/CUnitYVDReader.h"

namespace yvdbench {

namespace fs = std::filesystem;

struct Recording {
  fs::path dir, file;
  int64_t size = 0;
  std::unique_ptr<TYVDReader> reader;
};

// Folder/Name of Items items and about DefaultMb megabytes (the environment variable SizeEnv
// sets another size); written again only when its size does not fit. Aborts when it cannot be
// opened.
inline void Open(Recording& Out, const std::string& Folder, const std::string& Name,
                 const char* SizeEnv, int64_t DefaultMb, int Items) {
  Out.dir = fs::temp_directory_path() / Folder;
  fs::create_directories(Out.dir);
  Out.file = Out.dir / Name;
  const char* mb = std::getenv(SizeEnv);
  const int64_t size = (mb ? std::atoll(mb) : DefaultMb) * 1024 * 1024;
  if (!fs::exists(Out.file) || static_cast<int64_t>(fs::file_size(Out.file)) < size - 4096 ||
      static_cast<int64_t>(fs::file_size(Out.file)) > size + 1024 * 1024) {
    yvdtest::LargeShape shape;
    shape.Items = Items;
    yvdtest::WriteLarge(Out.file.string(), size, 1, shape);
  }
  Out.size = static_cast<int64_t>(fs::file_size(Out.file));
  GetDvUtils()->SetTempFolder(Out.dir.string());
  Out.reader = std::make_unique<TYVDReader>();
  Out.reader->SetIndexFolder((Out.dir / "Indexes").string());
  if (!Out.reader->LoadFile(Out.file.string())) std::abort();
}

}  // namespace yvdbench
