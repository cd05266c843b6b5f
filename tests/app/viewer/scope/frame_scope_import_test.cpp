// CAN signals in the scope frame: the General bar's "Import signals" through the signal importer
// into a recording's CAN traffic (values against python3-canmatrix), binary signal-definitions
// files through the template menu, and the multiplexer marks of "Import MUX".
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

#include "CommandOutput.h"
#include "HubRecordingTest.h"
#include "modal_guard.h"
#include "vcl/UserInput.h"
#include "viewer/recording/CUnitDVDataFolders.h"
#include "viewer/recording/CUnitYVDRoot.h"
#include "viewer/recording/CUnitYVDSignal.h"
#include "viewer/recording/CUnitYVDSignalSet.h"
#include "viewer/scope/ScopeImportForms.h"
#include "viewer/workspace/ImportSignals.h"

using namespace vcl;
using scopetest::HubRecordingTest;

namespace {

// Two messages of corpus databases and the recording's message handles that carry them (no
// diagnostic handles: those have a zero high nibble in their low byte): SAS11 (0x2B0, Intel
// byte order, signed) and ECON_STATUS (0x221, Motorola byte order).
struct TCorpusMessage {
  const char* Database;
  const char* Caption;
  uint32_t Id;
  uint16_t Handle;
  size_t Dlc;
};
const TCorpusMessage kMessages[] = {
    {"hyundai_can", "[0x000002B0] SAS11", 0x2B0, 0x0311, 5},
    {"honda_civic_touring_2016_can", "[0x00000221] ECON_STATUS", 0x221, 0x0312, 6},
};

class FrameImport : public HubRecordingTest {
 protected:
  void SetUp() override {
    orvtest::ModalGuard::Install();
    HubRecordingTest::SetUp();
  }
  // A recording whose CAN monitor items carry the corpus messages' identifiers (the item
  // handle is the identifier less 0x100), each with Frames frames of varying bytes.
  std::string CanRecording(int Frames) {
    yvdtest::Recording r;
    r.items.clear();
    for (const auto& m : kMessages) {
      yvdtest::Item it;
      it.itemHandle = static_cast<uint16_t>(m.Id - 0x100);
      it.messageHandle = m.Handle;
      it.name = std::string("Raw") + m.Database;
      r.items.push_back(it);
    }
    yvdtest::Tab t;
    yvdtest::Block b;
    uint32_t seed = 12345;
    for (int k = 0; k < Frames; ++k)
      for (const auto& m : kMessages) {
        yvdtest::Slot s;
        s.handle = m.Handle;
        s.time = static_cast<uint32_t>(10 * b.size());
        for (auto& d : s.data) d = static_cast<uint8_t>((seed = seed * 1103515245 + 12345) >> 16);
        frames[m.Id].push_back(s.data);
        b.push_back(s);
      }
    t.blocks.push_back(b);
    r.tabs = {t};
    return WriteRecording("can.yvd", r);
  }
  TControl& Control(const std::string& Name) {
    auto* c = dynamic_cast<TControl*>(frame->FindComponent(Name));
    EXPECT_TRUE(c) << Name;
    return *c;
  }
  TMenuItem& MenuItem(const std::string& Name) {
    auto* m = dynamic_cast<TMenuItem*>(frame->FindComponent(Name));
    EXPECT_TRUE(m) << Name;
    return *m;
  }
  TyvdRoot* Root() const { return hub->YVDReader->FindFile(dir + "/rec/can.yvd"); }
  // The values a recording signal reads from its frames of tab 0, in time order.
  static std::vector<double> Values(TyvdSignal* Signal) {
    std::unique_ptr<TyvdSignalSet> set = Signal->Reader->NewSignalSet();
    set->Add(Signal);
    set->SetTab(0);
    std::vector<double> out;
    set->OnReadData = [&](int, int, const std::vector<uint8_t>& raw, double) {
      double v;
      if (Signal->GetValue(raw, v)) out.push_back(v);
    };
    set->ReadData(1000000, 0, -1);
    return out;
  }
  // python3-canmatrix's values of every signal of the database's message over the frames.
  std::map<std::string, std::vector<double>> Canmatrix(const TCorpusMessage& M) {
    const std::string list = dir + "/frames.txt";
    std::ofstream out(list);
    for (const auto& f : frames[M.Id]) {
      out << M.Id << ' ';
      for (size_t i = 0; i < M.Dlc; ++i) out << IntToHex(f[i], 2);
      out << '\n';
    }
    out.close();
    const std::string text = scopetest::RunCommand(scopetest::kPython + " " + orvtest::SourceDir() +
                                                   "/tests/app/viewer/scope/canmatrix_decode.py " +
                                                   orvtest::CorpusDir() + "/dbc/" + M.Database +
                                                   ".dbc " + list + " 2>/dev/null");
    std::map<std::string, std::vector<double>> values;
    std::istringstream in(text);
    std::string name;
    double v;
    while (in >> name >> v) values[name].push_back(v);
    return values;
  }
  // Answers the importer: both corpus databases loaded, both messages checked and inserted.
  static void ChooseBothMessages(TCustomForm& Form) {
    auto& f = static_cast<TfrmImportSignals&>(Form);
    ScriptDialog(
        [](TCommonDialog& d) {
          auto& o = static_cast<TOpenDialog&>(d);
          for (const auto& m : kMessages)
            o.Files().Add(orvtest::CorpusDir() + "/dbc/" + m.Database + ".dbc");
          return true;
        },
        "dlgOpenDBC");
    user::Click(*dynamic_cast<TControl*>(f.FindComponent("btnLoadDBC")));
    for (const auto& m : kMessages)
      for (packs::TElTreeItem* d : f.treeDBC->Items().Roots())
        for (int i = 0; i < d->Count(); ++i)
          if (d->Text == m.Database && d->Item(i)->Text == m.Caption) {
            const TPoint p = f.treeDBC->CheckBoxPoint(d->Item(i));
            user::Click(*f.treeDBC, p.X, p.Y);
          }
    user::Click(*dynamic_cast<TControl*>(f.FindComponent("btnInsert")));
    user::Click(*dynamic_cast<TControl*>(f.FindComponent("btnImport")));
  }

  std::map<uint32_t, std::vector<std::array<uint8_t, 8>>> frames;
};

TEST_F(FrameImport, ImportedDatabaseSignalsDecodeAsCanmatrixDoes) {
  if (!scopetest::HavePythonModule("canmatrix")) GTEST_SKIP() << "python3-canmatrix missing";
  Show(CanRecording(12));
  const int before = frame->gridDetails->RowCount();
  ScriptModalForm(ChooseBothMessages, "frmImportSignals");
  user::Click(Control("toolbtnImportSignals"));
  EXPECT_EQ(PendingModalScripts(), 0u);
  // Five SAS11 signals and four ECON_STATUS signals joined the grid.
  EXPECT_EQ(frame->gridDetails->RowCount(), before + 9);
  for (const auto& m : kMessages) {
    const auto expected = Canmatrix(m);
    ASSERT_FALSE(expected.empty()) << m.Database;
    for (const auto& [name, values] : expected) {
      EXPECT_GT(RowOf(name), 0) << name;
      TyvdSignal* s = Root()->FindSignalByName(name);
      ASSERT_TRUE(s) << name;
      const std::vector<double> ours = Values(s);
      ASSERT_EQ(ours.size(), values.size()) << name;
      for (size_t i = 0; i < ours.size(); ++i)
        EXPECT_FLOAT_EQ(static_cast<float>(ours[i]), static_cast<float>(values[i]))
            << name << " frame " << i;
    }
  }
}

// An importer that answers OK with a list the recording cannot import.
class TEmptyImporter : public IScopeSignalImporter {
 public:
  bool Execute(TyvdRoot*) override { return true; }
  const Tmonitor_remote_list_struct* MonitorList() const override { return &FList; }
  Tmonitor_remote_list_struct FList;
};

TEST_F(FrameImport, AnImportWithoutSignalsCannotBeAssigned) {
  Show(CanRecording(2));
  TScopeImportForms::RegisterSignalImporter(
      [](TComponent*) { return std::make_unique<TEmptyImporter>(); });
  win::ScriptMessageBoxAnswer(win::IDOK, "Signals cannot be assigned!");
  const int before = frame->gridDetails->RowCount();
  user::Click(Control("toolbtnImportSignals"));
  const auto log = TakeMessageDlgLog();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].Text, "Signals cannot be assigned!");
  EXPECT_EQ(frame->gridDetails->RowCount(), before);
}

// A binary signal-definitions file: per message bus, handle, identifier and item count, per item
// its 108-byte record and its two texts.
struct TDefinition {
  std::string Name, Unit;
  uint8_t StartBit, Length;
  bool Intel, Signed;
  float Factor, Offset;
};
std::string Definitions(
    const std::vector<std::pair<uint32_t, std::vector<TDefinition>>>& Messages) {
  std::string out(1, static_cast<char>(Messages.size()));
  const auto put = [&out](uint64_t V, int Bytes) {
    for (int i = 0; i < Bytes; ++i) out += static_cast<char>(V >> (8 * i));
  };
  for (const auto& [id, items] : Messages) {
    put(0, 1);
    put(id & 0xFFFF, 2);
    put(id, 4);
    put(items.size(), 1);
    for (const auto& d : items) {
      std::string r(108, '\0');
      r[8] = 8;
      r[27] = static_cast<char>(d.Name.size());
      r[32] = static_cast<char>(d.Unit.size());
      const float coefficients[4] = {d.Factor, d.Offset, 0.0f, 1.0f};
      std::memcpy(&r[42], coefficients, 16);
      r[67] = d.Signed ? 1 : 0;
      r[68] = 4;
      r[69] = static_cast<char>(d.StartBit);
      r[70] = static_cast<char>(d.Length);
      r[71] = static_cast<char>(((d.StartBit + 1) % 8) * 2 + (d.Intel ? 1 : 0));
      out += r + d.Name + d.Unit;
    }
  }
  return out;
}

TEST_F(FrameImport, SignalDefinitionsImportWholeOrNotAtAll) {
  Show(CanRecording(4));
  const std::string bytes = Definitions({
      {0x2B0,
       {{"Speed4", "km/h", 16, 8, true, false, 4.0f, 0.0f},
        {"Count", "", 32, 4, true, false, 1.0f, 0.0f}}},
      {0x221, {{"Bits", "", 7, 8, false, false, 1.0f, -10.0f}}},
  });
  const std::string file = DataFolder + "SignalDefinitions/three.ysd";
  const auto choose = [this](const std::string& File) {
    ScriptDialog(
        [File](TCommonDialog& d) {
          static_cast<TOpenDialog&>(d).FileName = File;
          return true;
        },
        "askOpen");
    MenuItem("dbcTemplateLoad").Click();
  };
  // Every cut of the file imports nothing, without a message.
  const size_t signals = Root()->Signals.size();
  for (size_t n = 0; n < bytes.size(); ++n) {
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes.substr(0, n);
    choose(file);
    ASSERT_EQ(Root()->Signals.size(), signals) << "cut at " << n;
  }
  EXPECT_TRUE(TakeMessageDlgLog().empty());
  std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
  choose(file);
  ASSERT_EQ(Root()->Signals.size(), signals + 3);
  for (const char* name : {"Speed4", "Count", "Bits"}) EXPECT_GT(RowOf(name), 0) << name;
  std::vector<double> speed;
  for (const auto& f : frames[0x2B0]) speed.push_back(4.0 * f[2]);
  EXPECT_EQ(Values(Root()->FindSignalByName("Speed4")), speed);
  std::vector<double> bits;
  for (const auto& f : frames[0x221]) bits.push_back(f[0] - 10.0);
  EXPECT_EQ(Values(Root()->FindSignalByName("Bits")), bits);
  // The recent entry the load made imports the same file again (nothing new).
  TMenuItem& recent = MenuItem("dbcTemplate1");
  EXPECT_TRUE(recent.Visible);
  EXPECT_EQ(recent.Hint, file);
  recent.Click();
  EXPECT_EQ(Root()->Signals.size(), signals + 3);
  // A file that is not there is ignored.
  choose(dir + "/missing.ysd");
  EXPECT_TRUE(TakeMessageDlgLog().empty());
}

TEST_F(FrameImport, MuxMarksMultiplexorsAndMultiplexedSignalsOfMatchingMessages) {
  // Four items on one message handle recorded with identifier 0x123.
  yvdtest::Recording r;
  r.items.clear();
  const char* names[] = {"Mux", "SigA", "SigB", "sigc", "Other"};
  for (uint16_t i = 0; i < 5; ++i) {
    yvdtest::Item it;
    it.itemHandle = static_cast<uint16_t>(0x23 + i);
    it.messageHandle = i < 4 ? 0x0411 : 0x0412;  // "Other" on identifier 0x127
    it.name = names[i];
    it.bitLength = 8;
    it.startBit = static_cast<uint8_t>(8 * i);
    r.items.push_back(it);
  }
  yvdtest::Tab t;
  yvdtest::Block b = yvdtest::Messages(0x0411, 10, 0, 10);
  for (const auto& slot : yvdtest::Messages(0x0412, 10, 5, 10)) b.push_back(slot);
  t.blocks = {b};
  r.tabs = {t};
  Show(WriteRecording("can.yvd", r));
  // A file whose signals mark nothing here draws nothing again: a series emptied before stays
  // empty (the marking import below draws it anew).
  const std::string none = dir + "/none.dbc";
  std::ofstream(none) << "VERSION \"\"\n\nNS_ :\n\nBS_:\n\nBU_: ECU\n\n"
                         "BO_ 291 MuxMsg: 8 ECU\n"
                         " SG_ Selector M : 0|8@1+ (1,0) [0|255] \"\" ECU\n"
                         " SG_ Elsewhere m3 : 8|8@1+ (1,0) [0|255] \"\" ECU\n";
  TScopeCustomData* sigA = frame->ItemOfRow(RowOf("SigA"));
  ASSERT_NE(sigA, nullptr);
  ASSERT_GT(sigA->Series->Count(), 0);
  sigA->Series->Clear();
  ScriptDialog(
      [none](TCommonDialog& d) {
        static_cast<TOpenDialog&>(d).FileName = none;
        return true;
      },
      "");
  user::Click(Control("toolbtnImportMux"));
  EXPECT_EQ(sigA->Series->Count(), 0);
  const std::string dbc = dir + "/mux.dbc";
  std::ofstream(dbc) << "VERSION \"\"\n\nNS_ :\n\nBS_:\n\nBU_: ECU\n\n"
                        "BO_ 65827 MuxMsg: 8 ECU\n"  // 0x10123: the low 16 bits match
                        " SG_ Mux M : 0|8@1+ (1,0) [0|255] \"\" ECU\n"
                        " SG_ SigA m3 : 8|8@1+ (1,0) [0|255] \"\" ECU\n"
                        " SG_ SigB m129 : 16|8@1+ (1,0) [0|255] \"\" ECU\n"
                        " SG_ SigC m3 : 24|8@1+ (1,0) [0|255] \"\" ECU\n"
                        " SG_ Other m3 : 32|8@1+ (1,0) [0|255] \"\" ECU\n";
  ScriptDialog(
      [dbc](TCommonDialog& d) {
        auto& o = static_cast<TOpenDialog&>(d);
        EXPECT_EQ(o.Title, "Load DBC file");
        EXPECT_EQ(o.Filter, "DBC Files (*.dbc)|*.dbc");
        o.FileName = dbc;
        return true;
      },
      "");
  user::Click(Control("toolbtnImportMux"));
  EXPECT_EQ(PendingDialogScripts(), 0u);
  const std::pair<const char*, int> marks[] = {
      {"Mux", 1}, {"SigA", 0x83}, {"SigB", 0}, {"sigc", 0}, {"Other", 0}};
  for (const auto& [name, mark] : marks) {
    TyvdSignal* s = Root()->FindSignalByName(name);
    ASSERT_TRUE(s) << name;
    EXPECT_EQ(s->GetMultiplexByte(), mark) << name;
  }
  EXPECT_EQ(Root()->FindSignalByName("SigA")->GetMultiplexor(), Root()->FindSignalByName("Mux"));
  EXPECT_FALSE(Root()->FindSignalByName("SigB")->GetMultiplexor());
  EXPECT_GT(sigA->Series->Count(), 0);
}

}  // namespace
