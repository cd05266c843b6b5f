// The scope's signal pins with their samples: the output pin keeps a growing buffer of (time,
// value) samples and the conversion description of a live channel; the input pin adds the
// display label.
#pragma once

#include <cstdint>
#include <vector>

#include "vcl/Classes.h"
#include "viewer/formats/PinSamples.h"
#include "viewer/scope/VarlowBasePinProperties.h"

// Conversion description of a live pin.
struct TPinConfiguration {
  bool IsSigned = false;
  bool IsFloat = false;
  uint8_t ByteSize = 0;
  double SamplePeriod = 0;  // seconds
  bool Filled = false;
  bool IsAlgebraic = false;
  std::vector<double> RawPoints, PhysPoints;
  bool Created = false;
};

class TVarlowBaseOutputPin : public TVarlowBaseOutputPinProperty {
 public:
  static constexpr int kSampleBlock = 1000;

  TVarlowBaseOutputPin(vcl::TComponent* Owner, TChangeNotification OnChange,
                       pins::TOWDispatch Dispatch = pins::ForwardNotification);
  ~TVarlowBaseOutputPin() override;

  // Appends one sample; the buffer grows by 1000 records when full and never shrinks.
  void AddSample(double Time, double Value);
  int SampleCount() const { return sampleCount_; }
  int SampleCapacity() const { return static_cast<int>(samples_.size()); }
  // Throws std::out_of_range past the samples appended.
  const TPinSamples& Sample(int Index) const;
  double LastSampleTime() const { return lastSampleTime_; }
  // The time of the next value written (a drawing path that keeps no samples in the pin).
  void SetCurrentTime(double Time) { lastSampleTime_ = Time; }
  std::string DisplayLabel() const { return PinDisplayLabel(ItemLabel(), ItemUnits()); }

  vcl::TNotifyEvent OnDestroy;
  vcl::TObject* Editor = nullptr;  // the pin editor frame; not owned
  bool LiveActive = false;
  TPinConfiguration Configuration;

 private:
  double lastSampleTime_ = 0;
  std::vector<TPinSamples> samples_;
  int sampleCount_ = 0;
};

class TVarlowBaseInputPin : public TVarlowBaseInputPinProperty {
 public:
  using TVarlowBaseInputPinProperty::TVarlowBaseInputPinProperty;
  ~TVarlowBaseInputPin() override;
  std::string DisplayLabel() const { return PinDisplayLabel(Label, Units); }
};
