/*
 * Keeps named records in the order they were added and hands out copies, so changing a returned
 * record leaves the list as it was. Also resets pin records.
 */
#include "module/CommonClass.h"

TNameValueList::TNameValueList() = default;

TNameValueList::~TNameValueList() { Clear(); }

void TNameValueList::Add(const TNameValue& Value) {
  for (const auto& item : FItems)
    if (item->Name == Value.Name) return;
  FItems.push_back(std::make_unique<TNameValue>(Value));
}

void TNameValueList::Clear() {
  while (!FItems.empty()) FItems.pop_back();
}

TNameValue TNameValueList::GetItem(int Index) const {
  if (Index < 0 || Index >= Count()) return {};
  return *FItems[static_cast<size_t>(Index)];
}

TNameValue TNameValueList::Find(std::string_view Name) const {
  for (const auto& item : FItems)
    if (item->Name == Name) return *item;
  return {};
}

void ResetPinRecord(TPinRecord& Record) {
  // Saved first because the assignment below zeroes the whole record.
  const uint8_t kept = Record.Field5;
  Record = TPinRecord{};
  Record.Field5 = kept;
}
