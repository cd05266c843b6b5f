// One CAN database in memory: version, symbol lists, nodes, messages, attribute definitions,
// environment variables and network attribute values.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "viewer/formats/CANMessage.h"
#include "viewer/formats/DBCEnvVar.h"
#include "viewer/formats/DBCNode.h"

class TDBCProject : public vcl::TObject {
 public:
  std::string Version;
  std::vector<std::string> NewSymbols;
  std::vector<std::string> BitTiming;
  TDBCNamedList<TDBCNode> Nodes;
  TDBCNamedList<TCANMessage> Messages;  // file order
  TDBCNamedList<TDBCAttribute> NetworkAttributes;
  TDBCNamedList<TDBCAttribute> NodeAttributes;
  TDBCNamedList<TDBCAttribute> MessageAttributes;
  TDBCNamedList<TDBCAttribute> SignalAttributes;
  TDBCNamedList<TDBCAttribute> EnvVarAttributes;
  TDBCNamedList<TDBCEnvVar> EnvVars;
  TDBCAttrValueList NetworkAttrValues;
  std::string FileName;

  // A new empty message (DLC 8) appended under Name.
  TCANMessage* AddMessage(std::string Name);
  TDBCNode* AddNode(std::string Name);
  int GetMessageCount() const { return Messages.Count(); }
  TCANMessage* GetMessage(int Index) const { return Messages.Get(Index); }
  void ClearMessages() { Messages.Clear(); }

  TDBCEnvVar* AddEnvVar(std::string Name);
  int GetEnvVarCount() const { return EnvVars.Count(); }
  TDBCEnvVar* GetEnvVar(int Index) const { return EnvVars.Get(Index); }

  // Append a definition (owned from then on) to the list of its object kind.
  TDBCAttribute* AddNetworkAttribute(std::unique_ptr<TDBCAttribute> Attribute);
  TDBCAttribute* AddNodeAttribute(std::unique_ptr<TDBCAttribute> Attribute);
  TDBCAttribute* AddMessageAttribute(std::unique_ptr<TDBCAttribute> Attribute);
  TDBCAttribute* AddSignalAttribute(std::unique_ptr<TDBCAttribute> Attribute);
  TDBCAttribute* AddEnvVarAttribute(std::unique_ptr<TDBCAttribute> Attribute);
  // The list of definitions for one object kind (aok...); network for an unknown kind.
  TDBCNamedList<TDBCAttribute>& AttributesOfKind(uint8_t ObjectKind);
  const TDBCNamedList<TDBCAttribute>& AttributesOfKind(uint8_t ObjectKind) const;

  // The last network definition named exactly Name; null when none.
  TDBCAttribute* FindNetworkAttribute(std::string_view Name) const {
    return NetworkAttributes.FindLast(Name);
  }
  // The last message definition named Name without regard to case; null when none.
  TDBCAttribute* FindMessageAttribute(std::string_view Name) const {
    return MessageAttributes.FindLast(Name, true);
  }

  // Text without any double quote and any ';'.
  static std::string StripQuotes(std::string_view Text);
};

// Position of the first '"' or ';' in Text at or after From, npos when none (16 characters at a
// time: the library's search for either of two characters makes one call per character).
size_t DbcFindQuoteOrSemicolon(std::string_view Text, size_t From = 0);

// Text without any blank (names in BO_ and SG_ lines, names the main window makes).
std::string RemoveSpaces(std::string_view Text);
