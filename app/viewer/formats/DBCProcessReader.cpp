// The DBC reader: a tokenizer over the whole file text and one reader per statement. The
// position moves forward only; a statement cut off by the end of the text stops the parse.

#include <cstring>

#include "vcl/SysUtils.h"
#include "viewer/formats/DBCProcess.h"

namespace {

constexpr size_t npos = std::string::npos;

// Separators: control characters, the blank and (outside name mode) the upper half of the code
// page. Every other character belongs to a token, so the tokenizer always moves on.
bool IsSeparator(unsigned char c, bool NameMode) { return c <= 32 || (!NameMode && c >= 129); }

bool IsLineEnd(char c) { return c == '\r' || c == '\n'; }

bool EndsWith(std::string_view s, char c) { return !s.empty() && s.back() == c; }

// Decimal integer with an optional sign, blanks around it allowed; false for anything else.
bool TryDecimal(std::string_view Text, int64_t& Value) {
  std::string t = vcl::Trim(Text);
  size_t i = 0;
  bool neg = false;
  if (i < t.size() && (t[i] == '-' || t[i] == '+')) neg = t[i++] == '-';
  if (i >= t.size()) return false;
  uint64_t v = 0;
  for (; i < t.size(); ++i) {
    if (t[i] < '0' || t[i] > '9') return false;
    if (v > (UINT64_MAX - 9) / 10) return false;
    v = v * 10 + static_cast<uint64_t>(t[i] - '0');
  }
  if (v > static_cast<uint64_t>(INT64_MAX)) return false;
  Value = neg ? -static_cast<int64_t>(v) : static_cast<int64_t>(v);
  return true;
}

// A number the statement needs: anything else makes the load fail.
int32_t StrictInt(std::string_view Text) {
  int64_t v;
  if (!TryDecimal(Text, v) || v < INT32_MIN || v > INT32_MAX)
    throw vcl::EConvertError("'" + vcl::Trim(Text) + "' is not a valid integer value");
  return static_cast<int32_t>(v);
}

int32_t IntDef(std::string_view Text, int32_t Default) {
  int64_t v;
  return TryDecimal(Text, v) && v >= INT32_MIN && v <= INT32_MAX ? static_cast<int32_t>(v) : Default;
}

double StrictFloat(std::string_view Text) { return vcl::StrToFloat(Text, vcl::InvariantFormatSettings()); }

double FloatDef(std::string_view Text) { return vcl::StrToFloatDef(Text, 0, vcl::InvariantFormatSettings()); }

// The text without the blanks and control characters at either end, as a view into it.
std::string_view TrimView(std::string_view S) {
  size_t b = 0, e = S.size();
  while (b < e && static_cast<unsigned char>(S[b]) <= ' ') ++b;
  while (e > b && static_cast<unsigned char>(S[e - 1]) <= ' ') --e;
  return S.substr(b, e - b);
}

// Splits at the first Primary, else at the first Secondary, else takes everything. Text is a
// view that moves on past the word, so a long line is split without copying its rest.
std::string SplitAt(std::string_view& Text, char Primary, char Secondary) {
  std::string_view t = TrimView(Text);
  size_t cut = t.find(Primary);
  if (cut == npos) cut = t.find(Secondary);
  std::string word(t.substr(0, cut));
  Text = cut == npos ? std::string_view() : TrimView(t.substr(cut + 1));
  return word;
}

}  // namespace

// ---------------------------------------------------------------- tokens

size_t TDBCProcess::SkipSeparators(size_t From) const {
  if (From == npos) return npos;
  for (size_t i = From; i < FText.size(); ++i)
    if (!IsSeparator(static_cast<unsigned char>(FText[i]), FNameMode)) return i;
  return npos;
}

size_t TDBCProcess::FindTokenEnd(size_t From) const {
  if (From == npos) return npos;
  for (size_t i = From; i < FText.size(); ++i)
    if (IsSeparator(static_cast<unsigned char>(FText[i]), FNameMode)) return i;
  return npos;
}

std::string_view TDBCProcess::ReadTokenView() {
  size_t start = SkipSeparators(FPos);
  if (start == npos) {
    FNameMode = false;
    FPos = npos;
    return {};
  }
  size_t end = FindTokenEnd(start);
  FNameMode = false;
  FTokenStart = start;
  // A token that runs to the end of the text is taken whole; the position is then at the end.
  FTokenEnd = end == npos ? FText.size() : end;
  FPos = end;
  return std::string_view(FText).substr(start, FTokenEnd - start);
}

std::string TDBCProcess::ReadToken() { return std::string(ReadTokenView()); }

bool TDBCProcess::IsKeyword(std::string_view Token) const {
  if (Token.empty() || !FKeywordLast[static_cast<unsigned char>(Token.back())]) return false;
  for (std::string_view k : FKeywordViews)
    if (Token == k) return true;
  return false;
}

// The tokens from the next one to the end of the line it stands on (a line ends at CR, LF or
// CR LF, or at the end of the text), as the text stands between them with each run of blanks
// and control characters made one blank. StopAtKeyword gives a keyword token back and ends
// there; StopAtSemicolon also ends with the token that reaches the first ';'.
std::string TDBCProcess::ReadLineTokens(bool StopAtKeyword, bool StopAtSemicolon) {
  size_t start = SkipSeparators(FPos);
  if (start == npos) {
    FPos = npos;
    return {};
  }
  size_t eol = start;
  while (eol < FText.size() && !IsLineEnd(FText[eol])) ++eol;
  size_t semi = StopAtSemicolon ? FText.find(';', start) : npos;
  if (semi == npos) semi = FText.size();
  size_t first = npos, last = start;
  while (true) {
    size_t save = FPos;
    const std::string_view token = ReadTokenView();
    if (token.empty()) break;
    if (FTokenStart > eol || (StopAtKeyword && IsKeyword(token))) {
      FPos = save;
      break;
    }
    if (first == npos) first = FTokenStart;
    last = FTokenEnd;
    if (FTokenEnd >= eol || FTokenEnd > semi || FPos == npos) break;
  }
  if (first == npos) return {};
  // Characters of the upper code page half just before the first token belong to the text.
  while (first > 0 && static_cast<unsigned char>(FText[first - 1]) >= 129) --first;
  std::string out;
  out.reserve(last - first);
  bool space = false;
  for (size_t i = first; i < last; ++i) {
    unsigned char c = static_cast<unsigned char>(FText[i]);
    if (c <= 32) {
      space = true;
      continue;
    }
    if (space) out += ' ';
    space = false;
    out += static_cast<char>(c);
  }
  return out;
}

std::string TDBCProcess::ReadRestOfLine() { return ReadLineTokens(true, false); }

std::string TDBCProcess::ReadStatementRest() { return ReadLineTokens(false, true); }

std::string TDBCProcess::ReadComment() {
  std::string text;
  for (int line = 0; line < 30; ++line) {
    std::string piece = ReadRestOfLine();
    if (piece.empty()) {
      // Nothing more on the following line: drop the line break added for it.
      if (text.size() >= 2) text.resize(text.size() - 2);
      break;
    }
    text += piece;
    std::string t = vcl::Trim(text);
    if (t.empty() || EndsWith(t, ';') || FPos == npos) break;
    text += "\r\n";
  }
  return text;
}

std::string TDBCProcess::SplitWord(std::string_view& Text) {
  std::string_view t = TrimView(Text);
  if (!t.empty() && t[0] == '"') {
    size_t q = t.find('"', 1);
    std::string word(t.substr(1, q == npos ? npos : q - 1));
    Text = q == npos ? std::string_view() : TrimView(t.substr(q + 1));
    return word;
  }
  Text = t;
  return SplitAt(Text, ' ', ';');
}

std::string TDBCProcess::SplitListItem(std::string_view& Text) { return SplitAt(Text, ',', ';'); }

std::string TDBCProcess::SplitQuoted(std::string_view& Text) {
  std::string_view t = TrimView(Text);
  size_t q = t.size() > 1 ? t.find('"', 1) : npos;
  if (q == npos) {
    Text = std::string_view();
    return std::string(t);
  }
  Text = TrimView(t.substr(q + 1));
  return std::string(t.substr(0, q + 1));
}

int32_t TDBCProcess::ReadMessageID(std::string_view Text, bool* Extended) const {
  int64_t v;
  if (!TryDecimal(Text, v)) v = 0;
  uint32_t id = static_cast<uint32_t>(v);
  if (Extended) *Extended = (id & 0x80000000u) != 0;
  // Masked to 29 bits, unless nothing would be left of it.
  if (!FRawIdentifiers && (id & 0x1FFFFFFFu) != 0) id &= 0x1FFFFFFFu;
  return static_cast<int32_t>(id);
}

size_t TDBCProcess::FindFrom(std::string_view What, size_t From) const {
  return From == npos ? npos : FText.find(What, From);
}

// ---------------------------------------------------------------- the file

// A file made to be included into others (it starts with a statement, not with the VERSION,
// NS_, BS_ and BU_ header) is read as a database of its statements.
bool TDBCProcess::IsFragment() {
  static const char* const statements[] = {"BO_", "CM_", "BA_DEF_", "BA_DEF_DEF_", "BA_",
                                           "VAL_", "EV_", "SIG_VALTYPE_", "VAL_TABLE_", "BO_TX_BU_"};
  FPos = 0;
  std::string first = ReadToken();
  FPos = 0;
  for (const char* s : statements)
    if (first == s) return true;
  return false;
}

bool TDBCProcess::ParseText() {
  FPos = 0;
  FBase = 0;
  FMessage = nullptr;
  if (!IsFragment()) {
    if (!ParseVersion()) {
      FLastError = "No VERSION in the file";
      return false;
    }
    ParseNewSymbols();
    if (!ParseBitTiming()) {
      FLastError = "No BS_ section in the file";
      return false;
    }
    if (!ParseNodes()) {
      FLastError = "No BU_ section in the file";
      return false;
    }
  }
  // The statements read; every other token is passed over.
  static const struct {
    const char* Keyword;
    bool (TDBCProcess::*Parse)();
  } statements[] = {{"BO_", &TDBCProcess::ParseMessage},
                    {"SIG_VALTYPE_", &TDBCProcess::ParseSignalValueType},
                    {"EV_", &TDBCProcess::ParseEnvVar},
                    {"CM_", &TDBCProcess::ParseComment},
                    {"BA_DEF_", &TDBCProcess::ParseAttributeDefinition},
                    {"BA_DEF_DEF_", &TDBCProcess::ParseAttributeDefault},
                    {"BA_", &TDBCProcess::ParseAttributeValue},
                    {"VAL_", &TDBCProcess::ParseValueDescriptions}};
  while (!FStop && FPos != npos && FPos < FText.size()) {
    std::string token = ReadToken();
    if (token.empty()) break;
    for (const auto& st : statements)
      if (token == st.Keyword) {
        if (!(this->*st.Parse)()) FStop = true;
        break;
      }
  }
  return true;
}

bool TDBCProcess::ParseVersion() {
  size_t k = FText.find("VERSION");
  size_t q1 = FindFrom("\"", k == npos ? npos : k + 7);
  size_t q2 = FindFrom("\"", q1 == npos ? npos : q1 + 1);
  if (q2 == npos) return false;
  FCurrent->Version = FText.substr(q1 + 1, q2 - q1 - 1);
  FPos = q2 + 1;
  return true;
}

void TDBCProcess::ParseNewSymbols() {
  size_t k = FindFrom("NS_", FPos);
  size_t colon = FindFrom(":", k == npos ? npos : k + 3);
  if (colon == npos) {
    FPos = 0;  // the bit timing is then searched from the beginning
    return;
  }
  FPos = colon + 1;
  while (FPos != npos) {
    size_t save = FPos;
    std::string token = ReadToken();
    if (token.empty()) break;
    size_t c = token.find(':');
    if (c != npos && c > 0) {
      FPos = save;
      break;
    }
    FCurrent->NewSymbols.push_back(token);
  }
}

bool TDBCProcess::ParseBitTiming() {
  size_t k = FindFrom("BS_", FPos);
  size_t colon = FindFrom(":", k == npos ? npos : k + 3);
  if (colon == npos) return false;
  FPos = colon + 1;
  while (FPos != npos) {
    size_t save = FPos;
    std::string token = ReadToken();
    size_t c = token.find(':');
    if (token.empty() || IsKeyword(token) || (c != npos && c > 0)) {
      FPos = save;
      break;
    }
    FCurrent->BitTiming.push_back(token);
  }
  return true;
}

bool TDBCProcess::ParseNodes() {
  size_t k = FindFrom("BU_", FPos);
  size_t colon = FindFrom(":", k == npos ? npos : k + 3);
  if (colon == npos) return false;
  FPos = colon + 1;
  const std::string namesText = ReadRestOfLine();
  std::string_view names = namesText;
  while (!names.empty()) {
    std::string name = SplitWord(names);
    if (!name.empty()) FCurrent->AddNode(name);
  }
  return true;
}

// ---------------------------------------------------------------- statements

bool TDBCProcess::ParseMessage() {
  std::string idText = ReadToken();
  FNameMode = true;
  std::string name = ReadToken();
  if (name.empty()) return false;
  if (EndsWith(name, ':'))
    name.pop_back();
  else if (ReadToken() != ":")
    return false;
  std::string dlcText = ReadToken();
  if (dlcText.empty()) return false;
  int32_t dlc = StrictInt(dlcText);
  std::string transmitter = ReadToken();
  if (transmitter.empty()) return false;

  TCANMessage* m = FCurrent->AddMessage(name);
  m->ID = ReadMessageID(idText, &m->Extended);
  m->DLC = static_cast<uint8_t>(dlc);
  m->Transmitter = transmitter;
  while (FPos != npos) {
    size_t save = FPos;
    if (ReadToken() != "SG_") {
      FPos = save;
      break;
    }
    FMessage = m;
    if (!ParseSignal()) return false;
    // What the signals took is done with: later searches from the beginning start here.
    FBase = FPos;
  }
  return true;
}

bool TDBCProcess::ParseSignal() {
  FNameMode = true;
  std::string name = ReadToken();
  if (name.empty()) return false;
  std::string indicator;
  if (EndsWith(name, ':')) {
    name.pop_back();
  } else {
    std::string t = ReadToken();
    if (t != ":") {
      indicator = t;
      if (!EndsWith(ReadToken(), ':') && ReadToken() != ":") return false;
    }
  }
  if (FPos == npos) return false;

  size_t bar = FText.find('|', FPos);
  size_t at = FindFrom("@", bar == npos ? npos : bar + 1);
  if (at == npos || at + 2 >= FText.size()) return false;
  int32_t start = StrictInt(std::string_view(FText).substr(FPos, bar - FPos));
  int32_t length = StrictInt(std::string_view(FText).substr(bar + 1, at - bar - 1));
  char order = FText[at + 1];
  if (order < '0' || order > '9') throw vcl::EConvertError(std::string("'") + order + "' is not a valid byte order");
  char sign = FText[at + 2];

  size_t lp = FText.find('(', at + 2);
  size_t comma = FindFrom(",", lp == npos ? npos : lp + 1);
  size_t rp = FindFrom(")", comma == npos ? npos : comma + 1);
  size_t lb = FindFrom("[", rp == npos ? npos : rp + 1);
  size_t bar2 = FindFrom("|", lb == npos ? npos : lb + 1);
  size_t rb = FindFrom("]", bar2 == npos ? npos : bar2 + 1);
  if (rb == npos) return false;
  double factor = StrictFloat(std::string_view(FText).substr(lp + 1, comma - lp - 1));
  double offset = StrictFloat(std::string_view(FText).substr(comma + 1, rp - comma - 1));
  double minimum = FloatDef(std::string_view(FText).substr(lb + 1, bar2 - lb - 1));
  double maximum = FloatDef(std::string_view(FText).substr(bar2 + 1, rb - bar2 - 1));
  FPos = rb + 1;

  // The unit: the text between the quotes (blanks included).
  std::string unit;
  size_t save = FPos;
  std::string t = ReadToken();
  if (!t.empty() && t[0] == '"') {
    size_t q1 = FTokenStart;
    size_t q2 = FText.find('"', q1 + 1);
    if (q2 == npos) return false;
    unit = FText.substr(q1 + 1, q2 - q1 - 1);
    FPos = q2 + 1;
    if (unit.find_first_of("\r\n") != npos) {
      // An unclosed quote: the unit ends at the next tab when there is one.
      size_t tab = unit.find('\t');
      if (tab != npos) {
        unit.resize(tab);
        FPos = q1 + 1 + tab + 1;
      }
    }
  } else if (IsKeyword(t)) {
    FPos = save;  // no unit and no receivers: the next statement stays
  }

  std::vector<std::string> receivers;
  const std::string listText = ReadRestOfLine();
  std::string_view list = listText;
  while (!list.empty()) {
    std::string item = SplitListItem(list);
    if (!item.empty()) receivers.push_back(item);
  }

  TCANSignal* s = FMessage->AddSignal(name);
  if (indicator == "M") {
    s->MultiplexKind = smkSwitch;
  } else if (indicator.size() > 1 && indicator[0] == 'm') {
    s->MultiplexKind = smkMultiplexed;
    s->MultiplexValue = IntDef(std::string_view(indicator).substr(1), 0);
  }
  s->StartBit = start;
  s->BitLength = length;
  s->ByteOrder = order == '1' ? sboIntel : sboMotorola;
  s->ValueType = sign == '-' ? svtSigned : svtUnsigned;
  s->Factor = factor;
  s->Offset = offset;
  s->Minimum = minimum;
  s->Maximum = maximum;
  s->Unit = unit;
  s->Receivers = std::move(receivers);
  return FPos != npos;
}

bool TDBCProcess::ParseSignalValueType() {
  std::string idText = ReadToken();
  std::string name = ReadToken();
  if (name.empty()) return false;
  std::string rest = ReadRestOfLine();
  int32_t id = ReadMessageID(idText);
  uint8_t type = rest.find('2') != npos ? svtDouble : svtSingle;
  for (TCANMessage* m : FCurrent->Messages)
    if (m->ID == id)
      for (TCANSignal* s : m->Signals)
        if (s->Name == name) s->ValueType = type;
  return true;
}

bool TDBCProcess::ParseEnvVar() {
  const std::string whole = ReadRestOfLine();
  std::string_view line = whole;
  std::string name;
  for (char c : SplitWord(line))
    if (c != ':') name += c;
  if (name.empty()) return true;
  if (line.rfind(":", 0) == 0) SplitWord(line);  // "name : type"
  TDBCEnvVar* v = FCurrent->AddEnvVar(name);

  std::string typeWord = SplitWord(line);
  // The data variable's length comes from its ENVVAR_DATA_ statement.
  std::string key = "ENVVAR_DATA_ " + name;
  size_t k = FindFrom(key, FBase);
  while (k != npos && k + key.size() < FText.size() && FText[k + key.size()] != ':' &&
         static_cast<unsigned char>(FText[k + key.size()]) > 32)
    k = FText.find(key, k + 1);
  if (k != npos) {
    v->Type = evtData;
    size_t colon = FText.find(": ", k + key.size());
    size_t semi = FindFrom(";", colon);
    if (semi != npos) v->DataLength = IntDef(std::string_view(FText).substr(colon + 2, semi - colon - 2), 0);
  } else if (whole.find("DUMMY_NODE_VECTOR8") != npos) {
    v->Type = evtString;
  } else {
    v->Type = IntDef(typeWord, 1) == 1 ? evtFloat : evtInteger;
  }

  std::string range = SplitWord(line);
  size_t lb = range.find('['), bar = range.find('|'), rb = range.find(']');
  if (lb != npos && bar != npos && rb != npos && lb < bar && bar < rb) {
    v->Minimum = FloatDef(range.substr(lb + 1, bar - lb - 1));
    v->Maximum = FloatDef(range.substr(bar + 1, rb - bar - 1));
  }
  v->Unit = TDBCProject::StripQuotes(SplitWord(line));
  v->InitialValue = FloatDef(SplitWord(line));
  SplitWord(line);  // the variable's identifier
  std::string access = SplitWord(line);
  int n = access.empty() ? 0 : IntDef(access.substr(access.size() - 1), 0);
  v->Readable = n == 1 || n == 3;
  v->Writable = n == 2 || n == 3;
  const std::string nodesText = SplitWord(line);
  std::string_view nodes = nodesText;
  while (!nodes.empty()) {
    std::string node = SplitListItem(nodes);
    if (!node.empty()) v->AccessNodes.push_back(node);
  }
  return true;
}

bool TDBCProcess::ParseComment() {
  std::string kind = ReadToken();
  if (kind.empty()) return false;
  if (kind[0] == '"') {
    // The network comment is not kept.
    size_t semi = FText.find(';', FTokenStart + 1);
    FPos = semi == npos ? npos : semi + 1;
    return true;
  }
  if (kind == "BU_") {
    std::string name = ReadToken();
    std::string text = TDBCProject::StripQuotes(ReadComment());
    if (TDBCNode* n = FindNode(name)) n->Comment = text;
    return true;
  }
  if (kind == "BO_") {
    int32_t id = ReadMessageID(ReadToken());
    std::string text = TDBCProject::StripQuotes(ReadComment());
    if (TCANMessage* m = FindMessageByID(id)) m->Comment = text;
    return true;
  }
  if (kind == "SG_") {
    int32_t id = ReadMessageID(ReadToken());
    if (TCANMessage* m = FindMessageByID(id)) {
      FNameMode = true;
      std::string name = ReadToken();
      std::string text = TDBCProject::StripQuotes(ReadComment());
      if (TCANSignal* s = m->FindSignal(name)) s->Comment = text;
    }
    return true;
  }
  if (kind == "EV_") {
    std::string name = ReadToken();
    if (TDBCEnvVar* v = FindEnvVar(name)) v->Comment = TDBCProject::StripQuotes(ReadComment());
    return true;
  }
  return false;
}

bool TDBCProcess::ParseAttributeDefinition() {
  std::string token = ReadToken();
  if (token.empty()) return false;
  uint8_t kind = aokNetwork;
  if (token[0] != '"') {
    if (token == "BU_")
      kind = aokNode;
    else if (token == "BO_")
      kind = aokMessage;
    else if (token == "SG_")
      kind = aokSignal;
    else if (token == "EV_")
      kind = aokEnvVar;
    else
      return false;
    token = ReadToken();
    if (token.empty() || token[0] != '"') return false;
  }
  auto a = std::make_unique<TDBCAttribute>();
  a->Name = TDBCProject::StripQuotes(token);
  a->ObjectKind = kind;
  TDBCAttribute* def = a.get();
  FCurrent->AttributesOfKind(kind).Add(def->Name, std::move(a));
  def->ParseDefinition(ReadRestOfLine());
  return true;
}

bool TDBCProcess::ParseAttributeDefault() {
  std::string token = ReadToken();
  if (token.empty() || token[0] != '"') return true;
  std::string name = TDBCProject::StripQuotes(token);
  for (uint8_t kind : {aokNetwork, aokNode, aokMessage, aokSignal, aokEnvVar}) {
    if (TDBCAttribute* a = FCurrent->AttributesOfKind(kind).FindFirst(name, true)) {
      a->Default = vcl::Trim(TDBCProject::StripQuotes(ReadToken()));
      break;
    }
  }
  return true;
}

bool TDBCProcess::ParseAttributeValue() {
  std::string token = ReadToken();
  if (token.empty() || token[0] != '"') return false;
  std::string name = TDBCProject::StripQuotes(token);
  const std::string restText = ReadStatementRest();
  std::string_view rest = restText;
  while (!rest.empty()) {
    bool quoted = TrimView(rest).rfind('"', 0) == 0;
    std::string word = SplitWord(rest);
    if (quoted) {
      FCurrent->NetworkAttrValues.Add(name, word);
    } else if (word == "BU_") {
      std::string node = SplitWord(rest);
      std::string value = SplitWord(rest);
      if (TDBCNode* n = FCurrent->Nodes.FindFirst(node)) n->AttrValues.Add(name, value);
    } else if (word == "BO_") {
      int32_t id = ReadMessageID(SplitWord(rest));
      std::string value = SplitWord(rest);
      if (id != 0)
        if (TCANMessage* m = FindMessageByID(id)) m->AttrValues.Add(name, value);
    } else if (word == "SG_") {
      int32_t id = ReadMessageID(SplitWord(rest));
      std::string signal = TDBCProject::StripQuotes(SplitWord(rest));
      std::string value = SplitWord(rest);
      if (id != 0)
        if (TCANMessage* m = FindMessageByID(id))
          if (TCANSignal* s = m->FindSignal(signal)) s->AttrValues.Add(name, value);
    } else if (word == "EV_") {
      std::string var = SplitWord(rest);
      std::string value = SplitWord(rest);
      if (TDBCEnvVar* v = FindEnvVar(var)) v->AttrValues.Add(name, value);
    } else if (!word.empty()) {
      FCurrent->NetworkAttrValues.Add(name, word);
    }
  }
  return true;
}

bool TDBCProcess::ParseValueDescriptions() {
  const std::string lineText = ReadRestOfLine();
  std::string_view line = lineText;
  std::string first = SplitWord(line);
  int32_t id = ReadMessageID(first);
  auto readPairs = [&line](auto add) {
    while (!line.empty()) {
      std::string value = SplitWord(line);
      std::string text = TDBCProject::StripQuotes(SplitQuoted(line));
      if (!value.empty() && !text.empty()) add(value, text);
    }
  };
  if (id != 0) {
    std::string name = TDBCProject::StripQuotes(SplitWord(line));
    TCANMessage* m = FindMessageByID(id);
    TCANSignal* s = m ? m->FindSignal(name) : nullptr;
    if (s) readPairs([s](const std::string& v, const std::string& t) { s->AddValueDescription(v, t); });
  } else if (TDBCEnvVar* v = FindEnvVar(first)) {
    readPairs([v](const std::string& val, const std::string& t) { v->AddValueDescription(val, t); });
  }
  return true;
}
