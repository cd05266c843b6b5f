/*
 * Holds the items of an export as a list of roots, each owning a source point-cache file and two
 * temporary files that go away with it. Sources come in already extracted, and a source still
 * being written is flushed and reopened before it is read. Calculated signals are then evaluated
 * from the source files of the YVD roots, and their results join the list as roots of their own,
 * so the recording's items must be added first. Temporary files are created per root, filled
 * elsewhere, and reopened under their own names for reading back.
 */
#include "viewer/export/YddSignalSet.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>

#include "viewer/formats/CSData.h"
#include "viewer/formats/CSFormula.h"
#include "viewer/formats/CSSignalSet.h"
#include "viewer/formats/MDFBlocks.h"
#include "viewer/formats/MDFReader.h"
#include "viewer/formats/OrvathPIN.h"
#include "viewer/recording/CUnitDVUtils.h"
#include "viewer/recording/CUnitYVDSignal.h"

namespace {

constexpr double kYddNaN = std::numeric_limits<double>::quiet_NaN();

// Takes the pointer by reference and nulls it, so a second call on the same member does nothing
// and the create methods can call it before assigning a new file.
void CloseAndFree(TdvCacheFileProcessor*& File) {
  if (File == nullptr) return;
  File->CloseAndDelete();
  delete File;
  File = nullptr;
}

TdvCacheFileProcessor* NewTempFile(bool Gps, bool Raw) {
  auto* p = new TdvCacheFileProcessor;
  p->SetBufferSize(YddBufferSize);
  p->IsGpsPosition = Gps;
  p->IsRawBytes = Raw;
  p->CreateNewFile(GetDvUtils()->NewTempFileName(".ymd"));
  return p;
}

// Reopens a processor for reading under its own name (flushing what it held).
void ReopenForReading(TdvCacheFileProcessor* File) {
  // The name is copied before Close, so OpenRead does not depend on what the processor keeps after
  // closing. A null processor or one without a name is left as it is.
  if (File == nullptr) return;
  const std::string name = File->GetFileName();
  if (name.empty()) return;
  File->Close();
  File->OpenRead(name);
}

}  // namespace

// While writing, the position stands for the amount written so far; in other modes the file size
// is used, with a negative size counted as 0. Null holds nothing, so callers need no test of their
// own.
int64_t YddBytesHeld(const TdvCacheFileProcessor* File) {
  if (File == nullptr) return 0;
  if (File->GetMode() == cfpWriting) return File->GetPosition();
  return File->GetFileSize() > 0 ? File->GetFileSize() : 0;
}

// The caller owns the processor returned, normally by handing it to a root. Null means the file
// could not be opened.
TdvCacheFileProcessor* OpenYddForReading(const std::string& FileName) {
  auto* p = new TdvCacheFileProcessor;
  p->SetBufferSize(YddBufferSize);
  if (!p->OpenRead(FileName)) {
    delete p;
    return nullptr;
  }
  return p;
}

// ================================================================ TyddRoot

TyddRoot::TyddRoot(vcl::TObject* ASignal) : Signal(ASignal) { Init(); }

// Init runs first because it fills Name, Unit and Kind from the signal; the given values then
// replace them. Kind ends as yddkPin whatever the signal is, so a caller wanting another kind must
// set it afterwards, as AddExtractedFiles does.
TyddRoot::TyddRoot(vcl::TObject* ASignal, const std::string& AName, const std::string& AUnit)
    : Signal(ASignal) {
  Init();
  Name = AName;
  Unit = AUnit;
  Kind = yddkPin;
}

// The root owns its source as well as its temporary files: a processor passed to AddRoot must not
// be freed or shared by the caller.
TyddRoot::~TyddRoot() {
  CloseAndFree(SourceFile);
  CloseAndFree(TempFile1);
  CloseAndFree(TempFile2);
}

// Copies name, unit and flags out of the signal according to its type. GPS and non-numeric flags
// matter later: they are handed to the temporary files, and GetChannelCount and RemoveNonNumeric
// decide by them.
void TyddRoot::Init() {
  if (IsYvdSignal(Signal)) {
    const auto* s = static_cast<const TyvdSignal*>(Signal);
    Kind = yddkYvd;
    Name = s->Name;
    Unit = s->Unit;
    IsGps = s->IsGpsPosition();
    NonNumeric = s->GetDataType() == 1 || s->GetDataType() == 2;
  } else if (IsMdfSignal(Signal)) {
    const auto* c = static_cast<const TmdfCN*>(Signal);
    Kind = yddkMdf;
    Name = c->Name;
    Unit = c->Unit;
    IsGps = c->ChannelType == 2;
    NonNumeric = c->DataType == 8 || c->DataType == 9;
  } else if (IsCsSignal(Signal)) {
    const auto* d = static_cast<const TcsData*>(Signal);
    Kind = yddkCalculated;
    Name = d->Name;
    Unit = d->Units;
  } else if (IsPinSignal(Signal)) {
    // A file channel or a live one: the fields read here are the PIN core's.
    const auto* c = static_cast<const TPinCore*>(Signal);
    Kind = yddkPin;
    Name = c->Name;
    Unit = c->Units;
    NonNumeric = c->DataType == 1 || c->DataType == 2;
  }
  // NaN means no value yet. Comparisons such as < and > with NaN are false, so code that widens a
  // range must test for NaN first.
  Min = Max = Extra1 = Extra2 = kYddNaN;
  YvdKey = 0;
}

// ================================================================ TyddSignalSet

TyddRoot* TyddSignalSet::AddRoot(vcl::TObject* Signal, TdvCacheFileProcessor* SourceFile) {
  auto root = std::make_unique<TyddRoot>(Signal);
  root->SourceFile = SourceFile;
  if (root->Kind == yddkYvd) {
    const auto* s = static_cast<const TyvdSignal*>(Signal);
    // The multiplex byte sits above the 16 handle bits, so items sharing a handle get different
    // keys: handle 0x0123 with multiplex byte 2 gives 0x20123.
    root->YvdKey = s->GetHandle() + (static_cast<uint32_t>(s->GetMultiplexByte()) << 16);
  }
  // The plain pointer stays valid while the list grows, since the vector moves the unique_ptrs and
  // not the roots. It dangles once the root is removed or the set cleared.
  TyddRoot* r = root.get();
  Roots.push_back(std::move(root));
  if (SourceFile != nullptr) ReopenSources();
  return r;
}

TyddRoot* TyddSignalSet::AddNamedRoot(vcl::TObject* Signal, const std::string& Name,
                                      TdvCacheFileProcessor* SourceFile, const std::string& Unit) {
  auto root = std::make_unique<TyddRoot>(Signal, Name, Unit);
  root->SourceFile = SourceFile;
  TyddRoot* r = root.get();
  Roots.push_back(std::move(root));
  ReopenSources();
  return r;
}

// Handles three sorts of file: one with a signal, a named channel without one, and an event. A
// file that does not open is passed over and gets no root. The processor's flags are set here
// because adding a root only stores the processor.
void TyddSignalSet::AddExtractedFiles(const std::vector<TyddExtractedFile>& Files) {
  for (const auto& f : Files) {
    TdvCacheFileProcessor* p = OpenYddForReading(f.FileName);
    if (p == nullptr) continue;
    if (f.Signal != nullptr) {
      TyddRoot* r = AddRoot(f.Signal, p);
      r->MessageKey = f.MessageKey;
      p->IsGpsPosition = r->IsGps;
      p->IsRawBytes = r->NonNumeric;
    } else if (f.EventName.empty()) {
      TyddRoot* r = AddNamedRoot(nullptr, f.Name, p, f.Unit);
      r->IsGps = p->IsGpsPosition = f.IsGps;
      r->MessageKey = f.MessageKey;
      r->IsText = r->NonNumeric = p->IsRawBytes = f.IsText;
      if (f.IsText) p->ValueSize = f.ValueSize;
      // Replaces the yddkPin set by the constructor, so IsEndOfData and GetSourceKinds count the
      // channel as YVD. Its Signal stays null, which is why searches by handle test for that.
      r->Kind = yddkYvd;  // a channel of the extracted recording
    } else {
      // Event channels: on/off states, held rather than interpolated.
      TyddRoot* r = AddNamedRoot(nullptr, "Trigger: " + f.EventName, p, "On/Off");
      r->Hold = true;
    }
  }
  ReopenSources();
}

void TyddSignalSet::CreateTempFiles() {
  for (auto& r : Roots) {
    CloseAndFree(r->TempFile1);
    CloseAndFree(r->TempFile2);
    r->TempFile1 = NewTempFile(r->IsGps, r->NonNumeric);
    r->TempFile2 = NewTempFile(r->IsGps, r->NonNumeric);
  }
}

void TyddSignalSet::RecreateTempFiles() {
  for (auto& r : Roots) {
    // The flags must be read before the files are freed, because CloseAndFree nulls TempFile1. An
    // existing file's own flags win over the root's, which serve only when there is no file.
    const bool gps = r->TempFile1 ? r->TempFile1->IsGpsPosition : r->IsGps;
    const bool raw = r->TempFile1 ? r->TempFile1->IsRawBytes : r->NonNumeric;
    CloseAndFree(r->TempFile1);
    CloseAndFree(r->TempFile2);
    r->TempFile1 = NewTempFile(gps, raw);
    r->TempFile2 = NewTempFile(gps, raw);
  }
}

// The result tells whether some second temporary file holds data; the first files are reopened too
// but do not count towards it.
bool TyddSignalSet::ReopenTempFiles() {
  bool any = false;
  for (auto& r : Roots) {
    ReopenForReading(r->TempFile1);
    ReopenForReading(r->TempFile2);
    if (YddBytesHeld(r->TempFile2) > 0) any = true;
  }
  return any;
}

void TyddSignalSet::ReopenSources() {
  for (auto& r : Roots)
    if (r->SourceFile != nullptr && r->SourceFile->GetMode() == cfpWriting) {
      r->SourceFile->Flush();
      ReopenForReading(r->SourceFile);
    }
}

// Looks at YVD roots alone: a set with only MDF, PIN or calculated items gives true, and event
// channels, whose kind is yddkPin, do not keep it false.
bool TyddSignalSet::IsEndOfData() {
  ReopenSources();
  for (auto& r : Roots)
    if (r->Kind == yddkYvd && YddBytesHeld(r->SourceFile) > 0) return false;
  return true;
}

// The kinds are ORed into one mask for bit tests, which needs each yddk constant to keep a bit of
// its own.
int32_t TyddSignalSet::GetSourceKinds() const {
  int32_t k = 0;
  for (auto& r : Roots) k |= r->Kind;
  return k;
}

// Counts columns, not roots, and leaves out roots whose first temporary file is empty. With
// GpsColumns 2, one GPS root and two plain ones with data plus one empty root give 2 + 1 + 1 = 4.
int32_t TyddSignalSet::GetChannelCount(int32_t GpsColumns) {
  int32_t n = 0;
  for (auto& r : Roots)
    if (YddBytesHeld(r->TempFile1) > 0) n += r->IsGps ? GpsColumns : 1;
  return n;
}

void TyddSignalSet::RemoveNonNumeric() {
  std::vector<std::unique_ptr<TyddRoot>> kept;
  for (auto& r : Roots)
    if (!r->NonNumeric) kept.push_back(std::move(r));
  Roots = std::move(kept);  // the dropped roots delete their files
}

void TyddSignalSet::Clear() { Roots.clear(); }

// ================================================================ calculated signals

namespace {

// The first and last record times (seconds) of a point-cache file; false when it has none.
bool YddTimeSpan(const std::string& FileName, int32_t ValueSize, double& First, double& Last) {
  // A processor of its own opens the file by name, so the read position of the root's processor is
  // not moved. First and Last stay untouched when the result is false.
  TdvCacheFileProcessor in;
  in.SetBufferSize(YddBufferSize);
  if (!in.OpenRead(FileName)) return false;
  bool any = false;
  double t;
  // A record is an 8-byte time and a value of ValueSize bytes; an incomplete one ends the loop
  // uncounted. Last is the last in file order, not the largest time.
  while (in.Read(&t, 8) == 8 && in.Skip(ValueSize) == ValueSize) {
    if (!any) First = t;
    Last = t;
    any = true;
  }
  in.Close();
  return any;
}

// The (time, value) records of a point-cache file, in file order.
std::vector<std::pair<double, double>> YddPoints(const std::string& FileName) {
  std::vector<std::pair<double, double>> points;
  TdvCacheFileProcessor in;
  in.SetBufferSize(YddBufferSize);
  if (!in.OpenRead(FileName)) return points;
  double t, v;
  while (in.Read(&t, 8) == 8 && in.Read(&v, 8) == 8) points.emplace_back(t, v);
  in.Close();
  return points;
}

// The value at T of time-ordered points: a point's own value at its time, else interpolated
// between the points around T; NaN before the first and after the last.
double PointValueAt(const std::vector<std::pair<double, double>>& Points, double T) {
  // Finds the first point not earlier than T, so the points must be sorted by time; of several at
  // the same time the first counts. With (1, 10) and (3, 20), T = 1.5 gives 10 + 10 * 0.5 / 2 =
  // 12.5. The exact match is tested before the begin test so the first point keeps its value, and
  // the divisor cannot be zero because T lies strictly between both times.
  const auto after = std::lower_bound(Points.begin(), Points.end(), T,
                                      [](const auto& P, double Time) { return P.first < Time; });
  if (after == Points.end()) return std::numeric_limits<double>::quiet_NaN();
  if (after->first == T) return after->second;
  if (after == Points.begin()) return std::numeric_limits<double>::quiet_NaN();
  const auto before = after - 1;
  return before->second +
         (after->second - before->second) * (T - before->first) / (after->first - before->first);
}

}  // namespace

// Outside a scope's drawing a calculated signal has no hook that reads its inputs: while the set
// computes it, its recording inputs take their values at its evaluation time, physical ones
// from the points this set extracted for them, raw ones (bit masks) from the recording's tab.
// A hook of the signal's own runs after that.
TOnCCSBeforeCalculate TyddSignalSet::RecordingInputFeed(TcsData& Signal, int32_t Tab) const {
  bool raw = Signal.Kind == cskBitwise;
  if (Signal.Kind == cskPredefined) {
    const uint8_t method = static_cast<const TcsDataCustom&>(Signal).MethodId;
    // Whole-signal statistics read their own value caches.
    if (IsCacheReaderMethod(method)) return Signal.OnBeforeCalculate;
    raw = IsIntegerInputMethod(method);
  }
  // Record and Root are borrowed, so the hook may run only while the signal's inputs and this
  // set's roots exist. The points are shared because copying a std::function copies its captures.
  struct TFed {
    TcsItemRecord* Record;
    const TyddRoot* Root;
    std::shared_ptr<std::vector<std::pair<double, double>>> Points;
  };
  std::vector<TFed> fed;
  for (TcsItemRecord* r : Signal.GetInputRecords()) {
    // Other inputs, and those whose item has no root or source file here, are not fed and keep the
    // value they have.
    if (r == nullptr || r->Kind != 1 || r->Id == 0) continue;
    const TyddRoot* root = FindYvdRootOfHandle(r->Id);
    if (root == nullptr || root->SourceFile == nullptr) continue;
    auto points = std::make_shared<std::vector<std::pair<double, double>>>();
    if (!raw) *points = YddPoints(root->SourceFile->GetFileName());
    fed.push_back({r, root, std::move(points)});
  }
  return [fed, raw, Tab, own = Signal.OnBeforeCalculate](TcsData* S) {
    for (const TFed& f : fed) {
      double v;
      if (raw) {
        // Reading at the cursor changes the recording's signal: its CursorTime and ValueAtCursor
        // are left at the last evaluation. A negative tab is read as tab 0.
        auto* signal = const_cast<TyvdSignal*>(static_cast<const TyvdSignal*>(f.Root->Signal));
        signal->CursorTime = S->Time;
        signal->ReadValueAtCursor(std::max(Tab, 0), false);
        v = signal->ValueAtCursor;
      } else {
        v = PointValueAt(*f.Points, S->Time);
      }
      f.Record->Value = v;
      // llround has no defined result for NaN, infinities or values beyond 64 bits, so those give
      // 0; the 9.0e18 limit lies just under the int64 maximum of about 9.22e18.
      f.Record->IntValue = std::isfinite(v) && std::fabs(v) < 9.0e18 ? std::llround(v) : 0;
    }
    // Formula nodes carry a value apart from the input record, so it is copied to each node that
    // refers to a fed record.
    if (S->Kind == cskFormula)
      for (TcsFormulaNode* n : static_cast<TcsDataFormula*>(S)->InputNodes)
        for (const TFed& f : fed)
          if (n->Item.get() == f.Record) n->Value = f.Record->Value;
    if (own) own(S);
  };
}

// Compares the item handle alone, so of several roots with the same handle the first added is
// taken. Calculated roots are not found, so one calculated signal's result does not feed another
// through here.
TyddRoot* TyddSignalSet::FindYvdRootOfHandle(uint16_t Handle) const {
  for (const auto& r : Roots)
    if (r->Kind == yddkYvd && r->Signal != nullptr &&
        static_cast<const TyvdSignal*>(r->Signal)->GetItemHandle() == Handle)
      return r.get();
  return nullptr;
}

bool TyddSignalSet::AddCalculatedSignals(TcsSignalSet* CsSet, int32_t Tab) {
  // The set's YVD roots hold the tab's points already; the tab serves inputs read raw.
  if (CsSet == nullptr || CsSet->GetCount() == 0) return true;
  bool ok = true;
  for (int i = 0; i < CsSet->GetCount(); ++i) {
    TcsData* d = CsSet->GetSignal(i);
    if (d == nullptr || !d->HasValueFunction()) continue;
    // The signal's own hook is saved, replaced during the calculation and put back afterwards,
    // also when the calculation fails. The feed takes its own copy of it and calls that last.
    TOnCCSBeforeCalculate own = d->OnBeforeCalculate;
    d->OnBeforeCalculate = RecordingInputFeed(*d, Tab);
    // The calculation stands left of && ok so that an earlier failure does not keep later signals
    // from being calculated. A positive rate selects the fixed grid, otherwise the first input's
    // times are used.
    ok = (d->GetRate() > 0 ? CalculateAtRate(*d) : CalculateAtInputTimes(*d)) && ok;
    d->OnBeforeCalculate = std::move(own);
  }
  return ok;
}

bool TyddSignalSet::AddCalculatedFile(TcsData& Signal, TdvCacheFileProcessor& Out, bool Written) {
  const std::string name = Out.GetFileName();
  // Flush and Close stand left of && so both run even after a failed write. The file becomes a
  // root only if everything succeeded; otherwise it is removed by name.
  Written = Out.Flush() && Written;
  Written = Out.Close() && Written;
  TdvCacheFileProcessor* p = Written ? OpenYddForReading(name) : nullptr;
  if (p == nullptr) {
    std::remove(name.c_str());
    return false;
  }
  AddRoot(&Signal, p);
  return true;
}

bool TyddSignalSet::CalculateAtRate(TcsData& Signal) {
  // The span in whole milliseconds over the YVD inputs, else over every YVD item.
  uint32_t start = UINT32_MAX, end = 0;
  const auto widen = [&](const TyddRoot* R) {
    double first, last;
    if (R == nullptr || R->SourceFile == nullptr ||
        !YddTimeSpan(R->SourceFile->GetFileName(), 8, first, last))
      return;
    const auto ms = [](double T) {
      // Clamping before the cast keeps times within 32 bits: -0.5 s becomes 0 and 1.25 s becomes
      // 1250.
      return static_cast<uint32_t>(std::llround(std::clamp(T * 1000.0, 0.0, 4294967295.0)));
    };
    start = std::min(start, ms(first));
    end = std::max(end, ms(last));
  };
  for (const TcsItemRecord* in : Signal.GetInputRecords())
    if (in != nullptr && in->Kind == 1 && in->Id != 0) widen(FindYvdRootOfHandle(in->Id));
  if (start > end)
    for (const auto& r : Roots)
      if (r->Kind == yddkYvd && r->Signal != nullptr && !r->IsGps &&
          static_cast<const TyvdSignal*>(r->Signal)->GetItemHandle() != 0)
        widen(r.get());
  if (start > end) return true;
  TdvCacheFileProcessor out;
  out.SetBufferSize(YddBufferSize);
  if (!out.CreateNewFile(GetDvUtils()->NewTempFileName(".ydd"))) return false;
  bool ok = true;
  const auto rate = static_cast<uint64_t>(Signal.GetRate());
  // The 64-bit counter cannot wrap near the 32-bit limit, and whole milliseconds keep rounding
  // errors from adding up. The end is exclusive: 1000 to 2000 at 250 gives 1000, 1250, 1500 and
  // 1750. The rate must be above 0 or the loop would not advance; AddCalculatedSignals checks
  // that.
  for (uint64_t t = start; ok && t < end; t += rate) {
    // Time is set before the value is asked for, because the input feed reads its inputs at this
    // time.
    Signal.Time = static_cast<double>(t) / 1000.0;
    const double v = Signal.ValueFunction();
    // A time without a value is no point (an empty cell, not "NAN").
    if (!std::isnan(v)) ok = out.WriteDouble(Signal.Time) && out.WriteDouble(v);
  }
  return AddCalculatedFile(Signal, out, ok);
}

// The first input's record times decide where the signal is evaluated; other inputs are
// interpolated at them or read raw. When the first input is no recording item, or has no source
// here, no root is added and the result is still true.
bool TyddSignalSet::CalculateAtInputTimes(TcsData& Signal) {
  const PcsItemRecords inputs = Signal.GetInputRecords();
  if (inputs.empty() || inputs[0] == nullptr || inputs[0]->Kind != 1 || inputs[0]->Id == 0)
    return true;
  const TyddRoot* src = FindYvdRootOfHandle(inputs[0]->Id);
  if (src == nullptr || src->SourceFile == nullptr) return true;
  TdvCacheFileProcessor in;
  in.SetBufferSize(YddBufferSize);
  if (!in.OpenRead(src->SourceFile->GetFileName())) return false;
  TdvCacheFileProcessor out;
  out.SetBufferSize(YddBufferSize);
  if (!out.CreateNewFile(GetDvUtils()->NewTempFileName(".ydd"))) return false;
  bool ok = true;
  double t;
  // Only the time is used; the 8-byte value is skipped, as the feed supplies the inputs. A failed
  // write ends the loop through ok, and AddCalculatedFile then drops the file.
  while (ok && in.Read(&t, 8) == 8 && in.Skip(8) == 8) {
    Signal.Time = t;
    const double v = Signal.ValueFunction();
    if (!std::isnan(v)) ok = out.WriteDouble(t) && out.WriteDouble(v);
  }
  in.Close();
  return AddCalculatedFile(Signal, out, ok);
}
