// The DBC writer: one section after the other into a text, then the text into the file.

#include "vcl/Classes.h"
#include "vcl/SysUtils.h"
#include "viewer/formats/DBCProcess.h"

namespace {

const char* const CRLF = "\r\n";
const char* const kNoNode = "Vector__XXX";

// Identifiers as unsigned decimal, bit 31 set for an extended frame, so that a file read back
// keeps the frame's kind. Signal names lose their blanks in every statement that names them
// (not only BO_ and SG_), so that CM_, BA_, VAL_ and SIG_VALTYPE_ lines still refer to them.
std::string IdText(const TCANMessage* m) {
  uint32_t id = static_cast<uint32_t>(m->ID);
  if (m->Extended) id |= 0x80000000u;
  return vcl::UIntToStr(id);
}

std::string Num(double v) { return vcl::FloatToStr(v); }

// Minimum, maximum and default texts of a numeric definition, written as numbers.
std::string NumText(const std::string& Text) {
  return Num(vcl::StrToFloatDef(Text, 0, vcl::InvariantFormatSettings()));
}

std::string EnvNum(double v) { return vcl::FormatFloat("0.##########", v); }

std::string Quoted(std::string_view s) { return "\"" + std::string(s) + "\""; }

// Items joined by Separator, each optionally between double quotes.
template <class List>
std::string Join(const List& Items, char Separator, bool Quote = false) {
  std::string out;
  for (const auto& item : Items) {
    if (!out.empty()) out += Separator;
    out += Quote ? Quoted(item) : item;
  }
  return out;
}

// A decimal number as the DBC grammar writes one: sign, digits, fraction, exponent.
bool IsPlainNumber(std::string_view s) {
  size_t i = 0, n = s.size();
  if (i < n && (s[i] == '-' || s[i] == '+')) ++i;
  size_t digits = 0;
  while (i < n && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
  if (i < n && s[i] == '.')
    for (++i; i < n && s[i] >= '0' && s[i] <= '9'; ++i) ++digits;
  if (digits == 0) return false;
  if (i < n && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < n && (s[i] == '-' || s[i] == '+')) ++i;
    size_t e = 0;
    while (i < n && s[i] >= '0' && s[i] <= '9') ++i, ++e;
    if (e == 0) return false;
  }
  return i == n;
}

// An attribute value: string attributes, and values that are no number, go between quotes.
std::string AttrValueText(const TDBCNamedList<TDBCAttribute>& Definitions, const TDBCAttrValue* v) {
  const TDBCAttribute* def = Definitions.FindLast(v->Name);
  bool quote = (def && def->ValueType == avtString) || !IsPlainNumber(v->Value);
  return quote ? Quoted(v->Value) : v->Value;
}

void WriteValues(std::string& Out, const TDBCNamedList<TDBCAttribute>& Definitions,
                 const TDBCAttrValueList& Values, const std::string& Object) {
  for (int i = 0; i < Values.GetCount(); ++i) {
    const TDBCAttrValue* v = Values.GetItem(i);
    Out += "BA_ " + Quoted(v->Name) + Object + " " + AttrValueText(Definitions, v) + ";" + CRLF;
  }
}

template <class List>
void WritePairs(std::string& Out, const List& Descriptions) {
  for (const TCANSigEnum* e : Descriptions) Out += e->Value + " " + Quoted(e->Description) + " ";
}

}  // namespace

bool TDBCProcess::SaveToFile(const TDBCProject* Project, const std::string& FileName) {
  vcl::TFileStream f(FileName, vcl::fmCreate);
  std::string text = SaveToText(Project);
  f.WriteBuffer(text.data(), static_cast<int64_t>(text.size()));
  return true;
}

std::string TDBCProcess::SaveToText(const TDBCProject* Project) {
  FWriteProject = Project;
  std::string out;
  WriteVersion(out);
  WriteNewSymbols(out);
  WriteBitTiming(out);
  WriteNodes(out);
  WriteMessages(out);
  WriteEnvVars(out);
  WriteEnvVarData(out);
  WriteComments(out);
  WriteAttributeDefinitions(out);
  WriteAttributeDefaults(out);
  WriteAttributeValues(out);
  WriteValueDescriptions(out);
  WriteSignalValueTypes(out);
  FWriteProject = nullptr;
  return out;
}

void TDBCProcess::WriteVersion(std::string& Out) const {
  Out += "VERSION " + Quoted(FWriteProject->Version) + CRLF + CRLF;
}

void TDBCProcess::WriteNewSymbols(std::string& Out) const {
  Out += "NS_ : ";
  for (const auto& s : FWriteProject->NewSymbols) Out += std::string(CRLF) + "\t" + s;
  Out += std::string(CRLF) + CRLF;
}

void TDBCProcess::WriteBitTiming(std::string& Out) const {
  Out += "BS_: ";
  for (const auto& s : FWriteProject->BitTiming) Out += std::string(CRLF) + "\t" + s;
  Out += std::string(CRLF) + CRLF;
}

void TDBCProcess::WriteNodes(std::string& Out) const {
  const auto& nodes = FWriteProject->Nodes;
  // The placeholder line stands for "no nodes"; a file read back holds the placeholder as its
  // one node, which is written the same way again.
  if (nodes.Count() == 0 || (nodes.Count() == 1 && nodes.Get(0)->Name == kNoNode)) {
    Out += std::string("BU_: ") + kNoNode + " ";
  } else {
    std::vector<std::string> names;
    for (const TDBCNode* n : nodes) names.push_back(n->Name);
    Out += "BU_: " + Join(names, ' ');
  }
  Out += std::string(CRLF) + CRLF;
}

void TDBCProcess::WriteMessages(std::string& Out) const {
  for (const TCANMessage* m : FWriteProject->Messages) {
    Out += "BO_ " + IdText(m) + " " + RemoveSpaces(m->Name) + ": " + vcl::IntToStr(m->DLC) + " " +
           (m->Transmitter.empty() ? kNoNode : m->Transmitter);
    for (const TCANSignal* s : m->Signals) {
      std::string indicator;
      if (s->MultiplexKind == smkSwitch)
        indicator = " M";
      else if (s->MultiplexKind == smkMultiplexed)
        indicator = " m" + vcl::IntToStr(s->MultiplexValue);
      std::string receivers = Join(s->Receivers, ',');
      if (receivers.empty()) receivers = kNoNode;
      Out += std::string(CRLF) + " SG_ " + RemoveSpaces(s->Name) + indicator + " : " +
             vcl::IntToStr(s->StartBit) + "|" + vcl::IntToStr(s->BitLength) + "@" +
             (s->ByteOrder == sboIntel ? "1" : "0") + (s->ValueType == svtUnsigned ? "+" : "-") +
             " (" + Num(s->Factor) + "," + Num(s->Offset) + ") [" + Num(s->Minimum) + "|" +
             Num(s->Maximum) + "] " + Quoted(s->Unit) + " " + receivers;
    }
    Out += std::string(CRLF) + CRLF;
  }
}

void TDBCProcess::WriteEnvVars(std::string& Out) const {
  const int n = FWriteProject->GetEnvVarCount();
  for (int i = 0; i < n; ++i) {
    const TDBCEnvVar* v = FWriteProject->GetEnvVar(i);
    int access = (v->Readable ? 1 : 0) + (v->Writable ? 2 : 0);
    // As for the node list, the placeholder alone is written as "no access nodes".
    std::string nodes;
    if (!(v->AccessNodes.size() == 1 && v->AccessNodes[0] == kNoNode))
      nodes = Join(v->AccessNodes, ',');
    nodes = nodes.empty() ? std::string(" ") + kNoNode : "  " + nodes;
    Out += "EV_ " + v->Name + ": " + (v->Type == evtFloat ? "1 [" : "0 [") + EnvNum(v->Minimum) +
           "|" + EnvNum(v->Maximum) + "] " + Quoted(v->Unit) + " " + EnvNum(v->InitialValue) + " " +
           vcl::IntToStr(n - i) + " " +
           (v->Type == evtString ? "DUMMY_NODE_VECTOR800" : "DUMMY_NODE_VECTOR") +
           vcl::IntToStr(access) + nodes + ";" + CRLF + CRLF;
  }
}

void TDBCProcess::WriteEnvVarData(std::string& Out) const {
  for (const TDBCEnvVar* v : FWriteProject->EnvVars)
    if (v->Type == evtData)
      Out += "ENVVAR_DATA_ " + v->Name + ": " + vcl::IntToStr(v->DataLength) + ";" + CRLF;
}

void TDBCProcess::WriteComments(std::string& Out) const {
  for (const TDBCNode* n : FWriteProject->Nodes)
    if (!n->Comment.empty()) Out += "CM_ BU_ " + n->Name + " " + Quoted(n->Comment) + ";" + CRLF;
  for (const TCANMessage* m : FWriteProject->Messages) {
    if (!m->Comment.empty()) Out += "CM_ BO_ " + IdText(m) + " " + Quoted(m->Comment) + ";" + CRLF;
    for (const TCANSignal* s : m->Signals)
      if (!s->Comment.empty())
        Out += "CM_ SG_ " + IdText(m) + " " + RemoveSpaces(s->Name) + " " + Quoted(s->Comment) +
               ";" + CRLF;
  }
  for (const TDBCEnvVar* v : FWriteProject->EnvVars)
    if (!v->Comment.empty()) Out += "CM_ EV_ " + v->Name + " " + Quoted(v->Comment) + ";" + CRLF;
}

namespace {
struct TKindPrefix {
  uint8_t Kind;
  const char* Prefix;
};
// Definitions and defaults are written in this order of object kinds.
const TKindPrefix kDefinitionOrder[] = {{aokSignal, "BA_DEF_ SG_  "},
                                        {aokMessage, "BA_DEF_ BO_  "},
                                        {aokNode, "BA_DEF_ BU_  "},
                                        {aokEnvVar, "BA_DEF_ EV_  "},
                                        {aokNetwork, "BA_DEF_  "}};
}  // namespace

void TDBCProcess::WriteAttributeDefinitions(std::string& Out) const {
  for (const auto& kp : kDefinitionOrder) {
    for (const TDBCAttribute* a : FWriteProject->AttributesOfKind(kp.Kind)) {
      std::string range;
      switch (a->ValueType) {
        case avtInt:
        case avtHex:
        case avtFloat:
          range = NumText(a->Minimum) + " " + NumText(a->Maximum);
          break;
        case avtEnum:
          range = Join(a->EnumValues, ',', true);
          break;
        default:
          break;
      }
      Out += kp.Prefix + Quoted(a->Name) + " " + a->GetValueTypeText() + "  " + range + ";" + CRLF;
    }
  }
}

void TDBCProcess::WriteAttributeDefaults(std::string& Out) const {
  for (const auto& kp : kDefinitionOrder) {
    for (const TDBCAttribute* a : FWriteProject->AttributesOfKind(kp.Kind)) {
      bool text = a->ValueType == avtEnum || a->ValueType == avtString;
      Out += "BA_DEF_DEF_  " + Quoted(a->Name) + " " +
             (text ? Quoted(a->Default) : NumText(a->Default)) + ";" + CRLF;
    }
  }
}

void TDBCProcess::WriteAttributeValues(std::string& Out) const {
  const TDBCProject* p = FWriteProject;
  WriteValues(Out, p->NetworkAttributes, p->NetworkAttrValues, "");
  for (const TDBCNode* n : p->Nodes)
    WriteValues(Out, p->NodeAttributes, n->AttrValues, " BU_ " + n->Name);
  for (const TDBCEnvVar* v : p->EnvVars)
    WriteValues(Out, p->EnvVarAttributes, v->AttrValues, " EV_ " + v->Name);
  for (const TCANMessage* m : p->Messages)
    WriteValues(Out, p->MessageAttributes, m->AttrValues, " BO_ " + IdText(m));
  for (const TCANMessage* m : p->Messages)
    for (const TCANSignal* s : m->Signals)
      WriteValues(Out, p->SignalAttributes, s->AttrValues,
                  " SG_ " + IdText(m) + " " + RemoveSpaces(s->Name));
}

void TDBCProcess::WriteValueDescriptions(std::string& Out) const {
  for (const TCANMessage* m : FWriteProject->Messages)
    for (const TCANSignal* s : m->Signals)
      if (s->GetValueDescriptionCount() > 0) {
        Out += "VAL_ " + IdText(m) + " " + RemoveSpaces(s->Name) + " ";
        WritePairs(Out, s->ValueDescriptions);
        Out += std::string(";") + CRLF;
      }
  for (const TDBCEnvVar* v : FWriteProject->EnvVars)
    if (v->GetValueDescriptionCount() > 0) {
      Out += "VAL_ " + v->Name + " ";
      WritePairs(Out, v->ValueDescriptions);
      Out += std::string(";") + CRLF;
    }
}

void TDBCProcess::WriteSignalValueTypes(std::string& Out) const {
  for (const TCANMessage* m : FWriteProject->Messages)
    for (const TCANSignal* s : m->Signals)
      if (s->ValueType == svtSingle || s->ValueType == svtDouble)
        Out += "SIG_VALTYPE_ " + IdText(m) + " " + RemoveSpaces(s->Name) + " : " +
               (s->ValueType == svtSingle ? "1" : "2") + ";" + CRLF;
}
