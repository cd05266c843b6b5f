/*
 * Tests how raw channel values become physical ones, through point tables or polynomial formulas,
 * and how the manager behind this keeps its state. Some tests work in memory: tables, formulas or
 * frames go in, and the converted value shows the result. The file tests write ini texts into a
 * temporary folder and load them, and several read the saved files with a second manager, so that
 * the data can come from disk alone. Tables must be loaded before a device file that names them,
 * because an assignment to an unknown table is dropped.
 */
#include "calibration/ConvTableManager.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <limits>

#include "process.h"
#include "vcl/IniFiles.h"

namespace {

namespace fs = std::filesystem;
// An X of minus infinity means that there is no point: AddPoint leaves it in the caller's variable
// and stores nothing when it is given one.
constexpr double kNone = -std::numeric_limits<double>::infinity();

TConvTableData TableWith(const std::string& name, std::vector<TConvTablePoint> points) {
  TConvTableData t;
  t.Name = name;
  t.XUnits = "mV";
  t.YUnits = "bar";
  t.Points = std::move(points);
  return t;
}

TraceFrameRecord Frame(uint32_t id, std::initializer_list<uint8_t> data, uint32_t timeMs = 0) {
  TraceFrameRecord f{};
  f.Id = id;
  f.Length = 8;
  f.TimeMs = timeMs;
  int i = 0;
  for (uint8_t b : data) f.Data[i++] = b;
  return f;
}

void WriteText(const std::string& path, const std::string& text) {
  // Binary mode keeps the line ends of the test texts as written, and the temporary stream closes
  // at the end of the statement, so the file is complete before a manager reads it.
  std::ofstream(path, std::ios::binary) << text;
}

// A manager on its own temporary folders. The paths end in a slash because file names are simply
// appended to them.
struct Folder {
  Folder() {
    root = orvtest::MakeTempDir("conv") + "/";
    m.Folders.ConvTablesFolder = root + "ConvTables/";
    m.Folders.ChannelPropFolder = root + "ChannelProp/";
    fs::create_directories(m.Folders.ConvTablesFolder);
    fs::create_directories(m.Folders.ChannelPropFolder);
  }
  std::string root;
  TConvTableManager m;
};

TEST(ConvTableManager, TableInterpolationAndClamping) {
  TConvTableManager m;
  ASSERT_TRUE(m.SetTable(TableWith("T", {{0, 0}, {1000, 100}}), -1));
  m.SetChannelTable("T", 0, -1);
  m.SetCurrentChannel(0);
  m.Computing = true;
  // Kind 1 is a value interpolated between two points, such as 250 to 25. Kind 2 is one held at an
  // end point, such as -5 to 0; the last X itself, 1000, counts as kind 2 as well.
  struct Case {
    double x;
    double y;
    uint8_t kind;
  } cases[] = {{500, 50, 1}, {-5, 0, 2}, {1000, 100, 2}, {250, 25, 1}};
  for (const Case& c : cases) {
    EXPECT_DOUBLE_EQ(m.ConvertValue(0, c.x), c.y) << c.x;
    EXPECT_EQ(m.ConversionKind, c.kind) << c.x;
  }
  m.SetVoltageDivisor(1000);
  EXPECT_DOUBLE_EQ(m.ConvertValue(0, 0.5), 50);
}

TEST(ConvTableManager, PointsOrderAndTableNaming) {
  TConvTableManager m;
  std::string name;
  m.AddTable(name);
  EXPECT_EQ(name, "Conv Table 1");
  TConvTablePoint p{10, 1};
  m.AddPoint(p, -1);
  EXPECT_EQ(p.X, kNone);
  p = {10, 2};  // equal X goes before the old point
  m.AddPoint(p, -1);
  p = {5, 3};
  m.AddPoint(p, -1);
  p = {kNone, 4};
  m.AddPoint(p, -1);
  TConvTableData t;
  m.GetTable(0, t);
  // Four calls leave three points, since the one without an X is skipped. The order is X 5, then
  // the newer 10, then the older 10.
  ASSERT_EQ(t.Points.size(), 3u);
  EXPECT_EQ(t.Points[0].Y, 3);
  EXPECT_EQ(t.Points[1].Y, 2);
  EXPECT_EQ(t.Points[2].Y, 1);
  m.AddTable(name);
  m.AddTable(name);
  EXPECT_EQ(name, "Conv Table 3");
  m.SetCurrentTable(1);
  m.DeleteTable(1);
  // The lowest free number is reused. A name built from the table count, 2 + 1, would collide with
  // Conv Table 3.
  m.AddTable(name);
  EXPECT_EQ(name, "Conv Table 2");
}

TEST(ConvTableManager, TableNameCheck) {
  TConvTableManager m;
  ASSERT_TRUE(m.SetTable(TableWith("Pressure", {}), -1));
  // The name serves as file name and ini section, hence no path parts, brackets, equals signs or
  // line breaks. PRESSURE is refused because names are compared without regard to case.
  const char* refused[] = {"..\\..\\x", "../x", "a]b", "a=b", "a/b",     "a\\b",
                           "a\nb",      "a\rb", "..",  "",    "PRESSURE"};
  for (const char* n : refused) {
    std::string reason;
    EXPECT_FALSE(m.SetTable(TableWith(n, {}), -1, &reason)) << n;
    EXPECT_FALSE(reason.empty()) << n;
  }
  EXPECT_EQ(m.GetTableCount(), 1);
  EXPECT_TRUE(m.SetTable(TableWith("Pressure", {{1, 1}}), 0));  // its own name
  EXPECT_TRUE(m.SetTable(TableWith("Oil (bar)", {}), -1));
}

TEST(ConvTableManager, FormulasAndTexts) {
  // Coefficients run from the lowest power up, and X2 in the text means X squared: {1, 2, 0.5} at
  // 2 is 1 + 4 + 2 = 7. The text leaves out zero terms and a factor of 1.
  struct Case {
    std::vector<double> a;
    const char* text;
    double at2;
  } cases[] = {{{1, 2, 0.5}, "0.5*X2+2*X+1", 7},
               {{3, -1}, "-X+3", 1},
               {{4, 0, -1}, "-X2+4", 0},
               {{0, 1}, "X", 2}};
  TConvTableManager m;
  for (const Case& c : cases) {
    TFormulaData f;
    f.Use = true;
    f.A = c.a;
    f.Count = static_cast<int32_t>(c.a.size());
    std::string text;
    TConvTableManager::FormulaToText(f, text);
    EXPECT_EQ(text, c.text);
    m.SetFormula(f, 1, -1);
    EXPECT_DOUBLE_EQ(m.ConvertValue(1, 2), c.at2) << c.text;
  }
  TFormulaData f;
  f.Use = true;
  f.A = {2, 1};
  f.Count = 2;
  m.SetFormula(f, 91, -1);  // IEPE 1: formula slot 20, (x - A0) * A1
  // (5 - 2) * 1 = 3; read as an ordinary polynomial, the same coefficients would give 2 + 5 = 7.
  EXPECT_DOUBLE_EQ(m.ConvertValue(91, 5), 3);
  TFormulaData g;
  m.GetFormula(-1, 20, g, false);
  EXPECT_TRUE(g.Defined);
}

TEST(ConvTableManager, FrameValues) {
  TConvTableManager m;
  m.SetHWVersion(4, 3);
  m.HardwareRange = 1;
  m.SoftwareRanges.assign(8, 3);
  const double scale = 0.313036;
  m.SetChannelInfo(0, 0x100, 0, 0);
  // The two bytes are a signed little-endian count, and a negative count is raised by one before
  // scaling: 0xFFFF is -1 and gives 0, 0x8000 is -32768 and gives -32767 steps.
  EXPECT_DOUBLE_EQ(m.AnalogValue(0, Frame(0x100, {0xFF, 0xFF})), 0);
  EXPECT_DOUBLE_EQ(m.AnalogValue(0, Frame(0x100, {0x00, 0x80})), -32767 * scale);
  struct Unit {
    uint8_t unit;
    double value;
  } units[] = {{0, 100}, {1, 373.15}, {2, 212}};
  // 0x0640 is 1600 sixteenths, so 100 degrees Celsius; the other units give 100 + 273.15 and 100 *
  // 1.8 + 32.
  for (const Unit& u : units) {
    m.SetTemperatureUnits(u.unit);
    EXPECT_DOUBLE_EQ(m.AnalogValue(8, Frame(0x101, {0x40, 0x06})), u.value);
  }
  // Slot 73 sits behind slot 74 in the frame, so offsets cannot be worked out from the slot order.
  EXPECT_EQ(m.GetChannelByteOffset(72), 0);
  EXPECT_EQ(m.GetChannelByteOffset(73), 4);
  EXPECT_EQ(m.GetChannelByteOffset(74), 2);
  m.SetChannelInfo(16, 0x200, 0, 12);
  EXPECT_DOUBLE_EQ(m.DigitalValue(16, Frame(0x200, {0x10, 0x27, 0, 0})), 1000);
  std::string units2;
  m.GetChannelUnits(16, units2);
  EXPECT_EQ(units2, "rpm");
}

TEST(ConvTableManager, SelectedChannelAndTimeStampCheck) {
  TConvTableManager m;
  m.SetHWVersion(4, 3);
  m.HardwareRange = 1;
  m.SoftwareRanges.assign(8, 3);
  for (int s = 0; s < 4; ++s) m.SetChannelInfo(s, 0x300, 0, 0);
  m.SetChannelInfo(0, 0x300, 2000, 0);  // the rate goes to every slot of the frame
  EXPECT_EQ(m.GetChannelRate(3), 2000);
  m.SetChannelInfo(4, 0x301, 0, 0);
  m.SetChannelInfo(5, 0x301, 0, 0);
  m.SetCurrentChannel(5);
  bool live = true;
  std::vector<uint32_t> signalTimes;
  m.IsLiveDisplayOn = [&] { return live; };
  m.OnSignalFrame = [&](int32_t, const TraceFrameRecord& f) { signalTimes.push_back(f.TimeMs); };
  m.RawValue = 77;
  // A frame that does not hold the selected channel leaves RawValue alone but still goes to
  // OnSignalFrame.
  m.ProcessCANFrame(Frame(0x300, {1, 0, 2, 0, 3, 0}, 100));  // ADC2's frame: ADC5 stays
  EXPECT_EQ(m.RawValue, 77);
  EXPECT_EQ(signalTimes.size(), 1u);
  m.ProcessCANFrame(Frame(0x301, {0, 0, 10, 0}));
  EXPECT_DOUBLE_EQ(m.RawValue, 10 * 0.313036);
  live = false;
  m.ProcessCANFrame(Frame(0x300, {}, 101));
  EXPECT_EQ(signalTimes.size(), 2u);
  live = true;
  m.ResetTimeStamps();
  m.TimeStampCheck = true;
  signalTimes.clear();
  // At the rate of 2000 a frame is due 2 ms after the last accepted one. 105 comes 3 ms after 102
  // and is dropped without becoming the new reference, so 104 still passes.
  for (uint32_t t : {100u, 102u, 105u, 104u}) m.ProcessCANFrame(Frame(0x300, {}, t));
  EXPECT_EQ(signalTimes, (std::vector<uint32_t>{100, 102, 104}));
}

TEST(ConvTableFiles, TablePointsFromKeysInFileOrder) {
  // An input and an output value form a point as soon as both are there, whatever the numbers in
  // their keys. In the third case 1000 replaces the waiting 0 and pairs with the first output, 0;
  // the last output, 100, finds no partner. A value that is not a number reads as 0.
  struct Case {
    const char* values;
    std::vector<TConvTablePoint> points;
  } cases[] = {
      {"InputValue1=0\r\nOutputValue1=0\r\nInputValue2=1000\r\nOutputValue2=100\r\n",
       {{0, 0}, {1000, 100}}},
      {"OutputValue1=5\r\nInputValue1=1\r\n", {{1, 5}}},
      {"InputValue1=0\r\nInputValue2=1000\r\nOutputValue1=0\r\nOutputValue2=100\r\n", {{1000, 0}}},
      {"InputValue2=1000\r\nOutputValue2=100\r\nInputValue1=0\r\nOutputValue1=0\r\n",
       {{0, 0}, {1000, 100}}},
      {"InputValue=3\r\nOutputValueX=4\r\nInputValue1=junk\r\nOutputValue1=2\r\n", {{0, 2}}},
  };
  for (const Case& c : cases) {
    Folder f;
    WriteText(f.m.Folders.ConvTablesFolder + "T.yct",
              std::string("[T]\r\nYUnits=bar\r\n[T_CONVTABLEVALUES]\r\n") + c.values);
    f.m.LoadFromFiles(false);
    TConvTableData t;
    ASSERT_EQ(f.m.FindTable("T", false, t), 0) << c.values;
    EXPECT_EQ(t.YUnits, "bar");
    ASSERT_EQ(t.Points.size(), c.points.size()) << c.values;
    for (size_t i = 0; i < c.points.size(); ++i) {
      EXPECT_EQ(t.Points[i].X, c.points[i].X) << c.values;
      EXPECT_EQ(t.Points[i].Y, c.points[i].Y) << c.values;
    }
  }
}

TEST(ConvTableFiles, SaveLoadRoundTripAndLegacyFiles) {
  Folder f;
  const std::string& dir = f.m.Folders.ConvTablesFolder;
  WriteText(dir + "Old.yct", "[Old]\r\n");
  // Slot 3 names a loaded table and slot 4 a missing one; slot 9 ends up with none even though Old
  // exists.
  WriteText(dir + "ConvTables.ini",
            "[CONV_TABLE_NAMES]\r\nNODE_0_CONV_TABLE_3=Old\r\nNODE_0_CONV_TABLE_4=Gone\r\n"
            "NODE_0_CONV_TABLE_9=Old\r\n");
  WriteText(dir + "FormulaData.ini", "[X]\r\n");
  f.m.LoadFromFiles(false);
  std::string name;
  f.m.GetChannelTable(0, 3, name);
  EXPECT_EQ(name, "Old");
  f.m.GetChannelTable(0, 4, name);
  EXPECT_EQ(name, "");
  f.m.GetChannelTable(0, 9, name);
  EXPECT_EQ(name, "");
  // Only memory is emptied here; Old.yct stays on disk until the save removes it as a file without
  // a table.
  f.m.Clear(-1);
  ASSERT_TRUE(f.m.SetTable(TableWith("Oil", {{0, 1.5}, {250.25, -3}}), -1));
  f.m.SaveToFiles(true);
  EXPECT_FALSE(fs::exists(dir + "ConvTables.ini"));
  EXPECT_FALSE(fs::exists(dir + "FormulaData.ini"));
  EXPECT_FALSE(fs::exists(dir + "Old.yct"));
  TConvTableManager back;
  back.Folders = f.m.Folders;
  back.LoadFromFiles(false);
  TConvTableData t;
  ASSERT_EQ(back.FindTable("Oil", false, t), 0);
  ASSERT_EQ(t.Points.size(), 2u);
  EXPECT_EQ(t.Points[1].X, 250.25);
  EXPECT_EQ(t.Points[1].Y, -3);
  EXPECT_EQ(t.YUnits, "bar");
  EXPECT_EQ(back.GetTableCount(), 1);
}

// A save that fails part-way keeps every table's file: each is written beside its old file and
// renamed over it, and stale files go only after all writes succeeded.
TEST(ConvTableFiles, FailedSaveLeavesEveryTableAFile) {
  Folder f;
  const std::string& dir = f.m.Folders.ConvTablesFolder;
  for (const char* n : {"A", "B", "C"}) ASSERT_TRUE(f.m.SetTable(TableWith(n, {{1, 1}}), -1));
  f.m.SaveToFiles(true);
  WriteText(dir + "Stale.yct", "[Stale]\r\n");
  TConvTableData a;
  f.m.GetTable(0, a);
  a.Points = {{2, 2}};
  f.m.SetTable(a, 0);
  fs::create_directory(dir + "B.yct.tmp");  // the second table's write cannot succeed
  // A file inside keeps the directory from being removed as an empty one or replaced by a rename.
  WriteText(dir + "B.yct.tmp/keep", "");
  EXPECT_THROW(f.m.SaveToFiles(true), vcl::Exception);
  for (const char* n : {"A", "B", "C", "Stale"}) EXPECT_TRUE(fs::exists(dir + n + ".yct")) << n;
  TConvTableManager back;
  back.Folders = f.m.Folders;
  back.LoadFromFiles(false);
  TConvTableData t;
  ASSERT_EQ(back.FindTable("B", false, t), 1);
  EXPECT_EQ(t.Points.size(), 1u);
}

TEST(ConvTableFiles, UnsafeNamesOnDiskAndInAssignments) {
  Folder f;
  const std::string& dir = f.m.Folders.ConvTablesFolder;
  WriteText(dir + "a=b.yct", "[a=b]\r\n");
  // The target of ../x exists on disk, so a lookup that followed the path would find it and the
  // checks for empty assignments would fail.
  WriteText(f.root + "x.yct", "[x]\r\n");  // outside the tables folder
  WriteText(dir + "ConvTables.ini", "[CONV_TABLE_NAMES]\r\nNODE_0_CONV_TABLE_1=../x\r\n");
  const std::string dev = f.m.Folders.ChannelPropFolder + "SN_0x00000001.ini";
  WriteText(dev, "[CHANNEL_TABLES]\r\nCHANNEL_2=../x\r\n");
  f.m.LoadFromFiles(false);
  f.m.LoadDeviceFile(0, dev, nullptr);
  EXPECT_EQ(f.m.GetTableCount(), 0);
  std::string name;
  f.m.GetChannelTable(0, 1, name);
  EXPECT_EQ(name, "");
  f.m.GetChannelTable(0, 2, name);
  EXPECT_EQ(name, "");
}

TEST(DeviceFiles, NamesAssignmentsFormulas) {
  Folder f;
  const uint8_t serial[4] = {0x78, 0x56, 0x34, 0x12};
  EXPECT_EQ(TConvTableManager::DeviceFileName(serial), "SN_0x12345678.ini");
  const std::string dev = f.m.Folders.ChannelPropFolder + TConvTableManager::DeviceFileName(serial);
  WriteText(f.m.Folders.ConvTablesFolder + "T.yct", "[T]\r\n");
  WriteText(dev,
            "[CHANNEL_NAMES]\r\nCHANNEL_5=Oil "
            "temp\r\n[CHANNEL_TABLES]\r\nCHANNEL_1=T\r\nCHANNEL_2=Missing\r\n"
            "[FORMULA_CHANNEL_9]\r\nUse=1\r\nCount=2\r\nA0=1\r\nA1=2\r\n"
            "[FORMULA_CHANNEL_3]\r\nUse=1\r\nUnitsY=bar\r\nCount=3\r\nA0=1\r\nA1=2\r\nA2=0.5\r\n"
            "[FORMULA_CHANNEL_4]\r\nUse=1\r\nCount=2147483647\r\nA0=4\r\nA1=-1\r\n"
            "[FORMULA_CHANNEL_6]\r\nUse=1\r\nCount=-3\r\nA0=4\r\n");
  f.m.LoadFromFiles(false);
  // Starts empty: LoadDeviceFile has to size it, as names[5] and names[7] are indexed afterwards.
  std::vector<std::string> names;
  size_t before = orvtest::AllocatedBytes();
  f.m.LoadDeviceFile(0, dev, &names);
  // Memory must follow the coefficients present and not Count: 2147483647 doubles would take about
  // 16 GiB. Slot 4 ends with a Count of 2, from A0 and A1.
  EXPECT_LT(orvtest::AllocatedBytes() - before, size_t(1)
                                                    << 20);  // Count 2147483647 costs nothing large
  EXPECT_EQ(names[5], "Oil temp");
  std::string table;
  f.m.GetChannelTable(0, 1, table);
  EXPECT_EQ(table, "T");
  f.m.GetChannelTable(0, 2, table);
  EXPECT_EQ(table, "");
  TFormulaData g;
  f.m.GetFormula(0, 9, g, false);
  EXPECT_FALSE(g.Defined);
  f.m.GetFormula(0, 3, g, false);
  EXPECT_EQ(g.Count, 3);
  EXPECT_EQ(g.UnitsY, "bar");
  EXPECT_DOUBLE_EQ(f.m.ConvertValue(3, 2), 7);
  f.m.GetFormula(0, 4, g, false);
  EXPECT_EQ(g.Count, 2);
  EXPECT_DOUBLE_EQ(f.m.ConvertValue(4, 1), 3);
  f.m.GetFormula(0, 6, g, false);
  EXPECT_FALSE(g.Defined);
  // Saved and read again: the same data; a name with line breaks stays on one line.
  names[7] = "two\r\nlines";
  // A line break inside the value would start a new ini line and cut the name to "two", so the
  // break characters are removed on the way to the file.
  f.m.SaveDeviceFile(0, dev, &names);
  TConvTableManager back;
  back.Folders = f.m.Folders;
  back.LoadFromFiles(false);
  std::vector<std::string> names2;
  back.LoadDeviceFile(0, dev, &names2);
  EXPECT_EQ(names2[5], "Oil temp");
  EXPECT_EQ(names2[7], "twolines");
  back.GetFormula(0, 3, g, false);
  EXPECT_EQ(g.A, (std::vector<double>{1, 2, 0.5}));
  back.GetChannelTable(0, 1, table);
  EXPECT_EQ(table, "T");
}

}  // namespace

namespace {

TEST(ConvTableManager, CopyIsExactAndSilent) {
  TConvTableManager src;
  src.SetNodeCount(3);
  src.SetCurrentNode(2);
  src.SetVoltageDivisor(1000);
  ASSERT_TRUE(src.SetTable(TableWith("P", {{0, 0}, {1000, 10}}), -1));
  ASSERT_TRUE(src.SetTable(TableWith("Q", {{5, 5}}), -1));
  src.SetChannelTable("Q", 4, 1);
  TFormulaData f;
  f.Use = true;
  f.UnitsY = "bar";
  f.A = {1, 2};
  f.Count = 2;
  src.SetFormula(f, 92, 2);
  TConvTableManager dst;
  ASSERT_TRUE(dst.SetTable(TableWith("Old", {}), -1));
  int notices = 0;
  dst.OnUnitsChanged = [&] { ++notices; };
  CopyConvTableManager(src, dst);
  EXPECT_EQ(notices, 0);
  // The handler must survive the copy uncalled; src has none, so copying that over would leave dst
  // without one.
  ASSERT_TRUE(dst.OnUnitsChanged);
  EXPECT_EQ(dst.NodeCount(), 3);
  EXPECT_EQ(dst.CurrentNode(), 2);
  EXPECT_EQ(dst.VoltageDivisor(), 1000);
  ASSERT_EQ(dst.GetTableCount(), 2);
  TConvTableData t;
  dst.GetTable(1, t);
  EXPECT_EQ(t.Name, "Q");
  std::string name;
  dst.GetChannelTable(1, 4, name);
  EXPECT_EQ(name, "Q");
  TFormulaData g;
  dst.GetFormula(2, 92, g, false);
  EXPECT_TRUE(g.Use && g.Defined);
  EXPECT_EQ(g.UnitsY, "bar");
  EXPECT_EQ(g.A, (std::vector<double>{1, 2}));
  // The copied divisor plays no part here: an input of 3 * 1000 would have given 5998.
  EXPECT_DOUBLE_EQ(dst.ConvertValue(92, 3), 4);  // IEPE 2: (3 - 1) * 2 on the current node
}

}  // namespace
