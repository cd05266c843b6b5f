/*
 * Turns raw CAN frames into measured and converted values, and keeps the tables, formulas and
 * channel assignments this needs. ProcessCANFrame finds the slot for a frame's id, reads the
 * selected slot's raw value through AnalogValue or DigitalValue, and passes it to ConvertValue,
 * which prefers an assigned table and falls back to a formula. Assignments refer to tables by
 * name, so renaming or deleting a table also rewrites the assignments of every node. The voltage
 * divisor and the current node are shared by scaling, units and conversion. SetChannelInfo has to
 * fill the slots before ResetTimeStamps derives the frame periods from them.
 */
#include "calibration/ConvTableManager.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <system_error>

#include "vcl/IniFiles.h"

namespace fs = std::filesystem;

namespace {

// Marks a coordinate that has not been entered yet; AddPoint refuses a point while either side
// still holds it.
constexpr double kMinusInf = -std::numeric_limits<double>::infinity();

bool SameTextNoCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

// Fifteen significant digits hide binary rounding noise, so 0.1 prints as "0.1", and %g drops
// trailing zeros.
std::string ShortNumber(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.15g", v);
  return buf;
}

TFormulaData EmptyFormula() {
  TFormulaData f;
  f.UnitsY = "mV";
  return f;
}

}  // namespace

// Starts with one node, so node 0 has its name and formula arrays from the beginning.
TConvTableManager::TConvTableManager() : slots_(kSlots) { SetNodeCount(1); }

TConvTableManager::~TConvTableManager() = default;

// Grows the per-node arrays and never shrinks them; existing nodes keep their data and a count of
// 0 is treated as 1. names_ and formulas_ must grow together, since both are indexed with the same
// node number.
void TConvTableManager::SetNodeCount(uint8_t Count) {
  size_t n = std::max<uint8_t>(Count, 1);
  while (names_.size() < n) {
    names_.emplace_back(kFormulaSlots);
    formulas_.emplace_back(kFormulaSlots, EmptyFormula());
  }
}

// With -1 all nodes and the tables are emptied; with a node number just that node's assignments
// and formulas go and the tables stay. The arrays keep their size, and CAN ids and rates in slots_
// are not touched.
void TConvTableManager::Clear(int32_t Node) {
  for (size_t n = 0; n < names_.size(); ++n) {
    if (Node != -1 && static_cast<int32_t>(n) != Node) continue;
    std::fill(names_[n].begin(), names_[n].end(), std::string());
    std::fill(formulas_[n].begin(), formulas_[n].end(), EmptyFormula());
  }
  if (Node == -1) {
    tables_.clear();
    currentTable_ = -1;
  }
}

// A table name becomes part of a file path, an INI section name and the prefix of a second
// section. Separators and ".." could lead the path out of the tables folder, and ']' would end a
// section header early. Reason may be null; on success it is cleared.
bool TConvTableManager::IsSafeTableName(const std::string& Name, std::string* Reason) {
  auto refuse = [Reason](const char* why) {
    if (Reason) *Reason = why;
    return false;
  };
  if (Name.empty()) return refuse("The table name is empty.");
  if (Name.find("..") != std::string::npos) return refuse("The table name may not contain \"..\".");
  // The unsigned type matters: as a signed char, a byte such as 0xC3 from a UTF-8 letter would be
  // negative and count as a control character.
  for (unsigned char c : Name) {
    if (c < 0x20 || c == 0x7F) return refuse("The table name may not contain control characters.");
    if (c == '/' || c == '\\' || c == ']' || c == '=')
      return refuse("The table name may not contain '/', '\\', ']' or '='.");
  }
  if (Reason) Reason->clear();
  return true;
}

// Drops control characters, line breaks included, so that a value stays on its own line in the INI
// file.
std::string TConvTableManager::IniText(std::string Text) {
  std::erase_if(Text, [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; });
  return Text;
}

// Except is the index of the table being edited, which may keep its own name; -1 compares with all
// tables. The comparison ignores case because names become file names, although FindTable and
// TableByName match case exactly.
bool TConvTableManager::CheckTableName(const std::string& Name, int32_t Except,
                                       std::string* Reason) const {
  if (!IsSafeTableName(Name, Reason)) return false;
  for (size_t i = 0; i < tables_.size(); ++i)
    if (static_cast<int32_t>(i) != Except && SameTextNoCase(tables_[i].Name, Name)) {
      if (Reason) *Reason = "A table of this name already exists.";
      return false;
    }
  return true;
}

// An index out of range yields an empty table instead of failing; FindTable relies on this when it
// passes -1.
void TConvTableManager::GetTable(int32_t Index, TConvTableData& Data) const {
  Data = (Index >= 0 && Index < GetTableCount()) ? tables_[Index] : TConvTableData{};
}

// When nothing matches, Data is emptied, and with MakeCurrent the current table is deselected as
// well.
int32_t TConvTableManager::FindTable(const std::string& Name, bool MakeCurrent,
                                     TConvTableData& Data) {
  int32_t found = -1;
  for (size_t i = 0; i < tables_.size() && found < 0; ++i)
    if (tables_[i].Name == Name) found = static_cast<int32_t>(i);
  GetTable(found, Data);
  if (MakeCurrent) currentTable_ = found;
  return found;
}

// The pointer leads into tables_, so it must not be kept across a call that adds, removes or
// reloads tables. The empty name is refused early because SetTable can leave nameless tables
// behind when it fills a gap.
const TConvTableData* TConvTableManager::TableByName(const std::string& Name) const {
  if (Name.empty()) return nullptr;
  for (const TConvTableData& t : tables_)
    if (t.Name == Name) return &t;
  return nullptr;
}

// A negative index appends, and one past the end enlarges the list with empty tables in between.
// The name is checked before anything changes, so a refusal leaves the manager as it was. Points
// are taken in the given order; ConvertValue needs them ascending by X.
bool TConvTableManager::SetTable(const TConvTableData& Data, int32_t Index, std::string* Reason) {
  int32_t target = Index < 0 ? GetTableCount() : Index;
  if (!CheckTableName(Data.Name, target, Reason)) return false;
  if (target >= GetTableCount()) tables_.resize(target + 1);
  const std::string old = tables_[target].Name;
  // A rename is carried into the assignments of all nodes, which would otherwise point to a name
  // that no longer exists.
  if (!old.empty() && old != Data.Name)
    for (auto& node : names_)
      for (std::string& n : node)
        if (n == old) n = Data.Name;
  tables_[target] = Data;
  tables_[target].Count = static_cast<int32_t>(Data.Points.size());
  return true;
}

// Picks the lowest free number: with "Conv Table 1" present in any spelling of case, the new one
// is "Conv Table 2". The new table becomes the current one.
void TConvTableManager::AddTable(std::string& Name) {
  for (int n = 1;; ++n) {
    Name = "Conv Table " + std::to_string(n);
    if (CheckTableName(Name, -1)) break;
  }
  TConvTableData t;
  t.Name = Name;
  t.XUnits = "mV";
  tables_.push_back(t);
  currentTable_ = GetTableCount() - 1;
}

void TConvTableManager::DeleteTable(int32_t Index) {
  if (currentTable_ < 0 || Index < 0 || Index >= GetTableCount()) return;
  // Copied because the erase below destroys the original, while the loop needs it to clear the
  // slots that use this table.
  const std::string name = tables_[Index].Name;
  for (auto& node : names_)
    for (std::string& n : node)
      if (n == name) n.clear();
  tables_.erase(tables_.begin() + Index);
  if (currentTable_ >= GetTableCount()) currentTable_ = GetTableCount() - 1;
}

// Accepts a point once both coordinates are set, then resets the caller's point so the next pair
// can be collected in the same variable. A refused point is left unchanged, which lets
// LoadFromFiles call this after every numbered key. Index -1 means the current table.
void TConvTableManager::AddPoint(TConvTablePoint& Point, int32_t Index) {
  int32_t t = Index == -1 ? currentTable_ : Index;
  if (Point.X == kMinusInf || Point.Y == kMinusInf || t < 0 || t >= GetTableCount()) return;
  TConvTablePointArr& pts = tables_[t].Points;
  // Keeps the points ascending by X, as ConvertValue needs. A point with an X already present goes
  // in front of the old one, which stays.
  auto at = std::lower_bound(pts.begin(), pts.end(), Point.X,
                             [](const TConvTablePoint& p, double x) { return p.X < x; });
  pts.insert(at, Point);
  tables_[t].Count = static_cast<int32_t>(pts.size());
  Point = {kMinusInf, kMinusInf};
}

void TConvTableManager::DeletePoint(int32_t PointIndex, int32_t TableIndex) {
  if (TableIndex < 0 || TableIndex >= GetTableCount()) return;
  TConvTablePointArr& pts = tables_[TableIndex].Points;
  if (PointIndex < 0 || PointIndex >= static_cast<int32_t>(pts.size())) return;
  pts.erase(pts.begin() + PointIndex);
  tables_[TableIndex].Count = static_cast<int32_t>(pts.size());
}

void TConvTableManager::GetUsedTableList(std::string& Text) const {
  Text.clear();
  for (const auto& node : names_)
    for (const std::string& n : node) {
      if (n.empty()) continue;
      // The quotes are part of the search, so 'Oil' is not taken as listed just because 'Oil2' is.
      std::string quoted = "'" + n + "'";
      if (Text.find(quoted) == std::string::npos) Text += quoted + ", ";
    }
  // Two slots using A and one using B give "'A', 'B', " before this line and "'A', 'B' " after it:
  // the comma goes, the final space stays.
  if (Text.size() >= 2) Text.erase(Text.size() - 2, 1);  // the comma of the last separator
}

void TConvTableManager::GetChannelTable(int32_t Node, int32_t Slot, std::string& Name) const {
  Node = NodeOf(Node);
  Name =
      (ValidNode(Node) && Slot >= 0 && Slot < kFormulaSlots) ? names_[Node][Slot] : std::string();
}

// The name is stored without checking that such a table exists; ConvertValue treats an unknown
// name like no table.
void TConvTableManager::SetChannelTable(const std::string& Name, int32_t Slot, int32_t Node) {
  Node = NodeOf(Node);
  if (!ValidNode(Node) || Slot < 0 || Slot >= kFormulaSlots) return;
  names_[Node][Slot] = Name;
  if (const TConvTableData* t = TableByName(Name)) Units = t->YUnits;
  if (KeepUnits) return;
  // With no table left to supply units, they are worked out again from the slot's kind and any
  // active formula.
  if (Name.empty()) GetChannelUnits(Slot, Units);
  if (OnUnitsChanged) OnUnitsChanged();
}

// CreateDefault writes the default into the stored formula, not just into Data, so it persists.
// The coefficients {0, 1} mean 0 + 1*X, which leaves values unchanged, and Use is not switched on.
// An invalid node or slot returns an empty formula.
void TConvTableManager::GetFormula(int32_t Node, int32_t Slot, TFormulaData& Data,
                                   bool CreateDefault) {
  Node = NodeOf(Node);
  int32_t f = GetFormulaSlot(Slot);
  if (!ValidNode(Node) || f < 0 || f >= kFormulaSlots) {
    Data = TFormulaData{};
    return;
  }
  TFormulaData& stored = formulas_[Node][f];
  if (CreateDefault && !stored.Defined) {
    stored.Defined = true;
    stored.A = {0, 1};
    stored.Count = 2;
    stored.UnitsY = (divisor_ == 1000 && f < 8) ? "V" : "mV";
  }
  Data = stored;
}

void TConvTableManager::SetFormula(const TFormulaData& Data, int32_t Slot, int32_t Node) {
  Node = NodeOf(Node);
  int32_t f = GetFormulaSlot(Slot);
  if (!ValidNode(Node) || f < 0 || f >= kFormulaSlots) return;
  TFormulaData& stored = formulas_[Node][f];
  stored.Use = Data.Use;
  stored.UnitsY = Data.UnitsY;
  // Keeps Count within the coefficients supplied: Count 5 with three values becomes 3, a negative
  // count becomes 0 and leaves the formula undefined.
  stored.Count = std::clamp<int32_t>(Data.Count, 0, static_cast<int32_t>(Data.A.size()));
  stored.A.assign(Data.A.begin(), Data.A.begin() + stored.Count);
  stored.Defined = stored.Count > 0;
}

// Formulas are looked up through GetFormulaSlot but tables by the slot itself, so the two need
// separate range checks.
bool TConvTableManager::HasConversion(int32_t Slot) const {
  int32_t f = GetFormulaSlot(Slot);
  if (!ValidNode(currentNode_)) return false;
  bool formula = f >= 0 && f < kFormulaSlots && formulas_[currentNode_][f].Use;
  bool table = Slot >= 0 && Slot < kFormulaSlots && !names_[currentNode_][Slot].empty();
  return formula || table;
}

// Writes the highest power first: {2, -1, 0.5} becomes "+0.5*X2-X+2", and the leading plus is then
// removed. Zero coefficients are left out, so an all-zero formula gives an empty text.
void TConvTableManager::FormulaToText(const TFormulaData& Data, std::string& Text) {
  Text.clear();
  int32_t count = std::min<int32_t>(Data.Count, static_cast<int32_t>(Data.A.size()));
  for (int32_t i = count - 1; i >= 0; --i) {
    double a = Data.A[i];
    if (a == 0) continue;
    if (a > 0) Text += "+";
    if (i == 0) {
      Text += ShortNumber(a);
      continue;
    }
    // A factor of 1 is not written. For -1 the sign has to be added by hand, since ShortNumber
    // supplies the minus in the other negative cases.
    if (std::fabs(a) != 1) {
      Text += ShortNumber(a) + "*";
    } else if (a == -1) {
      Text += "-";
    }
    Text += "X";
    if (i > 1) Text += std::to_string(i);
  }
  if (!Text.empty() && Text[0] == '+') Text.erase(0, 1);
}

void TConvTableManager::GetFormulaText(int32_t Slot, std::string& Text) const {
  int32_t f = GetFormulaSlot(Slot);
  if (!ValidNode(currentNode_) || f < 0 || f >= kFormulaSlots) {
    Text.clear();
    return;
  }
  FormulaToText(formulas_[currentNode_][f], Text);
}

// Adapts just the V and mV labels to the divisor in the returned text; the stored units and the
// coefficients stay as they are.
void TConvTableManager::GetFormulaUnits(int32_t Node, int32_t Slot, std::string& Units) const {
  Node = NodeOf(Node);
  int32_t f = GetFormulaSlot(Slot);
  Units.clear();
  if (!ValidNode(Node) || f < 0 || f >= kFormulaSlots) return;
  Units = formulas_[Node][f].UnitsY;
  if (Units == "V" && divisor_ == 1)
    Units = "mV";
  else if (Units == "mV" && divisor_ == 1000)
    Units = "V";
}

// Sums from the constant upwards with a running power: {1, 2, 3} at X = 2 gives 1 + 4 + 12 = 17.
// No coefficients give 0.
double TConvTableManager::EvaluateFormula(const TFormulaData& Data, double X) {
  double result = 0, power = 1;
  int32_t count = std::min<int32_t>(Data.Count, static_cast<int32_t>(Data.A.size()));
  for (int32_t i = 0; i < count; ++i) {
    result += Data.A[i] * power;
    power *= X;
  }
  return result;
}

// Works in two steps. A call with Rate 0 stores the CAN id and function type; a later call with a
// nonzero rate ignores those two arguments and sets the rate. That rate spreads to the following
// slots while they share the id, so it should be given for the first slot of a frame.
void TConvTableManager::SetChannelInfo(int32_t Slot, int32_t CanId, int32_t Rate,
                                       uint8_t FunctionType) {
  if (Slot < 0 || Slot >= kSlots) return;
  slots_[Slot].Rate = Rate;
  if (Rate == 0) {
    slots_[Slot].CANID = CanId;
    slots_[Slot].FunctionType = FunctionType;
    return;
  }
  for (int32_t s = Slot + 1; s < kSlots && slots_[s].CANID == slots_[Slot].CANID; ++s)
    slots_[s].Rate = Rate;
}

int32_t TConvTableManager::GetChannelCANID(int32_t Slot) const {
  return (Slot >= 0 && Slot < kSlots) ? slots_[Slot].CANID : 0;
}

int32_t TConvTableManager::GetChannelRate(int32_t Slot) const {
  return (Slot >= 0 && Slot < kSlots) ? slots_[Slot].Rate : 0;
}

// Searches downwards, so the highest of several slots sharing an id is returned. ProcessCANFrame
// therefore compares frame groups rather than slot numbers for analog channels.
int32_t TConvTableManager::FindChannelByCANID(int32_t CanId) const {
  for (int32_t s = kSlots - 1; s >= 0; --s)
    if (slots_[s].CANID == CanId) return s;
  return -1;
}

// Any value but 1000 becomes 1, so later divisions cannot meet a zero. Just the X label of the
// tables changes; their stored X values stay, and ConvertValue divides them by the divisor when it
// uses them.
void TConvTableManager::SetVoltageDivisor(int32_t Divisor) {
  divisor_ = Divisor == 1000 ? 1000 : 1;
  for (TConvTableData& t : tables_) t.XUnits = divisor_ == 1 ? "mV" : "V";
}

// Slots 20 to 31, 64 to 71, 75 to 77 and those above 93 have no kind; AnalogValue is not called
// for them.
uint8_t TConvTableManager::GetChannelKind(int32_t Slot) {
  if (Slot >= 0 && Slot <= 7) return ckVoltage;
  if ((Slot >= 8 && Slot <= 15) || (Slot >= 40 && Slot <= 63)) return ckThermocouple;
  if (Slot >= 16 && Slot <= 19) return ckDigitalFunction;
  if (Slot >= 32 && Slot <= 39) return ckOutput;
  if (Slot >= 72 && Slot <= 74) return ckAccelerometer;
  if (Slot >= 78 && Slot <= 81) return ckInputStatus;
  if (Slot >= 82 && Slot <= 85) return ckOutputControl;
  if (Slot >= 86 && Slot <= 89) return ckRTD;
  if (Slot >= 90 && Slot <= 93) return ckIEPE;
  return ckNoKind;
}

int32_t TConvTableManager::GetChannelByteOffset(int32_t Slot) const {
  // The second and third accelerometer slots are swapped in the frame; the general rule would give
  // 2 for slot 73 and 4 for slot 74.
  if (Slot == 73) return 4;
  if (Slot == 74) return 2;
  // Four 16-bit values share a frame, so slot 5 starts at byte 2. Slots 86 to 93 are shifted by 2
  // first, since 86 and 90 start a frame but are not multiples of four. The highest offset is 6,
  // so the pair ends at byte 7.
  switch (GetChannelKind(Slot)) {
    case ckVoltage:
    case ckThermocouple:
    case ckAccelerometer:
      return (Slot % 4) * 2;
    case ckRTD:
      return ((Slot - 2) % 4) * 2;
    case ckIEPE:
      return IEPEIndividual ? 2 : ((Slot - 2) % 4) * 2;
    default:
      return 0;
  }
}

// Slots 90 to 93 use formula entries 19 to 22; other slots use their own number. Every access to
// formulas_ by channel has to go through this mapping.
int32_t TConvTableManager::GetFormulaSlot(int32_t Slot) {
  return (Slot >= 90 && Slot <= 93) ? Slot - 90 + 19 : Slot;
}

void TConvTableManager::GetFunctionUnits(uint8_t FunctionType, std::string& Text) {
  switch (FunctionType) {
    case 4:
    case 11:
      Text = "uS";
      break;
    case 5:
    case 6:
      Text = "Hz";
      break;
    case 9:
      Text = "%";
      break;
    case 12:
      Text = "rpm";
      break;
    default:
      Text.clear();
      break;
  }
}

// Brings the raw count to the unit GetFunctionUnits names: for type 12 a raw 15000 is 1500 rpm,
// for type 4 a raw 250 is 2.5 uS.
double TConvTableManager::GetFunctionFactor(uint8_t FunctionType) const {
  switch (FunctionType) {
    case 4:
    case 11:
      return 0.01;
    case 9:
      return 0.001;
    case 12:
      return 0.1;
    case 5:
      return FrequencyInTenths ? 0.1 : 1;
    default:
      return 1;
  }
}

void TConvTableManager::GetFunctionName(int32_t Slot, std::string& Text) const {
  uint8_t type = (Slot >= 0 && Slot < kSlots) ? slots_[Slot].FunctionType : 0;
  switch (type) {
    case 4:
      Text = "Pulse duration";
      break;
    case 5:
      Text = "Frequency";
      break;
    case 9:
      Text = "Duty cycle/PWM";
      break;
    case 10:
      Text = "Event counter";
      break;
    case 11:
      Text = "Cycle duration";
      break;
    case 12:
      Text = "RPM";
      break;
    default:
      Text.clear();
      break;
  }
}

void TConvTableManager::GetChannelUnits(int32_t Slot, std::string& Result) {
  // Sets both texts at once. Further down, Result can move on to the units after conversion, while
  // MeasuredUnits keeps those of the value going in.
  auto set = [this, &Result](const std::string& u) { Result = MeasuredUnits = u; };
  if (Slot >= 78 && Slot <= 85) return set("");
  if (Slot >= 16 && Slot <= 23) {
    std::string u;
    GetFunctionUnits((Slot >= 0 && Slot < kSlots) ? slots_[Slot].FunctionType : 0, u);
    return set(u);
  }
  set("G");
  if (Slot >= 72 && Slot <= 74) return;
  uint8_t kind = GetChannelKind(Slot);
  if (kind == ckThermocouple || kind == ckRTD) {
    static const char* kUnits[3] = {"deg C", "K", "deg F"};
    // A unit code of 3 or more falls back to deg C instead of reading past the array.
    return set(kUnits[TemperatureUnit() < 3 ? TemperatureUnit() : 0]);
  }
  set(divisor_ == 1000 ? "V" : "mV");
  std::string table;
  GetChannelTable(-1, Slot, table);
  if (const TConvTableData* t = TableByName(table)) {
    Result = t->YUnits;
    MeasuredUnits = t->XUnits;
  }
  int32_t f = GetFormulaSlot(Slot);
  if (ValidNode(currentNode_) && f >= 0 && f < kFormulaSlots) {
    const TFormulaData& fd = formulas_[currentNode_][f];
    if (fd.Defined && fd.Use) Result = fd.UnitsY;
  }
}

double TConvTableManager::SoftwareRangeMultiplier(int32_t Entry) const {
  uint8_t code = (Entry >= 0 && Entry < static_cast<int32_t>(SoftwareRanges.size()))
                     ? SoftwareRanges[Entry]
                     : 0;
  switch (code) {
    case 1:
      return 4;
    case 2:
      return 2;
    case 3:
      return 1;
    default:
      return 1;  // ranges not read yet
  }
}

double TConvTableManager::GetChannelFactor(int32_t Slot) const {
  switch (GetChannelKind(Slot)) {
    case ckVoltage:
      return HardwareRange * GetResolution() * SoftwareRangeMultiplier(Slot) / divisor_;
    case ckThermocouple:
      // 0.1125 is 0.0625 * 1.8, the same step in deg F. Together with GetChannelOffset, a raw 400
      // gives 25 deg C or 400 * 0.1125 + 32 = 77 deg F.
      return TemperatureUnit() == 2 ? 0.1125 : 0.0625;
    case ckAccelerometer:
      return GetAccelerometerFactor();
    default:
      return 1;
  }
}

double TConvTableManager::GetChannelOffset(int32_t Slot) const {
  if (GetChannelKind(Slot) != ckThermocouple) return 0;
  return TemperatureUnit() == 1 ? 273.15 : TemperatureUnit() == 2 ? 32 : 0;
}

// A table with points takes precedence, a formula in use comes second, and otherwise X is returned
// unchanged. ConversionKind and TableUsed are updated just while Computing is set, so other
// callers can convert values without disturbing the status of the live display.
double TConvTableManager::ConvertValue(int32_t Slot, double X) {
  double result = X;
  if (Computing) {
    ConversionKind = 0;
    TableUsed = false;
  }
  bool fromTable = false;
  std::string name;
  GetChannelTable(-1, Slot, name);
  const TConvTableData* t = TableByName(name);
  if (t && !t->Points.empty()) {
    if (Computing) TableUsed = true;
    const TConvTablePointArr& pts = t->Points;
    const double d = divisor_;
    // Stops at the first point whose X lies above the value. Index 0 means below the table; the
    // full size means at or beyond the last point. Both take the nearest end's Y instead of
    // extrapolating.
    size_t i = 0;
    while (i < pts.size() && !(pts[i].X / d > X)) ++i;
    if (i == 0 || i == pts.size()) {
      result = i == 0 ? pts.front().Y : pts.back().Y;
      if (Computing) ConversionKind = 2;
    } else {
      const TConvTablePoint& p = pts[i];
      const TConvTablePoint& q = pts[i - 1];
      // Here q.X / d <= X < p.X / d, so the divisor cannot be zero even with duplicate X values.
      // With points (0, 0) and (1000, 50), d = 1000 and X = 0.25, the result is 50 + 0.75 * (0 -
      // 50) = 12.5.
      result = p.Y + (X - p.X / d) / (q.X / d - p.X / d) * (q.Y - p.Y);
      if (Computing) ConversionKind = 1;
    }
    fromTable = true;
  }
  if (!fromTable) {
    int32_t f = GetFormulaSlot(Slot);
    if (ValidNode(currentNode_) && f >= 0 && f < kFormulaSlots &&
        formulas_[currentNode_][f].Defined && formulas_[currentNode_][f].Use) {
      if (Computing) ConversionKind = 3;
      result = ApplyFormula(Slot, X);
      if (Computing && GetChannelKind(Slot) == ckThermocouple) ConversionKind = 1;
    }
  }
  if (fromTable && Slot == selectedSlot_) InRange = ConversionKind == 1;
  return result;
}

double TConvTableManager::ApplyFormula(int32_t Slot, double X) const {
  int32_t f = GetFormulaSlot(Slot);
  if (!ValidNode(currentNode_) || f < 0 || f >= kFormulaSlots) return X;
  const TFormulaData& fd = formulas_[currentNode_][f];
  if (!fd.Defined || !fd.Use) return X;
  // These channels subtract the offset before applying the gain: with A = {2, 10} and X = 5 the
  // result is 30, where the polynomial would give 52. A missing coefficient counts as 0.
  if (GetChannelKind(Slot) == ckIEPE) {
    double a0 = fd.A.size() > 0 && fd.Count > 0 ? fd.A[0] : 0;
    double a1 = fd.A.size() > 1 && fd.Count > 1 ? fd.A[1] : 0;
    return (X - a0) * a1;
  }
  return EvaluateFormula(fd, X);
}

// Sign bit and scale are members that RawToValue works with, so they have to be set again for each
// channel before the conversion call.
double TConvTableManager::AnalogValue(int32_t Slot, const TraceFrameRecord& Frame) {
  int32_t at = GetChannelByteOffset(Slot);
  uint8_t low = Frame.Data[at], high = Frame.Data[at + 1];
  if (MotorolaByteOrder) std::swap(low, high);
  SetSignBit(0x8000);
  SetScale(1.0);
  double divisor = 1;
  uint8_t kind = GetChannelKind(Slot);
  switch (kind) {
    case ckVoltage:
      SetScale(HardwareRange * GetResolution() * SoftwareRangeMultiplier(Slot));
      divisor = divisor_;
      break;
    case ckIEPE:
      // Slots 90 to 93 take their software range from entries 1, 3, 5 and 7.
      SetScale(HardwareRange * GetResolution() * SoftwareRangeMultiplier((Slot - 90) * 2 + 1));
      break;
    case ckThermocouple:
    case ckRTD:
      SetScale(0.0625);
      break;
    case ckAccelerometer:
      SetScale(GetAccelerometerFactor());
      break;
    default:
      break;
  }
  double value = RawToValue(low, high, 0, false, false) / divisor;
  if (kind == ckThermocouple || kind == ckRTD) {
    if (TemperatureUnit() == 1)
      value += 273.15;
    else if (TemperatureUnit() == 2)
      value = value * 1.8 + 32;
  }
  return value;
}

double TConvTableManager::DigitalValue(int32_t Slot, const TraceFrameRecord& Frame) const {
  const uint8_t* d = Frame.Data;
  // Reads the first four bytes as one unsigned number: in Motorola order 00 00 01 F4 is 500. The
  // top byte is widened before the shift because a value like 0x80 moved by 24 bits does not fit
  // in int.
  uint32_t v = MotorolaByteOrder ? (d[3] | d[2] << 8 | d[1] << 16 | uint32_t(d[0]) << 24)
                                 : (d[0] | d[1] << 8 | d[2] << 16 | uint32_t(d[3]) << 24);
  uint8_t type = (Slot >= 0 && Slot < kSlots) ? slots_[Slot].FunctionType : 0;
  return v * GetFunctionFactor(type);
}

namespace {

// Group of slots whose values travel in one frame; -1 for slots shown from any frame.
int32_t FrameGroup(int32_t Slot) {
  if ((Slot >= 0 && Slot <= 15) || (Slot >= 40 && Slot <= 63) || (Slot >= 86 && Slot <= 93))
    return Slot / 4;
  // 1000 cannot meet a Slot / 4 group, the largest of which is 93 / 4 = 23.
  if (Slot >= 72 && Slot <= 74) return 1000;
  return -1;
}

}  // namespace

void TConvTableManager::ProcessCANFrame(const TraceFrameRecord& Frame) {
  Error = false;
  try {
    int32_t slot = FindChannelByCANID(static_cast<int32_t>(Frame.Id));
    // Id 0 stands for a slot without an id, so it must not match the unassigned slots.
    if (slot < 0 || Frame.Id == 0) return;
    GetChannelUnits(selectedSlot_, Units);
    bool carries;
    if (selectedSlot_ >= 16 && selectedSlot_ <= 18) {
      carries = slot == selectedSlot_;
    } else {
      int32_t group = FrameGroup(selectedSlot_);
      // The lookup returns the highest slot of a frame: with slots 0 to 3 on one id it gives 3,
      // and a selected slot 1 still matches because both are in group 0.
      carries = group == -1 || FrameGroup(slot) == group;
    }
    if (carries) {
      uint8_t kind = GetChannelKind(selectedSlot_);
      if (selectedSlot_ >= 16 && selectedSlot_ <= 18) {
        RawValue = DigitalValue(selectedSlot_, Frame);
      } else if (kind == ckVoltage || kind == ckThermocouple || kind == ckAccelerometer ||
                 kind == ckRTD || kind == ckIEPE) {
        RawValue = AnalogValue(selectedSlot_, Frame);
        if (kind == ckAccelerometer)
          for (int a = 0; a < 3; ++a) AccelerometerValues[a] = AnalogValue(72 + a, Frame);
      }
      // Lets ConvertValue update the status fields for this one call. The handler at the end
      // resets the flag, so an exception cannot leave it on.
      Computing = true;
      ConvertedValue = ConvertValue(selectedSlot_, RawValue);
      Computing = false;
    }
    if (!IsLiveDisplayOn || !IsLiveDisplayOn()) return;
    // A copy, because the time stamp may be corrected below while the caller's frame is const.
    TraceFrameRecord frame = Frame;
    if (TimeStampCheck) {
      for (TLastTimeStamp& e : timeStamps_) {
        if (e.CANID != static_cast<int32_t>(Frame.Id) || e.PeriodMs < 1 || e.PeriodMs > 4) continue;
        // A frame no later than the previous one of its id is dropped and does not reach
        // OnSignalFrame.
        if (frame.TimeMs <= e.LastTimeMs) return;
        uint32_t gap = frame.TimeMs - e.LastTimeMs;
        uint32_t period = static_cast<uint32_t>(e.PeriodMs);
        // Pulls a slightly late frame back onto the grid: with a period of 2 and the last frame at
        // 100, one at 103 becomes 102. A gap above two periods is taken as it is and starts the
        // grid anew.
        if (gap > period && gap <= 2 * period) frame.TimeMs = e.LastTimeMs + period;
        e.LastTimeMs = frame.TimeMs;
        break;
      }
    }
    if (OnSignalFrame) OnSignalFrame(slot, frame);
  } catch (...) {
    Computing = false;
    Error = true;
  }
}

// Builds one entry per CAN id with the last time back at 0; if slots share an id, the last slot's
// rate counts. ProcessCANFrame uses these copies, so this has to run again after rates change. The
// division drops fractions: 2500 gives 2, and rates below 1000 give 0, which switches the
// correction off.
void TConvTableManager::ResetTimeStamps() {
  timeStamps_.clear();
  for (const TDigitPinIDType& s : slots_) {
    if (s.CANID == 0) continue;
    auto it = std::find_if(timeStamps_.begin(), timeStamps_.end(),
                           [&](const TLastTimeStamp& e) { return e.CANID == s.CANID; });
    if (it == timeStamps_.end()) {
      timeStamps_.push_back({s.CANID, s.Rate / 1000, 0});
    } else {
      it->PeriodMs = s.Rate / 1000;
    }
  }
}

// Rounds to whole hundredths, so 1.234 becomes 123. Casting a double outside the int64_t range is
// undefined, so such values are clamped first; the negated test also catches NaN, which gives the
// minimum.
int64_t TConvTableManager::ToHundredths(double X) {
  double v = std::nearbyint(X * 100);
  if (!(v > -9.2e18 && v < 9.2e18))
    return v > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(v);
}

// Copies tables, assignments, formulas, current node and divisor; CAN ids, rates and function
// types in the target stay. Tables go in before the assignments, because SetChannelTable looks up
// the named table for its units.
void CopyConvTableManager(const TConvTableManager& Source, TConvTableManager& Target) {
  Target.Clear(-1);
  // Detached during the copy, since SetChannelTable would otherwise notify for slot after slot of
  // a half-filled target. The explicit nullptr is needed because a moved-from callback need not be
  // empty.
  auto notify = std::move(Target.OnUnitsChanged);
  Target.OnUnitsChanged = nullptr;
  Target.SetNodeCount(Source.NodeCount());
  Target.SetCurrentNode(Source.CurrentNode());
  // Set before the tables are copied: it relabels the X units of existing tables, and the copied
  // ones should keep the units of the source.
  Target.SetVoltageDivisor(Source.VoltageDivisor());
  for (int32_t i = 0; i < Source.GetTableCount(); ++i) {
    TConvTableData t;
    Source.GetTable(i, t);
    Target.SetTable(t, i);
  }
  // GetFormula without a default never changes the source; the const_cast only reaches it.
  auto& source = const_cast<TConvTableManager&>(Source);
  for (int32_t n = 0; n < Source.NodeCount(); ++n)
    for (int32_t s = 0; s < TConvTableManager::kFormulaSlots; ++s) {
      std::string name;
      Source.GetChannelTable(n, s, name);
      Target.SetChannelTable(name, s, n);
      TFormulaData f;
      source.GetFormula(n, s, f, false);
      Target.SetFormula(f, s, n);
    }
  Target.OnUnitsChanged = std::move(notify);
}
