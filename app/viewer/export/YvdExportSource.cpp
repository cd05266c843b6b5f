/*
 * Answers the converter's questions about a signal set by walking the recordings its items come
 * from, and extracts a tab by handing each recording the part of the handles that belongs to it.
 * HandlesOfRoot makes that split and SignalOfHandle then resolves a handle to a signal within one
 * recording; in both, handle 0 stands for the GPS position. The extraction itself runs in
 * ExtractYvdRoot, and this code joins the results and takes them back when a recording fails. The
 * GPS functions at the end copy a recording's positions and events into a TKmlRecording, which
 * both the bound loader and ExportGpsRoute rely on.
 */
#include "viewer/export/YvdExportSource.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "viewer/recording/CUnitDVFileManipulator.h"
#include "viewer/recording/CUnitDVUtils.h"
#include "viewer/recording/CUnitYVDBlocks.h"
#include "viewer/recording/CUnitYVDReader.h"
#include "viewer/recording/CUnitYVDRoot.h"
#include "viewer/recording/CUnitYVDSignalSet.h"

std::vector<uint16_t> TYvdSignalSetExport::GetItemHandles() const {
  std::vector<uint16_t> handles;
  FSet.GetItemHandles(handles);
  return handles;
}

TyvdRoot* TYvdSignalSetExport::Recording() const {
  const std::vector<TyvdRoot*> roots = FSet.GetRoots();
  return roots.empty() ? nullptr : roots.front();
}

TyvdRoot* TYvdSignalSetExport::GpsRecording() const {
  for (TyvdRoot* r : FSet.GetRoots())
    if (r->FindGpsPositionSignal() != nullptr) return r;
  return nullptr;
}

bool TYvdSignalSetExport::HasGpsPosition() const { return GpsRecording() != nullptr; }

// The largest tab count among the recordings, so an index below it can still be missing in some of
// them; callers that index Tabs check each recording. 0 for a set without recordings.
int32_t TYvdSignalSetExport::GetTabCount() const {
  size_t n = 0;
  for (const TyvdRoot* r : FSet.GetRoots()) n = std::max(n, r->Tabs.size());
  return static_cast<int32_t>(n);
}

// One recording with enough data is sufficient. Each is asked about its own handles, since the
// same number may belong to an item of another recording.
bool TYvdSignalSetExport::HasDataForHandles(int32_t Tab, int32_t MinCount,
                                            const std::vector<uint16_t>& Handles) const {
  for (const TyvdRoot* r : FSet.GetRoots())
    if (r->HasDataForHandles(Tab, MinCount, HandlesOfRoot(*r, Handles))) return true;
  return false;
}

// The first recording that has the tab decides: with recordings of 1 and 3 tabs, tab 2 takes its
// start from the second. NaN when the index is negative or beyond them all.
double TYvdSignalSetExport::GetTabStartDateTime(int32_t Tab) const {
  for (const TyvdRoot* r : FSet.GetRoots())
    if (Tab >= 0 && static_cast<size_t>(Tab) < r->Tabs.size())
      return r->Tabs[static_cast<size_t>(Tab)].StartDateTime;
  return std::nan("");
}

bool TYvdSignalSetExport::UsesTickScaling() const {
  const TyvdRoot* r = Recording();
  return r != nullptr && r->UsesTickScaling();
}

std::vector<uint16_t> TYvdSignalSetExport::HandlesOfRoot(
    const TyvdRoot& Root, const std::vector<uint16_t>& Handles) const {
  std::vector<uint16_t> mine;
  const TyvdRoot* gps = GpsRecording();
  for (uint16_t h : Handles) {
    // The handles of several recordings' items can repeat; each item goes once.
    if (std::find(mine.begin(), mine.end(), h) != mine.end()) continue;
    // Handle 0 is not looked up among the items. It goes to the first recording with a GPS
    // position alone, so that a set of several recordings gives one position file.
    bool take = h == 0 ? gps == &Root : false;
    for (int i = 0; h != 0 && !take && i < FSet.GetCount(); ++i) {
      const TyvdSignal* s = FSet.GetSignal(i);
      take = s->Root == &Root && s->GetItemHandle() == h;
    }
    if (take) mine.push_back(h);
  }
  return mine;
}

TyvdSignal* TYvdSignalSetExport::SignalOfHandle(TyvdRoot& Root, uint16_t Handle) const {
  if (Handle == 0) return Root.FindGpsPositionSignal();
  // The set's own entry first: several recordings can use one item handle.
  for (int i = 0; i < FSet.GetCount(); ++i) {
    TyvdSignal* s = FSet.GetSignal(i);
    if (s->Root == &Root && s->GetItemHandle() == Handle) return s;
  }
  for (auto& s : Root.Signals)
    if (s->GetItemHandle() == Handle) return s.get();
  return nullptr;
}

bool TYvdSignalSetExport::ExtractToCacheFiles(const TdvExportExtractSettings& Settings,
                                              std::vector<TyddExtractedFile>& Files) {
  const std::vector<TyvdRoot*> roots = FSet.GetRoots();
  if (roots.empty()) return false;
  // Files may already hold entries of earlier calls; a failure rolls back to this size and leaves
  // those alone.
  const size_t first = Files.size();
  bool any = false;
  // Each recording of the set gives its own items of the tab, in the set's order of recordings.
  for (TyvdRoot* root : roots) {
    // A negative tab passes this test and is left to ExtractYvdRoot, which reads -1 as all tabs.
    if (Settings.Tab >= 0 && static_cast<size_t>(Settings.Tab) >= root->Tabs.size()) continue;
    any = true;
    TdvExportExtractSettings mine = Settings;
    mine.Handles = HandlesOfRoot(*root, Settings.Handles);
    // The recording has the tab, so any is already true and the call succeeds even if no file
    // comes of it.
    if (mine.Handles.empty() && !Settings.IncludeVirtualTriggers) continue;
    const auto signalOf = [this, root](uint16_t h) { return SignalOfHandle(*root, h); };
    if (!ExtractYvdRoot(*root, mine, signalOf, Files)) {
      // The failing recording has already removed its own files; these are the files of the
      // recordings before it in this call.
      for (size_t i = first; i < Files.size(); ++i) std::remove(Files[i].FileName.c_str());
      Files.resize(first);
      return false;
    }
  }
  return any;
}

// ================================================================ GPS routes

bool ReadYvdKmlRecording(TyvdRoot* Root, TKmlRecording& Recording) {
  if (Root == nullptr) return false;
  Recording = TKmlRecording();
  Recording.Name = Root->ShortName.empty()
                       ? vcl::ChangeFileExt(vcl::ExtractFileName(Root->SourceFileName), "")
                       : Root->ShortName;
  TyvdSignal* gps = Root->FindGpsPositionSignal();
  Recording.HasGpsPosition = gps != nullptr;
  for (size_t t = 0; t < Root->Tabs.size(); ++t) {
    TKmlTab tab;
    tab.Start = Root->Tabs[t].StartDateTime;
    tab.DurationSeconds = Root->TicksToMs(Root->Tabs[t].Duration) / 1000.0;
    if (gps != nullptr) {
      // The reader comes from the signal and is handed back to it after the loop, also when First
      // finds nothing.
      TyvdMessagesReader* m = gps->NewMessagesReader(static_cast<int>(t));
      TyvdSlot slot;
      double ticks;
      if (m != nullptr && m->First())
        while (m->Next(slot, ticks)) {
          // GetRawBytes takes no slot, so the slot has to be accepted first for the bytes to be
          // those of this message.
          if (!gps->AcceptMessage(slot)) continue;
          TyvdChannel::Bytes raw;
          double lat, lon;
          // A receiver without a fix sends 0xFF bytes, which decode to no place on earth.
          if (gps->GetRawBytes(raw) && TyvdSignalGPS::DecodeLatitude(raw, lat) &&
              TyvdSignalGPS::DecodeLongitude(raw, lon) && std::fabs(lat) <= 90 &&
              std::fabs(lon) <= 180)
            tab.Positions.emplace_back(lat, lon);
        }
      if (m != nullptr) gps->FreeMessagesReader(m);
    }
    const TyvdEventTable* events =
        Root->FEvents ? Root->FEvents->FindTableOfTab(static_cast<uint16_t>(t)) : nullptr;
    if (events != nullptr && Root->FYVS) {
      tab.EventTableVersion = events->Version;
      for (const TyvdEventEntry& e : events->Events) {
        TyvsTriggerFields f;
        // An event whose number has no trigger fields in the configuration is left out of the
        // route.
        if (!Root->FYVS->GetEventTriggerFields(e.Number, f)) continue;
        TKmlEvent k;
        k.Name = f.EventName;
        k.Action = f.TriggerAction;
        k.SampleMethod = f.LogMode;
        k.Options = f.TriggerType;
        k.PostLogTime = f.Duration;
        // The position is that of the logged entry; the fields above come from the configuration
        // and are the same for all entries with this event number.
        k.Latitude = e.Latitude;
        k.Longitude = e.Longitude;
        tab.Events.push_back(std::move(k));
      }
    }
    Recording.Tabs.push_back(std::move(tab));
  }
  return true;
}

// The loader keeps a reference to Reader, which therefore has to outlive any use of
// Converter.OnLoadKmlRecording.
void BindYvdKmlLoader(TRecordingConverter& Converter, TYVDReader& Reader) {
  Converter.OnLoadKmlRecording = [&Reader](const std::string& FileName, TKmlRecording& Recording) {
    TyvdRoot* root = Reader.FindFile(FileName);
    // A file that is already open is not loaded again. After a failed load root stays null and
    // ReadYvdKmlRecording returns false.
    if (root == nullptr && Reader.LoadFile(FileName)) root = Reader.FindFile(FileName);
    return ReadYvdKmlRecording(root, Recording);
  };
}

bool TRecordingConverter::ExportGpsRoute(std::string FileName, TyvdRoot* Recording, bool Fixed) {
  TKmlRecording route;
  const bool loaded = ReadYvdKmlRecording(Recording, route);
  // Without a recording the list holds one null entry, so the outcome is decided in
  // ExportKmlRecordings and not here.
  return ExportKmlRecordings(std::move(FileName), {loaded ? &route : nullptr}, Fixed);
}
