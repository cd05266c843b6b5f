// Event markers: the logger's events of the recording tab shown (or the event list of the one
// MDF file shown) as marker lines on the chart, one per distinct time, labelled with the names
// of every event at that time and listing each event's trigger in its preview.
#include <algorithm>
#include <cstring>
#include <set>

#include "vcl/SysUtils.h"
#include "viewer/formats/MDFBlocks.h"
#include "viewer/recording/CUnitYVDBlocks.h"
#include "viewer/recording/CUnitYVDRoot.h"
#include "viewer/scope/dvFrameScope.h"

using namespace vcl;

namespace {

// A field of -1 counts as not set and gives an empty text in the preview, while 0 is a real value
// and gives "0".
std::string NumberOrEmpty(int32_t V) { return V == -1 ? std::string() : IntToStr(V); }

// One trigger line of a marker's preview.
void AddTrigger(TScopeEvent& Marker, const std::string& Name, const TyvsTriggerFields& F) {
  Marker.AddEventInfo(Name, F.TriggerType, NumberOrEmpty(F.Value), NumberOrEmpty(F.Duration),
                      F.LogMode, F.TriggerAction);
}

// Low byte first: the bytes 34 12 (hex) give 0x1234. It reads two bytes from P, so in a 55-byte
// record 53 is the last offset it can take.
uint16_t Le16(const uint8_t* P) { return static_cast<uint16_t>(P[0] | (P[1] << 8)); }

// The event text of a 55-byte event record: a length byte at 12 and up to 35 characters.
std::string RecordText(const TmdfPREvent& E) {
  // The limit keeps a wrong length byte from running into the trigger bytes: a length of 200 still
  // takes 35 characters, bytes 13 to 47, and the trigger starts at byte 48.
  const size_t n = std::min<size_t>(E[12], 35);
  return Trim(std::string(reinterpret_cast<const char*>(E.data() + 13), n));
}

// The time is the first four bytes of the record. They are copied because a byte array has no
// guaranteed alignment for a 32-bit read.
uint32_t RecordTime(const TmdfPREvent& E) {
  uint32_t t;
  std::memcpy(&t, E.data(), 4);
  return t;
}

}  // namespace

void TdvFrameScope::BuildEventControls() {
  Action("actShowEvents")->SetHint("Show events on oscilloscope");
  Action("actShowEvents")->OnExecute = [this](TObject*) { actEventsExecute(); };
}

void TdvFrameScope::actEventsExecute() {
  const bool on = Action("actShowEvents")->Checked();
  // The action's check mark is the wish and the scope's flag the state, so a call that changes
  // nothing ends here.
  if (on == scope->ShowEvents()) return;
  // LoadEventMarkers calls back into this method to hide and show the markers; the flag keeps that
  // inner call from loading again without end.
  if (on && LiveDataMode() && !FLoadingEventMarkers) LoadEventMarkers();
  scope->SetShowEvents(on);
}

void TdvFrameScope::LoadEventMarkers() {
  TAction* events = Action("actShowEvents");
  TAction* cursors = Action("actCursors");
  // Check marks and cursor positions are read before anything is switched off, because the end of
  // the method restores them from these copies.
  const bool eventsOn = events->Checked(), cursorsOn = cursors->Checked();
  const double c1 = scope->Cursor1(), c2 = scope->Cursor2();
  FLoadingEventMarkers = true;
  // Clears the flag however the method is left, an exception included; a flag left set would block
  // later loading from actEventsExecute.
  struct TLoading {
    bool& Flag;
    ~TLoading() { Flag = false; }
  } loading{FLoadingEventMarkers};
  if (eventsOn) {
    events->SetChecked(false);
    actEventsExecute();
  }
  if (cursorsOn) {
    cursors->SetChecked(false);
    actCursorsExecute();
  }

  TyvdRoot* root = FTabRoot && FYvd ? FYvd->Recording(FTabRoot) : nullptr;
  // A recording goes before MDF files. Old lines are cleared here even when the tab has no event
  // table, whereas the MDF branch keeps them if it finds no events.
  if (root) {
    scope->ClearEventLines();
    const TyvdEventTable* table =
        root->FEvents && FCurrentTab >= 0
            ? root->FEvents->FindTableOfTab(static_cast<uint16_t>(FCurrentTab))
            : nullptr;
    if (table && root->FYVS) {
      const TyvdYVS& yvs = *root->FYVS;
      // Distinct times in order of first occurrence, each with its known events.
      std::vector<std::pair<uint32_t, std::vector<const TyvdEventEntry*>>> byTime;
      for (const TyvdEventEntry& e : table->Events) {
        // An event number the recording's setup doesn't know is left out, so a time with unknown
        // events alone gets no marker.
        if (yvs.IndexOfEvent(e.Number) < 0) continue;
        // Times 500, 200, 500 give two entries: 500 with two events, then 200 with one.
        auto it = std::find_if(byTime.begin(), byTime.end(),
                               [&](const auto& p) { return p.first == e.TimeStamp; });
        if (it == byTime.end()) it = byTime.insert(byTime.end(), {e.TimeStamp, {}});
        it->second.push_back(&e);
      }
      // The tab's first time stamp is the zero point of the marker times; without such a tab the
      // raw time stamps are used.
      const int64_t tabFirst =
          static_cast<size_t>(FCurrentTab) < root->Tabs.size()
              ? static_cast<int64_t>(root->Tabs[static_cast<size_t>(FCurrentTab)].FirstTimeStamp)
              : 0;
      for (const auto& [time, entries] : byTime) {
        std::string text;
        // The separator follows the last name as well; TrimRight below takes it off again.
        for (const TyvdEventEntry* e : entries) text += yvs.GetEventName(e->Number) + "\r";
        // The difference is taken in signed 64 bits: a time of 90 with a tab start of 100 gives
        // -10 ticks, where unsigned arithmetic would wrap to a huge value. The result is in
        // seconds.
        const double at =
            root->TicksToMs(static_cast<double>(static_cast<int64_t>(time) - tabFirst)) / 1000.0;
        TScopeEvent* m = scope->AddEventLine(TrimRight(text), at);
        for (const TyvdEventEntry* e : entries) {
          TyvsTriggerFields f;
          if (yvs.GetEventTriggerFields(e->Number, f)) AddTrigger(*m, f.EventName, f);
        }
      }
    }
  } else if (FMdf) {
    // A set, so that several items of one file count once. Items of two different files leave no
    // file to choose, and no markers are loaded.
    std::set<TmdfRoot*> files;
    for (int i = 0; i < FMdf->Count(); ++i)
      if (TmdfRoot* f = FMdf->File(i)) files.insert(f);
    TmdfRoot* file = files.size() == 1 ? *files.begin() : nullptr;
    const std::vector<TmdfPREvent>* list =
        file && file->HD && file->HD->Program ? &file->HD->Program->Events : nullptr;
    if (list && !list->empty()) {
      scope->ClearEventLines();
      TyvdYVS describer(nullptr, nullptr);
      std::vector<uint32_t> times;
      for (const TmdfPREvent& e : *list)
        if (std::find(times.begin(), times.end(), RecordTime(e)) == times.end())
          times.push_back(RecordTime(e));
      for (uint32_t t : times) {
        std::string text;
        for (const TmdfPREvent& e : *list)
          if (RecordTime(e) == t) text += (text.empty() ? "" : "\r") + RecordText(e);
        TScopeEvent* m = scope->AddEventLine(text, t / 1000.0);
        for (const TmdfPREvent& e : *list) {
          if (RecordTime(e) != t) continue;
          TyvsTriggerFields f;
          // Bytes 48 to 50 are passed singly and the last four as two words, the one at 53 before
          // the one at 51. Swapping them would exchange two trigger fields.
          describer.DescribeTrigger(e[48], e[49], f, Le16(e.data() + 53), Le16(e.data() + 51),
                                    e[50]);
          AddTrigger(*m, RecordText(e), f);
        }
        m->UpdateVisibility();
      }
    }
  }

  // The loading flag is still set here, so this call shows the new lines without loading them
  // again.
  if (eventsOn) {
    events->SetChecked(true);
    actEventsExecute();
  }
  if (cursorsOn) {
    scope->PendingCursor1 = c1;
    scope->PendingCursor2 = c2;
    cursors->SetChecked(true);
    actCursorsExecute();
  }
}
