// The least the hub needs of the PIN reader, the recording converter and the progress window,
// until their own units land: the events the hub binds, the default texts it sets, and a
// progress window that keeps its position. The calculated-signal reader and writer and the MDF
// writer are the real ones.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "vcl/Forms.h"
#include "viewer/formats/CCSReader.h"
#include "viewer/formats/CCSWriter.h"
#include "viewer/formats/MDFWriter.h"

// The conversion of a live PIN channel: type 1 with four coefficients, type 2 with (raw,
// physical) pairs.
struct TPinConversion {
  uint8_t ConversionType = 0;
  double Coefficients[4] = {0, 0, 0, 0};
  uint8_t PointCount = 0;
  std::vector<std::pair<double, double>> Points;
  bool Prepared = false;
  void Prepare() { Prepared = ConversionType == 1 || ConversionType == 2; }
};

// One live PIN channel: its header and the samples recorded into its temporary file (kept in
// memory here until the PIN writer lands).
class TPinChannelLive : public vcl::TObject {
 public:
  struct TSample {
    int32_t TimeMs;
    std::vector<uint8_t> Raw;
    double Value;
  };
  std::string Name, Unit;
  uint8_t SampleType = 0;
  int32_t Integers[3] = {0, 0, 0};
  double Doubles[7] = {0, 0, 0, 0, 0, 0, 0};
  uint8_t ValueByteCount = 0, BitShift = 0, BitCount = 0;
  TPinConversion Conversion;
  bool IsFileOpen() const { return fileOpen_; }
  void BeginFile() { fileOpen_ = true; }
  // A time older than the last one is ignored.
  void AddSample(int32_t TimeMs, const uint8_t* Raw, size_t Count, double Value) {
    if (!fileOpen_ || (!Samples.empty() && TimeMs < Samples.back().TimeMs)) return;
    Samples.push_back({TimeMs, std::vector<uint8_t>(Raw, Raw + Count), Value});
  }
  std::vector<TSample> Samples;

 private:
  bool fileOpen_ = false;
};

class TPinReader : public vcl::TComponent {
 public:
  using TRootEvent = std::function<void(vcl::TObject* Root)>;
  using TNoteEvent = std::function<void(vcl::TObject* Channel, double Time, const std::string&)>;
  using vcl::TComponent::TComponent;

  TRootEvent OnPinFileBeforeRemove;
  TNoteEvent OnPinNoteRead;
  // A new live channel, owned by the caller.
  TPinChannelLive* NewLiveChannel() { return new TPinChannelLive; }
  // The two header texts written into new PIN files: the writing application and its version.
  std::string HeaderApplication, HeaderVersion;
};

class TRecordingConverter : public vcl::TComponent {
 public:
  using vcl::TComponent::TComponent;
};

// A progress window: started with a title and a maximum, moved by steps or to a position.
class TfrmProgress : public vcl::TForm {
 public:
  explicit TfrmProgress(vcl::TComponent* AOwner) : vcl::TForm(AOwner) {}
  void Start(const std::string& Title, int64_t Maximum) {
    SetCaption(Title);
    Max = Maximum;
    Position = 0;
    Started = true;
    Show();
  }
  void StepIt() {
    if (Position < Max) ++Position;
  }
  void Finish() {
    Finished = true;
    Hide();
  }
  int64_t Max = 0;
  int64_t Position = 0;
  bool Started = false, Finished = false;
};
