#include "viewer/formats/DBCProject.h"

#include <bit>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

size_t DbcFindQuoteOrSemicolon(std::string_view Text, size_t From) {
  const char* t = Text.data();
  const size_t n = Text.size();
  size_t i = From;
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"'), semicolon = _mm_set1_epi8(';');
  for (; i + 16 <= n; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + i));
    const unsigned m = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, semicolon))));
    if (m) return i + static_cast<size_t>(std::countr_zero(m));
  }
#endif
  for (; i < n; ++i)
    if (t[i] == '"' || t[i] == ';') return i;
  return std::string_view::npos;
}

TCANMessage* TDBCProject::AddMessage(std::string Name) {
  TCANMessage* m = Messages.Emplace(Name);
  m->Name = std::move(Name);
  return m;
}

TDBCNode* TDBCProject::AddNode(std::string Name) {
  TDBCNode* n = Nodes.Emplace(Name);
  n->Name = std::move(Name);
  return n;
}

TDBCEnvVar* TDBCProject::AddEnvVar(std::string Name) {
  TDBCEnvVar* v = EnvVars.Emplace(Name);
  v->Name = std::move(Name);
  return v;
}

TDBCNamedList<TDBCAttribute>& TDBCProject::AttributesOfKind(uint8_t ObjectKind) {
  switch (ObjectKind) {
    case aokNode:
      return NodeAttributes;
    case aokMessage:
      return MessageAttributes;
    case aokSignal:
      return SignalAttributes;
    case aokEnvVar:
      return EnvVarAttributes;
    default:
      return NetworkAttributes;
  }
}

const TDBCNamedList<TDBCAttribute>& TDBCProject::AttributesOfKind(uint8_t ObjectKind) const {
  return const_cast<TDBCProject*>(this)->AttributesOfKind(ObjectKind);
}

namespace {
TDBCAttribute* AddTo(TDBCNamedList<TDBCAttribute>& List, std::unique_ptr<TDBCAttribute> Attribute) {
  const std::string& name = Attribute->Name;
  return List.Add(name, std::move(Attribute));
}
}  // namespace

TDBCAttribute* TDBCProject::AddNetworkAttribute(std::unique_ptr<TDBCAttribute> Attribute) {
  return AddTo(NetworkAttributes, std::move(Attribute));
}
TDBCAttribute* TDBCProject::AddNodeAttribute(std::unique_ptr<TDBCAttribute> Attribute) {
  return AddTo(NodeAttributes, std::move(Attribute));
}
TDBCAttribute* TDBCProject::AddMessageAttribute(std::unique_ptr<TDBCAttribute> Attribute) {
  return AddTo(MessageAttributes, std::move(Attribute));
}
TDBCAttribute* TDBCProject::AddSignalAttribute(std::unique_ptr<TDBCAttribute> Attribute) {
  return AddTo(SignalAttributes, std::move(Attribute));
}
TDBCAttribute* TDBCProject::AddEnvVarAttribute(std::unique_ptr<TDBCAttribute> Attribute) {
  return AddTo(EnvVarAttributes, std::move(Attribute));
}

std::string TDBCProject::StripQuotes(std::string_view Text) {
  std::string out;
  out.reserve(Text.size());
  // Runs between the characters dropped are taken whole.
  for (size_t i = 0;;) {
    size_t k = DbcFindQuoteOrSemicolon(Text, i);
    out.append(Text.substr(i, k == std::string_view::npos ? std::string_view::npos : k - i));
    if (k == std::string_view::npos) break;
    i = k + 1;
  }
  return out;
}

std::string RemoveSpaces(std::string_view Text) {
  std::string out;
  out.reserve(Text.size());
  for (char c : Text)
    if (c != ' ') out += c;
  return out;
}
