// The calculated-signal editor as a scope frame opens it. The frame sees only this interface;
// the program registers the factory of its editor form (nothing opens while none is registered).
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "vcl/Classes.h"
#include "vcl/Components.h"

class TcsData;
class TcsRoot;

class IScopeCalculatedEditor {
 public:
  virtual ~IScopeCalculatedEditor() = default;
  virtual void SetOnLoadFile(vcl::TNotifyEvent Handler) = 0;
  virtual void SetPreselectFileName(const std::string& FileName) = 0;
  // The signal to change; none for a new one.
  virtual void SetEditedSignal(TcsData* Signal) = 0;
  // True on OK.
  virtual bool ShowModal() = 0;
  // A new signal for Root (the caller adds it to the root).
  virtual TcsData* CreateCalculatedSignal(TcsRoot* Root) = 0;
  virtual void ApplyToCalculatedSignal() = 0;
};

class TScopeSignalForms {
 public:
  using TCalculatedEditorFactory =
      std::function<std::unique_ptr<IScopeCalculatedEditor>(vcl::TComponent* Owner)>;
  static void RegisterCalculatedEditor(TCalculatedEditorFactory Factory);
  // A new editor owned by Owner; none while no factory is registered.
  static std::unique_ptr<IScopeCalculatedEditor> NewCalculatedEditor(vcl::TComponent* Owner);
};
