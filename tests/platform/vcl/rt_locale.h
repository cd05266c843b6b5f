// Runs a test with the process locale set to one whose decimal point is ',', so that any use of
// the C library's locale-dependent conversions shows up as a wrong text.
#pragma once

#include <gtest/gtest.h>

#include <clocale>
#include <string>

namespace vcltest {

class CommaLocaleTest : public testing::Test {
 protected:
  void SetUp() override {
    const char* prev = std::setlocale(LC_ALL, nullptr);
    saved_ = prev ? prev : "C";
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "nl_NL.UTF-8"}) {
      if (std::setlocale(LC_ALL, name) != nullptr) {
        active_ = name;
        break;
      }
    }
    if (active_.empty())
      GTEST_SKIP()
          << "no locale with ',' as decimal point is installed (run scripts/setup.d/locale.sh)";
    ASSERT_STREQ(std::localeconv()->decimal_point, ",") << "locale " << active_;
  }
  void TearDown() override { std::setlocale(LC_ALL, saved_.c_str()); }

 private:
  std::string saved_;
  std::string active_;
};

}  // namespace vcltest
