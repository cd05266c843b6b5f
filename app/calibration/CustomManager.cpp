/*
 * Turns raw module bytes into engineering values using settings stored beforehand. SetHWVersion
 * decides what GetResolution answers, and the sign bit and scale held by the object decide how
 * RawToValue decodes. A caller therefore sets these for the kind of channel at hand before it
 * converts, since they stay in force for later conversions.
 */
#include "calibration/CustomManager.h"

#include <cmath>

#include "CalibrationCodes.h"

TCustomManager::TCustomManager()
    : SoftwareRanges(8, 0),
      supported_{"3.3", "4.2", "4.3", "0.1", "4.8", "1.0"},
      workList_(std::make_unique<vcl::TStringList>()) {}

TCustomManager::~TCustomManager() = default;

void TCustomManager::SetHWVersion(uint8_t Major, uint8_t Minor) {
  hwVersionText_ = std::to_string(Major) + "." + std::to_string(Minor);
  // Version 4.2 gives the number 402, which GetResolution splits again into 4 and 2. For 7.1 the
  // number is 701 but the text ends up empty, and the empty text is what makes GetResolution fall
  // back to 1.0.
  hwVersionNumber_ = Major * 100 + Minor;
  bool known = false;
  for (const std::string& v : supported_) known = known || v == hwVersionText_;
  if (!known) hwVersionText_.clear();
}

double TCustomManager::GetResolution() const {
  if (hwVersionText_.empty()) return 1.0;
  return calcode::VoltageResolution(hwVersionNumber_ / 100, hwVersionNumber_ % 100);
}

void TCustomManager::GetTCRange(uint8_t Type, double& Min, double& Max) const {
  switch (Type) {
    case 0:
      Min = -200;
      Max = 1250;
      break;
    case 1:
      Min = -200;
      Max = 400;
      break;
    case 2:
      Min = -200;
      Max = 1200;
      break;
    default:
      break;
  }
  // The limits above are in Celsius. Type 0 in unit 2 becomes -328 to 2282.
  if (temperatureUnit_ == 1) {
    Min += 273.15;
    Max += 273.15;
  } else if (temperatureUnit_ == 2) {
    Min = Min * 1.8 + 32;
    Max = Max * 1.8 + 32;
  }
}

void TCustomManager::GetRTDRange(uint8_t, double& Min, double& Max) const {
  Min = -200;
  Max = 850;
}

void TCustomManager::GetRTDLimits(uint8_t Type, int32_t& Min, int32_t& Max) const {
  double lo = 0, hi = 0;
  GetRTDRange(Type, lo, hi);
  Min = static_cast<int32_t>(std::lround(lo));
  Max = static_cast<int32_t>(std::lround(hi));
}

double TCustomManager::GetAccelerometerFactor() const {
  switch (accelerometerScale_) {
    case 1:
      return 0.0000625;
    case 2:
      return 0.000125;
    case 3:
      return 0.00025;
    case 4:
      return 0.00075;
    default:
      return 1.0;
  }
}

double TCustomManager::RawToValue(uint8_t B0, uint8_t B1, uint8_t B2, bool SignExtend,
                                  bool Round) const {
  uint32_t raw = B0 | (uint32_t(B1) << 8) | (uint32_t(B2) << 16);
  double value;
  if (signBit_ == calcode::kVoltageSignBit) {
    // The low 18 bits carry the code whether or not the module sign-extended it.
    value = calcode::VoltageCodeMagnitude(raw) * scale_;
    if (calcode::IsNegativeVoltageCode(raw)) value = -value;
  } else {
    // The mask covers the sign bit and the bits below it: 0x8000 gives 0xFFFF. SignExtend widens
    // it to 24 bits, so a negative value must then arrive with its upper byte filled with ones.
    uint32_t mask = signBit_ * 2 - 1;
    if (SignExtend) {
      for (int bit = 23; mask < 0xFFFFFF && bit >= 0; --bit) mask |= 1u << bit;
    }
    // With sign bit 0x800000, raw 0xFFFFFE inverts to 1 and yields minus one scale step. A sign
    // bit of 0 treats the bytes as unsigned.
    if (signBit_ != 0 && (raw & signBit_)) {
      value = -static_cast<double>((raw ^ mask) & mask) * scale_;
    } else {
      value = static_cast<double>(raw & (mask | 0xFFFFFF)) * scale_;
    }
  }
  if (Round) value = std::nearbyint(value);
  return value;
}
