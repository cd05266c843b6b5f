// The shared MDF corpus: expected.json (time stamps, physical values and unit of every channel,
// as the library that wrote the files reads them back) and a fixture that opens copies.
#pragma once

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "MdfTestSupport.h"

namespace mdfcorpus {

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

}  // namespace mdfcorpus

using mdfcorpus::MdfCorpusTest;
