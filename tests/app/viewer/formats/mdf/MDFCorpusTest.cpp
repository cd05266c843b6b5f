// MDF files written by an independent MDF library: every channel against the values that
// library reads back (expected.json), and the version rule on the older files.
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "MdfCorpusSupport.h"

// The expected values are looked up by file and channel name. Each record is compared twice, once
// for the time of its group and once for the channel's value.
TEST_F(MdfCorpusTest, NewerFilesReadEveryChannel) {
  for (const char* name : {"vehicle_320.mdf", "vehicle_330.mdf"}) {
    SCOPED_TRACE(name);
    TmdfRoot* root = Open(name);
    ASSERT_NE(root, nullptr);
    // The streamed part is evaluated only when the check fails, that is when the list has a first
    // element.
    EXPECT_TRUE(Errors.empty()) << Errors.front();
    const auto& expected = All.at(name);
    ASSERT_FALSE(expected.empty());
    for (const auto& [channel, e] : expected) {
      SCOPED_TRACE(channel);
      TmdfCN* c = root->FindSignalByName(channel);
      ASSERT_NE(c, nullptr);
      EXPECT_EQ(c->Unit, e.Unit);
      TmdfCG* g = c->Group;
      // The counts are asserted first, because the loop below uses the record number as an index
      // into the expected values.
      ASSERT_EQ(g->RecordCount, e.V.size());
      ASSERT_NE(g->TimeChannel, nullptr);
      for (uint32_t r = 0; r < g->RecordCount; ++r) {
        ASSERT_NEAR(Value(g->TimeChannel, r), e.T[r], 1e-12) << "record " << r;
        // The tolerance grows with the value: 1e-9 near zero, about 1e-6 for a value of 1000.
        ASSERT_NEAR(Value(c, r), e.V[r], 1e-9 * (1 + std::fabs(e.V[r]))) << "record " << r;
      }
      EXPECT_DOUBLE_EQ(g->EndTime, e.T.back());
    }
    EXPECT_DOUBLE_EQ(root->HD->RecordingTime, vcl::EncodeDate(1980, 1, 1));
  }
}

TEST_F(MdfCorpusTest, OlderFilesRefuseTypesOfVersion310) {
  for (const char* name : {"vehicle_214.mdf", "vehicle_300.mdf"}) {
    SCOPED_TRACE(name);
    // The messages are compared as a whole list, so those of the previous file must be gone.
    Errors.clear();
    TmdfRoot* root = Open(name);
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(Errors,
              (std::vector<std::string>{
                  "Channel block: Read data type is not supported by current file version. "
                  "Required version is 3.10 or higher.",
                  "Channel group block: Only 1 channels from 8 are read. Next one cannot be "
                  "read."}));
    // What comes before the refused channel, and the other data group, still read.
    const auto& battery = All.at(name).at("Battery");
    TmdfCN* c = root->FindSignalByName("Battery");
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(c->Group->RecordCount, battery.V.size());
    for (uint32_t r = 0; r < c->Group->RecordCount; ++r) {
      EXPECT_NEAR(Value(c, r), battery.V[r], 1e-12);
      EXPECT_NEAR(Value(c->Group->TimeChannel, r), battery.T[r], 1e-12);
    }
    // EngineLoad is lost because a group stops reading at the first channel it refuses; the time
    // channel before it is kept.
    EXPECT_EQ(root->FindSignalByName("EngineLoad"), nullptr);
    EXPECT_NE(root->FindSignalByName("time"), nullptr);
  }
}
