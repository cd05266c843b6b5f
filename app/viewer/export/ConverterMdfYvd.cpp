// MDF 3.x and MDF 4.11 exports of logger-recording items: the items of one message share a data
// group, GPS, multiplexed and long items each get one of their own; records are read message by
// message from the recording, behind the 8-byte time. The recording's events of the tab go into
// the program data and the writer's event list.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>

#include "vcl/Dialogs.h"
#include "vcl/Forms.h"
#include "viewer/export/Progress.h"
#include "viewer/export/RecordingConverter.h"
#include "viewer/export/YvdExportSource.h"
#include "viewer/formats/MDFWriter.h"
#include "viewer/recording/CUnitYVDBlocks.h"
#include "viewer/recording/CUnitYVDRoot.h"
#include "viewer/recording/CUnitYVDSignal.h"
#include "viewer/recording/CUnitYVDSignalSet.h"

namespace {

// Kept verbatim: the tools that read these files look for this text.
constexpr char kEventStructureTag[] = "Orvath Event Structure v1.0";
constexpr char kYvdCannotCreate[] = "Export process aborted. File cannot be created.";
constexpr int32_t kFirstOwnGroupKey = 65535;

// A fixed-width text of the vehicle structure up to its first zero byte, trailing blanks off.
template <size_t N>
std::string VehicleText(const TFixedText<N>& T) {
  std::string s(T.data(), N);
  s = s.substr(0, s.find('\0'));
  while (!s.empty() && static_cast<unsigned char>(s.back()) <= ' ') s.pop_back();
  return s;
}

// The writer's data type and value size of an item; false for an item that is not exported.
bool MdfTypeOfYvd(const TyvdSignal& S, uint8_t& Type, uint16_t& Size) {
  Size = static_cast<uint16_t>(std::max(S.GetValueSize(), 0));
  if (S.IsGps()) {
    Type = 4;
    Size = 8;
    return true;
  }
  // A signed value read through a table alone is written as its unsigned raw bits.
  const bool tableOnly = !S.IsRational() && !S.TableInputs.empty();
  if (S.GetItemType() == 4) {
    switch (S.GetMonitorValueType()) {
      case 1:
        Type = 1;
        return Size > 0;
      case 2:
        Type = tableOnly ? 1 : 2;
        return Size > 0;
      case 3:
        if (S.GetBitLength() != 32 && S.GetBitLength() != 64) return false;
        Type = S.GetBitLength() == 32 ? 3 : 4;
        Size = S.GetBitLength() / 8;
        return true;
      default:
        return false;
    }
  }
  switch (S.GetDataType()) {
    case 1:
      Type = 9;
      break;
    case 2:
      Type = 8;
      break;
    case 3:
    case 4:
    case 6:
    case 8:
      Type = 1;
      break;
    case 5:
    case 7:
    case 9:
      Type = tableOnly ? 1 : 2;
      break;
    case 10:
      Type = 3;
      break;
    case 11:
      Type = 4;
      break;
    case 12:
      // Half floats are widened to singles when the bytes are normalised.
      Type = 3;
      Size = 4;
      break;
    default:
      return false;
  }
  return Size > 0;
}

// The conversion of an item (none for GPS items), as a version 3 or version 4 block.
void AddYvdConversion(TmdfCN& Channel, const TyvdSignal& S, bool Version4, bool Ranged, double Min,
                      double Max) {
  if (S.IsGps()) return;
  if (S.IsRational()) {
    const double a = S.P(0), b = S.P(1), c = S.P(2), d = S.P(3);
    if (c != 0) {
      TmdfWriterCC* cc = Channel.NewConversion(Ranged, S.Unit, 6, Min, Max);
      if (Version4)
        cc->SetRationalParams4(0, a, b, 0, c, d);
      else
        cc->SetRationalParams(0, a, b, 0, c, d);
    } else if (d != 0) {
      TmdfWriterCC* cc = Channel.NewConversion(Ranged, S.Unit, 0, Min, Max);
      if (Version4)
        cc->SetLinearParams4(b / d, a / d);
      else
        cc->SetLinearParams(b / d, a / d);
    }
    return;
  }
  const size_t n = std::min(S.TableInputs.size(), S.TableOutputs.size());
  if (n == 0) return;
  const bool interpolate = S.InterpolatesTable();
  TmdfWriterCC* cc = Channel.NewConversion(Ranged, S.Unit, interpolate ? 1 : 2, Min, Max);
  TmdfCDTableRecords pairs;
  for (size_t i = 0; i < n; ++i) pairs.push_back({S.TableInputs[i], S.TableOutputs[i]});
  if (Version4) {
    if (interpolate)
      cc->SetInterpolationTable4(pairs);
    else
      cc->SetTabularTable4(pairs);
    return;
  }
  for (const auto& p : pairs) {
    if (interpolate)
      cc->AddInterpolationRecord(p.Raw, p.Phys);
    else
      cc->AddTabularRecord(p.Raw, p.Phys);
  }
}

template <class T>
void PutYvdLE(std::string& Out, T Value) {
  for (size_t i = 0; i < sizeof(T); ++i)
    Out += static_cast<char>((static_cast<uint64_t>(Value) >> (8 * i)) & 0xFF);
}

// One exported item while its group is written.
struct TYvdExportChannel {
  TyvdSignal* Signal = nullptr;
  int Tab = 0;
  uint16_t Size = 0;
  TyvdMessagesReader* Reader = nullptr;
  bool Exhausted = false;
  TyvdChannel::Bytes Last;  // the value bytes last written
};

}  // namespace

bool TRecordingConverter::BuildYvdEventRecords(TyvdRoot& Root, int32_t Tab,
                                               std::vector<TmdfPREvent>& Events) {
  Events.clear();
  if (!Root.FEvents || !Root.FYVS || Tab < 0) return false;
  const TyvdEventTable* table = Root.FEvents->FindTableOfTab(static_cast<uint16_t>(Tab));
  if (table == nullptr || table->Events.empty()) return false;
  const auto& triggers = Root.FYVS->Structure().logger_hdr.events;
  for (const TyvdEventEntry& e : table->Events) {
    const int i = Root.FYVS->IndexOfEvent(e.Number);
    if (i < 0) continue;
    const Tevent_struct& t = triggers[static_cast<size_t>(i)];
    TmdfPREvent r{};
    std::memcpy(r.data(), &e.TimeStamp, 4);
    // The entry's packed GPS position, as the event lists and the route map read it.
    std::memcpy(r.data() + 4, e.Position.data(), 8);
    const std::string name = VehicleText(t.name).substr(0, 35);
    r[12] = static_cast<uint8_t>(name.size());
    std::memcpy(r.data() + 13, name.data(), name.size());
    // Trigger record bytes 41, 53 and 44, the 16-bit fields at 47 and 49.
    r[48] = t.trigger_type;
    r[49] = t.trigger_action;
    r[50] = t.log_mode;
    std::memcpy(r.data() + 51, &t.duration_index, 2);
    std::memcpy(r.data() + 53, &t.trigger_value, 2);
    Events.push_back(r);
  }
  return true;
}

std::string TRecordingConverter::YvdEventProgramData(const std::vector<TmdfPREvent>& Events) {
  std::string data = kEventStructureTag;
  PutYvdLE<uint16_t>(data, static_cast<uint16_t>(std::min<size_t>(Events.size(), 0xFFFF)));
  for (const TmdfPREvent& e : Events)
    data.append(reinterpret_cast<const char*>(e.data()), e.size());
  return data;
}

uint8_t TRecordingConverter::YvdMdfRoute(const std::string& FileName, TYvdExportSource& YvdSet,
                                         int32_t Tab, bool Version4) {
  TyvdSignalSet* set = YvdSet.GetSignalSet();
  const std::vector<uint16_t> handles = YvdSet.GetItemHandles();
  if (set == nullptr || handles.empty()) return 0;
  const auto write = [&](int32_t T, int32_t Index, int32_t Count) -> uint8_t {
    set->SetTab(T);
    SetOutputName(FileName, Index, Count);
    const std::string name = BuildOutputName();
    const uint8_t r = Version4 ? ExportYvdToMf4(name, set) : ExportYvdToMdf(name, set);
    if (r == 1) WrittenFiles.push_back(name);
    return r;
  };
  if (Tab >= 0) return write(Tab, -1, -1);
  const int32_t minCount = (FHub.UseHidingChart ? 1 : 0) * FHub.ChartMinimumItemSamples;
  std::vector<int32_t> tabs;
  for (int32_t t = 0; t < YvdSet.GetTabCount(); ++t)
    if (YvdSet.HasDataForHandles(t, minCount, handles)) tabs.push_back(t);
  if (tabs.empty()) return 2;
  uint8_t result = 1;
  for (int32_t t : tabs) {
    const uint8_t r = write(t, t, static_cast<int32_t>(tabs.size()));
    if (r != 1) result = r;
  }
  return result;
}

uint8_t TRecordingConverter::ExportYvdToMdf(const std::string& FileName, TyvdSignalSet* YvdSet) {
  return ExportYvdToMdfVersion(FileName, YvdSet, false);
}

uint8_t TRecordingConverter::ExportYvdToMf4(const std::string& FileName, TyvdSignalSet* YvdSet) {
  return ExportYvdToMdfVersion(FileName, YvdSet, true);
}

uint8_t TRecordingConverter::ExportYvdToMdfVersion(const std::string& FileName,
                                                   TyvdSignalSet* YvdSet, bool Version4) {
  OutputFormat = Version4 ? 5 : 3;
  if (YvdSet == nullptr || YvdSet->GetCount() == 0) return 0;
  TyvdRoot* root = YvdSet->GetSignal(0)->Root;
  if (root == nullptr) return 0;
  const int firstTab = std::max(YvdSet->GetTabWindow(0)->Tab, 0);

  TMDFWriter writer(nullptr);
  const std::string subject = vcl::ChangeFileExt(vcl::ExtractFileName(FileName), "");
  writer.SetSubject(subject);
  writer.RecordingTime = static_cast<size_t>(firstTab) < root->Tabs.size()
                             ? root->Tabs[static_cast<size_t>(firstTab)].StartDateTime
                             : (root->Tabs.empty() ? 0 : root->Tabs.front().StartDateTime);
  TOperationProgress progress;
  progress->SetTaskBarMode(true);
  progress->StartDual(Version4 ? "Exporting MF4 file..." : "Exporting MDF file...", 100, 100);
  writer.OnProgressChange = [&](int P) { progress->SetMainPosition(P); };
  if (vcl::Application) vcl::Application->ProcessMessages();
  writer.SetAuthor(FHub.EditionName + " v" + FHub.FileVersion);
  writer.Comment = "User defined signals set - " + subject;
  writer.SetProject(subject);
  writer.CombineSignals = mdfcsGroup;
  // Items of one message in one group keep their own data types: a 3.20 file.
  writer.SetExportVersion(mdfwv320);
  writer.Reset();
  writer.Events.clear();

  // The GPS position goes with the items for this export only.
  TyvdSignal* gps = root->FindGpsPositionSignal();
  const bool addGps = gps != nullptr && YvdSet->IndexOf(gps) < 0;
  int gpsIndex = -1;
  if (addGps) {
    YvdSet->Add(gps);
    gpsIndex = YvdSet->IndexOf(gps);
    if (gpsIndex >= 0) YvdSet->GetTabWindow(gpsIndex)->Tab = firstTab;
  }
  const auto removeGps = [&] {
    if (addGps && gpsIndex >= 0) YvdSet->Remove(gps);
    progress.Finish();
  };

  if (BuildYvdEventRecords(*root, firstTab, writer.Events))
    writer.ProgramData = YvdEventProgramData(writer.Events);
  else
    writer.ProgramData.clear();

  try {
    if (!(Version4 ? writer.CreateFile4(FileName) : writer.CreateFile(FileName))) {
      removeGps();
      vcl::MessageDlg(kYvdCannotCreate, vcl::mtError, vcl::TMsgDlgButtons{vcl::mbOK}, 0);
      return 0;
    }
    const std::string vehicle = root->FYVS ? VehicleText(root->FYVS->Structure().vehicle.name) : "";
    const std::string vin = root->FYVS ? VehicleText(root->FYVS->Structure().vehicle.vin) : "";
    std::map<const TmdfCN*, TYvdExportChannel> channels;
    int32_t ownKey = kFirstOwnGroupKey;
    for (int i = 0; i < YvdSet->GetCount(); ++i) {
      TyvdSignal* s = YvdSet->GetSignal(i);
      const int tab = YvdSet->GetTabWindow(i)->Tab;
      s->SetTab(tab);
      uint8_t type = 0;
      uint16_t size = 0;
      if (!MdfTypeOfYvd(*s, type, size)) continue;
      const int32_t key = size > 8 || s->IsGps() || s->IsMultiplexed()
                              ? ownKey++
                              : static_cast<int32_t>(s->GetHandle());
      const std::string comment = "Vehicle name: " + vehicle + "\r\n" + "Vehicle VIN: " + vin +
                                  "\r\n" + "Module: " + s->Location2 + "\r\n";
      const bool ranged = tab >= 0 && static_cast<size_t>(tab) < s->TabInfo.size();
      const double min = ranged ? s->TabInfo[static_cast<size_t>(tab)].MinValue : 0;
      const double max = ranged ? s->TabInfo[static_cast<size_t>(tab)].MaxValue : 0;
      TmdfCN* cn = writer.AddChannel(s->Name, s->Name, s->Name, "", comment, 0, 0,
                                     static_cast<uint16_t>(8 * size), size, type,
                                     s->GetSamplingPeriod(), ranged, min, max, key);
      if (cn == nullptr) continue;
      AddYvdConversion(*cn, *s, Version4, ranged, min, max);
      TYvdExportChannel& x = channels[cn];
      x.Signal = s;
      x.Tab = tab;
      x.Size = size;
    }

    const bool timeRanged = !std::isnan(Settings.StartTime) && !std::isnan(Settings.EndTime);
    const double start = Settings.StartTime, end = Settings.EndTime;
    double minInterval = 0, lastTime = 0;
    bool timed = false;  // a record of the group was written (its time is lastTime)
    bool eventGroup = false;
    double period = 0;
    bool recordLive = true;
    const auto channelOf = [&](const TmdfCN* C) -> TYvdExportChannel* {
      const auto it = channels.find(C);
      return it == channels.end() ? nullptr : &it->second;
    };
    const auto freeReaders = [&](TmdfDG* G) {
      for (auto& c : G->Groups.front()->Channels)
        if (TYvdExportChannel* x = channelOf(c.get()); x != nullptr && x->Reader != nullptr) {
          x->Signal->FreeMessagesReader(x->Reader);
          x->Reader = nullptr;
        }
    };
    writer.OnInitWritingDataGroup = [&](TmdfDG* G) {
      minInterval = lastTime = 0;
      timed = false;
      bool first = true;
      for (auto& c : G->Groups.front()->Channels) {
        TYvdExportChannel* x = channelOf(c.get());
        if (x == nullptr) continue;
        x->Reader = x->Signal->NewMessagesReader(x->Tab);
        x->Exhausted = x->Reader == nullptr || !x->Reader->First();
        x->Last.clear();
        if (!first) continue;
        first = false;
        period = x->Signal->GetSamplingPeriod();
        eventGroup = period == 0;
        const size_t tab = static_cast<size_t>(std::max(x->Tab, 0));
        progress->Start("Writing " + x->Signal->Name + " ...",
                        tab < x->Signal->TabInfo.size() ? x->Signal->TabInfo[tab].PointCount : 0);
      }
    };
    writer.OnBeforeWriteData = [&](TmdfDG* G, uint32_t, bool& Stop) {
      Stop = false;
      for (auto& c : G->Groups.front()->Channels) {
        const TYvdExportChannel* x = channelOf(c.get());
        if (x == nullptr || x->Reader == nullptr || x->Exhausted || x->Reader->Eof()) Stop = true;
      }
      if (Stop) freeReaders(G);
    };
    writer.OnWriteData = [&](TmdfCN* C, uint32_t R, std::vector<uint8_t>& Bytes) {
      Bytes.clear();
      TYvdExportChannel* x = channelOf(C);
      if (x == nullptr || x->Reader == nullptr) return;
      const bool first = C->Group->Channels.front().get() == C;
      // The first channel found no message: the record is not written.
      if (first) recordLive = true;
      if (!recordLive) return;
      TyvdSignal& s = *x->Signal;
      TyvdSlot slot;
      double ticks = 0;
      TyvdChannel::Bytes raw;
      bool found = false;
      // The reader collects a block at a time: each message is taken into the item again.
      while (!found && x->Reader->Next(slot, ticks))
        found = s.AcceptMessage(slot) && s.GetRawBytes(raw);
      if (!found) {
        // No message of the item left: the group ends at the next before-write. A later
        // channel of the record keeps its last value so that the record keeps its length.
        x->Exhausted = true;
        recordLive = !first;
        if (!first) Bytes = x->Last.empty() ? TyvdChannel::Bytes(x->Size, 0) : x->Last;
        return;
      }
      double time = s.Root->TicksToMs(ticks * 1000.0) / 1000.0;
      if (timeRanged) {
        if (time < start || time > end) return;
        time -= start;
      }
      if (s.IsGps() && !s.IsGpsPosition()) {
        double v = 0;
        if (!s.GetValue(raw, v)) v = std::nan("");
        raw.resize(8);
        std::memcpy(raw.data(), &v, 8);
      } else {
        s.NormalizeRawBytes(raw);
      }
      raw.resize(x->Size, 0);
      x->Last = raw;
      if (first) {
        const auto* t = reinterpret_cast<const uint8_t*>(&time);
        Bytes.assign(t, t + 8);
        // A record at 0 s counts as a predecessor too.
        if (timed) {
          const double step = time - lastTime;
          minInterval = minInterval == 0 ? step : std::min(minInterval, step);
        }
        lastTime = time;
        timed = true;
        progress->SetPosition(R);
      }
      Bytes.insert(Bytes.end(), raw.begin(), raw.end());
    };
    writer.OnFinishWritingDataGroup = [&](TmdfDG* G) {
      // Event items take their smallest step; periodic ones keep their item's period.
      if (!G->Groups.empty()) G->Groups.front()->SamplingRate = eventGroup ? minInterval : period;
    };
    const bool ok = Version4 ? writer.WriteData4() : writer.WriteData();
    for (auto& g : writer.DataGroups) freeReaders(g.get());
    removeGps();
    return ok ? 1 : 0;
  } catch (...) {
    removeGps();
    throw;
  }
}
