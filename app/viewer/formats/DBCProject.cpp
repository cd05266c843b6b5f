#include "viewer/formats/DBCProject.h"

TCANMessage* TDBCProject::AddMessage(std::string Name) {
  auto m = std::make_unique<TCANMessage>();
  m->Name = std::move(Name);
  const std::string& key = m->Name;
  return Messages.Add(key, std::move(m));
}

TDBCNode* TDBCProject::AddNode(std::string Name) {
  auto n = std::make_unique<TDBCNode>();
  n->Name = std::move(Name);
  const std::string& key = n->Name;
  return Nodes.Add(key, std::move(n));
}

TDBCEnvVar* TDBCProject::AddEnvVar(std::string Name) {
  auto v = std::make_unique<TDBCEnvVar>();
  v->Name = std::move(Name);
  const std::string& key = v->Name;
  return EnvVars.Add(key, std::move(v));
}

TDBCNamedList<TDBCAttribute>& TDBCProject::AttributesOfKind(uint8_t ObjectKind) {
  switch (ObjectKind) {
    case aokNode: return NodeAttributes;
    case aokMessage: return MessageAttributes;
    case aokSignal: return SignalAttributes;
    case aokEnvVar: return EnvVarAttributes;
    default: return NetworkAttributes;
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
    size_t k = Text.find_first_of("\";", i);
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
