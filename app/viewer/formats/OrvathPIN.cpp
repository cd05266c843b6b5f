// PIN format helpers, conversions, the reader component, roots and file channels.
#include "viewer/formats/OrvathPIN.h"

#include <algorithm>
#include <cfenv>
#include <cmath>
#include <cstring>
#include <limits>

#include "vcl/Classes.h"
#include "vcl/SysUtils.h"

// ================================================================ helpers

double PinNaN() {
  // The bits are set by hand to get this one pattern, a quiet NaN with the sign bit set. It marks
  // a value as unknown, so test for it with std::isnan; comparing with == is false even against
  // itself.
  const uint64_t bits = 0xFFF8000000000000ull;
  double v;
  std::memcpy(&v, &bits, sizeof v);
  return v;
}

std::string PinNotesFileName(const std::string& PinFileName) {
  return vcl::ChangeFileExt(PinFileName, " notes.ini");
}

// 12.5 gives "Time: 00012.500 sec". With three decimals, two times that format alike share one
// key, and the later note replaces the earlier. ReadNotes cuts the number out by position and so
// depends on this layout.
std::string PinNoteKey(double Time) {
  return "Time: " + vcl::FormatFloat("00000.000", Time, GetDvUtils()->FormatSettings) + " sec";
}

std::string EncodePinNote(const std::string& Note) {
  std::string out;
  for (char c : Note) {
    if (c == '\r')
      out += "\\n";
    else if (c == '=')
      out += "\\eq";
    else
      out += c;
  }
  return out;
}

std::string DecodePinNote(const std::string& Value) {
  std::string out;
  // One pass from left to right, stepping over the rest of a matched code. At the end of the
  // string compare sees fewer characters, so a lone trailing backslash matches neither code and is
  // copied as it is.
  for (size_t i = 0; i < Value.size(); ++i) {
    if (Value.compare(i, 2, "\\n") == 0) {
      out += '\r';
      ++i;
    } else if (Value.compare(i, 3, "\\eq") == 0) {
      out += '=';
      i += 2;
    } else {
      out += Value[i];
    }
  }
  return out;
}

namespace {

// Reads little-endian fields from a processor and counts the bytes it got.
struct PinFieldReader {
  TdvCacheFileProcessor& P;
  int32_t Count = 0;
  bool Ok = true;

  // After the first short read Ok stays false and later calls read nothing, so a caller can read a
  // whole header and test Ok once at the end. Count also takes in the bytes of the short read; the
  // header readers compare it with the stored length.
  bool Bytes(void* Data, int32_t N) {
    if (!Ok) return false;
    const int32_t got = P.Read(Data, N);
    Count += got;
    Ok = got == N;
    return Ok;
  }
  uint8_t Byte() {
    uint8_t b = 0;
    Bytes(&b, 1);
    return b;
  }
  uint16_t Word() {
    uint8_t b[2] = {0, 0};
    Bytes(b, 2);
    return static_cast<uint16_t>(b[0] | (b[1] << 8));
  }
  uint32_t Long() {
    uint8_t b[4] = {0, 0, 0, 0};
    Bytes(b, 4);
    return static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) |
           (static_cast<uint32_t>(b[2]) << 16) | (static_cast<uint32_t>(b[3]) << 24);
  }
  double Double() {
    uint8_t b[8] = {};
    if (!Bytes(b, 8)) return PinNaN();
    uint64_t bits = 0;
    // Builds the value from the last byte down, so the result does not depend on the byte order of
    // the machine.
    for (int i = 7; i >= 0; --i) bits = (bits << 8) | b[i];
    double v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
  }
  // One length byte, then that many characters, so 255 at most. A text cut off by the end of the
  // file comes back empty rather than partly filled.
  std::string ShortText() {
    const uint8_t n = Byte();
    std::string s(n, '\0');
    if (n > 0) Bytes(s.data(), n);
    return Ok ? s : std::string();
  }
};

uint32_t PinLoadLong(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

void PinStoreLong(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

double PinLoadDouble(const uint8_t* p) {
  uint64_t bits = 0;
  for (int i = 7; i >= 0; --i) bits = (bits << 8) | p[i];
  double v;
  std::memcpy(&v, &bits, sizeof v);
  return v;
}

// Skips Count bytes in steps the processor takes; false when fewer could be skipped.
bool PinSkip(TdvCacheFileProcessor& P, int64_t Count) {
  // Skip takes a 32-bit count, so a long distance goes in steps of at most 2^30: 3,000,000,000
  // bytes take two full steps and one of 852,516,352. A zero or negative Count skips nothing and
  // succeeds.
  while (Count > 0) {
    const int32_t step = static_cast<int32_t>(std::min<int64_t>(Count, 1 << 30));
    if (P.Skip(step) != step) return false;
    Count -= step;
  }
  return true;
}

std::string PinFormatNumber(double X) { return vcl::FloatToStr(X, GetDvUtils()->FormatSettings); }

// ---- evaluators

double PinIdentity(const TPinConversion*, double X) { return X; }

// Values beyond the ends get the end entries, which presumes ascending Raw values. Between them
// the closest Raw wins, and on a tie the earlier entry, because the comparison is strict: with 0
// -> 5 and 10 -> 7, X = 5 gives 5 and X = 6 gives 7. The table must not be empty; Prepare sees to
// that.
double PinTableNearest(const TPinConversion* C, double X) {
  const auto& t = C->Table;
  if (X <= t.front().Raw) return t.front().Phys;
  if (X >= t.back().Raw) return t.back().Phys;
  size_t best = 0;
  double bestDiff = std::fabs(X - t[0].Raw);
  for (size_t i = 1; i < t.size(); ++i) {
    const double d = std::fabs(X - t[i].Raw);
    if (d < bestDiff) {
      bestDiff = d;
      best = i;
    }
  }
  return t[best].Phys;
}

double PinTableInterp(const TPinConversion* C, double X) {
  const auto& t = C->Table;
  if (X <= t.front().Raw) return t.front().Phys;
  if (X >= t.back().Raw) return t.back().Phys;
  // Stops at the first entry above X. The entry before it is at or below X, so the divisor is
  // greater than zero even when two entries share a Raw value. With (0, 0) and (10, 100), X = 2.5
  // gives 0 + 2.5 * 100 / 10 = 25.
  for (size_t j = 1; j < t.size(); ++j) {
    if (t[j].Raw > X)
      return t[j - 1].Phys +
             (X - t[j - 1].Raw) * (t[j].Phys - t[j - 1].Phys) / (t[j].Raw - t[j - 1].Raw);
  }
  return t.back().Phys;
}

// The match is exact and the first equal entry wins; a value without an entry gives an empty text.
std::string PinValueText(const TPinConversion* C, double X) {
  for (const auto& e : C->Texts)
    if (e.Value == X) return e.Text;
  return std::string();
}

// Entry 0 holds the default text, and its limits are not looked at. The other ranges include Low
// but not High, so with 0..10 and 10..20 the value 10 belongs to the second. The list must not be
// empty; Prepare checks this before choosing this function.
std::string PinRangeText(const TPinConversion* C, double X) {
  for (size_t i = 1; i < C->Ranges.size(); ++i)
    if (C->Ranges[i].Low <= X && X < C->Ranges[i].High) return C->Ranges[i].Text;
  return C->Ranges.front().Text;
}

std::string PinFormattedNumeric(const TPinConversion* C, double X) {
  return PinFormatNumber(C->Numeric(C, X));
}

// The numeric side of a text conversion: the text for X is read as a number, so an entry "12"
// yields 12 and a text that is no number yields NaN.
double PinParsedText(const TPinConversion* C, double X) {
  double v = 0;
  if (vcl::TryStrToFloat(C->TextSide(C, X), v, GetDvUtils()->FormatSettings)) return v;
  return PinNaN();
}

// The sixteen rational forms, indexed by the zero pattern (bit i: Pi not zero). Each leaves out
// the terms that are zero and returns NaN where the denominator is zero.
double PinRatDiv(double Num, double Den) { return Den == 0 ? PinNaN() : Num / Den; }
double PinRat0(const TPinConversion*, double) { return PinNaN(); }  // denominator always 0
double PinRat8(const TPinConversion*, double) { return 0.0; }       // 0 / P3
double PinRat9(const TPinConversion* C, double X) { return C->P[0] * X / C->P[3]; }
double PinRat9Identity(const TPinConversion*, double X) { return X; }
double PinRat10(const TPinConversion* C, double) { return C->Q13; }
double PinRat11(const TPinConversion* C, double X) { return (C->P[0] * X + C->P[1]) / C->P[3]; }
double PinRat4(const TPinConversion*, double X) { return X == 0 ? PinNaN() : 0.0; }
// X cancels out of P0*X / (P2*X), so the prepared quotient is enough: P0 = 6 and P2 = 3 give 2. At
// X = 0 the denominator is zero and the result is NaN.
double PinRat5(const TPinConversion* C, double X) { return X == 0 ? PinNaN() : C->Q02; }
double PinRat6(const TPinConversion* C, double X) { return PinRatDiv(C->P[1], C->P[2] * X); }
double PinRat7(const TPinConversion* C, double X) {
  return PinRatDiv(C->P[0] * X + C->P[1], C->P[2] * X);
}
double PinRat12(const TPinConversion* C, double X) {
  return C->P[2] * X + C->P[3] == 0 ? PinNaN() : 0.0;
}
double PinRat13(const TPinConversion* C, double X) {
  return PinRatDiv(C->P[0] * X, C->P[2] * X + C->P[3]);
}
double PinRat14(const TPinConversion* C, double X) {
  return PinRatDiv(C->P[1], C->P[2] * X + C->P[3]);
}
double PinRat15(const TPinConversion* C, double X) {
  return PinRatDiv(C->P[0] * X + C->P[1], C->P[2] * X + C->P[3]);
}

}  // namespace

// ================================================================ TPinConversion

std::string TPinConversion::Text(double X) const {
  // Prepare leaves both sides set, so the fallback below is reached only while TextSide has not
  // been prepared.
  if (TextSide) return TextSide(this, X);
  return PinFormatNumber(Value(X));
}

void TPinConversion::PrepareRational() {
  for (int i = 0; i < 4; ++i)
    P[i] = i < static_cast<int>(Params.size()) ? Params[static_cast<size_t>(i)] : 0.0;
  ZeroPattern = 0;
  // The pattern picks the form from the table below. P = {2, 0, 0, 4} sets bits 0 and 3, which is
  // 9, so PinRat9 computes 2 * X / 4 and X = 10 gives 5.
  for (int i = 0; i < 4; ++i)
    if (P[i] != 0) ZeroPattern |= static_cast<uint8_t>(1u << i);
  const double nan = PinNaN();
  // The quotients are worked out once here, not per value. A zero divisor gives NaN instead of an
  // infinity.
  Q02 = P[2] != 0 ? P[0] / P[2] : nan;
  Q12 = P[2] != 0 ? P[1] / P[2] : nan;
  Q03 = P[3] != 0 ? P[0] / P[3] : nan;
  Q13 = P[3] != 0 ? P[1] / P[3] : nan;
  Pole = P[2] != 0 ? -P[3] / P[2] : nan;
  // Patterns 0..3 have P2 = P3 = 0: the denominator is zero everywhere.
  static const TNumericEvaluator forms[16] = {
      PinRat0, PinRat0, PinRat0,  PinRat0,  PinRat4,  PinRat5,  PinRat6,  PinRat7,
      PinRat8, PinRat9, PinRat10, PinRat11, PinRat12, PinRat13, PinRat14, PinRat15};
  Numeric = forms[ZeroPattern];
  // With P0 equal to P3 the factor is 1, so X is returned as it is, without the rounding that a
  // multiplication and a division could add.
  if (ZeroPattern == 9 && P[0] == P[3]) Numeric = PinRat9Identity;
}

void TPinConversion::Prepare() {
  // Both pointers are cleared first because the two tests at the end go by which one is still
  // null; a pointer left from an earlier call would mislead them.
  Numeric = nullptr;
  TextSide = nullptr;
  // Without entries there is nothing to convert with, so the type no longer matters and the value
  // passes through.
  if (EntryCount == 0) {
    Numeric = PinIdentity;
  } else {
    switch (ConvType) {
      case pctRational:
        // Fewer than four stored parameters: the identity; more: the first four count.
        if (Params.size() < 4)
          Numeric = PinIdentity;
        else
          PrepareRational();
        break;
      case pctTable:
        Numeric = Table.empty() ? PinIdentity : PinTableNearest;
        break;
      case pctTableInterp:
        Numeric = Table.empty() ? PinIdentity : PinTableInterp;
        break;
      case pctValueText:
        TextSide = PinValueText;
        break;
      case pctRangeText:
        if (Ranges.empty())
          Numeric = PinIdentity;
        else
          TextSide = PinRangeText;
        break;
      default:
        Numeric = PinIdentity;
    }
  }
  // The side that was not chosen above is derived from the other one. PinFormattedNumeric calls
  // Numeric and PinParsedText calls TextSide, so installing both at once would make them call each
  // other without end. One of the two must stay a real evaluator.
  if (Numeric && !TextSide) TextSide = PinFormattedNumeric;
  if (TextSide && !Numeric) Numeric = PinParsedText;
}

// ================================================================ TPinReader

TPinReader::TPinReader(vcl::TComponent* AOwner) : vcl::TComponent(AOwner) {}

TPinReader::~TPinReader() {
  CloseAll();
  // Signal sets can outlive the reader, so their pointer back to it is cleared.
  for (TPinSignalSet* s : FSets) s->Reader = nullptr;
}

TPinRoot* TPinReader::FindFile(const std::string& FileName) const {
  for (TPinRoot* r : Roots)
    if (vcl::SameText(r->GetFileName(), FileName)) return r;
  return nullptr;
}

int TPinReader::IndexOfRoot(const TPinRoot* Root) const {
  for (size_t i = 0; i < Roots.size(); ++i)
    if (Roots[i] == Root) return static_cast<int>(i);
  return -1;
}

TPinRoot* TPinReader::LoadFile(const std::string& FileName) {
  const std::string name = vcl::Trim(FileName);
  // A file that is already open is not loaded a second time; the caller gets the existing root.
  // FindFile ignores case, so the same name in other letters finds it too.
  if (TPinRoot* open = FindFile(name)) return open;
  auto* root = new TPinRoot(this);
  // The root goes on the list before it is opened, because CloseRoot finds it there by its index
  // when opening fails. That path also runs OnPinFileBeforeRemove, so a handler may see a root
  // that was only partly read.
  Roots.push_back(root);
  if (root->Open(name)) return root;
  GetDvUtils()->Error(PinStructureError);
  CloseRoot(root);
  return nullptr;
}

bool TPinReader::CloseFile(int Index) {
  if (Index < 0 || Index >= static_cast<int>(Roots.size())) return false;
  TPinRoot* root = Roots[static_cast<size_t>(Index)];
  if (OnPinFileBeforeRemove) {
    // An exception from the handler is dropped so that the root is still removed and deleted.
    try {
      OnPinFileBeforeRemove(root);
    } catch (...) {
    }
  }
  // The sets must let go of the root before it is deleted, since its channels are deleted with it.
  for (TPinSignalSet* s : FSets) s->ForgetRoot(root);
  // The last root fills the gap, so the order of the roots is not kept and an index held from
  // before may now mean another root.
  Roots[static_cast<size_t>(Index)] = Roots.back();
  Roots.pop_back();
  delete root;
  return true;
}

bool TPinReader::CloseRoot(TPinRoot* Root) {
  const int i = IndexOfRoot(Root);
  return i >= 0 && CloseFile(i);
}

// Closing from the end means that no other root has to move.
void TPinReader::CloseAll() {
  while (!Roots.empty()) CloseFile(static_cast<int>(Roots.size()) - 1);
}

void TPinReader::SelectAll(bool Value) {
  for (TPinRoot* r : Roots) r->SetSelected(Value);
}

TPinSignalSet* TPinReader::NewSignalSet() { return new TPinSignalSet(this); }

TPinSignalSet* TPinReader::NewSelectedSignalSet() {
  TPinSignalSet* set = NewSignalSet();
  CollectSelectedSignals(set);
  return set;
}

void TPinReader::CollectSelectedSignals(TPinSignalSet* Set) {
  for (TPinRoot* r : Roots) {
    // Both flags must be set. TPinChannel::SetSelected keeps the root's flag in step with its
    // channels, so selecting one channel is enough to get past this test.
    if (!r->Selected) continue;
    for (TPinChannel* c : r->Channels)
      if (c->Selected) Set->Add(c);
  }
}

TPinChannelLive* TPinReader::NewLiveChannel() { return new TPinChannelLive(this); }

void TPinReader::RegisterSet(TPinSignalSet* Set) { FSets.push_back(Set); }

void TPinReader::UnregisterSet(TPinSignalSet* Set) {
  FSets.erase(std::remove(FSets.begin(), FSets.end(), Set), FSets.end());
}

namespace {

void PinPutText(std::vector<uint8_t>& Out, const std::string& Text) {
  // The length is stored in one byte, so a longer text is cut to 255 bytes.
  const size_t n = std::min<size_t>(Text.size(), 255);
  Out.push_back(static_cast<uint8_t>(n));
  Out.insert(Out.end(), Text.begin(), Text.begin() + static_cast<std::ptrdiff_t>(n));
}

void PinPutDouble(std::vector<uint8_t>& Out, double V) {
  uint64_t bits;
  std::memcpy(&bits, &V, sizeof bits);
  for (int i = 0; i < 8; ++i) Out.push_back(static_cast<uint8_t>(bits >> (8 * i)));
}

}  // namespace

bool TPinReader::WriteFileHeader(TdvCacheFileProcessor* Processor, const std::string& FileText,
                                 double FileValue) {
  if (Processor == nullptr) return false;
  const std::string name = GetDvUtils()->NewTempFileName(".pin");
  Processor->SetBufferSize(static_cast<int32_t>(std::max<uint32_t>(CacheSize, 64)));
  if (!Processor->CreateNewFile(name)) return false;
  // Two bytes are held free for the length, which is known only once the rest is in place. It
  // counts itself but not the signature, as TPinRoot::ReadHeader expects: with three empty texts
  // it is 2 + 1 + 1 + 2 + 8 + 1 = 15.
  std::vector<uint8_t> h = {0, 0};
  PinPutText(h, ApplicationName);
  PinPutText(h, ApplicationVersion);
  h.push_back(static_cast<uint8_t>(PinFormatVersion & 0xFF));
  h.push_back(static_cast<uint8_t>(PinFormatVersion >> 8));
  PinPutDouble(h, FileValue);
  PinPutText(h, FileText);
  // The length counts the bytes actually written.
  h[0] = static_cast<uint8_t>(h.size() & 0xFF);
  h[1] = static_cast<uint8_t>(h.size() >> 8);
  return Processor->Write(PinSignature, PinSignatureLength) &&
         Processor->Write(h.data(), static_cast<int32_t>(h.size())) && Processor->Flush();
}

void TPinReader::SyncLiveStart(const std::string& FileName) {
  TPinRoot* root = FindFile(FileName);
  if (root == nullptr) return;
  for (size_t i = 1; i < root->Channels.size(); ++i) {
    TPinChannel* c = root->Channels[i];
    if (c->FirstRecord >= 0 && c->LiveSource) c->StartTime = c->LiveSource->LastTime;
  }
}

// ================================================================ TPinRoot

TPinRoot::TPinRoot(TPinReader* Reader) : Reader(Reader), FileValue(PinNaN()) {
  Processor.SetBufferSize(static_cast<int32_t>(std::max<uint32_t>(Reader->CacheSize, 64)));
}

TPinRoot::~TPinRoot() {
  // Channels and clones go with their root; each one takes itself off the list.
  while (!Channels.empty()) delete Channels.back();
  Processor.Close();
  // Tries once more to write changes that an earlier save could not store; without such changes
  // SaveNotes does nothing.
  if (Notes) SaveNotes();
}

void TPinRoot::SaveNotes() {
  if (!Notes || !NotesModified) return;
  try {
    Notes->UpdateFile();
    // Cleared only after UpdateFile has returned. If it throws, the flag stays set and the next
    // call tries again.
    NotesModified = false;
  } catch (...) {
    GetDvUtils()->Error("Notes file " + Notes->FileName() + " cannot be written.");
  }
}

bool TPinRoot::Open(const std::string& FileName) {
  FFileName = FileName;
  if (!Processor.OpenRead(FileName)) return false;
  // The order matters: ReadHeader leaves the processor just behind the file header, which is where
  // ReadChannels looks for the first channel.
  if (!ReadHeader() || !ReadChannels()) return false;
  // Notes are optional. If the INI file cannot be loaded, Notes stays null, the note methods do
  // nothing, and the file still counts as open.
  try {
    Notes = std::make_unique<vcl::TMemIniFile>(PinNotesFileName(FileName));
  } catch (...) {
    Notes.reset();
  }
  return true;
}

bool TPinRoot::ReadHeader() {
  char sig[PinSignatureLength];
  if (Processor.Read(sig, PinSignatureLength) != PinSignatureLength) return false;
  if (std::memcmp(sig, PinSignature, PinSignatureLength) != 0) return false;
  PinFieldReader r{Processor};
  const uint16_t length = r.Word();
  ApplicationName = r.ShortText();
  ApplicationVersion = r.ShortText();
  FormatVersion = r.Word();
  FileValue = r.Double();
  FileText = r.ShortText();
  // The stored length must equal the bytes read, its own two included. A header with extra or
  // missing fields is refused.
  return r.Ok && r.Count == length;
}

bool TPinRoot::ReadChannels() {
  // The loop ends at the end of the file or at the first header that cannot be read. Channels
  // found before that are kept, and one is enough for the file to open.
  while (ReadNextChannel()) {
  }
  // A live file's header keeps the count 0 while its channel records: a sole channel of count
  // 0 holds every whole record after its header.
  if (Channels.size() == 1 && Channels[0]->RecordCount == 0) {
    TPinChannel* c = Channels[0];
    const int64_t size = Processor.GetFileSize();
    const int64_t whole = size > c->DataStart ? (size - c->DataStart) / c->RecordSize : 0;
    c->RecordCount = static_cast<uint32_t>(std::min<int64_t>(whole, UINT32_MAX));
    c->LastRecord = static_cast<int64_t>(c->RecordCount) - 1;
  }
  return !Channels.empty();
}

bool TPinRoot::ReadNextChannel() {
  auto* c = new TPinChannel(this);
  c->Processor.SetBufferSize(512);
  // The header is read through the channel's own processor, moved to where the root's processor
  // stands. The root's position therefore stays at the start of the header until the skip at the
  // end of this method.
  if (!c->Processor.OpenRead(FFileName) || !PinSkip(c->Processor, Processor.GetPosition()) ||
      !c->ReadHeader()) {
    // The constructor has already put the channel on the root's list; deleting it takes it off
    // again.
    delete c;
    return false;
  }
  c->DataStart = c->Processor.GetPosition();
  c->Processor.Close();
  // Kept before the count is cut down, because the skip to the next header needs the size the file
  // declares. A header with 100 records of 14 bytes moves on by HeaderLength + 1400.
  const uint32_t headerCount = c->RecordCount;
  // The readable range stops at the whole records the file holds.
  const int64_t size = Processor.GetFileSize();
  const int64_t whole = size > c->DataStart ? (size - c->DataStart) / c->RecordSize : 0;
  if (static_cast<int64_t>(c->RecordCount) > whole) c->RecordCount = static_cast<uint32_t>(whole);
  c->FirstRecord = 0;
  c->LastRecord = static_cast<int64_t>(c->RecordCount) - 1;
  // A short skip leaves the processor at the end of the file, so the next header read fails.
  PinSkip(Processor, c->HeaderLength + static_cast<int64_t>(c->RecordSize) * headerCount);
  return true;
}

void TPinRoot::RemoveChannel(TPinChannel* Channel) {
  const int i = Channel->IndexInRoot;
  if (i < 0 || i >= static_cast<int>(Channels.size()) ||
      Channels[static_cast<size_t>(i)] != Channel)
    return;
  Channels[static_cast<size_t>(i)] = Channels.back();
  // The last channel takes the free place and must learn its new index, or its own removal would
  // fail the check above. The removed channel's index is set last, because when it is itself the
  // last one, this line has just written to it.
  Channels[static_cast<size_t>(i)]->IndexInRoot = i;
  Channels.pop_back();
  Channel->IndexInRoot = -1;
}

void TPinRoot::SetSelected(bool Value) {
  Selected = Value;
  for (TPinChannel* c : Channels) c->Selected = Value;
}

// ================================================================ TPinCore

TPinCore::TPinCore(TPinRoot* Root)
    : Root(Root),
      Minimum(PinNaN()),
      Maximum(PinNaN()),
      Sum(PinNaN()),
      SumOfSquares(PinNaN()),
      MinInterval(PinNaN()),
      MaxInterval(PinNaN()),
      SumOfSquaredIntervals(PinNaN()),
      Conversion(nullptr),
      FConversionHolder(std::make_shared<TPinConversion>(this)) {
  Conversion = FConversionHolder.get();
}

TPinCore::~TPinCore() = default;

void TPinCore::ShareConversion(const TPinCore& Source) {
  // The conversion is shared, not copied, so a change made through one channel shows in the other.
  // The raw pointer must follow the holder at once, since the conversion it pointed to may be
  // released by this assignment.
  FConversionHolder = Source.FConversionHolder;
  Conversion = FConversionHolder.get();
}

// ================================================================ TPinChannel

TPinChannel::TPinChannel(TPinRoot* Root) : TPinCore(Root), CurrentValue(PinNaN()) {
  Root->Channels.push_back(this);
  IndexInRoot = static_cast<int>(Root->Channels.size()) - 1;
}

TPinChannel::~TPinChannel() {
  Processor.Close();
  // The channel must take itself off the list: the loop in ~TPinRoot deletes the last entry until
  // the list is empty and depends on this.
  if (Root) Root->RemoveChannel(this);
  if (ReadHandle != vcl::INVALID_HANDLE_VALUE) vcl::FileClose(ReadHandle);
}

bool TPinChannel::ReadHeader() {
  PinFieldReader r{Processor};
  HeaderLength = r.Word();
  // Not a single byte was left, which is how the list of channels normally ends.
  if (r.Count == 0) return false;
  Name = r.ShortText();
  Units = r.ShortText();
  DataType = r.Byte();
  HasPhysicalValue = r.Byte();
  StartTime = r.Long();
  EndTime = r.Long();
  RecordCount = r.Long();
  Minimum = r.Double();
  Maximum = r.Double();
  Sum = r.Double();
  SumOfSquares = r.Double();
  MinInterval = r.Double();
  MaxInterval = r.Double();
  SumOfSquaredIntervals = r.Double();
  RawSize = r.Byte();
  BitPosition = r.Byte();
  BitLength = r.Byte();
  TPinConversion& c = *Conversion;
  c.ConvType = r.Byte();
  c.EntryCount = r.Byte();
  const int n = c.EntryCount;
  switch (c.ConvType) {
    case pctRational:
      // The entry count comes from one byte, so even a damaged header asks for no more than 255
      // entries. Once a read has failed, the remaining numbers become NaN, and the check after the
      // switch refuses the channel.
      c.Params.assign(static_cast<size_t>(n), 0.0);
      for (auto& p : c.Params) p = r.Double();
      break;
    case pctTable:
    case pctTableInterp:
      c.Table.assign(static_cast<size_t>(n), {});
      for (auto& e : c.Table) {
        e.Raw = r.Double();
        e.Phys = r.Double();
      }
      break;
    case pctValueText:
      c.Texts.assign(static_cast<size_t>(n), {});
      for (auto& e : c.Texts) {
        e.Value = r.Double();
        e.Text = r.ShortText();
      }
      break;
    case pctRangeText:
      c.Ranges.assign(static_cast<size_t>(n), {});
      for (auto& e : c.Ranges) {
        e.Low = r.Double();
        e.High = r.Double();
        e.Text = r.ShortText();
      }
      break;
    default:
      break;
  }
  // HeaderLength includes its own two bytes. An unknown conversion type reads no entries, so a
  // channel of such a type passes only if nothing follows the entry count.
  if (!r.Ok || r.Count != HeaderLength) return false;
  // A flag other than 0 or 1 would change the record layout; only 1 means a physical value.
  if (HasPhysicalValue > 1) HasPhysicalValue = 1;
  // Four bytes of time, eight for the physical value if there is one, then the raw bytes. Two raw
  // bytes give 14 with a physical value and 6 without. The size is at least 4, so divisions by it
  // are sound.
  RecordSize = 4 + 8 * HasPhysicalValue + RawSize;
  FirstRecord = 0;
  LastRecord = static_cast<int64_t>(RecordCount) - 1;
  SetupRecordBuffer();
  // Prepare looks at the entries and their count, so it has to come after they are read.
  c.Prepare();
  return true;
}

void TPinChannel::SetupRecordBuffer() {
  // At least four bytes, so that RecordTime can read the buffer even before a record size is
  // known.
  RecordBuffer.assign(static_cast<size_t>(std::max<int32_t>(RecordSize, 4)), 0);
}

uint32_t TPinChannel::RecordTime() const { return PinLoadLong(RecordBuffer.data()); }

double TPinChannel::RecordValue() const {
  // Without a stored value this returns what ComputeCurrentValue last left, so that must run for
  // the record first, as ReadNextRecord and ReadData do.
  return HasPhysicalValue == 1 ? PinLoadDouble(RecordBuffer.data() + 4) : CurrentValue;
}

const uint8_t* TPinChannel::RecordRaw() const {
  return RecordBuffer.data() + (HasPhysicalValue == 1 ? 12 : 4);
}

void TPinChannel::ComputeCurrentValue() {
  // Without a physical value the raw field is taken as a double; shorter raw fields hold no
  // double, so the value is not known.
  CurrentValue =
      RawSize >= 8 ? Conversion->Value(PinLoadDouble(RecordBuffer.data() + 4)) : PinNaN();
}

// The clone joins the same root, which deletes it if nobody else has. It takes over the record
// layout and shares the conversion, but the statistics stay NaN. It has its own buffer, processor
// and read handle, so reading it does not move the source's position.
TPinChannel* TPinChannel::Clone() {
  auto* c = new TPinChannel(Root);
  c->DataStart = DataStart;
  c->LiveSource = LiveSource;
  c->RecordSize = RecordSize;
  c->Name = Name;
  c->Units = Units;
  c->DataType = DataType;
  c->HasPhysicalValue = HasPhysicalValue;
  c->RawSize = RawSize;
  c->BitPosition = BitPosition;
  c->BitLength = BitLength;
  c->HeaderLength = HeaderLength;
  c->ShareConversion(*this);
  c->SetupRecordBuffer();
  c->OpenRangeProcessor();
  return c;
}

bool TPinChannel::OpenReadHandle() {
  if (ReadHandle != vcl::INVALID_HANDLE_VALUE) return true;
  if (Root == nullptr) return false;
  // Opened without denying access to others, so another program or a live recording can go on
  // using the file. The handle stays open until the destructor closes it.
  ReadHandle = vcl::FileOpen(Root->GetFileName(), vcl::fmOpenRead | vcl::fmShareDenyNone);
  return ReadHandle != vcl::INVALID_HANDLE_VALUE;
}

int64_t TPinChannel::RecordsInFile() {
  if (RecordSize <= 0 || Root == nullptr) return 0;
  int64_t size = -1;
  if (OpenReadHandle()) {
    // The position is put back after the size has been measured, because ReadNextRecord reads on
    // from wherever the handle stands.
    const int64_t at = vcl::FileSeek(ReadHandle, 0, 1);
    size = vcl::FileSeek(ReadHandle, 0, 2);
    if (at >= 0) vcl::FileSeek(ReadHandle, at, 0);
  }
  if (size < DataStart) return 0;
  return (size - DataStart) / RecordSize;
}

void TPinChannel::BeginRead() {
  OpenReadHandle();
  // -1 tells the next ReadNextRecord to move to FirstRecord before it reads.
  CurrentRecord = -1;
}

bool TPinChannel::SeekRecord(int64_t Index) {
  // Index counts from FirstRecord. After a successful seek ReadNextRecord goes on from here
  // without another seek, because CurrentRecord is no longer -1.
  CurrentRecord = FirstRecord + Index;
  if (!OpenReadHandle() || CurrentRecord < 0) return false;
  const int64_t at = DataStart + CurrentRecord * RecordSize;
  return vcl::FileSeek(ReadHandle, at, 0) == at;
}

bool TPinChannel::ReadNextRecord(double& Time) {
  if (RecordSize < 4 || !OpenReadHandle()) return false;
  // This is the one place where the method seeks. Later calls trust the handle's position, so
  // whatever moves the handle must restore it or set CurrentRecord back to -1.
  if (CurrentRecord == -1) {
    if (FirstRecord < 0) return false;
    CurrentRecord = FirstRecord;
    const int64_t at = DataStart + FirstRecord * RecordSize;
    if (vcl::FileSeek(ReadHandle, at, 0) != at) return false;
  }
  if (CurrentRecord > LastRecord) return false;
  if (vcl::FileRead(ReadHandle, RecordBuffer.data(), RecordSize) != RecordSize) return false;
  const uint32_t t = RecordTime();
  if (t >= TimeOffset) {
    if (HasPhysicalValue != 1) ComputeCurrentValue();
    // The time in the buffer is replaced too, so RecordTime then agrees with Time. With TimeOffset
    // 2000, a stored 3500 becomes 1500 and Time is 1.5 seconds.
    PinStoreLong(RecordBuffer.data(), t - TimeOffset);
    Time = (t - TimeOffset) / 1000.0;
  }
  ++CurrentRecord;
  return true;
}

bool TPinChannel::ReadNextValue(double& Time, double& Value) {
  if (!ReadNextRecord(Time)) return false;
  Value = RecordValue();
  return true;
}

bool TPinChannel::ReadNextValueAndRaw(double& Time, double& Value, const uint8_t*& Raw) {
  if (!ReadNextRecord(Time)) return false;
  Value = RecordValue();
  Raw = RecordRaw();
  return true;
}

bool TPinChannel::ReadNextRaw(double& Time, const uint8_t*& Raw) {
  if (!ReadNextRecord(Time)) return false;
  Raw = RecordRaw();
  return true;
}

// A read that has not begun counts as 0, and the divisor is at least 1, so a channel with one
// record or none does not divide by zero.
double TPinChannel::GetReadProgress() const {
  return static_cast<double>(std::max<int64_t>(0, CurrentRecord)) /
         static_cast<double>(std::max<int64_t>(1, LastRecord));
}

// The caller must have opened the read handle. The position is left behind the time that was read.
bool TPinChannel::ReadTimeAt(int64_t Index, uint32_t& Time) {
  uint8_t b[4];
  const int64_t at = DataStart + Index * RecordSize;
  if (vcl::FileSeek(ReadHandle, at, 0) != at || vcl::FileRead(ReadHandle, b, 4) != 4) return false;
  Time = PinLoadLong(b);
  return true;
}

int64_t TPinChannel::SearchRecord(uint32_t TimeMs, int64_t Lo, int64_t Hi) {
  if (!OpenReadHandle() || RecordSize < 4) return -1;
  // The search moves the read handle, so a sequential read under way cannot continue and will
  // start again at FirstRecord.
  CurrentRecord = -1;
  // Only records the file really holds are compared.
  Hi = std::min(Hi, RecordsInFile() - 1);
  if (Lo < 0) Lo = 0;
  if (Hi < Lo) return -1;
  // Binary search over ascending times. Without an exact match it returns a neighbour, which may
  // lie on either side: with times 0, 10, 20, 30, a search for 15 gives record 2 and a search for
  // 5 gives record 0. Times beyond the ends give the first or last record.
  while (true) {
    const int64_t mid = (Lo + Hi) / 2;
    uint32_t t = 0;
    if (!ReadTimeAt(mid, t)) return -1;
    if (t == TimeMs) return mid;
    if (TimeMs > t) {
      if (mid == Hi) return mid;
      Lo = mid + 1;
    } else {
      if (mid == Lo) return mid;
      Hi = mid - 1;
    }
  }
}

int64_t TPinChannel::FindRecordByTime(uint32_t TimeMs, int64_t First, int64_t Last) {
  First = std::max(First, FirstRecord);
  // -1 stands for the channel's last record. A First of -1 needs no such case, since the line
  // above raises it to FirstRecord.
  if (Last == -1) Last = LastRecord;
  if (Last < First || First < 0) return -1;
  return SearchRecord(TimeMs, First, Last);
}

int64_t TPinChannel::IndexOfTime(uint32_t TimeMs) {
  // The time is given relative to TimeOffset, while the file holds absolute times. The result is
  // turned back into an index from FirstRecord, the form SeekRecord takes.
  const int64_t r = SearchRecord(TimeMs + TimeOffset, FirstRecord, LastRecord);
  return r < 0 ? -1 : r - FirstRecord;
}

bool TPinChannel::OpenRangeProcessor() {
  // ReadNextChannel closed this processor after the header, so it is opened again here on first
  // use, now with the larger buffer.
  if (Processor.GetMode() == cfpReading) return true;
  if (Root == nullptr) return false;
  Processor.SetBufferSize(static_cast<int32_t>(std::max<uint32_t>(Root->Reader->CacheSize, 64)));
  return Processor.OpenRead(Root->GetFileName());
}

bool TPinChannel::SeekProcessor(int64_t Position) {
  // Back to the start of the file first, then forward in steps, because one call takes a 32-bit
  // distance.
  if (!Processor.Seek(0, true)) return false;
  while (Position > 0) {
    const int32_t step = static_cast<int32_t>(std::min<int64_t>(Position, 1 << 30));
    if (!Processor.Seek(step, false)) return false;
    Position -= step;
  }
  return true;
}

void TPinChannel::ReadData(TPinSignalSet* Set, int Index, double StartTime, double EndTime,
                           int32_t Points) {
  if (Set == nullptr || !Set->OnReadData || Set->TimeBase == 0xFFFFFFFFu || RecordSize <= 4) return;
  if (FirstRecord < 0 || LastRecord < FirstRecord) return;
  StartTime = std::max(StartTime, 0.0);
  // Milliseconds per point: 10 seconds over 500 points give 20. An empty or reversed range, or no
  // points, falls back to 1.
  double w = Points > 0 ? (EndTime - StartTime) * 1000.0 / Points : 0.0;
  if (!(w > 0) || !std::isfinite(w)) w = 1;
  const uint32_t base = Set->TimeBase;
  // Turns seconds into the file's absolute milliseconds: 1.5 with a base of 200 gives 1700. The
  // limits come before the cast because converting a double outside the range of uint32_t is
  // undefined.
  auto toMs = [base](double Seconds) {
    const double ms = std::trunc(Seconds * 1000.0) + base;
    if (!(ms >= 0)) return uint32_t{0};
    return ms >= 4294967295.0 ? 0xFFFFFFFFu : static_cast<uint32_t>(ms);
  };
  const int64_t r = FindRecordByTime(toMs(StartTime), -1, -1);
  if (r < 0) return;
  // The search may return the neighbour on the wrong side, so ten records are added at each end
  // where they exist. Callers can therefore get points slightly outside the range they asked for.
  const int64_t first = std::max<int64_t>({r - 10, 0, FirstRecord});
  const int64_t endRec = FindRecordByTime(toMs(EndTime), first, -1);
  if (endRec < 0) return;
  const int64_t last = std::min(endRec + 10, LastRecord);
  if (!OpenRangeProcessor() || !SeekProcessor(DataStart + first * RecordSize)) return;

  const bool full = Set->FullPass;
  bool started = false;
  double prevTime = 0;
  // A full pass computes the statistics anew from the records it reads. These two are cleared now;
  // the others are set when the first record arrives, so they keep their old values if none does.
  if (full) {
    Minimum = PinNaN();
    MinInterval = PinNaN();
  }
  int64_t lastSlot = -1;
  const int saved = std::fegetround();
  // nearbyint follows the current rounding mode, so it is fixed for the loop and put back
  // afterwards. Otherwise the slots could depend on a mode set elsewhere.
  std::fesetround(FE_TONEAREST);
  for (int64_t i = first; i <= last; ++i) {
    if (Processor.Read(RecordBuffer.data(), RecordSize) != RecordSize) break;
    const uint32_t t = RecordTime();
    if (t < base) continue;
    // Halves go to the even slot. With w = 20, the times 30 and 50 are 1.5 and 2.5 and both land
    // in slot 2, so the second is not delivered; 70 is 3.5 and goes to slot 4.
    const int64_t slot = static_cast<int64_t>(std::nearbyint(t / w));
    // Skips a record whose slot is already served before its value is computed. A full pass must
    // go on, because the statistics need the record even when no point is drawn.
    if (slot <= lastSlot && !full) continue;
    if (HasPhysicalValue != 1) ComputeCurrentValue();
    if (full) {
      const double v = RecordValue();
      const double ts = t / 1000.0;
      if (!started) {
        // Starting both limits at the first value is what allows the "else if" below: a later
        // value cannot be below the minimum and above the maximum at once.
        Minimum = Maximum = Sum = v;
        SumOfSquares = v * v;
        MaxInterval = PinNaN();
        SumOfSquaredIntervals = 0;
        started = true;
      } else {
        if (v < Minimum)
          Minimum = v;
        else if (v > Maximum)
          Maximum = v;
        Sum += v;
        SumOfSquares += v * v;
        // Intervals between consecutive records, as the scope shows them.
        const double d = ts - prevTime;
        // The first interval is taken because the limit is still NaN, and a plain comparison with
        // NaN would be false. Intervals are in seconds.
        if (std::isnan(MinInterval) || d < MinInterval) MinInterval = d;
        if (std::isnan(MaxInterval) || d > MaxInterval) MaxInterval = d;
        SumOfSquaredIntervals += d * d;
      }
      prevTime = ts;
    }
    if (slot > lastSlot) {
      // The handler gets times relative to the set's base, and the buffer is changed to match.
      // This comes after the statistics, which use the absolute time t.
      PinStoreLong(RecordBuffer.data(), t - base);
      Set->OnReadData(this, Index, t - base, RecordValue(), RecordRaw());
      lastSlot = slot;
    }
  }
  std::fesetround(saved);
  if (full && started) {
    // Both sums are rounded to two decimals: 1.237 becomes 1.24. Small sums of squared intervals
    // lose most of their digits here, so 0.004 becomes 0.
    SumOfSquares = std::floor(SumOfSquares * 100.0 + 0.5) / 100.0;
    SumOfSquaredIntervals = std::floor(SumOfSquaredIntervals * 100.0 + 0.5) / 100.0;
  }
}

std::string TPinChannel::ReadNote(double Time) {
  if (Root == nullptr || !Root->Notes) return std::string();
  return DecodePinNote(Root->Notes->ReadString("Item: " + Name, PinNoteKey(Time), ""));
}

void TPinChannel::WriteNote(const std::string& Note, double Time) {
  if (Root == nullptr || !Root->Notes) return;
  Root->Notes->WriteString("Item: " + Name, PinNoteKey(Time), EncodePinNote(Note));
  Root->NotesModified = true;
  // Notes are written to disk at once, not when the file closes. The handler is then told of the
  // new note in the same way as for one that was read.
  Root->SaveNotes();
  if (Root->Reader->OnPinNoteRead) Root->Reader->OnPinNoteRead(this, Time, Note);
}

void TPinChannel::ReadNotes() {
  if (Root == nullptr || !Root->Notes || !Root->Reader->OnPinNoteRead) return;
  const std::string section = "Item: " + Name;
  vcl::TStringList keys;
  Root->Notes->ReadSection(section, keys);
  for (int i = 0; i < keys.Count(); ++i) {
    const std::string key = keys[i];
    double t = -1;
    // Counted from 0, the number starts at position 6, behind "Time: ", and takes nine characters:
    // "Time: 00012.500 sec" gives 12.5. Keys that do not parse get -1 and are passed over.
    if (key.size() < 7 || !vcl::TryStrToFloat(key.substr(6, 9), t, GetDvUtils()->FormatSettings))
      t = -1;
    if (!(t > -1)) continue;
    const std::string note = DecodePinNote(Root->Notes->ReadString(section, key, ""));
    Root->Reader->OnPinNoteRead(this, t, note);
  }
}

void TPinChannel::AppendSample(double Time, double Value) {
  // The vector grows by 1000 entries at a time, so its size is not the number of samples;
  // SampleCount is.
  if (SampleCount >= static_cast<int32_t>(Samples.size())) Samples.resize(Samples.size() + 1000);
  Samples[static_cast<size_t>(SampleCount++)] = {Time, Value};
}

void TPinChannel::ClearSamples() {
  if (SampleCount == 0) return;
  Samples.clear();
  SampleCount = 0;
  if (LiveSource) {
    // For a live channel the record range is emptied too. A FirstRecord of -1 makes
    // ReadNextRecord, FindRecordByTime and ReadData stop early.
    FirstRecord = LastRecord = -1;
    RecordCount = 0;
    StartTime = EndTime = 0;
  }
}

void TPinChannel::SetSelected(bool Value) {
  Selected = Value;
  if (Root == nullptr) return;
  if (Value) {
    Root->Selected = true;
  } else {
    // The root stays selected as long as one of its channels is. TPinRoot::SetSelected works the
    // other way and passes its value down to the channels.
    Root->Selected = std::any_of(Root->Channels.begin(), Root->Channels.end(),
                                 [](TPinChannel* c) { return c->Selected; });
  }
}

bool IsPinSignal(const vcl::TObject* Object) {
  // A dynamic_cast of a null pointer gives null, so a null Object returns false.
  return dynamic_cast<const TPinChannel*>(Object) != nullptr ||
         dynamic_cast<const TPinChannelLive*>(Object) != nullptr;
}
