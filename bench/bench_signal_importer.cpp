// The signal importer's source tree over every corpus database: the databases loaded into the
// form, its tree built and then filtered by a filter file of signal names, against a plain read
// of the same files (the reference beside it). Reported: milliseconds per run.
#include <benchmark/benchmark.h>

#include "DbcCorpus.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "vcl/Dialogs.h"
#include "vcl/Forms.h"
#include "viewer/formats/CANMessage.h"
#include "viewer/formats/DBCProcess.h"
#include "viewer/workspace/ImportSignals.h"

namespace {

namespace fs = std::filesystem;

// A filter file naming every fifth signal of the corpus.
std::string FilterFile(const std::vector<std::string>& Files) {
  const std::string path = (fs::temp_directory_path() / "bench_importer_filter.lab").string();
  std::ofstream out(path);
  out << "[Label]\n";
  int n = 0;
  for (const auto& f : Files) {
    TDBCProcess p;
    if (!p.LoadFile(f)) continue;
    const TDBCProject* project = p.GetProject(0);
    for (int m = 0; m < project->GetMessageCount(); ++m)
      for (int s = 0; s < project->GetMessage(m)->GetSignalCount(); ++s)
        if (n++ % 5 == 0) out << project->GetMessage(m)->GetSignal(s)->Name << "\n";
  }
  return path;
}

void BM_ImporterTreeBuiltAndFiltered(benchmark::State& State) {
  const auto files = DbcCorpusFiles();
  if (files.empty()) {
    State.SkipWithError("no corpus");
    return;
  }
  const std::string filter = FilterFile(files);
  int64_t nodes = 0, shown = 0;
  for (auto _ : State) {
    std::unique_ptr<TfrmImportSignals> form(vcl::TCustomForm::Create<TfrmImportSignals>(nullptr));
    form->LoadDbcFiles(files);
    vcl::ScriptDialog(
        [&filter](vcl::TCommonDialog& d) {
          static_cast<vcl::TOpenDialog&>(d).FileName = filter;
          return true;
        },
        "dlgOpenFilter");
    form->actFilterByFile->Execute();
    nodes = form->treeDBC->Items().Count();
    shown = static_cast<int64_t>(form->treeDBC->ShownRows().size());
  }
  State.counters["nodes"] = static_cast<double>(nodes);
  State.counters["shown"] = static_cast<double>(shown);
}
BENCHMARK(BM_ImporterTreeBuiltAndFiltered)->Unit(benchmark::kMillisecond);

// Reference: the same files read by the database reader alone.
void BM_PlainReadOfTheSameFiles(benchmark::State& State) {
  const auto files = DbcCorpusFiles();
  for (auto _ : State)
    for (const auto& f : files) {
      TDBCProcess p;
      benchmark::DoNotOptimize(p.LoadFile(f));
    }
}
BENCHMARK(BM_PlainReadOfTheSameFiles)->Unit(benchmark::kMillisecond);

}  // namespace
