// The settings form on the recording driver: reading candevices.ini into the tree and opening
// the slots, the status texts, bad rate texts and library paths, saving, the default device and
// bit-rate items, J2534 devices from the registry, the information panel's text forms, the
// device lists, the Event Log page and closing.
#include <fstream>

#include "DeviceLists.h"
#include "SettingsFixture.h"
#include "vcl/IniFiles.h"
#include "vcl/Registry.h"
#include "vcl/UserInput.h"
#include "win/hooks.h"

namespace halcombtest {
namespace {

using halcomb::kChecked;
using halcomb::kChosen;
using halcomb::kNotChosen;
using halcomb::kUnchecked;

// The lines must bring their own line ends, since only the section header is added here.
std::string Devices(const std::string& lines) { return "[DEVICES]\n" + lines; }

void AddRegistryKey(const std::string& path,
                    const std::vector<std::pair<std::string, std::string>>& values) {
  // The key is opened from the root of HKEY_LOCAL_MACHINE, and the true argument creates it if it
  // is missing. A failed ASSERT_TRUE leaves this helper but not the calling test, which then goes
  // on without the key.
  vcl::TRegistry reg(win::KEY_ALL_ACCESS);
  reg.SetRootKey(win::HKEY_LOCAL_MACHINE);
  ASSERT_TRUE(reg.OpenKey("\\" + path, true)) << path;
  for (const auto& [name, value] : values) reg.WriteString(name, value);
}

void DeleteRegistryKey(const std::string& path) {
  vcl::TRegistry reg(win::KEY_ALL_ACCESS);
  reg.SetRootKey(win::HKEY_LOCAL_MACHINE);
  // The result is not checked, so deleting a key that does not exist is no failure. SetUp relies
  // on this when no earlier test has registered a device.
  reg.DeleteKey("\\" + path);
}

// Every test starts without J2534 devices (the tests of one process share its registry).
class HalcombSettings : public SettingsTest {
 protected:
  void SetUp() override {
    // The keys are removed before a test rather than after it, so a test that stops halfway cannot
    // pass its devices on to the next one. Tests that need devices register them before they make
    // the form.
    DeleteRegistryKey("SOFTWARE\\PassThruSupport");
    DeleteRegistryKey("SOFTWARE\\PassThruSupport.04.04");
    SettingsTest::SetUp();
  }
};

// One 04.04 device and one 02.02 vendor with its Device1.
void RegisterPassThruDevices() {
  AddRegistryKey("SOFTWARE\\PassThruSupport.04.04\\Lunvar",
                 {{"Name", "Lunvar Logger"},
                  {"ConfigApplication", "C:\\Tools\\LunvarCfg.exe"},
                  {"FunctionLibrary", "C:\\Program Files\\Lunvar\\Wendlow.dll"}});
  // The vendor key has just a name. The library and the configuration program stand in the Device1
  // key below it, unlike the 04.04 layout, where one key holds everything.
  AddRegistryKey("SOFTWARE\\PassThruSupport\\OldVendor", {{"Name", "Old Vendor Inc"}});
  AddRegistryKey("SOFTWARE\\PassThruSupport\\OldVendor\\Devices\\Device1",
                 {{"Name", "OldBox"},
                  {"ConfigApplication", "D:\\cfg.exe"},
                  {"FunctionLibrary", "D:\\lib\\old.dll"}});
}

// --- reading the file and opening --------------------------------------------------------------

struct OpenCase {
  const char* what;
  std::string ini;
  std::string adapter;
  std::vector<int64_t> init;  // DR_Init_Device arguments; empty: not called
  const char* channelText;    // first channel node's text afterwards
  // This is the expected state image of the first channel node, kChecked or kUnchecked.
  int channelState;
};

// The expected driver arguments are the slot number, 1 for the two-channel slots used here, then 0
// or -1 for each channel as it is wanted or not, then the two rates in bit/s. A rate of 250 in the
// file becomes 250000, and an unwanted channel gets rate 0.
TEST_F(HalcombSettings, OpeningReadsTheFileIntoTheTreeAndTheDriver) {
  const OpenCase cases[] = {
      {"CANdo at 250",
       Devices("CANdo=ON\nCANdo Channel_1=ON\nCANdo Channel_1_Rate=250\n"),
       "CANdo",
       {0, 0, 0, -1, 250000, 0},
       " CAN Channel 0 : 250 kbs",
       kChecked},
      {"Kvaser Leaf LIN at 100, no second rate",
       Devices("Kvaser Leaf LIN=ON\nKvaser Leaf LIN Channel_1=ON\nKvaser Leaf LIN "
               "Channel_1_Rate=100\n"),
       "Kvaser Leaf LIN",
       {10, 0, 0, -1, 100000, 0},
       " CAN Channel 0 : 100 kbs",
       kChecked},
      {"slot on, both channels off",
       Devices("Komodo CAN DUO=ON\nKomodo CAN DUO Channel_1=OFF\nKomodo CAN DUO Channel_2=OFF\n"),
       "Komodo CAN DUO",
       {},
       " CAN Channel 0 : 500 kbs",
       kUnchecked},
      {"two channels with blanks before the rates",
       Devices("Kvaser Memorator HS/HS=ON\nKvaser Memorator HS/HS Channel_1=ON\n"
               "Kvaser Memorator HS/HS Channel_2=ON\nKvaser Memorator HS/HS Channel_1_Rate=  125\n"
               "Kvaser Memorator HS/HS Channel_2_Rate=1000\n"),
       "Kvaser Memorator HS/HS",
       {2, 1, 0, 0, 125000, 1000000},
       " CAN Channel 0 : 125 kbs",
       kChecked},
  };
  for (const OpenCase& c : cases) {
    SCOPED_TRACE(c.what);
    rec_->Reset();
    Statuses().clear();
    WriteIni(c.ini);
    auto& f = MakeForm();
    ASSERT_TRUE(f.OpenAdapters());
    // The count is of slots marked ON, so the case with both channels off still counts 1 although
    // the driver is not called for it.
    EXPECT_EQ(f.EnabledCount, 1);
    const auto inits = rec_->Named("DR_Init_Device");
    // A slot without a wanted channel is passed over silently, with neither a driver call nor a
    // status text. OpenAdapters still returns true.
    if (c.init.empty()) {
      EXPECT_TRUE(inits.empty());
      EXPECT_TRUE(Statuses().empty());
    } else {
      // The size is asserted first because the next line reads element 0.
      ASSERT_EQ(inits.size(), 1u);
      EXPECT_EQ(inits[0].args, c.init);
      EXPECT_FALSE(Statuses().empty());
    }
    vcl::TTreeNode* adapter = Node(c.adapter);
    EXPECT_EQ(adapter->StateIndex, kChecked);
    EXPECT_TRUE(adapter->Expanded());
    // The node shows the rate without the blanks of the file, so "  125" reads as 125. A slot
    // whose file has no rate key shows the default of 500.
    EXPECT_EQ(adapter->Item(0)->Text(), c.channelText);
    EXPECT_EQ(adapter->Item(0)->StateIndex, c.channelState);
  }
}

TEST_F(HalcombSettings, NoSlotOnShowsTheWindowAndOkWithNothingSaysSo) {
  bool shown = false;
  // The answer is scripted before OpenAdapters runs, because the window is shown modally from
  // inside that call and needs something to close it.
  vcl::ScriptModalForm(
      [&](vcl::TCustomForm& f) {
        shown = true;
        f.SetModalResult(vcl::mrCancel);
      },
      "FormSerialCommunication");
  auto& f = MakeForm();
  // Cancelling the window does not count as a failure, so the result is still true.
  EXPECT_TRUE(f.OpenAdapters());  // no file at all: every value its default
  EXPECT_TRUE(shown);
  EXPECT_TRUE(rec_->Named("DR_Init_Device").empty());

  // The selection is put on a later node so that its move back to the first node, checked below,
  // can be seen.
  f.TreeView1->SetSelected(Node("J2534"));
  f.BitBtnOkClick(nullptr);
  ASSERT_EQ(Statuses().size(), 1u);
  EXPECT_EQ(Statuses()[0].text, "There is not selected CAN device!");
  EXPECT_EQ(Statuses()[0].status, 0);
  EXPECT_EQ(f.TreeView1->Selected(), f.TreeView1->Items().GetFirstNode());
  EXPECT_EQ(f.Memo1->Lines().Count(), 0);
}

struct StatusCase {
  const char* what;
  // The first five fields set what the recording driver answers, and the last two are what the
  // form must make of it.
  uint32_t initResult;
  // A handle of 65535 means that the driver accepted the slot but did not open this channel.
  int32_t handle0;
  uint8_t online;
  uint8_t infoResult;
  // The status numbers used here are 1 for online, 3 for offline and 0 for not initialized.
  std::vector<std::pair<std::string, int>> expected;
  // Init0 tells whether the channel was opened, not whether it is online, so the offline case also
  // expects 1.
  uint8_t init0;
};

TEST_F(HalcombSettings, EachChannelIsReportedToTheStatusCallback) {
  const StatusCase cases[] = {
      {"online", 1, 0, 1, 1, {{"Kvaser Leaf Light HS. Channel 0 - ONLINE. ", 1}}, 1},
      {"offline", 1, 0, 0, 1, {{"Kvaser Leaf Light HS. Channel 0 - OFFLINE. ", 3}}, 1},
      {"refused", 0, 0, 1, 1, {{"Kvaser Leaf Light HS NOT Initialized.  ", 0}}, 0},
      {"channel not opened",
       1,
       65535,
       1,
       1,
       {{"Kvaser Leaf Light HS. Channel 0 NOT Initialized.  ", 0}},
       0},
      {"no information", 1, 0, 1, 0, {}, 0},
  };
  // One file serves all the cases, since they differ only in the driver's answers.
  WriteIni(
      Devices("Kvaser Leaf Light HS=ON\nKvaser Leaf Light HS Channel_1=ON\n"
              "Kvaser Leaf Light HS Channel_1_Rate=500\n"));
  for (const StatusCase& c : cases) {
    SCOPED_TRACE(c.what);
    rec_->Reset();
    rec_->script.initResult = c.initResult;
    rec_->script.handle0 = c.handle0;
    rec_->script.online = c.online;
    // The index is the slot number. With a 0 here the form gets no description of the device,
    // sends no text and leaves Init0 at 0.
    rec_->script.infoResult[1] = c.infoResult;
    Statuses().clear();
    auto& f = MakeForm();
    ASSERT_TRUE(f.OpenAdapters());
    // A difference in size must end the test here, because the loop below indexes both lists
    // together.
    ASSERT_EQ(Statuses().size(), c.expected.size());
    for (size_t i = 0; i < c.expected.size(); ++i) {
      EXPECT_EQ(Statuses()[i].text, c.expected[i].first);
      EXPECT_EQ(Statuses()[i].status, c.expected[i].second);
    }
    EXPECT_EQ(f.AdapterTable[1].Init0, c.init0);
  }
  // With no callback registered nothing is sent.
  rec_->Reset();
  Statuses().clear();
  auto& f = MakeForm();
  f.OnStatusText = nullptr;
  ASSERT_TRUE(f.OpenAdapters());
  // The driver is still called once, so a missing callback silences the reports but does not stop
  // the opening.
  EXPECT_EQ(rec_->Named("DR_Init_Device").size(), 1u);
  EXPECT_TRUE(Statuses().empty());
}

// The rate in kbit/s is multiplied by 1000 and must fit a signed 32-bit number, at most
// 2147483647. 2147484 gives 2147484000 and is refused, while 2147483 gives 2147483000 and passes.
// Text with other characters after the digits, such as "12x", is refused as a whole.
TEST_F(HalcombSettings, BadRateTextsFailTheOpeningWithoutADriverCall) {
  // "5000000" kbit/s is a number whose bit rate does not fit 32 bits.
  for (const char* rate : {"abc", "", "5000000", "2147484", "12x"}) {
    SCOPED_TRACE(rate);
    rec_->Reset();
    WriteIni(
        Devices(std::string("CANdo=ON\nCANdo Channel_1=ON\nCANdo Channel_1_Rate=") + rate + "\n"));
    auto& f = MakeForm();
    EXPECT_FALSE(f.OpenAdapters());
    // The rate is checked before the driver is reached, so a bad text leaves no half-opened slot
    // behind.
    EXPECT_TRUE(rec_->Named("DR_Init_Device").empty());
  }
  // The largest rate that fits is passed on.
  rec_->Reset();
  WriteIni(Devices("CANdo=ON\nCANdo Channel_1=ON\nCANdo Channel_1_Rate=2147483\n"));
  auto& f = MakeForm();
  EXPECT_TRUE(f.OpenAdapters());
  ASSERT_EQ(rec_->Named("DR_Init_Device").size(), 1u);
  EXPECT_EQ(rec_->Named("DR_Init_Device")[0].args[4], 2147483000);
}

TEST_F(HalcombSettings, J2534LibraryPathIsHandedOnOnlyWhenItFits) {
  // 255 characters is the longest path that is handed on, 256 is the first that is not, and 600 is
  // far beyond the limit.
  for (size_t length : {size_t{255}, size_t{256}, size_t{600}}) {
    SCOPED_TRACE(length);
    rec_->Reset();
    Statuses().clear();
    const std::string path(length, 'p');
    WriteIni("[Settings]\nPassThru Device Library=" + path + "\nPassThru Device Name=Box\n" +
             Devices("J2534=ON\nJ2534 Channel_1=ON\nJ2534 Channel_1_Rate=500\n"));
    auto& f = MakeForm();
    // A path that is too long does not fail the opening as a bad rate does. It is reported as a
    // status text and the result stays true.
    ASSERT_TRUE(f.OpenAdapters());
    const auto handed = rec_->Named("ReceivePassThruDriverName");
    if (length <= 255) {
      ASSERT_EQ(handed.size(), 1u);
      EXPECT_EQ(handed[0].text, path);
      EXPECT_EQ(rec_->Named("DR_Init_Device").size(), 1u);
      ASSERT_FALSE(Statuses().empty());
      // The status names the device by the PassThru Device Name of the file. The refused slot
      // below is reported under its slot name J2534 instead.
      EXPECT_EQ(Statuses()[0].text, "Box. Channel 0 - ONLINE. ");
    } else {
      // Neither the path nor the slot reaches the driver. The path is not cut to 255 characters,
      // which would name a different library.
      EXPECT_TRUE(handed.empty());
      EXPECT_TRUE(rec_->Named("DR_Init_Device").empty());
      ASSERT_EQ(Statuses().size(), 1u);
      EXPECT_EQ(Statuses()[0].text, "J2534 NOT Initialized.  ");
      EXPECT_EQ(Statuses()[0].status, 0);
    }
  }
}

// --- saving ------------------------------------------------------------------------------------

TEST_F(HalcombSettings, SavingWritesTheKeysOfEachSlotKind) {
  // The keys must exist before the form is made, because the form has its device nodes from the
  // registry as soon as MakeForm returns.
  RegisterPassThruDevices();
  auto& f = MakeForm();
  vcl::TTreeNode* komodo = Node("Komodo CAN DUO");
  komodo->StateIndex = kChecked;
  komodo->Item(0)->StateIndex = kChecked;
  komodo->Item(1)->StateIndex = kUnchecked;
  // Saving takes the rate from the node's text, from just after the colon. The blank there comes
  // along, which is why the stored rate is " 125".
  komodo->Item(1)->SetText(" CAN Channel 1 : 125 kbs");
  Node("J2534")->StateIndex = kChecked;  // no device chosen
  // The unchecked state matters for this slot: it then writes its second channel as OFF, while the
  // checked slot writes no such key, as the end of this test shows.
  Node("Kvaser Leaf LIN")->StateIndex = kUnchecked;
  Node("CANdo")->StateIndex = kChecked;
  Node("CANdo", 0)->StateIndex = kChecked;
  Node("Softing Usb2Can")->StateIndex = kChecked;
  f.SaveAdapterSettings();

  EXPECT_EQ(Ini("DEVICES", "Komodo CAN DUO"), "ON");
  EXPECT_EQ(Ini("DEVICES", "Komodo CAN DUO Channel_1"), "ON");
  EXPECT_EQ(Ini("DEVICES", "Komodo CAN DUO Channel_2"), "OFF");
  EXPECT_EQ(Ini("DEVICES", "Komodo CAN DUO Channel_2_Rate"), "125");  // written " 125"
  EXPECT_EQ(f.AdapterTable[3].Rate1, " 125");
  // The file is read as plain text here because the lookup through Ini gives the value without its
  // leading blank.
  std::ifstream raw(folder_ + "/ini/candevices.ini");
  const std::string text((std::istreambuf_iterator<char>(raw)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("Komodo CAN DUO Channel_2_Rate= 125"), std::string::npos) << text;

  EXPECT_EQ(Ini("DEVICES", "J2534"), "ON");
  // Without a chosen device there is no channel to take a state from, so the channel is written as
  // OFF although the slot itself is ON.
  EXPECT_EQ(Ini("DEVICES", "J2534 Channel_1"), "OFF");
  EXPECT_EQ(Ini("DEVICES", "J2534 Channel_1_Rate"), "500");  // no chosen device, no rate
  EXPECT_EQ(Ini("Settings", "PassThru Device Name"), "");
  EXPECT_EQ(Ini("DEVICES", "Kvaser Leaf LIN Channel_2"), "OFF");
  EXPECT_EQ(Ini("DEVICES", "CANdo Channel_1_Rate"), "500");
  EXPECT_EQ(Ini("Settings", "Default CAN Device"), "NOT SELECTED");
  // An index of 255 stands for no default device. Slot numbers run from 0 to 10.
  EXPECT_EQ(Ini("Settings", "Default CAN Idx"), "255");
  for (const char* never : {"CANdo Channel_2", "CANdo Channel_2_Rate", "Softing Usb2Can Channel_2",
                            "Kvaser Leaf LIN Channel_2_Rate", "J2534 Channel_2"})
    EXPECT_EQ(Ini("DEVICES", never), "<none>") << never;

  // A checked Kvaser Leaf LIN writes no second channel at all.
  Node("Kvaser Leaf LIN")->StateIndex = kChecked;
  // The first save has already written the second channel's key. Removing the file makes sure that
  // what is found afterwards comes from this save.
  std::filesystem::remove(folder_ + "/ini/candevices.ini");
  f.SaveAdapterSettings();
  EXPECT_EQ(Ini("DEVICES", "Kvaser Leaf LIN Channel_2"), "<none>");
  EXPECT_EQ(Ini("DEVICES", "Kvaser Leaf LIN"), "ON");
}

TEST_F(HalcombSettings, SavedSettingsOpenTheSameChannelsAgain) {
  auto& f = MakeForm();
  // Only the second channel is on, with a rate other than the default, so a mix-up of the two
  // channels or a lost rate would show in the driver arguments.
  Node("Komodo CAN DUO")->StateIndex = kChecked;
  Node("Komodo CAN DUO", 0)->StateIndex = kUnchecked;
  Node("Komodo CAN DUO", 1)->StateIndex = kChecked;
  Node("Komodo CAN DUO", 1)->SetText(" CAN Channel 1 : 125 kbs");
  f.SaveAdapterSettings();
  rec_->Reset();
  auto& g = MakeForm();
  ASSERT_TRUE(g.OpenAdapters());
  const auto inits = rec_->Named("DR_Init_Device");
  ASSERT_EQ(inits.size(), 1u);
  // Channel 0 is off and gives -1 and rate 0, and channel 1 gives 0 and 125000. The blank that
  // saving puts before 125 does no harm when the file is read back.
  EXPECT_EQ(inits[0].args, (std::vector<int64_t>{3, 1, -1, 0, 0, 125000}));
  EXPECT_EQ(Node("Komodo CAN DUO", 1)->Text(), " CAN Channel 1 : 125 kbs");
  EXPECT_EQ(Node("Komodo CAN DUO", 0)->StateIndex, kUnchecked);
}

// --- default device, rates, toggling ------------------------------------------------------------

TEST_F(HalcombSettings, DefaultDeviceAndRateItems) {
  auto& f = MakeForm();
  vcl::TTreeNode* ch1 = Node("Komodo CAN DUO", 1);
  f.TreeView1->SetSelected(ch1);
  // Selecting a channel node sets the slot number of the adapter above it, and the default index
  // below is that same number.
  EXPECT_EQ(f.SelectedSlot, 3);
  // Making a channel the default also checks it and its adapter, so the default device is one that
  // will be opened.
  f.Setasdefaultdevice1Click(nullptr);
  EXPECT_EQ(f.DefaultCANDevice->Caption(), "Komodo CAN DUO , CAN Channel 1");
  EXPECT_EQ(f.DefaultIdx, 3);
  EXPECT_EQ(ch1->StateIndex, kChecked);
  EXPECT_EQ(Node("Komodo CAN DUO")->StateIndex, kChecked);

  // Unchecking an adapter takes back a default that names one of its channels. The four states
  // passed along are the off and on images for check boxes, then those for the J2534 devices.
  f.ToggleTreeViewChecks(Node("Komodo CAN DUO"), kUnchecked, kChecked, kNotChosen, kChosen);
  EXPECT_EQ(f.DefaultCANDevice->Caption(), "NOT SELECTED");
  EXPECT_EQ(Node("Komodo CAN DUO")->StateIndex, kUnchecked);

  struct {
    vcl::TMenuItem* item;
    const char* text;
  } rates[] = {{f.N1000kbs1, " CAN Channel 0 : 1000 kbs"}, {f.N500kbs1, " CAN Channel 0 : 500 kbs"},
               {f.N250kbs2, " CAN Channel 0 : 250 kbs"},   {f.N125kbs1, " CAN Channel 0 : 125 kbs"},
               {f.N100kbs2, " CAN Channel 0 : 100 kbs"},   {f.N50kbs2, " CAN Channel 0 : 50 kbs"},
               {f.N10kbs2, " CAN Channel 0 : 10 kbs"}};
  // The rate items act on the selected node, so a channel node has to be selected before they are
  // clicked.
  f.TreeView1->SetSelected(Node("CANdo", 0));
  for (const auto& r : rates) {
    // The click goes through the menu item and so also tests that each item is wired to its
    // handler. Just the number in the node's text changes.
    r.item->Click();
    EXPECT_EQ(Node("CANdo", 0)->Text(), r.text);
  }
  // The popup offers both items on channel nodes only.
  f.AdvPopupMenu1->Popup(0, 0);
  EXPECT_TRUE(f.Setasdefaultdevice1->Enabled);
  // An adapter node has no rate of its own and cannot be the default, so both items must be
  // disabled again after having been enabled.
  f.TreeView1->SetSelected(Node("CANdo"));
  f.AdvPopupMenu1->Popup(0, 0);
  EXPECT_FALSE(f.Setasdefaultdevice1->Enabled);
  EXPECT_FALSE(f.Changebaudrate1->Enabled);
}

TEST_F(HalcombSettings, CheckingFollowsAdapterAndChannels) {
  auto& f = MakeForm();
  vcl::TTreeNode* memo = Node("Kvaser Memorator HS/HS");
  // Checking an adapter expands it and checks both of its channels.
  f.ToggleTreeViewChecks(memo, kUnchecked, kChecked, kNotChosen, kChosen);
  EXPECT_TRUE(memo->Expanded());
  EXPECT_EQ(memo->Item(0)->StateIndex, kChecked);
  EXPECT_EQ(memo->Item(1)->StateIndex, kChecked);
  // From here on the channels drive the adapter: it stays checked while one channel is, goes off
  // with the last one and comes back with the first.
  f.ToggleTreeViewChecks(memo->Item(0), kUnchecked, kChecked, kNotChosen, kChosen);
  EXPECT_EQ(memo->StateIndex, kChecked);  // channel 1 still checked
  f.ToggleTreeViewChecks(memo->Item(1), kUnchecked, kChecked, kNotChosen, kChosen);
  EXPECT_EQ(memo->StateIndex, kUnchecked);  // no channel left
  f.ToggleTreeViewChecks(memo->Item(1), kUnchecked, kChecked, kNotChosen, kChosen);
  EXPECT_EQ(memo->StateIndex, kChecked);

  f.Show();
  // Space on the tree toggles the selected node; a click on the state image toggles the node.
  f.TreeView1->SetSelected(Node("CANdo"));
  // The key is passed by reference, as in VCL key events, so it has to be a variable.
  vcl::Word space = vcl::VK_SPACE;
  f.TreeView1->OnKeyDown(f.TreeView1, space, {});
  EXPECT_EQ(Node("CANdo")->StateIndex, kChecked);
  const int row = Node("CANdo")->Index();  // roots before any expanded node
  // The state image starts one indent from the left edge. Two pixels more in each direction put
  // the click just inside it.
  const int x = f.TreeView1->Indent + 2, y = row * f.TreeView1->RowHeight + 2;
  vcl::user::Click(*f.TreeView1, x, y);
  EXPECT_EQ(Node("CANdo")->StateIndex, kUnchecked);
  vcl::user::Click(*f.TreeView1, x + f.TreeView1->ImageWidth + 30, y);  // on the label
  EXPECT_EQ(Node("CANdo")->StateIndex, kUnchecked);

  // Checked channel nodes are drawn bold.
  memo->Item(0)->StateIndex = kChecked;
  // The same font goes through all three draws. It is bold after the first, so the later checks
  // prove that the drawing code also takes the bold style away.
  vcl::TFont font;
  f.TreeView1->CustomDrawItem(memo->Item(0), {}, &font);
  EXPECT_TRUE(font.Style().Contains(vcl::fsBold));
  f.TreeView1->CustomDrawItem(memo, {}, &font);
  EXPECT_FALSE(font.Style().Contains(vcl::fsBold));
  memo->Item(0)->StateIndex = kUnchecked;
  f.TreeView1->CustomDrawItem(memo->Item(0), {}, &font);
  EXPECT_FALSE(font.Style().Contains(vcl::fsBold));
}

// --- J2534 devices ------------------------------------------------------------------------------

TEST_F(HalcombSettings, J2534DevicesFromTheRegistry) {
  RegisterPassThruDevices();
  auto& f = MakeForm();
  vcl::TTreeNode* j = Node("J2534");
  ASSERT_EQ(j->Count(), 2);
  // The 02.02 devices come before the 04.04 ones. The node of a 02.02 device carries the vendor's
  // name, while the combo box below shows the device's own name, OldBox.
  EXPECT_EQ(j->Item(0)->Text(), "Old Vendor Inc (v.02.02)");
  EXPECT_EQ(j->Item(1)->Text(), "Lunvar Logger (v.04.04)");
  EXPECT_EQ(j->Item(0)->StateIndex, kNotChosen);
  EXPECT_EQ(j->Item(1)->Item(0)->Text(), " CAN Channel 0 : 500 kbs");
  ASSERT_EQ(f.PassThruComboBox->Items().Count(), 2);
  EXPECT_EQ(f.PassThruComboBox->Items()[0], "OldBox (v.02.02)");
  ASSERT_EQ(f.PassThruRegistry.size(), 2u);
  EXPECT_EQ(f.PassThruRegistry[0].Key, "SOFTWARE\\PassThruSupport\\OldVendor\\Devices\\Device1");
  EXPECT_EQ(f.PassThruRegistry[0].Version, 2);
  // The manufacturer is the name of the registry key, not the Name value, which is "Lunvar
  // Logger". For 02.02 devices the stored key path goes down to the Device1 key.
  EXPECT_EQ(f.PassThruRegistry[1].Manufacturer, "Lunvar");
  EXPECT_EQ(f.PassThruRegistry[1].Version, 4);

  rec_->script.infoResult[4] = 1;
  // Selecting the node reads the device's registry key and fills the panel. It shows file names
  // without their folders, but PassThruLibrary keeps the full path, which is later saved.
  f.TreeView1->SetSelected(j->Item(1));
  ASSERT_GE(f.Memo1->Lines().Count(), 5);
  EXPECT_EQ(f.Memo1->Lines()[0], "Manufacturer  : Lunvar");
  EXPECT_EQ(f.Memo1->Lines()[1], "Device Name   : Lunvar Logger");
  EXPECT_EQ(f.Memo1->Lines()[2], "Config. App.  : LunvarCfg.exe");
  EXPECT_EQ(f.Memo1->Lines()[3], "Driver        : Wendlow.dll");
  EXPECT_EQ(f.Memo1->Lines()[4], " CAN Channel 0 NOT INITIALIZED. ");
  EXPECT_EQ(f.PassThruLibrary, "C:\\Program Files\\Lunvar\\Wendlow.dll");

  // Choosing the second device unchooses the first.
  f.ToggleTreeViewChecks(j->Item(0), kUnchecked, kChecked, kNotChosen, kChosen);
  // The channel is checked by hand so that its unchecking, when the other device is chosen, can be
  // observed.
  j->Item(0)->Item(0)->StateIndex = kChecked;
  f.ToggleTreeViewChecks(j->Item(1), kUnchecked, kChecked, kNotChosen, kChosen);
  EXPECT_EQ(j->Item(0)->StateIndex, kNotChosen);
  EXPECT_EQ(j->Item(0)->Item(0)->StateIndex, kUnchecked);
  EXPECT_EQ(j->Item(1)->StateIndex, kChosen);
  // Choosing a device also checks the J2534 node above it, as a channel does for its adapter.
  EXPECT_EQ(j->StateIndex, kChecked);
  EXPECT_EQ(f.PassThruDeviceName, "Lunvar Logger (v.04.04)");

  // Unchecking the J2534 node clears a default naming its first device, and unchooses all.
  f.DefaultCANDevice->SetCaption("Old Vendor Inc (v.02.02) , CAN Channel 0");
  // The node must be checked at this point, because the toggle below is meant to switch it off.
  j->StateIndex = kChecked;
  f.ToggleTreeViewChecks(j, kUnchecked, kChecked, kNotChosen, kChosen);
  EXPECT_EQ(f.DefaultCANDevice->Caption(), "NOT SELECTED");
  EXPECT_EQ(j->Item(1)->StateIndex, kNotChosen);
  // The device is chosen again because the toggle above has unchosen all of them, and the save
  // below needs one to name.
  f.ToggleTreeViewChecks(j->Item(1), kUnchecked, kChecked, kNotChosen, kChosen);

  // Saving names the chosen device and its library.
  j->Item(1)->Item(0)->StateIndex = kChecked;
  f.SaveAdapterSettings();
  EXPECT_EQ(Ini("Settings", "PassThru Device Name"), "Lunvar Logger (v.04.04)");
  EXPECT_EQ(Ini("DEVICES", "J2534 Channel_1"), "ON");
  EXPECT_EQ(Ini("Settings", "PassThru Device Library"), "C:\\Program Files\\Lunvar\\Wendlow.dll");

  // A key removed after the scan.
  DeleteRegistryKey("SOFTWARE\\PassThruSupport.04.04\\Lunvar");
  // The answer is scripted first, since the message box opens while the selection is being
  // handled.
  win::ScriptMessageBoxAnswer(win::IDOK, "Error reading Passthru device Registry entries");
  f.TreeView1->SetSelected(j->Item(1)->Item(0));
  // One box is expected, and the panel then falls back to the text it shows when no device is
  // chosen.
  EXPECT_EQ(win::TakeMessageBoxLog().size(), 1u);
  ASSERT_EQ(f.Memo1->Lines().Count(), 4);
  EXPECT_EQ(f.Memo1->Lines()[3], "          SELECT J2534 DEVICE");
}

TEST_F(HalcombSettings, NoRegistryKeysAddNoDevices) {
  auto& f = MakeForm();
  EXPECT_EQ(Node("J2534")->Count(), 0);
  EXPECT_TRUE(f.PassThruRegistry.empty());
  f.TreeView1->SetSelected(Node("J2534"));
  ASSERT_EQ(f.Memo1->Lines().Count(), 4);
  EXPECT_EQ(f.Memo1->Lines()[3], "          SELECT J2534 DEVICE");
}

// --- information panel --------------------------------------------------------------------------

TEST_F(HalcombSettings, InformationPanelReadsEachTextForm) {
  struct Case {
    const char* what;
    const char* adapter;
    std::string text;
    // plain makes the driver answer with a zero-terminated text instead of one with a length, and
    // noZero makes it answer without a zero byte. In that last case the panel takes 8192
    // characters and stops.
    bool plain, noZero;
    std::vector<std::string> lines;
  } cases[] = {
      {"length form, short text",
       "Kvaser Leaf Light HS",
       "Manufacturer: KVASER AB\rUSB DRIVER  : 5.1\r",
       false,
       false,
       {"Manufacturer: KVASER AB", "USB DRIVER  : 5.1"}},
      {"zero-terminated form", "CANdo", "HW: 1\rSerial: 2\r", true, false, {"HW: 1", "Serial: 2"}},
      {"no zero byte, zero-terminated form", "CANdo", "", false, true, {std::string(8192, 'x')}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    rec_->Reset();
    rec_->script.infoText = c.text;
    rec_->script.infoPlain = c.plain;
    rec_->script.infoNoZero = c.noZero;
    auto& f = MakeForm();
    // The flag is set directly, without opening anything. It belongs to slot 1, so the cases that
    // select slot 0 must still end with the NOT INITIALIZED line.
    f.AdapterTable[1].Init0 = 1;
    f.TreeView1->SetSelected(Node(c.adapter));
    // One more line than the device's text is expected, for the channel state that follows it. The
    // carriage return at the end of the text adds no empty line.
    ASSERT_EQ(f.Memo1->Lines().Count(), static_cast<int>(c.lines.size()) + 1);
    for (size_t i = 0; i < c.lines.size(); ++i)
      EXPECT_EQ(f.Memo1->Lines()[static_cast<int>(i)], c.lines[i]);
    const std::string last = f.Memo1->Lines()[static_cast<int>(c.lines.size())];
    EXPECT_EQ(last, std::string(c.adapter) == "CANdo" ? " CAN Channel 0 NOT INITIALIZED. "
                                                      : " CAN Channel 0 INITIALIZED - ONLINE");
  }
  // A device the driver does not describe.
  rec_->Reset();
  // Slot 3 is the one selected below, and a 0 makes the driver refuse to describe it.
  rec_->script.infoResult[3] = 0;
  auto& f = MakeForm();
  f.TreeView1->SetSelected(Node("Komodo CAN DUO", 1));
  ASSERT_EQ(f.Memo1->Lines().Count(), 4);
  EXPECT_EQ(f.Memo1->Lines()[3], "          DEVICE NOT INITIALIZED");
  // The slot number is set even when the driver gives no information, so the menu items still know
  // their slot.
  EXPECT_EQ(f.SelectedSlot, 3);
}

TEST_F(HalcombSettings, RefreshTimerRunsOnlyWhileShown) {
  auto& f = MakeForm();
  EXPECT_FALSE(f.RefreshTimer->Enabled());
  f.Show();
  EXPECT_TRUE(f.RefreshTimer->Enabled());
  EXPECT_EQ(f.RefreshTimer->Interval(), 2000u);
  f.TreeView1->SetSelected(Node("CANdo"));
  // Selecting the node has already asked the driver once, and that call must not be counted with
  // the refreshes.
  rec_->calls.clear();
  // The timer fires after about 2000 and 4000 ms, so 4100 ms takes in two refreshes and ends well
  // before a third.
  const uint32_t until = win::GetTickCount() + 4100;
  // The difference is compared as a signed number, which stays right when the tick count wraps.
  // With until at 0x100 and the clock at 0xFFFFFF00 it gives 0x200, that is 512 ms left.
  while (static_cast<int32_t>(until - win::GetTickCount()) > 0) {
    win::WaitMessage(until - win::GetTickCount());
    // Timer ticks arrive as messages, so no refresh would run without this pumping.
    win::PumpMessages();
  }
  EXPECT_EQ(rec_->Named("GetDeviceInfo").size(), 2u);  // two refreshes of the panel
  f.Close();
  EXPECT_FALSE(f.RefreshTimer->Enabled());
}

// --- device lists
// ---------------------------------------------------------------------------------

void EnableSlot(halcomb::TFormSerialCommunication& f, int s, bool c0, bool c1, int32_t h0,
                int32_t h1) {
  // The device lists read two tables, the ON/OFF texts and the driver's handles. In the handle
  // table channel 0 is stored as Channel1 and channel 1 as Channel2. A handle of -1 stands for a
  // channel that is not open.
  f.AdapterTable[s].Active = "ON";
  f.AdapterTable[s].Channel0 = c0 ? "ON" : "OFF";
  f.AdapterTable[s].Channel1 = c1 ? "ON" : "OFF";
  f.AdapterInitTable[s].Channel1 = h0;
  f.AdapterInitTable[s].Channel2 = h1;
}

std::vector<std::string> Names(const PTCANDeviceSettings& list) {
  std::vector<std::string> out;
  for (int i = 0; i < list.Count; ++i)
    out.push_back(std::string(orv::FixedText(list.Items[i].DeviceName)));
  return out;
}

TEST_F(HalcombSettings, AllDevicesListEverySlotInOrder) {
  auto& f = MakeForm();
  // Just one slot is enabled, and all 11 are still expected in the list, each at its own slot
  // number.
  EnableSlot(f, 3, true, false, 7, -1);
  // The driver does not describe slot 5. Active follows that answer and not the settings, so slot
  // 5 is OFF and the slots that were never enabled are ON.
  rec_->script.infoResult[5] = 0;
  PTCANDeviceSettings list{};
  halcomb::BuildAllDevices(f, list);
  ASSERT_EQ(list.Count, 11);
  for (int s = 0; s < 11; ++s) {
    SCOPED_TRACE(s);
    const TCANDeviceSettings& e = list.Items[s];
    EXPECT_EQ(orv::FixedText(e.DeviceName), halcomb::kSlots[s].name);
    EXPECT_EQ(e.AdapterType, s);
    EXPECT_EQ(orv::FixedText(e.Channel1Name), "CAN Channel 0");
    const bool second = s == 2 || s == 3 || s == 5 || s == 6 || s == 7;
    EXPECT_EQ(orv::FixedText(e.Channel2Name), second ? "CAN Channel 1" : "");
    EXPECT_EQ(orv::FixedText(e.Active), s == 5 ? "OFF" : "ON");
  }
  EXPECT_EQ(list.Items[3].ChannelMode, 1);
  EXPECT_EQ(rec_->Named("GetDeviceInfo").size(), 16u);  // 11 slots, 5 second channels
  // The Komodo's channel 0 was asked with its handle.
  bool asked = false;
  // The arguments are the slot and the channel handle, so 7 here is the handle given to EnableSlot
  // above.
  for (const auto& c : rec_->Named("GetDeviceInfo")) asked |= c.args == std::vector<int64_t>{3, 7};
  EXPECT_TRUE(asked);
  // The list built by BuildAllDevices is given back here by its caller, once per list.
  orv::ReleaseDeviceSettingsList(list);
}

// The list has one entry per open channel. The slot of the default channel moves to the front with
// the default channel first and its other channel next, and the remaining slots follow in their
// order.
TEST_F(HalcombSettings, ActiveDevicesPutTheDefaultChannelFirst) {
  struct Case {
    const char* what;
    const char* deflt;
    // The index alone does not make a default: the first case has index 3 but the caption NOT
    // SELECTED, and its order is unchanged.
    int idx;
    std::vector<std::string> names;
  } cases[] = {
      {"no default",
       "NOT SELECTED",
       3,
       {"CANdo , CAN Channel 0", "Komodo CAN DUO , CAN Channel 0", "Komodo CAN DUO , CAN Channel 1",
        "Kvaser Leaf LIN , CAN Channel 0"}},
      {"Komodo channel 1",
       "Komodo CAN DUO , CAN Channel 1",
       3,
       {"Komodo CAN DUO , CAN Channel 1", "Komodo CAN DUO , CAN Channel 0", "CANdo , CAN Channel 0",
        "Kvaser Leaf LIN , CAN Channel 0"}},
      {"Komodo channel 0",
       "Komodo CAN DUO , CAN Channel 0",
       3,
       {"Komodo CAN DUO , CAN Channel 0", "Komodo CAN DUO , CAN Channel 1", "CANdo , CAN Channel 0",
        "Kvaser Leaf LIN , CAN Channel 0"}},
      {"default slot 10 stays in place",
       "Kvaser Leaf LIN , CAN Channel 0",
       10,
       {"CANdo , CAN Channel 0", "Komodo CAN DUO , CAN Channel 0", "Komodo CAN DUO , CAN Channel 1",
        "Kvaser Leaf LIN , CAN Channel 0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto& f = MakeForm();
    EnableSlot(f, 0, true, false, 4, -1);
    EnableSlot(f, 3, true, true, 5, 6);
    EnableSlot(f, 10, true, false, 8, -1);
    // Slot 2 is on but has no channel on, so it must not appear in any of the expected lists.
    EnableSlot(f, 2, false, false, -1, -1);
    f.DefaultCANDevice->SetCaption(c.deflt);
    f.DefaultIdx = static_cast<uint8_t>(c.idx);
    PTCANDeviceSettings list{};
    halcomb::BuildActiveDevices(f, list);
    EXPECT_EQ(Names(list), c.names);
    for (int i = 0; i < list.Count; ++i)
      if (Names(list)[i] == "Komodo CAN DUO , CAN Channel 1") {
        // In this list ChannelMode carries the channel's handle, the 6 given to slot 3 above, and
        // AdapterType carries the slot number.
        EXPECT_EQ(list.Items[i].ChannelMode, 6);
        EXPECT_EQ(list.Items[i].AdapterType, 3);
      }
    orv::ReleaseDeviceSettingsList(list);
  }
}

// --- event log and closing ---------------------------------------------------------------------

TEST_F(HalcombSettings, EventLogSavesOneLinePerEntryAndClears) {
  auto& f = MakeForm();
  f.Show();
  // The page has to be in front, since the click on its button below goes through the window like
  // a user's.
  f.PageControl1->SetActivePage(f.TabSheetEventLog);
  for (const char* l : {"Tx: 02 10 01", "Rx: 02 50 01", "Done"}) f.ListBoxMsg->Items().Add(l);
  const std::string file = folder_ + "/events.log";
  // The script answers the dialog that the click opens, so it has to be in place beforehand.
  // Returning true stands for OK, and the cast throws if another kind of dialog appears.
  vcl::ScriptDialog([&](vcl::TCommonDialog& d) {
    auto& s = dynamic_cast<vcl::TSaveDialog&>(d);
    EXPECT_EQ(s.Title, "Save Event Log As");
    s.FileName = file;
    return true;
  });
  vcl::user::Click(*f.bttnSave);
  std::ifstream in(file);
  std::vector<std::string> lines;
  for (std::string l; std::getline(in, l);) {
    // A carriage return at the end is dropped, so the comparison holds for either kind of line
    // end.
    if (!l.empty() && l.back() == '\r') l.pop_back();
    lines.push_back(l);
  }
  EXPECT_EQ(lines, (std::vector<std::string>{"Tx: 02 10 01", "Rx: 02 50 01", "Done"}));
  f.bttnClearClick(nullptr);
  EXPECT_EQ(f.ListBoxMsg->Items().Count(), 0);
  // A file that cannot be created is reported and the list stays.
  f.ListBoxMsg->Items().Add("kept");
  // The function that writes the file is called directly, so the exception reaches the test
  // without passing through a dialog or a click.
  EXPECT_THROW(f.WriteEventLogFile(folder_ + "/no/such/folder/x.log"), vcl::Exception);
  EXPECT_EQ(f.ListBoxMsg->Items().Count(), 1);
}

TEST_F(HalcombSettings, DestroyingClosesOnlyTheSlotsMarkedOn) {
  WriteIni(
      Devices("CANdo=ON\nCANdo Channel_1=ON\nCANdo Channel_1_Rate=500\nKomodo CAN DUO=OFF\n"
              "Kvaser Leaf LIN=ON\nKvaser Leaf LIN Channel_1=OFF\n"));
  auto& f = MakeForm();
  ASSERT_TRUE(f.OpenAdapters());
  // Calls made while opening are dropped, so the list holds just what the destructor does.
  rec_->calls.clear();
  // The destructor closes by the ON mark of the slot, not by what was opened. Slot 10 is closed
  // although its channel is off, and slot 3 is left alone. The reference f must not be used after
  // this.
  form_.reset();
  const auto closes = rec_->Named("CloseDevice");
  ASSERT_EQ(closes.size(), 2u);
  EXPECT_EQ(closes[0].args[0], 0);
  EXPECT_EQ(closes[1].args[0], 10);
  // A form that never opened anything closes nothing.
  rec_->calls.clear();
  MakeForm();
  form_.reset();
  EXPECT_TRUE(rec_->Named("CloseDevice").empty());
}

TEST_F(HalcombSettings, CancelReloadsTheFileWithoutRenamingChannels) {
  WriteIni(Devices("CANdo=ON\nCANdo Channel_1=ON\nCANdo Channel_1_Rate=250\n"));
  auto& f = MakeForm();
  f.TreeView1->SetSelected(Node("CANdo", 0));
  // This changes the node's text without saving it, so the file still says 250.
  f.N1000kbs1Click(nullptr);
  f.bttnCancelClick(nullptr);
  EXPECT_EQ(Node("CANdo", 0)->Text(), " CAN Channel 0 : 1000 kbs");
  EXPECT_EQ(Node("CANdo")->StateIndex, kChecked);
  // The one call comes from Cancel, which reads the file again and opens from it. The driver gets
  // the 250000 of the file while the node keeps showing 1000.
  ASSERT_EQ(rec_->Named("DR_Init_Device").size(), 1u);
  EXPECT_EQ(rec_->Named("DR_Init_Device")[0].args[4], 250000);
  EXPECT_FALSE(f.Visible());
}

}  // namespace
}  // namespace halcombtest

namespace halcombtest {
namespace {

using halcomb::kChecked;
using halcomb::kChosen;
using halcomb::kNotChosen;
using halcomb::kUnchecked;

TEST_F(HalcombSettings, BadSettingsFilesReadAsDefaults) {
  // These texts cover binary bytes, numbers that do not parse, an overlong line and Windows line
  // ends. A lower-case "on" does not enable a slot, and neither does a channel that is ON below a
  // slot that is OFF. The first text starts with a zero byte, so its length has to be given.
  const std::string junk[] = {
      std::string("\x00\x01\xff\xfe[DEVICES\n=ON\n", 14),
      "[Settings]\nDefault CAN Idx=abc\nPassThru Communication protocol=1e9\n[DEVICES]\nCANdo=on\n",
      "[DEVICES]\nCANdo" + std::string(70000, '=') + "\n",
      "[DEVICES]\r\nKomodo CAN DUO=OFF\r\nKomodo CAN DUO Channel_1=ON\r\n",
  };
  for (const std::string& text : junk) {
    // The trace is cut to 40 characters because one of the texts is more than 70000 long.
    SCOPED_TRACE(text.substr(0, 40));
    rec_->Reset();
    WriteIni(text);
    // The script is queued before the opening, which shows the window when no slot is enabled.
    // That it has been used up is the proof below.
    vcl::ScriptModalForm([](vcl::TCustomForm& f) { f.SetModalResult(vcl::mrCancel); });
    auto& f = MakeForm();
    EXPECT_TRUE(f.OpenAdapters());
    EXPECT_EQ(vcl::PendingModalScripts(), 0u);  // nothing enabled: the window was shown
    EXPECT_EQ(f.EnabledCount, 0);
    // "abc" as an index falls back to 255, the value for no default, and "1e9" as a protocol falls
    // back to 6.
    EXPECT_EQ(f.DefaultIdx, 255);
    EXPECT_EQ(f.PassThruProtocol, 6);
    EXPECT_TRUE(rec_->Named("DR_Init_Device").empty());
  }
  // A script left over from a failed case would otherwise answer a window in a later test of this
  // process.
  vcl::ClearModalScripts();
}

TEST_F(HalcombSettings, TwoChannelSlotReports) {
  struct Case {
    const char* what;
    int32_t handle1;
    std::vector<std::string> texts;
    uint8_t init0, init1;
  } cases[] = {
      // The Komodo slot reports channel 0 whether or not it was wanted.
      {"channel 1 only",
       1,
       {"Komodo CAN DUO. Channel 0 - ONLINE. ", "Komodo CAN DUO. Channel 1 - ONLINE. "},
       1,
       1},
      {"channel 1 not opened",
       65535,
       {"Komodo CAN DUO. Channel 0 - ONLINE. ", "Komodo CAN DUO. Channel 1 NOT Initialized  "},
       1,
       0},
  };
  // Only the second channel is wanted, so the driver gets -1 for channel 0 in both cases.
  WriteIni(
      Devices("Komodo CAN DUO=ON\nKomodo CAN DUO Channel_1=OFF\nKomodo CAN DUO Channel_2=ON\n"
              "Komodo CAN DUO Channel_2_Rate=500\n"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    rec_->Reset();
    rec_->script.handle1 = c.handle1;
    Statuses().clear();
    auto& f = MakeForm();
    ASSERT_TRUE(f.OpenAdapters());
    std::vector<std::string> texts;
    for (const Status& s : Statuses()) texts.push_back(s.text);
    EXPECT_EQ(texts, c.texts);
    // Channel 0 is also marked as opened, because the driver's answer for it is taken without
    // regard to the file.
    EXPECT_EQ(f.AdapterTable[3].Init0, c.init0);
    EXPECT_EQ(f.AdapterTable[3].Init1, c.init1);
    EXPECT_EQ(rec_->Named("DR_Init_Device")[0].args,
              (std::vector<int64_t>{3, 1, -1, 0, 0, 500000}));
  }
}

TEST_F(HalcombSettings, TheModalWindowSavesAndOpensOnOk) {
  auto& f = MakeForm();
  bool timerRan = false;
  // The script runs inside ShowModal, so the state of the timer has to be noted there and checked
  // after the window has closed.
  vcl::ScriptModalForm([&](vcl::TCustomForm&) {
    timerRan = f.RefreshTimer->Enabled();
    // Checking the adapter also checks its channel, which is why the saved file has both as ON.
    f.ToggleTreeViewChecks(Node("CANdo"), kUnchecked, kChecked, kNotChosen, kChosen);
    vcl::user::Click(*f.bttnOK);
  });
  EXPECT_EQ(f.ShowModal(), vcl::mrOk);
  EXPECT_TRUE(timerRan);
  EXPECT_FALSE(f.RefreshTimer->Enabled());
  EXPECT_EQ(Ini("DEVICES", "CANdo"), "ON");
  EXPECT_EQ(Ini("DEVICES", "CANdo Channel_1"), "ON");
  ASSERT_EQ(rec_->Named("DR_Init_Device").size(), 1u);
  EXPECT_EQ(rec_->Named("DR_Init_Device")[0].args, (std::vector<int64_t>{0, 0, 0, -1, 500000, 0}));

  // Apply opens again and keeps the window; Cancel reloads the file.
  rec_->calls.clear();
  vcl::ScriptModalForm([&](vcl::TCustomForm&) {
    vcl::user::Click(*f.BitBtnApply);
    EXPECT_TRUE(f.Visible());
    // This unchecks the adapter in the tree without saving, so the reload has something to undo.
    f.ToggleTreeViewChecks(Node("CANdo"), kUnchecked, kChecked, kNotChosen, kChosen);
    vcl::user::Click(*f.bttnCancel);
  });
  EXPECT_EQ(f.ShowModal(), vcl::mrCancel);
  EXPECT_EQ(rec_->Named("DR_Init_Device").size(), 2u);  // Apply, then Cancel's reload
  EXPECT_EQ(Node("CANdo")->StateIndex, kChecked);       // back as the file has it
}

TEST_F(HalcombSettings, DoubleClickOpensTheMenuAtTheMouseOnChannelNodesOnly) {
  RegisterPassThruDevices();
  auto& f = MakeForm();
  f.Show();
  // -1 marks that no menu has opened. It is set again before the next double-click.
  vcl::TPoint at{-1, -1};
  // The handler is replaced by one that notes where the menu opens, so the form's own handler for
  // enabling the items does not run in this test.
  f.AdvPopupMenu1->OnPopup = [&](vcl::TObject*) { at = f.AdvPopupMenu1->PopupPoint(); };
  vcl::TTreeNode* cando = Node("CANdo");
  cando->Expand(false);
  f.TreeView1->SetSelected(cando->Item(0));
  // With its adapter expanded, the channel sits in the second row, one row height down. Three
  // indents and 40 pixels to the right lie beyond the state image.
  const int y = f.TreeView1->RowHeight + 3, x = 3 * f.TreeView1->Indent + 40;  // on the label
  vcl::user::DblClick(*f.TreeView1, x, y);
  EXPECT_EQ(at.X, f.TreeView1->ClientToScreen({x, y}).X);
  EXPECT_EQ(at.Y, f.TreeView1->ClientToScreen({x, y}).Y);
  EXPECT_EQ(cando->Item(0)->StateIndex, kUnchecked);  // a click on the label toggles nothing
  at = {-1, -1};
  // A J2534 device node is as deep in the tree as the channel nodes of other adapters, so depth
  // alone must not open the menu.
  f.TreeView1->SetSelected(Node("J2534", 0));
  vcl::user::DblClick(*f.TreeView1, x, y);
  EXPECT_EQ(at.X, -1);
  f.TreeView1->SetSelected(cando);
  vcl::user::DblClick(*f.TreeView1, x, 3);
  EXPECT_EQ(at.X, -1);
}

TEST_F(HalcombSettings, ClickKeepsChannelNodesInStepWithTheirParents) {
  RegisterPassThruDevices();
  auto& f = MakeForm();
  f.Show();
  vcl::TTreeNode* dev = Node("J2534", 1);
  // The states are set directly to leave parent and child out of step, and the click handler is
  // then called to bring the child into line.
  dev->StateIndex = kChosen;
  f.TreeView1->SetSelected(dev);
  f.TreeView1Click(nullptr);
  EXPECT_EQ(dev->Item(0)->StateIndex, kChecked);
  dev->StateIndex = kNotChosen;
  f.TreeView1Click(nullptr);
  EXPECT_EQ(dev->Item(0)->StateIndex, kUnchecked);

  vcl::TTreeNode* komodo = Node("Komodo CAN DUO");
  // The adapter itself is unchecked, so both channels must lose their checks on the click.
  komodo->Item(0)->StateIndex = kChecked;
  komodo->Item(1)->StateIndex = kChecked;
  f.TreeView1->SetSelected(komodo);
  f.TreeView1Click(nullptr);
  EXPECT_EQ(komodo->Item(0)->StateIndex, kUnchecked);
  EXPECT_EQ(komodo->Item(1)->StateIndex, kUnchecked);
  // The J2534 node is unchecked as well, and its devices follow it to kNotChosen rather than to
  // kUnchecked.
  Node("J2534", 0)->StateIndex = kChosen;
  f.TreeView1->SetSelected(Node("J2534"));
  f.TreeView1Click(nullptr);
  EXPECT_EQ(Node("J2534", 0)->StateIndex, kNotChosen);
}

TEST_F(HalcombSettings, PicturesLoadFromTheTemplatesFolder) {
  WritePicture(folder_ + "/Templates/kvaser.jpg");
  auto& f = MakeForm();
  f.TreeView1->SetSelected(Node("Kvaser Leaf Light HS"));
  // The width of 4 identifies the test picture and shows that it was loaded.
  EXPECT_EQ(f.Image1->Picture().Width(), 4);
  f.TreeView1->SetSelected(Node("CANdo"));  // no picture file: the old one stays
  EXPECT_EQ(f.Image1->Picture().Width(), 4);
  // A missing picture is treated differently here: for the J2534 node it raises an exception,
  // while the node above just kept the old picture.
  std::filesystem::remove(folder_ + "/Templates/obd2.jpg");
  EXPECT_THROW(f.TreeView1->SetSelected(Node("J2534")), vcl::Exception);
}

}  // namespace
}  // namespace halcombtest
