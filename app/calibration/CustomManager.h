// The common base of the module-side managers: the connected module's hardware version, the
// user's temperature unit, the accelerometer scale, the ADC range settings and the conversion of
// a module's three raw bytes into a signed engineering value.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "vcl/Classes.h"

class TCustomManager {
 public:
  TCustomManager();
  virtual ~TCustomManager();
  TCustomManager(const TCustomManager&) = delete;
  TCustomManager& operator=(const TCustomManager&) = delete;

  // Text major "." minor and number major * 100 + minor; the text is cleared for a version that
  // is not supported (the number is kept).
  void SetHWVersion(uint8_t Major, uint8_t Minor);
  const std::string& HWVersionText() const { return hwVersionText_; }
  int32_t HWVersionNumber() const { return hwVersionNumber_; }
  const std::vector<std::string>& SupportedVersions() const { return supported_; }
  // Millivolts per count of the voltage ADC for the hardware version; 1.0 when unknown.
  double GetResolution() const;

  void SetTemperatureUnits(uint8_t Unit) { temperatureUnit_ = Unit; }
  uint8_t TemperatureUnit() const { return temperatureUnit_; }
  // Thermocouple range of type 0 (K), 1 (T), 2 (J) in the chosen unit; other types leave the
  // outputs as they are before the unit is applied.
  void GetTCRange(uint8_t Type, double& Min, double& Max) const;
  void GetRTDRange(uint8_t Type, double& Min, double& Max) const;
  void GetRTDLimits(uint8_t Type, int32_t& Min, int32_t& Max) const;

  void SetAccelerometerScale(uint8_t Index) { accelerometerScale_ = Index; }
  double GetAccelerometerFactor() const;

  // Sign bit and scale used by RawToValue: 0x20000 (18-bit voltage codes), 0x800000 (24-bit
  // temperatures) or 0x8000 (16-bit measurement values).
  void SetSignBit(uint32_t Bit) { signBit_ = Bit; }
  void SetScale(double Scale) { scale_ = Scale; }
  uint32_t SignBit() const { return signBit_; }
  double Scale() const { return scale_; }
  // Signed value of three raw bytes (b0 least significant) times the scale. Voltage codes are
  // decoded by calcode::DecodeVoltageCode; other widths in ones' complement within the mask.
  double RawToValue(uint8_t B0, uint8_t B1, uint8_t B2, bool SignExtend, bool Round) const;

  uint8_t HardwareRange = 0;
  std::vector<uint8_t> SoftwareRanges;

 protected:
  vcl::TStringList& WorkList() { return *workList_; }

 private:
  std::string hwVersionText_;
  int32_t hwVersionNumber_ = 0;
  uint8_t temperatureUnit_ = 0;
  std::vector<std::string> supported_;
  uint32_t signBit_ = 0x20000;
  double scale_ = 1.0;
  std::unique_ptr<vcl::TStringList> workList_;
  uint8_t accelerometerScale_ = 0;
};
