/*
 * Parses attribute definitions and looks up attribute values. ParseDefinition takes the type
 * keyword first, because the type decides how the rest is read: as a default text, as a
 * comma-separated list of enum values or as a blank-separated range. Numbers stay text throughout.
 * The value list keeps its entries in the order they were added and searches them from the front.
 */
#include "viewer/formats/DBCAttribute.h"

#include "vcl/SysUtils.h"

namespace {

// Splits Text into items at Delimiter and at blanks or control characters outside double
// quotes; a quoted item loses its quotes (a doubled quote inside stands for one).
std::vector<std::string> SplitDelimited(std::string_view Text, char Delimiter) {
  // With a comma as delimiter, "a b",c,,d gives the items a b, c, an empty one and d; a delimiter
  // at the very end adds no item. An unclosed quote runs to the end of the text.
  std::vector<std::string> items;
  size_t i = 0;
  const size_t n = Text.size();
  auto isSpace = [](char c) { return static_cast<unsigned char>(c) <= ' '; };
  while (i < n) {
    while (i < n && isSpace(Text[i])) ++i;
    if (i >= n) break;
    std::string item;
    if (Text[i] == '"') {
      ++i;
      while (i < n) {
        if (Text[i] == '"') {
          if (i + 1 < n && Text[i + 1] == '"') {
            item += '"';
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        item += Text[i++];
      }
    } else {
      while (i < n && Text[i] != Delimiter && !isSpace(Text[i])) item += Text[i++];
    }
    items.push_back(std::move(item));
    while (i < n && isSpace(Text[i])) ++i;
    if (i < n && Text[i] == Delimiter) ++i;
  }
  return items;
}

}  // namespace

void TDBCAttribute::SetValueType(uint8_t Type) {
  ValueType = Type;
  if (Type == avtEnum || Type == avtString) {
    Minimum.clear();
    Maximum.clear();
  }
}

uint8_t TDBCAttribute::ParseValueType(std::string_view Keyword) {
  if (vcl::SameText(Keyword, "ENUM")) return avtEnum;
  if (vcl::SameText(Keyword, "INT")) return avtInt;
  if (vcl::SameText(Keyword, "HEX")) return avtHex;
  if (vcl::SameText(Keyword, "FLOAT")) return avtFloat;
  return avtString;
}

std::string TDBCAttribute::GetValueTypeText() const {
  switch (ValueType) {
    case avtInt:
      return "INT";
    case avtHex:
      return "HEX";
    case avtFloat:
      return "FLOAT";
    case avtEnum:
      return "ENUM";
    default:
      return "STRING";
  }
}

void TDBCAttribute::ParseDefinition(std::string_view Text) {
  // The type keyword runs to the first blank after the first character.
  size_t blank = Text.size() > 1 ? Text.find(' ', 1) : std::string_view::npos;
  std::string word =
      blank == std::string_view::npos ? std::string() : vcl::Trim(Text.substr(0, blank));
  SetValueType(ParseValueType(word));
  std::string tail;
  if (blank != std::string_view::npos)
    for (char c : Text.substr(blank + 1))
      if (c != ';') tail += c;
  if (ValueType == avtString) {
    Default = vcl::Trim(tail);
    return;
  }
  std::vector<std::string> items;
  for (auto& item : SplitDelimited(tail, ValueType == avtEnum ? ',' : ' '))
    if (!item.empty() && item != ";") items.push_back(std::move(item));
  if (ValueType == avtEnum) {
    // Values are appended to those already present, so a second call on the same object extends
    // the list.
    for (auto& item : items) AddEnumValue(std::move(item));
    return;
  }
  // A missing bound keeps its earlier text: "INT 5" on a fresh definition gives minimum 5 and
  // leaves maximum at 1.
  if (items.size() > 0) Minimum = items[0];
  if (items.size() > 1) Maximum = items[1];
}

int TDBCAttribute::IndexOfEnumValue(std::string_view Text) const {
  for (size_t i = 0; i < EnumValues.size(); ++i)
    if (vcl::SameText(EnumValues[i], Text)) return static_cast<int>(i);
  return -1;
}

void TDBCAttrValueList::Add(std::string Name, std::string Value) {
  // The store makes the entry and the list holds only a pointer to it, so both have to be cleared
  // together.
  TDBCAttrValue* v = FStore.Make();
  v->Name = std::move(Name);
  v->Value = std::move(Value);
  FItems.push_back(v);
}

TDBCAttrValue* TDBCAttrValueList::GetItem(int Index) const {
  return Index >= 0 && Index < GetCount() ? FItems[static_cast<size_t>(Index)] : nullptr;
}

std::string TDBCAttrValueList::GetValue(std::string_view Name, std::string_view Default) const {
  // Names must match in case here, unlike enum values in IndexOfEnumValue.
  for (const auto& v : FItems)
    if (v->Name == Name) return v->Value;
  return std::string(Default);
}
