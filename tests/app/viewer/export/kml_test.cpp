// GPS routes as KML, checked with xmllint and read back with gpsbabel.
#include "ExportTestSupport.h"

using namespace exporttest;

namespace {

// The tests build recordings in memory, export them through the shared converter and check the
// result twice: as text for names, marks and colours, and through outside programs for well-formed
// XML and for coordinates that another reader can recover. Files go to the folder of the test
// fixture.
class KmlTest : public ExportTest {
 protected:
  // The search resumes one character after each match, so overlapping matches count too.
  static size_t Count(const std::string& Text, const std::string& Part) {
    size_t n = 0;
    for (size_t p = Text.find(Part); p != std::string::npos; p = Text.find(Part, p + 1)) ++n;
    return n;
  }
};

TEST_F(KmlTest, TabsTracksMarkersAndEscapes) {
  TKmlRecording r;
  // The literal is split because a C straight after \xB0 would be read as a third hex digit. The
  // single byte B0 has to come out as the UTF-8 pair C2 B0.
  r.Name =
      "Run & <fast> 20\xB0"
      "C";
  for (int t = 0; t < 3; ++t) {
    TKmlTab tab;
    // The integer part counts days from 30 December 1899 and the fraction is the time of day; 90
    // seconds later gives the 10:01:30 expected in the end mark.
    tab.Start = 43831.0 + 10.0 / 24;  // 1 January 2020 10:00:00
    tab.DurationSeconds = 90;
    for (int i = 0; i < 3; ++i) tab.Positions.push_back({48.0 + t + i * 0.001, 11.5 + i * 0.002});
    // A NaN latitude right after the first point: the valid points on both sides of it must still
    // reach the track.
    tab.Positions.insert(tab.Positions.begin() + 1, {std::nan(""), 11.0});
    r.Tabs.push_back(tab);
  }
  TKmlEvent bare;
  bare.Name = "Brake";
  bare.Latitude = 48.1;
  bare.Longitude = 11.6;
  r.Tabs[0].Events = {bare};
  TKmlTab empty;
  empty.Positions = {{std::nan(""), std::nan("")}};
  r.Tabs.push_back(empty);
  const std::string file = Dir + "/route.kml";
  ASSERT_TRUE(Conv.ExportKmlRecordings(file, {&r}, true));
  EXPECT_EQ(Run("xmllint --noout '" + file + "'"), "");
  const std::string text = Read(file);
  for (const char* name : {" [recording 001]", " [recording 002]", " [recording 003]"})
    EXPECT_NE(text.find("Run &amp; &lt;fast&gt; 20\xC2\xB0"
                        "C" +
                        std::string(name)),
              std::string::npos);
  EXPECT_NE(text.find("<description>Trigger name: Brake</description>"), std::string::npos);
  EXPECT_NE(text.find("Datalog ended at 01/01/2020 10:01:30.000"), std::string::npos);
  // The empty fourth tab: a track without coordinates and no start or end marks.
  EXPECT_EQ(Count(text, "Beginning of log"), 3u);
  EXPECT_EQ(Count(text, "[recording 004]"), 1u);
  const std::string tracks =
      Run("gpsbabel -t -i kml -f '" + file + "' -o unicsv,fields=lat+lon -F -");
  // Only output that starts with FAILED counts as a failed run, hence the search limited to
  // position 0.
  EXPECT_EQ(tracks.rfind("FAILED", 0), std::string::npos) << tracks;
  // Points from each of the three filled tabs: the first two are i = 0 and i = 2 of tab 0, then i
  // = 1 of tab 1 (48 + 1 + 0.001) and i = 2 of tab 2.
  for (const char* c :
       {"48.000000,11.500000", "48.002000,11.504000", "49.001000,11.502000", "50.002000,11.504000"})
    EXPECT_NE(tracks.find(c), std::string::npos) << c << "\n" << tracks;
}

TEST_F(KmlTest, ControlCharactersInNamesAreDropped) {
  TKmlRecording r;
  // XML 1.0 allows no characters below 0x20 but tab, line feed and carriage return. So \x02 must
  // go and the inner tab may stay, while the name is also expected without its line end.
  r.Name = "Lap\x02 one\ttwo\r\n";
  TKmlTab tab;
  tab.Start = 43831.0;
  tab.DurationSeconds = 10;
  tab.Positions = {{48.0, 11.5}, {48.001, 11.502}};
  TKmlEvent e;
  e.Name = "Brake\x1F\x01";
  e.Latitude = 48.0005;
  e.Longitude = 11.501;
  tab.Events = {e};
  r.Tabs = {tab};
  const std::string file = Dir + "/control.kml";
  ASSERT_TRUE(Conv.ExportKmlRecordings(file, {&r}, true));
  EXPECT_EQ(Run("xmllint --noout '" + file + "'"), "");
  const std::string text = Read(file);
  EXPECT_NE(text.find("<name>Lap one\ttwo [recording 001]</name>"), std::string::npos) << text;
  EXPECT_NE(text.find("Trigger name: Brake</description>"), std::string::npos);
  const std::string tracks =
      Run("gpsbabel -t -i kml -f '" + file + "' -o unicsv,fields=lat+lon -F -");
  EXPECT_EQ(tracks.rfind("FAILED", 0), std::string::npos) << tracks;
  for (const char* c : {"48.000000,11.500000", "48.001000,11.502000"})
    EXPECT_NE(tracks.find(c), std::string::npos) << c << "\n" << tracks;
}

TEST_F(KmlTest, StylesWrapAfterEighteenAndUncreatableFile) {
  TKmlRecording r;
  r.Name = "r";
  // Tabs without positions are enough here, since each still gets its style.
  r.Tabs.resize(19);
  const std::string file = Dir + "/many.kml";
  ASSERT_TRUE(Conv.ExportKmlRecordings(file, {&r}, true));
  const std::string text = Read(file);
  const size_t nineteenth = text.find("id=\"File0Recording19\"");
  ASSERT_NE(nineteenth, std::string::npos);
  // The 200 characters after the id keep the colour search close to the nineteenth style, as other
  // styles may hold the same colours.
  const std::string style = text.substr(nineteenth, 200);
  // KML colours are written alpha, blue, green, red: the same dark red, once half transparent and
  // once opaque.
  EXPECT_NE(style.find("<color>7f000080</color>"), std::string::npos);
  EXPECT_NE(style.find("<color>ff000080</color>"), std::string::npos);
  std::vector<std::string> errors;
  // The handler refers to the local vector, so it is taken off again before the test ends; the
  // checks in between do not abort, so that line is reached.
  GetDvUtils()->OnError = [&](const std::string& t) { errors.push_back(t); };
  EXPECT_FALSE(Conv.ExportKmlRecordings(Dir + "/no/dir/x.kml", {&r}, true));
  GetDvUtils()->OnError = nullptr;
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0], "File \"" + Dir + "/no/dir/x.kml\" cannot be created.");
}

}  // namespace
