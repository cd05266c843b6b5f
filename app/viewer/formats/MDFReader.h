// TMDFReader: the component through which the viewer opens MDF files. It owns the open files,
// caches files of non-fixed drives, reads every file through a per-file read cache and keeps
// the files' notes.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "vcl/Components.h"
#include "viewer/formats/MDFBlocks.h"
#include "viewer/formats/MDFBufferValues.h"
#include "viewer/formats/MDFConversion.h"
#include "viewer/recording/CUnitDVFileManipulator.h"
#include "viewer/recording/HeldRoots.h"

enum TmdfScaleMethod { mdfsmNearest, mdfsmInterpolate };
enum TmdfReadMethod { mdfrmBuffers, mdfrmEvents, mdfrmBuffersAndEvents };

using TOnMDFReadData = std::function<void(TmdfCN* mdfSignal, TmdfCN* mdfTimer, int LapID)>;
using TOnMDFBeforeRemove = std::function<void(TmdfRoot* mdf)>;
using TOnMDFBeforeReadExternal =
    std::function<void(const std::string& FileName, std::string& TempPath, bool& AllowExternal)>;
using TOnMDFNoteRead = std::function<void(TmdfCN* Channel, double Time, const std::string& Note)>;

class TmdfSignalSet;

class TMDFReader : public vcl::TComponent {
 public:
  explicit TMDFReader(vcl::TComponent* AOwner);
  ~TMDFReader() override;

  bool LoadFile(const std::string& FileName);
  int GetFileCount() const { return static_cast<int>(FFiles.size()); }
  TmdfRoot* GetFile(int Index) const;
  TmdfRoot* FindFile(const std::string& FileName) const;
  void SortFiles();
  bool CloseFile(int Index);
  bool CloseRoot(TmdfRoot* Root);
  void CloseAll();
  // A view reading Root holds it: closing it meanwhile tells OnBeforeRemoveMDF and takes it off
  // the list at once, but releases and frees it only when the last hold is dropped.
  void HoldRoot(const TmdfRoot* Root) { FHeld.Hold(Root); }
  void UnholdRoot(const TmdfRoot* Root);
  // Every selected data channel of selected groups and files, in file order.
  void CollectSelectedSignals(std::vector<TmdfCN*>& Signals) const;
  // An empty set of this reader (its point buffer, read method and read event), owned by the
  // caller; the selected one holds every selected data channel.
  std::unique_ptr<TmdfSignalSet> NewSignalSet();
  std::unique_ptr<TmdfSignalSet> NewSelectedSignalSet();
  void SelectAll(bool Value);
  void SuppressMessages();
  void RestoreMessages();
  bool CacheFile(TmdfRoot* Root);
  bool OpenRootFile(TmdfRoot* Root);
  void ReleaseRoot(TmdfRoot* Root);
  void DeleteCacheFiles();
  // The value-cache file of Channel for Kind (0 running average, 1 maximum, 2 minimum,
  // 3 integral, 4 plain), made on first request; empty when it cannot be made.
  void GetSignalCacheFiles(TmdfCN* Channel, int Kind, std::vector<std::string>& FileNames);

  // File access of the blocks.
  bool Seek(TmdfRoot* Root, bool Absolute, int64_t Position);
  bool ReadBytes(TmdfRoot* Root, void* Destination, int64_t Count);
  bool ReadAt(TmdfRoot* Root, void* Destination, int64_t Count, int64_t Position);
  int64_t GetPosition(TmdfRoot* Root) const;
  uint32_t FindRecordByTime(TmdfCG* ChannelGroup, int64_t Hint, double Time);
  bool ResolveDependencies(TmdfRoot* Root);
  TmdfCN* FindChannelByLink(TmdfRoot* Root, int64_t Link) const;
  void BuildChannelList(TmdfRoot* Root);

  static void TrimAtNull(std::string& Text);
  static void DataTypeToText(uint8_t Code, uint16_t ByteOrder, std::string& Text);
  static void ReverseBytes(void* Data, size_t Count);

  static constexpr int32_t kMinCacheSize = 1;
  int32_t GetCacheSize() const { return FCacheSize; }
  // Resizes every open file's cache; a size below kMinCacheSize keeps the old one.
  void SetCacheSize(int32_t Value);

  int32_t PointBuffer = 2560;
  TmdfScaleMethod ScaleMethod = mdfsmNearest;
  TmdfReadMethod ReadMethod = mdfrmBuffers;
  bool AutoSortByShortName = true;
  TOnMDFReadData OnReadData;
  TOnMDFBeforeRemove OnBeforeRemoveMDF;
  TOnMDFBeforeReadExternal OnMDFBeforeReadExternal;
  TOnMDFNoteRead OnMDFNoteRead;
  vcl::TFormatSettings FormatSettings;

 private:
  int32_t FCacheSize = 5120;
  std::vector<std::unique_ptr<TmdfRoot>> FFiles;
  THeldRoots<TmdfRoot> FHeld;
  bool FSavedInfos = true, FSavedErrors = true, FSavedWarnings = true;
  bool FMessagesSaved = false;
};

// True when Object is an MDF channel.
bool IsMdfSignal(const vcl::TObject* Object);
