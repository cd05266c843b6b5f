// PIN layout: header checks, channel walk, truncated and corrupt files, conversions, notes.
#include <cstring>
#include <fstream>
#include <limits>

#include "PinTestSupport.h"
#include "vcl/IniFiles.h"

namespace {

using pinfx::Channel;
using pinfx::File;

// Records take 14 bytes each, so the second channel's five records fill the last 70 bytes of the
// file. The truncation cases count back from there.
File TwoChannels() {
  File f;
  Channel a;
  a.Name = "first";
  a.RawSize = 2;
  a.Records = pinfx::Records({0, 10, 20}, 2);
  Channel b;
  b.Name = "second";
  b.Unit = "km/h";
  b.RawSize = 2;
  b.Records = pinfx::Records({5, 6, 7, 8, 9}, 2);
  f.Channels = {a, b};
  return f;
}

TEST_F(PinTest, TwoChannelsAreWalkedWithTheirLengths) {
  File f = TwoChannels();
  f.AppName = "Viewer";
  f.FileText = "abc";
  TPinRoot* root = Load(f);
  ASSERT_NE(root, nullptr);
  ASSERT_EQ(root->Channels.size(), 2u);
  TPinChannel* a = root->Channels[0];
  TPinChannel* b = root->Channels[1];
  // Four bytes of time, eight of physical value and two raw.
  EXPECT_EQ(a->RecordSize, 14);
  EXPECT_EQ(a->RecordCount, 3u);
  EXPECT_EQ(b->RecordCount, 5u);
  EXPECT_EQ(b->Units, "km/h");
  EXPECT_EQ(root->ApplicationName, "Viewer");
  EXPECT_EQ(root->FileText, "abc");
  EXPECT_EQ(root->FormatVersion, 100);
  // File header: 15 + text lengths; channel header: 79 + name + unit (no table).
  const int64_t fileHeader = 15 + 6 + 3 + 3;
  EXPECT_EQ(a->HeaderLength, 79 + 5 + 1);
  EXPECT_EQ(b->HeaderLength, 79 + 6 + 4);
  // The signature takes 54 bytes and the file header 27, so with an 85-byte channel header the
  // records start at 54 + 27 + 85 = 166.
  EXPECT_EQ(a->DataStart, 54 + fileHeader + a->HeaderLength);
  // The second header starts 3 x 14 bytes after the end of the first.
  EXPECT_EQ(b->DataStart - b->HeaderLength - a->DataStart, 42);
  double t = 0, v = 0;
  const uint8_t* raw = nullptr;
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(b->ReadNextValueAndRaw(t, v, raw)) << i;
    // The file stores milliseconds, while the reader delivers seconds.
    EXPECT_DOUBLE_EQ(t, (5 + i) / 1000.0);
    EXPECT_EQ(v, i + 1);
    EXPECT_EQ(raw[0], i);
    EXPECT_EQ(raw[1], i);
  }
  // The sixth read must fail at the end of the channel.
  EXPECT_FALSE(b->ReadNextRecord(t));
  EXPECT_TRUE(Errors.empty());
}

TEST_F(PinTest, ChannelHeaderLengthCountsTableBytes) {
  struct Case {
    uint8_t Type;
    int TableBytes;
  };
  for (const Case& k :
       {Case{1, 32}, Case{2, 32}, Case{3, 32}, Case{4, 9 + 3 + 9 + 0}, Case{5, 17 + 7}}) {
    // Every table is filled for every type, so the length comes out right only if the reader and
    // the fixture both pick the one that belongs to ConvType. Type 1 has 4 doubles and types 2 and
    // 3 have 2 pairs, 32 bytes each; a text entry takes 9 bytes plus its text, a range 17 plus its
    // text.
    Channel c;
    c.Name = "n";
    c.Unit = "";
    c.ConvType = k.Type;
    c.Params = {1, 2, 3, 4};
    c.Table = {{0, 0}, {1, 1}};
    c.Texts = {{1, "one"}, {2, ""}};
    c.Ranges = {{0, 0, "Default"}};
    c.Records = pinfx::Records({1}, 0);
    File f;
    f.Channels = {c};
    TPinRoot* root = Load(f, "h" + std::to_string(k.Type) + ".pin");
    ASSERT_NE(root, nullptr) << int(k.Type);
    EXPECT_EQ(root->Channels[0]->HeaderLength, 79 + 1 + 0 + k.TableBytes) << int(k.Type);
    EXPECT_EQ(root->Channels[0]->HeaderLength, pinfx::ChannelHeader(c).size());
  }
}

TEST_F(PinTest, TruncatedFilesKeepWhatIsWhole) {
  const File f = TwoChannels();
  // This header is 79 + 6 + 4 = 89 bytes long; it is computed so that the cuts follow any change
  // to TwoChannels.
  const size_t secondHeader = pinfx::ChannelHeader(f.Channels[1]).size();
  struct Case {
    const char* What;
    size_t Cut;
    size_t Channels;
    uint32_t LastCount;
  };
  // Cut is the number of bytes taken off the end. Taking 5 leaves 65 of the second channel's 70
  // record bytes, so 4 whole records. Taking all 70 keeps the channel with no record, while a cut
  // inside its header drops the channel. The last case also takes 3 bytes from the first channel,
  // leaving 39 of 42 and so 2 whole records.
  const Case cases[] = {
      {"last record cut", 5, 2, 4},
      {"all records of the second cut", 5 * 14, 2, 0},
      {"second header cut", 5 * 14 + secondHeader / 2, 1, 3},
      {"first channel's last record cut", 5 * 14 + secondHeader + 3, 1, 2},
  };
  int n = 0;
  for (const Case& k : cases) {
    TPinRoot* root = Load(f, "cut" + std::to_string(n++) + ".pin", k.Cut);
    ASSERT_NE(root, nullptr) << k.What;
    ASSERT_EQ(root->Channels.size(), k.Channels) << k.What;
    TPinChannel* c = root->Channels.back();
    EXPECT_EQ(c->RecordCount, k.LastCount) << k.What;
    // An empty channel has LastRecord -1. The count is cast first because an unsigned 0 - 1 would
    // wrap.
    EXPECT_EQ(c->LastRecord, static_cast<int64_t>(k.LastCount) - 1) << k.What;
    // Reading delivers exactly the whole records.
    double t = 0;
    uint32_t got = 0;
    while (c->ReadNextRecord(t)) ++got;
    EXPECT_EQ(got, k.LastCount) << k.What;
    if (k.LastCount > 0) {
      const auto d = ReadRange(c, 0, 0, 1, 1000);
      EXPECT_EQ(d.size(), k.LastCount) << k.What;
    }
  }
}

TEST_F(PinTest, CutRecordsAreNeverSearchedOrRead) {
  // The header claims 10 records, the file holds 4 and a half.
  File f = OneChannel({100, 200, 300, 400, 500, 600, 700, 800, 900, 1000});
  // Ten records of 14 bytes are 140; taking off 77 leaves 63, which is 4.5 records.
  TPinRoot* root = Load(f, "cut.pin", 5 * 14 + 7);
  ASSERT_NE(root, nullptr);
  TPinChannel* c = root->Channels[0];
  EXPECT_EQ(c->LastRecord, 3);
  // A time beyond the file's end finds the last whole record, not a position past it.
  EXPECT_EQ(c->FindRecordByTime(950, 0, 9), 3);
  // The upper bound 9 comes from the count the header claims, so the search itself has to limit it
  // to record 3, the one at 400 ms.
  EXPECT_EQ(c->SearchRecord(950, 0, 9), 3);
  const int64_t between = c->FindRecordByTime(250, -1, -1);
  // 250 ms lies midway between record 1 at 200 and record 2 at 300, and either neighbour is
  // accepted.
  EXPECT_TRUE(between == 1 || between == 2) << between;
  const auto d = ReadRange(c, 0, 0, 2, 2000);
  ASSERT_EQ(d.size(), 4u);
  EXPECT_EQ(d.back().Time, 400u);
}

TEST_F(PinTest, UnreadableFilesGiveNullAndOneError) {
  struct Case {
    const char* What;
    File F;
    size_t Cut;
  };
  File badSig = TwoChannels();
  badSig.BadSignature = true;
  File longHeader = TwoChannels();
  longHeader.HeaderLengthDelta = 1;
  File shortHeader = TwoChannels();
  shortHeader.HeaderLengthDelta = -1;
  // The header is valid here, but a file without a single channel is refused as well.
  File noChannel;
  File badChannel = TwoChannels();
  badChannel.Channels[0].HeaderLengthDelta = 3;
  const Case cases[] = {
      {"bad signature", badSig, 0},
      {"file header longer", longHeader, 0},
      {"file header shorter", shortHeader, 0},
      {"no channel", noChannel, 0},
      {"first channel header wrong", badChannel, 0},
      {"cut in the signature", TwoChannels(), pinfx::Build(TwoChannels()).size() - 20}};
  int n = 0;
  for (const Case& k : cases) {
    Errors.clear();
    std::vector<TPinRoot*> removed;
    // The handler refers to the local vector of this pass, so it is cleared at the end of the pass
    // before the vector goes away.
    Reader.OnPinFileBeforeRemove = [&](TPinRoot* r) { removed.push_back(r); };
    EXPECT_EQ(Load(k.F, "bad" + std::to_string(n++) + ".pin", k.Cut), nullptr) << k.What;
    EXPECT_EQ(
        std::count(Errors.begin(), Errors.end(), std::string("PIN structure cannot be read.")), 1)
        << k.What;
    EXPECT_EQ(Errors.size(), 1u) << k.What;
    EXPECT_TRUE(Reader.Roots.empty()) << k.What;
    // The root exists while the file is being parsed, so a refused file has to announce its
    // removal once, just as it must leave no entry in Roots.
    EXPECT_EQ(removed.size(), 1u) << k.What;
    Reader.OnPinFileBeforeRemove = nullptr;
  }
  // A missing file: the processor reports it, the reader adds its own message.
  Errors.clear();
  // Only the reader's own message is counted here, since other messages may stand beside it.
  EXPECT_EQ(Reader.LoadFile(Dir + "/missing.pin"), nullptr);
  EXPECT_EQ(std::count(Errors.begin(), Errors.end(), std::string("PIN structure cannot be read.")),
            1);
}

TEST_F(PinTest, RawSizesFromZeroTo255) {
  for (int raw : {0, 1, 7, 8, 100, 255}) {
    File f = OneChannel({1, 2, 3}, static_cast<uint8_t>(raw));
    TPinRoot* root = Load(f, "raw" + std::to_string(raw) + ".pin");
    ASSERT_NE(root, nullptr) << raw;
    TPinChannel* c = root->Channels[0];
    // The time and the physical value take 12 bytes, whatever the raw size.
    EXPECT_EQ(c->RecordSize, 12 + raw);
    double t = 0, v = 0;
    const uint8_t* r = nullptr;
    int i = 0;
    while (c->ReadNextValueAndRaw(t, v, r)) {
      EXPECT_EQ(v, i + 1);
      // With no raw bytes there is no last byte to look at. Otherwise the last one is checked,
      // which shows that the pointer covers the whole field.
      if (raw > 0) {
        EXPECT_EQ(r[raw - 1], i);
      }
      ++i;
    }
    EXPECT_EQ(i, 3) << raw;
    // Every record is delivered by a range read over the whole channel.
    EXPECT_EQ(ReadRange(c, 0, 0, 0.01, 100).size(), 3u) << raw;
  }
}

TEST_F(PinTest, WithoutPhysicalValueShortRawFieldsGiveNaN) {
  for (int raw : {1, 2, 7}) {
    File f = OneChannel({1, 2}, static_cast<uint8_t>(raw));
    // Without the physical value the number has to come from the raw field, and fewer than 8 bytes
    // cannot hold a double. The bytes are non-zero, so a reader that padded them would give a
    // number instead of NaN.
    f.Channels[0].Physical = 0;
    for (auto& r : f.Channels[0].Records) r.Raw.assign(static_cast<size_t>(raw), 0x40);
    TPinRoot* root = Load(f, "nophys" + std::to_string(raw) + ".pin");
    ASSERT_NE(root, nullptr);
    TPinChannel* c = root->Channels[0];
    EXPECT_EQ(c->RecordSize, 4 + raw);
    double t = 0, v = 0;
    ASSERT_TRUE(c->ReadNextValue(t, v));
    EXPECT_TRUE(std::isnan(v)) << raw;
    for (const auto& d : ReadRange(c, 0, 0, 1, 100)) EXPECT_TRUE(std::isnan(d.Value)) << raw;
  }
  // Eight raw bytes are the double, converted.
  File f = OneChannel({1}, 8);
  Channel& c8 = f.Channels[0];
  c8.Physical = 0;
  c8.ConvType = 1;
  // The four parameters mean (P0 * x + P1) / (P2 * x + P3), here (2 * 3.5 + 1) / 1 = 8.
  c8.Params = {2, 1, 0, 1};
  const double x = 3.5;
  c8.Records[0].Raw.resize(8);
  std::memcpy(c8.Records[0].Raw.data(), &x, 8);
  TPinRoot* root = Load(f, "raw8.pin");
  ASSERT_NE(root, nullptr);
  double t = 0, v = 0;
  ASSERT_TRUE(root->Channels[0]->ReadNextValue(t, v));
  EXPECT_DOUBLE_EQ(v, 8.0);
}

// ---------------------------------------------------------------- conversions

struct ConvCase {
  const char* What;
  uint8_t Type;
  std::vector<double> Params;
  std::vector<pinfx::Channel::Range> Ranges;
  std::vector<std::pair<double, double>> Table;
  std::vector<std::pair<double, std::string>> Texts;
  // X is the raw input, stored as the 8 raw bytes of the only record. Numeric is what a read must
  // deliver and Text what the conversion must show for the same X.
  double X;
  double Numeric;    // NaN: expect NaN
  const char* Text;  // null: not checked
};

TEST_F(PinTest, ConversionsReadFromTheFile) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Input 5 is equally far from both keys and takes the first; 6 is nearer to 10 and gives 100.
  const std::vector<std::pair<double, double>> t2 = {{0, 0}, {10, 100}};
  // Entry 0 supplies the default text, and its bounds are not matched. A range includes its low
  // bound but not its high one, so 10 gives "Mid" and 20 gives "Default".
  const std::vector<pinfx::Channel::Range> rng = {{0, 0, "Default"}, {10, 20, "Mid"}};
  // For the rational cases {0, 5, 0, 2} is 5 / 2 = 2.5 for any x. {2, 0, 1, 0} is 2x / x, which is
  // 2 except at 0, where the denominator vanishes and NaN is expected. Fewer than four parameters
  // fall back to the identity, and a fifth is ignored. A text entry has a numeric value only if
  // its text is a number, as "4.5" is.
  const ConvCase cases[] = {
      {"rational constant", 1, {0, 5, 0, 2}, {}, {}, {}, 7, 2.5, "2.5"},
      {"rational constant at 0", 1, {0, 5, 0, 2}, {}, {}, {}, 0, 2.5, nullptr},
      {"rational identity", 1, {1, 0, 0, 1}, {}, {}, {}, -3.25, -3.25, "-3.25"},
      {"rational pole at 0", 1, {2, 0, 1, 0}, {}, {}, {}, 0, nan, nullptr},
      {"rational 2 elsewhere", 1, {2, 0, 1, 0}, {}, {}, {}, -4, 2, "2"},
      {"rational all zero", 1, {0, 0, 0, 0}, {}, {}, {}, 1, nan, nullptr},
      {"rational three params: identity", 1, {5, 5, 5}, {}, {}, {}, 4, 4, nullptr},
      {"rational five params: first four", 1, {1, 1, 0, 1, 9}, {}, {}, {}, 4, 5, nullptr},
      {"table tie takes the first", 2, {}, {}, t2, {}, 5, 0, nullptr},
      {"table nearest", 2, {}, {}, t2, {}, 6, 100, "100"},
      {"table below", 2, {}, {}, t2, {}, -1, 0, nullptr},
      {"table above", 2, {}, {}, t2, {}, 11, 100, nullptr},
      {"interp", 3, {}, {}, t2, {}, 2.5, 25, "25"},
      {"interp below", 3, {}, {}, t2, {}, -1, 0, nullptr},
      {"interp above", 3, {}, {}, t2, {}, 11, 100, nullptr},
      {"value text exact", 4, {}, {}, {}, {{3, "three"}, {4, "4.5"}}, 3, nan, "three"},
      {"value text numeric side", 4, {}, {}, {}, {{3, "three"}, {4, "4.5"}}, 4, 4.5, "4.5"},
      {"value text near miss", 4, {}, {}, {}, {{3, "three"}}, 3.0000001, nan, ""},
      {"range mid low bound", 5, {}, rng, {}, {}, 10, nan, "Mid"},
      {"range mid inside", 5, {}, rng, {}, {}, 19.5, nan, "Mid"},
      {"range high bound is default", 5, {}, rng, {}, {}, 20, nan, "Default"},
      {"range outside is default", 5, {}, rng, {}, {}, 5, nan, "Default"},
      {"no conversion", 0, {}, {}, {}, {}, 2.5, 2.5, "2.5"},
      {"unknown type", 9, {}, {}, {}, {}, 2.5, 2.5, "2.5"},
  };
  int n = 0;
  for (const ConvCase& k : cases) {
    File f;
    Channel c;
    // Leaving out the physical value forces the reader to run the conversion on the raw double.
    c.Physical = 0;
    c.RawSize = 8;
    c.ConvType = k.Type;
    c.Params = k.Params;
    c.Ranges = k.Ranges;
    c.Table = k.Table;
    c.Texts = k.Texts;
    pinfx::Record r;
    r.Raw.resize(8);
    std::memcpy(r.Raw.data(), &k.X, 8);
    c.Records = {r};
    f.Channels = {c};
    TPinRoot* root = Load(f, "conv" + std::to_string(n++) + ".pin");
    ASSERT_NE(root, nullptr) << k.What;
    TPinChannel* ch = root->Channels[0];
    double t = 0, v = 0;
    ASSERT_TRUE(ch->ReadNextValue(t, v)) << k.What;
    // NaN compares unequal to itself, so it needs a check of its own.
    if (std::isnan(k.Numeric))
      EXPECT_TRUE(std::isnan(v)) << k.What << " gave " << v;
    else
      EXPECT_DOUBLE_EQ(v, k.Numeric) << k.What;
    if (k.Text) {
      // The text is looked up from the raw input, not from the converted value, which is NaN for
      // most text entries and for ranges.
      EXPECT_EQ(ch->Conversion->Text(k.X), k.Text) << k.What;
    }
  }
}

TEST(PinConversion, EntryCountZeroIsIdentityForEveryType) {
  // The tables are filled with entries that would change the result if they were used: type 2
  // would give 7, and type 1 with all-zero parameters would give NaN. Type 6 stands for the types
  // without a conversion.
  for (uint8_t type = 0; type <= 6; ++type) {
    TPinConversion c(nullptr);
    c.ConvType = type;
    c.Params = {0, 0, 0, 0};
    c.Table = {{0, 7}};
    c.Texts = {{2.5, "x"}};
    c.Ranges = {{0, 0, "d"}};
    c.EntryCount = 0;
    // Prepare has to follow the last change to the fields, because it derives state such as
    // ZeroPattern from them.
    c.Prepare();
    EXPECT_EQ(c.Value(2.5), 2.5) << int(type);
    EXPECT_EQ(c.Text(2.5), "2.5") << int(type);
  }
}

TEST(PinConversion, EverySixteenRationalFormsGiveTheFormula) {
  const double values[4] = {1.5, -2.25, 0.75, 3.0};
  const double xs[] = {-7.5, -2, 0, 0.3, 1, 4, 1e6};
  // Bit i of the pattern says that parameter i is non-zero, which makes 16 combinations. Pattern
  // 9, for example, keeps 1.5 and 3.0 and gives x / 2. ZeroPattern must hold the same bits.
  for (int pattern = 0; pattern < 16; ++pattern) {
    TPinConversion c(nullptr);
    c.ConvType = pctRational;
    c.Params.assign(4, 0.0);
    for (int i = 0; i < 4; ++i)
      if (pattern & (1 << i)) c.Params[static_cast<size_t>(i)] = values[i];
    c.EntryCount = 4;
    c.Prepare();
    EXPECT_EQ(c.ZeroPattern, pattern);
    const double* p = c.Params.data();
    for (double x : xs) {
      const double den = p[2] * x + p[3];
      const double y = c.Value(x);
      // The denominator is 0 for every x when both P2 and P3 are zero, and at x = 0 when only P2
      // is set.
      if (den == 0)
        EXPECT_TRUE(std::isnan(y)) << pattern << " x=" << x;
      else
        EXPECT_DOUBLE_EQ(y, (p[0] * x + p[1]) / den) << pattern << " x=" << x;
    }
    // The pole itself.
    if (p[2] != 0) {
      // With both denominator parameters set the pole is -3 / 0.75 = -4, which is not among xs, so
      // it is tried separately. These values are exact in binary, so the denominator becomes
      // exactly 0.
      EXPECT_TRUE(std::isnan(c.Value(-p[3] / p[2]))) << pattern;
    }
  }
  // P0 = P3 alone: the identity, also where the quotient would round.
  TPinConversion id(nullptr);
  id.ConvType = pctRational;
  id.Params = {0.1, 0, 0, 0.1};
  id.EntryCount = 4;
  id.Prepare();
  // Compared for exact equality, so a result that went through 0.1 * 0.7 / 0.1 and was off in the
  // last digit would fail.
  EXPECT_EQ(id.Value(0.7), 0.7);
}

// ---------------------------------------------------------------- notes

TEST_F(PinTest, NotesFileSectionKeyAndEncoding) {
  EXPECT_EQ(PinNotesFileName("/d/Run1.pin"), "/d/Run1 notes.ini");
  // The seconds are padded to five digits before the point and have three after it, so a note is
  // found again by its time to the millisecond.
  EXPECT_EQ(PinNoteKey(12.345), "Time: 00012.345 sec");
  // An equals sign separates key and value in an INI line and a line break ends it, so both are
  // replaced by escapes.
  EXPECT_EQ(EncodePinNote("a=b\rc"), "a\\eqb\\nc");
  EXPECT_EQ(DecodePinNote("a\\eqb\\nc"), "a=b\rc");

  TPinRoot* root = Load(OneChannel({0, 1000}), "Run1.pin");
  ASSERT_NE(root, nullptr);
  TPinChannel* c = root->Channels[0];
  std::vector<std::pair<double, std::string>> fired;
  Reader.OnPinNoteRead = [&](TPinChannel* ch, double t, const std::string& n) {
    EXPECT_EQ(ch, c);
    fired.push_back({t, n});
  };
  // Writing a note also fires OnPinNoteRead, with the text as given and not in its encoded form.
  c->WriteNote("a=b\rc", 12.345);
  ASSERT_EQ(fired.size(), 1u);
  EXPECT_EQ(fired[0].second, "a=b\rc");
  EXPECT_EQ(c->ReadNote(12.345), "a=b\rc");
  // Written to disk at once, encoded.
  vcl::TMemIniFile ini(Dir + "/Run1 notes.ini");
  // This second INI object reads the file from disk, so it sees the note only if WriteNote has
  // already saved it.
  EXPECT_EQ(ini.ReadString("Item: Speed", "Time: 00012.345 sec", ""), "a\\eqb\\nc");

  // ReadNotes skips a key whose time part is not a number.
  ini.WriteString("Item: Speed", "Time: 0000x.000 sec", "bad");
  ini.WriteString("Item: Speed", "Time: 00001.500 sec", "ok");
  ini.UpdateFile();
  // The reader is closed and the file loaded again so that the notes come from disk. The channel
  // pointer c belongs to the closed root, so the handler that compares with it is replaced before
  // ReadNotes runs.
  Reader.CloseAll();
  root = Reader.LoadFile(Dir + "/Run1.pin");
  ASSERT_NE(root, nullptr);
  fired.clear();
  Reader.OnPinNoteRead = [&](TPinChannel*, double t, const std::string& n) {
    fired.push_back({t, n});
  };
  root->Channels[0]->ReadNotes();
  // Three keys are in the section, and the one with the malformed time is left out.
  ASSERT_EQ(fired.size(), 2u);
  // Sorting by time makes the checks independent of the order in which the notes are reported.
  std::sort(fired.begin(), fired.end());
  EXPECT_DOUBLE_EQ(fired[0].first, 1.5);
  EXPECT_EQ(fired[0].second, "ok");
  EXPECT_DOUBLE_EQ(fired[1].first, 12.345);
  EXPECT_EQ(fired[1].second, "a=b\rc");
}

}  // namespace
