// Real databases: every corpus file loads, its messages and signals equal what python3-canmatrix
// reads, writing is stable, and written files read the same in canmatrix.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "DBCTestText.h"
#include "process.h"

namespace {

namespace fs = std::filesystem;

// One signal as the dump script prints it. Intel and Signed are flags where any non-zero value
// means yes. There is no name field, so Compare can match signals only by their place in the
// message.
struct TCmSignal {
  int Start = 0, Length = 0, Intel = 0, Signed = 0;
  double Factor = 0, Offset = 0, Min = 0, Max = 0;
  // Unit bytes as lower-case hex, which keeps a unit with blanks or non-ASCII bytes in one
  // blank-separated field.
  std::string UnitHex;
};
struct TCmMessage {
  uint32_t Id = 0;
  bool Extended = false;
  int DLC = 0;
  std::vector<TCmSignal> Signals;
};
struct TCmFile {
  std::vector<TCmMessage> Messages;
  std::vector<std::string> Warnings;
  bool Failed = false;
};

// Gives an empty list when no corpus folder is set, which SetUp turns into a failure. The
// extension test is case-sensitive, so "a.DBC" is passed over.
std::vector<std::string> CorpusFiles() {
  std::vector<std::string> files;
  std::string dir = orvtest::CorpusDir();
  if (dir.empty()) return files;
  for (const auto& e : fs::directory_iterator(fs::path(dir) / "dbc"))
    if (e.path().extension() == ".dbc") files.push_back(e.path().string());
  // Directory iteration has no defined order; sorting keeps runs and their messages repeatable.
  std::sort(files.begin(), files.end());
  return files;
}

// Runs the canmatrix dump script over Files; the result keyed by file name.
std::map<std::string, TCmFile> Canmatrix(const std::vector<std::string>& Files) {
  std::map<std::string, TCmFile> result;
  std::string script =
      (fs::path(orvtest::SourceDir()) / "tests/app/viewer/formats/canmatrix_dump.py").string();
  std::string out = orvtest::MakeTempDir("canmatrix") + "/dump.txt";
  std::string cmd = "/usr/bin/python3 '" + script + "' '" + out + "'";
  for (const auto& f : Files) cmd += " '" + f + "'";
  cmd += " > /dev/null 2>&1";
  // A failed run yields an empty map, which callers notice because its size differs from the
  // number of files passed.
  if (std::system(cmd.c_str()) != 0) return result;
  std::ifstream in(out);
  std::string line;
  TCmFile* file = nullptr;
  while (std::getline(in, line)) {
    // Each line is a tag letter, a separator and the fields. Shorter lines have no fields, and
    // substr(2) would throw on an empty one.
    if (line.size() < 2) continue;
    std::string rest = line.substr(2);
    std::istringstream ss(rest);
    switch (line[0]) {
      case 'F':
        // Later lines go to this entry until the next F line. The pointer stays valid as the map
        // grows, because std::map does not move its elements. The key drops the folder, so a
        // written copy is found under the same name as its original.
        file = &result[fs::path(rest).filename().string()];
        break;
      case 'X':
        file->Failed = true;
        break;
      case 'W':
        file->Warnings.push_back(rest);
        break;
      case 'M': {
        TCmMessage m;
        int ext, n;
        ss >> m.Id >> ext >> m.DLC >> n;
        m.Extended = ext != 0;
        file->Messages.push_back(m);
        break;
      }
      case 'S': {
        TCmSignal s;
        // The numbers are read as text first: strtod accepts forms such as "inf", on which stream
        // extraction would fail and leave the fields after it unread.
        std::string f, o, mn, mx;
        ss >> s.Start >> s.Length >> s.Intel >> s.Signed >> f >> o >> mn >> mx >> s.UnitHex;
        s.Factor = std::strtod(f.c_str(), nullptr);
        s.Offset = std::strtod(o.c_str(), nullptr);
        s.Min = std::strtod(mn.c_str(), nullptr);
        s.Max = std::strtod(mx.c_str(), nullptr);
        // Extraction with >> cannot deliver an empty field, so "-" stands for no unit. It cannot
        // clash with a real unit, as a unit of "-" arrives as "2d".
        if (s.UnitHex == "-") s.UnitHex.clear();
        file->Messages.back().Signals.push_back(s);
        break;
      }
    }
  }
  return result;
}

// Must match the script's lower-case digits, since the texts are compared as they are: "km" gives
// "6b6d". The unsigned char keeps bytes above 0x7F from becoming negative indexes.
std::string Hex(const std::string& s) {
  static const char* d = "0123456789abcdef";
  std::string h;
  for (unsigned char c : s) h += {d[c >> 4], d[c & 15]};
  return h;
}

// The tolerance is relative: 1000 and 1000.0000005 match, since 5e-7 is within 1e-6, while 0
// matches only 0. The equality test comes first because two equal infinities have a NaN
// difference.
bool Near(double a, double b) {
  return a == b || std::fabs(a - b) <= 1e-9 * std::max(std::fabs(a), std::fabs(b));
}

// The differences between our project and canmatrix's reading, one text each.
std::vector<std::string> Compare(const TDBCProject* P, const TCmFile& C) {
  std::vector<std::string> diffs;
  if (P->GetMessageCount() != static_cast<int>(C.Messages.size()))
    diffs.push_back("messages " + std::to_string(P->GetMessageCount()) + " vs " +
                    std::to_string(C.Messages.size()));
  int n = std::min(P->GetMessageCount(), static_cast<int>(C.Messages.size()));
  for (int i = 0; i < n; ++i) {
    const TCANMessage* m = P->GetMessage(i);
    const TCmMessage& c = C.Messages[static_cast<size_t>(i)];
    std::string where = m->Name + ": ";
    // The pseudo-message of signals without a message (bits 30 and 31, low 29 bits zero) keeps
    // its high bits here; canmatrix masks them away.
    uint32_t id = static_cast<uint32_t>(m->ID);
    // For example 0xC0000000 has its low 29 bits zero, so canmatrix must show 0, and the extended
    // flag and DLC are not compared. A real identifier 0 takes the full comparison.
    bool pseudo = (id & 0x1FFFFFFFu) == 0 && id != 0;
    if (pseudo ? c.Id != 0 : (id != c.Id || m->Extended != c.Extended || m->DLC != c.DLC))
      diffs.push_back(where + "identifier/DLC " + std::to_string(static_cast<uint32_t>(m->ID)) +
                      " vs " + std::to_string(c.Id));
    if (m->GetSignalCount() != static_cast<int>(c.Signals.size())) {
      diffs.push_back(where + "signals " + std::to_string(m->GetSignalCount()) + " vs " +
                      std::to_string(c.Signals.size()));
      // With unequal counts the pairs would be shifted, and every following signal could be
      // reported for one cause.
      continue;
    }
    for (int j = 0; j < m->GetSignalCount(); ++j) {
      const TCANSignal* s = m->GetSignal(j);
      const TCmSignal& cs = c.Signals[static_cast<size_t>(j)];
      // Any value type other than unsigned has to appear as signed in the dump.
      bool same = s->StartBit == cs.Start && s->BitLength == cs.Length &&
                  (s->ByteOrder == sboIntel) == (cs.Intel != 0) &&
                  (s->ValueType != svtUnsigned) == (cs.Signed != 0) && Near(s->Factor, cs.Factor) &&
                  Near(s->Offset, cs.Offset) && Near(s->Minimum, cs.Min) &&
                  Near(s->Maximum, cs.Max) && Hex(s->Unit) == cs.UnitHex;
      if (!same) diffs.push_back(where + s->Name + " differs");
    }
  }
  return diffs;
}

// Totals over the whole file do not depend on which message holds a signal, so they still compare
// when canmatrix hangs signals on another message.
int SignalTotal(const TDBCProject* P) {
  int n = 0;
  for (const TCANMessage* m : P->Messages) n += m->GetSignalCount();
  return n;
}
int SignalTotal(const TCmFile& C) {
  size_t n = 0;
  for (const auto& m : C.Messages) n += m.Signals.size();
  return static_cast<int>(n);
}

// Files where canmatrix skips lines it cannot parse: the messages and signals we read beyond
// canmatrix's, and why the statement is read here.
struct TCanmatrixSkip {
  int ExtraMessages;
  int ExtraSignals;
  const char* Reason;
};
const char* const kLargeStandardId =
    "BO_ identifiers above 0x7FF without bit 31: canmatrix drops the BO_ line and hangs the "
    "following "
    "signals on the message before; the statement is well formed, so the message is kept";
// Keys are bare file names. Large identifiers add no extra signals, because canmatrix still counts
// those signals, only under the message before.
const std::map<std::string, TCanmatrixSkip> kCanmatrixSkips = {
    {"_bosch_2018.dbc", {2, 0, kLargeStandardId}},
    {"_vw_meb_common.dbc", {24, 0, kLargeStandardId}},
    {"fca_giorgio.dbc", {1, 0, kLargeStandardId}},
    {"honda_bosch_radarless.dbc", {1, 0, kLargeStandardId}},
    {"vw_pq.dbc",
     {0, 1,
      "an SG_ line with a bare \"m\" indicator: canmatrix drops the signal, it is read as a plain "
      "one"}},
};

// The corpus is listed and run through canmatrix once for the suite, and the tests only read the
// shared results. Files has to be filled before Original, which is made from it.
class DBCCorpus : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    Files = new std::vector<std::string>(CorpusFiles());
    Original = new std::map<std::string, TCmFile>(Canmatrix(*Files));
  }
  static void TearDownTestSuite() {
    delete Files;
    delete Original;
  }
  void SetUp() override {
    ASSERT_FALSE(Files->empty()) << "no DBC files in the corpus folder (ORV_CORPUS_DIR)";
    ASSERT_EQ(Original->size(), Files->size()) << "python3-canmatrix did not read the corpus";
  }
  static std::vector<std::string>* Files;
  static std::map<std::string, TCmFile>* Original;
};
std::vector<std::string>* DBCCorpus::Files = nullptr;
std::map<std::string, TCmFile>* DBCCorpus::Original = nullptr;

TEST_F(DBCCorpus, LoadsAsCanmatrixReads) {
  for (const auto& path : *Files) {
    std::string name = fs::path(path).filename().string();
    TDBCProcess proc;
    ASSERT_TRUE(proc.LoadFile(path)) << name << ": " << proc.LastError();
    const TCmFile& c = Original->at(name);
    ASSERT_FALSE(c.Failed) << name;
    std::vector<std::string> diffs = Compare(proc.GetProject(0), c);
    auto known = kCanmatrixSkips.find(name);
    // Positions are shifted in these files, so diffs is ignored and the totals must match exactly.
    // For vw_pq.dbc that is equal messages and one signal more than canmatrix. If canmatrix starts
    // reading the skipped lines, the entry fails here and needs updating.
    if (known != kCanmatrixSkips.end()) {
      const TCanmatrixSkip& k = known->second;
      EXPECT_FALSE(c.Warnings.empty()) << name;
      EXPECT_EQ(proc.GetProject(0)->GetMessageCount(),
                static_cast<int>(c.Messages.size()) + k.ExtraMessages)
          << name;
      EXPECT_EQ(SignalTotal(proc.GetProject(0)), SignalTotal(c) + k.ExtraSignals)
          << name << ": " << k.Reason;
      continue;
    }
    std::string all;
    for (const auto& d : diffs) all += "\n  " + d;
    EXPECT_TRUE(diffs.empty()) << name << all;
  }
}

TEST_F(DBCCorpus, WriteReadWriteIsStableAndCanmatrixReadsTheSame) {
  std::string dir = orvtest::MakeTempDir("written");
  std::vector<std::string> written;
  // Keeps each loaded model alive until canmatrix has read all written files in a single run.
  std::map<std::string, std::unique_ptr<TDBCProcess>> models;
  for (const auto& path : *Files) {
    std::string name = fs::path(path).filename().string();
    auto proc = std::make_unique<TDBCProcess>();
    ASSERT_TRUE(proc->LoadFile(path)) << name;
    std::string out = dir + "/" + name;
    ASSERT_TRUE(proc->SaveToFile(proc->GetProject(0), out));
    TDBCProcess back;
    ASSERT_TRUE(back.LoadFile(out)) << name;
    std::string first = proc->SaveToText(proc->GetProject(0));
    // Compares the text of the reread model with that of the first one, not with the corpus file,
    // whose layout may differ. EXPECT_TRUE keeps a failure from printing both whole texts.
    EXPECT_TRUE(back.SaveToText(back.GetProject(0)) == first)
        << name << " changes when written again";
    written.push_back(out);
    models[name] = std::move(proc);
  }
  auto again = Canmatrix(written);
  ASSERT_EQ(again.size(), written.size());
  for (const auto& [name, proc] : models) {
    // canmatrix also reports the BA_DEF_ lines, whose two blanks before the range it does not take.
    const TCmFile& c = again.at(name);
    ASSERT_FALSE(c.Failed) << name;
    // Large standard identifiers stay as they are, so canmatrix skips the same lines again.
    auto known = kCanmatrixSkips.find(name);
    // Only entries with extra messages are excused. vw_pq.dbc has none, so its written copy must
    // pass the full Compare, including the signal canmatrix dropped from the original.
    if (known != kCanmatrixSkips.end() && known->second.ExtraMessages > 0) {
      // The yardstick here is canmatrix's own reading of the original, because our model holds
      // more messages than it reports.
      const TCmFile& o = Original->at(name);
      EXPECT_EQ(c.Messages.size(), o.Messages.size()) << name;
      EXPECT_EQ(SignalTotal(c), SignalTotal(o)) << name;
      continue;
    }
    std::vector<std::string> diffs = Compare(proc->GetProject(0), c);
    std::string all;
    for (const auto& d : diffs) all += "\n  " + d;
    EXPECT_TRUE(diffs.empty()) << name << all;
  }
}

}  // namespace
