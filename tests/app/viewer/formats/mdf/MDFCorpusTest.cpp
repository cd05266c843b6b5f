// MDF files written by an independent MDF library: every channel against the values that
// library reads back (expected.json), and the version rule on the older files.
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "MdfTestSupport.h"

namespace {

struct Expected {
  std::vector<double> T, V;
  std::string Unit;
};

// A reader for the small JSON subset of expected.json: objects, arrays of numbers, strings.
class Json {
 public:
  explicit Json(std::string Text) : s(std::move(Text)) {}
  std::map<std::string, std::map<std::string, Expected>> Files() {
    std::map<std::string, std::map<std::string, Expected>> out;
    Object([&](const std::string& File) {
      Object([&](const std::string& Channel) {
        Expected& e = out[File][Channel];
        Object([&](const std::string& Key) {
          if (Key == "unit")
            e.Unit = String();
          else
            Numbers(Key == "t" ? e.T : e.V);
        });
      });
    });
    return out;
  }

 private:
  void Ws() {
    while (p < s.size() && std::isspace(static_cast<unsigned char>(s[p]))) ++p;
  }
  void Expect(char c) {
    Ws();
    if (p >= s.size() || s[p] != c) throw std::runtime_error(std::string("expected ") + c);
    ++p;
  }
  std::string String() {
    Expect('"');
    std::string r;
    while (p < s.size() && s[p] != '"') {
      if (s[p] == '\\') ++p;
      r += s[p++];
    }
    ++p;
    return r;
  }
  template <class F>
  void Object(F Member) {
    Expect('{');
    Ws();
    if (s[p] == '}') {
      ++p;
      return;
    }
    for (;;) {
      std::string key = String();
      Expect(':');
      Member(key);
      Ws();
      if (s[p++] == '}') return;
    }
  }
  void Numbers(std::vector<double>& Out) {
    Expect('[');
    Ws();
    if (s[p] == ']') {
      ++p;
      return;
    }
    for (;;) {
      Ws();
      size_t used = 0;
      Out.push_back(std::stod(s.substr(p, 40), &used));
      p += used;
      Ws();
      if (s[p++] == ']') return;
    }
  }
  std::string s;
  size_t p = 0;
};

class MdfCorpusTest : public MdfTest {
 protected:
  void SetUp() override {
    MdfTest::SetUp();
    Corpus = orvtest::CorpusDir();
    if (Corpus.empty() || !std::filesystem::exists(Corpus + "/mdf/expected.json"))
      GTEST_SKIP() << "no MDF corpus";
    std::ifstream in(Corpus + "/mdf/expected.json");
    std::stringstream text;
    text << in.rdbuf();
    All = Json(text.str()).Files();
  }
  // Copies the corpus file to the temporary folder (the reader changes file attributes).
  TmdfRoot* Open(const std::string& Name) {
    const std::string copy = Dir + "/" + Name;
    std::filesystem::copy_file(Corpus + "/mdf/" + Name, copy,
                               std::filesystem::copy_options::overwrite_existing);
    std::filesystem::permissions(copy, std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::add);
    return Reader.LoadFile(copy) ? Reader.FindFile(copy) : nullptr;
  }
  std::string Corpus;
  std::map<std::string, std::map<std::string, Expected>> All;
};

}  // namespace

TEST_F(MdfCorpusTest, NewerFilesReadEveryChannel) {
  for (const char* name : {"vehicle_320.mdf", "vehicle_330.mdf"}) {
    SCOPED_TRACE(name);
    TmdfRoot* root = Open(name);
    ASSERT_NE(root, nullptr);
    EXPECT_TRUE(Errors.empty()) << Errors.front();
    const auto& expected = All.at(name);
    ASSERT_FALSE(expected.empty());
    for (const auto& [channel, e] : expected) {
      SCOPED_TRACE(channel);
      TmdfCN* c = root->FindSignalByName(channel);
      ASSERT_NE(c, nullptr);
      EXPECT_EQ(c->Unit, e.Unit);
      TmdfCG* g = c->Group;
      ASSERT_EQ(g->RecordCount, e.V.size());
      ASSERT_NE(g->TimeChannel, nullptr);
      for (uint32_t r = 0; r < g->RecordCount; ++r) {
        ASSERT_NEAR(Value(g->TimeChannel, r), e.T[r], 1e-12) << "record " << r;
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
    Errors.clear();
    TmdfRoot* root = Open(name);
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(Errors, (std::vector<std::string>{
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
    EXPECT_EQ(root->FindSignalByName("EngineLoad"), nullptr);
    EXPECT_NE(root->FindSignalByName("time"), nullptr);
  }
}
