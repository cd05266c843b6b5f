// Structure, root and reader members: lookup tables, bus flags and the virtual module, exact
// broadcast look-ups, GPS and point queries over the statistics, the CAN-identifier map, DBC
// signals, multiplexor links, source-address siblings, note listings with their events, and the
// reader's selection, cache size, formats and time-stamp hook.
#include <cstring>

#include "YvdTestSupport.h"
#include "vcl/IniFiles.h"
#include "viewer/recording/CUnitYVDFormat.h"

namespace yvdtest {
namespace {

// A GPS signal as the GPS kind makes it: only what the queries look at.
class GpsSignal : public TyvdSignal {
 public:
  // Sets the handle by hand, because the empty Setup below attaches no item that could supply one.
  GpsSignal(TYVDReader* Reader, TyvdRoot* Root, TyvdGpsValue Value, uint16_t ItemHandle)
      : TyvdSignal(Reader, Root), FValue(Value) {
    SetItemHandle(ItemHandle);
  }
  void Setup(int, int) override {}
  bool IsGps() const override { return true; }
  TyvdGpsValue GetGpsValue() const override { return FValue; }

 private:
  TyvdGpsValue FValue;
};

// Builds a one-tab recording whose items carry handles 1 to Count but share the handle 0x0101, so
// each slot of that handle counts for all of them. Tests rely on this to tell item handles from
// the shared one.
Recording Items(int Count) {
  Recording r = Simple(1);
  r.items.clear();
  for (int i = 0; i < Count; ++i)
    r.items.push_back(
        Item{static_cast<uint16_t>(i + 1), 0x0101, "Item" + std::to_string(i), 0, 16, 0, true});
  return r;
}

TEST_F(RecordingTest, StructureLookupTablesBusFlagsAndVirtualModule) {
  ASSERT_TRUE(Load(Simple(1)));
  TyvdYVS& yvs = *Root()->FYVS;
  auto& tables = yvs.Structure().lunvar_info.tables;
  // The size is fixed before any address is taken; growing the tables later could move them and
  // break the pointer comparisons.
  tables.resize(2);
  tables[0].table_number = 3;
  tables[1].table_number = 7;
  EXPECT_EQ(yvs.FindLookupTable(7), &tables[1]);
  EXPECT_EQ(yvs.FindLookupTable(3), &tables[0]);
  EXPECT_EQ(yvs.FindLookupTable(4), nullptr);
  // An entry really carries number 0 here, so a plain comparison would find it; the look-up has to
  // refuse 0 itself.
  tables[0].table_number = 0;
  EXPECT_EQ(yvs.FindLookupTable(0), nullptr);  // 0 is no table

  auto& buses = yvs.Structure().bus_hdr.buses;
  ASSERT_EQ(buses.size(), 1u);
  const uint8_t number = buses[0].bus_number;
  EXPECT_FALSE(yvs.IsBusFlagSet(number));
  buses[0].can_c2_byte = 1;
  EXPECT_TRUE(yvs.IsBusFlagSet(number));
  // A value of 2 must read as not set, so a mere test for non-zero would fail here.
  buses[0].can_c2_byte = 2;
  EXPECT_FALSE(yvs.IsBusFlagSet(number));
  // The flag is set again first, so that the next false can only come from the unknown bus number.
  buses[0].can_c2_byte = 1;
  EXPECT_FALSE(yvs.IsBusFlagSet(static_cast<uint8_t>(number + 1)));  // no such bus

  // The virtual module is appended once; the signals' items stay where they were.
  const TyvdSignal& speed = *Root()->Signals[0];
  // Signals hold a raw pointer to their item. It is noted before the module is appended, because
  // an append that moved the items would leave every such pointer dangling.
  const Tcore_daq_item_struct* item = speed.Item;
  const size_t modules = yvs.Structure().modules.size();
  Tmodule_struct& v = yvs.GetVirtualModule();
  EXPECT_EQ(v.module_byte, 0xE0);
  EXPECT_EQ(FixedTextToString(v.name), "Virtual");
  EXPECT_TRUE(v.can_monitor.messages.empty());
  EXPECT_EQ(yvs.Structure().modules.size(), modules + 1);
  // A second call returns the same object and leaves the module count alone, so callers may ask
  // for it repeatedly.
  EXPECT_EQ(&yvs.GetVirtualModule(), &v);
  EXPECT_EQ(yvs.Structure().modules.size(), modules + 1);
  EXPECT_EQ(speed.Item, item);
  EXPECT_EQ(item->handle, 1);
}

TEST_F(RecordingTest, BroadcastItemsAreFoundOnExactlyTheirBus) {
  Recording r = Simple(1);
  // Identifier 0x123 is listed on bus 0 and on bus 2, so the right index depends on both values; a
  // match by identifier alone would return 0 for bus 2 instead of 1.
  r.broadcast = {{4, {{0x123, 2049, 0}, {0x123, 2050, 2}, {0x1FFFFFFF, 2051, 2}}, true}};
  ASSERT_TRUE(Load(r));
  const TyvdBroadcastTable& t = *Root()->FBroadcast->Tables[0];
  struct Case {
    uint32_t id;
    uint8_t bus;
    int index;
  } cases[] = {{0x123, 0, 0},         {0x123, 2, 1},      {0x123, 1, -1},
               {0x123, yvdbtDBC, -1}, {0x1FFFFFFF, 2, 2}, {0x124, 0, -1}};
  for (const Case& c : cases) {
    EXPECT_EQ(t.FindItemSwapped(c.id, c.bus), c.index) << c.id << " " << int(c.bus);
    // FindItem takes the identifier with its bytes reversed, 0x123 as 0x23010000, while
    // FindItemSwapped takes it as listed. Both must agree on the index, with -1 for no match. The
    // bus is cast to int because a uint8_t would be printed as a character.
    EXPECT_EQ(t.FindItem(__builtin_bswap32(c.id), c.bus), c.index) << c.id << " " << int(c.bus);
  }
  // Any bus matches for DBC signals only in the message search.
  EXPECT_EQ(t.FindMessage(0x123, yvdbtDBC, false), &t.Items[0]);
}

TEST_F(RecordingTest, GpsAndPointQueriesOverTheStatistics) {
  ASSERT_TRUE(Load(Items(2)));
  TyvdRoot* root = Root();
  ASSERT_EQ(root->Tabs.size(), 1u);
  EXPECT_EQ(root->FindGpsPositionSignal(), nullptr);
  EXPECT_FALSE(root->HasGpsData(0));
  // Item0 and Item1 share handle 0x0101: 35 points each in tab 0.
  ASSERT_EQ(root->Signals[0]->TabInfo[0].PointCount, 35u);
  EXPECT_TRUE(root->HasDataForHandles(0, 35, {1}));
  // Point counts are not added up: the two handles have 35 each, and a sum of 70 would pass the
  // limit of 36.
  EXPECT_FALSE(root->HasDataForHandles(0, 36, {1, 2}));
  // One matching handle is enough; the unknown handle 9 does not spoil the result.
  EXPECT_TRUE(root->HasDataForHandles(0, -1, {9, 2}));
  EXPECT_FALSE(root->HasDataForHandles(1, -1, {1, 2}));  // no statistics for tab 1
  EXPECT_FALSE(root->HasDataForHandles(0, 0, {9}));      // no signal of that handle
  EXPECT_FALSE(root->TabHasTooFewPoints(0, 35));
  // The limit itself is enough: 35 points satisfy 35 but not 36. Here too the two signals' counts
  // are not summed.
  EXPECT_TRUE(root->TabHasTooFewPoints(0, 36));
  EXPECT_FALSE(root->TabHasTooFewPoints(0, 0));

  auto position = std::make_unique<GpsSignal>(reader.get(), root, yvdgvLatLng, 0);
  auto speed = std::make_unique<GpsSignal>(reader.get(), root, yvdgvSpeedOverGround, 7);
  // The plain pointer is kept because ownership moves into the root's list below; the object
  // itself stays where it is.
  GpsSignal* pos = position.get();
  position->TabInfo.assign(1, {});
  speed->TabInfo.assign(1, {});
  speed->TabInfo[0].PointCount = 1000;
  root->Signals.push_back(std::move(position));
  root->Signals.push_back(std::move(speed));
  EXPECT_EQ(root->FindGpsPositionSignal(), pos);
  // The speed signal already has 1000 points, yet the answer is false: only the position signal's
  // own count matters, and it is still 0.
  EXPECT_FALSE(root->HasGpsData(0));
  pos->TabInfo[0].PointCount = 1;
  EXPECT_TRUE(root->HasGpsData(0));
  EXPECT_FALSE(root->HasGpsData(1));
  // The position signal never counts as data of a handle; GPS signals never count as points.
  EXPECT_FALSE(root->HasDataForHandles(0, 0, {0}));
  EXPECT_TRUE(root->HasDataForHandles(0, 1000, {7}));
  // The speed signal's 1000 points are left out, so the best count is still 35 and a limit of 36
  // is not reached.
  EXPECT_TRUE(root->TabHasTooFewPoints(0, 36));

  // Only a GPS signal whose value is yvdgvLatLng qualifies. Another GPS value, an ordinary signal
  // and a null pointer all give false, so callers need no null check.
  EXPECT_TRUE(TYVDReader::IsGpsPositionSignal(pos));
  EXPECT_FALSE(TYVDReader::IsGpsPositionSignal(root->Signals.back().get()));
  EXPECT_FALSE(TYVDReader::IsGpsPositionSignal(root->Signals[0].get()));
  EXPECT_FALSE(TYVDReader::IsGpsPositionSignal(nullptr));
}

TEST_F(RecordingTest, CanIdentifierMapAndDbcSignals) {
  ASSERT_TRUE(Load(Items(2)));
  TyvdRoot* root = Root();
  root->AddCanIdMapping(0x0900, 0x18FEF100, 1);
  root->AddCanIdMapping(0x0901, 0x123, 1);
  root->AddCanIdMapping(0x0902, 0x123, 2);
  root->AddCanIdMapping(0x0900, 0x7FF, 3);  // already mapped: ignored
  root->AddCanIdMapping(0x0903, 0x123, 1);  // a second handle of that identifier on bus 1
  // Five calls leave four entries, since the repeated handle 0x0900 keeps its first identifier.
  // The search for 0x7FF on bus 3 below confirms that the dropped call left no trace.
  EXPECT_EQ(root->CanIdMap().size(), 4u);
  struct Case {
    uint32_t id;
    uint8_t bus;
    bool found;
    uint16_t handle;
  } cases[] = {{0x18FEF100, 1, true, 0x0900},
               {0x123, 2, true, 0x0902},
               {0x123, 1, true, 0x0901},
               {0x7FF, 3, false, 0},
               {0x123, 3, false, 0}};
  for (const Case& c : cases) {
    uint16_t h = 0;
    EXPECT_EQ(root->FindHandleOfCanId(c.id, c.bus, h), c.found) << c.id;
    // The handle is compared only after a hit; for a miss the test asks nothing about the output
    // argument.
    if (c.found) EXPECT_EQ(h, c.handle) << c.id;
  }
  EXPECT_TRUE(root->HasCanIdMapping(0x0901));
  EXPECT_FALSE(root->HasCanIdMapping(0x0904));
  EXPECT_EQ(root->GetCanIdOfHandle(0x0900), 0x18FEF100u);
  EXPECT_EQ(root->GetCanIdOfHandle(0x0903), 0x123u);
  // A handle without a mapping yields 0, so HasCanIdMapping is the clear way to ask whether one
  // exists.
  EXPECT_EQ(root->GetCanIdOfHandle(0x0904), 0u);

  TyvdSignal& second = *root->Signals[1];
  EXPECT_EQ(root->FindDbcSignal(2, second.BusNumber), nullptr);  // not on the DBC bus
  // The look-up needs the item handle, the bus number and the DBC bus type together; the checks
  // around this line let each of them fail in turn.
  second.BusType = yvdbtDBC;
  EXPECT_EQ(root->FindDbcSignal(2, second.BusNumber), &second);
  EXPECT_EQ(root->FindDbcSignal(2, static_cast<uint8_t>(second.BusNumber + 1)), nullptr);
  EXPECT_EQ(root->FindDbcSignal(1, second.BusNumber), nullptr);
}

TEST_F(RecordingTest, MultiplexedSignalsAreLinkedToTheirHandlesMultiplexor) {
  ASSERT_TRUE(Load(Items(4)));
  TyvdRoot* root = Root();
  auto& messages = root->FYVS->Structure().modules[0].can_monitor.messages;
  ASSERT_EQ(messages.size(), 4u);
  // The high bit marks a multiplexed item and wins over the low bit: 0x81 is linked to a
  // multiplexor and does not serve as one for 0x80.
  const uint8_t bytes[] = {0x81, 1, 0x80, 0};  // multiplexed, multiplexor, multiplexed, plain
  for (size_t i = 0; i < 4; ++i) messages[i].items[0].multiplex = bytes[i];
  // The bytes were changed after loading, so the links must be made again. Each item sits in its
  // own message, so the link can only come from the shared handle.
  root->LinkMultiplexedSignals();
  EXPECT_EQ(root->Signals[0]->GetMultiplexor(), root->Signals[1].get());
  EXPECT_EQ(root->Signals[2]->GetMultiplexor(), root->Signals[1].get());
  EXPECT_EQ(root->Signals[1]->GetMultiplexor(), nullptr);
  EXPECT_EQ(root->Signals[3]->GetMultiplexor(), nullptr);
}

TEST_F(RecordingTest, AddressedMonitorItemsGetASiblingPerSourceAddress) {
  ASSERT_TRUE(Load(Items(2)));
  TyvdRoot* root = Root();
  EXPECT_EQ(root->Signals[0]->Name, "Item0");  // no variants: no suffix
  TyvdDAQ& daq = *root->FDAQ;
  // Puts the address at byte 9 of the slot, which is byte 3 after the six leading bytes; the rest
  // stays zero.
  const auto slot = [](uint8_t address) {
    TyvdSlot s{};
    s.bytes[6 + 3] = address;
    return s;
  };
  daq.AddSourceAddress(*root->Signals[0], slot(0x11));
  daq.AddSourceAddress(*root->Signals[0], slot(0x2A));
  // Read before the signals are rebuilt, because the sibling takes the next free number, highest +
  // 1.
  const uint16_t highest = daq.GetHighestId();
  // Replaces the whole signal set, so pointers to earlier signals must not be used afterwards. The
  // first address goes to the existing item and the second adds a sibling: two items and two
  // addresses give three signals, not four.
  root->CreateSignals();
  ASSERT_EQ(root->Signals.size(), 3u);
  const TyvdSignal& own = *root->Signals[0];
  const TyvdSignal& sibling = *root->Signals[1];
  EXPECT_EQ(own.Name, "Item0 [SA11]");
  EXPECT_EQ(sibling.Name, "Item0 [SA2A]");
  // Item1 shares the handle but had no address recorded, so its name gets no suffix.
  EXPECT_EQ(root->Signals[2]->Name, "Item1");
  EXPECT_EQ(sibling.GetItemHandle(), highest + 1);
  EXPECT_EQ(sibling.DaqEntryIndex, 2);
  EXPECT_EQ(sibling.GetHandle(), own.GetHandle());
  EXPECT_EQ(sibling.Location2, own.Location2);
  // Both are registered under the handle, and nothing of the first signal set is left there.
  const auto& listed = daq.HandleSignals[own.GetHandle()];
  EXPECT_EQ(listed, (std::vector<TyvdSignal*>{root->Signals[0].get(), root->Signals[1].get(),
                                              root->Signals[2].get()}));
}

TEST_F(RecordingTest, NotesOfATabAreListedAndEachFiresTheNoteEvent) {
  ASSERT_TRUE(Load(Simple()));
  TyvdSignal* s = Root()->Signals[0].get();
  std::vector<std::string> fired;
  reader->OnYvdNoteRead = [&](TyvdSignal* sig, uint16_t tab, double time, const std::string& note) {
    fired.push_back((sig == s ? "" : "?") + std::to_string(tab) + "@" +
                    vcl::FormatFloat("0.000", time) + ":" + note);
  };
  // The carriage return and the equals sign would upset a plain key=value line, so this text shows
  // that notes survive storage unchanged.
  s->WriteNote(0, "first\r=", 1.25);
  s->WriteNote(0, "second", 12.5);
  s->WriteNote(1, "other tab", 3);
  EXPECT_EQ(fired,
            (std::vector<std::string>{"0@1.250:first\r=", "0@12.500:second", "1@3.000:other tab"}));
  // Keys the listing skips or reads as time 0.
  const std::string section = s->NoteSection(0);
  Root()->Notes->WriteString(section, "ItemName", "Speed");
  // A time of -1 is skipped while -0.5 below is kept. With ItemName skipped as well, two of the
  // four raw keys join the two written notes, giving four.
  Root()->Notes->WriteString(section, "Time: -0001.000 sec", "before");
  Root()->Notes->WriteString(section, "Time: -0000.500 sec", "just after");
  Root()->Notes->WriteString(section, "Time: abcdefghi sec", "no number");
  const auto notes = Root()->ListNotes(*s, 0);
  ASSERT_EQ(notes.size(), 4u);
  EXPECT_EQ(notes[0].Time, 1.25);
  EXPECT_EQ(notes[0].Text, "first\r=");
  EXPECT_EQ(notes[1].Time, 12.5);
  // The list follows the order of the section, not of time: -0.5 comes after 12.5.
  EXPECT_EQ(notes[2].Time, -0.5);
  EXPECT_EQ(notes[3].Time, 0);
  EXPECT_EQ(notes[3].Text, "no number");
  // WriteNote has already fired events, so the record is emptied to count only those of ReadNotes.
  fired.clear();
  EXPECT_EQ(s->ReadNotes(0), 4);
  EXPECT_EQ(fired, (std::vector<std::string>{"0@1.250:first\r=", "0@12.500:second",
                                             "0@-0.500:just after", "0@0.000:no number"}));
  EXPECT_TRUE(Root()->ListNotes(*s, 5).empty());
}

TEST_F(RecordingTest, ReaderSelectionFormatsAndGpsSettings) {
  ASSERT_TRUE(Load(Simple(), "a.yvd"));
  ASSERT_TRUE(Load(Simple(), "b.yvd"));
  EXPECT_FALSE(reader->AnySelected());
  reader->SelectAll(true);
  EXPECT_TRUE(reader->AnySelected());
  EXPECT_TRUE(reader->GetFile(0)->Selected && reader->GetFile(1)->Selected);
  EXPECT_TRUE(reader->GetFile(1)->Signals[0]->Selected);
  // Deselecting one of two files leaves the other selected, so AnySelected must stay true.
  reader->GetFile(0)->SetSelected(false);
  EXPECT_TRUE(reader->AnySelected());
  reader->SelectAll(false);
  EXPECT_FALSE(reader->AnySelected());

  const vcl::TFormatSettings& f = reader->GetFormatSettings();
  EXPECT_EQ(f.DecimalSeparator, '.');
  EXPECT_EQ(f.DateSeparator, ':');
  EXPECT_EQ(f.TimeSeparator, ':');
  EXPECT_EQ(f.ShortDateFormat, "DD:MM:YYYY");
  EXPECT_EQ(f.LongDateFormat, "DD:MM:YYYY");
  EXPECT_EQ(f.ShortTimeFormat, "HH:MM:SS");
  EXPECT_EQ(f.LongTimeFormat, "HH:MM:SS");

  EXPECT_EQ(reader->AllowedGpsData.size(), 15u);
  EXPECT_EQ(reader->AllowedGpsData.count(yvdgvLatLng), 1u);
  EXPECT_EQ(reader->AllowedGpsData.count(yvdgvDateTime), 0u);
  EXPECT_FALSE(reader->AutoIncludeVirtualTriggerChannels);
  // Set before loading, because a file receives the reader's set when it is opened.
  reader->AllowedGpsData = {yvdgvAltitude};
  ASSERT_TRUE(Load(Simple(), "c.yvd"));
  EXPECT_EQ(reader->FindFile(path)->AllowedGps, TyvdGpsValueSet{yvdgvAltitude});
}

TEST_F(RecordingTest, CacheSizeResizesEveryRootAndKeepsItsPosition) {
  ASSERT_TRUE(Load(Simple(3)));
  TyvdRoot* root = Root();
  const std::string bytes = ReadAll(root->WorkingFileName);
  std::string got(100, 0);
  ASSERT_EQ(reader->ReadAt(root, got.data(), 100, 700), 100);
  EXPECT_EQ(reader->GetCacheSize(), 5120u);
  // A cache of 7 bytes is smaller than the 50-byte read, so one read has to span several fills.
  for (uint32_t size : {7u, 5120u, 64u}) {
    reader->SetCacheSize(size);
    EXPECT_EQ(reader->GetCacheSize(), size);
    EXPECT_EQ(root->ReadCursor.Cache.size(), size);
    const int64_t at = reader->Position(root);
    std::string next(50, 0);
    ASSERT_EQ(reader->Read(root, next.data(), 50), 50) << size;
    EXPECT_EQ(next, bytes.substr(static_cast<size_t>(at), 50)) << size;
  }
  // The loop takes its position after each resize and so would miss a shift caused by the resize.
  // This sum catches it: 700 + 100 + 3 * 50 = 950.
  EXPECT_EQ(reader->Position(root), 700 + 100 + 150);
}

TEST_F(RecordingTest, TimeStampHookReplacesTheByteSwap) {
  ASSERT_TRUE(Load(Simple(2), "plain.yvd"));
  const uint32_t plainFirst = Root()->Tabs[0].FirstTimeStamp;
  const uint32_t plainLast = Root()->Signals[0]->TabInfo[0].LastTime;
  EXPECT_EQ(plainFirst, 1000u);
  // A logger whose stamps count in half ticks.
  reader->TimeStampHook = [](uint8_t* p) {
    const uint32_t v = yvd::BE32(p) / 2;
    std::memcpy(p, &v, 4);
  };
  reader->CloseAll();
  ASSERT_TRUE(Load(Simple(2), "halved.yvd"));
  EXPECT_EQ(Root()->Tabs[0].FirstTimeStamp, plainFirst / 2);
  EXPECT_EQ(Root()->Signals[0]->TabInfo[0].LastTime, plainLast / 2);
  // Without a hook the plain swap returns: 00 00 01 02 becomes 02 01 00 00, which reads as 0x0102
  // in little-endian order.
  reader->TimeStampHook = nullptr;
  uint8_t stamp[4] = {0, 0, 1, 2};
  reader->ConvertTimeStamp(stamp);
  EXPECT_EQ(yvd::LE32(stamp), 0x0102u);
}

TEST_F(RecordingTest, SignalFilterKeepsAllowedBussesAndUnregistersTheRest) {
  // An empty list allows everything, and a signal must pass both lists: the last case allows its
  // bus but not its type, so none of the three is kept.
  struct Case {
    std::vector<uint8_t> busses, types;
    size_t kept;
  } cases[] = {
      {{}, {}, 3}, {{yvdbtCAN0}, {}, 3}, {{yvdbtCAN1, yvdbtGps}, {}, 0}, {{yvdbtCAN0}, {200}, 0}};
  int n = 0;
  for (const Case& c : cases) {
    // The lists must be set before loading, since the filter is applied while the file is opened.
    reader->AllowedBusses = c.busses;
    reader->AllowedTypes = c.types;
    ASSERT_TRUE(Load(Items(3), "f" + std::to_string(n++) + ".yvd"));
    const TyvdRoot* root = reader->FindFile(path);
    EXPECT_EQ(root->Signals.size(), c.kept) << n;
    // The handle lookup holds exactly the signals kept.
    EXPECT_EQ(root->FDAQ->HandleSignals[0x0101].size(), c.kept) << n;
    reader->CloseAll();
  }
}

TEST_F(RecordingTest, OpenAndCloseFireTheirEventsOnceEachInOrder) {
  std::vector<std::string> order;
  reader->OnYvdCopyInfo = [&](int8_t p, const std::string& t) {
    order.push_back("copy " + std::to_string(p) + " " + t);
  };
  reader->OnYvdIndexingStart = [&](TyvdRoot*, const std::string& t) {
    order.push_back("start " + t);
  };
  reader->OnYvdIndexing = [&] {
    // Folds a run of block events into one entry. Reading the last entry needs a non-empty list,
    // which the start event before each pass guarantees.
    if (order.back() != "block") order.push_back("block");
  };
  int blocks = 0;
  // A copy is taken because the handler is replaced next; calling it through the reader would make
  // the new handler call itself without end.
  const auto counting = reader->OnYvdIndexing;
  reader->OnYvdIndexing = [&, counting] {
    ++blocks;
    counting();
  };
  reader->OnYvdIndexingEnd = [&] { order.push_back("end"); };
  reader->OnBeforeRemoveYVD = [&](TyvdRoot* r) { order.push_back("remove " + r->ShortName); };
  ASSERT_TRUE(Load(Simple(3)));
  EXPECT_EQ(blocks, 6);  // three blocks in each of the two passes
  // Closing must come before the comparison, as it fires the final remove event, at which point
  // the root's name is still readable.
  reader->CloseAll();
  EXPECT_EQ(order, (std::vector<std::string>{"copy 0 Making working copy...", "copy 100 ",
                                             "copy -1 ", "start Indexing rec.yvd...", "block",
                                             "end", "start Initializing rec.yvd...", "block", "end",
                                             "remove rec.yvd"}));
}

}  // namespace
}  // namespace yvdtest
