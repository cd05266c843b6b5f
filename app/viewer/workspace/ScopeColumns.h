// The process-wide table of the scope item-table columns, their settings keys, and the column the
// module side adds.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vcl {
class TCustomIniFile;
}

struct TScopeColumn {
  std::string Name;
  std::string Description;
  std::string Caption;
  int32_t Width = 0;
  bool Visible = false;
  int32_t Index = 0;  // display position, 0 = leftmost
};
using TScopeColumns = std::vector<TScopeColumn>;

extern TScopeColumns ScopeColumns;
extern int32_t ScopeColumnsTotalWidth;

// The 13 built-in columns.
TScopeColumns DefaultScopeColumns();
// Puts the built-in table and total width back.
void ResetScopeColumns();
int32_t ScopeColumnsIndexSum(const TScopeColumns& Columns);
// True when the Index values are a permutation of 0 .. count - 1.
bool IsColumnPermutation(const TScopeColumns& Columns);

// The columns at display positions A and B exchange their places; false when either is missing.
bool SwapScopeColumnPositions(TScopeColumns& Columns, int A, int B);

// Reads the column keys of section "dvOscilloscope": stored columns apply only when their Index
// values form a permutation with the built-in sum; "ScopeColumnsTotalWidth" is read either way.
void ReadScopeColumns(vcl::TCustomIniFile& Ini, TScopeColumns& Columns, int32_t& TotalWidth);
// Writes all four keys of every column and the total width.
void WriteScopeColumns(vcl::TCustomIniFile& Ini, const TScopeColumns& Columns, int32_t TotalWidth);

// The module side's sensor column: every Index above 6 moves one up, then colSensor is appended
// at Index 7.
void AddSensorColumn(TScopeColumns& Columns, const std::string& Caption, int32_t Width);
