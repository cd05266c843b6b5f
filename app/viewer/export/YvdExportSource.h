// The converter's binding of a logger-recording signal set: the items of the set, the tabs of
// their recording, and the extraction of one tab's items into point-cache files (.ydd) of
// (time in seconds, value) records read message by message from the recording.
#pragma once

#include <string>
#include <vector>

#include "viewer/export/RecordingConverter.h"

class TyvdSignalSet;
class TyvdSignal;
class TyvdRoot;

class TYvdSignalSetExport : public TYvdExportSource {
 public:
  // The set stays the caller's; its recordings must stay open while the export runs.
  explicit TYvdSignalSetExport(TyvdSignalSet& Set) : FSet(Set) {}

  std::vector<uint16_t> GetItemHandles() const override;
  bool HasGpsPosition() const override;
  int32_t GetTabCount() const override;
  bool HasDataForHandles(int32_t Tab, int32_t MinCount,
                         const std::vector<uint16_t>& Handles) const override;
  double GetTabStartDateTime(int32_t Tab) const override;
  bool UsesTickScaling() const override;
  // Per recording of the set, one file per handle of the settings that belongs to one of its
  // items (0: the GPS position of the first recording that has one), in their order, then one
  // per event when asked. False when a file cannot be written (the files of this call are then
  // removed) or no recording has the tab.
  bool ExtractToCacheFiles(const TdvExportExtractSettings& Settings,
                           std::vector<TyddExtractedFile>& Files) override;
  TyvdSignalSet* GetSignalSet() const override { return &FSet; }

 private:
  // The first recording of the set's items, and the first one with a GPS position signal.
  TyvdRoot* Recording() const;
  TyvdRoot* GpsRecording() const;
  std::vector<uint16_t> HandlesOfRoot(const TyvdRoot& Root,
                                      const std::vector<uint16_t>& Handles) const;
  TyvdSignal* SignalOfHandle(TyvdRoot& Root, uint16_t Handle) const;
  TyvdSignalSet& FSet;
};

class TYVDReader;

// The GPS route of a loaded recording as the KML export reads it: per tab its start, duration,
// the decoded positions of the GPS position signal and the logged events with a position.
// False without a recording.
bool ReadYvdKmlRecording(TyvdRoot* Root, TKmlRecording& Recording);
// Binds the converter's KML file loader to Reader (files are loaded, or found when open).
void BindYvdKmlLoader(TRecordingConverter& Converter, TYVDReader& Reader);
