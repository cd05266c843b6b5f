// Module channel signals: the list's ownership, the factory, the raw bytes recorded into the
// live PIN channels (read back through a signal set as the scope reads them), and the scope
// manager's per-device and scope files.
#include <gtest/gtest.h>

#include <map>

#include "calibration/signals/PentrelSignals.h"
#include "calibration/signals/ScopeManager.h"
#include "process.h"
#include "vcl/IniFiles.h"
#include "vcl/SysUtils.h"
#include "viewer/formats/OrvathPIN.h"
#include "viewer/recording/CUnitDVUtils.h"

namespace {

// Drives the signal classes against a small conversion manager with three channels and a context
// that stands in for the form. Signals come from CreateChannelSignal, which asks the context for a
// slot's label and name, and then pass into a TPentrelSignalList that owns them. Frames reach the
// listed signals either by a direct feed or through the manager once the list is bound to it, and
// RawRecords reads the stored bytes back. The last test lets a TScopeManager build its signals
// from ini files through the same factory.
class SignalsTest : public testing::Test {
 protected:
  void SetUp() override {
    TdvUtils* dv = GetDvUtils();
    savedTemp_ = dv->GetTempFolderSetting();
    // The folder setting outlives the test, so the old value is saved first and TearDown writes it
    // back.
    dv->SetTempFolder(orvtest::MakeTempDir("chsignals") + "/");
    conv.HardwareRange = 1;
    // The second argument is the CAN identifier a new signal starts with: slot 2 gives HexId
    // "281".
    conv.SetChannelInfo(2, 0x281, 0, 0);
    conv.SetChannelInfo(16, 0x290, 0, 12);
    conv.SetChannelInfo(78, 0x295, 0, 0);
    ctx.Conv = &conv;
    // Returning false makes the factory give no signal at all, as for slot 5, which is missing
    // from the map.
    ctx.FindMeasChannelRadio = [this](int32_t slot, std::string& hint) {
      auto it = radios.find(slot);
      if (it == radios.end()) return false;
      hint = it->second;
      return true;
    };
    ctx.ChannelName = [](int32_t slot) { return slot == 2 ? std::string("oil") : std::string(); };
  }
  void TearDown() override { GetDvUtils()->SetTempFolder(savedTemp_); }

  // The raw part of every record of a signal's live channel, from the PIN reader's live stream
  // that the scope draws from.
  static std::vector<std::vector<uint8_t>> RawRecords(TPentrelSignal& s) {
    std::vector<std::vector<uint8_t>> out;
    const TPinChannelLive& c = *s.LiveChannel();
    const size_t size = c.RawSize;
    // Oldest and Newest are record numbers, both included, and a negative Oldest means no records.
    // Record i starts at byte i * RawSize, so with a size of 2 record 1 is bytes 2 and 3.
    for (int32_t i = c.Stream->Oldest; i >= 0 && i <= c.Stream->Newest; ++i)
      out.emplace_back(c.Stream->RawBytes.begin() + static_cast<std::ptrdiff_t>(i * size),
                       c.Stream->RawBytes.begin() + static_cast<std::ptrdiff_t>((i + 1) * size));
    return out;
  }

  TConvTableManager conv;
  TChannelSignalContext ctx;
  std::map<int32_t, std::string> radios{
      {2, "ADC2"}, {16, "Ch1"}, {78, "DIN1"}, {72, "ACC"}, {12, "TC4"}};
  std::string savedTemp_;
};

TEST_F(SignalsTest, FactoryAndIdentifierText) {
  auto s = CreateChannelSignal(ctx, 2);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->ItemLabel(), "ADC2");
  EXPECT_EQ(s->Name, "oil");
  EXPECT_EQ(s->HexId(), "281");
  s->SetCANID(0x1A4);
  EXPECT_EQ(s->HexId(), "1A4");
  EXPECT_EQ(s->AData().NoOfBits(), 16);
  EXPECT_EQ(s->AData().EndianLabel(), "MSB First");
  EXPECT_FALSE(CreateChannelSignal(ctx, 5)) << "no radio button";
  auto pin = CreateChannelSignal(ctx, 78);
  // The label need not be the hint: "DIN1" becomes "PIN1" and "ACC" becomes "AxisX", while "ADC2"
  // stays.
  EXPECT_EQ(pin->ItemLabel(), "PIN1");
  EXPECT_EQ(pin->Name, "Digital input status channel 1");
  EXPECT_EQ(pin->AData().NoOfBits(), 1);
  EXPECT_EQ(CreateChannelSignal(ctx, 72)->ItemLabel(), "AxisX");
  EXPECT_EQ(CreateChannelSignal(ctx, 16)->AData().NoOfBits(), 32);
}

TEST_F(SignalsTest, ListOwnsTakesAndUpdates) {
  TPentrelSignalList list;
  auto a = CreateChannelSignal(ctx, 2);
  // AddOrUpdate takes the owner by reference: when it adds, it empties the caller's pointer and
  // returns true. When it updates an entry, it copies the values over and returns false.
  EXPECT_TRUE(list.AddOrUpdate(a));
  EXPECT_FALSE(a);
  auto b = CreateChannelSignal(ctx, 2);
  b->Active = false;
  b->Name = "fuel";
  b->SetItemUnits("bar");
  b->SetCANID(0x300);
  b->AData().SetByteOrder("MSB Last");
  EXPECT_FALSE(list.AddOrUpdate(b));
  ASSERT_TRUE(b) << "a signal the list does not take stays the caller's";
  ASSERT_EQ(list.GetCount(), 1);
  TPentrelSignal& listed = *list.GetItem(0);
  EXPECT_FALSE(listed.Active);
  EXPECT_EQ(listed.Name, "fuel");
  EXPECT_EQ(listed.ItemUnits(), "bar");
  EXPECT_EQ(listed.HexId(), "300");
  EXPECT_EQ(listed.AData().EndianLabel(), "MSB Last");
  // Two signals of one slot: the later goes first.
  auto c = CreateChannelSignal(ctx, 2);
  // Another label makes this a new entry although the slot is the same. With the label unchanged,
  // the call would update the listed signal as above.
  c->SetItemLabel("ADC2 copy");
  TPentrelSignal* later = c.get();
  list.AddOrUpdate(c);
  EXPECT_EQ(list.Find(2), list.GetItem(0));
  EXPECT_TRUE(list.Remove(2));
  ASSERT_EQ(list.GetCount(), 1);
  // Remove(2) dropped the first match, which was the later signal. Its pointer is compared as an
  // address and not followed.
  EXPECT_NE(list.GetItem(0), later);
  EXPECT_FALSE(list.Remove(7));
  EXPECT_EQ(list.GetItem(5), nullptr);
}

TEST_F(SignalsTest, RawBytesPerFrameReadBackFromTheLiveChannels) {
  for (bool motorola : {false, true}) {
    SCOPED_TRACE(motorola);
    conv.MotorolaByteOrder = motorola;
    TPentrelSignalList list;
    struct Expect {
      int32_t slot;
      uint32_t id;
      std::vector<uint8_t> raw;
    } cases[] = {
        {2, 0x281, motorola ? std::vector<uint8_t>{0x06, 0x05} : std::vector<uint8_t>{0x05, 0x06}},
        {16, 0x290, motorola ? std::vector<uint8_t>{4, 3, 2, 1} : std::vector<uint8_t>{1, 2, 3, 4}},
        {78, 0x295, {0x01}},
    };
    for (const Expect& e : cases) {
      auto s = CreateChannelSignal(ctx, e.slot);
      s->AData().ByteCount = static_cast<uint16_t>(e.raw.size());
      // The live channel is configured and its file begun while s still owns the signal, because
      // AddOrUpdate empties s.
      s->ConfigureLiveChannel();
      s->LiveActive = true;
      ASSERT_TRUE(s->LiveChannel()->BeginFile());
      list.AddOrUpdate(s);
    }
    BindLiveSignals(conv, &list);
    conv.IsLiveDisplayOn = [] { return true; };
    for (int k = 0; k < 3; ++k)
      for (const Expect& e : cases) {
        TraceFrameRecord f{};
        f.Id = e.id;
        f.Length = 8;
        // Frames come at 100, 110 and 120 ms, hence the last frame time of 120 and three records
        // per signal.
        f.TimeMs = 100 + 10 * k;
        const uint8_t bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
        std::copy(bytes, bytes + 8, f.Data);
        if (e.slot == 2) f.Data[4] = 0x05, f.Data[5] = 0x06;  // ADC2 at byte 4
        if (e.slot == 78) f.Data[0] = 0x01;
        // The first frame takes the direct path and the next two go through the manager, so equal
        // records show that both paths store the same bytes.
        if (k == 0)
          FeedLiveSignals(list, conv, f);
        else
          conv.ProcessCANFrame(f);  // the same through the manager's live signals
      }
    for (size_t i = 0; i < std::size(cases); ++i) {
      // Pairing by index needs the list to hold the signals in the order of cases.
      TPentrelSignal& s = *list.GetItem(static_cast<int32_t>(i));
      EXPECT_EQ(s.LastFrameTimeMs, 120u);
      const auto records = RawRecords(s);
      EXPECT_EQ(s.LiveChannel()->RecordCount, 3u);
      ASSERT_EQ(records.size(), 3u) << cases[i].slot;
      for (const auto& r : records)
        EXPECT_EQ(std::vector<uint8_t>(r.begin(), r.begin() + cases[i].raw.size()), cases[i].raw)
            << cases[i].slot;
    }
    EXPECT_EQ(list.Find(78)->Value(), 1);
  }
}

TEST_F(SignalsTest, ScopeManagerFiles) {
  const std::string root = orvtest::MakeTempDir("scopefiles") + "/";
  conv.Folders.ChannelPropFolder = root + "ChannelProp/";
  conv.Folders.ConvTablesFolder = root + "ConvTables/";
  vcl::ForceDirectories(conv.Folders.ChannelPropFolder);
  TNodeInfoRecord node{};
  // Bytes 1 to 4 hold the serial number, lowest byte first: 78 56 34 12 gives 0x12345678 and so
  // the device file's name.
  node[1] = 0x78, node[2] = 0x56, node[3] = 0x34, node[4] = 0x12;
  const std::string device = conv.Folders.ChannelPropFolder + "SN_0x12345678.ini";
  {
    vcl::TMemIniFile ini(device);
    ini.WriteString("CHANNEL_NAMES", "CHANNEL_2", "oil");
    ini.WriteString("FORMULA_CHANNEL_9", "Count", "2");
    ini.WriteString("FORMULA_CHANNEL_9", "A0", "5");
    // TMemIniFile keeps its writes in memory, so without UpdateFile the manager would find nothing
    // on disk.
    ini.UpdateFile();
    vcl::TMemIniFile scope(conv.Folders.ChannelPropFolder + "scope.ini");
    // This name does not reach the signal: Name is "oil" from the context, and saving writes the
    // label "ADC2" here.
    scope.WriteString("CHIDX_2", "NAME", "ignored");
    scope.WriteString("CHIDX_78", "NAME", "PIN1");
    scope.WriteString("CHIDX_78", "ACTIVE", "0");
    scope.WriteString("CHIDX_5", "NAME", "no radio");
    scope.WriteString("CHIDX_12", "ACTIVE", "0");
    scope.UpdateFile();
  }
  TScopeManager scope(conv);
  scope.OnCreateSignal = [this](int32_t slot) { return CreateChannelSignal(ctx, slot); };
  scope.LoadFromFiles({}, false);
  EXPECT_FALSE(scope.Loaded) << "no nodes, nothing read";
  scope.LoadFromFiles({node}, false);
  ASSERT_EQ(scope.SerialTexts(), std::vector<std::string>{"SN_0x12345678.ini"});
  EXPECT_EQ(scope.GetChannelName(0, 2), "oil");
  TFormulaData f;
  conv.GetFormula(0, 9, f, false);
  EXPECT_FALSE(f.Defined) << "slot 9 has no formula";
  // Four sections were written, but slot 5 has no radio button, which leaves 2, 12 and 78. A
  // section without ACTIVE, such as slot 2's, gives an active signal.
  ASSERT_EQ(scope.Signals().GetCount(), 3);
  EXPECT_FALSE(scope.Signals().Find(12)->Active);
  EXPECT_EQ(scope.Signals().Find(2)->Name, "oil");
  EXPECT_TRUE(scope.Signals().Find(2)->Active);
  EXPECT_FALSE(scope.Signals().Find(78)->Active);
  // The line break is dropped on saving, since a value in an ini file must stay on one line.
  scope.SetChannelName(0, 3, "line\r\nbreak");
  scope.SaveToFiles(false);
  // Opened after the save, because the file is read into memory on construction.
  vcl::TMemIniFile back(device);
  EXPECT_EQ(back.ReadString("CHANNEL_NAMES", "CHANNEL_3", ""), "linebreak");
  vcl::TMemIniFile scopeBack(conv.Folders.ChannelPropFolder + "scope.ini");
  vcl::TStringList sections;
  scopeBack.ReadSections(sections);
  ASSERT_EQ(sections.Count(), 3);
  EXPECT_EQ(sections[0], "CHIDX_2");
  EXPECT_EQ(scopeBack.ReadString("CHIDX_2", "NAME", ""), "ADC2");
  EXPECT_EQ(scopeBack.ReadString("CHIDX_78", "ACTIVE", ""), "0");
}

}  // namespace
