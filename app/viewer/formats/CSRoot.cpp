/*
 * Turns a CCS XML file into a container's conversions and calculated signals, then decides which
 * of those signals can be computed. The parser feeds start and end tags to a state machine that
 * gathers one element at a time in scratch fields and builds the object at its end tag.
 * Conversions are looked up by id while a signal is being finished, so a conversion has to be read
 * before the signals that use it. Once the file is read, inputs are resolved for the whole
 * container, with signals that depend on themselves held back. Notes on signals live in an ini
 * file beside the data file, opened by the same read and used by the note methods afterwards.
 */
#include "viewer/formats/CSRoot.h"

#include <algorithm>
#include <unordered_map>

#include "vcl/Classes.h"
#include "viewer/recording/CUnitDVUtils.h"
#include "viewer/formats/CCSReader.h"
#include "viewer/formats/CSFormula.h"
#include "viewer/formats/NoteText.h"
#include "win/files.h"
#include "xml/SaxReader.h"

namespace {

TdvUtils& Dv() { return *GetDvUtils(); }

// These are compared with the full tag path, so an element of the same name elsewhere in the file
// does not open a section.
const std::string HeaderPath = "\\CCS\\CCS-HEADER";
const std::string ConversionsPath = "\\CCS\\CCS-BODY\\CONVERSIONS";
const std::string SignalsPath = "\\CCS\\CCS-BODY\\CALCULATED-SIGNALS";

// Invariant format settings keep the result independent of the user's regional decimal separator.
// v is read only after a successful conversion, so it needs no initial value.
double ReadReal(const std::string& Text, double Default) {
  double v;
  return vcl::TryStrToFloat(Text, v, vcl::InvariantFormatSettings()) ? v : Default;
}

// A decimal integer (an optional sign and digits, blanks around allowed).
bool ReadDecimal(const std::string& Text, int32_t& Value) {
  const std::string t = vcl::Trim(Text);
  // i is the index of the first digit. A lone sign or blank text leaves no digit and fails on the
  // next line.
  size_t i = t.empty() || (t[0] != '-' && t[0] != '+') ? 0 : 1;
  if (i >= t.size()) return false;
  int64_t v = 0;
  for (; i < t.size(); ++i) {
    if (t[i] < '0' || t[i] > '9') return false;
    v = v * 10 + (t[i] - '0');
    // Checked at each digit so that v cannot overflow 64 bits on long text. One more than
    // INT32_MAX is let through here because "-2147483648" has that magnitude; the same digits
    // without a minus are refused by the range check after the sign is applied.
    if (v > INT32_MAX + 1LL) return false;
  }
  if (t[0] == '-') v = -v;
  if (v < INT32_MIN || v > INT32_MAX) return false;
  Value = static_cast<int32_t>(v);
  return true;
}

int32_t ReadInteger(const std::string& Text, int32_t Default) {
  int32_t v;
  return ReadDecimal(Text, v) ? v : Default;
}

// Up to 16 hexadecimal digits without prefix; the low 32 bits are the mask.
uint32_t ReadMask(const std::string& Text) {
  const std::string t = vcl::Trim(Text);
  // Blank, overlong or non-hexadecimal text gives a mask with every bit set, the same value a
  // signal starts with when it has no MASK. Sixteen digits are the most that fit in v without
  // losing bits.
  if (t.empty() || t.size() > 16) return 0xFFFFFFFFu;
  uint64_t v = 0;
  for (char c : t) {
    int d;
    if (c >= '0' && c <= '9')
      d = c - '0';
    else if (c >= 'a' && c <= 'f')
      d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
      d = c - 'A' + 10;
    else
      return 0xFFFFFFFFu;
    v = v << 4 | static_cast<uint64_t>(d);
  }
  // The upper half is dropped: "100000001" gives 1.
  return static_cast<uint32_t>(v);
}

// RATE: a positive decimal integer is the rate in milliseconds; any other text (0 and negative
// numbers included) gives -1 with the text as the rate-source reference.
void ApplyRate(TcsData& S, const std::string& Text) {
  // "250" sets the rate 250 and empties the source; "0" or a signal reference sets -1 and keeps
  // the text as it stands, blanks included.
  int32_t rate;
  if (ReadDecimal(Text, rate) && rate > 0) {
    S.SetRate(rate);
    S.RateSource.clear();
  } else {
    S.SetRate(-1);
    S.RateSource = Text;
  }
}

}  // namespace

// The reading state machine and its scratch values.
struct TcsReadState {
  // Top, Header, Conversions and Signals say which section is being read; the other states mean
  // that one conversion or signal is being gathered, and they last until its end tag.
  enum State {
    Top,
    Header,
    Conversions,
    Linear,
    Rational,
    Table,
    TextTable,
    Range,
    Signals,
    Generic,
    Predefined,
    Bitwise
  };

  explicit TcsReadState(TcsRoot& R) : Root(R) {}

  // Start tags carry their text with them, so a value is stored as soon as its tag arrives. This
  // side fills the scratch fields and opens states; OnEndTag builds the objects and closes states.
  void OnTag(const TXmlTag& Tag) {
    if (Done) return;
    const std::string& n = Tag.Name;
    const std::string& v = Tag.Text;
    switch (S) {
      case Top:
        if (Tag.Path == HeaderPath)
          S = Header;
        else if (Tag.Path == ConversionsPath)
          S = Conversions;
        else if (Tag.Path == SignalsPath)
          S = Signals;
        break;
      case Header:
        if (n == "VERSION")
          Root.Version = v;
        else if (n == "APPLICATION-NAME")
          Root.ApplicationName = v;
        else if (n == "APPLICATION-VERSION")
          Root.ApplicationVersion = v;
        else if (n == "PROJECT")
          Root.Project = v;
        else if (n == "DESCRIPTION")
          Root.Description = v;
        else if (n == "AUTHOR")
          Root.Author = v;
        else if (n == "ORGANIZATION")
          Root.Organization = v;
        break;
      case Conversions:
        StartConversion(Tag);
        break;
      case Linear:
      case Rational:
        // The letter is the index into P: "PARAMETER-C" sets P[2]. Text that is not a number falls
        // back to the default of that same parameter, not to a value read earlier.
        if (n == "CONVERSION-ID")
          Id = ReadInteger(v, -1);
        else if (n.size() == 11 && n.compare(0, 10, "PARAMETER-") == 0 && n[10] >= 'A' &&
                 n[10] <= 'F')
          P[static_cast<size_t>(n[10] - 'A')] =
              ReadReal(v, Defaults[static_cast<size_t>(n[10] - 'A')]);
        break;
      case Table:
        if (n == "CONVERSION-ID")
          Id = ReadInteger(v, -1);
        else if (n == "RECORD") {
          // Both lists grow together at each RECORD, so they keep equal lengths and a missing
          // INPUT or OUTPUT counts as 0. InRecord guarantees that back() has an element to write
          // to.
          Inputs.push_back(0);
          Outputs.push_back(0);
          InRecord = true;
        } else if (InRecord && n == "INPUT")
          Inputs.back() = ReadReal(v, 0);
        else if (InRecord && n == "OUTPUT")
          Outputs.back() = ReadReal(v, 0);
        break;
      case TextTable:
        if (n == "CONVERSION-ID")
          Id = ReadInteger(v, -1);
        else if (n == "RECORD") {
          // Values and Texts are kept in step in the same way; a record without OUTPUT keeps an
          // empty text.
          Values.push_back(0);
          Texts.emplace_back();
          InRecord = true;
        } else if (InRecord && n == "INPUT")
          Values.back() = ReadInteger(v, 0);
        else if (InRecord && n == "OUTPUT")
          Texts.back() = v;
        break;
      case Range:
        if (n == "CONVERSION-ID")
          Id = ReadInteger(v, -1);
        else if (n == "RECORD") {
          // Three parallel lists here. The loop that builds the conversion runs over Lows and
          // indexes the other two, so each record must add to all of them.
          Lows.push_back(0);
          Highs.push_back(0);
          Texts.emplace_back();
          InRecord = true;
        } else if (InRecord && n == "LOW-BOUND")
          Lows.back() = ReadReal(v, 0);
        else if (InRecord && n == "HIGH-BOUND")
          Highs.back() = ReadReal(v, 0);
        else if (InRecord && n == "OUTPUT")
          Texts.back() = v;
        break;
      case Signals:
        StartSignal(Tag);
        break;
      case Generic:
      case Predefined:
      case Bitwise:
        SignalChild(n, v);
        break;
    }
  }

  // Text is the tag name with its leading slash. An end tag that does not match the current state
  // is ignored, which is how the end tags of child elements pass through.
  void OnEndTag(const std::string& Text) {
    if (Done) return;
    // Tested before the state, so an element still open at this point is dropped without building
    // an object.
    if (Text == "/CCS") {
      Done = true;  // nothing after the end of CCS is read
      return;
    }
    switch (S) {
      case Header:
        if (Text == "/CCS-HEADER") S = Top;
        break;
      case Conversions:
        if (Text == "/CONVERSIONS") {
          ClearLists();
          S = Top;
        }
        break;
      case Linear:
        if (Text == "/LINEAR") {
          auto* c = new TcsConversionLinear(Root.Reader);
          c->Id = Id;
          // A linear conversion uses the first two parameters; C to F are accepted while reading
          // but not passed on.
          c->SetParameters(P[0], P[1]);
          Add(c);
        }
        break;
      case Rational:
        if (Text == "/RATIONAL") {
          auto* c = new TcsConversionRational(Root.Reader);
          c->Id = Id;
          c->SetParameters(P[0], P[1], P[2], P[3], P[4], P[5]);
          Add(c);
        }
        break;
      case Table:
        if (Text == "/RECORD")
          InRecord = false;
        else if (Text == "/TABULAR") {
          // The mode seen at the start tag chooses the class. The cast gives both branches of the
          // conditional a common pointer type.
          TcsPointTable* c =
              Interpolation
                  ? static_cast<TcsPointTable*>(new TcsConversionInterpolation(Root.Reader))
                  : new TcsConversionTabular(Root.Reader);
          c->Id = Id;
          for (size_t i = 0; i < Inputs.size(); ++i) c->AddPoint(Inputs[i], Outputs[i]);
          // Called once after the last point is added, so the records are handed over in file
          // order first.
          c->SortByInput();
          Add(c);
        }
        break;
      case TextTable:
        if (Text == "/RECORD")
          InRecord = false;
        else if (Text == "/TABULAR") {
          auto* c = new TcsConversionText(Root.Reader);
          c->Id = Id;
          for (size_t i = 0; i < Values.size(); ++i) c->AddEntry(Values[i], Texts[i]);
          c->SortByValue();
          Add(c);
        }
        break;
      case Range:
        if (Text == "/RECORD")
          InRecord = false;
        else if (Text == "/RANGE") {
          auto* c = new TcsConversionTextRange(Root.Reader);
          c->Id = Id;
          for (size_t i = 0; i < Lows.size(); ++i) c->AddRange(Texts[i], Lows[i], Highs[i]);
          c->SortByLowBound();
          Add(c);
        }
        break;
      case Signals:
        if (Text == "/CALCULATED-SIGNALS") S = Top;
        break;
      case Generic:
      case Predefined:
      case Bitwise:
        if (Text == "/SIGNAL") FinishSignal();
        break;
      default:
        break;
    }
  }

  // An element with an unknown name or mode leaves the state at Conversions. Its children then
  // arrive here too and are turned away by the path test.
  void StartConversion(const TXmlTag& Tag) {
    Id = -1;
    // Only elements directly inside CONVERSIONS are conversions, so nothing nested in a skipped
    // element is read as one.
    if (Tag.Path != ConversionsPath + "\\" + Tag.Name) return;
    InRecord = false;
    if (Tag.Name == "LINEAR") {
      // P is overwritten as parameters are read, while Defaults keeps these starting values for
      // parameters whose text cannot be read.
      P = {1, 0, 0, 0, 0, 0};
      Defaults = P;
      S = Linear;
    } else if (Tag.Name == "RATIONAL") {
      P = {0, 1, 0, 0, 0, 1};
      Defaults = P;
      S = Rational;
    } else if (Tag.Name == "TABULAR") {
      std::string mode;
      // A missing MODE gives an empty text, which matches no mode, so the table is skipped.
      TcsRoot::GetXmlAttribute(Tag, "MODE", mode, "");
      if (mode == "INTERPOLATION" || mode == "SIMPLE") {
        Interpolation = mode == "INTERPOLATION";
        Inputs.clear();
        Outputs.clear();
        S = Table;
      } else if (mode == "TEXT") {
        Values.clear();
        Texts.clear();
        S = TextTable;
      }
    } else if (Tag.Name == "RANGE") {
      Lows.clear();
      Highs.clear();
      Texts.clear();
      S = Range;
    }
  }

  // A signal of unknown type leaves the state at Signals. Its children come back here and fail the
  // path test, so nothing of it is stored.
  void StartSignal(const TXmlTag& Tag) {
    if (Tag.Name != "SIGNAL" || Tag.Path != SignalsPath + "\\SIGNAL") return;
    std::string type;
    TcsRoot::GetXmlAttribute(Tag, "TYPE", type, "");
    if (type == "GENERIC")
      S = Generic;
    else if (type == "PREDEFINED")
      S = Predefined;
    else if (type == "BITWISE-LOGIC")
      S = Bitwise;
    else
      return;
    // The scratch fields are shared by successive signals, so each one is reset here; otherwise an
    // element absent from this signal would keep the value of the previous one.
    Name.clear();
    Units.clear();
    TypeKeyword.clear();
    Description.clear();
    RateText.clear();
    Expression.clear();
    Method.clear();
    InputTexts = {};
    SignalItem.clear();
    Id = -1;
    Constants = {0, 0, 0};
    Mask = 0xFFFFFFFFu;
    Count = 1;
    Factor = 1;
  }

  // Which names count depends on the kind of signal: EXPRESSION is taken for a generic one,
  // SIGNAL-ITEM for a bitwise one, and a name that does not apply is ignored. When a name is
  // repeated, the last value stays.
  void SignalChild(const std::string& N, const std::string& V) {
    if (N == "NAME")
      Name = V;
    else if (N == "UNITS")
      Units = V;
    else if (N == "CONVERSION-ID")
      Id = ReadInteger(V, -1);
    else if (S != Predefined && N == "DESCRIPTION")
      Description = V;
    else if (S != Bitwise && N == "RATE")
      RateText = V;
    else if (S == Generic && N == "TYPE")
      TypeKeyword = V;
    else if (S == Generic && N == "EXPRESSION")
      Expression = V;
    else if (S != Generic && N == "METHOD")
      Method = V;
    else if (S != Generic && N == "MASK")
      Mask = ReadMask(V);
    else if (S == Bitwise && N == "SIGNAL-ITEM")
      SignalItem = V;
    else if (S == Predefined) {
      // The plain and the numbered form share slot 0, so INPUT and INPUT-1 overwrite each other.
      if (N == "INPUT" || N == "INPUT-1")
        InputTexts[0] = V;
      else if (N == "INPUT-2")
        InputTexts[1] = V;
      else if (N == "INPUT-3")
        InputTexts[2] = V;
      else if (N == "CONSTANT" || N == "CONSTANT-1")
        Constants[0] = ReadReal(V, 0);
      else if (N == "CONSTANT-2")
        Constants[1] = ReadReal(V, 0);
      else if (N == "CONSTANT-3")
        Constants[2] = ReadReal(V, 0);
      else if (N == "COUNT")
        Count = ReadInteger(V, 1);
      else if (N == "FACTOR")
        Factor = ReadReal(V, 1);
    }
  }

  // Creates the object for the current state, hands it to the root and returns to Signals. An id
  // without a matching conversion leaves Conversion null.
  void FinishSignal() {
    TcsData* s = nullptr;
    if (S == Generic) {
      auto* f = new TcsDataFormula(Root.Reader, &Root);
      f->Name = Name;
      f->Units = Units;
      f->Description = Description;
      f->DataType = TcsData::DataTypeOfKeyword(TypeKeyword);
      ApplyRate(*f, RateText);
      f->Conversion = Root.FindConversion(Id);
      f->Expression = Expression;
      // Compile takes no argument, so Expression has to be assigned before the call.
      f->Compile();
      s = f;
    } else if (S == Predefined) {
      auto* c = new TcsDataCustom(Root.Reader, &Root);
      c->Name = Name;
      c->Units = Units;
      ApplyRate(*c, RateText);
      c->Conversion = Root.FindConversion(Id);
      c->SetMethodByKeyword(Method, InputTexts, Constants, Count, Mask, Factor);
      s = c;
    } else {
      auto* b = new TcsDataBitwise(Root.Reader, &Root);
      b->Name = Name;
      b->Units = Units;
      b->Description = Description;
      // A bitwise signal reads no RATE element. It takes its rate from its own input item, in the
      // same form ApplyRate uses for a reference: -1 plus the source text.
      b->SetRate(-1);
      b->RateSource = SignalItem;
      b->Conversion = Root.FindConversion(Id);
      b->SetModeByName(Method, SignalItem, Mask);
      s = b;
    }
    // Appending comes first, so the signal is in the list and has its Root when its rate source is
    // resolved.
    Root.AppendSignal(s);
    s->ResolveRateSource();
    S = Signals;
  }

  // The root's list takes over the pointer, and the state goes back to waiting for the next
  // conversion.
  void Add(TcsConversion* C) {
    Root.AppendConversion(C);
    S = Conversions;
  }

  void ClearLists() {
    Inputs.clear();
    Outputs.clear();
    Values.clear();
    Texts.clear();
    Lows.clear();
    Highs.clear();
  }

  TcsRoot& Root;
  State S = Top;
  bool Done = false;
  // True between RECORD and /RECORD. Values outside a record are ignored, and StartConversion
  // resets it for each new element.
  bool InRecord = false;
  bool Interpolation = true;
  int32_t Id = -1;
  std::array<double, 6> P{}, Defaults{};
  std::vector<double> Inputs, Outputs, Lows, Highs;
  std::vector<int32_t> Values;
  std::vector<std::string> Texts;
  std::string Name, Units, TypeKeyword, Description, RateText, Expression, Method, SignalItem;
  std::array<std::string, 3> InputTexts;
  std::array<double, 3> Constants{};
  uint32_t Mask = 0xFFFFFFFFu;
  int32_t Count = 1;
  double Factor = 1;
};

// ---------------------------------------------------------------------------------- root

TcsRoot::TcsRoot(TCCSReader* Reader) : Reader(Reader) {}

TcsRoot::~TcsRoot() { Clear(); }

// With KeepObjects the lists are emptied but the objects stay alive, so the caller must already
// hold them elsewhere. Otherwise signals are deleted before the conversions they point to.
void TcsRoot::ClearSignals(bool KeepObjects) {
  if (!KeepObjects) {
    for (TcsData* s : Signals) delete s;
    for (TcsConversion* c : Conversions) delete c;
  }
  Signals.clear();
  Conversions.clear();
}

void TcsRoot::AppendConversion(TcsConversion* Conversion) {
  Conversion->Root = this;
  Conversions.push_back(Conversion);
}

void TcsRoot::AppendSignal(TcsData* Signal) {
  Signal->Root = this;
  Signals.push_back(Signal);
}

// A null signal or a name already in use is refused with false, and the container does not take
// the object; on success it belongs to the container.
bool TcsRoot::AddSignal(TcsData* Signal) {
  if (Signal == nullptr || FindSignalByName(Signal->Name) != nullptr) return false;
  AppendSignal(Signal);
  // Signals may share a conversion. It is appended only when not yet listed, since a second entry
  // would be deleted twice in ClearSignals.
  if (Signal->Conversion &&
      std::find(Conversions.begin(), Conversions.end(), Signal->Conversion) == Conversions.end())
    AppendConversion(Signal->Conversion);
  Signal->ResolveRateSource();
  // All signals are resolved again, not just the new one, because its name may supply an input
  // that was missing before or may close a cycle.
  ResolveInputs(true);
  return true;
}

// Returns the first match in list order, so with duplicate ids the earlier conversion wins; null
// when there is none.
TcsConversion* TcsRoot::FindConversion(int32_t ID) const {
  for (TcsConversion* c : Conversions)
    if (c->Id == ID) return c;
  return nullptr;
}

TcsData* TcsRoot::FindSignalByName(const std::string& Name) const {
  for (TcsData* s : Signals)
    if (s->Name == Name) return s;
  return nullptr;
}

// Only the requested name is converted to upper case, so attributes are found when the tag holds
// their names in upper case. Value receives Default when nothing matches.
void TcsRoot::GetXmlAttribute(const TXmlTag& Tag, const std::string& Name, std::string& Value,
                              const std::string& Default) {
  Value = Default;
  const std::string upper = vcl::UpperCase(Name);
  for (auto& a : Tag.Attributes) {
    if (a.Name == upper) {
      Value = a.Value;
      return;
    }
  }
}

// Parse problems are reported through the handlers and do not change the return value.
bool TcsRoot::ReadFile() {
  {
    TSaxMSXMLParser parser;
    // The handlers hold a reference to this local state, so parser and state share one block and
    // neither outlives the parse.
    TcsReadState state(*this);
    parser.OnTag = [&state](const TXmlTag& Tag, int) { state.OnTag(Tag); };
    parser.OnEndTag = [&state](const std::string& Text) { state.OnEndTag(Text); };
    parser.OnWarning = [this](const TXmlError& E) { HandleXmlWarning(E); };
    parser.OnError = [this](const TXmlError& E) { HandleXmlError(E); };
    parser.OnFatalError = [this](const TXmlError& E) { HandleXmlError(E); };
    parser.ParseFile(FileName);
  }
  ShortName = vcl::ExtractFileName(OpenedFileName);
  Notes = std::make_unique<vcl::TMemIniFile>(NotesFileName());
  NotesModified = false;
  // Done after the whole file is read, because a formula may refer to a signal that comes later in
  // it.
  ResolveInputs(true);
  return true;
}

// The extension is replaced, not appended to: "demo.ccs" gives "demo notes.ini".
std::string TcsRoot::NotesFileName() const { return vcl::ChangeFileExt(FileName, " notes.ini"); }

// True when the container is marked as not being on a fixed drive although FileName points to one,
// which means FileName is a local copy. WriteNote then leaves the disk alone.
bool TcsRoot::IsCachedCopy() const {
  return !OnFixedDrive && !FileName.empty() &&
         win::GetDriveType(FileName.c_str()) == win::DRIVE_FIXED;
}

namespace {

std::string XmlErrorText(const TXmlError& E) {
  return "xmlParser: " + E.Message + " (line " + std::to_string(E.Line) + ", column " +
         std::to_string(E.Column) + ")";
}

}  // namespace

void TcsRoot::HandleXmlError(const TXmlError& Error) { Dv().Error(XmlErrorText(Error)); }

void TcsRoot::HandleXmlWarning(const TXmlError& Error) { Dv().Warning(XmlErrorText(Error)); }

std::vector<bool> TcsRoot::FindCycles() const {
  // Strongly connected components over the same-container inputs (iterative Tarjan): an input
  // leads back to its signal when both lie in one component, or the input is the signal itself.
  const size_t n = Signals.size();
  std::unordered_map<std::string, size_t> byName;
  // Running backwards lets the lowest index overwrite later duplicates, so a name leads to the
  // same signal as in FindSignalByName.
  for (size_t i = n; i-- > 0;) byName[Signals[i]->Name] = i;
  std::vector<std::vector<size_t>> edges(n);
  for (size_t i = 0; i < n; ++i)
    for (TcsItemRecord* r : Signals[i]->GetInputRecords())
      if (r && r->Kind == 3) {
        // Names not found in this container add no edge and so cannot be part of a cycle.
        auto it = byName.find(r->SignalName);
        if (it != byName.end()) edges[i].push_back(it->second);
      }
  // index is the visiting order, with -1 for not yet visited; low is the smallest order known to
  // be reachable; comp is the component number, set once the component is complete.
  std::vector<int> index(n, -1), low(n, 0), comp(n, -1);
  std::vector<bool> onStack(n, false);
  std::vector<size_t> stack;
  int counter = 0, comps = 0;
  for (size_t start = 0; start < n; ++start) {
    if (index[start] >= 0) continue;
    // Each entry is a signal and the position of its next edge. This explicit stack replaces
    // recursion, so a long chain of signals cannot exhaust the call stack.
    std::vector<std::pair<size_t, size_t>> work{{start, 0}};
    while (!work.empty()) {
      // v and e refer into work, and push_back may move its elements. The edge is therefore
      // advanced before the push, and the loop continues without touching them again.
      auto& [v, e] = work.back();
      if (e == 0 && index[v] < 0) {
        index[v] = low[v] = counter++;
        stack.push_back(v);
        onStack[v] = true;
      }
      if (e < edges[v].size()) {
        const size_t w = edges[v][e++];
        // An unvisited input is entered first. One still on the stack belongs to the open path and
        // lowers low[v]; one in a finished component is ignored, as it cannot lead back here.
        if (index[w] < 0)
          work.push_back({w, 0});
        else if (onStack[w])
          low[v] = std::min(low[v], index[w]);
        continue;
      }
      // No earlier signal is reachable, so v and everything above it on the stack form one
      // component.
      if (low[v] == index[v]) {
        for (size_t w;;) {
          w = stack.back();
          stack.pop_back();
          onStack[w] = false;
          comp[w] = comps;
          if (w == v) break;
        }
        ++comps;
      }
      // v is copied because pop_back destroys the entry it refers to; the result is then passed to
      // the signal that led here.
      const size_t done = v;
      work.pop_back();
      if (!work.empty()) low[work.back().first] = std::min(low[work.back().first], low[done]);
    }
  }
  // Per signal: true when one of its same-container inputs leads back to it.
  std::vector<bool> cyclic(n, false);
  // With A using B, B using A and C using A, A and B share component 0 and C gets 1. A and B are
  // marked; C is not, since its edge ends in another component. A signal that uses itself is
  // marked through its own edge.
  for (size_t i = 0; i < n; ++i)
    for (size_t w : edges[i])
      if (comp[w] == comp[i]) cyclic[i] = true;
  return cyclic;
}

// Sets Available for each signal from its inputs, stopping at the first that fails. A signal
// without input records is available, and a null record makes it unavailable. For a cyclic signal,
// an input that names a signal of this container is refused without asking the reader.
void TcsRoot::ResolveInputs(bool AllowLoadExternal) {
  const std::vector<bool> cyclic = FindCycles();
  for (size_t i = 0; i < Signals.size(); ++i) {
    TcsData* s = Signals[i];
    s->Available = false;
    bool ok = true;
    for (TcsItemRecord* r : s->GetInputRecords()) {
      if (r == nullptr)
        ok = false;
      else if (r->Kind == 3 && cyclic[i] && FindSignalByName(r->SignalName) != nullptr)
        ok = false;
      else if (Reader && Reader->OnCCSExternalSignal) {
        // Starts as false, so the handler must confirm the input. Without a reader or handler this
        // step is skipped and the input counts as resolved.
        bool success = false;
        Reader->OnCCSExternalSignal(this, r, AllowLoadExternal, success);
        ok = success;
      }
      if (!ok) break;
    }
    s->Available = ok;
  }
}

// The container's own flag changes in any case, while signals that are not available keep their
// selection state.
void TcsRoot::SetSelected(bool Value) {
  Selected = Value;
  for (TcsData* s : Signals)
    if (s->Available) s->SetSelected(Value);
}

void TcsRoot::MarkSaved(bool Saved) {
  if (!Saved) return;
  for (TcsData* s : Signals) s->Modified = false;
}

// Notes exists only after ReadFile, and the default root takes no part in notes. Each stored note
// is decoded and passed to the handler rather than kept here.
void TcsRoot::ReadNotes(TcsData* Signal) {
  if (Reader == nullptr || this == Reader->GetDefaultRoot() || !Notes || !Reader->OnCSNoteRead)
    return;
  vcl::TStringList keys;
  const std::string section = notetext::NoteSection(Signal->Name);
  Notes->ReadSection(section, keys);
  for (int i = 0; i < keys.Count(); ++i) {
    const double time = notetext::NoteTime(keys[i]);
    // Keys that yield no time above -1 are skipped, so other entries in the section do no harm.
    if (time > -1)
      Reader->OnCSNoteRead(Signal, time,
                           notetext::DecodeNote(Notes->ReadString(section, keys[i], "")));
  }
}

// The note goes into the ini object in memory first and is encoded there, while the handler
// receives the plain text.
void TcsRoot::WriteNote(TcsData* Signal, const std::string& Note, double Time) {
  if (Reader == nullptr || this == Reader->GetDefaultRoot() || !Notes) return;
  Notes->WriteString(notetext::NoteSection(Signal->Name), notetext::NoteKey(Time),
                     notetext::EncodeNote(Note));
  NotesModified = true;
  // For a cached copy the change stays in memory, with NotesModified recording that it is there.
  if (!IsCachedCopy()) Notes->UpdateFile();
  if (Reader->OnCSNoteRead) Reader->OnCSNoteRead(Signal, Time, Note);
}
