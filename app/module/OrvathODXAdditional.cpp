/*
 * Builds nodes of named properties and keeps the nodes in an owning list. The typed add methods
 * fill a property record and hand it to SetProp, which either overwrites a match or inserts by
 * group. OrderedCount is the boundary between the leading ordered group and the rest.
 */
#include "module/OrvathODXAdditional.h"

#include <algorithm>
#include <iterator>

#include "vcl/SysUtils.h"

TPropData::TPropData(uint8_t ANodeType) : NodeType(ANodeType) {
  static constexpr uint8_t kNoCopy[] = {0, 1, 4, 6, 12, 16, 26, 29, 30};
  CopyFlag =
      std::find(std::begin(kNoCopy), std::end(kNoCopy), ANodeType) != std::end(kNoCopy) ? 0 : 1;
}

TPropData::~TPropData() = default;

bool TPropData::SetProp(const TOneProp& Prop, bool Replace) {
  if (AppendOnly == 0 && Replace) {
    for (TOneProp& p : Props) {
      if (vcl::SameText(p.Name, Prop.Name)) {
        // The stored spelling of the name survives; the other fields, including Ordered, come from
        // Prop. OrderedCount and the position stay unchanged.
        const vcl::String name = p.Name;
        p = Prop;
        p.Name = name;
        return false;
      }
    }
  }
  TOneProp added = Prop;
  // A blank value never joins the ordered group, whatever the caller asked for.
  if (vcl::Trim(added.Value).empty()) added.Ordered = 0;
  if (added.Ordered != 0) {
    OrderedCount = OrderedCount < 0 ? 1 : OrderedCount + 1;
    // With one ordered property in front, the next makes the count 2 and lands at index 1, before
    // the unordered ones. Props is public and may be shorter than the count, hence the limit.
    const size_t at = std::min(Props.size(), static_cast<size_t>(OrderedCount - 1));
    Props.insert(Props.begin() + static_cast<std::ptrdiff_t>(at), added);
  } else {
    Props.push_back(added);
  }
  return true;
}

bool TPropData::AddIntProp(std::string_view Name, int32_t Number, uint8_t Tag, bool Replace,
                           bool Ordered) {
  TOneProp p;
  p.Name = vcl::String(Name);
  p.Value = vcl::IntToStr(Number);
  p.IntValue = Number;
  p.Tag = Tag;
  p.Ordered = Ordered ? 1 : 0;
  return SetProp(p, Replace);
}

bool TPropData::AddTextProp(std::string_view Name, std::string_view Text, uint8_t Tag, bool Replace,
                            bool Ordered) {
  TOneProp p;
  p.Name = vcl::String(Name);
  p.Value = vcl::StringReplace(Text, "&", " and ", vcl::rfReplaceAll);
  p.Tag = Tag;
  p.Ordered = Ordered ? 1 : 0;
  return SetProp(p, Replace);
}

TOneProp TPropData::GetProp(int Index) const {
  if (Index < 0 || Index >= GetPropCount()) return {};
  return Props[static_cast<size_t>(Index)];
}

TOneProp TPropData::FindProp(std::string_view Name) const {
  for (const TOneProp& p : Props)
    if (vcl::SameText(p.Name, Name)) return p;
  return {};
}

TPropDataList::TPropDataList() = default;

TPropDataList::~TPropDataList() { Clear(); }

void TPropDataList::Clear() {
  while (!FNodes.empty()) FNodes.pop_back();
}

// Ownership passes before After is looked up, so an unknown After just leaves Node at the end. For
// A B C and After = A, the rotation turns A B C N into A N B C.
void TPropDataList::Insert(TPropData* Node, const TPropData* After) {
  if (Node == nullptr) return;
  FNodes.emplace_back(Node);
  if (After == nullptr) return;
  auto it = std::find_if(FNodes.begin(), FNodes.end() - 1,
                         [After](const auto& n) { return n.get() == After; });
  // Found and not the last of the nodes that were there before.
  if (it == FNodes.end() - 1 || it + 1 == FNodes.end() - 1) return;
  std::rotate(it + 1, FNodes.end() - 1, FNodes.end());
}

TPropData* TPropDataList::GetNode(int Index) {
  // Recorded before the range check, so an index that yields nullptr also becomes current.
  FCurrentIndex = Index;
  if (Index < 0 || Index >= Count()) return nullptr;
  return FNodes[static_cast<size_t>(Index)].get();
}
