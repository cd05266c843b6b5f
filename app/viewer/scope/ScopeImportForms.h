// The signal importer behind a scope frame's "Import signals": an interface the frame drives and
// a factory the program's hub fills with its form (the scope cannot see the workspace forms).
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "vcl/Components.h"
#include "viewer/recording/CDLLStructure.h"

class TyvdRoot;

class IScopeSignalImporter {
 public:
  virtual ~IScopeSignalImporter() = default;
  // Shows the importer modally for Root; true when it closed with OK.
  virtual bool Execute(TyvdRoot* Root) = 0;
  // The CAN monitor list the importer built on OK; null before.
  virtual const Tmonitor_remote_list_struct* MonitorList() const = 0;
};

class TScopeImportForms {
 public:
  using TImporterFactory =
      std::function<std::unique_ptr<IScopeSignalImporter>(vcl::TComponent* Owner)>;
  static void RegisterSignalImporter(TImporterFactory Factory);
  // A new importer owned by the caller; null while no factory is registered.
  static std::unique_ptr<IScopeSignalImporter> NewSignalImporter(vcl::TComponent* Owner);
};

// Reads a binary signal-definitions file held in Bytes: a message count, then per message its
// bus, message handle, CAN identifier and item count, each item a 108-byte record followed by its
// name and unit. False, with List left empty, when the bytes end before the last item's texts.
bool ReadSignalDefinitions(const std::string& Bytes, Tmonitor_remote_list_struct& List);
