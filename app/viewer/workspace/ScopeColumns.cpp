/*
 * Holds the table of scope item columns and moves it to and from an ini file. A column has two
 * orders: its place in the vector, which numbers its settings keys, and its Index, which is its
 * display position. Moving a column changes Index alone, because reordering the vector would
 * attach stored keys to other columns.
 */
#include "viewer/workspace/ScopeColumns.h"

#include <algorithm>
#include <utility>

#include "vcl/IniFiles.h"

TScopeColumns ScopeColumns = DefaultScopeColumns();
int32_t ScopeColumnsTotalWidth = 275;

namespace {
constexpr const char* kSection = "dvOscilloscope";
// Keys count from 1 in vector order, so place 0 gives ScopeColumn1Width, and a column appended
// after the 13 built-in ones gets ScopeColumn14.
std::string Key(size_t i, const char* what) { return "ScopeColumn" + std::to_string(i + 1) + what; }
}  // namespace

TScopeColumns DefaultScopeColumns() {
  return {
      {"colNr", "Item ID", "ID", 20, false, 0},
      {"colShow", "Item visible status (checkbox)", "", 20, true, 1},
      {"colColor", "Item color", "Color", 40, true, 2},
      {"colName", "Item name", "Name", 128, true, 4},
      {"colUnits", "Item measurement units", "Units", 64, true, 5},
      {"colValue", "Current item value", "Value", 64, true, 6},
      {"colCursor1", "Item value at Cursor #1", "Cursor 1", 64, true, 8},
      {"colCursor2", "Item value at Cursor #2", "Cursor 2", 64, true, 9},
      {"colDifference", "Difference between item values at cursors #1 and #2", "Difference", 64,
       true, 10},
      {"colMin", "The lowest item value", "Min", 64, false, 11},
      {"colMax", "The highest item value", "Max", 64, false, 12},
      {"colHexValue", "Current item hex value", "Hex value", 64, true, 7},
      {"colGroup", "Item group name", "Group", 64, false, 3},
  };
}

void ResetScopeColumns() {
  ScopeColumns = DefaultScopeColumns();
  ScopeColumnsTotalWidth = 275;
}

int32_t ScopeColumnsIndexSum(const TScopeColumns& Columns) {
  int32_t sum = 0;
  for (const auto& c : Columns) sum += c.Index;
  return sum;
}

// The negative test comes before the cast to size_t and the range test before seen is indexed, so
// an Index from a file cannot reach outside seen.
bool IsColumnPermutation(const TScopeColumns& Columns) {
  std::vector<bool> seen(Columns.size(), false);
  for (const auto& c : Columns) {
    if (c.Index < 0 || static_cast<size_t>(c.Index) >= Columns.size() || seen[c.Index])
      return false;
    seen[c.Index] = true;
  }
  return true;
}

// A missing Index key counts with its current value, so an empty file passes the sum test and
// changes nothing. The 13 built-in columns sum to 78; a file saved with the sensor column at 7
// gives 84 over those 13, and its columns are ignored.
void ReadScopeColumns(vcl::TCustomIniFile& Ini, TScopeColumns& Columns, int32_t& TotalWidth) {
  const int32_t builtInSum = ScopeColumnsIndexSum(Columns);
  TScopeColumns stored = Columns;
  int64_t storedSum = 0;
  for (size_t i = 0; i < stored.size(); ++i)
    storedSum += Ini.ReadInteger(kSection, Key(i, "Index"), Columns[i].Index);
  if (storedSum == builtInSum) {
    for (size_t i = 0; i < stored.size(); ++i) {
      auto& c = stored[i];
      c.Caption = Ini.ReadString(kSection, Key(i, "Caption"), c.Caption);
      c.Width = Ini.ReadInteger(kSection, Key(i, "Width"), c.Width);
      c.Visible = Ini.ReadBool(kSection, Key(i, "Visible"), c.Visible);
      c.Index = Ini.ReadInteger(kSection, Key(i, "Index"), c.Index);
    }
    // Same sum is not enough: a stored set with a repeated Index would leave a column without a
    // place, so only a true permutation applies.
    if (IsColumnPermutation(stored)) Columns = std::move(stored);
  }
  TotalWidth = Ini.ReadInteger(kSection, "ScopeColumnsTotalWidth", TotalWidth);
}

void WriteScopeColumns(vcl::TCustomIniFile& Ini, const TScopeColumns& Columns, int32_t TotalWidth) {
  for (size_t i = 0; i < Columns.size(); ++i) {
    const auto& c = Columns[i];
    Ini.WriteString(kSection, Key(i, "Caption"), c.Caption);
    Ini.WriteInteger(kSection, Key(i, "Width"), c.Width);
    Ini.WriteBool(kSection, Key(i, "Visible"), c.Visible);
    Ini.WriteInteger(kSection, Key(i, "Index"), c.Index);
  }
  Ini.WriteInteger(kSection, "ScopeColumnsTotalWidth", TotalWidth);
}

// The shift runs before the append, or the new column would move too. In the built-in table Value
// stays at 6 and Hex value goes from 7 to 8, which frees 7.
void AddSensorColumn(TScopeColumns& Columns, const std::string& Caption, int32_t Width) {
  for (auto& c : Columns)
    if (c.Index > 6) ++c.Index;
  Columns.push_back({"colSensor", "Item sensor", Caption, Width, true, 7});
}

bool SwapScopeColumnPositions(TScopeColumns& Columns, int A, int B) {
  TScopeColumn *ca = nullptr, *cb = nullptr;
  for (TScopeColumn& c : Columns) {
    if (c.Index == A) ca = &c;
    if (c.Index == B) cb = &c;
  }
  if (!ca || !cb) return false;
  std::swap(ca->Index, cb->Index);
  return true;
}
