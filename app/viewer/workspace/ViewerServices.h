// The least the hub needs of the calculated-signal (CCS) and PIN readers, the CCS and MDF writers,
// the recording converter and the progress window, until their own units land: the events the
// hub binds, the default texts it sets, and a progress window that keeps its position.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "vcl/Forms.h"

class TCCSReader : public vcl::TComponent {
 public:
  using TRootEvent = std::function<void(vcl::TObject* Root)>;
  using TNoteEvent = std::function<void(vcl::TObject* Signal, double Time, const std::string&)>;
  using TExternalSignal =
      std::function<void(vcl::TObject* Root, void* ItemRec, bool AllowLoadExternal, bool& Success)>;
  using TSelectSubItems = std::function<void(vcl::TObject* Signal)>;
  using vcl::TComponent::TComponent;

  TRootEvent OnBeforeRemoveCS;
  TNoteEvent OnCSNoteRead;
  TExternalSignal OnCCSExternalSignal;
  TSelectSubItems OnCCSSelectSubItems;

  // Defaults of new calculated-signal containers.
  std::string DefaultFileName, DefaultAppVersion, DefaultProjectName, DefaultDescription,
      DefaultAuthor, DefaultOrganization;
};

class TCCSWriter : public vcl::TComponent {
 public:
  using vcl::TComponent::TComponent;
};

class TMDFWriter : public vcl::TComponent {
 public:
  using vcl::TComponent::TComponent;
};

class TPinReader : public vcl::TComponent {
 public:
  using TRootEvent = std::function<void(vcl::TObject* Root)>;
  using TNoteEvent = std::function<void(vcl::TObject* Channel, double Time, const std::string&)>;
  using vcl::TComponent::TComponent;

  TRootEvent OnPinFileBeforeRemove;
  TNoteEvent OnPinNoteRead;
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
