// Property-tree nodes from which the device tree is built: each node holds named properties,
// the ordered ones kept at the front in the order they were added.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "vcl/System.h"

struct TOneProp {
  vcl::String Name;
  vcl::String Value;
  int32_t Reserved1 = 0;
  int32_t Reserved2 = 0;
  int16_t Reserved3 = 0;
  int32_t IntValue = 0;
  uint8_t Tag = 0;
  uint8_t Ordered = 0;  // the property belongs to the leading, ordered group
};
using TPropArr = std::vector<TOneProp>;

class TPropData : public vcl::TObject {
 public:
  explicit TPropData(uint8_t NodeType);
  ~TPropData() override;

  // True when a property was added; False when an existing one of that name (without regard
  // to case) was replaced.
  bool SetProp(const TOneProp& Prop, bool Replace);
  bool AddIntProp(std::string_view Name, int32_t Number, uint8_t Tag, bool Replace, bool Ordered);
  // Every "&" of Text becomes " and ".
  bool AddTextProp(std::string_view Name, std::string_view Text, uint8_t Tag, bool Replace,
                   bool Ordered);
  int GetPropCount() const { return static_cast<int>(Props.size()); }
  // An empty property when out of range.
  TOneProp GetProp(int Index) const;
  // Name compared without regard to case; an empty property when none.
  TOneProp FindProp(std::string_view Name) const;
  void SetCaption(std::string_view Text) { Caption = vcl::String(Text); }

  TPropArr Props;
  uint8_t NodeType = 0;
  uint8_t CopyFlag = 1;
  int32_t OrderedCount = -1;  // -1 until the first ordered property
  vcl::String Caption;
  uint8_t AppendOnly = 0;  // 0: properties with an existing name may be replaced
};

// Owns its nodes and remembers the index last asked for.
class TPropDataList : public vcl::TObject {
 public:
  TPropDataList();
  ~TPropDataList() override;
  void Clear();
  int Count() const { return static_cast<int>(FNodes.size()); }
  // Takes ownership of Node and appends it; when After is in the list and not its last node,
  // Node goes right behind After.
  void Insert(TPropData* Node, const TPropData* After);
  // The node at Index, nullptr when out of range; Index becomes the current index.
  TPropData* GetNode(int Index);
  int CurrentIndex() const { return FCurrentIndex; }

 private:
  std::vector<std::unique_ptr<TPropData>> FNodes;
  int FCurrentIndex = -1;
};
