// The container reader on arbitrary file bytes; what it loads is written back and read again.
// Seeded with containers the writer makes.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "FuzzSeeds.h"
#include "viewer/formats/CCSReader.h"
#include "viewer/formats/CCSWriter.h"
#include "viewer/formats/CSFormula.h"

namespace {

// Writes each input to a file, loads it as a container, evaluates each signal once and saves the
// set as text, which replaces the file for a second reader. The seeds go the other way: a reader's
// default root is filled with conversions and signals, and the writer turns them into text. The
// scratch folder carries the process ID, so fuzz processes running side by side do not overwrite
// each other's input.
std::filesystem::path WorkDir() {
  const char* tmp = std::getenv("TMPDIR");
  std::filesystem::path dir = std::filesystem::path(tmp != nullptr ? tmp : "/tmp") /
                              ("fuzz_ccs_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  return dir;
}

// A container with every conversion and signal kind, written by the writer.
std::string WrittenSeed(int Variant) {
  TCCSReader reader(nullptr);
  TcsRoot* root = reader.GetDefaultRoot();
  TcsSignalSet set(&reader);
  auto* lin = new TcsConversionLinear(&reader);
  lin->SetParameters(0.5, -273.15);
  auto* table = new TcsConversionInterpolation(&reader);
  table->AddPoint(0, 0);
  table->AddPoint(10, 100);
  auto* text = new TcsConversionText(&reader);
  text->AddEntry(0, "Off");
  text->AddEntry(1, "On");
  auto* range = new TcsConversionTextRange(&reader);
  range->AddRange("Default", 0, 0);
  range->AddRange("Low <1>", 1, 5);
  // The element type is spelled out because the four pointers have different types, from which a
  // plain braced list cannot be deduced.
  for (TcsConversion* c : std::initializer_list<TcsConversion*>{lin, table, text, range})
    root->AppendConversion(c);
  auto* f = new TcsDataFormula(&reader, root);
  f->Name = "f";
  // The literal is split because a hex escape takes in every hex digit that follows: unsplit, the
  // C would become part of the escape.
  f->Units =
      "\xB0"
      "C";
  f->Expression = Variant ? "sin({a.dat|x}) * 2pi + (t/1000 > 3 and {g})" : "{x.yvd|1F|s} - 1";
  f->SetRate(10);
  // Without the cast the two branches would be pointers to unrelated derived classes, with no
  // common type for the conditional.
  f->Conversion = Variant ? static_cast<TcsConversion*>(lin) : table;
  auto* c = new TcsDataCustom(&reader, root);
  c->Name = "c";
  c->Conversion = text;
  c->SetMethodThreshold3(TCCSReader::NewItemRecord("f"), TCCSReader::NewItemRecord("a.dat|y"), 1e-5,
                         2, TCCSReader::NewItemRecord("x.yvd|20|z"));
  auto* b = new TcsDataBitwise(&reader, root);
  b->Name = "b";
  b->Conversion = range;
  b->SetModeByName("PerBit", "a.dat|bits", 0xF0F0);
  for (TcsData* s : std::initializer_list<TcsData*>{f, c, b}) {
    root->AppendSignal(s);
    set.Add(s);
  }
  TCCSWriter writer(nullptr);
  writer.SignalSet = &set;
  writer.Project = "seed & <project>";
  std::string out;
  writer.SaveToText("seed.ccs", out);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  AddSeedCorpus(argc, argv, "fuzz_ccs_reader.corpus", {WrittenSeed(0), WrittenSeed(1)});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Static, so the folder is made on the first input and reused by the later ones.
  static const std::filesystem::path dir = WorkDir();
  const std::string file = (dir / "input.ccs").string();
  // The stream is a temporary that closes at the end of this statement, so the bytes are flushed
  // before LoadFile opens the file. Truncation drops the rest of a longer earlier input.
  std::ofstream(file, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  TCCSReader reader(nullptr);
  if (!reader.LoadFile(file)) return 0;
  TcsRoot* root = reader.FindFile(file);
  if (root == nullptr) return 0;
  TcsSignalSet set(&reader);
  for (TcsData* s : root->Signals) {
    set.Add(s);
    s->Time = 1.5;
    s->CalculateAt(0, true);
    if (s->Conversion) s->Conversion->ConvertToText(s->LastValue);
  }
  TCCSWriter writer(nullptr);
  writer.SignalSet = &set;
  std::string out;
  if (writer.SaveToText("again.ccs", out)) {
    std::ofstream(file, std::ios::binary | std::ios::trunc) << out;
    TCCSReader again(nullptr);
    again.LoadFile(file);
  }
  set.Clear();
  return 0;
}
