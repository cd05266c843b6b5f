// TCCSReader: the viewer's component for calculated-signal containers. It opens .ccs files into
// roots (copying files of removable and network drives into the temporary folder first), keeps
// the default root of signals not yet saved, parses item references, hands out signal sets and
// writes the value-cache files of calculated signals.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "vcl/Components.h"
#include "vcl/SysUtils.h"
#include "viewer/formats/CSRoot.h"
#include "viewer/formats/CSSignalSet.h"

using TOnCCSBeforeRemove = std::function<void(TcsRoot* cs)>;
using TOnCCSBeforeReadExternal = std::function<void(
    const std::string& csFileName, std::string& newCSTempPath, bool& AllowReadingExternal)>;
using TOnCCSNoteRead = std::function<void(TcsData* Signal, double Time, const std::string& Note)>;
using TOnCCSExternalSignal = std::function<void(TcsRoot* csRoot, PcsItemRecord ItemRec,
                                                bool AllowLoadExternal, bool& Success)>;
using TOnCCSSelectSubItems = std::function<void(TcsData* cSignal)>;

inline constexpr const char* csDefaultRootName = "< Calculated Signals >";

class TCCSReader : public vcl::TComponent {
 public:
  explicit TCCSReader(vcl::TComponent* AOwner);
  ~TCCSReader() override;

  bool LoadFile(const std::string& FileName);
  bool AttachSavedFile(const std::string& FileName);
  int GetFileCount() const { return static_cast<int>(FRoots.size()); }
  TcsRoot* GetFile(int Index) const;
  bool ContainsRoot(const TcsRoot* Root) const;
  TcsRoot* GetDefaultRoot() const;
  TcsRoot* FindFile(const std::string& FileName) const;
  TcsRoot* FindByShortName(const std::string& ShortName) const;
  bool CloseFile(int Index);
  bool CloseRoot(TcsRoot* Root);
  void CloseAll();
  void ReleaseRoot(TcsRoot* Root);
  bool ClearReadOnly(TcsRoot* Root);
  bool CacheFile(TcsRoot* Root);
  void SelectAll(bool Value);
  void SortFiles();
  void CollectSelectedSignals(TcsSignalSet& Set) const;
  std::unique_ptr<TcsSignalSet> NewSignalSet();
  std::unique_ptr<TcsSignalSet> NewSelectedSignalSet();

  static bool ParseItemReference(const std::string& Text, TcsItemRecord& Item);
  // A new record of the reference; none when it does not parse.
  static std::unique_ptr<TcsItemRecord> NewItemRecord(const std::string& Text);
  static void SplitText(const std::string& Text, char Separator, std::vector<std::string>& Parts);

  void ResolveAllInputs(bool AllowLoadExternal);
  void DeselectUnavailable();
  void MoveDefaultSignalsTo(TcsRoot* Root);
  // Cache files of a signal by kind (0 average, 1 maximum, 2 minimum, 3 integral, 4 value),
  // made once on first request. When a file cannot be written completely, every file of that
  // request is deleted and FileNames stays empty.
  void GetSignalCacheFiles(TcsData* Signal, int Kind, std::vector<std::string>& FileNames);
  void DeleteCacheFiles();
  void FreeItemReaders();

  const std::string& GetDefaultAppVersion() const { return FDefaultAppVersion; }
  void SetDefaultAppVersion(const std::string& Value);
  const std::string& GetDefaultProjectName() const { return FDefaultProjectName; }
  void SetDefaultProjectName(const std::string& Value);
  const std::string& GetDefaultDescription() const { return FDefaultDescription; }
  void SetDefaultDescription(const std::string& Value);
  const std::string& GetDefaultAuthor() const { return FDefaultAuthor; }
  void SetDefaultAuthor(const std::string& Value);
  const std::string& GetDefaultOrganization() const { return FDefaultOrganization; }
  void SetDefaultOrganization(const std::string& Value);
  const std::string& GetDefaultFileName() const { return FDefaultFileName; }
  void SetDefaultFileName(const std::string& Value);

  bool AutoSortByShortName = true;
  TOnCCSBeforeRemove OnBeforeRemoveCS;
  TOnCCSBeforeReadExternal OnCSBeforeReadExternal;
  TOnCCSNoteRead OnCSNoteRead;
  TOnCCSExternalSignal OnCCSExternalSignal;
  TOnCCSSelectSubItems OnCCSSelectSubItems;
  const vcl::TFormatSettings& FormatSettings() const { return FFormat; }

 private:
  TcsRoot* NewRoot(const std::string& FileName);
  bool MakeCacheFile(TcsData* Signal, int Kind, const std::vector<double>& Times,
                     const std::string& Name);

  vcl::TFormatSettings FFormat;
  std::vector<std::unique_ptr<TcsRoot>> FRoots;
  std::string FDefaultAppVersion, FDefaultProjectName, FDefaultDescription, FDefaultAuthor,
      FDefaultOrganization, FDefaultFileName;
};
