// MDF 3.x exports: PIN channels (the live scope's items), each channel its own data group, its
// raw records behind the 8-byte time, with the channel's conversion; and the channels of several
// MDF files merged into one file.
#include <cmath>
#include <memory>

#include "vcl/Dialogs.h"
#include "vcl/Forms.h"
#include "viewer/export/MergeForms.h"
#include "viewer/export/Progress.h"
#include "viewer/export/RecordingConverter.h"
#include "viewer/formats/MDFSignalSet.h"
#include "viewer/formats/MDFWriter.h"
#include "viewer/formats/OrvathPIN.h"

namespace {

constexpr char kMdfCaption[] = "Exporting MDF file...";
constexpr char kCannotCreate[] = "Export process aborted. File cannot be created.";

// The writer's data type for a PIN value type; 0 for a type that is not exported.
uint8_t MdfTypeOfPin(uint8_t PinType) {
  // Type 0 doubles as the skip marker: ExportPinToMdf adds no channel for it, so a PIN type
  // missing here is left out of the file without a message.
  switch (PinType) {
    case 3:
      return 2;  // signed integer
    case 4:
      return 1;  // unsigned integer
    case 5:
      return 3;  // IEEE single
    case 6:
      return 4;  // IEEE double
    default:
      return 0;
  }
}

// The PIN channel a writer channel was made for (null for others).
TPinChannel* PinOf(const TmdfCN* Channel) {
  // The downcast is made only after IsPinSignal has accepted the linked object, so a channel
  // linked to another kind of signal gives null.
  return Channel != nullptr && IsPinSignal(Channel->LinkedSignal)
             ? static_cast<TPinChannel*>(Channel->LinkedSignal)
             : nullptr;
}

// Finds the channel behind a writer group by taking the first PIN channel of its first channel
// group. This is enough because ExportPinToMdf puts each channel in a data group of its own.
TPinChannel* PinOfGroup(TmdfDG* Group) {
  if (Group == nullptr || Group->Groups.empty()) return nullptr;
  for (auto& c : Group->Groups.front()->Channels)
    if (TPinChannel* p = PinOf(c.get())) return p;
  return nullptr;
}

// Both ends count: records 10 to 19 give 10. A reversed range or a negative first record gives 0.
// The result only scales the progress display.
int64_t RecordsOf(const TPinChannel& C) {
  return C.LastRecord >= C.FirstRecord && C.FirstRecord >= 0 ? C.LastRecord - C.FirstRecord + 1 : 0;
}

void AddPinConversion(TmdfCN& Channel, const TPinChannel& Pin) {
  const TPinConversion* c = Pin.Conversion;
  if (c == nullptr || c->ConvType == pctNone) return;
  switch (c->ConvType) {
    case pctRational: {
      const auto p = [c](size_t i) { return i < c->Params.size() ? c->Params[i] : 0.0; };
      const double a = p(0), b = p(1), cc = p(2), d = p(3);
      // The value is (a * raw + b) / (c * raw + d), passed as quadratic coefficients whose squared
      // terms are 0.
      if (cc != 0) {
        Channel.NewConversion(false, Pin.Units, 6, 0, 0)->SetRationalParams(0, a, b, 0, cc, d);
      } else if (d != 0) {
        // With c = 0 the formula is linear, written as offset then factor: a = 2, b = 10, d = 4
        // give offset 2.5 and factor 0.5. When d is 0 too, no conversion is attached, which avoids
        // a division by zero.
        Channel.NewConversion(false, Pin.Units, 0, 0, 0)->SetLinearParams(b / d, a / d);
      }
      break;
    }
    case pctTable:
    case pctTableInterp: {
      TmdfWriterCC* cv =
          Channel.NewConversion(false, Pin.Units, c->ConvType == pctTable ? 2 : 1, 0, 0);
      // A plain table and an interpolated one hold the same raw and physical pairs; the record
      // call has to match the conversion type chosen above.
      for (const auto& r : c->Table) {
        if (c->ConvType == pctTable)
          cv->AddTabularRecord(r.Raw, r.Phys);
        else
          cv->AddInterpolationRecord(r.Raw, r.Phys);
      }
      break;
    }
    case pctValueText: {
      TmdfWriterCC* cv = Channel.NewConversion(false, Pin.Units, 8, 0, 0);
      for (const auto& t : c->Texts) cv->AddTextRecord(t.Value, t.Text);
      break;
    }
    case pctRangeText: {
      TmdfWriterCC* cv = Channel.NewConversion(false, Pin.Units, 9, 0, 0);
      for (const auto& r : c->Ranges) cv->AddRangeRecord(r.Low, r.High, r.Text);
      break;
    }
    default:
      break;
  }
}

std::string ProgramName() {
  const std::string exe = vcl::Application ? vcl::Application->ExeName() : std::string();
  return vcl::ChangeFileExt(vcl::ExtractFileName(exe), "");
}

}  // namespace

// Despite its name this returns the seconds between records: 0 ms to 1000 ms with 101 records
// gives 0.01. The times become doubles before the subtraction, so an end before the start gives a
// negative value instead of wrapping round. Fewer than two records have no interval and give 0.
double TRecordingConverter::PinRecordRate(uint32_t FirstMs, uint32_t LastMs, int64_t Count) {
  if (Count < 2) return 0;
  return (static_cast<double>(LastMs) - static_cast<double>(FirstMs)) / 1000.0 /
         static_cast<double>(Count - 1);
}

// Creates the file, adds one writer channel per exportable PIN channel, then lets WriteData pull
// the records through the four callbacks. Those capture locals by reference, so WriteData has to
// run before this method returns. Returns 1 on success and 0 otherwise.
uint8_t TRecordingConverter::ExportPinToMdf(const std::string& FileName, TPinSignalSet* PinSet) {
  OutputFormat = 3;
  if (PinSet == nullptr) return 0;
  TMDFWriter writer(nullptr);
  const std::string subject = vcl::ChangeFileExt(vcl::ExtractFileName(FileName), "");
  writer.SetSubject(subject);
  writer.RecordingTime = vcl::Now();
  TOperationProgress progress;
  progress->SetTaskBarMode(true);
  progress->Start(kMdfCaption, 100);
  writer.SetAuthor(ProgramName() + " v" + FHub.FileVersion);
  writer.Comment = "User defined signals set - " + subject;
  writer.SetProject(subject);
  writer.CombineSignals = mdfcsNone;
  writer.Reset();
  if (!writer.CreateFile(FileName)) {
    // The progress display is closed before the modal message appears.
    progress.Finish();
    vcl::MessageDlg(kCannotCreate, vcl::mtError, vcl::TMsgDlgButtons{vcl::mbOK}, 0);
    return 0;
  }
  for (int i = 0; i < PinSet->GetCount(); ++i) {
    TPinChannel* pin = PinSet->GetSignal(i);
    if (pin == nullptr) continue;
    const uint8_t type = MdfTypeOfPin(pin->DataType);
    if (type == 0) continue;
    TmdfCN* cn = writer.AddChannel(
        pin->Name, pin->Name, pin->Name, "", "", 0, pin->BitPosition, pin->BitLength, pin->RawSize,
        type, TRecordingConverter::PinRecordRate(pin->StartTime, pin->EndTime, pin->RecordCount),
        false, 0, 0, 0);
    if (cn == nullptr) continue;
    // PinOf reads this link back in the callbacks. Without it OnBeforeWriteData finds no PIN
    // channel and stops the group at once.
    cn->LinkedSignal = pin;
    AddPinConversion(*cn, *pin);
  }
  // NaN marks an unset bound; the time range applies only when both bounds are set.
  const bool ranged = !std::isnan(Settings.StartTime) && !std::isnan(Settings.EndTime);
  const double start = Settings.StartTime, end = Settings.EndTime;
  // A channel whose next record cannot be read (none recorded, a short file) ends its group.
  bool readFailed = false;
  writer.OnInitWritingDataGroup = [&](TmdfDG* G) {
    // Cleared per group, so a failed read in one channel does not end the next one.
    readFailed = false;
    TPinChannel* pin = PinOfGroup(G);
    if (pin == nullptr) return;
    pin->BeginRead();
    progress->Start("Writing " + pin->Name + " ...", RecordsOf(*pin));
  };
  writer.OnBeforeWriteData = [&](TmdfDG* G, uint32_t, bool& Stop) {
    const TPinChannel* pin = PinOfGroup(G);
    Stop =
        pin == nullptr || readFailed || pin->CurrentRecord > pin->LastRecord || pin->IsEndOfData();
  };
  writer.OnWriteData = [&](TmdfCN* C, uint32_t R, std::vector<uint8_t>& Bytes) {
    Bytes.clear();
    TPinChannel* pin = PinOf(C);
    double time = 0;
    const uint8_t* raw = nullptr;
    if (pin == nullptr) return;
    // On failure the bytes stay empty and the flag is set; the group ends when OnBeforeWriteData
    // next runs.
    if (!pin->ReadNextRaw(time, raw)) {
      readFailed = true;
      return;
    }
    if (ranged) {
      // The record has been read by now, so leaving with empty bytes skips it and the next call
      // goes on to the one after. Kept times are counted from the range start: with a start of 5
      // s, 7.5 s becomes 2.5 s.
      if (time < start || time > end) return;
      time -= start;
    }
    const auto* t = reinterpret_cast<const uint8_t*>(&time);
    Bytes.assign(t, t + 8);
    Bytes.insert(Bytes.end(), raw, raw + pin->RawSize);
    progress->SetPosition(R);
  };
  writer.OnFinishWritingDataGroup = [&](TmdfDG* G) {
    const TPinChannel* pin = PinOfGroup(G);
    // The interval comes from the channel's whole recording, even when a time range has cut the
    // records written.
    if (pin != nullptr && !G->Groups.empty())
      G->Groups.front()->SamplingRate =
          TRecordingConverter::PinRecordRate(pin->StartTime, pin->EndTime, pin->RecordCount);
  };
  const bool ok = writer.WriteData();
  progress.Finish();
  return ok ? 1 : 0;
}

// Settles names that occur more than once before a merge; false cancels the whole export.
// Duplicates of one format are joined without asking, the others are put to the user one name at a
// time.
bool TRecordingConverter::ResolveMergeConflicts(TmdfSignalSet& MdfSet) {
  MdfSet.ResetMerge();
  MdfSet.CollectDuplicateNames();
  vcl::TComponent* owner = vcl::Application ? vcl::Application->MainForm() : nullptr;
  // The loop runs over a copy of the list, as the calls inside it work on the set that owns the
  // original.
  const std::vector<TmdfCN*> duplicates = MdfSet.DuplicateNames;
  for (TmdfCN* d : duplicates) {
    const std::string name = d->Name;
    if (MdfSet.SameFormatOfName(name)) {
      MdfSet.SumRecordCountsOfName(name);
      MdfSet.CollectFilesOfName(name);
      continue;
    }
    TfrmDuplicateSignal form(owner);
    form.Set = &MdfSet;
    form.Duplicate = d;
    const vcl::TModalResult r = form.ShowModal();
    // OK keeps the user's choice and Abort cancels the export. Any other result, such as closing
    // the form, removes the name and goes on.
    if (r == vcl::mrOk)
      MdfSet.KeepIncludedOfName(name);
    else if (r == vcl::mrAbort)
      return false;
    else
      MdfSet.RemoveByName(name);
  }
  // With at most one file there is no order to choose, so the dialog and the chaining are skipped.
  if (MdfSet.FileOrder.size() <= 1) return true;
  MdfSet.SortFilesByTime();
  TfrmFileOrder order(owner);
  order.Set = &MdfSet;
  if (order.ShowModal() != vcl::mrOk) return false;
  // The confirmed order is applied first, so that chaining the duplicates can follow it.
  MdfSet.ApplyFileOrder();
  MdfSet.ChainDuplicates();
  return true;
}

uint8_t TRecordingConverter::ExportMergedMdf(const std::string& FileName, TmdfSignalSet* MdfSet) {
  OutputFormat = 3;
  // Conflicts are settled before the writer exists, so a cancelled dialog returns 0 without
  // creating a file.
  if (MdfSet == nullptr || !ResolveMergeConflicts(*MdfSet)) return 0;
  TMDFWriter writer(nullptr);
  const std::string subject = vcl::ChangeFileExt(vcl::ExtractFileName(FileName), "");
  writer.SetSubject(subject);
  TOperationProgress progress;
  writer.OnProgressChange = [&](int P) { progress->SetPosition(P); };
  writer.RecordingTime = vcl::Now();
  progress->SetTaskBarMode(true);
  progress->Start(kMdfCaption, 100);
  writer.SetAuthor(ProgramName() + " v" + FHub.FileVersion);
  writer.Comment = "User defined signals set";
  writer.SetProject(subject);
  writer.CombineSignals = mdfcsLogic;
  // The merged channels keep their data types, some of which (the byte-order variants) a
  // 3.00 file cannot hold: the merged file is a 3.20 one.
  writer.SetExportVersion(mdfwv320);
  const bool ok = writer.WriteMerged(FileName, *MdfSet, Settings.StartTime, Settings.EndTime);
  progress.Finish();
  return ok ? 1 : 0;
}
