// The configuration database: what the export writes (checked against python3-canmatrix, which
// also decodes a module frame with it), the selection, the combined file of several modules, and
// the import back into controls, tables, formulas and names, with files it must not trust.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>

#include "mainwindow/ConfigDbcExport.h"
#include "mainwindow/ConfigDbcImport.h"
#include "CanmatrixDump.h"
#include "process.h"
#include "vcl/ComCtrls.h"
#include "vcl/StdCtrls.h"

namespace fs = std::filesystem;

namespace {

using namespace cmtest;

// A base module without board: ADC 0-3 at 500 ms, ADC 4-7 at 100 us, TC 0-3 unused, TC 4-7.
TModuleExportSettings BaseModule(const TConvTableManager* Tables,
                                 std::map<int, std::string> Names = {}) {
  TModuleExportSettings s;
  s.ProductType = 3;
  s.HwRange = 1;
  // The resolution is the base of every voltage factor the tests expect: the exporter multiplies
  // it by a number taken from the channel's software range and by the gain of a formula in use.
  // ADC_0 with range 1 gives 4 * 0.313036 = 1.252144.
  s.Resolution = 0.313036;
  s.Analog = {{"ADC (0-3)", 'A', 0, 0x181, "500 ms", true},
              {"ADC (4-7)", 'A', 4, 0x182, "100 us", true},
              {"TC (0-3)", 'T', 0, 0x183, "Not Use", false},
              {"TC (4-7)", 'T', 4, 0x184, "1 sec", true}};
  // One entry per ADC channel, 0 to 7. Channels 0 and 1 differ from the rest so that a mix-up of
  // channels shows in the expected factors and in the "Sw Range" items.
  s.SwRanges = {1, 2, 3, 3, 3, 3, 3, 3};
  s.TcTypes = std::vector<int32_t>(32, 1);
  s.Pins.resize(4);
  // The pins take 0x186 to 0x189. The digital inputs' identifier is not set here, and the import
  // test expects it to be 0x185 (389), so moving the pins down would make them meet it.
  for (int i = 0; i < 4; ++i) s.Pins[i].Id = 0x186 + i;
  // The pointer is only borrowed and may be null, as several tests pass it; a manager handed in
  // must stay alive until the groups have been collected and exported.
  s.Tables = Tables;
  s.Node = 0;
  // The map is captured by value because the function object is returned inside the settings and
  // is called long after the parameter is gone. A slot without an entry gives an empty string,
  // which means the channel has no user name.
  s.UserName = [Names](int32_t slot) {
    auto it = Names.find(slot);
    return it == Names.end() ? std::string() : it->second;
  };
  return s;
}

// Tables: "Conv Table 1" on ADC2, a formula 2*X+1 in "bar" on ADC3.
void FillTables(TConvTableManager& m, const std::string& Folder) {
  m.Folders.ConvTablesFolder = Folder;
  m.SetNodeCount(1);
  TConvTableData t;
  t.Name = "Conv Table 1";
  t.YUnits = "kPa";
  t.Points = {{0.5, 10}, {1.25, 20}};
  t.Count = 2;
  // ASSERT_TRUE returns from the enclosing function on failure, so this helper has to return void.
  // In SetUp such a failure also keeps gtest from running the test body.
  ASSERT_TRUE(m.SetTable(t, -1));
  // The setters take the channel before the node, while GetChannelTable and GetFormula, used
  // further down, take the node first. Both arguments are plain integers, so swapping them still
  // compiles.
  m.SetChannelTable("Conv Table 1", 2, 0);
  TFormulaData f;
  f.Use = f.Defined = true;
  f.UnitsY = "bar";
  // A[0] is the constant and A[1] the gain. On ADC3 they become the signal's offset 1 and the
  // extra factor 2.
  f.A = {1, 2};
  f.Count = 2;
  m.SetFormula(f, 3, 0);
}

// The tolerance is absolute up to 1 and relative above it, and it scales with b only, so pass the
// expected value second. For b = 0.626 the limit is 1e-9, for b = 50 it is 5e-8.
bool Near(double a, double b, double tol = 1e-9) {
  return std::fabs(a - b) <= tol * std::max(1.0, std::fabs(b));
}

// Records what an import writes.
struct TRecordingTarget : IConfigImportTarget {
  // Kept as a list in writing order, not as a map, because one control may be written several
  // times and a test checks that sequence for "Endian".
  std::vector<std::pair<std::string, std::string>> Writes;  // name part, value
  std::map<int32_t, std::string> Names;
  std::vector<std::pair<uint8_t, std::vector<std::string>>> Reports;
  void WriteControl(const std::string& Group, const std::string& Part,
                    const std::string& Value) override {
    // The key is the bare part, such as "ADC_ID03", when there is no group, and group and part
    // joined by a dot otherwise, such as "Inputs.ID". Last() expects the same form.
    Writes.emplace_back(Group.empty() ? Part : Group + "." + Part, Value);
  }
  void SetUserName(int32_t Slot, const std::string& Name) override { Names[Slot] = Name; }
  void Report(uint8_t Kind, const std::vector<std::string>& Lines) override {
    Reports.emplace_back(Kind, Lines);
  }
  void SetOutputPattern(const std::string& Group, int32_t Entry,
                        const std::array<uint8_t, 9>& P) override {
    // Group and entry number together make the key, for example "egbPulsePIN2#1", so a second
    // write to the same entry replaces the first.
    Patterns[Group + "#" + std::to_string(Entry)] = P;
  }
  void SetOutputDefinition(int32_t Channel, const TCANSignal& S,
                           const std::string& DataType) override {
    // Only the start bit, bit length and data type are kept, as text such as "8/12/Unsigned"; a
    // change to the factor or limits passed here would go unnoticed by the tests.
    Definitions[Channel] =
        std::to_string(S.StartBit) + "/" + std::to_string(S.BitLength) + "/" + DataType;
  }
  void ApplyBoard(uint8_t Board) override { Boards.push_back(Board); }
  std::map<std::string, std::array<uint8_t, 9>> Patterns;
  std::map<int32_t, std::string> Definitions;
  std::vector<uint8_t> Boards;
  std::string Last(const std::string& Part) const {
    std::string v = "<none>";
    for (const auto& w : Writes)
      if (w.first == Part) v = w.second;
    return v;
  }
};

// An import into Tables for a Pentrel module, recorded.
struct TImport {
  explicit TImport(TConvTableManager* Tables) {
    c.DeviceName = "Pentrel";
    c.Tables = Tables;
    // The context points at the target inside the same object. A copied TImport would still record
    // into the object it was copied from, so the tests keep the original and bind to it by
    // reference.
    c.Target = &target;
  }
  TRecordingTarget target;
  TConfigImportContext c;
};

// An empty tables manager of one node on Folder.
void EmptyTables(TConvTableManager& m, const std::string& Folder) {
  fs::create_directories(Folder);
  m.Folders.ConvTablesFolder = Folder;
  m.SetNodeCount(1);
}

// gtest builds a new fixture for each test, so tables and channel assignments changed by one test
// never reach the next. Within one test they do carry over from import to import.
struct ConfigDbc : testing::Test {
  std::string dir = orvtest::MakeTempDir("cfgdbc");
  TConvTableManager tables;
  void SetUp() override {
    fs::create_directories(dir + "/tables");
    FillTables(tables, dir + "/tables/");
  }
  // The file of a base module export, as the export action writes it.
  std::string WriteExport(const TModuleExportSettings& S, const TExportSelection& Sel = nullptr,
                          bool IncludeSerial = false) {
    // Follows the way of a real export: settings become groups, the groups become messages
    // filtered by the selection, the project gets its VERSION text, and the result is saved under
    // the name the program would choose.
    TDBCProcess p;
    TDBCProject* project = p.NewProject("_SN_00012345");
    const std::string type = ConfigDeviceTypeName(S.ProductType, S.Board);
    TExportOptions o;
    o.NodeName = type + "_SN_00012345";
    o.ProjectName = "_SN_00012345";
    o.IncludeSerial = IncludeSerial;
    AddExportMessages(*project, CollectExportGroups(S), o, Sel);
    // The import later reads product, version and serial out of this text. For the base module it
    // is "Pentrel_3_23_SN_00012345", from which come version 323 and serial "00012345".
    project->Version = type + "_" + kConfigDbcVersion + "_SN_00012345";
    const std::string file =
        dir + "/" + ConfigDbcFileName(type, "17-12-26", ConfigSerialSuffix("00012345"));
    // The date in the name is fixed, so a second export of the same type in one test has the same
    // path. Without overwrite_existing copy_file would throw there; with it the earlier file is
    // lost, so load an export before writing the next one of that type.
    fs::copy_file(fs::path(orvtest::SourceDir()) / "etc/empty.dbc", file,
                  fs::copy_options::overwrite_existing);
    p.SaveToFile(project, file);
    return file;
  }
};

// The file is checked in two stages. Our loader is compared with literal values first, then
// canmatrix is compared with what our loader read, so an error that our writer and reader share
// still shows up in the second stage.
TEST_F(ConfigDbc, BaseModuleExportReadsTheSameInCanmatrixAndDecodesAModuleFrame) {
  const std::string file =
      WriteExport(BaseModule(&tables, {{0, "Oil"}, {1, "Oil (front)"}, {3, "Oil"}}));
  EXPECT_EQ(fs::path(file).filename(), "Pentrel_17-12-26_SN_00012345.dbc");

  TDBCProcess ours;
  ASSERT_TRUE(ours.LoadFile(file));
  const TDBCProject* p = ours.GetProject(0);
  EXPECT_EQ(p->Version, "Pentrel_3_23_SN_00012345");
  ASSERT_EQ(p->Nodes.Count(), 1);
  EXPECT_EQ(p->Nodes.Get(0)->Name, "Pentrel_SN_00012345");
  std::vector<std::string> names;
  for (const TCANMessage* m : p->Messages) names.push_back(m->Name);
  EXPECT_EQ(names, (std::vector<std::string>{"ADC_0_3", "ADC_4_7", "TC_0_3", "TC_4_7",
                                             "DigitalInputsStatus", "DigitalOutputsControl", "CH1",
                                             "CH2", "CH3", "CH4"}));
  const TCANMessage* adc = p->GetMessage(0);
  EXPECT_EQ(adc->ID, 0x181);
  // Rates: 500 ms, 100 us and Not Use as written; 1 sec as whole milliseconds.
  EXPECT_EQ(adc->Comment, "Rate: 500 ms, Use: 1, Hw Range: 1");
  EXPECT_EQ(p->GetMessage(1)->Comment.substr(0, 12), "Rate: 100 us");
  EXPECT_EQ(p->GetMessage(2)->Comment, "Rate: Not Use, Use: 0, TC Units: 0");
  EXPECT_EQ(p->GetMessage(3)->Comment.substr(0, 13), "Rate: 1000 ms");
  // Names: "Oil" is taken once; "Oil (front)" is no identifier; the second "Oil" repeats.
  ASSERT_EQ(adc->GetSignalCount(), 4);
  EXPECT_EQ(adc->GetSignal(0)->Name, "Oil");
  EXPECT_EQ(adc->GetSignal(1)->Name, "ADC_1");
  // When the user's text cannot serve as the signal name, the signal takes the channel name and
  // the text moves to "SG Name". The import relies on this to give back names that are no
  // identifiers.
  EXPECT_EQ(adc->GetSignal(1)->Comment, "Sw Range: 2, SG Name: Oil (front), SG Channel: ADC_1");
  EXPECT_EQ(adc->GetSignal(3)->Name, "ADC_3");
  // Table and formula items, scaling of the formula.
  EXPECT_EQ(adc->GetSignal(2)->Comment, "Sw Range: 3, CT Name: Conv Table 1, CT Units: kPa");
  EXPECT_EQ(adc->GetSignal(2)->Unit, "kPa");
  // Table points travel as value descriptions: the key is X times 100 and the text is Y. The point
  // (1.25, 20) therefore has the key "125".
  ASSERT_EQ(adc->GetSignal(2)->GetValueDescriptionCount(), 2);
  EXPECT_EQ(adc->GetSignal(2)->GetValueDescription(1)->Value, "125");
  EXPECT_EQ(adc->GetSignal(3)->Comment,
            "Sw Range: 3, FX Count: 2, FX A0: 1, FX A1: 2, SG Name: Oil, SG Channel: ADC_3");
  // Channel 3 has range 3, which adds no multiplier, so only the formula's gain remains: 2 *
  // 0.313036 = 0.626072. The formula's constant 1 becomes the offset unchanged.
  EXPECT_TRUE(Near(adc->GetSignal(3)->Factor, 2 * 0.313036));
  EXPECT_EQ(adc->GetSignal(3)->Offset, 1);
  EXPECT_EQ(adc->GetSignal(3)->Unit, "bar");
  // Range 1 multiplies by 4, range 2 by 2.
  EXPECT_TRUE(Near(adc->GetSignal(0)->Factor, 4 * 0.313036));
  EXPECT_TRUE(Near(adc->GetSignal(1)->Factor, 2 * 0.313036));
  // Temperatures: 0.0625 per bit, type T range in deg C.
  const TCANSignal* tc = p->GetMessage(3)->GetSignal(0);
  EXPECT_EQ(tc->Name, "TC_4");
  EXPECT_EQ(tc->Factor, 0.0625);
  EXPECT_EQ(tc->Comment, "TC Type: 1");
  EXPECT_EQ(tc->Minimum, -200);
  EXPECT_EQ(tc->Maximum, 400);

  // A module frame on 0x181: 1000, -5 (ones' complement as the module sends it), 300, -2000.
  auto le = [](int v) {
    // A negative value is sent as the inverted bits of its magnitude, low byte first. For -5 that
    // is ~0x0005 = 0xFFFA, written "faff", which a two's complement reader takes as -6. Positive
    // values are plain: 1000 = 0x03E8 gives "e803".
    uint16_t u =
        v < 0 ? static_cast<uint16_t>(~static_cast<uint16_t>(-v)) : static_cast<uint16_t>(v);
    char b[5];
    std::snprintf(b, sizeof b, "%02x%02x", u & 0xFF, u >> 8);
    return std::string(b);
  };
  const int counts[4] = {1000, -5, 300, -2000};
  const TCmResult cm =
      Canmatrix(file, 0x181, le(counts[0]) + le(counts[1]) + le(counts[2]) + le(counts[3]));
  // Without python3-canmatrix the test fails instead of being skipped, so the machine that runs
  // these tests needs it installed.
  ASSERT_TRUE(cm.Ran) << "python3-canmatrix did not run";
  ASSERT_EQ(cm.Messages.size(), static_cast<size_t>(p->GetMessageCount()));
  for (int i = 0; i < p->GetMessageCount(); ++i) {
    const TCANMessage* m = p->GetMessage(i);
    // Messages, and the signals inside them, are paired by position, so both readers must list
    // them in the same order. The counts are asserted beforehand to keep the indexing within
    // range.
    const TCmMsg& c = cm.Messages[i];
    SCOPED_TRACE(m->Name);
    EXPECT_EQ(c.Id, static_cast<uint32_t>(m->ID));
    EXPECT_EQ(c.DLC, m->DLC);
    EXPECT_EQ(c.Name, m->Name);
    EXPECT_EQ(c.Comment, m->Comment);
    ASSERT_EQ(c.Signals.size(), static_cast<size_t>(m->GetSignalCount()));
    for (int k = 0; k < m->GetSignalCount(); ++k) {
      const TCANSignal* s = m->GetSignal(k);
      const TCmSig& cs = c.Signals[k];
      SCOPED_TRACE(s->Name);
      EXPECT_EQ(cs.Name, s->Name);
      EXPECT_EQ(cs.Start, s->StartBit);
      EXPECT_EQ(cs.Length, s->BitLength);
      EXPECT_EQ(cs.Intel, s->ByteOrder == sboIntel ? 1 : 0);
      EXPECT_EQ(cs.Signed, s->ValueType == svtSigned ? 1 : 0);
      EXPECT_TRUE(Near(cs.Factor, s->Factor));
      EXPECT_TRUE(Near(cs.Offset, s->Offset));
      EXPECT_TRUE(Near(cs.Min, s->Minimum, 1e-6));
      EXPECT_TRUE(Near(cs.Max, s->Maximum, 1e-6));
      EXPECT_EQ(cs.UnitHex, Hex(s->Unit));
      EXPECT_EQ(cs.Comment, s->Comment);
      std::string values;
      // The keys are sorted as numbers to match the order of the dump. Sorted as text, "125" would
      // come before "50"; as numbers the table gives "50=10|125=20".
      std::map<long, std::string> sorted;
      for (const TCANSigEnum* e : s->ValueDescriptions)
        sorted[std::stol(e->Value)] = e->Description;
      for (const auto& [v, d] : sorted)
        values += (values.empty() ? "" : "|") + std::to_string(v) + "=" + d;
      EXPECT_EQ(cs.Values, values);
    }
  }
  for (int k = 0; k < 4; ++k) {
    const TCANSignal* s = adc->GetSignal(k);
    ASSERT_TRUE(cm.Decoded.count(s->Name)) << s->Name;
    const double want = counts[k] * s->Factor + s->Offset;
    // One factor of tolerance is needed for the negative counts: -5 arrives as -6 and -2000 as
    // -2001, so the decoded value lies exactly one step below the expected one. The 1e-9 covers
    // rounding on top of that step.
    EXPECT_LE(std::fabs(cm.Decoded.at(s->Name) - want), std::fabs(s->Factor) + 1e-9) << s->Name;
  }
}

// Texts go into the file in the program's 8-bit encoding, as a DBC tool reads them: "\xB0C" is
// the byte 0xB0 before "C", and "\xD6l" one byte before "l". Table points that round to the same
// hundredth of a millivolt give one value description, the first point's.
TEST_F(ConfigDbc, EightBitTextsAndOneValueDescriptionPerKey) {
  TConvTableData t;
  t.Name = "Oil temp";
  // The literal is split because a hex escape in C++ takes all hex digits that follow, and "C" is
  // one. Joined, it would no longer be the byte 0xB0 followed by a letter. "\xD6l" needs no split,
  // since "l" is not a hex digit.
  t.YUnits =
      "\xB0"
      "C";
  t.Points = {{0.001, 5}, {0.004, 6}, {1, 7}};
  ASSERT_TRUE(tables.SetTable(t, -1));
  tables.SetChannelTable("Oil temp", 1, 0);
  const std::string file = WriteExport(BaseModule(&tables, {{0, "\xD6l"}}));
  // Opened in binary and searched as raw bytes, so the check on the encoding does not depend on
  // any of the DBC readers.
  std::ifstream in(file, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(bytes.find("\"\xB0"
                       "C\""),
            std::string::npos);
  EXPECT_EQ(bytes.find("\xC2\xB0"), std::string::npos) << "no UTF-8";

  const TCmResult cm = Canmatrix(file, 0x181, "0000000000000000");
  ASSERT_TRUE(cm.Ran) << "python3-canmatrix did not run";
  // gtest evaluates the streamed message only when the check fails, so front() is not called on an
  // empty list.
  EXPECT_TRUE(cm.Warnings.empty()) << cm.Warnings.front();
  ASSERT_GE(cm.Messages.size(), 1u);
  ASSERT_EQ(cm.Messages[0].Signals.size(), 4u);
  const TCmSig& adc0 = cm.Messages[0].Signals[0];
  const TCmSig& adc1 = cm.Messages[0].Signals[1];
  EXPECT_EQ(adc1.UnitHex, "b043") << "0xB0 before C, read with the 8-bit encoding";
  EXPECT_EQ(adc1.Comment,
            "Sw Range: 2, CT Name: Oil temp, CT Units: \xC2\xB0"
            "C");
  // X times 100 gives 0.1, 0.4 and 100, thus the keys 0, 0 and 100. The second point (0.004, 6) is
  // dropped because its key is already taken.
  EXPECT_EQ(adc1.Values, "0=5|100=7");
  EXPECT_EQ(adc0.Comment, "Sw Range: 1, SG Name: \xC3\x96l, SG Channel: ADC_0")
      << "as canmatrix prints it (UTF-8)";

  // Our own import reads the same bytes back.
  TConvTableManager back;
  // The import goes into a new manager, so a table found there can only have come from the file
  // and not from the fixture's own tables.
  EmptyTables(back, dir + "/t5/");
  TImport run(&back);
  TDBCProcess p;
  ASSERT_TRUE(ImportConfigurationFile(p, file, run.c));
  TConvTableData read;
  ASSERT_GE(back.FindTable("Oil temp", false, read), 0);
  EXPECT_EQ(read.YUnits,
            "\xB0"
            "C");
  EXPECT_EQ(run.target.Names, (std::map<int32_t, std::string>{{0, "\xD6l"}}));
}

// Channel 4 gets an odd user name and channel 5 a table with an odd unit; both belong to ADC_4_7,
// the second message, which is why index 1 is read below.
TEST_F(ConfigDbc, QuotesAndCommasInUserTextsCannotBreakTheFile) {
  TConvTableData t;
  t.Name = "Odd";
  t.YUnits = "in\"H2O, wet";
  t.Points = {{1, 2}};
  ASSERT_TRUE(tables.SetTable(t, -1));
  tables.SetChannelTable("Odd", 5, 0);
  const std::string file = WriteExport(BaseModule(&tables, {{4, "a,\"b\" c"}}));
  TDBCProcess ours;
  ASSERT_TRUE(ours.LoadFile(file));
  const TCANMessage* m = ours.GetProject(0)->GetMessage(1);
  ASSERT_EQ(m->GetSignalCount(), 4);
  EXPECT_EQ(m->GetSignal(0)->Name, "ADC_4");
  EXPECT_EQ(m->GetSignal(0)->Comment, "Sw Range: 3, SG Name: ab c, SG Channel: ADC_4");
  // Quotes are dropped in both places because they would end the DBC string. The comma stays in
  // the unit, which is a string of its own, but goes from the comment, where commas separate the
  // items: "inH2O, wet" becomes "inH2O wet".
  EXPECT_EQ(m->GetSignal(1)->Unit, "inH2O, wet");
  EXPECT_EQ(m->GetSignal(1)->Comment, "Sw Range: 3, CT Name: Odd, CT Units: inH2O wet");
  const TCmResult cm = Canmatrix(file, 0x182, "0000000000000000");
  ASSERT_TRUE(cm.Ran);
  // All ten messages must still be there for the other reader, which shows that nothing after the
  // odd texts was swallowed.
  ASSERT_EQ(cm.Messages.size(), 10u);
  EXPECT_EQ(cm.Messages[1].Signals.size(), 4u);
}

TEST_F(ConfigDbc, SelectionSerialSuffixAccelerometerAndSelectionFile) {
  // An unticked channel drops its signal, an unticked group its message.
  auto sel = [](const std::string& g, const std::string& c) {
    if (g == "ADC_0_3" && c == "ADC_1") return false;
    // An empty channel stands for the group's own row. That row stays ticked here and only the
    // channels are unticked, yet the message is gone below: nine messages remain of ten, and
    // TC_4_7 moves up to index 2.
    if (g == "TC_0_3" && !c.empty()) return false;
    return true;
  };
  TDBCProcess p;
  {
    const std::string file = WriteExport(BaseModule(nullptr), sel, true);
    ASSERT_TRUE(p.LoadFile(file));
  }
  const TDBCProject* pr = p.GetProject(0);
  ASSERT_EQ(pr->GetMessageCount(), 9);
  // With the serial included, the project name is appended to the message names. The signal names
  // stay as they are, as "ADC_2" below shows.
  EXPECT_EQ(pr->GetMessage(0)->Name, "ADC_0_3_SN_00012345");
  EXPECT_EQ(pr->GetMessage(0)->GetSignalCount(), 3);
  EXPECT_EQ(pr->GetMessage(0)->GetSignal(1)->Name, "ADC_2");
  EXPECT_EQ(pr->GetMessage(2)->Name, "TC_4_7_SN_00012345");

  // The 48-channel module's accelerometer.
  TModuleExportSettings s;
  s.ProductType = 7;
  s.AccelerometerFactor = 0.000125;
  s.Accelerometer = true;
  // With the digital groups off and no analog groups set, the accelerometer is the only group
  // left, so the size check below can ask for exactly one.
  s.DigitalGroups = false;
  auto groups = CollectExportGroups(s);
  ASSERT_EQ(groups.size(), 1u);
  TDBCProject acc;
  AddExportMessages(acc, groups, {"Colwen48", "", false, 0}, nullptr);
  const TCANMessage* a = acc.GetMessage(0);
  EXPECT_EQ(a->DLC, 6);
  ASSERT_EQ(a->GetSignalCount(), 3);
  // The axes do not follow each other in the frame: X is at bit 0, Z at 16 and Y at 32. The three
  // words of 16 bits fill the 6 bytes of the DLC.
  const int starts[3] = {0, 32, 16};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(a->GetSignal(i)->Name, std::string("Axis") + "XYZ"[i]);
    EXPECT_EQ(a->GetSignal(i)->StartBit, starts[i]);
    EXPECT_EQ(a->GetSignal(i)->Factor, 0.000125);
  }

  // The selection file keeps what the form ticked; unknown rows default to ticked.
  TExportSelectionFile f(dir + "/SelectToExport_Pentrel.ini");
  // Has to come before Write, since it tests the default for a file that holds no rows yet.
  EXPECT_TRUE(f.IsSelected("ADC_0_3", "ADC_1"));
  f.Write(CollectExportGroups(BaseModule(nullptr)), sel);
  EXPECT_FALSE(f.IsSelected("ADC_0_3", "ADC_1"));
  EXPECT_TRUE(f.IsSelected("ADC_0_3", ""));
  EXPECT_FALSE(f.IsSelected("TC_0_3", "TC_2"));
  EXPECT_TRUE(f.IsSelected("Nothing", "x"));
}

TEST_F(ConfigDbc, TwoModulesCombineUnderUniqueNamesAndSharedIdsRefuse) {
  auto node = [](int number, int id0) {
    auto* pr = new TDBCProject;
    TModuleExportSettings s = BaseModule(nullptr);
    s.DigitalGroups = false;
    s.Analog.resize(1);
    s.Analog[0].Id = id0;
    // The number goes into the node name and, as the last option, into the signal names: ADC_0 of
    // module 2 becomes "ADC2_0". That keeps the names unique once several modules share a file.
    TExportOptions o{"Pentrel_SN_0000000" + std::to_string(number), "", false, number};
    AddExportMessages(*pr, CollectExportGroups(s), o, nullptr);
    return pr;
  };
  // The lambda returns raw owning pointers, which are taken over here. Project c has the same
  // identifier 0x181 as a, so that pair must be refused.
  std::unique_ptr<TDBCProject> a(node(1, 0x181)), b(node(2, 0x191)), c(node(2, 0x181));
  TDBCProject all;
  ASSERT_TRUE(CombineNodeProjects({a.get(), b.get()}, all));
  ASSERT_EQ(all.GetMessageCount(), 2);
  EXPECT_EQ(all.Nodes.Count(), 2);
  EXPECT_EQ(all.GetMessage(0)->GetSignal(0)->Name, "ADC1_0");
  EXPECT_EQ(all.GetMessage(1)->GetSignal(0)->Name, "ADC2_0");
  EXPECT_EQ(all.GetMessage(1)->GetSignal(3)->Name, "ADC2_3");
  // The module number in the signal name leaves no "SG Name" item behind, since it is not a name
  // the user gave.
  EXPECT_EQ(all.GetMessage(1)->GetSignal(0)->Comment, "Sw Range: 1");
  EXPECT_EQ(all.GetMessage(1)->Transmitter, "Pentrel_SN_00000002");
  TDBCProject refused;
  EXPECT_FALSE(CombineNodeProjects({a.get(), c.get()}, refused));
  // A refused combination leaves the output project empty; no messages of the first module remain
  // in it.
  EXPECT_EQ(refused.GetMessageCount(), 0);

  // The combined file: its name and VERSION; imported on module 2 it applies that module's group.
  EXPECT_EQ(CombinedDbcFileName("17-12-26"), "Tolvane_17-12-26_All.dbc");
  all.Version = CombinedVersionText({"_SN_00000001", "_SN_00000002"});
  EXPECT_EQ(all.Version, "MULTI_PENTREL_3_23_SN_00000001_SN_00000002");
  TDBCProcess p;
  const std::string file = dir + "/" + CombinedDbcFileName("17-12-26");
  p.SaveToFile(&all, file);
  const TCmResult cm = Canmatrix(file, 0x191, "0000000000000000");
  ASSERT_TRUE(cm.Ran);
  ASSERT_EQ(cm.Messages.size(), 2u);
  EXPECT_EQ(cm.Messages[1].Signals[0].Name, "ADC2_0");
  ASSERT_TRUE(p.LoadFile(file));
  TImport run(&tables);
  // The serial selects the module's own part of the combined file. Module 2 was built with 0x191,
  // so ADC_ID03 must be 401 and not module 1's 385.
  run.c.Serial = "00000002";
  // The project loaded last is taken by count and not as index 0, so the test does not depend on
  // whether p already holds others.
  const TConfigImportResult r =
      ImportConfigurationProject(*p.GetProject(p.GetProjectCount() - 1), run.c);
  EXPECT_EQ(r.Serials, (std::vector<std::string>{"00000001", "00000002"}));
  EXPECT_TRUE(r.Matches);
  EXPECT_EQ(r.Version, 323);
  EXPECT_EQ(run.target.Last("ADC_ID03"), "401");
  ASSERT_FALSE(run.target.Reports.empty());
  EXPECT_EQ(run.target.Reports.back().second.size(), 2u) << "one module: no line naming it";
  TImport bus(&tables);
  bus.c.Serial = "00000002";
  // With MultiNode set the report ends with one more line that names the module. The run before
  // it, without the flag, has just the two lines on version and file.
  bus.c.MultiNode = true;
  ImportConfigurationProject(*p.GetProject(p.GetProjectCount() - 1), bus.c);
  ASSERT_FALSE(bus.target.Reports.empty());
  EXPECT_EQ(bus.target.Reports.back().first, 5);
  EXPECT_EQ(bus.target.Reports.back().second.back(),
            "Imported config. for Pentrel S.N. 0x00000002");
}

TEST_F(ConfigDbc, ExportThenImportRestoresControlsTablesFormulasAndNames) {
  const std::string file = WriteExport(BaseModule(&tables, {{1, "Oil"}}));
  TConvTableManager back;
  EmptyTables(back, dir + "/t2/");
  TImport run(&back);
  // The binding is a reference, so target is the very object the context writes to. It follows the
  // order of TImport's members, target first, and stops compiling if a member is added there.
  auto& [target, c] = run;
  c.Serial = "00012345";
  TDBCProcess p;
  TConfigImportResult r;
  ASSERT_TRUE(ImportConfigurationFile(p, file, c, &r));
  EXPECT_TRUE(r.Applied && r.Matches);
  EXPECT_EQ(r.Version, 323);
  EXPECT_EQ(r.Serials, (std::vector<std::string>{"00012345"}));
  // Identifiers are handed to the target as decimal text: 385 is 0x181. The hexadecimal form
  // appears only when the value is written to a control, as the combo box check further down
  // shows.
  EXPECT_EQ(target.Last("ADC_ID03"), "385");
  EXPECT_EQ(target.Last("ADC_Rate03"), "500 ms");
  EXPECT_EQ(target.Last("ADC_Rate47"), "100 us");
  EXPECT_EQ(target.Last("TC_Rate03"), "Not Use");
  EXPECT_EQ(target.Last("SR_ADC_0"), "1");
  EXPECT_EQ(target.Last("SR_ADC_1"), "2");
  EXPECT_EQ(target.Last("TCType"), "1");
  EXPECT_EQ(target.Last("Endian"), "Intel");
  EXPECT_EQ(target.Last("Inputs.ID"), "389");
  EXPECT_EQ(target.Last("Inputs.Rate"), "100 ms");
  EXPECT_EQ(target.Last("PIN2.ID"), "391");
  // The whole map is compared, so default names such as ADC_0 must not come back as user names.
  EXPECT_EQ(target.Names, (std::map<int32_t, std::string>{{1, "Oil"}}));
  std::string table;
  back.GetChannelTable(0, 2, table);
  EXPECT_EQ(table, "Conv Table 1");
  TConvTableData t;
  ASSERT_GE(back.FindTable("Conv Table 1", false, t), 0);
  ASSERT_EQ(t.Points.size(), 2u);
  EXPECT_EQ(t.Points[1].X, 1.25);
  EXPECT_EQ(t.Points[1].Y, 20);
  EXPECT_EQ(t.YUnits, "kPa");
  TFormulaData f;
  back.GetFormula(0, 3, f, false);
  EXPECT_TRUE(f.Use);
  // The coefficients come back as entered, 1 and 2, and not as the signal's factor 0.626072, which
  // also contains the resolution.
  EXPECT_EQ(f.A, (std::vector<double>{1, 2}));
  EXPECT_EQ(f.UnitsY, "bar");
  ASSERT_EQ(target.Reports.size(), 1u);
  EXPECT_EQ(target.Reports[0].first, 5);
  EXPECT_EQ(target.Reports[0].second, (std::vector<std::string>{"Configuration version 3.23",
                                                                "was loaded from '" + file + "'"}));

  // The same writes on real controls give the page values back.
  vcl::TTabSheet* page = new vcl::TTabSheet(nullptr);
  auto add = [&](const char* name, const char* items) {
    auto* cb = new vcl::TComboBox(page);
    cb->SetName(name);
    cb->SetParent(page);
    std::stringstream ss(items);
    for (std::string it; std::getline(ss, it, '|');) cb->Items().Add(it);
    return cb;
  };
  // The imported "500 ms" is left out of the items on purpose: the text must be taken over even
  // when the list does not offer it.
  auto* rate = add("ecbADC_Rate03", "1 sec|100 ms");
  auto* id = add("ecbADC_ID03", "");
  auto* sr = add("ecbSR_ADC_1", "Range 1|Range 2|Range 3|Range 4");
  auto* hw = add("ecbHwRange", "Low|High");
  // The page has four controls while the import wrote many more parts, so this loop also covers
  // parts for which the search finds no control.
  for (const auto& w : target.Writes)
    WriteImportedValue(FindControlByNamePart(page, w.first), w.first, w.second);
  EXPECT_EQ(rate->Text(), "500 ms");
  EXPECT_EQ(id->Text(), "0x181");
  // Ranges count from 1 in the file and items from 0, so the value "2" selects index 1, and
  // hardware range "1" selects index 0.
  EXPECT_EQ(sr->ItemIndex(), 1);
  EXPECT_EQ(hw->ItemIndex(), 0);
  // Rates are brought to one form on writing: seconds become milliseconds, and "10000" ends up as
  // "Not Use".
  WriteImportedValue(rate, "ADC_Rate03", "1 sec");
  EXPECT_EQ(rate->Text(), "1000 ms");
  WriteImportedValue(rate, "ADC_Rate03", "10000");
  EXPECT_EQ(rate->Text(), "Not Use");
  page->Free();
}

// A hand-written file with the given VERSION and body.
std::string WriteText(const std::string& Dir, const std::string& Name, const std::string& Text) {
  const std::string f = Dir + "/" + Name;
  // The temporary stream is closed at the end of the statement, so the file is complete before
  // anyone loads it. Binary mode keeps the line ends exactly as given in the text.
  std::ofstream(f, std::ios::binary) << Text;
  return f;
}

TEST_F(ConfigDbc, ImportRefusesWhatTheFileMustNotDecide) {
  const std::string body =
      "VERSION \"Pentrel_3_23\"\r\n\r\nNS_ : \r\n\r\nBS_: \r\n\r\nBU_: N\r\n\r\n"
      "BO_ 385 ADC_0_3: 8 N\r\n SG_ ADC_0 : 0|16@0- (1,0) [0|0] \"mV\" N\r\n SG_ ADC_1 : 16|16@1- "
      "(1,0) [0|0] \"mV\" N\r\n\r\n"
      "BO_ 386 ADC_4_7: 8 N\r\n\r\n"
      "BO_ 400 IEPE_0_3: 8 N\r\n SG_ IEPE_0 : 0|16@1- (0,0) [0|0] \"g\" N\r\n\r\n"
      "CM_ SG_ 385 ADC_0 \"CT Name: ..\\\\..\\\\x, FX Count: 2147483647, FX A0: 1, FX A1: 3\";\r\n"
      "CM_ SG_ 385 ADC_1 \"CT Name: ../../y\";\r\n";
  const std::string file = WriteText(dir, "bad.dbc", body);
  TConvTableManager back;
  // The tables folder lies one level below t3, so that a file written one level up would be
  // noticed when t3 is listed afterwards.
  EmptyTables(back, dir + "/t3/tables/");
  TImport run(&back);
  auto& [target, c] = run;
  TDBCProcess p;
  ASSERT_TRUE(ImportConfigurationFile(p, file, c));
  // Unsafe table names create nothing (here, on disk after a save, or outside the folder).
  EXPECT_EQ(back.GetTableCount(), 0);
  // The refusal is checked in memory first and then on disk, because a bad name would turn into a
  // path only when the tables are saved.
  back.SaveToFiles(true);
  EXPECT_TRUE(fs::is_empty(dir + "/t3/tables"));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir + "/t3"), fs::directory_iterator()), 1);
  int refusals = 0;
  for (const auto& rep : target.Reports)
    if (rep.first == 4 && rep.second[0].find("not imported") != std::string::npos) ++refusals;
  EXPECT_EQ(refusals, 2);
  // The coefficient count is cut to the coefficients present.
  TFormulaData f;
  back.GetFormula(0, 0, f, false);
  // The file claims 2147483647 coefficients but carries only A0 = 1 and A1 = 3, so the formula
  // must end up with two.
  EXPECT_EQ(f.A, (std::vector<double>{1, 3}));
  // Byte order from the first signal of ADC_0_3 (Motorola); the empty ADC_4_7 leaves it, and
  // the IEPE signal with factor 0 writes no sensitivity.
  std::vector<std::string> endian;
  for (const auto& w : target.Writes)
    if (w.first == "Endian") endian.push_back(w.second);
  // The first entry comes from ADC_0 ("@0"); ADC_1 in the same message has "@1" and does not
  // count. The second entry comes from IEPE_0, which has "@1".
  EXPECT_EQ(endian, (std::vector<std::string>{"Motorola", "Intel"}));
  // The sensitivity is the reciprocal of the signal's gain, so a factor of 0 has no value to give,
  // and neither edit may be written.
  EXPECT_EQ(target.Last("aeIEPE_Sens0"), "<none>");
  EXPECT_EQ(target.Last("aeIEPE_Offs0"), "<none>");
  // Missing keys give the defaults.
  EXPECT_EQ(target.Last("ADC_Rate47"), "1000 ms");
  EXPECT_EQ(target.Last("HwRange"), "1");
  EXPECT_EQ(target.Last("SR_ADC_0"), "3");
}

// A signal comment whose "CT Units" carries line breaks and an INI section: after the import, a
// save and a fresh load, every table has the points it had, and its units stay on one line.
TEST_F(ConfigDbc, ImportedTableTextsCannotRewriteTableFiles) {
  const std::string body =
      "VERSION \"Pentrel_3_23\"\r\n\r\nNS_ : \r\n\r\nBS_: \r\n\r\nBU_: N\r\n\r\n"
      "BO_ 385 ADC_0_3: 8 N\r\n SG_ ADC_2 : 32|16@1- (1,0) [0|0] \"kPa\" N\r\n\r\n"
      "CM_ SG_ 385 ADC_2 \"CT Name: Evil, CT Units: "
      "kPa\r\n[Evil_CONVTABLEVALUES]\r\nInputValue1=0\r\n"
      "OutputValue1=999\r\nInputValue2=5000\x01\r\nOutputValue2=999\";\r\n"
      "VAL_ 385 ADC_2 50 \"10\" 125 \"20\" ;\r\n";
  const std::string file = WriteText(dir, "evil.dbc", body);
  TConvTableManager back;
  EmptyTables(back, dir + "/t4/");
  FillTables(back, dir + "/t4/");
  // A good table has to be on disk before the import, so that the test can tell whether the later
  // save damages its neighbour as well as the imported table itself.
  back.SaveToFiles(true);
  TImport run(&back);
  TDBCProcess p;
  ASSERT_TRUE(ImportConfigurationFile(p, file, run.c));
  back.SaveToFiles(false);
  // A new manager reads the folder again, because the one in memory would not show what the saved
  // text turns into when it is parsed.
  TConvTableManager reloaded;
  EmptyTables(reloaded, dir + "/t4/");
  reloaded.LoadFromFiles(false);
  ASSERT_EQ(reloaded.GetTableCount(), 2);
  const std::map<std::string, std::vector<std::pair<double, double>>> want{
      {"Conv Table 1", {{0.5, 10}, {1.25, 20}}}, {"Evil", {{0.5, 10}, {1.25, 20}}}};
  for (const auto& [name, points] : want) {
    SCOPED_TRACE(name);
    TConvTableData t;
    ASSERT_GE(reloaded.FindTable(name, false, t), 0);
    std::vector<std::pair<double, double>> got;
    for (const TConvTablePoint& pt : t.Points) got.emplace_back(pt.X, pt.Y);
    EXPECT_EQ(got, points);
    EXPECT_EQ(t.YUnits.substr(0, 3), "kPa");
    // Read as unsigned char, since a plain char may be signed and would make bytes from 0x80 up
    // negative, failing the check for valid 8-bit texts such as the degree sign.
    for (unsigned char c : t.YUnits) EXPECT_GE(c, 0x20) << t.YUnits;
  }
}

TEST_F(ConfigDbc, ForeignProductsForeignDatabasesAndNonDatabases) {
  // Each case pairs a VERSION text and its messages with the one report expected. In these tests
  // kind 4 goes with a refusal and kind 5 with a configuration that was loaded.
  struct Case {
    const char* version;
    const char* messages;
    uint8_t kind;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"Colwen48_3_23",
       "BO_ 385 ADC_0_3: 8 N\r\n SG_ ADC_0 : 0|16@1- (1,0) [0|0] \"mV\" N\r\n",
       4,
       {"Loaded configuration is not for", "current product 'Pentrel'"}},
      {"Engine",
       "BO_ 100 EngineData: 8 N\r\n SG_ Speed : 0|16@1+ (1,0) [0|0] \"rpm\" N\r\n",
       4,
       {"Readed file is not in Pentrel configuration format."}},
      {"Pentrel",
       "BO_ 385 ADC_0_3: 8 N\r\n",
       5,
       {"Old Configuration version", "was loaded from 'f.dbc'"}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.version);
    const std::string file = WriteText(dir, "f.dbc",
                                       std::string("VERSION \"") + k.version +
                                           "\"\r\n\r\nBS_:\r\n\r\nBU_: N\r\n\r\n" + k.messages);
    TImport run(&tables);
    auto& [target, c] = run;
    TDBCProcess p;
    ASSERT_TRUE(p.LoadFile(file));
    // The project import does not get a path, so the name for the report has to be set by hand.
    // "f.dbc" without a folder keeps the expected lines independent of the temporary directory.
    c.FileName = "f.dbc";
    ImportConfigurationProject(*p.GetProject(0), c);
    ASSERT_EQ(target.Reports.size(), 1u);
    EXPECT_EQ(target.Reports[0].first, k.kind);
    EXPECT_EQ(target.Reports[0].second, k.lines);
  }
  // A database that is none of ours keeps the node's tables and formulas.
  std::string table;
  tables.GetChannelTable(0, 2, table);
  EXPECT_EQ(table, "");  // the two imports of ours above cleared them
  // Assigned again so that the two checks that follow have something to lose.
  tables.SetChannelTable("Conv Table 1", 2, 0);
  {
    TImport run(&tables);
    auto& [target, c] = run;
    TDBCProcess p;
    // True here means only that the file could be read as a database. Nothing is applied, as the
    // empty list of writes shows.
    ASSERT_TRUE(ImportConfigurationFile(
        p,
        WriteText(dir, "e.dbc",
                  "VERSION \"x\"\r\n\r\nBS_:\r\n\r\nBU_: N\r\n\r\nBO_ 100 EngineData: 8 N\r\n"),
        c));
    tables.GetChannelTable(0, 2, table);
    EXPECT_EQ(table, "Conv Table 1");
    EXPECT_TRUE(target.Writes.empty());
  }
  // A file that is no database changes nothing.
  TImport run(&tables);
  auto& [target, c] = run;
  TDBCProcess p;
  EXPECT_FALSE(ImportConfigurationFile(p, WriteText(dir, "n.dbc", "\x01\x02 not a database"), c));
  EXPECT_TRUE(target.Writes.empty());
  // No report is made for an unreadable file either; the returned false is the only sign a caller
  // gets.
  EXPECT_TRUE(target.Reports.empty());
  tables.GetChannelTable(0, 2, table);
  EXPECT_EQ(table, "Conv Table 1");
}

}  // namespace

namespace {

// The output models: voltage outputs (type 5), pulse pins (type 4) and output channels with the
// module's output definition (type 8), exported and imported back.
TEST_F(ConfigDbc, OutputModelsExportTheirChannelsAndImportBack) {
  auto output = [](const char* name, const char* prefix, int n, int id, const char* function) {
    TModuleExportSettings::TOutput o;
    o.Name = name;
    o.Prefix = prefix;
    o.Number = n;
    o.Id = id;
    o.FunctionText = function;
    // Any text not listed falls through to 18, which serves "Voltage" here. A test with another
    // function needs its own branch.
    o.Function = static_cast<uint8_t>(std::string(function) == "PWM"         ? 13
                                      : std::string(function) == "Pattern"   ? 15
                                      : std::string(function) == "Frequency" ? 5
                                                                             : 18);
    return o;
  };
  TModuleExportSettings dac;
  dac.ProductType = 5;
  dac.DigitalGroups = false;
  dac.Dacs = {{0x171, true}, {0x172, false}};
  TModuleExportSettings pulse;
  pulse.ProductType = 4;
  pulse.DigitalGroups = false;
  pulse.Outputs = {output("DIG_1", "DIG_", 1, 0x161, "PWM"),
                   output("DIG_2", "DIG_", 2, 0x162, "Pattern")};
  pulse.Outputs[0].PauseLevel = "Low";
  pulse.Outputs[0].Frequency = "250";
  pulse.Outputs[1].PauseLevel = "High";
  // The first byte is the pattern length, 60, and the other eight are the mask, in the order in
  // which the comment prints them.
  pulse.Outputs[1].Pattern = {60, 0xFE, 0xFD, 0xFF, 0xFF, 0xFF, 0xFD, 0xFD, 0xFF};
  TModuleExportSettings out;
  out.ProductType = 8;
  out.DigitalGroups = false;
  out.Outputs = {output("CH_OUT_0", "CH_OUT_", 0, 0x100, "Voltage"),
                 output("CH_OUT_5", "CH_OUT_", 5, 0x105, "Frequency")};
  for (auto& o : out.Outputs) {
    o.OutputDefinition = true;
    o.VoltageRange = "0-5 V";
    o.DataType = "Unsigned";
    o.HasInverted = true;
    o.Inverted = true;
    o.StartBit = 8;
    o.BitLength = 12;
    o.ValueType = svtUnsigned;
    o.Factor = 0.5;
    o.Minimum = 0;
    // The upper limit matches the layout: 12 unsigned bits reach 4095, and 4095 * 0.5 = 2047.5.
    o.Maximum = 2047.5;
  }
  // The comment depends on the function. Both output channels have a voltage range set, but only
  // the "Voltage" one prints it, and "Duty Cycle: 50" appears for Pattern and Frequency although
  // no test line sets it. Identifiers in writes are decimal, so 0x172 is "370", and an inverted
  // level is "-1".
  const struct {
    const TModuleExportSettings* settings;
    const char* message;
    int id, bits;
    const char* comment;
    std::vector<std::pair<std::string, std::string>>
        writes;  // after the import, last value per part
  } cases[] = {
      {&dac, "DAC_1", 0x172, 16, "Use: 0", {{"egbDAC1.DAC_ID", "370"}, {"egbDAC1.DAC_Use", "0"}}},
      {&pulse,
       "DIG_1",
       0x161,
       8,
       "Mode Func: PWM, Pause Level: Low, Frequency Value: 250",
       {{"egbPulsePIN1.CAN_ID", "353"},
        {"egbPulsePIN1.Function", "PWM"},
        {"egbPulsePIN1.Pause_Level", "Low"},
        {"egbPulsePIN1.Frequency", "250"}}},
      {&pulse,
       "DIG_2",
       0x162,
       64,
       "Mode Func: Pattern, Pause Level: High, Pattern Lenght: 60, Pattern Mask: FE FD FF FF FF FD "
       "FD FF , Duty Cycle: 50",
       {{"egbPulsePIN2.Function", "Pattern"}}},
      {&out,
       "CH_OUT_0",
       0x100,
       12,
       "Mode Func: Voltage, Voltage Range: 0-5 V, Data Type: Unsigned, Inverted: -1",
       {{"egbSVChannel0.CAN_ID", "256"},
        {"egbSVChannel0.Voltage_Range", "0-5 V"},
        {"egbSVChannel0.Inverted_Level", "-1"}}},
      {&out,
       "CH_OUT_5",
       0x105,
       12,
       "Mode Func: Frequency, Data Type: Unsigned, Inverted: -1, Duty Cycle: 50",
       {{"egbSVChannel5.Function", "Frequency"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    const std::string file = WriteExport(*c.settings);
    TDBCProcess p;
    ASSERT_TRUE(p.LoadFile(file));
    const TDBCProject& pr = *p.GetProject(0);
    const TCANMessage* m = nullptr;
    for (const TCANMessage* x : pr.Messages)
      if (x->Name == c.message) m = x;
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->ID, c.id);
    EXPECT_EQ(m->Comment, c.comment);
    ASSERT_EQ(m->GetSignalCount(), 1);
    EXPECT_EQ(m->GetSignal(0)->Name, c.message);
    EXPECT_EQ(m->GetSignal(0)->BitLength, c.bits);
    // Run without a tables manager, so the import has to cope with a null pointer there.
    TImport run(nullptr);
    run.c.ProductType = c.settings->ProductType;
    const TConfigImportResult r = ImportConfigurationProject(pr, run.c);
    EXPECT_TRUE(r.Applied);
    for (const auto& [part, value] : c.writes) EXPECT_EQ(run.target.Last(part), value) << part;
  }
  // canmatrix reads the pins' layouts: PWM in 8 bits, the pattern as a 64-bit double.
  const TCmResult cm = Canmatrix(WriteExport(pulse), 0, "00");
  ASSERT_TRUE(cm.Ran);
  ASSERT_EQ(cm.Messages.size(), 2u);
  EXPECT_EQ(cm.Messages[0].Signals.at(0).Length, 8);
  EXPECT_EQ(cm.Messages[0].Signals.at(0).UnitHex, Hex("%"));
  EXPECT_EQ(cm.Messages[1].Signals.at(0).Length, 64);
  EXPECT_EQ(cm.Messages[1].Comment,
            "Mode Func: Pattern, Pause Level: High, Pattern Lenght: 60, Pattern Mask: FE FD FF FF "
            "FF FD FD FF , Duty Cycle: 50");
  // A base module's pin 4 has no identifier of its own: an extended one per module.
  TModuleExportSettings base = BaseModule(nullptr);
  // 0x10000000 does not fit the 11 bits of a standard identifier, so the extended flag has to go
  // with it. Pin 3, one message earlier, stays standard.
  base.Pins[3].Id = 0x0FFFFFFF + 1;
  base.Pins[3].Extended = true;
  const TCmResult pins = Canmatrix(WriteExport(base), 0, "00");
  ASSERT_TRUE(pins.Ran);
  ASSERT_EQ(pins.Messages.size(), 10u);
  EXPECT_EQ(pins.Messages[9].Id, 0x10000000u);
  EXPECT_EQ(pins.Messages[9].Extended, 1);
  EXPECT_EQ(pins.Messages[8].Extended, 0);

  // The pattern and the output definition go to their own targets.
  TDBCProcess p;
  ASSERT_TRUE(p.LoadFile(WriteExport(pulse)));
  TImport run(nullptr);
  run.c.ProductType = 4;
  ImportConfigurationProject(*p.GetProject(0), run.c);
  ASSERT_EQ(run.target.Patterns.count("egbPulsePIN2#1"), 1u);
  EXPECT_EQ(run.target.Patterns["egbPulsePIN2#1"], pulse.Outputs[1].Pattern);
  // The old project is removed first so that index 0 is the file loaded next and not the pulse
  // pins again.
  p.ClearProjects();
  ASSERT_TRUE(p.LoadFile(WriteExport(out)));
  TImport run8(nullptr);
  run8.c.ProductType = 8;
  ImportConfigurationProject(*p.GetProject(0), run8.c);
  // The keys are the channel numbers 0 and 5 from the names and not positions in the file. The
  // text is start bit 8, length 12 and the data type.
  EXPECT_EQ(run8.target.Definitions,
            (std::map<int32_t, std::string>{{0, "8/12/Unsigned"}, {5, "8/12/Unsigned"}}));
}

}  // namespace

namespace {

TEST(ConfigDbcVersion, VersionTextGivesMajorTimes100PlusMinor) {
  // The product word is matched regardless of case. The result is major * 100 + minor, so "2_06"
  // gives 206. A major number too long for 32 bits gives 0 for the whole version, while a minor
  // one that is too long loses only itself: "3_777777777777" gives 300.
  const struct {
    const char* text;
    const char* word;
    int32_t version;
  } cases[] = {
      {"Pentrel_3_23_SN_00012345", "PENTREL", 323},
      {"MULTI_PENTREL_3_23_SN_0000000A_SN_0000000B", "MULTI_PENTREL", 323},
      {"PentrelIEPE_2_06", "PentrelIEPE", 206},
      {"Pentrel", "PENTREL", 0},
      {"Pentrel_77777777777777_5", "PENTREL", 0},  // more digits than 32 bits hold
      {"Pentrel_3_777777777777", "PENTREL", 300},
  };
  for (const auto& c : cases) EXPECT_EQ(ConfigVersionOf(c.text, c.word), c.version) << c.text;
}

}  // namespace

namespace {

// IEPE channels sent one message each: the sensor's sensitivity and offset (the channel's
// formula) become the signal's scaling, and the import turns them back into the edits.
TEST_F(ConfigDbc, SingleIepeChannelCarriesItsSensorScalingBothWays) {
  TModuleExportSettings s;
  s.ProductType = 3;
  s.Board = 2;
  s.Resolution = 0.313036;
  s.DigitalGroups = false;
  s.IepeTransmit = 1;
  s.Analog = {{"IEPE_1", 'I', 1, 0x191, "1 ms", true, 1}};
  TFormulaData f;
  f.Use = f.Defined = true;
  // For an IEPE channel A[0] is subtracted before the gain is applied, y = 0.01 * (x - 0.2),
  // unlike the ADC formula, where it is added afterwards.
  f.A = {0.2, 0.01};
  f.Count = 2;
  f.UnitsY = "g";
  // The formula of IEPE_1 is kept in slot 91; slot 1 belongs to ADC_1.
  tables.SetFormula(f, 91, 0);
  s.Tables = &tables;
  TDBCProcess p;
  ASSERT_TRUE(p.LoadFile(WriteExport(s)));
  const TDBCProject& pr = *p.GetProject(0);
  EXPECT_EQ(pr.Version, "PentrelIEPE_3_23_SN_00012345");
  ASSERT_EQ(pr.GetMessageCount(), 1);
  const TCANMessage& m = *pr.GetMessage(0);
  EXPECT_EQ(m.Name, "IEPE_1");
  EXPECT_EQ(m.Comment, "Rate: 1 ms, Use: 1, Hw Range: 1, Add Board: 2, CAN Transmit: 1");
  ASSERT_EQ(m.GetSignalCount(), 1);
  const TCANSignal& sig = *m.GetSignal(0);
  EXPECT_EQ(sig.Name, "IEPE_1");
  // Channel 1 keeps its place as the second 16-bit word even though it is the only signal in its
  // message.
  EXPECT_EQ(sig.StartBit, 16);
  EXPECT_TRUE(Near(sig.Factor, 0.01 * 0.313036));
  // The offset is the subtracted constant after scaling: -(0.2 * 0.01) = -0.002.
  EXPECT_TRUE(Near(sig.Offset, -0.002));
  EXPECT_TRUE(Near(sig.Maximum, 50));

  TImport run(nullptr);
  run.c.Board = 2;
  // The import needs the module's resolution to take it out of the factor again: 0.00313036 /
  // 0.313036 = 0.01. The reciprocal gives the sensitivity 100, and 0.002 / 0.01 gives the offset
  // 0.2.
  run.c.VoltageFactors[1] = 0.313036;
  const TConfigImportResult r = ImportConfigurationProject(pr, run.c);
  EXPECT_EQ(r.FileBoard, 2);
  EXPECT_EQ(run.target.Last("IEPE_ID1"), "401");
  EXPECT_EQ(run.target.Last("IEPETransmit"), "1");
  EXPECT_TRUE(Near(std::stod(run.target.Last("aeIEPE_Sens1")), 100));
  EXPECT_TRUE(Near(std::stod(run.target.Last("aeIEPE_Offs1")), 0.2));
  EXPECT_TRUE(run.target.Boards.empty()) << "the module has the file's board";

  // A base module without the board takes the file's before the groups are written; another
  // product's module keeps its own.
  TImport bare(nullptr);
  bare.c.Board = 0;
  ImportConfigurationProject(pr, bare.c);
  EXPECT_EQ(bare.target.Boards, std::vector<uint8_t>{2});
  EXPECT_EQ(bare.target.Last("IEPETransmit"), "1");
  TImport other(nullptr);
  other.c.DeviceName = "Ostrel08";
  ImportConfigurationProject(pr, other.c);
  EXPECT_TRUE(other.target.Boards.empty());
}

}  // namespace
