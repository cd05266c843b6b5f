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

bool TYvdSignalSetExport::HasGpsPosition() const {
  const TyvdRoot* r = Recording();
  return r != nullptr && r->FindGpsPositionSignal() != nullptr;
}

int32_t TYvdSignalSetExport::GetTabCount() const {
  const TyvdRoot* r = Recording();
  return r ? static_cast<int32_t>(r->Tabs.size()) : 0;
}

bool TYvdSignalSetExport::HasDataForHandles(int32_t Tab, int32_t MinCount,
                                            const std::vector<uint16_t>& Handles) const {
  const TyvdRoot* r = Recording();
  return r != nullptr && r->HasDataForHandles(Tab, MinCount, Handles);
}

double TYvdSignalSetExport::GetTabStartDateTime(int32_t Tab) const {
  const TyvdRoot* r = Recording();
  if (!r || Tab < 0 || static_cast<size_t>(Tab) >= r->Tabs.size()) return std::nan("");
  return r->Tabs[static_cast<size_t>(Tab)].StartDateTime;
}

bool TYvdSignalSetExport::UsesTickScaling() const {
  const TyvdRoot* r = Recording();
  return r != nullptr && r->UsesTickScaling();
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
  TyvdRoot* root = Recording();
  if (!root || Settings.Tab < 0 || static_cast<size_t>(Settings.Tab) >= root->Tabs.size()) return false;
  if (root->TabHasTooFewPoints(Settings.Tab, Settings.MinCount)) return true;
  const size_t first = Files.size();
  bool ended = false;
  for (uint16_t h : Settings.Handles) {
    TyvdSignal* s = SignalOfHandle(*root, h);
    if (!s) continue;
    TyddExtractedFile f;
    f.Signal = s;
    f.FileName = GetDvUtils()->NewTempFileName(".ydd");
    f.MessageKey = s->GetHandle();
    Files.push_back(f);
    // Once a sample passed the end time the later signals get empty files, as one pass would.
    if (!ExtractSignal(*root, *s, Settings, f.FileName, ended)) {
      for (size_t i = first; i < Files.size(); ++i) std::remove(Files[i].FileName.c_str());
      Files.resize(first);
      return false;
    }
  }
  return true;
}

bool TYvdSignalSetExport::ExtractSignal(TyvdRoot& Root, TyvdSignal& Signal,
                                        const TdvExportExtractSettings& Settings,
                                        const std::string& FileName, bool& EndReached) {
  TdvCacheFileProcessor out;
  out.SetBufferSize(YddBufferSize);
  if (!out.CreateNewFile(FileName)) return false;
  bool ok = true;
  if (!EndReached) {
    // GPS positions go as their packed bytes, as the writers decode them.
    const bool numeric = !Signal.IsGpsPosition() && Signal.HasValue() && Signal.IsNumeric();
    TyvdMessagesReader* m = Signal.NewMessagesReader(Settings.Tab);
    TyvdSlot slot;
    double ticks;  // thousandths of ticks from the tab start
    if (m->First())
      while (ok && m->Next(slot, ticks)) {
        // The reader collects a block's slots first: the slot is taken again for its value.
        if (!Signal.AcceptMessage(slot)) continue;
        const double t = Root.TicksToMs(ticks) + Settings.TimeOffset;
        if (std::isfinite(Settings.StartTime) && t < Settings.StartTime) continue;
        if (std::isfinite(Settings.EndTime) && t > Settings.EndTime) {
          EndReached = true;
          break;
        }
        uint8_t value[8] = {};
        if (numeric) {
          double v;
          if (!Signal.ReadCurrentValue(v)) continue;
          std::memcpy(value, &v, 8);
        } else {
          // Raw values go as 8 bytes, cut or padded with zeros.
          TyvdChannel::Bytes raw;
          if (!Signal.GetRawBytes(raw)) continue;
          std::memcpy(value, raw.data(), std::min<size_t>(raw.size(), 8));
        }
        ok = out.WriteDouble(t) && out.Write(value, 8);
      }
    Signal.FreeMessagesReader(m);
  }
  ok = out.Flush() && ok;
  ok = out.Close() && ok;
  if (!ok) std::remove(FileName.c_str());
  return ok;
}

// ================================================================ GPS routes

bool ReadYvdKmlRecording(TyvdRoot* Root, TKmlRecording& Recording) {
  if (Root == nullptr) return false;
  Recording = TKmlRecording();
  Recording.Name = Root->ShortName.empty() ? vcl::ChangeFileExt(vcl::ExtractFileName(Root->SourceFileName), "")
                                           : Root->ShortName;
  TyvdSignal* gps = Root->FindGpsPositionSignal();
  Recording.HasGpsPosition = gps != nullptr;
  for (size_t t = 0; t < Root->Tabs.size(); ++t) {
    TKmlTab tab;
    tab.Start = Root->Tabs[t].StartDateTime;
    tab.DurationSeconds = Root->TicksToMs(Root->Tabs[t].Duration) / 1000.0;
    if (gps != nullptr) {
      TyvdMessagesReader* m = gps->NewMessagesReader(static_cast<int>(t));
      TyvdSlot slot;
      double ticks;
      if (m != nullptr && m->First())
        while (m->Next(slot, ticks)) {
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
        if (!Root->FYVS->GetEventTriggerFields(e.Number, f)) continue;
        TKmlEvent k;
        k.Name = f.EventName;
        k.Action = f.TriggerAction;
        k.SampleMethod = f.LogMode;
        k.Options = f.TriggerType;
        k.PostLogTime = f.Duration;
        k.Latitude = e.Latitude;
        k.Longitude = e.Longitude;
        tab.Events.push_back(std::move(k));
      }
    }
    Recording.Tabs.push_back(std::move(tab));
  }
  return true;
}

void BindYvdKmlLoader(TRecordingConverter& Converter, TYVDReader& Reader) {
  Converter.OnLoadKmlRecording = [&Reader](const std::string& FileName, TKmlRecording& Recording) {
    TyvdRoot* root = Reader.FindFile(FileName);
    if (root == nullptr && Reader.LoadFile(FileName)) root = Reader.FindFile(FileName);
    return ReadYvdKmlRecording(root, Recording);
  };
}

bool TRecordingConverter::ExportGpsRoute(std::string FileName, TyvdRoot* Recording, bool Fixed) {
  TKmlRecording route;
  const bool loaded = ReadYvdKmlRecording(Recording, route);
  return ExportKmlRecordings(std::move(FileName), {loaded ? &route : nullptr}, Fixed);
}
