// nCode and DIAdem exports through the stand-in libraries beside the program: the records and
// calls they journal, their failures, and a missing library.
#include <unistd.h>

#include <climits>
#include <filesystem>

#include "ExportTestSupport.h"

using namespace exporttest;

namespace {

std::string OutFolder() {
  // The test runs from <out>/tests; the libraries lie in <out>/nCode/bin and <out>/DIAdem.
  char buf[PATH_MAX];
  // readlink adds no terminating zero, so the string is built from the returned length; a failure
  // (-1) gives an empty path.
  const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf);
  return std::filesystem::path(std::string(buf, n > 0 ? static_cast<size_t>(n) : 0))
             .parent_path()
             .parent_path()
             .string() +
         "/";
}

class LibsTest : public ExportTest {
 protected:
  void SetUp() override {
    ExportTest::SetUp();
    Hub.ProgramFolder = OutFolder();
    Hub.ChartMinimumItemSamples = 1;
    Journal = Dir + "/journal.txt";
    setenv("ORV_NCODE_JOURNAL", Journal.c_str(), 1);
    setenv("ORV_DIADEM_JOURNAL", Journal.c_str(), 1);
    // A failure request left in the environment would make the ordinary exports fail.
    unsetenv("ORV_NCODE_FAIL");
    unsetenv("ORV_DIADEM_FAIL");
    // The handler captures this fixture, so TearDown must remove it before the object goes away.
    GetDvUtils()->OnError = [this](const std::string& t) { Errors.push_back(t); };
    bool fresh;
    // The first argument is the export format, the same number the tests pass to Export; tests of
    // formats 10 and 11 call this again with their own.
    Conv.ExecuteExportOptions(9, 240, 100, 0, fresh);
  }
  void TearDown() override {
    GetDvUtils()->OnError = nullptr;
    unsetenv("ORV_NCODE_FAIL");
    unsetenv("ORV_DIADEM_FAIL");
    ExportTest::TearDown();
  }
  std::string Journal;
  std::vector<std::string> Errors;
};

TEST_F(LibsTest, NCodeChannelsRatesAndNames) {
  FakeYvd y(Dir);
  const double g = GpsBits(48.5, 11.25);
  // One character more than the 50 expected in the journal, to show the cut.
  const std::string longName(51, 'n');
  y.Tabs = {
      {{"GPS", "", {{0.1, 0.2}, {g, g}}, true}, {longName, "V", {{0.1, 0.2, 0.3}, {1, 2, 3}}}}};
  const std::string cwd = std::filesystem::current_path().string();
  ASSERT_EQ(Export(y, "n.s3t", 9, 0), 1);
  // The export must leave the process in the working directory it started in.
  EXPECT_EQ(std::filesystem::current_path().string(), cwd);
  const std::string j = Read(Journal);
  // Three channels from two items, as the GPS item is split into latitude and longitude.
  EXPECT_NE(j.find("nCodeCreate " + Dir + "/n.s3t 3\n"), std::string::npos) << j;
  EXPECT_NE(j.find(" channel 0 name=GPS Latitude namebytes=12 title=Data unit=Degrees samples=3 "
                   "rate=10 base=0.1"),
            std::string::npos)
      << j;
  EXPECT_NE(j.find(" channel 2 name=" + longName.substr(0, 50) +
                   " namebytes=50 title=Data unit=V samples=3 rate=10"),
            std::string::npos)
      << j;
  // The GPS item has two samples but the longest item has three, so its last position is repeated
  // to fill the third.
  EXPECT_NE(
      j.find("nCodeWrite 0 1 48.5\nnCodeWrite 0 1 48.5\nnCodeWrite 0 1 48.5\nnCodeWrite 1 1 11.25"),
      std::string::npos)
      << j;
  EXPECT_NE(j.find("nCodeWrite 2 3 1 2 3\nnCodeClose"), std::string::npos) << j;
  // A failing write: the library's text goes out, the export fails.
  setenv("ORV_NCODE_FAIL", "nCodeWrite", 1);
  EXPECT_EQ(Export(y, "f.s3t", 9, 0), 0);
  ASSERT_FALSE(Errors.empty());
  EXPECT_EQ(Errors.back(), "nCodeWrite failed on request");
  EXPECT_TRUE(HasMessage("Details: nCodeWrite failed on request"));
}

TEST_F(LibsTest, DIAdemGroupsTimesAndFailures) {
  FakeYvd y(Dir);
  const double g = GpsBits(48.5, 11.25);
  // All three items carry no message number, so each gets a group of its own, with its own time
  // channel.
  y.Tabs = {{{"GPS", "", {{0.5, 1.5}, {g, g}}, true},
             {"Speed", "km/h", {{0.5, 1.5}, {10, 20}}},
             {"Rpm", "1/min", {{0.5, 1.5}, {800, 900}}}}};
  bool fresh;
  Conv.ExecuteExportOptions(10, 240, 1000, 0, fresh);
  const std::string cwd = std::filesystem::current_path().string();
  ASSERT_EQ(Export(y, "d.tdm", 10, 0), 1);
  EXPECT_EQ(std::filesystem::current_path().string(), cwd);
  const std::string j = Read(Journal);
  EXPECT_NE(j.find("DIAdemCreate file=" + Dir + "/d.tdm ext=TDM name=d app="), std::string::npos)
      << j;
  // Channel numbers run on across groups: 1 to 3 here, then 4 for the second group's time and 5
  // for Speed, which is why Speed's values are looked for under channel 5.
  EXPECT_NE(j.find(" group key=0 name=Item group 1 description=GPS data channels=3\n"
                   "  channel 1 Time Channel unit=\n  channel 2 GPS Latitude unit=Degrees\n"
                   "  channel 3 GPS Longitude unit=Degrees\n"),
            std::string::npos)
      << j;
  EXPECT_NE(j.find(" group key=0 name=Item group 2 description= channels=2"), std::string::npos);
  // The tab started on 1 January 2020: the time stamps are that day's.
  EXPECT_NE(j.find("DIAdemWriteTime 1 2 2020-1-1T0:0:0+500 2020-1-1T0:0:1+500"), std::string::npos)
      << j;
  EXPECT_NE(j.find("DIAdemWrite 2 1 48.5\nDIAdemWrite 2 1 48.5\nDIAdemWrite 3 1 11.25"),
            std::string::npos)
      << j;
  EXPECT_NE(j.find("DIAdemWrite 5 2 10 20"), std::string::npos) << j;
  EXPECT_TRUE(Exists(Dir + "/d.tdm"));
  // A negative result: the library's text, the file closed, and false.
  std::filesystem::remove(Journal);
  setenv("ORV_DIADEM_FAIL", "DIAdemWrite", 1);
  EXPECT_EQ(Export(y, "e.tdm", 10, 0), 0);
  EXPECT_NE(Read(Journal).find("DIAdemError -5\nDIAdemClose"), std::string::npos);
  ASSERT_FALSE(Errors.empty());
  EXPECT_EQ(Errors.back(), "DIAdem error -5");
}

TEST_F(LibsTest, ItemsOfOneMessageShareAGroup) {
  FakeYvd y(Dir);
  // The last number of each item is its message: Speed and Rpm share 7 though Other, with 9,
  // stands between them. Groups follow the first appearance of a message, so Rpm becomes channel 3
  // of the first group.
  y.Tabs = {{{"Speed", "km/h", {{0.5, 1.5}, {10, 20}}, false, 7},
             {"Other", "V", {{0.5, 1.5}, {1, 2}}, false, 9},
             {"Rpm", "1/min", {{0.5, 1.5}, {800, 900}}, false, 7}}};
  bool fresh;
  Conv.ExecuteExportOptions(11, 240, 1000, 0, fresh);
  ASSERT_EQ(Export(y, "m.tdms", 11, 0), 1);
  const std::string j = Read(Journal);
  EXPECT_NE(j.find("ext=TDMS"), std::string::npos);
  EXPECT_NE(j.find(" group key=7 name=Item group 1 description= channels=3\n"
                   "  channel 1 Time Channel unit=\n  channel 2 Speed unit=km/h\n"
                   "  channel 3 Rpm unit=1/min\n group key=9 name=Item group 2"),
            std::string::npos)
      << j;
  // One time channel for the shared group.
  EXPECT_EQ(j.find("DIAdemWriteTime 1 "), j.rfind("DIAdemWriteTime 1 "));
  EXPECT_NE(j.find("DIAdemWrite 3 2 800 900"), std::string::npos) << j;
}

TEST_F(LibsTest, MissingLibraryOrEntry) {
  FakeYvd y(Dir);
  y.Tabs = {{{"Speed", "km/h", {{0.5}, {10}}}}};
  // The test folder holds no DIAdem subfolder yet, so loading the library fails and no output file
  // may appear.
  Hub.ProgramFolder = Dir + "/";
  EXPECT_EQ(Export(y, "x.tdm", 10, 0), 0);
  EXPECT_FALSE(Exists(Dir + "/x.tdm"));
  ASSERT_FALSE(Errors.empty());
  EXPECT_EQ(Errors.back(), "Library DIAdemFileLib.dll initialization failed!");
  // A library without one of the entries: the nCode library placed as DIAdem's.
  std::filesystem::create_directories(Dir + "/DIAdem");
  // This file does load, but lacks the DIAdem entry points, which gives a different message. It
  // also shows that the earlier failed load is not remembered: the second export tries again.
  std::filesystem::copy_file(OutFolder() + "nCode/bin/nCodeFileLib.so",
                             Dir + "/DIAdem/DIAdemFileLib.so");
  EXPECT_EQ(Export(y, "x.tdm", 10, 0), 0);
  EXPECT_EQ(Errors.back(), "Library DIAdemFileLib.dll communication failed!");
}

}  // namespace
