// Root look-ups and texts, source addresses of DAQ entries, the event-table passes (rebase,
// split at a gap, event curves) and the search for recordings of the same structure.
#include <cmath>

#include "YvdTestSupport.h"
#include "vcl/DateUtils.h"
#include "vcl/SysUtils.h"

namespace yvdtest {
namespace {

// Adds a second item with its own item and message handles to the one-item fixture. The tests use
// it where two signals are needed, and the last one uses it as a recording whose structure differs
// from that of Simple.
Recording TwoItems() {
  Recording r = Simple(1);
  Item rpm;
  rpm.itemHandle = 2;
  rpm.messageHandle = 0x0202;
  rpm.name = "Rpm";
  r.items.push_back(rpm);
  return r;
}

// Signals follow the order of the items, so index 0 is Speed and index 1 is Rpm. The three path
// parts must not be empty, or the joined path and the look-ups by part would prove little.
TEST_F(RecordingTest, SignalsAreFoundByPathAndFullNameWithoutRegardToCase) {
  ASSERT_TRUE(Load(TwoItems()));
  TyvdRoot* root = Root();
  ASSERT_EQ(root->Signals.size(), 2u);
  const TyvdSignal& rpm = *root->Signals[1];
  ASSERT_FALSE(rpm.Location1.empty() || rpm.Location2.empty() || rpm.Location3.empty());
  EXPECT_EQ(rpm.FullPath(), rpm.Location1 + " \\ " + rpm.Location2 + " \\ " + rpm.Location3);
  const auto up = [](const std::string& s) { return vcl::UpperCase(s); };
  EXPECT_EQ(root->FindSignalByPath(up(rpm.Location1), up(rpm.Location2), up(rpm.Location3), "rPM"),
            &rpm);
  // One differing path part is enough to miss, even though the name and the other two parts fit.
  EXPECT_EQ(root->FindSignalByPath(rpm.Location1, rpm.Location2, "Other", "Rpm"), nullptr);
  EXPECT_EQ(root->FindSignalByFullName(up(rpm.FullPath()), "RPM"), &rpm);
  EXPECT_EQ(root->FindSignalByFullName(rpm.FullPath(), "Speed"), root->Signals[0].get());
  // The full-name look-up needs the whole joined path; its first part alone finds nothing.
  EXPECT_EQ(root->FindSignalByFullName(rpm.Location1, "Rpm"), nullptr);
  EXPECT_EQ(root->FindSignalByName("rpm"), nullptr);  // this one minds the case
}

// Edits the loaded structure in place, as the getters read it anew on each call. For alarms, -1
// stands for every case without a usable time: group absent, alarm disabled, impossible date or a
// number such as 3.
TEST_F(RecordingTest, AlarmAndLoggerTexts) {
  ASSERT_TRUE(Load(Simple(1)));
  TyvdRoot* root = Root();
  auto& s = root->FYVS->Structure();
  EXPECT_EQ(root->GetAlarmTime(1), -1);  // the fixture has no logger information
  // The year is held as an offset from 2000, so 24 gives 2024.
  s.lunvar_info.alarm_2 = Talarm_struct{0x0A, 0, 1, 24, 6, 15, 0, 13, 45, 30};
  EXPECT_EQ(root->GetAlarmTime(2), vcl::EncodeDateTime(2024, 6, 15, 13, 45, 30, 0));
  EXPECT_EQ(root->GetAlarmTime(3), -1);
  s.lunvar_info.alarm_2.enable = 0;
  EXPECT_EQ(root->GetAlarmTime(2), -1);
  s.lunvar_info.alarm_1 = Talarm_struct{0x0A, 0, 1, 24, 13, 40, 0, 25, 0, 0};  // impossible date
  EXPECT_EQ(root->GetAlarmTime(1), -1);
  // Month 13, day 40 and hour 25 are replaced by values in range, which makes the same alarm
  // readable again. 29 February is valid here because 2024 is a leap year.
  s.lunvar_info.alarm_1.month = 2;
  s.lunvar_info.alarm_1.day = 29;
  s.lunvar_info.alarm_1.hour = 0;
  EXPECT_EQ(root->GetAlarmTime(1), vcl::EncodeDateTime(2024, 2, 29, 0, 0, 0, 0));
  s.lunvar_info.alarm_1.tag = 0;  // group absent
  EXPECT_EQ(root->GetAlarmTime(1), -1);

  // A code past the known ones gives an empty text, not an error.
  const std::pair<int, const char*> modes[] = {
      {0, "Standard - All CAN Messages"}, {1, "Compressed Mode"}, {2, ""}};
  for (const auto& [m, text] : modes) {
    s.logger_hdr.logging_mode = static_cast<uint8_t>(m);
    EXPECT_EQ(root->GetLoggerModeText(), text) << m;
  }
  const std::pair<int, const char*> types[] = {{0, "Standard - Fast Sampling Rates Only"},
                                               {1, "Complex - Fast And Slow Sampling Rates"},
                                               {2, "Compact - Only Events And Trends In Area"},
                                               {3, ""}};
  for (const auto& [t, text] : types) {
    s.logger_hdr.logger_type = static_cast<uint8_t>(t);
    EXPECT_EQ(root->GetLoggerTypeText(), text) << t;
  }
}

// The first address seen goes into the signal's own DAQ entry. A different one appends an entry
// with the same identifier and handle, and an address already stored returns its existing index
// without adding anything.
TEST_F(RecordingTest, SourceAddressesFillTheEntryThenAddVariants) {
  ASSERT_TRUE(Load(TwoItems()));
  TyvdRoot* root = Root();
  TyvdDAQ& daq = *root->FDAQ;
  ASSERT_EQ(daq.Entries().size(), 2u);
  const TyvdSignal& speed = *root->Signals[0];
  ASSERT_GE(speed.DaqEntryIndex, 0);
  const int own = speed.DaqEntryIndex;
  const uint16_t id = daq.Entries()[static_cast<size_t>(own)].Identifier();
  // Message data starts at byte 6 of a slot. The value is read with its high byte first, so 11 00
  // 00 34 gives source address 0x34.
  const auto slot = [](uint8_t address) {
    TyvdSlot s{};
    uint8_t* d = s.bytes + 6;
    d[0] = 0x11;  // only the low byte of the 32-bit value counts
    d[3] = address;
    return s;
  };
  EXPECT_EQ(daq.AddSourceAddress(speed, slot(0x34)), own);
  EXPECT_EQ(daq.Entries()[static_cast<size_t>(own)].SourceAddress(), 0x34u);
  EXPECT_EQ(daq.AddSourceAddress(speed, slot(0x34)), own);
  EXPECT_EQ(daq.Entries().size(), 2u);
  EXPECT_EQ(daq.AddSourceAddress(speed, slot(0x56)), 2);
  ASSERT_EQ(daq.Entries().size(), 3u);
  EXPECT_EQ(daq.Entries()[2].Identifier(), id);
  EXPECT_EQ(daq.Entries()[2].SourceAddress(), 0x56u);
  EXPECT_EQ(daq.Entries()[2].Handle(), daq.Entries()[static_cast<size_t>(own)].Handle());
  EXPECT_EQ(daq.AddSourceAddress(speed, slot(0x56)), 2);
  EXPECT_EQ(daq.Entries().size(), 3u);
  // This signal has no list and was never set up, so it has no DAQ entry to fill or copy and the
  // result is -1.
  TyvdSignalCanMonitor stray(reader.get(), root, nullptr);
  EXPECT_EQ(daq.AddSourceAddress(stray, slot(1)), -1);
}

// Builds a version 3 table for one tab and keeps the events in the order given, so tests can pass
// unsorted times.
EventTable Events(uint16_t Tab, std::vector<std::pair<uint8_t, uint32_t>> NumberAndTime) {
  EventTable t{3, Tab, {}};
  for (const auto& [n, time] : NumberAndTime) {
    EventTable::Event e;
    e.number = n;
    e.time = time;
    t.events.push_back(e);
  }
  return t;
}

std::vector<uint32_t> Times(const TyvdEventTable& T) {
  std::vector<uint32_t> out;
  for (const auto& e : T.Events) out.push_back(e.TimeStamp);
  return out;
}

// The base is the smaller of the tab's data start and the limit, and earlier events are held at 0.
// Tab 0 uses min(1000, 3000) = 1000, so 500 becomes 0 and 2500 becomes 1500; tab 1 uses min(5000,
// 3000) = 3000, so 6000 becomes 3000.
TEST_F(RecordingTest, EventTimesAreRebasedOnceToTheEarlierOfDataStartAndLimit) {
  Recording r;
  r.tabs = {TabOf(1, 0x0101, 1000), TabOf(1, 0x0101, 5000)};
  r.events = {Events(0, {{1, 500}, {1, 1500}, {1, 2500}}), Events(1, {{1, 2000}, {1, 6000}})};
  ASSERT_TRUE(Load(r)) << (errors.empty() ? "" : errors.front());
  TyvdRoot* root = Root();
  ASSERT_EQ(root->Tabs.size(), 2u);
  EXPECT_EQ(root->GetTabDataStart(0), 1000u);
  EXPECT_EQ(root->GetTabDataStart(1), 5000u);
  // A tab index past the last one gives 0.
  EXPECT_EQ(root->GetTabDataStart(2), 0u);
  auto& ev = *root->FEvents;
  ev.RebaseEventTimes(3000);
  EXPECT_EQ(Times(*ev.Tables[0]), (std::vector<uint32_t>{0, 500, 1500}));
  EXPECT_EQ(Times(*ev.Tables[1]), (std::vector<uint32_t>{0, 3000}));
  ev.RebaseEventTimes(0);
  EXPECT_EQ(Times(*ev.Tables[1]), (std::vector<uint32_t>{0, 3000}));
}

// The result is the number of events moved. Splitting at 250 leaves 100 and 200 in tab 0 and moves
// 400 and 300 to a new tab 1, so the former tab 1 must become tab 2 to stay with its data.
TEST_F(RecordingTest, SplittingATabMovesLaterEventsIntoANewTableLatestFirst) {
  Recording r = Simple(1);
  r.events = {Events(0, {{1, 100}, {2, 300}, {1, 200}, {1, 400}}), Events(1, {{1, 50}})};
  ASSERT_TRUE(Load(r));
  auto& ev = *Root()->FEvents;
  EXPECT_EQ(ev.SplitTab(0, 250), 2);
  ASSERT_EQ(ev.Tables.size(), 3u);
  EXPECT_EQ(ev.Tables[0]->TabNumber, 0);
  EXPECT_EQ(Times(*ev.Tables[0]), (std::vector<uint32_t>{100, 200}));
  EXPECT_EQ(ev.Tables[1]->TabNumber, 1);
  EXPECT_EQ(ev.Tables[1]->Version, 3);
  EXPECT_EQ(Times(*ev.Tables[1]), (std::vector<uint32_t>{400, 300}));
  EXPECT_EQ(ev.Tables[1]->Events[1].Number, 2);
  EXPECT_EQ(ev.Tables[2]->TabNumber, 2);
  EXPECT_EQ(ev.FindTableOfTab(1), ev.Tables[1].get());
  // Nothing after the time: only the later tabs move up.
  EXPECT_EQ(ev.SplitTab(0, 1000), 0);
  // No table is made for the new tab 1, so the numbers now run 0, 2, 3 and a table's index no
  // longer equals its tab number.
  EXPECT_EQ(ev.Tables.size(), 3u);
  EXPECT_EQ(ev.Tables[1]->TabNumber, 2);
  EXPECT_EQ(ev.Tables[2]->TabNumber, 3);
}

TEST_F(RecordingTest, EventReadersDrawAPulsePerKnownEvent) {
  Recording r = Simple(1);
  r.startTriggerEvents = {1, 0};  // events numbered 1 and 2
  // Tab 0 starts at tick 1000: event 1 at 2.0 s, an unknown event 9, event 2 at the tab start.
  r.events = {Events(0, {{1, 3000}, {9, 2000}, {2, 1000}})};
  ASSERT_TRUE(Load(r));
  TyvdRoot* root = Root();
  ASSERT_EQ(root->Tabs[0].FirstTimeStamp, 1000u);
  TyvdEventTable& t = *root->FEvents->Tables[0];
  // TimeResolution is shared outside this test, so its value is kept here and put back at the end.
  const uint8_t resolution = TimeResolution;
  TimeResolution = 0;
  t.BuildEventReaders(*root, -1);
  ASSERT_EQ(t.EventReaders.size(), 2u);
  EXPECT_EQ(t.EventReaders[0]->Name, "Event");
  // The size check returns from the lambda on a mismatch, before the loop could index past the
  // shorter vector.
  const auto near = [](const std::vector<double>& got, const std::vector<double>& want) {
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], want[i], 1e-12) << i;
  };
  // Event 1 lies at (3000 - 1000) / 1000 = 2.0 s. With width -1 the curve is a spike, zero one
  // resolution step of 0.001 s before and after it, behind a leading point at 0.
  near(t.EventReaders[0]->X, {0, 1.999, 2.0, 2.001});
  near(t.EventReaders[0]->Y, {0, 0, 1, 0});
  near(t.EventReaders[1]->X, {0, -0.001, 0, 0.001});
  root->FEvents->BuildAllEventReaders(500);
  ASSERT_EQ(t.EventReaders.size(), 2u);
  // A width of 500 ms drops the point before the pulse and ends it at 2.0 + 0.5 = 2.5 s.
  near(t.EventReaders[0]->X, {0, 2.0, 2.5});
  near(t.EventReaders[0]->Y, {0, 1, 0});
  t.BuildEventReaders(*root, 0);  // a zero width still falls back after one resolution step
  near(t.EventReaders[1]->X, {0, 0, 0.001});
  TimeResolution = resolution;
}

// The list holds bare file names and includes the root's own file. The .txt file has matching
// content but is left out for its extension.
TEST_F(RecordingTest, FilesOfTheSameStructureAreListed) {
  Recording a = Simple(1);
  ASSERT_TRUE(Load(a, "a.yvd"));
  TyvdRoot* root = Root();
  WriteFile(dir + "/b.yvd", Simple(2));   // same structure, small: loaded to compare
  WriteFile(dir + "/c.yvd", TwoItems());  // another structure
  const std::string head = VehicleStructure(a);
  WriteAll(dir + "/d.yvd", head.substr(0, head.size() - 1));     // shorter than the structure
  WriteAll(dir + "/e.yvd", head + std::string(131072, '\x55'));  // large: the header decides
  WriteFile(dir + "/f.txt", a);
  const auto same = reader->ListFilesWithSameStructure(root);
  EXPECT_EQ(same, (std::vector<std::string>{"a.yvd", "b.yvd", "e.yvd"}));
  // Only a.yvd and b.yvd stay loaded; e.yvd was matched without being added to the reader.
  EXPECT_EQ(reader->GetFileCount(), 2);
  EXPECT_NE(reader->FindFile(dir + "/b.yvd"), nullptr);
  EXPECT_TRUE(reader->ListFilesWithSameStructure(nullptr).empty());
}

}  // namespace
}  // namespace yvdtest
