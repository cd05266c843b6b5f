// The driver's export list as importers see it: without the driver's declarations, so that an
// importer may also see another library's export of the same name with other arguments.
#include <gtest/gtest.h>

#include <cctype>
#include <set>
#include <string>

#include "Sevrik.h"

// Another library's export of a name the driver also exports (different arguments).
extern "C" void CloseDevice(uint32_t slot);

namespace {

TEST(SevrikExports, FiftyDistinctCNames) {
  EXPECT_EQ(orv::kSevrikExportCount, 50u);
  std::set<std::string> names;
  for (const char* name : orv::kSevrikExportNames) {
    const std::string s = name;
    EXPECT_TRUE(names.insert(s).second) << "listed twice: " << s;
    ASSERT_FALSE(s.empty());
    EXPECT_FALSE(std::isdigit(static_cast<unsigned char>(s[0]))) << s;
    for (char c : s) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c)) || c == '_') << s;
  }
  for (const char* must :
       {"DR_Init_Device", "SendSimpleMessageToCANChannel", "RequestBusStatustics",
        "TraceViewerStartLoggingEx", "CalculateSecurityKey", "CloseDeviceEx"})
    EXPECT_EQ(names.count(must), 1u) << must;
}

}  // namespace
