// The least the hub needs of the recording converter and the progress window, until their own
// units land: a progress window that keeps its position. The calculated-signal reader and
// writer, the MDF writer and the PIN reader are the real ones.
#pragma once

#include <cstdint>
#include <string>

#include "vcl/Forms.h"
#include "viewer/formats/CCSReader.h"
#include "viewer/formats/CCSWriter.h"
#include "viewer/formats/MDFWriter.h"
#include "viewer/formats/OrvathPIN.h"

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
