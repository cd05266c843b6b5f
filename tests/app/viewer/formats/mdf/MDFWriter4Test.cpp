// MDF 4.11 files checked by the test-side block walker, and re-exports of the shared corpus as
// 3.20 (read back by our reader) and 4.11 (read by the walker).
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "MdfCorpusSupport.h"
#include "MdfWriterSupport.h"

using mdfw::Get;
using mdfw::Raw;

namespace {

using Bytes = std::vector<uint8_t>;

// The tests here set writer options, call CreateFile4, add channels, call WriteData4 and then
// parse the finished file with Walker4, so our own reader takes no part in the check. Add ties
// each channel to a function that makes its bytes for a record, and the record player hands those
// to the writer.
class Mdf4Test : public MdfTest {
 protected:
  void SetUp() override {
    MdfTest::SetUp();
    P.Attach(W);
  }
  std::string Path(const std::string& Name = "out.mf4") const { return Dir + "/" + Name; }
  // Make must return exactly ByteCount bytes for the zero-based record number it is given. The
  // rate is fixed at 0.01, so channels added through here differ in type and width but not in
  // rate.
  TmdfCN* Add(const std::string& Name, uint8_t DataType, uint16_t Bits, uint16_t ByteCount,
              std::function<Bytes(uint32_t)> Make, const std::string& Comment = "") {
    TmdfCN* c = W.AddChannel(Name, "", "", "", Comment, 0, 0, Bits, ByteCount, DataType, 0.01,
                             false, 0, 0, 0);
    P.Sources[c] = std::move(Make);
    return c;
  }
  // Fills the packed event record: milliseconds in bytes 0 to 3, the name length in byte 12 and
  // the name from byte 13 on. The rest stays zero. Nothing checks the length, so the name has to
  // fit in what is left of the array.
  static TmdfPREvent Event(uint32_t Ms, const std::string& Name) {
    TmdfPREvent e{};
    std::memcpy(e.data(), &Ms, 4);
    e[12] = static_cast<uint8_t>(Name.size());
    std::memcpy(e.data() + 13, Name.data(), Name.size());
    return e;
  }
  TMDFWriter W{nullptr};
  mdfw::RecordPlayer P;
};

}  // namespace

TEST_F(Mdf4Test, HeaderHistoryAndEventChain) {
  const struct {
    const char* What;
    std::vector<TmdfPREvent> Events;
  } cases[] = {{"no events", {}}, {"two events", {Event(1500, "first"), Event(2500, "second")}}};
  for (auto& c : cases) {
    SCOPED_TRACE(c.What);
    W.Events = c.Events;
    // The author and the comment hold characters that XML reserves, so the file history text below
    // is well formed only if the writer escapes both.
    W.SetAuthor("R&D");
    W.Comment = "<user>";
    ASSERT_TRUE(W.CreateFile4(Path()));
    Add("a", 1, 8, 1, [](uint32_t i) { return Bytes{uint8_t(i)}; });
    P.DefaultCount = 3;
    ASSERT_TRUE(W.WriteData4());
    mdfw::Walker4 w(mdfw::ReadFileBytes(Path()));
    w.Walk();
    // 24 bytes of block header, six links of 8 bytes and 32 bytes of data make 104.
    EXPECT_EQ(w.HD.Length, 104u);
    // The writer is reused for the second case, so a single group also shows that CreateFile4
    // drops the channels of the pass before.
    ASSERT_EQ(w.Groups.size(), 1u);
    const uint64_t fh = w.HD.Links[1];
    if (c.Events.empty()) {
      EXPECT_EQ(w.HD.Links[4], 0u);
      // The identification block takes 64 bytes and the header 104, so with no events written the
      // file history follows directly at 64 + 104 = 168.
      EXPECT_EQ(fh, 168u);
    } else {
      // The chain runs backwards: the header links to the event given last, whose first link leads
      // to the one before it, and the link of the first event is 0.
      mdfw::Block4 last = w.At(w.HD.Links[4], "##EV");
      EXPECT_EQ(last.Length, 96u);
      EXPECT_EQ(w.Text(last.Links[3]), "second");
      // An event's time is an integer base times a factor: 2500 * 0.001 = 2.5 s.
      EXPECT_EQ(Get<int64_t>(w.F, last.Data + 16), 2500);
      EXPECT_DOUBLE_EQ(Get<double>(w.F, last.Data + 24), 0.001);
      EXPECT_EQ(w.F[last.Data], 5) << "trigger event";
      mdfw::Block4 first = w.At(last.Links[0], "##EV");
      EXPECT_EQ(w.Text(first.Links[3]), "first");
      EXPECT_EQ(Get<int64_t>(w.F, first.Data + 16), 1500);
      EXPECT_EQ(first.Links[0], 0u);
    }
    mdfw::Block4 history = w.At(fh, "##FH");
    EXPECT_EQ(history.Length, 56u);
    const std::string xml = w.Text(history.Links[1], "##MD");
    EXPECT_NE(xml.find("<tool_vendor>Orvath Technology LTD</tool_vendor>"), std::string::npos);
    EXPECT_NE(xml.find("R&amp;D"), std::string::npos);
    EXPECT_NE(xml.find("&lt;user&gt;"), std::string::npos);
    const std::string xmlFile = Dir + "/fh.xml";
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before xmllint opens it.
    std::ofstream(xmlFile) << xml;
    // xmllint exits with 0 for well-formed text. It has to be installed, as a shell that can't
    // find it also returns a non-zero status; the message then shows the XML, since stderr is
    // discarded.
    EXPECT_EQ(std::system(("xmllint --noout '" + xmlFile + "' 2>/dev/null").c_str()), 0) << xml;
  }
}

TEST_F(Mdf4Test, ConversionsChannelsAndRecordsDecodeThroughTheWalker) {
  ASSERT_TRUE(W.CreateFile4(Path()));
  TmdfCN* lin =
      Add("lin", 1, 16, 2, [](uint32_t i) { return Raw<uint16_t>(static_cast<uint16_t>(i * 10)); });
  // The unit is given in Latin-1 and expected back as UTF-8, where the degree sign becomes the two
  // bytes C2 B0. The literal is split because the C would otherwise be read as another hex digit
  // of the escape.
  ASSERT_TRUE(lin->NewConversion(false,
                                 "\xB0"
                                 "C",
                                 mctLinear, 0, 0)
                  ->SetLinearParams4(-40, 0.5));
  // Raw values run from -2 to 2, so a lost sign shows. The six parameters give (3x + 1) / 2:
  // record 0 has x = -2 and reads -2.5.
  TmdfCN* rat =
      Add("rat", 2, 16, 2, [](uint32_t i) { return Raw<int16_t>(static_cast<int16_t>(i) - 2); });
  ASSERT_TRUE(
      rat->NewConversion(false, "u", mctRational, 0, 0)->SetRationalParams4(0, 3, 1, 0, 0, 2));
  TmdfCN* tab = Add(
      "tab", 1, 8, 1, [](uint32_t i) { return Bytes{uint8_t(i)}; }, "table channel");
  // Raw 3 lies between the points (2, 20) and (4, 100) and must read 60, which a plain table
  // lookup would not give.
  ASSERT_TRUE(tab->NewConversion(false, "", mctInterpolation, 0, 0)
                  ->SetInterpolationTable4({{0, 0}, {2, 20}, {4, 100}}));
  Add("flt", 3, 32, 4, [](uint32_t i) { return Raw<float>(i * 0.25f); });
  P.DefaultCount = 5;  // 8 + 2 + 2 + 1 + 4 = 17 bytes a record: 24 + 85 ends 5 past a boundary
  ASSERT_TRUE(W.WriteData4());
  const Bytes f = mdfw::ReadFileBytes(Path());
  mdfw::Walker4 w(f);
  w.Walk();
  ASSERT_EQ(w.Groups.size(), 1u);
  const mdfw::Group4& g = w.Groups[0];
  EXPECT_EQ(g.CycleCount, 5u);
  EXPECT_EQ(g.DataBytes, 17u);
  EXPECT_EQ(g.Comment, "10ms sampling rate synchronized.");
  EXPECT_EQ(g.DT.Length, 24u + 85u);
  // 109 bytes leave three padding bytes up to the next multiple of 8. With a length already on a
  // boundary this loop would check nothing.
  for (size_t i = g.DT.At + g.DT.Length; i % 8 != 0; ++i) EXPECT_EQ(f[i], 0) << "padding at " << i;
  // Four channels were added; the writer puts its own time channel in front of them.
  ASSERT_EQ(g.Channels.size(), 5u);
  const mdfw::Channel4& time = g.Channels[0];
  EXPECT_EQ(time.Name, "time");
  // Type 2 marks the master channel and sync type 1 says that it counts time.
  EXPECT_EQ(time.Type, 2);
  EXPECT_EQ(time.Sync, 1);
  EXPECT_EQ(time.ByteOffset, 0u);
  EXPECT_EQ(time.BitCount, 64u);
  // Expect works out the physical value again from the record number, apart from the writer and
  // the walker. Values counts the stored parameters: 2 for linear, 6 for rational, and 6 for the
  // three point pairs of the table. 255 with no values is the channel without a conversion.
  const struct {
    size_t Index;
    const char* Name;
    uint8_t Conversion;
    size_t Values;
    const char* Unit;
    std::function<double(int)> Expect;
  } cases[] = {
      {1, "lin", 1, 2,
       "\xC2\xB0"
       "C",
       [](int i) { return -40 + 0.5 * i * 10; }},
      {2, "rat", 2, 6, "u", [](int i) { return (3.0 * (i - 2) + 1) / 2; }},
      {3, "tab", 4, 6, "", [](int i) { return i <= 2 ? i * 10.0 : 20 + (i - 2) * 40.0; }},
      {4, "flt", 255, 0, "", [](int i) { return i * 0.25; }},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const mdfw::Channel4& ch = g.Channels[c.Index];
    EXPECT_EQ(ch.Name, c.Name);
    EXPECT_EQ(ch.Type, 0);
    EXPECT_EQ(ch.ConversionType, c.Conversion);
    EXPECT_EQ(ch.Values.size(), c.Values);
    EXPECT_EQ(ch.Unit, c.Unit);
    for (int i = 0; i < 5; ++i) {
      EXPECT_DOUBLE_EQ(w.Value(g, time, i), i * 0.01);
      EXPECT_DOUBLE_EQ(w.Value(g, ch, i), c.Expect(i)) << "record " << i;
    }
  }
  EXPECT_EQ(g.Channels[3].Comment, "table channel");
  EXPECT_EQ(g.Channels[1].ByteOffset, 8u);
  // Channels are packed without alignment: time 0 to 7, lin at 8, rat at 10, tab at 12 and so the
  // float at 13.
  EXPECT_EQ(g.Channels[4].ByteOffset, 13u);
}

TEST_F(Mdf4Test, RecordsEndingFourBytesPastABoundaryArePadded) {
  // Without combining, each channel gets a data group and a time channel of its own, so the
  // records are 8 + 4 = 12 and 8 + 2 = 10 bytes long.
  W.CombineSignals = mdfcsNone;
  ASSERT_TRUE(W.CreateFile4(Path()));
  Add("a", 1, 32, 4, [](uint32_t i) { return Raw<uint32_t>(i + 7); });
  Add("b", 1, 16, 2, [](uint32_t i) { return Raw<uint16_t>(static_cast<uint16_t>(i)); });
  P.DefaultCount = 1;  // 24 + 12 bytes: 4 past a boundary
  ASSERT_TRUE(W.WriteData4());
  const Bytes f = mdfw::ReadFileBytes(Path());
  mdfw::Walker4 w(f);
  w.Walk();
  ASSERT_EQ(w.Groups.size(), 2u);
  const mdfw::Group4* g = nullptr;
  // The group is found by its record size, so the test doesn't depend on the order in which the
  // groups are linked.
  for (auto& x : w.Groups)
    if (x.DataBytes == 12) g = &x;
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->DT.Length, 36u);
  for (size_t i = 36; i < 40; ++i) EXPECT_EQ(f[g->DT.At + i], 0);
  EXPECT_DOUBLE_EQ(w.Value(*g, g->Channels[1], 0), 7);
  for (auto& x : w.Groups) {
    EXPECT_EQ(x.Channels.at(0).Name, "time");
    EXPECT_EQ(x.Channels.at(0).Type, 2);
  }
}

// Every channel of the corpus files re-exported from the reader's channels.
TEST_F(MdfCorpusTest, ReExportsGiveBackTheCorpusValues) {
  for (const char* name : {"vehicle_320.mdf", "vehicle_330.mdf"}) {
    for (bool v4 : {false, true}) {
      SCOPED_TRACE(std::string(name) + (v4 ? " as 4.11" : " as 3.20"));
      // The record sources below keep pointers into this file, so it must stay loaded until the
      // export has been written.
      TmdfRoot* source = Open(name);
      ASSERT_NE(source, nullptr);
      TMDFWriter w(nullptr);
      mdfw::RecordPlayer p;
      p.Attach(w);
      w.SetExportVersion(mdfwv320);
      w.CombineSignals = mdfcsGroup;
      const std::string out = Dir + "/reexport" + (v4 ? ".mf4" : ".dat");
      ASSERT_TRUE(v4 ? w.CreateFile4(out) : w.CreateFile(out));
      for (size_t d = 0; d < source->DataGroups.size(); ++d) {
        TmdfCG* g = source->DataGroups[d]->Groups[0].get();
        for (auto& c : g->Channels) {
          // The source's time channels are left out because the writer adds its own, fed by the
          // Times function set below.
          if (c->ChannelType != 0) continue;
          TmdfCN* src = c.get();
          // The key d + 1 together with mdfcsGroup keeps channels of one source data group
          // together and those of different ones apart.
          TmdfCN* wc = w.AddChannel(src->ShortName, src->LongName, "", src->Description, "", 0,
                                    src->BitShift, src->BitCount, src->ByteCount, src->DataType,
                                    g->SamplingRate, false, 0, 0, static_cast<int32_t>(d + 1));
          // Captures the plain pointer by value, as the loop variable is gone when the writer asks
          // for records. The checks are EXPECT because ASSERT returns without a value and would
          // not compile in a function that returns one.
          p.Sources[wc] = [src](uint32_t r) {
            std::string raw;
            EXPECT_TRUE(src->SeekRecord(r) && src->ReadRawBytes(raw));
            return Bytes(raw.begin(), raw.end());
          };
          auto* params = src->Conversion
                             ? dynamic_cast<TmdfConversionDataParams*>(src->Conversion->Data.get())
                             : nullptr;
          // The cast gives null for conversions that hold no parameter list. Whatever isn't linear
          // is exported as identical, which keeps the unit and the raw values.
          const bool linear = params != nullptr && src->Conversion->ConversionType == mctLinear;
          if (src->Conversion) {
            TmdfWriterCC* cc =
                wc->NewConversion(false, src->Unit, linear ? mctLinear : mctIdentical, 0, 0);
            // An identical conversion becomes offset 0 and factor 1, which the 4.11 branch writes
            // as a linear one; the 3.20 branch sets parameters just for linear ones.
            const double p1 = linear ? params->P.at(0) : 0, p2 = linear ? params->P.at(1) : 1;
            if (v4)
              ASSERT_TRUE(cc->SetLinearParams4(p1, p2));
            else if (linear)
              cc->SetLinearParams(p1, p2);
          }
          TmdfDG* dg = wc->Group->DataGroup;
          p.Counts[dg] = g->RecordCount;
          p.Rates[dg] = g->SamplingRate;
          p.Times[dg] = [g](uint32_t r) {
            double t = 0;
            EXPECT_TRUE(g->ReadTimeOfRecord(r, t));
            return t;
          };
        }
      }
      ASSERT_TRUE(v4 ? w.WriteData4() : w.WriteData());
      const auto& expected = All.at(name);
      if (v4) {
        mdfw::Walker4 walker(mdfw::ReadFileBytes(out));
        walker.Walk();
        size_t found = 0;
        for (auto& g : walker.Groups)
          for (auto& c : g.Channels) {
            auto e = expected.find(c.Name);
            // Time channels and names without expected values are passed over. The count of
            // matches, compared after the loops, is what reveals a channel missing from the
            // export.
            if (c.Type != 0 || e == expected.end()) continue;
            SCOPED_TRACE(c.Name);
            ++found;
            EXPECT_EQ(c.Unit, e->second.Unit);
            // The count is asserted before the loop because the record number indexes the expected
            // arrays.
            ASSERT_EQ(g.CycleCount, e->second.V.size());
            for (uint64_t r = 0; r < g.CycleCount; ++r) {
              ASSERT_NEAR(walker.Value(g, g.Channels[0], r), e->second.T[r], 1e-12);
              // The tolerance grows with the value: about 1e-9 near zero and about 1e-6 at 1000.
              ASSERT_NEAR(walker.Value(g, c, r), e->second.V[r],
                          1e-9 * (1 + std::fabs(e->second.V[r])));
            }
          }
        EXPECT_EQ(found, expected.size());
      } else {
        // A second reader takes the export, so the source stays loaded in the first one for the
        // block size comparison below. The messages are cleared so that those found afterwards
        // come from this load.
        TMDFReader again(nullptr);
        Errors.clear();
        Warnings.clear();
        ASSERT_TRUE(again.LoadFile(out));
        for (auto& e : Errors) ADD_FAILURE() << e;
        for (auto& e : Warnings) ADD_FAILURE() << e;
        TmdfRoot* r = again.FindFile(out);
        ASSERT_NE(r, nullptr);
        for (const auto& [channel, e] : expected) {
          SCOPED_TRACE(channel);
          TmdfCN* c = r->FindSignalByName(channel);
          ASSERT_NE(c, nullptr);
          EXPECT_EQ(c->Unit, e.Unit);
          ASSERT_EQ(c->Group->RecordCount, e.V.size());
          for (uint32_t i = 0; i < c->Group->RecordCount; ++i) {
            ASSERT_NEAR(Value(c->Group->TimeChannel, i), e.T[i], 1e-12);
            ASSERT_NEAR(Value(c, i), e.V[i], 1e-9 * (1 + std::fabs(e.V[i])));
          }
        }
        // Block sizes depend on the format version, so they are compared for the source that has
        // the version being written.
        if (std::string(name) == "vehicle_320.mdf") {
          EXPECT_EQ(r->HD->BlockSize, source->HD->BlockSize);
          EXPECT_EQ(r->HD->BlockSize, 208);
          for (auto& dg : r->DataGroups) {
            EXPECT_EQ(dg->BlockSize, source->DataGroups[0]->BlockSize);
            EXPECT_EQ(dg->BlockSize, 28);
            EXPECT_EQ(dg->Groups[0]->BlockSize, source->DataGroups[0]->Groups[0]->BlockSize);
            EXPECT_EQ(dg->Groups[0]->BlockSize, 26);
            for (auto& c : dg->Groups[0]->Channels) EXPECT_EQ(c->BlockSize, 228);
          }
        }
      }
      // Ends the life of the source and of all pointers taken from it; the writer of this pass
      // asks for no more records.
      Reader.CloseAll();
    }
  }
}
