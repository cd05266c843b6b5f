/*
 * Holds the working parts of the main window's managers. A supported hardware version is kept as
 * number and text, and output patterns are converted between text and a 9-byte entry. Firmware
 * files are registered by name, and each query searches that list again for the current product
 * type, so files and type may be set in either order. Scope tabs are owned by their list and
 * reached by index.
 */
#include "module/MainManagers.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "module/MainWindowOperations.h"
#include "sim/ProductCodes.h"
#include "vcl/Forms.h"

using namespace productcodes;

void TRecordedOperations::ApplyMainFormStyle(vcl::TCustomForm* Form) {
  // The call is recorded even when the form is null; only the colour change needs a form.
  Calls.push_back("ApplyMainFormStyle");
  if (Form) Form->SetColor(vcl::clWhite);
}

int TRecordedOperations::Count(const std::string& Name) const {
  return static_cast<int>(std::count(Calls.begin(), Calls.end(), Name));
}

namespace mainmgr {

void TCustomManager::SetHWVersion(uint8_t Major, uint8_t Minor) {
  // Version 4.2 becomes 4 * 100 + 2 = 402.
  const int32_t number = Major * 100 + Minor;
  if (number == 303 || number == 402 || number == 403 || number == 408) {
    hwNumber_ = number;
    hwText_ = std::to_string(Major) + "." + std::to_string(Minor);
  } else {
    hwNumber_ = 0;
    hwText_.clear();
  }
}

namespace {

// The numbers of a text in order (runs of decimal digits).
std::vector<int> NumbersOf(const std::string& s) {
  std::vector<int> numbers;
  for (size_t i = 0; i < s.size();) {
    if (!std::isdigit(static_cast<unsigned char>(s[i]))) {
      ++i;
      continue;
    }
    long n = 0;
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) {
      // Digits are dropped once n reaches 100000000, so n stays at or below 999999999 and fits an
      // int.
      if (n < 100000000) n = n * 10 + (s[i] - '0');
      ++i;
    }
    numbers.push_back(static_cast<int>(n));
  }
  return numbers;
}

}  // namespace

void TFirmwareManager::AddFile(const std::string& FileName) {
  Entry e;
  e.name = FileName;
  // The family markers and the numbers are read from the name without its underscores; a
  // later marker replaces an earlier one.
  std::string plain;
  // Dropping underscores joins the digits on either side: "1_2" is read as 12.
  for (char c : FileName)
    if (c != '_') plain += c;
  const struct {
    const char* marker;
    std::vector<uint8_t> types;
  } families[] = {{"OstrelXX", {kTypeThermo8, kTypeThermo16, kTypeThermo32}},
                  {"Colwen48", {kType48Channel}},
                  {"Pentrel", {kTypeBase}},
                  {"Sarvik", {kTypeVoltageOutput}}};
  for (const auto& f : families)
    if (plain.find(f.marker) != std::string::npos) e.types = f.types;
  // The last number is the flash version, the one before it the boot version.
  const std::vector<int> numbers = NumbersOf(plain);
  // "Pentrel_V2.15.hex" gives 2 and 15, so boot 2 and flash 15; a single number sets the flash
  // version alone.
  if (!numbers.empty()) e.flash = numbers.back();
  if (numbers.size() >= 2) e.boot = numbers[numbers.size() - 2];
  files_.push_back(std::move(e));
}

const TFirmwareManager::Entry* TFirmwareManager::Current() const {
  if (productType_ > 15) return nullptr;
  const Entry* found = nullptr;
  // The search runs to the end, so the file registered last wins. The pointer goes into files_ and
  // holds only until the next AddFile.
  for (const Entry& e : files_)
    if (std::find(e.types.begin(), e.types.end(), productType_) != e.types.end()) found = &e;
  return found;
}

void TFirmwareManager::GetFileName(std::string& Name) const {
  const Entry* e = Current();
  Name = e ? e->name : std::string();
}

void TFirmwareManager::GetVersion(std::string& Text) const {
  const Entry* e = Current();
  Text = e ? std::to_string(e->boot) + "." + std::to_string(e->flash) : "0.0";
}

bool TPatternManager::ParsePattern(std::string_view Text, TPatternEntry& Entry) {
  // Cleared first, so a failure leaves no old positions behind; a bad position still leaves the
  // length in byte 0.
  Entry.fill(0);
  std::string s(Text);
  const size_t dash = s.find('-');
  const std::string head = s.substr(0, dash);
  char* end = nullptr;
  const long length = std::strtol(head.c_str(), &end, 10);
  if (end == head.c_str() || length < 1 || length > 64) return false;
  Entry[0] = static_cast<uint8_t>(length);
  if (dash == std::string::npos) return true;
  uint64_t mask = 0;
  const char* p = s.c_str() + dash + 1;
  while (*p) {
    while (*p == ' ' || *p == ',') ++p;
    if (!*p) break;
    const long pos = std::strtol(p, &end, 10);
    // The limit of 64 keeps the shift below in range. Positions are not compared with the pattern
    // length, and a repeated one sets the same bit again.
    if (end == p || pos < 1 || pos > 64) return false;
    mask |= uint64_t{1} << (pos - 1);
    p = end;
  }
  // Lowest byte first: position 10 is bit 9, which lands in Entry[2] as 0x02.
  for (int i = 0; i < 8; ++i) Entry[1 + i] = static_cast<uint8_t>(mask >> (8 * i));
  return true;
}

void TPatternManager::FormatPattern(const TPatternEntry& Entry, std::string& Text) {
  uint64_t mask = 0;
  for (int i = 0; i < 8; ++i) mask |= static_cast<uint64_t>(Entry[1 + i]) << (8 * i);
  Text = std::to_string(Entry[0]);
  bool first = true;
  // Positions come out ascending and once each, whatever order the parsed text had.
  for (int pos = 1; pos <= 64; ++pos) {
    if (!(mask >> (pos - 1) & 1)) continue;
    Text += first ? " - " : ", ";
    Text += std::to_string(pos);
    first = false;
  }
}

void TFrameScope::RemoveSignal(int32_t Slot) {
  SignalSlots.erase(std::remove(SignalSlots.begin(), SignalSlots.end(), Slot), SignalSlots.end());
}

TFrameScope* TFrameScopeList::Add() {
  // Each holder has its own allocation, so the returned pointer survives growth of the list until
  // its item is deleted.
  items_.push_back(std::make_unique<TFrameScope>());
  return items_.back().get();
}

TFrameScope* TFrameScopeList::GetItem(int Index) const {
  return Index >= 0 && Index < GetCount() ? items_[static_cast<size_t>(Index)].get() : nullptr;
}

void TFrameScopeList::Delete(int Index) {
  // Frees the holder and moves later ones down an index; an index out of range does nothing.
  if (Index >= 0 && Index < GetCount()) items_.erase(items_.begin() + Index);
}

}  // namespace mainmgr
