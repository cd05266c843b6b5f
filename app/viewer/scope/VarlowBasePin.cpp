/*
 * Stores an output pin's samples in a buffer that grows in blocks, with a separate count of the
 * records in use, and frees the objects the two pins own.
 */
#include "viewer/scope/VarlowBasePin.h"

#include <stdexcept>

TVarlowBaseOutputPin::TVarlowBaseOutputPin(vcl::TComponent* Owner, TChangeNotification OnChange,
                                           pins::TOWDispatch Dispatch)
    : TVarlowBaseOutputPinProperty(Owner, std::move(OnChange), Dispatch), samples_(kSampleBlock) {
  Configuration.Created = true;
}

TVarlowBaseOutputPin::~TVarlowBaseOutputPin() {
  // Runs first, while the chart element and the samples still exist.
  if (OnDestroy) OnDestroy(this);
  delete ChartElement;
  // The base destructor still calls subscribers after this; a setter they use would otherwise
  // repaint a freed element.
  ChartElement = nullptr;
}

void TVarlowBaseOutputPin::AddSample(double Time, double Value) {
  if (sampleCount_ == static_cast<int>(samples_.size()))
    samples_.resize(samples_.size() + kSampleBlock);
  samples_[sampleCount_] = {Time, Value};
  ++sampleCount_;
  lastSampleTime_ = Time;
}

const TPinSamples& TVarlowBaseOutputPin::Sample(int Index) const {
  // Tests the count, not the buffer size: with 3 samples in 1000 records, index 3 throws.
  if (Index < 0 || Index >= sampleCount_) throw std::out_of_range("no such sample");
  return samples_[Index];
}

TVarlowBaseInputPin::~TVarlowBaseInputPin() {
  delete OwnedObject;
  OwnedObject = nullptr;
}
