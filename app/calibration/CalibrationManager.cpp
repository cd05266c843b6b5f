/*
 * Turns calibration samples into averaged codes, measured values and graded calibration points for
 * each channel slot. AddSample closes a window after 20 samples and then waits for
 * ClearSampleReady. SetCalibrationPoint makes a point from a measured code and the chosen nominal,
 * while StoreDevicePoint rebuilds one from codes read back. A point sits at the index of its
 * nominal in the list of its kind; its Column tells where a table shows it. RawToValue sets the
 * base class converter for the slot's kind before it converts, so conversions change shared state.
 */
#include "calibration/CalibrationManager.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "CalibrationCodes.h"

namespace {

// Temperature codes have 24 bits with bit 23 as the sign. A negative value is the complement of
// its magnitude, so -1 is 0xFFFFFE and 0xFFFFFF is a second zero.
constexpr uint32_t kTempSignBit = 0x800000;
constexpr uint32_t kTempMask = 0xFFFFFF;
constexpr double kTempScale = 1.0 / 64;

// Later matches overrule earlier ones, so the order of the tests decides for a name that holds
// several of the texts.
uint8_t KindOfName(const std::string& Name) {
  uint8_t kind = skNone;
  if (Name.find("ADC") != std::string::npos) kind = skADC;
  if (Name.find("TC") != std::string::npos) kind = skTC;
  if (Name.find("RTD") != std::string::npos) kind = skRTD;
  if (Name.find("IEPE") != std::string::npos) kind = skIEPE;
  if (Name.find("None") != std::string::npos) kind = skNone;
  return kind;
}

// The two CJC names hold no digits and get fixed numbers; other names give their first run of
// digits, so TC12 gives 12. The largest int32 means no number.
int32_t NumberInName(const std::string& Name) {
  if (Name == "CJC_TCadc") return 0;
  if (Name == "CJC_Tsensor") return 1;
  size_t p = Name.find_first_of("0123456789");
  if (p == std::string::npos) return 2147483647;
  return std::stoi(Name.substr(p, 9));
}

// The signed integer in a text ("+12 V" gives 12); 0 when it holds none.
int32_t SignedIntInText(const std::string& Text) {
  size_t p = Text.find_first_of("0123456789");
  if (p == std::string::npos) return 0;
  int64_t v = 0;
  size_t q = p;
  // The bound on v ends the loop after at most nine significant digits, so the result fits
  // int32_t.
  while (q < Text.size() && Text[q] >= '0' && Text[q] <= '9' && v < 100000000)
    v = v * 10 + (Text[q++] - '0');
  if (p > 0 && Text[p - 1] == '-') v = -v;
  return static_cast<int32_t>(v);
}

// Under the default rounding mode ties go to the even neighbour: 2.5 gives 2 and 3.5 gives 4. The
// caller must keep v within int32 range.
int32_t RoundHalfEven(double v) { return static_cast<int32_t>(std::nearbyint(v)); }

}  // namespace

// Builds the slot table first, as the names decide kind and number, then the nominal lists that
// the column defaults are copied from. The tolerances follow, because setting one regrades the
// points of its kind.
TCalibrationManager::TCalibrationManager() {
  data_.resize(kCalChannelSlots);
  auto fill = [this](int from, int to, const char* prefix, int firstNumber, int firstId) {
    for (int s = from; s <= to; ++s) {
      TOneCalibartionData& d = data_[s];
      if (prefix) {
        d.Name = prefix + std::to_string(firstNumber + (s - from));
        d.CANID = static_cast<uint16_t>(firstId + (s - from));
      } else {
        d.Name = "None";
      }
    }
  };
  // Slots 0-7 become ADC0-ADC7 with identifiers 992-999; slots 40-63 continue the thermocouples as
  // TC8-TC31 with 1008-1031. A null prefix leaves identifier 0.
  fill(0, 7, "ADC", 0, 992);
  fill(8, 15, "TC", 0, 1000);
  fill(16, 39, nullptr, 0, 0);
  fill(40, 63, "TC", 8, 1008);
  fill(64, 85, nullptr, 0, 0);
  fill(86, 89, "RTD", 0, 1032);
  for (int s = 0; s < kCalChannelSlots; ++s) {
    TOneCalibartionData& d = data_[s];
    d.SlotIndex = s;
    d.Kind = KindOfName(d.Name);
    d.ChannelNumber = NumberInName(d.Name);
    char text[8];
    std::snprintf(text, sizeof text, "0x%03X", d.CANID);
    d.IDText = text;
    d.ModuleChannel = s;
  }
  nominals_[0] = {-40, -25, -12, -9, 0, 9, 12, 25, 40};
  nominals_[1] = {-100, -50, 0, 50, 100, 200, 400, 800, 1200};
  nominals_[2] = {-200, -100, -50, 0, 50, 100, 200, 400, 800};
  // Copied before settings can change nominals_, so the built-in values stay available.
  originals_ = nominals_;
  for (uint8_t k = 0; k < 3; ++k) ResetSelectedNominals(k);
  SetToleranceADCMed(20);
  SetToleranceADCLow(10);
  SetToleranceTCMed(2.5);
  SetToleranceTCLow(0.5);
  ThermocoupleModel = false;
  ResetData(true, -1, false);
}

TCalibrationManager::~TCalibrationManager() = default;

int TCalibrationManager::KindIndex(uint8_t Kind) const {
  return Kind == skTC ? 1 : Kind == skRTD ? 2 : Kind == skADC ? 0 : -1;
}

const std::vector<int32_t>* TCalibrationManager::ListOfKind(uint8_t Kind, bool Original) const {
  int k = KindIndex(Kind);
  if (k < 0) return nullptr;
  return Original ? &originals_[k] : &nominals_[k];
}

void TCalibrationManager::GetChannelData(int32_t Slot, TOneCalibartionData& Data) const {
  if (ValidSlot(Slot)) {
    Data = data_[Slot];
  } else {
    Data = TOneCalibartionData{};
  }
}

int32_t TCalibrationManager::FindSlotByCANID(uint16_t Id) const {
  for (int s = 0; s < kCalChannelSlots; ++s)
    if (data_[s].CANID == Id) return s;
  return -1;
}

void TCalibrationManager::FindChannelByCANID(uint16_t Id, TOneCalibartionData& Data) const {
  GetChannelData(FindSlotByCANID(Id), Data);
}

std::string TCalibrationManager::GetUnitsText(int32_t Slot, bool Millivolts) const {
  if (!ValidSlot(Slot)) return {};
  switch (data_[Slot].Kind) {
    case skADC:
      return Millivolts ? "mV" : "V";
    case skTC:
    case skRTD:
      return "C";
    default:
      return {};
  }
}

std::string TCalibrationManager::GetRawCaption(int32_t Slot) const {
  if (!ValidSlot(Slot)) return {};
  if (data_[Slot].Kind == skADC) return "Raw Voltage";
  if (data_[Slot].Kind == skTC || data_[Slot].Kind == skRTD) return "Raw Temperature";
  return {};
}

int32_t TCalibrationManager::GetNominalValueCount(uint8_t Kind) const {
  const auto* list = ListOfKind(Kind, false);
  return list ? static_cast<int32_t>(list->size()) : 0;
}

int32_t TCalibrationManager::GetNominalCount(int32_t Slot) const {
  return ValidSlot(Slot) ? GetNominalValueCount(data_[Slot].Kind) : 0;
}

// An index outside the list, such as the -1 of a channel without a choice, falls back to the
// kind's default position, which holds 0 in the built-in lists.
int32_t TCalibrationManager::GetNominalValue(uint8_t Kind, int32_t Index, bool Original) const {
  const auto* list = ListOfKind(Kind, Original);
  if (!list) return 0;
  if (Index < 0 || Index >= static_cast<int32_t>(list->size()))
    Index = defaultIndex_[KindIndex(Kind)];
  return (*list)[Index];
}

int32_t TCalibrationManager::GetNominal(int32_t Slot, int32_t Index) const {
  return ValidSlot(Slot) ? GetNominalValue(data_[Slot].Kind, Index, false) : 0;
}

// Value is in volts or degrees and is rounded first: on a voltage slot 24.6 becomes 25, index 7 of
// the built-in list.
int32_t TCalibrationManager::FindNominalIndex(int32_t Slot, double Value) const {
  if (!ValidSlot(Slot)) return -1;
  const auto* list = ListOfKind(data_[Slot].Kind, false);
  // Rejected before the cast, since converting NaN or a value outside int32 range is undefined.
  if (!list || !std::isfinite(Value) || std::fabs(Value) > 1e9) return -1;
  int32_t v = RoundHalfEven(Value);
  for (size_t i = 0; i < list->size(); ++i)
    if ((*list)[i] == v) return static_cast<int32_t>(i);
  return -1;
}

void TCalibrationManager::SetNominalIndex(int32_t Slot, int32_t Index) {
  if (ValidSlot(Slot) && Index >= 0 && Index < GetNominalCount(Slot))
    data_[Slot].ChosenNominal = Index;
}

// A number that is not in the list selects index 0, whereas SetNominalIndex keeps the earlier
// choice when its index is out of range.
void TCalibrationManager::SetNominalByText(int32_t Slot, const std::string& Text) {
  if (!ValidSlot(Slot)) return;
  const auto* list = ListOfKind(data_[Slot].Kind, false);
  if (!list) return;
  int32_t v = SignedIntInText(Text);
  auto it = std::find(list->begin(), list->end(), v);
  data_[Slot].ChosenNominal = it == list->end() ? 0 : static_cast<int32_t>(it - list->begin());
}

// Column counts from 0 here, whereas TOneCalPoint::Column counts from 1. Slots without nominals
// read the voltage row.
int32_t TCalibrationManager::GetColumnNominal(int32_t Slot, int32_t Column) const {
  if (!ValidSlot(Slot) || Column < 0 || Column > 3) return 0;
  int k = KindIndex(data_[Slot].Kind);
  if (k < 0) k = 0;
  return columnNominals_[k * 4 + Column];
}

std::string TCalibrationManager::GetNominalText(int32_t Slot, int32_t Index, bool UseColumn) const {
  if (!ValidSlot(Slot)) return {};
  int32_t v = UseColumn ? GetColumnNominal(Slot, Index) : GetNominal(Slot, Index);
  std::string text =
      (v > 0 ? "+" : "") + std::to_string(v) + " " + (data_[Slot].Kind == skADC ? "V" : "C");
  if (text.size() < 8) text.insert(0, 8 - text.size(), ' ');
  return text;
}

// Which 1-3 replaces the values of the voltage, thermocouple or RTD list; 4-6 takes flags that
// choose the values of the four table columns. Columns hold copies, so new values must be applied
// before the flags.
void TCalibrationManager::ApplyNominalSettings(const std::vector<int32_t>& List, int32_t Which) {
  if (Which >= 1 && Which <= 3) {
    std::vector<int32_t>& target = nominals_[Which - 1];
    for (size_t i = 0; i < target.size(); ++i) target[i] = i < List.size() ? List[i] : target[i];
    return;
  }
  if (Which < 4 || Which > 6) return;
  int k = Which - 4;
  static constexpr uint8_t kKinds[3] = {skADC, skTC, skRTD};
  ResetSelectedNominals(kKinds[k]);
  int column = 0;
  for (size_t i = 0; i < List.size() && i < nominals_[k].size() && column < 4; ++i) {
    if (List[i] != 1) continue;
    // A chosen value also fills the columns to its right, so the last one repeats: flags on
    // indices 2 and 3 of the built-in voltage list give -12, -9, -9, -9. Without flags the
    // defaults set above remain.
    for (int c = column; c < 4; ++c) columnNominals_[k * 4 + c] = nominals_[k][i];
    ++column;
  }
}

void TCalibrationManager::ResetSelectedNominals(uint8_t Kind) {
  int k = KindIndex(Kind);
  if (k < 0) return;
  for (int c = 0; c < 4; ++c) columnNominals_[k * 4 + c] = nominals_[k][defaultColumns_[k * 4 + c]];
}

// Returns a code again, not a signed value, so the result can be used like a received code.
int32_t TCalibrationManager::WindowAverage(const TOneCalibartionData& D) {
  const bool voltage = D.Kind == skADC;
  const uint32_t signBit = voltage ? calcode::kVoltageSignBit : kTempSignBit;
  const uint32_t mask = voltage ? calcode::kVoltageMask : kTempMask;
  int negatives = 0;
  int64_t sum = 0;
  for (int32_t c : D.CodeWindow) {
    if (static_cast<uint32_t>(c) & signBit) ++negatives;
    sum += static_cast<uint32_t>(c);
  }
  // Codes of one sign can be averaged as they stand. negativeAverage_ then keeps what the last
  // mixed window left.
  if (negatives == 0 || negatives == kCalSamplesPerWindow)
    return RoundHalfEven(sum / double(kCalSamplesPerWindow));
  // With both signs present a plain mean of the codes would land far from zero, so they are
  // decoded, averaged and encoded again. Ten temperature codes 0x000004 (4) and ten 0xFFFFF9 (-6)
  // sum to -20, average -1 and give 0xFFFFFE.
  negativeAverage_ = false;
  int64_t signedSum = 0;
  for (int32_t c : D.CodeWindow) {
    uint32_t code = static_cast<uint32_t>(c);
    if (voltage) {
      signedSum += calcode::DecodeVoltageCode(code);
    } else {
      signedSum += (code & signBit) ? -static_cast<int64_t>((code ^ mask) & mask) : code;
    }
  }
  int32_t result = RoundHalfEven(signedSum / double(kCalSamplesPerWindow));
  if (result > 0) return result;
  negativeAverage_ = true;
  if (result == 0) return static_cast<int32_t>(mask);  // negative zero
  return static_cast<int32_t>(voltage ? calcode::EncodeVoltageCode(result)
                                      : (mask ^ static_cast<uint32_t>(-result)));
}

// D1-D3 form the raw reading that gives the spread, D4-D6 the code that is averaged and converted,
// both low byte first. After the 20th sample further ones are dropped until ClearSampleReady, so
// the results stay put while they are read.
void TCalibrationManager::AddSample(int32_t Slot, uint8_t D1, uint8_t D2, uint8_t D3, uint8_t D4,
                                    uint8_t D5, uint8_t D6) {
  if (!ValidSlot(Slot)) return;
  TOneCalibartionData& d = data_[Slot];
  if (d.SampleReady) return;
  uint32_t raw = D1 | (uint32_t(D2) << 8) | (uint32_t(D3) << 16);
  int32_t code = static_cast<int32_t>(D4 | (uint32_t(D5) << 8) | (uint32_t(D6) << 16));
  d.LastRawSample = raw;
  d.CodeWindow[d.SampleCount] = code;
  d.CodeSum += code;
  // The first sample seeds both limits; otherwise the 0 left by a reset would remain the minimum.
  if (d.SampleCount == 0) d.RawMin = d.RawMax = raw;
  d.RawMin = std::min(d.RawMin, raw);
  d.RawMax = std::max(d.RawMax, raw);
  if (++d.SampleCount < kCalSamplesPerWindow) return;
  d.AverageCode = WindowAverage(d);
  d.RawSpread = static_cast<int32_t>(d.RawMax - d.RawMin);
  d.CodeSum = 0;
  d.SampleCount = 0;
  d.SampleReady = true;
  // Comes from the last sample of the window, not from AverageCode. The extremes below run on
  // across windows.
  d.MeasuredValue = RawToValue(Slot, D4, D5, D6, false, false);
  d.MeasuredMin = std::min(d.MeasuredMin, d.MeasuredValue);
  d.MeasuredMax = std::max(d.MeasuredMax, d.MeasuredValue);
  if (Slot == watchedSlot_ && d.RawSpread < bestSpread_) {
    bestSpread_ = d.RawSpread;
    bestAverage_ = d.AverageCode;
  }
}

void TCalibrationManager::ClearSampleReady(int32_t Slot) {
  if (ValidSlot(Slot)) data_[Slot].SampleReady = false;
}

// Sample state restarts in every slot whatever Slot says; Slot limits the clearing of points, with
// -1 for all. ClearChoices unsets points through Column but keeps their values. Channel State is
// left alone.
void TCalibrationManager::ResetData(bool ClearPoints, int32_t Slot, bool ClearChoices) {
  for (TOneCalibartionData& d : data_) {
    d.SampleCount = 0;
    d.SampleReady = false;
    d.LastRawSample = 0;
    d.AverageCode = 0;
    d.RawSpread = 0;
    d.RawMin = d.RawMax = 0;
    d.CodeSum = 0;
    d.MeasuredValue = 0;
    // Infinite starting values let the first measured value become both extremes.
    d.MeasuredMin = std::numeric_limits<double>::infinity();
    d.MeasuredMax = -std::numeric_limits<double>::infinity();
    d.CodeWindow.fill(0);
    if (ClearChoices) {
      d.ChosenNominal = -1;
      for (TOneCalPoint& p : d.Points) p.Column = 0;
    }
    if (ClearPoints && (Slot == -1 || Slot == d.SlotIndex)) {
      for (TOneCalPoint& p : d.Points) {
        p.Column = 0;
        p.Value = 0;
        p.Noise = 0;
        p.StoredInModule = false;
        p.ColumnHistory.clear();
        p.MeasuredCode.fill(0);
        p.NominalCode.fill(0);
      }
    }
  }
  bestSpread_ = 2147483647;
  bestAverage_ = 0;
}

// Stores the measured code B0-B2 as the point of the chosen nominal and hands back that nominal's
// code, low byte first. N0-N2 stay 0 when the slot is invalid or no nominal is chosen.
void TCalibrationManager::SetCalibrationPoint(int32_t Slot, uint8_t B0, uint8_t B1, uint8_t B2,
                                              uint8_t& N0, uint8_t& N1, uint8_t& N2) {
  N0 = N1 = N2 = 0;
  if (!ValidSlot(Slot)) return;
  TOneCalibartionData& d = data_[Slot];
  int32_t index = d.ChosenNominal;
  if (index < 0 || index >= GetNominalCount(Slot)) return;
  int32_t nominal = GetNominal(Slot, index);
  uint32_t code;
  if (d.Kind == skADC) {
    code = calcode::EncodeVoltageCode(RoundHalfEven(nominal * 1000.0 / GetResolution()));
  } else {
    // -50 degrees give -3200 steps, magnitude 0xC80 and code 0xFFF37F, handed back as 7F F3 FF.
    int32_t r = RoundHalfEven(nominal / kTempScale);
    code = r < 0 ? (kTempMask ^ static_cast<uint32_t>(-r)) : static_cast<uint32_t>(r);
  }
  N0 = code & 0xFF;
  N1 = (code >> 8) & 0xFF;
  N2 = (code >> 16) & 0xFF;
  // Another point in this column is unset first, so the column shows the new one.
  for (int i = 0; i < kCalPointsPerChannel; ++i)
    if (i != index && d.Points[i].Column == pointColumn_) d.Points[i].Column = 0;
  TOneCalPoint& p = d.Points[index];
  p.NominalCode = {N0, N1, N2};
  p.StoredInModule = false;
  p.Value = RawToValue(Slot, B0, B1, B2, false, false);
  lastStoredValue_ = p.Value;
  p.Noise = std::fabs(d.MeasuredMax - d.MeasuredMin);
  // Before the first finished window the extremes are infinite; the noise then counts as 0.
  if (!std::isfinite(p.Noise)) p.Noise = 0;
  p.Column = pointColumn_;
  p.MeasuredCode = {B0, B1, B2};
  p.Grade = GetNoiseGrade(Slot);
  if (p.Grade > 2) d.State = 2;
}

// N0-N2 decide which nominal the point belongs to, M0-M2 give its value. A nominal that matches no
// list entry goes to OnUnknownPoint and nothing is stored.
void TCalibrationManager::StoreDevicePoint(int32_t Slot, int32_t Position, uint8_t M0, uint8_t M1,
                                           uint8_t M2, uint8_t N0, uint8_t N1, uint8_t N2) {
  if (!ValidSlot(Slot)) return;
  TOneCalibartionData& d = data_[Slot];
  double nominal = RawToValue(Slot, N0, N1, N2, true, true);
  // Voltage codes convert to millivolts but the list is in volts: 12000 becomes 12.
  if (d.Kind == skADC) nominal /= 1000;
  int32_t index = FindNominalIndex(Slot, nominal);
  if (index < 0) {
    if (OnUnknownPoint) OnUnknownPoint(Slot, Position, nominal);
    return;
  }
  TOneCalPoint& p = d.Points[index];
  p.Value = RawToValue(Slot, M0, M1, M2, true, false);
  p.ColumnHistory.push_back(Position);
  p.Column = Position;
  p.Grade = 1;
  p.StoredInModule = true;
  p.MeasuredCode = {M0, M1, M2};
  p.NominalCode = {N0, N1, N2};
  d.State = 3;
}

// Column 0 marks unset points, so it is refused; otherwise the first unset point would match. If
// several points share a column, the lowest nominal index wins.
const TOneCalPoint* TCalibrationManager::PointInColumn(int32_t Slot, int32_t Column) const {
  if (!ValidSlot(Slot) || Column <= 0) return nullptr;
  for (const TOneCalPoint& p : data_[Slot].Points)
    if (p.Column == Column) return &p;
  return nullptr;
}

// State 1 is the one the report prints as Pass, unless SetCalibrationPoint raises it to 2.
// Dropping the module mark makes IsPointInDevice answer false for the column.
void TCalibrationManager::BeginPointCalibration(int32_t Slot, int32_t Column) {
  if (!ValidSlot(Slot)) return;
  data_[Slot].State = 1;
  if (const TOneCalPoint* p = PointInColumn(Slot, Column))
    const_cast<TOneCalPoint*>(p)->StoredInModule = false;
}

void TCalibrationManager::SetChannelState(int32_t Slot, uint8_t State) {
  if (ValidSlot(Slot)) data_[Slot].State = State;
}

void TCalibrationManager::ClearChannelStates() {
  for (TOneCalibartionData& d : data_) d.State = 0;
}

bool TCalibrationManager::IsPointInDevice(int32_t Slot, int32_t Column) const {
  const TOneCalPoint* p = PointInColumn(Slot, Column);
  return p && p->StoredInModule;
}

uint8_t TCalibrationManager::GetColumnGrade(int32_t Slot, int32_t Column) const {
  const TOneCalPoint* p = PointInColumn(Slot, Column);
  return p ? p->Grade : 255;
}

int32_t TCalibrationManager::GetValidPointCount(int32_t Slot) const {
  if (!ValidSlot(Slot)) return 0;
  int32_t n = 0;
  for (const TOneCalPoint& p : data_[Slot].Points) n += p.Column > 0 ? 1 : 0;
  return n;
}

// Compares in the unit of MeasuredValue, so a 12 V nominal accepts 11000 to 13000 mV.
bool TCalibrationManager::IsMeasuredNearNominal(int32_t Slot, int32_t Index) const {
  if (!ValidSlot(Slot)) return false;
  const TOneCalibartionData& d = data_[Slot];
  double nominal = GetNominal(Slot, Index);
  double target = nominal, allowance = 1000;
  if (d.Kind == skADC) {
    target = nominal * 1000;
  } else if (d.Kind == skTC || d.Kind == skRTD) {
    allowance = ThermocoupleModel ? 4.0 : 2.5;
    // Adds 0.3 percent of the nominal: at 400 degrees 2.5 + 1.2 = 3.7, or 5.2 with
    // ThermocoupleModel.
    if (nominal != 0) allowance += std::fabs(nominal) / 100 * 0.3;
  }
  return target - allowance <= d.MeasuredValue && d.MeasuredValue <= target + allowance;
}

// Returns 1 below the low limit, 2 below the medium one and 3 otherwise. The limits are exclusive:
// with 10 and 20 mV a spread of exactly 10 is grade 2.
uint8_t TCalibrationManager::GetNoiseGrade(int32_t Slot) const {
  if (!ValidSlot(Slot)) return 3;
  const TOneCalibartionData& d = data_[Slot];
  double spread = d.MeasuredMax - d.MeasuredMin;
  double low, med;
  if (d.Kind == skADC) {
    low = tolADCLow_;
    med = tolADCMed_;
  } else if (d.Kind == skTC || d.Kind == skRTD) {
    low = tolTCLow_;
    med = tolTCMed_;
  } else {
    return 3;
  }
  if (spread < low) return 1;
  if (spread < med) return 2;
  return 3;
}

// Applies changed tolerances to the set points of one kind. GetNoiseGrade reads its spread from
// the channel, so each point's Noise is passed in through the extremes: 12 and 0 give 12.
void TCalibrationManager::RegradePoints(uint8_t Kind) {
  for (int s = 0; s < kCalChannelSlots; ++s) {
    TOneCalibartionData& d = data_[s];
    if (d.Kind != Kind) continue;
    for (TOneCalPoint& p : d.Points) {
      if (p.Column == 0) continue;
      d.MeasuredMax = p.Noise;
      d.MeasuredMin = 0;
      p.Grade = GetNoiseGrade(s);
    }
  }
}

void TCalibrationManager::SetToleranceADCMed(double MilliVolts) {
  tolADCMed_ = MilliVolts;
  RegradePoints(skADC);
  // Limit in code steps at the present resolution, clamped first because casting a double outside
  // int16 range is undefined.
  tolADCMedRaw_ = static_cast<int16_t>(
      std::clamp(std::nearbyint(MilliVolts / GetResolution()), -32768.0, 32767.0));
}

void TCalibrationManager::SetToleranceADCLow(double MilliVolts) {
  tolADCLow_ = MilliVolts;
  RegradePoints(skADC);
  tolADCLowRaw_ = static_cast<int16_t>(
      std::clamp(std::nearbyint(MilliVolts / GetResolution()), -32768.0, 32767.0));
}

void TCalibrationManager::SetToleranceTCMed(double Degrees) {
  tolTCMed_ = Degrees;
  RegradePoints(skTC);
}

void TCalibrationManager::SetToleranceTCLow(double Degrees) {
  tolTCLow_ = Degrees;
  RegradePoints(skTC);
}

// Numbers the set points of a channel from 1 by column, without gaps: points in columns 2 and 4
// get orders 1 and 2. The maxima keep the largest count over all calls.
void TCalibrationManager::SortPointsForReport() {
  for (TOneCalibartionData& d : data_) {
    if (d.Kind == skNone) continue;
    std::vector<TOneCalPoint*> set;
    for (TOneCalPoint& p : d.Points) {
      p.ReportOrder = 0;
      if (p.Column > 0) set.push_back(&p);
    }
    uint8_t count = static_cast<uint8_t>(set.size());
    if (d.Kind == skADC) {
      maxVoltagePoints_ = std::max(maxVoltagePoints_, count);
    } else {
      maxTempPoints_ = std::max(maxTempPoints_, count);
    }
    std::stable_sort(set.begin(), set.end(), [](const TOneCalPoint* a, const TOneCalPoint* b) {
      return a->Column < b->Column;
    });
    for (size_t i = 0; i < set.size(); ++i) set[i]->ReportOrder = static_cast<int32_t>(i + 1);
  }
}

// Factor keeps the caller's value for kinds other than skADC and skTC. The thermocouple factor
// 0.0625 equals four steps of 1/64, as voltage uses four resolution steps.
void TCalibrationManager::GetDBCScaling(int32_t Channel, uint8_t Kind, double& Offset,
                                        double& Factor) const {
  Offset = 0;
  if (Kind == skADC) {
    Factor = (HWVersionText() == "3.3" && Channel == 0) ? 0.304636 : 4 * GetResolution();
  } else if (Kind == skTC) {
    Factor = 0.0625;
  }
}

// An invalid slot converts as voltage. Sign bit and scale are set on each call because the
// previous conversion may have been for another kind.
double TCalibrationManager::RawToValue(int32_t Slot, uint8_t B0, uint8_t B1, uint8_t B2,
                                       bool SignExtend, bool Round) {
  uint8_t kind = ValidSlot(Slot) ? data_[Slot].Kind : skADC;
  if (kind == skTC || kind == skRTD) {
    SetSignBit(kTempSignBit);
    SetScale(kTempScale);
  } else {
    SetSignBit(calcode::kVoltageSignBit);
    SetScale(GetResolution());
  }
  return TCustomManager::RawToValue(B0, B1, B2, SignExtend, Round);
}

// Unlike SetCalibrationPoint, this does not unset other points in the same column.
void TCalibrationManager::SetPoint(int32_t Slot, int32_t Index, const TOneCalPoint& Point) {
  if (ValidSlot(Slot) && Index >= 0 && Index < kCalPointsPerChannel)
    data_[Slot].Points[Index] = Point;
}
