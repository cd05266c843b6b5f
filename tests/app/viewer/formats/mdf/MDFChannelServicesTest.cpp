// Record search, cursor values, value kinds, selection, comparisons and notes of MDF channels.
#include <cmath>
#include <fstream>
#include <sstream>

#include "MdfTestSupport.h"

using namespace mdffx;

namespace {

// Data group of one group with times Times and a 16-bit value channel "v" (value 10 * i).
DataGroup TimedDataGroup(const std::vector<double>& Times, const std::string& Name = "v",
                         double Rate = 0.01) {
  // Ten bytes a record: the time as a double in bytes 0 to 7, then "v" at bit 64 in bytes 8 and 9.
  // TimedGroup puts the time channel first, so the tests below reach time as Channels[0] and "v"
  // as Channels[1].
  Group g = TimedGroup(10, Times, Rate);
  Channel v;
  v.Name = Name;
  v.StartBit = 64;
  v.Bits = 16;
  v.DataType = 0;
  v.Rate = Rate;
  g.Channels.push_back(v);
  for (size_t i = 0; i < g.Records.size(); ++i) PutInt(g.Records[i], 64, 16, 10 * i);
  DataGroup dg;
  dg.Groups.push_back(g);
  return dg;
}

File TimedFile(const std::vector<double>& Times) {
  File f;
  f.DataGroups.push_back(TimedDataGroup(Times));
  return f;
}

// Reads in binary so that line ends are compared as stored. A file that can't be opened gives an
// empty string.
std::string ReadText(const std::string& Path) {
  std::ifstream in(Path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

TEST_F(MdfTest, FindRecordByTime) {
  TmdfRoot* root = Load(TimedFile({0, 1, 2, 3}));
  ASSERT_NE(root, nullptr);
  TmdfCG* g = root->DataGroups[0]->Groups[0].get();
  // Between two records the answer depends on the hint: from record 0, time 2.4 gives the later
  // record 3, but from record 3, time 0.5 gives the earlier record 0. Times before the first or
  // after the last record give that record, and hints outside the records are accepted.
  struct {
    int64_t Hint;
    double Time;
    uint32_t Expected;
  } cases[] = {{0, 2.4, 3},  {0, 2, 2},  {0, 3, 3}, {3, 0.5, 0}, {-5, 1, 1},
               {99, 1.5, 2}, {0, -1, 0}, {0, 9, 3}, {2, 2, 2}};
  for (auto& c : cases)
    EXPECT_EQ(Reader.FindRecordByTime(g, c.Hint, c.Time), c.Expected)
        << "hint " << c.Hint << " time " << c.Time;
}

TEST_F(MdfTest, FindRecordByTimeWithoutTimeChannelReturnsClampedHint) {
  File f = TimedFile({0, 1, 2});
  // Takes out only the channel description; the records keep their ten bytes, so the start bit of
  // "v" still holds.
  f.DataGroups[0].Groups[0].Channels.erase(f.DataGroups[0].Groups[0].Channels.begin());
  TmdfRoot* root = Load(f);
  ASSERT_NE(root, nullptr);
  TmdfCG* g = root->DataGroups[0]->Groups[0].get();
  EXPECT_TRUE(Has(Warnings, "Channel group block: Channel group does not have a time channel."));
  EXPECT_EQ(Reader.FindRecordByTime(g, 7, 0.0), 2u);
  EXPECT_DOUBLE_EQ(g->SamplingRate, 0.01);
  // The end is the record count times the rate, 0.03 for three records. A virtual time channel
  // ends instead at the time of its last record.
  EXPECT_DOUBLE_EQ(g->EndTime, 3 * 0.01);
}

TEST_F(MdfTest, VirtualTimeChannel) {
  // The stored times are all zero, so each non-zero time expected below has to come from record
  // index times rate: record 3 at 0.5 s gives the end time 1.5.
  File f = TimedFile({0, 0, 0, 0});
  auto& t = f.DataGroups[0].Groups[0].Channels[0];
  t.Bits = 0;
  t.Rate = 0.5;
  TmdfRoot* root = Load(f);
  ASSERT_NE(root, nullptr);
  TmdfCG* g = root->DataGroups[0]->Groups[0].get();
  EXPECT_EQ(g->TimeChannel->DataType, 0);
  EXPECT_EQ(g->TimeChannel->GetDataTypeText(), "Unknown");
  EXPECT_DOUBLE_EQ(g->EndTime, 1.5);
  EXPECT_EQ(Reader.FindRecordByTime(g, 0, 1.0), 2u);
  // Without a buffer the virtual channel has no value; with one it is index times rate.
  EXPECT_FALSE(g->TimeChannel->SeekRecord(1) && g->TimeChannel->ReadValue(false));
  TmdfBufferValues buffer(2, 0, 3);
  g->TimeChannel->SetBuffer(&buffer);
  ASSERT_TRUE(g->TimeChannel->SeekRecord(3) && g->TimeChannel->ReadValue(false));
  // Detaches the local buffer, since the channel lives on in Reader after the buffer is gone.
  g->TimeChannel->SetBuffer(nullptr);
  EXPECT_DOUBLE_EQ(buffer.GetDoubleValue(0), 1.5);
}

TEST_F(MdfTest, CursorValues) {
  File f = TimedFile({0, 1, 2, 3});
  Conversion lin;
  lin.Type = 0;
  lin.Params = {1, 2};
  f.DataGroups[0].Groups[0].Channels[1].Conv = lin;
  f.DataGroups[0].Groups[0].Channels[1].Rate = 0;
  TmdfRoot* root = Load(f);
  ASSERT_NE(root, nullptr);
  TmdfCN* v = root->FindSignalByName("v");
  v->CursorTime = 2.2;
  v->ReadValueAtCursor(true);
  EXPECT_DOUBLE_EQ(v->SamplingRate, 0.001);
  // Record 3 holds raw 30, and the conversion {1, 2} makes it 1 + 2 * 30 = 61. Passing false below
  // skips the conversion, so record 1 gives its raw 10 and not 21.
  EXPECT_EQ(v->CursorValue, 2 * 30 + 1);  // nearest probe for 2.2 is record 3
  v->CursorTime = 1;
  v->ReadValueAtCursor(false);
  EXPECT_EQ(v->CursorValue, 10);
}

TEST_F(MdfTest, ValueKinds) {
  struct {
    uint16_t DataType, Bits;
    uint8_t Kind;
  } cases[] = {{0, 8, 3},  {14, 16, 2}, {1, 8, 2}, {3, 64, 1},
               {2, 32, 1}, {4, 32, 1},  {7, 8, 0}, {12, 64, 1}};
  // Numbers the files, k0.dat to k7.dat, so that each case loads from a path of its own.
  int n = 0;
  for (auto& c : cases) {
    Channel ch;
    ch.Name = "x";
    ch.DataType = c.DataType;
    ch.Bits = c.Bits;
    TmdfRoot* root =
        Load(OneChannelFile(ch, {{0, 0, 0, 0, 0, 0, 0, 0}}), "k" + std::to_string(n++) + ".dat");
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->FindSignalByName("x")->GetValueKind(9), c.Kind) << c.DataType;
  }
}

TEST_F(MdfTest, Selection) {
  File f = TimedFile({0, 1});
  Channel w = f.DataGroups[0].Groups[0].Channels[1];
  w.Name = "w";
  f.DataGroups[0].Groups[0].Channels.push_back(w);
  f.DataGroups.push_back(TimedDataGroup({0, 1}, "other"));
  TmdfRoot* root = Load(f);
  ASSERT_NE(root, nullptr);
  TmdfCN* v = root->FindSignalByName("v");
  TmdfCN* wc = root->FindSignalByName("w");
  TmdfCG* g = v->Group;
  // Reads the flags afresh at each call, from the signal up to the root: signal, group, time
  // channel, data group, root.
  auto flags = [&] {
    return std::vector<bool>{v->Selected, g->Selected, g->TimeChannel->Selected,
                             g->DataGroup->Selected, root->Selected};
  };
  v->SetSelected(true);
  EXPECT_EQ(flags(), (std::vector<bool>{true, true, true, true, true}));
  std::vector<TmdfCN*> selected;
  Reader.CollectSelectedSignals(selected);
  // The time channel is selected too at this point, yet the collected list holds "v" alone.
  EXPECT_EQ(selected, std::vector<TmdfCN*>{v});
  // "w" is selected before "v" is dropped, so the group never runs out of selected signals here;
  // dropping "w" afterwards clears the flags up to the root.
  wc->SetSelected(true);
  v->SetSelected(false);
  // w keeps the group selected; its time channel is deselected.
  EXPECT_EQ(flags(), (std::vector<bool>{false, true, false, true, true}));
  wc->SetSelected(false);
  EXPECT_EQ(flags(), (std::vector<bool>{false, false, false, false, false}));
  // With no other signal of the group selected, selecting the time channel by itself has no
  // effect; SelectAll below does select it.
  g->TimeChannel->SetSelected(true);
  EXPECT_FALSE(g->TimeChannel->Selected);
  Reader.SelectAll(true);
  EXPECT_TRUE(root->FindSignalByName("other")->Selected && g->TimeChannel->Selected);
}

// Both data groups have equal times, values and layout, so the first difference lies in the
// triggers: one event against two. With equal triggers both comparisons hold, until the record
// count to write differs.
TEST_F(MdfTest, SameSamplingAndFormatCompareTriggers) {
  File f = TimedFile({0, 1});
  f.DataGroups.push_back(TimedDataGroup({0, 1}, "v2"));
  f.DataGroups[0].WithTrigger = true;
  f.DataGroups[0].Triggers = {{1, 0, 0}};
  f.DataGroups[1].WithTrigger = true;
  f.DataGroups[1].Triggers = {{1, 0, 0}, {2, 0, 0}};
  TmdfRoot* root = Load(f);
  ASSERT_NE(root, nullptr);
  TmdfCN* a = root->FindSignalByName("v");
  TmdfCN* b = root->FindSignalByName("v2");
  EXPECT_FALSE(a->SameSampling(b));
  EXPECT_FALSE(a->SameFormat(b));
  f.DataGroups[1].Triggers = {{1, 0, 0}};
  root = Load(f, "same.dat");
  // The signals are looked up again because the earlier pointers belong to the first loaded file.
  a = root->FindSignalByName("v");
  b = root->FindSignalByName("v2");
  EXPECT_TRUE(a->SameSampling(b));
  EXPECT_TRUE(a->SameFormat(b));
  b->RecordCountToWrite = 5;
  EXPECT_FALSE(a->SameSampling(b));
}

TEST_F(MdfTest, NotesAreWrittenAndReadBack) {
  const std::string path = Write(TimedFile({0, 1}), "drive1.dat");
  ASSERT_TRUE(Reader.LoadFile(path));
  TmdfCN* v = Reader.GetFile(0)->FindSignalByName("v");
  std::vector<std::pair<double, std::string>> reported;
  // Captures v by reference, so after the reload the check compares against the newly found
  // channel.
  Reader.OnMDFNoteRead = [&](TmdfCN* C, double T, const std::string& N) {
    EXPECT_EQ(C, v);
    reported.emplace_back(T, N);
  };
  // Holds the three characters that would break a one-line key=value entry. In the file, carriage
  // return becomes \n, line feed becomes \l and the equals sign becomes \eq; reading has to turn
  // each back.
  const std::string note = "first line\rsecond\nthird a=b";
  v->WriteNote(note, 12.5);
  const std::string notes = ReadText(Dir + "/drive1 notes.ini");
  EXPECT_NE(notes.find("[Item: v]"), std::string::npos) << notes;
  EXPECT_NE(notes.find("Time: 00012.500 sec=first line\\nsecond\\lthird a\\eqb"), std::string::npos)
      << notes;
  EXPECT_EQ(v->ReadNote(12.5), note);
  EXPECT_EQ(v->ReadNote(1), "");

  // Drops whatever the calls above reported, so the one entry expected below comes from after the
  // file was closed and loaded again, with the note read from disk.
  reported.clear();
  Reader.CloseAll();
  ASSERT_TRUE(Reader.LoadFile(path));
  v = Reader.GetFile(0)->FindSignalByName("v");
  v->ReadNotes();
  ASSERT_EQ(reported.size(), 1u);
  // An exact comparison works because 12.5 survives the three decimals of the stored key and has
  // an exact binary form.
  EXPECT_EQ(reported[0].first, 12.5);
  EXPECT_EQ(reported[0].second, note);

  Reader.OnMDFNoteRead = nullptr;
  v->ReadNotes();  // nothing to call
  EXPECT_EQ(reported.size(), 1u);
}
