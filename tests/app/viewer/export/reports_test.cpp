// Item text reports (PIN channel, MDF item) and label filter files.
#include "ExportTestSupport.h"
#include "PinFixtureWriter.h"
#include "viewer/formats/MDFReader.h"
#include "viewer/formats/MDFSignalSet.h"
#include "viewer/formats/OrvathPIN.h"

using namespace exporttest;

namespace {

// Adds nothing to the shared export fixture; the separate type only groups these tests under their
// own name.
class ReportTest : public ExportTest {};

TEST_F(ReportTest, ColumnFormats) {
  // The third argument before the value aside, width 20 with 10 columns up to the units digit
  // lines up the decimal points: 9 spaces and "3" fill ten columns, as do 5 spaces and "12345"
  // below, and blanks pad the rest to 20.
  EXPECT_EQ(TRecordingConverter::FormatFloatColumn(20, 10, false, 3.5),
            std::string(9, ' ') + "3.5" + std::string(8, ' '));
  EXPECT_EQ(TRecordingConverter::FormatFloatColumn(20, 10, false, 12345.25),
            std::string(5, ' ') + "12345.25" + std::string(7, ' '));
  EXPECT_EQ(TRecordingConverter::FormatIntColumn(42, 10, false, false), "        42");
  // With both flags set, a number wider than its column is cut to the first 3 digits instead of
  // widening the row.
  EXPECT_EQ(TRecordingConverter::FormatIntColumn(123456, 3, true, true), "123");
}

TEST_F(ReportTest, PinChannelReport) {
  pinfx::File f;
  pinfx::Channel c;
  c.Name = "Speed";
  c.RawSize = 2;
  c.Records = {{100, 3.5, {0x01, 0xA0}}, {200, 4, {0x00, 0x02}}};
  f.Channels.push_back(c);
  pinfx::Save(pinfx::Build(f), Dir + "/f.pin");
  TPinReader reader(nullptr);
  TPinRoot* root = reader.LoadFile(Dir + "/f.pin");
  ASSERT_NE(root, nullptr);
  // TDateTime counts days, so multiplying by 86400000 turns the first record's time back into
  // "100" milliseconds, independent of any locale.
  Conv.OnFormatTimeOfDay = [](vcl::TDateTime T) {
    return std::to_string(std::lround(T * 86400000));
  };
  ASSERT_TRUE(Conv.ExportPinItemToText(Dir + "/r.txt", root->Channels[0]));
  const std::string text = Read(Dir + "/r.txt");
  const std::string header =
      " Record    | Time           | Raw                 | Physical            | Notes\r\n" +
      std::string(103, '-') + "\r\n";
  ASSERT_EQ(text.substr(0, header.size()), header);
  const std::string first =
      text.substr(header.size(), text.find("\r\n", header.size()) - header.size());
  // The raw bytes print in stored order, and "0x01A0" is padded by 14 blanks to 20 columns. The
  // time is the hook's text as returned, without padding.
  EXPECT_EQ(first, "         1  100  0x01A0" + std::string(14, ' ') + "  " +
                       TRecordingConverter::FormatFloatColumn(20, 10, false, 3.5) + "  ");
  // A full disk: false and no partial report.
  EXPECT_FALSE(Conv.ExportPinItemToText("/dev/full", root->Channels[0]));
  // A failed export must not delete the device node itself.
  EXPECT_TRUE(Exists("/dev/full"));
  reader.CloseAll();
}

TEST_F(ReportTest, FilterFiles) {
  // A name ends at the semicolon and starts after the last dot, so "Engine.Speed;x" gives Speed;
  // the blank line and ";skip" give nothing.
  std::ofstream(Dir + "/f.lab") << "[Label]\r\nEngine.Speed;x\r\n  \r\n;skip\r\nTorque\r\n";
  std::vector<std::string> names{"keep"};
  // No such file was written; a failed read leaves the caller's list untouched.
  EXPECT_FALSE(TRecordingConverter::ReadFilterFile(Dir + "/f.txt", names));
  EXPECT_EQ(names, std::vector<std::string>{"keep"});
  // A successful read replaces the list, so "keep" is gone.
  ASSERT_TRUE(TRecordingConverter::ReadFilterFile(Dir + "/f.lab", names));
  EXPECT_EQ(names, (std::vector<std::string>{"Speed", "Torque"}));
  ASSERT_TRUE(TRecordingConverter::WriteFilterFileTo(Dir + "/o.cff", names));
  EXPECT_EQ(Read(Dir + "/o.cff"),
            "Characteristics.Curves.Speed\r\nCharacteristics.Curves.Torque\r\n");
  // The extension picks the format regardless of case.
  ASSERT_TRUE(TRecordingConverter::WriteFilterFileTo(Dir + "/o.LAB", names));
  EXPECT_EQ(Read(Dir + "/o.LAB"), "[Label]\r\nSpeed\r\nTorque\r\n");
  std::vector<std::string> back;
  ASSERT_TRUE(TRecordingConverter::ReadFilterFile(Dir + "/o.cff", back));
  EXPECT_EQ(back, names);
  EXPECT_FALSE(TRecordingConverter::WriteFilterFileTo("/dev/full", names));
  // Garbage: binary bytes and a very long line give names, never a crash.
  std::ofstream(Dir + "/bad.cff", std::ios::binary)
      << std::string("\0\xff;.\r\n", 6) << std::string(100000, 'x') << "\n...\n;;\n";
  ASSERT_TRUE(TRecordingConverter::ReadFilterFile(Dir + "/bad.cff", back));
  // The names come from the first line's two bytes before its semicolon and from the long line;
  // "..." and ";;" leave empty names, which are dropped.
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(back[1].size(), 100000u);
}

}  // namespace
