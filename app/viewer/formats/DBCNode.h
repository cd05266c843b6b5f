// A network node of a CAN database.
#pragma once

#include <string>

#include "viewer/formats/DBCAttribute.h"

class TDBCNode : public vcl::TObject {
 public:
  std::string Name;
  std::string Comment;
  TDBCAttrValueList AttrValues;
  void SetName(std::string V) { Name = std::move(V); }
  void SetComment(std::string V) { Comment = std::move(V); }
};
